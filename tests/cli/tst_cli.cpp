#include "PdfTools.h"
#include "TestPdf.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the real folidex-cli in folder, its standard input closed.
Run cli(const QStringList &args, const QString &folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral(FOLIDEX_CLI_PATH), args);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000))
        return {};
    Run run{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
#ifdef Q_OS_WIN
    // Text written on Windows ends its lines in CR LF.
    run.out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    run.err.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
    return run;
}

// A path as the CLI writes it: with backslashes on Windows.
QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Every entry of a folder as "name=label label ...", sorted; hidden files too.
QStringList folderContents(const QString &folder, const QString &password = {})
{
    QStringList result;
    for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
        result.append(entry.fileName() + QLatin1Char('=') + TestPdf::pageLabels(entry.filePath(), password).join(QLatin1Char(' ')));
    return result;
}

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void usageErrors_data();
    void usageErrors();

    void splitDefaults();
    void splitFlags_data();
    void splitFlags();
    void splitFieldErrors_data();
    void splitFieldErrors();
    void splitIntoMissingFolder();

    void mergeDefaultsAndOverwrite();
    void mergeOverOwnSource();

    void mixDefaultsAndFlags();

    void passwords();
    void watermark();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return native(m_dir->filePath(name)); }
};

void TestCli::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    TestPdf::makeNumbered(path("Report.PDF"), "P", 10);
    TestPdf::makeNumbered(path("a.pdf"), "A", 7);
    TestPdf::makeNumbered(path("b.pdf"), "B", 4);
}

void TestCli::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown flag") << QStringList{"split", "a.pdf", "--pages", "3"} << "unknown option --pages";
    QTest::newRow("two methods") << QStringList{"split", "a.pdf", "--every", "2", "--ranges", "1"} << "only one of";
    QTest::newRow("start without group") << QStringList{"split", "a.pdf", "--every", "2", "--start", "3"} << "--start goes with";
    QTest::newRow("no source") << QStringList{"split"} << "exactly one SOURCE";
    QTest::newRow("flag twice") << QStringList{"split", "a.pdf", "--every", "2", "--every", "3"} << "more than once";
    QTest::newRow("value missing") << QStringList{"split", "a.pdf", "--every"} << "--every needs a value";
    QTest::newRow("empty destination") << QStringList{"split", "a.pdf", "--dest", ""} << "You did not enter a valid destination folder!";
    QTest::newRow("merge of one") << QStringList{"merge", "a.pdf"} << "at least two";
    QTest::newRow("mix of one") << QStringList{"mix", "a.pdf"} << "exactly two";
    QTest::newRow("mix of three") << QStringList{"mix", "a.pdf", "b.pdf", "a.pdf"} << "exactly two";
    QTest::newRow("mix group and each") << QStringList{"mix", "a.pdf", "b.pdf", "--first-group", "2", "--first-each", "2"} << "only one of";
    QTest::newRow("position without watermark") << QStringList{"merge", "a.pdf", "b.pdf", "--watermark-pos", "1,2"} << "needs --watermark";
    QTest::newRow("position without comma") << QStringList{"merge", "a.pdf", "b.pdf", "--watermark", "w.png", "--watermark-pos", "12"} << "needs X,Y";
    QTest::newRow("bad thread count") << QStringList{"split", "a.pdf", "--threads", "many"} << "--threads needs";
    QTest::newRow("unknown command") << QStringList{"cut", "a.pdf"} << "unknown command";
}

void TestCli::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const Run run = cli(args, m_dir->path());
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files).size(), 3);
}

void TestCli::splitDefaults()
{
    // One page a file, into the source's folder, named after the source.
    QTemporaryDir elsewhere;
    const Run run = cli({"split", path("Report.PDF")}, elsewhere.path());
    QCOMPARE(run.exitCode, 0);
    QStringList expected;
    for (int i = 1; i <= 10; ++i)
        expected.append(path(QStringLiteral("Report_%1.pdf").arg(i, 2, 10, QLatin1Char('0'))));
    QCOMPARE(run.out.split('\n', Qt::SkipEmptyParts), expected);
    QVERIFY(run.err.isEmpty());
    for (int i = 1; i <= 10; ++i)
        QCOMPARE(TestPdf::pageLabels(expected[i - 1]), QStringList{"P" + QString::number(i)});
}

void TestCli::splitFlags_data()
{
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("err");

    QTest::newRow("every") << QStringList{"--every", "4"} << QStringList{"x_01.pdf=P1 P2 P3 P4", "x_02.pdf=P5 P6 P7 P8", "x_03.pdf=P9 P10"} << "";
    QTest::newRow("group") << QStringList{"--group", "3", "--start", "2"}
                           << QStringList{"x_01.pdf=P2 P3 P4", "x_02.pdf=P5 P6 P7", "x_03.pdf=P8 P9 P10"} << "";
    QTest::newRow("group, start by default") << QStringList{"--group", "6"} << QStringList{"x_01.pdf=P1 P2 P3 P4 P5 P6", "x_02.pdf=P7 P8 P9 P10"} << "";
    QTest::newRow("each") << QStringList{"--each", "3", "--start", "1"} << QStringList{"x_01.pdf=P3", "x_02.pdf=P6", "x_03.pdf=P9"} << "";
    QTest::newRow("leading blank accepted") << QStringList{"--each", " 5"} << QStringList{"x_01.pdf=P5", "x_02.pdf=P10"} << "";
    QTest::newRow("hex") << QStringList{"--every", "$A"} << QStringList{"x_01.pdf=P1 P2 P3 P4 P5 P6 P7 P8 P9 P10"} << "";
    QTest::newRow("start beyond: no file, success") << QStringList{"--group", "3", "--start", "20"} << QStringList{} << "";
    QTest::newRow("ranges with a reversed range")
        << QStringList{"--ranges", "7-3,1;;12;2-3"} << QStringList{"x_01.pdf=P1", "x_03.pdf=P2 P3"}
        << "The following page range is invalid and was skipped: 7-3\n";
    QTest::newRow("on three threads") << QStringList{"--every", "3", "--threads", "3"}
                                      << QStringList{"x_01.pdf=P1 P2 P3", "x_02.pdf=P4 P5 P6", "x_03.pdf=P7 P8 P9", "x_04.pdf=P10"} << "";
    QTest::newRow("empty base") << QStringList{"--every", "5", "--base", ""} << QStringList{"01.pdf=P1 P2 P3 P4 P5", "02.pdf=P6 P7 P8 P9 P10"} << "";
}

void TestCli::splitFlags()
{
    QFETCH(QStringList, flags);
    QFETCH(QStringList, expected);
    QFETCH(QString, err);

    QTemporaryDir out;
    // --dest gets its separator; a relative source is found from the working folder.
    QStringList args{"split", "Report.PDF", "--dest", out.path()};
    if (!flags.contains("--base"))
        args << "--base" << "x_";
    const Run run = cli(args + flags, m_dir->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(folderContents(out.path()), expected);
    QCOMPARE(run.err, err);
    QStringList listed;
    for (const QString &entry : expected)
        listed.append(native(out.filePath(entry.section('=', 0, 0))));
    QCOMPARE(run.out.split('\n', Qt::SkipEmptyParts), listed);
}

void TestCli::splitFieldErrors_data()
{
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QStringList>("kept");

    QTest::newRow("trailing blank") << QStringList{"--every", "5 "} << "'5 ' is not a valid integer value\n" << QStringList{};
    QTest::newRow("empty count") << QStringList{"--group", ""} << "'' is not a valid integer value\n" << QStringList{};
    QTest::newRow("start not a number") << QStringList{"--each", "2", "--start", "one"} << "'one' is not a valid integer value\n" << QStringList{};
    QTest::newRow("blank in range") << QStringList{"--ranges", "1 - 3"} << "'1 ' is not a valid integer value\n" << QStringList{};
    QTest::newRow("bad entry after a group") << QStringList{"--ranges", "4;5,x"} << "'x' is not a valid integer value for Integer type\n"
                                             << QStringList{"x_01.pdf=P4"};
}

void TestCli::splitFieldErrors()
{
    QFETCH(QStringList, flags);
    QFETCH(QString, err);
    QFETCH(QStringList, kept);

    QTemporaryDir out;
    const Run run = cli(QStringList{"split", path("Report.PDF"), "--dest", out.path(), "--base", "x_"} + flags, m_dir->path());
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, err);
    QCOMPARE(folderContents(out.path()), kept);
}

void TestCli::splitIntoMissingFolder()
{
    const Run run = cli({"split", "a.pdf", "--dest", path("missing")}, m_dir->path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(path("missing")), qPrintable(run.err));
    QVERIFY(!QFileInfo::exists(path("missing")));
    QVERIFY(run.out.isEmpty());
}

void TestCli::mergeDefaultsAndOverwrite()
{
    QTemporaryDir elsewhere;
    Run run = cli({"merge", path("a.pdf"), path("b.pdf"), path("a.pdf")}, elsewhere.path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, path("output.pdf") + '\n');
    QCOMPARE(TestPdf::pageLabels(path("output.pdf")),
             TestPdf::labels("A", 7) + TestPdf::labels("B", 4) + TestPdf::labels("A", 7));

    // An existing output is kept, byte for byte, unless --overwrite is given.
    const QByteArray before = readFile(path("output.pdf"));
    run = cli({"merge", "b.pdf", "a.pdf"}, m_dir->path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("--overwrite"), qPrintable(run.err));
    QCOMPARE(readFile(path("output.pdf")), before);

    run = cli({"merge", "b.pdf", "a.pdf", "-o", "output.pdf", "--overwrite"}, m_dir->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(TestPdf::pageLabels(path("output.pdf")), TestPdf::labels("B", 4) + TestPdf::labels("A", 7));

    // A failing merge leaves the existing output as it was and nothing else.
    const QByteArray merged = readFile(path("output.pdf"));
    run = cli({"merge", "b.pdf", "gone.pdf", "--output", "output.pdf", "--overwrite"}, m_dir->path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("gone.pdf"), qPrintable(run.err));
    QCOMPARE(readFile(path("output.pdf")), merged);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

void TestCli::mergeOverOwnSource()
{
    const Run run = cli({"merge", "a.pdf", "b.pdf", "-o", "a.pdf", "--overwrite"}, m_dir->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(TestPdf::pageLabels(path("a.pdf")), TestPdf::labels("A", 7) + TestPdf::labels("B", 4));
    const PdfTools::Run check = PdfTools::run(QStringLiteral("qpdf"), {QStringLiteral("--check"), path("a.pdf")});
    QVERIFY(check.finished);
    QCOMPARE(check.exitCode, 0);
}

void TestCli::mixDefaultsAndFlags()
{
    // Group of 3 from page 1 for both, named after the first, in its folder.
    Run run = cli({"mix", "a.pdf", "b.pdf"}, m_dir->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.split('\n', Qt::SkipEmptyParts), (QStringList{path("a_1.pdf"), path("a_2.pdf"), path("a_3.pdf")}));
    QCOMPARE(TestPdf::pageLabels(path("a_1.pdf")), (QStringList{"A1", "A2", "A3", "B1", "B2", "B3"}));
    QCOMPARE(TestPdf::pageLabels(path("a_2.pdf")), (QStringList{"A4", "A5", "A6", "B4"}));
    QCOMPARE(TestPdf::pageLabels(path("a_3.pdf")), (QStringList{"A7", "B1", "B2", "B3"}));

    QTemporaryDir out;
    run = cli({"mix", "a.pdf", "b.pdf", "--first-each", "2", "--first-start", "2", "--second-group", "1", "--second-start", "4",
               "--dest", out.path(), "--base", "m"},
              m_dir->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(folderContents(out.path()), (QStringList{"m1.pdf=A3 B4", "m2.pdf=A5 B1", "m3.pdf=A7 B2"}));

    run = cli({"mix", "a.pdf", "b.pdf", "--second-each", "x", "--dest", out.path()}, m_dir->path());
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, QStringLiteral("'x' is not a valid integer value\n"));
}

void TestCli::passwords()
{
    TestPdf::Options locked;
    locked.encryption = TestPdf::Encryption::Aes256;
    locked.userPassword = QStringLiteral("source pw");
    locked.ownerPassword = QStringLiteral("owner pw");
    TestPdf::make(path("locked.pdf"), {"L1", "L2"}, locked);
    writeFile(path("source.txt"), "source pw\nnot this line\n");
    writeFile(path("output.txt"), "output pw\r\n");
    writeFile(path("wrong.txt"), "nope\n");
    writeFile(path("empty.txt"), "\n");

    // No terminal and no password file: the source cannot be opened.
    Run run = cli({"split", "locked.pdf"}, m_dir->path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("A password is required to open the PDF document"), qPrintable(run.err));
    QVERIFY(!QFileInfo::exists(path("locked_1.pdf")));

    run = cli({"split", "locked.pdf", "--password-file", "wrong.txt"}, m_dir->path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY(!run.err.contains("A password is required"));
    QVERIFY(!run.err.contains("nope"));

    // With the password file the source opens; the outputs take the output
    // password only, and no password is ever printed.
    run = cli({"split", "locked.pdf", "--password-file", "source.txt", "--output-password-file", "output.txt"}, m_dir->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());
    QVERIFY(!run.out.contains("pw"));
    QVERIFY(TestPdf::needsPassword(path("locked_1.pdf")));
    QCOMPARE(TestPdf::pageLabels(path("locked_1.pdf"), "output pw"), QStringList{"L1"});
    QCOMPARE(TestPdf::pageLabels(path("locked_2.pdf"), "output pw"), QStringList{"L2"});

    run = cli({"merge", "locked.pdf", "a.pdf", "-o", "m.pdf", "--password-file", "source.txt"}, m_dir->path());
    QCOMPARE(run.exitCode, 0);
    QVERIFY(!TestPdf::needsPassword(path("m.pdf")));
    QCOMPARE(TestPdf::pageLabels(path("m.pdf")).first(3), (QStringList{"L1", "L2", "A1"}));

    run = cli({"merge", "a.pdf", "b.pdf", "-o", "e.pdf", "--output-password-file", "empty.txt"}, m_dir->path());
    QCOMPARE(run.exitCode, 2);
    QVERIFY(!QFileInfo::exists(path("e.pdf")));
}

void TestCli::watermark()
{
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(QColor(0, 0, 255, 100));
    QVERIFY(picture.save(path("mark.png"), "PNG"));

    Run run = cli({"split", "b.pdf", "--every", "2", "--watermark", "mark.png"}, m_dir->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(TestPdf::images(path("b_1.pdf")).size(), 1);
    QCOMPARE(TestPdf::pageLabels(path("b_2.pdf")), (QStringList{"B3", "B4"}));

    // The positions are texts read by the number rule when the picture is drawn.
    run = cli({"merge", "a.pdf", "b.pdf", "-o", "w.pdf", "--watermark", "mark.png", "--watermark-pos", " 7,5 "}, m_dir->path());
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, QStringLiteral("'5 ' is not a valid integer value for Integer type\n"));
    QVERIFY(!QFileInfo::exists(path("w.pdf")));

    run = cli({"merge", "a.pdf", "b.pdf", "-o", "w.pdf", "--watermark", "gone.png", "--watermark-pos", "x,y"}, m_dir->path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("gone.png"), qPrintable(run.err));
    QVERIFY(!QFileInfo::exists(path("w.pdf")));
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
