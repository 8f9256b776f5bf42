#include "PdfTools.h"
#include "TestPdf.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

#ifdef FOLIDEX_TEST_POPPLER
#include <poppler-document.h>
#endif

#include <memory>
#include <string>

namespace {

struct Run
{
    // Stays -1 when the program crashed or did not end in time, so a comparison with 0, 1 or 2
    // fails.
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
    const bool finished = process.waitForFinished(60000);
    Run run{finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
    // Says why, for a test that then fails on exit code -1.
    if (run.exitCode == -1)
        qWarning("folidex-cli %s did not finish normally: %s; it wrote: %s", qPrintable(args.join(QLatin1Char(' '))),
                 qPrintable(process.errorString()), qPrintable(run.err));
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
        result.append(entry.fileName() + QLatin1Char('=')
                      + TestPdf::pageLabels(entry.filePath(), password).join(QLatin1Char(' ')));
    return result;
}

// Returns the path it was given. A file that cannot be opened or is written short ends the whole
// test program through qFatal, since the tests after it would only fail for want of their input.
QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// A file that cannot be opened reads as empty, the same as a file without content.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

#ifdef Q_OS_UNIX
// Runs folidex-cli with arguments given as bytes, which QProcess cannot pass
// when they are not UTF-8: a shell makes each from octal escapes.
Run cliWithBytes(const QList<QByteArray> &args, const QString &folder)
{
    // The program's path is passed after the script and so becomes $0. With exec the shell is
    // replaced by the program, and the exit code QProcess sees is the program's own.
    QString script = QStringLiteral("exec \"$0\"");
    for (const QByteArray &arg : args) {
        QString escaped;
        // Each byte becomes a backslash and exactly three octal digits: 0xE9 gives \351. The fixed
        // width keeps a digit that follows from being read as part of the escape, and the cast to
        // uchar keeps bytes from 0x80 up from turning negative where char is signed.
        for (const char c : arg)
            escaped += QStringLiteral("\\%1").arg(uint(uchar(c)), 3, 8, QLatin1Char('0'));
        // The double quotes around the substitution keep an argument with blanks in one piece. The
        // shell drops newlines at the end of a substitution, so an argument cannot end in one.
        script += QStringLiteral(" \"$(printf '%1')\"").arg(escaped);
    }
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, QStringLiteral(FOLIDEX_CLI_PATH)});
    process.closeWriteChannel();
    if (!process.waitForFinished(60000))
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

bool isNamedPipe(const QString &path)
{
    struct stat info
    {
    };
    return lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}

#endif

// A PDF large enough for a run to take a while: every page carries some
// kilobytes that do not compress.
QString makeBulky(const QString &path, const QString &prefix, int pages)
{
    // With 62 letters to choose from, each character carries just under 6 bits, so the 24,000 of
    // them cannot be packed into much less than 18,000 bytes.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString filler = QStringLiteral("% ");
    // The fixed seed gives the same filler on each run of the tests.
    QRandomGenerator random(7);
    for (int i = 0; i < 24000; ++i)
        filler += QLatin1Char(letters[random.bounded(62)]);
    TestPdf::Options options;
    // The percent sign at the start of the filler makes it a comment in the page's content, and a
    // comment runs to the end of its line. The newline ends it, so that what follows on the page
    // is still drawn.
    options.contentPrefix = filler + QLatin1Char('\n');
    TestPdf::make(path, TestPdf::labels(prefix, pages), options);
    return path;
}

// The hidden entries of a folder: the temporary files of runs.
QStringList hiddenEntries(const QString &folder)
{
    // The pattern is a wildcard, not a regular expression: a dot followed by anything. QDir leaves
    // such names out on Unix unless Hidden is given, and System adds entries that are not ordinary
    // files.
    return QDir(folder).entryList(QStringList{QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System);
}

// Waits until a run is writing an output into folder: on Linux, until it holds
// a file there open (its outputs have no name until they are complete), on
// Windows until a temporary file shows there. False when the run ended first,
// or after a minute.
bool waitUntilWriting(QProcess &process, const QString &folder)
{
    QElapsedTimer waited;
    waited.start();
#ifdef Q_OS_UNIX
    const QByteArray inside = QFile::encodeName(QFileInfo(folder).canonicalFilePath()) + '/';
    const QByteArray open = "/proc/" + QByteArray::number(process.processId()) + "/fd";
#endif
    while (process.state() != QProcess::NotRunning && waited.elapsed() < 60000) {
#ifdef Q_OS_UNIX
        bool writing = false;
        if (DIR *files = ::opendir(open.constData())) {
            while (const dirent *entry = ::readdir(files)) {
                const QByteArray fd = open + '/' + entry->d_name;
                char target[4096];
                const ssize_t length = ::readlink(fd.constData(), target, sizeof target);
                struct stat info
                {
                };
                if (length > 0 && QByteArray(target, length).startsWith(inside) && ::stat(fd.constData(), &info) == 0
                    && S_ISREG(info.st_mode))
                    writing = true;
            }
            ::closedir(files);
        }
        if (writing)
            return true;
#else
        if (!hiddenEntries(folder).isEmpty())
            return true;
#endif
        process.waitForFinished(1);
    }
    return false;
}

// The one JSON document a run printed on standard output; a test failure
// (and an empty object) when it printed anything else.
QJsonObject jsonOf(const Run &run)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(run.out.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qWarning("not one JSON object (%s): %s", qPrintable(error.errorString()), qPrintable(run.out));
        return {};
    }
    return document.object();
}

// A table qpdf must rebuild (three warnings), and eight pages without their
// /Type (one warning each).
QByteArray damagedPdf()
{
    QByteArray bytes = TestPdf::pageTree({{~0, ~1, ~2, ~3, ~4, ~5, ~6, ~7}}, TestPdf::labels("D", 8), -1, 4);
    bytes.replace("/Type /Page /Parent", "/Parent");
    return bytes;
}

using Bookmarks = std::vector<TestPdf::Bookmark>;

TestPdf::Bookmark mark(const QString &title, int page, Bookmarks kids = {})
{
    return TestPdf::bookmark(title, page, std::move(kids));
}

// Ten pages P1 to P10 titled "Report", with bookmarks.
TestPdf::Options marked(Bookmarks bookmarks, bool looping = false)
{
    TestPdf::Options options;
    options.bookmarks = std::move(bookmarks);
    options.loopingOutline = looping;
    options.title = QStringLiteral("Report");
    return options;
}

} // namespace

Q_DECLARE_METATYPE(TestPdf::Options)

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
    void splitByBookmarks_data();
    void splitByBookmarks();
    void noBookmarksAtLevel_data();
    void noBookmarksAtLevel();

    void mergeDefaultsAndOverwrite();
    void mergeOverOwnSource();
#ifdef Q_OS_UNIX
    // Device nodes and named pipes in a folder are POSIX's; so are names of
    // bytes that are not UTF-8 (Windows names are UTF-16).
    void writesOnlyOverRegularFiles_data();
    void writesOnlyOverRegularFiles();
    void namesThatAreNotUtf8_data();
    void namesThatAreNotUtf8();
#endif
    void concurrentMergesToOneNewOutput();
    void signalRemovesTemporaries_data();
    void signalRemovesTemporaries();
    void killedRunLeavesNothing_data();
    void killedRunLeavesNothing();
    void mergeBookmarks_data();
    void mergeBookmarks();

    void mixDefaultsAndFlags();
    void mixReversedAndSingle_data();
    void mixReversedAndSingle();
    void mixReversedKeepsStructure();

    void passwords();
    void outputPasswordLimit_data();
    void outputPasswordLimit();
    void watermark();

    void damagedSourceWarnings_data();
    void damagedSourceWarnings();
    void fieldNotesDoNotStopStrictRuns_data();
    void fieldNotesDoNotStopStrictRuns();
    void damagedStreamData_data();
    void damagedStreamData();
    void specialFileAsSource_data();
    void specialFileAsSource();
    void pageTreeAsItIs_data();
    void pageTreeAsItIs();

    void jsonReport_data();
    void jsonReport();
    void jsonNoticesAndNotes();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const
    {
        return native(m_dir->filePath(name));
    }
};

// The page counts are part of many expectations. Ten pages in Report.PDF give its split outputs
// two-digit numbers, while the seven and four of the others give one digit, and several tests
// count on finding exactly these three files. The upper-case extension checks that a name derived
// from the source drops it whatever its case.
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
    QTest::newRow("start without group") << QStringList{"split", "a.pdf", "--every", "2", "--start", "3"}
                                         << "--start goes with";
    QTest::newRow("no source") << QStringList{"split"} << "exactly one SOURCE";
    QTest::newRow("flag twice") << QStringList{"split", "a.pdf", "--every", "2", "--every", "3"} << "more than once";
    QTest::newRow("value missing") << QStringList{"split", "a.pdf", "--every"} << "--every needs a value";
    QTest::newRow("empty destination") << QStringList{"split", "a.pdf", "--dest", ""}
                                       << "You did not enter a valid destination folder!";
    QTest::newRow("merge of one") << QStringList{"merge", "a.pdf"} << "at least two";
    QTest::newRow("mix of one") << QStringList{"mix", "a.pdf"} << "exactly two";
    QTest::newRow("mix of three") << QStringList{"mix", "a.pdf", "b.pdf", "a.pdf"} << "exactly two";
    QTest::newRow("mix group and each") << QStringList{"mix", "a.pdf",        "b.pdf", "--first-group",
                                                       "2",   "--first-each", "2"}
                                        << "only one of";
    QTest::newRow("position without watermark")
        << QStringList{"merge", "a.pdf", "b.pdf", "--watermark-pos", "1,2"} << "needs --watermark";
    QTest::newRow("position without comma")
        << QStringList{"merge", "a.pdf", "b.pdf", "--watermark", "w.png", "--watermark-pos", "12"} << "needs X,Y";
    QTest::newRow("bad bookmark mode") << QStringList{"merge", "a.pdf", "b.pdf", "--bookmarks", "all"}
                                       << "--bookmarks must be";
    QTest::newRow("bad thread count") << QStringList{"split", "a.pdf", "--threads", "many"} << "--threads needs";
    QTest::newRow("bookmarks and ranges")
        << QStringList{"split", "a.pdf", "--bookmarks", "1", "--ranges", "1"} << "only one of";
    QTest::newRow("bookmark level 0") << QStringList{"split", "a.pdf", "--bookmarks", "0"}
                                      << "--bookmarks needs a positive whole number";
    QTest::newRow("negative bookmark level")
        << QStringList{"split", "a.pdf", "--bookmarks", "-1"} << "--bookmarks needs a positive whole number";
    QTest::newRow("bookmark level not whole")
        << QStringList{"split", "a.pdf", "--bookmarks=1.5"} << "--bookmarks needs a positive whole number";
    QTest::newRow("bookmark level too large")
        << QStringList{"split", "a.pdf", "--bookmarks", "99999999999"} << "--bookmarks needs a positive whole number";
    QTest::newRow("bookmark range level empty")
        << QStringList{"info", "a.pdf", "--bookmark-ranges", ""} << "--bookmark-ranges needs a positive whole number";
    QTest::newRow("bookmark ranges of two files")
        << QStringList{"info", "a.pdf", "b.pdf", "--bookmark-ranges", "1"} << "exactly one FILE";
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
    // Refused arguments must leave the folder with the three PDFs from init() and nothing more.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files).size(), 3);
}

void TestCli::splitDefaults()
{
    // One page a file, into the source's folder, named after the source.
    QTemporaryDir elsewhere;
    // The working folder differs from the source's on purpose: outputs that went to the working
    // folder would be missed by the paths expected below.
    const Run run = cli({"split", path("Report.PDF")}, elsewhere.path());
    QCOMPARE(run.exitCode, 0);
    QStringList expected;
    // The number is padded to the two digits of the page count 10, so the names run from
    // Report_01.pdf to Report_10.pdf.
    for (int i = 1; i <= 10; ++i)
        expected.append(path(QStringLiteral("Report_%1.pdf").arg(i, 2, 10, QLatin1Char('0'))));
    // Standard output lists one written path to a line, in the order of the numbers.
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

    QTest::newRow("every") << QStringList{"--every", "4"}
                           << QStringList{"x_01.pdf=P1 P2 P3 P4", "x_02.pdf=P5 P6 P7 P8", "x_03.pdf=P9 P10"} << "";
    QTest::newRow("group") << QStringList{"--group", "3", "--start", "2"}
                           << QStringList{"x_01.pdf=P2 P3 P4", "x_02.pdf=P5 P6 P7", "x_03.pdf=P8 P9 P10"} << "";
    QTest::newRow("group, start by default")
        << QStringList{"--group", "6"} << QStringList{"x_01.pdf=P1 P2 P3 P4 P5 P6", "x_02.pdf=P7 P8 P9 P10"} << "";
    QTest::newRow("each") << QStringList{"--each", "3", "--start", "1"}
                          << QStringList{"x_01.pdf=P3", "x_02.pdf=P6", "x_03.pdf=P9"} << "";
    QTest::newRow("leading blank accepted")
        << QStringList{"--each", " 5"} << QStringList{"x_01.pdf=P5", "x_02.pdf=P10"} << "";
    QTest::newRow("hex") << QStringList{"--every", "$A"} << QStringList{"x_01.pdf=P1 P2 P3 P4 P5 P6 P7 P8 P9 P10"}
                         << "";
    QTest::newRow("start beyond: no file, success")
        << QStringList{"--group", "3", "--start", "20"} << QStringList{} << "";
    QTest::newRow("ranges with a reversed range")
        << QStringList{"--ranges", "7-3,1;;12;2-3"} << QStringList{"x_01.pdf=P1", "x_03.pdf=P2 P3"}
        << "The following page range is invalid and was skipped: 7-3\n";
    QTest::newRow("on three threads") << QStringList{"--every", "3", "--threads", "3"}
                                      << QStringList{"x_01.pdf=P1 P2 P3", "x_02.pdf=P4 P5 P6", "x_03.pdf=P7 P8 P9",
                                                     "x_04.pdf=P10"}
                                      << "";
    QTest::newRow("empty base") << QStringList{"--every", "5", "--base", ""}
                                << QStringList{"01.pdf=P1 P2 P3 P4 P5", "02.pdf=P6 P7 P8 P9 P10"} << "";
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
        args << "--base"
             << "x_";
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

    QTest::newRow("trailing blank") << QStringList{"--every", "5 "} << "'5 ' is not a valid integer value\n"
                                    << QStringList{};
    QTest::newRow("empty count") << QStringList{"--group", ""} << "'' is not a valid integer value\n" << QStringList{};
    QTest::newRow("start not a number") << QStringList{"--each", "2", "--start", "one"}
                                        << "'one' is not a valid integer value\n"
                                        << QStringList{};
    QTest::newRow("blank in range") << QStringList{"--ranges", "1 - 3"} << "'1 ' is not a valid integer value\n"
                                    << QStringList{};
    QTest::newRow("bad entry after a group")
        << QStringList{"--ranges", "4;5,x"} << "'x' is not a valid integer value for Integer type\n"
        << QStringList{"x_01.pdf=P4"};
}

void TestCli::splitFieldErrors()
{
    QFETCH(QStringList, flags);
    QFETCH(QString, err);
    QFETCH(QStringList, kept);

    QTemporaryDir out;
    const Run run =
        cli(QStringList{"split", path("Report.PDF"), "--dest", out.path(), "--base", "x_"} + flags, m_dir->path());
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, err);
    QCOMPARE(folderContents(out.path()), kept);
}

void TestCli::splitIntoMissingFolder()
{
    const Run run = cli({"split", "a.pdf", "--dest", path("missing")}, m_dir->path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(path("missing")), qPrintable(run.err));
    // A missing destination is reported by name and is not created.
    QVERIFY(!QFileInfo::exists(path("missing")));
    QVERIFY(run.out.isEmpty());
}

void TestCli::splitByBookmarks_data()
{
    QTest::addColumn<TestPdf::Options>("source");
    QTest::addColumn<QString>("level");
    QTest::addColumn<QStringList>("expected"); // file=labels
    QTest::addColumn<QStringList>("titles");   // the document title of each file

    // Chapters with sections (one with a subsection), after two pages without
    // a bookmark; the second chapter shares its page with its first section.
    const Bookmarks chapters{
        mark("Intro", 2, {mark("A1", 3, {mark("A1a", 4)}), mark("A2", 5)}),
        mark("B", 6, {mark("B1", 6), mark("B2", 8)}),
    };
    QTest::newRow("top level") << marked(chapters) << "1"
                               << QStringList{"x_01.pdf=P1 P2", "x_02.pdf=P3 P4 P5 P6", "x_03.pdf=P7 P8 P9 P10"}
                               << QStringList{"Report", "Intro", "B"};
    // A chapter's pages before its first section are a part of their own; a
    // chapter on its first section's page leaves that page to the section.
    QTest::newRow("second level") << marked(chapters) << "2"
                                  << QStringList{"x_01.pdf=P1 P2", "x_02.pdf=P3",    "x_03.pdf=P4 P5",
                                                 "x_04.pdf=P6",    "x_05.pdf=P7 P8", "x_06.pdf=P9 P10"}
                                  << QStringList{"Report", "Intro", "A1", "A2", "B1", "B2"};
    QTest::newRow("third level") << marked(chapters) << "3"
                                 << QStringList{"x_01.pdf=P1 P2", "x_02.pdf=P3",    "x_03.pdf=P4",    "x_04.pdf=P5",
                                                "x_05.pdf=P6",    "x_06.pdf=P7 P8", "x_07.pdf=P9 P10"}
                                 << QStringList{"Report", "Intro", "A1", "A1a", "A2", "B1", "B2"};
    // Parts follow the pages, whatever the outline's order.
    QTest::newRow("outline not in page order")
        << marked({mark("A", 0), mark("C", 6), mark("B", 3, {mark("B0", 1)})}) << "1"
        << QStringList{"x_01.pdf=P1 P2 P3", "x_02.pdf=P4 P5 P6", "x_03.pdf=P7 P8 P9 P10"} << QStringList{"A", "B", "C"};
    QTest::newRow("section before its chapter's page")
        << marked({mark("A", 0), mark("B", 5, {mark("B1", 2), mark("B2", 7)})}) << "2"
        << QStringList{"x_01.pdf=P1 P2", "x_02.pdf=P3 P4 P5", "x_03.pdf=P6 P7", "x_04.pdf=P8 P9 P10"}
        << QStringList{"A", "B1", "B", "B2"};
    TestPdf::Bookmark web = mark("Web", -1);
    web.uri = QStringLiteral("https://example.org/");
    TestPdf::Bookmark named = mark("B", 5);
    named.named = true;
    QTest::newRow("bookmarks to no page passed over")
        << marked({mark("A", 0), mark("Nowhere", -1, {mark("Under", 3)}), web, named}) << "1"
        << QStringList{"x_01.pdf=P1 P2 P3 P4 P5", "x_02.pdf=P6 P7 P8 P9 P10"} << QStringList{"A", "B"};
    QTest::newRow("two on one page") << marked({mark("A", 0), mark("B", 4), mark("C", 4)}) << "1"
                                     << QStringList{"x_01.pdf=P1 P2 P3 P4", "x_02.pdf=P5 P6 P7 P8 P9 P10"}
                                     << QStringList{"A", "C"};
    // PDFDocEncoding, then UTF-16; the last part is the last page alone.
    QTest::newRow("titles as text strings")
        << marked({mark(QStringLiteral("Über • „Text“"), 0), mark(QStringLiteral("Ωmega 日本"), 9)}) << "1"
        << QStringList{"x_01.pdf=P1 P2 P3 P4 P5 P6 P7 P8 P9", "x_02.pdf=P10"}
        << QStringList{QStringLiteral("Über • „Text“"), QStringLiteral("Ωmega 日本")};
    QTest::newRow("looping outline") << marked({mark("A", 0), mark("B", 5)}, true) << "1"
                                     << QStringList{"x_01.pdf=P1 P2 P3 P4 P5", "x_02.pdf=P6 P7 P8 P9 P10"}
                                     << QStringList{"A", "B"};
}

// Each output holds its bookmark's pages and its title; info's range text,
// split by ranges, writes the same files.
void TestCli::splitByBookmarks()
{
    QFETCH(TestPdf::Options, source);
    QFETCH(QString, level);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, titles);
    TestPdf::make(path("marked.pdf"), TestPdf::labels("P", 10), source);

    QTemporaryDir out;
    const QStringList common{"--dest", out.path(), "--base", "x_"};
    const Run run = cli(QStringList{"split", "marked.pdf", "--bookmarks", level} + common, m_dir->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(folderContents(out.path()), expected);
    QStringList listed, gotTitles;
    for (const QString &entry : expected) {
        listed.append(native(out.filePath(entry.section('=', 0, 0))));
        gotTitles.append(TestPdf::infoEntry(listed.last(), "Title"));
    }
    QCOMPARE(run.out.split('\n', Qt::SkipEmptyParts), listed);
    QCOMPARE(gotTitles, titles);
    const Run info = cli({"info", "marked.pdf", "--bookmark-ranges", level}, m_dir->path());
    QCOMPARE(info.exitCode, 0);
    for (const QString &err : {run.err, info.err}) {
        if (source.loopingOutline)
            QVERIFY2(err.startsWith("warning: " + path("marked.pdf") + ": ") && err.contains("loop"), qPrintable(err));
        else
            QCOMPARE(err, QString());
    }
    QCOMPARE(info.out.count('\n'), 1);
    QCOMPARE(info.out.count(';'), expected.size() - 1);
    QTemporaryDir again;
    const Run ranges =
        cli(QStringList{"split", "marked.pdf", "--ranges", info.out.trimmed(), "--dest", again.path(), "--base", "x_"},
            m_dir->path());
    QCOMPARE(ranges.exitCode, 0);
    QCOMPARE(folderContents(again.path()), expected);
}

void TestCli::noBookmarksAtLevel_data()
{
    QTest::addColumn<TestPdf::Options>("source");
    QTest::addColumn<QString>("level");
    QTest::newRow("no outline") << marked({}) << "1";
    QTest::newRow("none that deep") << marked({mark("A", 0, {mark("A1", 1)}), mark("B", 4)}) << "3";
    QTest::newRow("none leading to a page") << marked({mark("A", 0, {mark("A1", -1)}), mark("B", 4)}) << "2";
}

// Nothing is written, and both commands say which file lacks which level.
void TestCli::noBookmarksAtLevel()
{
    QFETCH(TestPdf::Options, source);
    QFETCH(QString, level);
    TestPdf::make(path("marked.pdf"), TestPdf::labels("P", 10), source);
    const QString message = path("marked.pdf") + " has no bookmarks at level " + level + " that lead to a page\n";

    QTemporaryDir out;
    const Run run = cli({"split", "marked.pdf", "--bookmarks", level, "--dest", out.path()}, m_dir->path());
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, message);
    QVERIFY(run.out.isEmpty());
    QCOMPARE(folderContents(out.path()), QStringList());

    const Run info = cli({"info", "marked.pdf", "--bookmark-ranges", level}, m_dir->path());
    QCOMPARE(info.exitCode, 1);
    QCOMPARE(info.err, message);
    QVERIFY(info.out.isEmpty());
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
    // Of the sources that do not open (all are opened at once), the first in
    // the list is told, alone.
    const QByteArray merged = readFile(path("output.pdf"));
    run = cli({"merge", "b.pdf", "gone.pdf", "a.pdf", "missing.pdf", "--output", "output.pdf", "--overwrite"},
              m_dir->path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("gone.pdf") && !run.err.contains("missing.pdf"), qPrintable(run.err));
    QCOMPARE(readFile(path("output.pdf")), merged);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

void TestCli::mergeBookmarks_data()
{
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<QStringList>("titles");
    QTest::newRow("default") << QStringList{} << QStringList{"First", "First"};
    QTest::newRow("keep") << QStringList{"--bookmarks", "keep"} << QStringList{"First", "First"};
    QTest::newRow("per file") << QStringList{"--bookmarks=per-file"}
                              << QStringList{"marked", "First", "marked", "First"};
    QTest::newRow("none") << QStringList{"--bookmarks", "none"} << QStringList{};
}

void TestCli::mergeBookmarks()
{
    QFETCH(QStringList, flags);
    QFETCH(QStringList, titles);
    TestPdf::Options options;
    options.bookmarks = {{QStringLiteral("First"), 0, {}, false, true, {}}};
    TestPdf::make(path("marked.pdf"), TestPdf::labels(QStringLiteral("M"), 2), options);
    // The same file is merged twice, so its one bookmark is expected twice, once for each copy.
    const Run run = cli(QStringList{"merge", "marked.pdf", "marked.pdf", "-o", "out.pdf"} + flags, m_dir->path());
    QCOMPARE(run.exitCode, 0);
    QStringList got;
    for (const TestPdf::OutlineEntry &entry : TestPdf::outline(path("out.pdf")))
        got.append(entry.title);
    QCOMPARE(got, titles);
}

void TestCli::mergeOverOwnSource()
{
    const Run run = cli({"merge", "a.pdf", "b.pdf", "-o", "a.pdf", "--overwrite"}, m_dir->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(TestPdf::pageLabels(path("a.pdf")), TestPdf::labels("A", 7) + TestPdf::labels("B", 4));
    const PdfTools::Run check = PdfTools::run(QStringLiteral("qpdf"), {QStringLiteral("--check"), path("a.pdf")});
    QVERIFY(check.finished);
    QCOMPARE(check.exitCode, 0);
    // Nothing is left beside it: on Windows the replaced file, moved aside
    // while the run still read it, goes once the run has ended.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{"Report.PDF", "a.pdf", "b.pdf"}));
}

#ifdef Q_OS_UNIX
void TestCli::writesOnlyOverRegularFiles_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QStringList>("written");

    QTest::newRow("merge onto a device") << QStringList{"merge", "a.pdf", "b.pdf", "-o", "DEVICE", "--overwrite"}
                                         << "DEVICE"
                                         << "it is a device, not a regular file" << QStringList{};
    QTest::newRow("merge onto a named pipe")
        << QStringList{"merge", "a.pdf", "b.pdf", "-o", "out/x_2.pdf", "--overwrite"} << "out/x_2.pdf"
        << "it is a named pipe, not a regular file" << QStringList{};
    QTest::newRow("split onto a named pipe")
        << QStringList{"split", "b.pdf", "--every", "2", "--dest", "out", "--base", "x_"} << "out/x_2.pdf"
        << "it is a named pipe, not a regular file" << QStringList{"x_1.pdf=B1 B2"};
    QTest::newRow("threaded split onto a named pipe")
        << QStringList{"split", "b.pdf", "--every", "1", "--threads", "3", "--dest", "out", "--base", "x_"}
        << "out/x_2.pdf"
        << "it is a named pipe, not a regular file" << QStringList{"x_1.pdf=B1"};
    QTest::newRow("mix onto a named pipe")
        << QStringList{"mix", "a.pdf", "b.pdf", "--dest", "out", "--base", "x_"} << "out/x_2.pdf"
        << "it is a named pipe, not a regular file" << QStringList{"x_1.pdf=A1 A2 A3 B1 B2 B3"};
}

// --overwrite and the outputs of split and mix replace regular files only: a
// device or a named pipe of an output's name stays, and the run fails there.
void TestCli::writesOnlyOverRegularFiles()
{
    QFETCH(QStringList, args);
    QFETCH(QString, target);
    QFETCH(QString, reason);
    QFETCH(QStringList, written);

    QVERIFY(QDir(m_dir->path()).mkdir("out"));
    QCOMPARE(mkfifo(QFile::encodeName(path("out/x_2.pdf")).constData(), 0600), 0);
    const QString device = TestPdf::deviceNode(m_dir->path());
    if (device.isEmpty())
        QSKIP("no device node to save over");
    args.replaceInStrings("DEVICE", device);
    target.replace("DEVICE", device);
    const Run run = cli(args, m_dir->path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("Cannot save %1: %2").arg(target, reason)), qPrintable(run.err));
    struct stat info
    {
    };
    QCOMPARE(stat(QFile::encodeName(device).constData(), &info), 0);
    QVERIFY(S_ISCHR(info.st_mode));
    QVERIFY(isNamedPipe(path("out/x_2.pdf")));
    QStringList files;
    for (const QString &name : QDir(path("out")).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        if (name != "x_2.pdf")
            files.append(name + '=' + TestPdf::pageLabels(path("out/" + name)).join(' '));
    }
    QCOMPARE(files, written);
}

#endif

// Merges started together to one new output: one writes it, the others are
// told it exists, however the runs interleave.
void TestCli::concurrentMergesToOneNewOutput()
{
    // The large source makes the runs long enough to overlap, so that they really compete for the
    // name.
    makeBulky(path("big.pdf"), "G", 150);
    const QString target = path("together.pdf");
    constexpr int count = 6;
    std::vector<std::unique_ptr<QProcess>> runs;
    // All six are started before any is waited for; waiting inside this loop would run them one
    // after the other.
    for (int i = 0; i < count; ++i) {
        auto process = std::make_unique<QProcess>();
        process->setWorkingDirectory(m_dir->path());
        process->start(QStringLiteral(FOLIDEX_CLI_PATH), {"merge", "big.pdf", "a.pdf", "-o", target});
        process->closeWriteChannel();
        runs.push_back(std::move(process));
    }
    int succeeded = 0;
    for (const auto &process : runs) {
        QVERIFY(process->waitForFinished(120000));
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        // Lines end in CR LF on Windows.
        const QString err = QString::fromUtf8(process->readAllStandardError()).replace("\r\n", "\n");
        if (process->exitCode() == 0) {
            ++succeeded;
            QCOMPARE(QString::fromUtf8(process->readAllStandardOutput()).replace("\r\n", "\n"), target + '\n');
        } else {
            QCOMPARE(process->exitCode(), 1);
            // The losers must give exactly this message, which shows that they failed because the
            // file exists and not for some other reason.
            QCOMPARE(err, target + " already exists; give --overwrite to replace it\n");
        }
    }
    QCOMPARE(succeeded, 1);
    // The winner's file must be whole, with the 150 pages of the large source and then the seven
    // of a.pdf, and not a mix of several runs.
    QCOMPARE(TestPdf::pageLabels(target), TestPdf::labels("G", 150) + TestPdf::labels("A", 7));
    QCOMPARE(hiddenEntries(m_dir->path()), QStringList());
}

void TestCli::signalRemovesTemporaries_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("signal");
    const QStringList merge{"merge", "big.pdf", "big.pdf", "big.pdf", "-o", "out/merged.pdf"};
    // Two hundred pages in twos make a hundred outputs, so the signal can arrive while some are
    // complete and others are not.
    const QStringList split{"split", "big.pdf", "--every", "2", "--dest", "out"};
#ifdef Q_OS_WIN
    // The console's control events end a run there.
    QTest::newRow("merge, Ctrl+C") << merge << int(CTRL_C_EVENT);
    QTest::newRow("merge, Ctrl+Break") << merge << int(CTRL_BREAK_EVENT);
    QTest::newRow("split, Ctrl+C") << split << int(CTRL_C_EVENT);
    QTest::newRow("threaded split, Ctrl+C") << split + QStringList{"--threads", "4"} << int(CTRL_C_EVENT);
#else
    QTest::newRow("merge, SIGTERM") << merge << SIGTERM;
    QTest::newRow("merge, SIGINT") << merge << SIGINT;
    QTest::newRow("merge, SIGHUP") << merge << SIGHUP;
    QTest::newRow("split, SIGINT") << split << SIGINT;
    // With four threads the split reads on one and writes on up to three others, so several
    // temporary files can exist when the signal comes.
    QTest::newRow("threaded split, SIGTERM") << split + QStringList{"--threads", "4"} << SIGTERM;
    QTest::newRow("threaded split, SIGHUP") << split + QStringList{"--threads", "4"} << SIGHUP;
#endif
}

// A run ended by a signal while it writes its outputs leaves no temporary
// file (where it had named ones, it removes them) and exits with 128 + the
// signal (on Windows, by a console event, with the exit code of an
// interrupted console program); the outputs it completed stay whole.
void TestCli::signalRemovesTemporaries()
{
    QFETCH(QStringList, args);
    QFETCH(int, signal);

    makeBulky(path("big.pdf"), "G", 200);
    QVERIFY(QDir(m_dir->path()).mkdir("out"));
    QProcess process;
    process.setWorkingDirectory(m_dir->path());
#ifdef Q_OS_WIN
    // The run shares this test's console, whose events reach every program
    // in it: this one lets them pass.
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *arguments) { arguments->flags &= ~DWORD(CREATE_NO_WINDOW); });
    const PHANDLER_ROUTINE passOn = [](DWORD) -> BOOL { return TRUE; };
    QVERIFY(SetConsoleCtrlHandler(passOn, TRUE));
    const auto removeHandler = qScopeGuard([&] { SetConsoleCtrlHandler(passOn, FALSE); });
#endif
    process.start(QStringLiteral(FOLIDEX_CLI_PATH), args);
    process.closeWriteChannel();
    QVERIFY(process.waitForStarted());
    if (!waitUntilWriting(process, path("out")))
        QFAIL("no output was seen being written while the run went on");
#ifdef Q_OS_WIN
    if (!GenerateConsoleCtrlEvent(DWORD(signal), 0)) {
        const DWORD error = GetLastError();
        process.kill();
        process.waitForFinished();
        // wine has no console for a program started without a terminal
        // (tst_cli_console runs this test on one), and sends no Ctrl+Break.
        if (qEnvironmentVariableIsSet("FOLIDEX_TEST_CONSOLE") && signal == CTRL_C_EVENT)
            QFAIL(qPrintable(QStringLiteral("Ctrl+C was not sent: error %1").arg(error)));
        QSKIP(qPrintable(QStringLiteral("the console event was not sent (error %1): under wine there is no console "
                                        "without a terminal, and no Ctrl+Break")
                             .arg(error)));
    }
    QVERIFY(process.waitForFinished(60000));
    // Qt reports an exit with an NTSTATUS code as a crash; the code tells.
    QCOMPARE(DWORD(process.exitCode()), DWORD(STATUS_CONTROL_C_EXIT));
#else
    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 128 + signal);
#endif
    QCOMPARE(hiddenEntries(path("out")), QStringList());
    for (const QString &name : QDir(path("out")).entryList(QDir::Files)) {
        const QStringList pages = TestPdf::pageLabels(path("out/" + name));
        QVERIFY2(!pages.isEmpty(), qPrintable(name));
    }
}

void TestCli::killedRunLeavesNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("replacing"); // out/merged.pdf is there before the run
    const QStringList merge{"merge", "big.pdf", "big.pdf", "big.pdf", "-o", "out/merged.pdf"};
    const QStringList split{"split", "big.pdf", "--every", "2", "--dest", "out"};
    QTest::newRow("merge to a new file") << merge << false;
    QTest::newRow("merge over a file") << merge + QStringList{"--overwrite"} << true;
    QTest::newRow("split") << split << false;
    QTest::newRow("threaded split") << split + QStringList{"--threads", "4"} << false;
}

// A run killed outright while it writes (SIGKILL; on Windows TerminateProcess)
// leaves in the outputs' folder only what was there and the outputs it
// completed: on Linux at once, on Windows once the next save into that folder
// has removed the temporaries of the run that ended.
void TestCli::killedRunLeavesNothing()
{
    QFETCH(QStringList, args);
    QFETCH(bool, replacing);

    makeBulky(path("big.pdf"), "G", 200);
    QVERIFY(QDir(m_dir->path()).mkdir("out"));
    if (replacing)
        TestPdf::makeNumbered(path("out/merged.pdf"), "M", 3);
    const QByteArray before = readFile(path("out/merged.pdf"));
    QProcess process;
    process.setWorkingDirectory(m_dir->path());
    process.start(QStringLiteral(FOLIDEX_CLI_PATH), args);
    process.closeWriteChannel();
    QVERIFY(process.waitForStarted());
    if (!waitUntilWriting(process, path("out")))
        QFAIL("no output was seen being written while the run went on");
    process.kill();
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
#ifdef Q_OS_WIN
    QVERIFY2(!hiddenEntries(path("out")).isEmpty(), "the killed run left no temporary for the next one to remove");
#else
    QCOMPARE(hiddenEntries(path("out")), QStringList());
#endif

    const Run later = cli({"merge", "a.pdf", "b.pdf", "-o", "out/later.pdf"}, m_dir->path());
    QCOMPARE(later.exitCode, 0);
    QCOMPARE(hiddenEntries(path("out")), QStringList());
    const QStringList merged = TestPdf::labels("G", 200) + TestPdf::labels("G", 200) + TestPdf::labels("G", 200);
    const QRegularExpression part(QStringLiteral("^big_(\\d+)\\.pdf$"));
    for (const QString &name :
         QDir(path("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QStringList pages = TestPdf::pageLabels(path("out/" + name));
        if (name == "later.pdf") {
            QCOMPARE(pages, TestPdf::labels("A", 7) + TestPdf::labels("B", 4));
        } else if (name == "merged.pdf") {
            // The old file as it was, or the merge if it ended before the kill.
            QVERIFY2((replacing && readFile(path("out/merged.pdf")) == before) || pages == merged,
                     qPrintable(pages.join(' ')));
        } else if (const QRegularExpressionMatch match = part.match(name); match.hasMatch()) {
            const int number = match.captured(1).toInt();
            QCOMPARE(pages, (QStringList{"G" + QString::number(2 * number - 1), "G" + QString::number(2 * number)}));
        } else {
            QFAIL(qPrintable("left in the folder: " + name));
        }
    }
    // A file replaced is never lost on the way.
    if (replacing)
        QVERIFY(QFileInfo::exists(path("out/merged.pdf")));
}

#ifdef Q_OS_UNIX
void TestCli::namesThatAreNotUtf8_data()
{
    QTest::addColumn<QList<QByteArray>>("args");
    QTest::addColumn<QString>("shown");

    QTest::newRow("source") << QList<QByteArray>{"merge", "caf\xe9.pdf", "a.pdf", "-o", "m.pdf"} << "caf\\xE9.pdf";
    QTest::newRow("output") << QList<QByteArray>{"merge", "a.pdf", "b.pdf", "-o", "\xff\xfe.pdf"} << "\\xFF\\xFE.pdf";
    QTest::newRow("output after valid UTF-8")
        << QList<QByteArray>{"merge", "a.pdf", "b.pdf", "-o", "\xc3\xa9t\xc3.pdf"} << "\u00e9t\\xC3.pdf";
    QTest::newRow("destination folder") << QList<QByteArray>{"split", "a.pdf", "--dest", "dir\xe9"} << "dir\\xE9";
    QTest::newRow("base name") << QList<QByteArray>{"split", "a.pdf", "--base", "\xe9_"} << "\\xE9_";
}

// A name that is not UTF-8 is refused, naming it; nothing is written under
// the name Qt would have made of it.
void TestCli::namesThatAreNotUtf8()
{
    QFETCH(QList<QByteArray>, args);
    QFETCH(QString, shown);

    const QByteArray folder = QFile::encodeName(m_dir->path()) + '/';
    // QTemporaryDir cannot remove what it cannot name.
    const auto removeUndecodable = qScopeGuard([&] {
        ::unlink((folder + "caf\xe9.pdf").constData());
        ::rmdir((folder + "dir\xe9").constData());
    });
    // Done with the system call on bytes, because a QString cannot carry this name unchanged. The
    // file is real, so a refusal is due to its name and not to its absence.
    QCOMPARE(::rename((folder + "b.pdf").constData(), (folder + "caf\xe9.pdf").constData()), 0);
    // The rename took b.pdf away, and several rows name it as a source, so it is made again.
    TestPdf::makeNumbered(path("b.pdf"), "B", 4);
    QCOMPARE(::mkdir((folder + "dir\xe9").constData(), 0700), 0);
    // Taken after the preparations, so the comparison below shows only what the run itself added
    // or removed.
    const QStringList before = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    const Run run = cliWithBytes(args, m_dir->path());
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.err, "folidex-cli: " + shown + ": this name is not valid UTF-8 and cannot be used; rename the file\n");
    QVERIFY(run.out.isEmpty());
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    // The folder is read with opendir for the same reason: QDir has no way to name it.
    DIR *inside = ::opendir((folder + "dir\xe9").constData());
    QVERIFY(inside);
    int entries = 0;
    while (::readdir(inside))
        ++entries;
    ::closedir(inside);
    QCOMPARE(entries, 2); // . and ..
}

#endif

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
    run = cli({"mix", "a.pdf", "b.pdf", "--first-each", "2", "--first-start", "2", "--second-group", "1",
               "--second-start", "4", "--dest", out.path(), "--base", "m"},
              m_dir->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(folderContents(out.path()), (QStringList{"m1.pdf=A3 B4", "m2.pdf=A5 B1", "m3.pdf=A7 B2"}));

    run = cli({"mix", "a.pdf", "b.pdf", "--second-each", "x", "--dest", out.path()}, m_dir->path());
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, QStringLiteral("'x' is not a valid integer value\n"));
}

void TestCli::mixReversedAndSingle_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("outputs"); // "name=labels" of each file the mix writes

    // a.pdf is A1..A7, b.pdf B1..B4, Report.PDF P1..P10.
    const QStringList reversed{"a.pdf", "b.pdf", "--second-reverse"};
    QTest::newRow("reversed, defaults") << reversed
                                        << QStringList{"x1.pdf=A1 A2 A3 B4 B3 B2", "x2.pdf=A4 A5 A6 B1",
                                                       "x3.pdf=A7 B4 B3 B2"};
    // The start counts from the last page; the cursor returns to the last.
    QTest::newRow("reversed, start 2") << reversed + QStringList{"--second-start", "2"}
                                       << QStringList{"x1.pdf=A1 A2 A3 B3 B2 B1", "x2.pdf=A4 A5 A6 B4 B3 B2",
                                                      "x3.pdf=A7 B1"};
    QTest::newRow("reversed, start beyond the first page")
        << reversed + QStringList{"--second-start", "9"}
        << QStringList{"x1.pdf=A1 A2 A3", "x2.pdf=A4 A5 A6 B4 B3 B2", "x3.pdf=A7 B1"};
    QTest::newRow("reversed, each 2nd") << reversed + QStringList{"--second-each", "2"}
                                        << QStringList{"x1.pdf=A1 A2 A3 B3", "x2.pdf=A4 A5 A6 B1", "x3.pdf=A7 B3"};
    QTest::newRow("reversed, each of the first, start 4 of the second")
        << reversed
            + QStringList{"--first-each", "2", "--first-start", "2", "--second-group", "1", "--second-start", "4"}
        << QStringList{"x1.pdf=A3 B1", "x2.pdf=A5 B4", "x3.pdf=A7 B3"};
    QTest::newRow("reversed second longer than the first")
        << QStringList{"b.pdf", "a.pdf", "--second-reverse", "--first-group", "1", "--second-group", "2"}
        << QStringList{"x1.pdf=B1 A7 A6", "x2.pdf=B2 A5 A4", "x3.pdf=B3 A3 A2", "x4.pdf=B4 A1"};
    QTest::newRow("reversed, numbers two digits wide")
        << QStringList{"Report.PDF", "b.pdf", "--second-reverse", "--first-group", "4"}
        << QStringList{"x01.pdf=P1 P2 P3 P4 B4 B3 B2", "x02.pdf=P5 P6 P7 P8 B1", "x03.pdf=P9 P10 B4 B3 B2"};
    // The first group ends before page 1 and takes nothing: the first file
    // written is number 2.
    QTest::newRow("first file numbered 2")
        << QStringList{"a.pdf", "b.pdf", "--first-group", "1", "--first-start", "0", "--second-group", "0"}
        << QStringList{"x2.pdf=A1", "x3.pdf=A2", "x4.pdf=A3", "x5.pdf=A4", "x6.pdf=A5", "x7.pdf=A6", "x8.pdf=A7"};
    QTest::newRow("not reversed") << QStringList{"a.pdf", "b.pdf", "--second-each", "3", "--second-start", "2"}
                                  << QStringList{"x1.pdf=A1 A2 A3 B4", "x2.pdf=A4 A5 A6 B3", "x3.pdf=A7"};
    QTest::newRow("nothing written") << QStringList{"a.pdf", "b.pdf", "--first-start", "8", "--second-reverse"}
                                     << QStringList{};
}

// A reversed second document is walked from its last page, its options
// counting in that order; --single puts the same pages in the same order
// into one file, named as the first of those files.
void TestCli::mixReversedAndSingle()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, outputs);
    QTemporaryDir many;
    Run run = cli(QStringList{"mix"} + args + QStringList{"--dest", many.path(), "--base", "x"}, m_dir->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(folderContents(many.path()), outputs);

    QTemporaryDir one;
    run = cli(QStringList{"mix"} + args + QStringList{"--dest", one.path(), "--base", "x", "--single"}, m_dir->path());
    QCOMPARE(run.exitCode, 0);
    if (outputs.isEmpty()) {
        QCOMPARE(folderContents(one.path()), QStringList());
        QCOMPARE(run.out, QString());
        return;
    }
    const QString name = outputs.first().section('=', 0, 0);
    QStringList pages;
    for (const QString &output : std::as_const(outputs))
        pages.append(output.section('=', 1));
    QCOMPARE(folderContents(one.path()), QStringList{name + '=' + pages.join(' ')});
    QCOMPARE(run.out, native(one.filePath(name)) + '\n');
}

// The reversed pages keep their links, bookmarks and form fields, also when
// a single file holds them twice.
void TestCli::mixReversedKeepsStructure()
{
    TestPdf::Options options;
    options.links = {{0, 3}, {3, 1}};
    options.fields = true;
    options.bookmarks = {{QStringLiteral("to S1"), 0, {}, false, true, {}},
                         {QStringLiteral("to S3"), 2, {}, false, true, {}}};
    TestPdf::make(path("s.pdf"), TestPdf::labels("S", 4), options);
    TestPdf::makeNumbered(path("f.pdf"), "F", 2);

    for (const bool single : {false, true}) {
        QTemporaryDir out;
        QStringList args{"mix", "f.pdf",  "s.pdf",    "--first-group", "1", "--second-group",
                         "4",   "--dest", out.path(), "--base",        "x", "--second-reverse"};
        if (single)
            args.append("--single");
        const Run run = cli(args, m_dir->path());
        QCOMPARE(run.exitCode, 0);
        const QString file = out.filePath("x1.pdf");
        const QStringList once{"F1", "S4", "S3", "S2", "S1"};
        const QStringList twice = once + QStringList{"F2", "S4", "S3", "S2", "S1"};
        QCOMPARE(TestPdf::pageLabels(file), single ? twice : once);
        QCOMPARE(TestPdf::checkProblems(file), QString());

        // The links lead to the reversed pages' copies (a later copy's to
        // the first copy of its target, as every job does).
        QCOMPARE(TestPdf::linkPages(file).mid(0, 2), (QList<QPair<int, int>>{{1, 3}, {4, 1}}));
        const QList<QPair<QString, QString>> links{{"S4", "S2"}, {"S1", "S4"}};
        QCOMPARE(TestPdf::links(file), single ? links + links : links);

        QStringList bookmarks;
        for (const TestPdf::OutlineEntry &entry : TestPdf::outline(file))
            bookmarks.append(entry.title + ' ' + QString::number(entry.page));
        QCOMPARE(bookmarks, (QStringList{"to S1 4", "to S3 2"}));

        const QList<TestPdf::Field> fields = TestPdf::fields(file);
        QCOMPARE(fields.size(), single ? 8 : 4);
        for (const TestPdf::Field &field : fields) {
            QVERIFY2(field.reachable, qPrintable(field.name));
            QVERIFY2(field.name.startsWith("field" + field.pageLabel), qPrintable(field.name));
        }
    }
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
    run = cli({"split", "locked.pdf", "--password-file", "source.txt", "--output-password-file", "output.txt"},
              m_dir->path());
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.err, QString());
    QVERIFY(!run.out.contains("pw"));
    QVERIFY(TestPdf::needsPassword(path("locked_1.pdf")));
    QCOMPARE(TestPdf::pageLabels(path("locked_1.pdf"), "output pw"), QStringList{"L1"});
    QCOMPARE(TestPdf::pageLabels(path("locked_2.pdf"), "output pw"), QStringList{"L2"});

    run = cli({"merge", "locked.pdf", "a.pdf", "-o", "m.pdf", "--password-file", "source.txt"}, m_dir->path());
    QCOMPARE(run.exitCode, 0);
    QVERIFY(!TestPdf::needsPassword(path("m.pdf")));
    QCOMPARE(TestPdf::pageLabels(path("m.pdf")).first(3), (QStringList{"L1", "L2", "A1"}));
    run =
        cli({"merge", "b.pdf", "locked.pdf", "b.pdf", "-o", "m2.pdf", "--password-file", "source.txt"}, m_dir->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(TestPdf::pageLabels(path("m2.pdf")),
             TestPdf::labels("B", 4) + QStringList({"L1", "L2"}) + TestPdf::labels("B", 4));

    run = cli({"merge", "a.pdf", "b.pdf", "-o", "e.pdf", "--output-password-file", "empty.txt"}, m_dir->path());
    QCOMPARE(run.exitCode, 2);
    QVERIFY(!QFileInfo::exists(path("e.pdf")));
}

void TestCli::outputPasswordLimit_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("refusal"); // empty: accepted

    const QString cjk = QString::fromUtf8("\xE6\xBC\xA2"); // 3 bytes in UTF-8
    const QString eAcute = QString::fromUtf8("\xC3\xA9");  // 2 bytes
    const QString tooLong =
        "The output password is too long: it takes %1 bytes in UTF-8, and PDF readers use at most 127. "
        "Choose a shorter password";
    QTest::newRow("127 ASCII bytes") << QString(127, 'p') << QString();
    QTest::newRow("42 CJK characters and one ASCII") << cjk.repeated(42) + "x" << QString();
    QTest::newRow("63 accented letters and one ASCII") << eAcute.repeated(63) + "!" << QString();
    QTest::newRow("mixed, 127 bytes") << "Pass " + cjk.repeated(30) + eAcute.repeated(14) + "word" << QString();
    QTest::newRow("32 bytes, as many as pdfinfo takes") << cjk.repeated(10) + "ok" << QString();
    QTest::newRow("128 ASCII bytes") << QString(128, 'p') << tooLong.arg(128);
    QTest::newRow("43 CJK characters") << cjk.repeated(43) << tooLong.arg(129);
    QTest::newRow("126 ASCII bytes and an accented letter") << QString(126, 'p') + eAcute << tooLong.arg(128);
    QTest::newRow("NUL inside") << QString("ab") + QChar(0) + "cd"
                                << "The output password holds a NUL character, which a PDF password cannot carry";
}

// Outputs take only passwords their readers can open them with: up to 127
// bytes of UTF-8, checked with qpdf and poppler.
void TestCli::outputPasswordLimit()
{
    QFETCH(QString, password);
    QFETCH(QString, refusal);
    writeFile(path("pw.txt"), password.toUtf8() + "\n");

    const Run run =
        cli({"merge", "a.pdf", "b.pdf", "-o", "out.pdf", "--output-password-file", "pw.txt"}, m_dir->path());
    if (!refusal.isEmpty()) {
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.startsWith("folidex-cli merge: pw.txt: " + refusal + "\n"), qPrintable(run.err));
        QVERIFY(!run.err.contains(QString(20, 'p')));
        QVERIFY(!QFileInfo::exists(path("out.pdf")));
        return;
    }
    QVERIFY(password.toUtf8().size() <= 127);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(TestPdf::needsPassword(path("out.pdf")));

    const auto tool = [](const QString &program, const QStringList &args) {
        const PdfTools::Run run = PdfTools::run(program, args);
        return run.finished ? run.exitCode : -1;
    };
    // poppler's command-line tools cut passwords at 32 bytes; its library,
    // which they are built on, takes them whole.
    const auto popplerOpens = [this](const QString &pw) {
#ifdef FOLIDEX_TEST_POPPLER
        const std::string utf8 = pw.toStdString();
        const std::unique_ptr<poppler::document> document(
            poppler::document::load_from_file(path("out.pdf").toStdString(), utf8, utf8));
        return document && !document->is_locked() && document->pages() == 11;
#else
        return TestPdf::pageLabels(path("out.pdf"), pw).size() == 11;
#endif
    };
    QCOMPARE(tool("qpdf", {"--password=" + password, "--check", path("out.pdf")}), 0);
    QVERIFY(popplerOpens(password));
    if (password.toUtf8().size() <= 32)
        QCOMPARE(tool("pdfinfo", {"-upw", password, path("out.pdf")}), 0);
    // The whole password counts: one character fewer does not open it.
    const QString shorter = password.chopped(1);
    QVERIFY(tool("qpdf", {"--password=" + shorter, "--check", path("out.pdf")}) != 0);
    QVERIFY(!popplerOpens(shorter));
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
    run = cli({"merge", "a.pdf", "b.pdf", "-o", "w.pdf", "--watermark", "mark.png", "--watermark-pos", " 7,5 "},
              m_dir->path());
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, QStringLiteral("'5 ' is not a valid integer value for Integer type\n"));
    QVERIFY(!QFileInfo::exists(path("w.pdf")));

    run = cli({"merge", "a.pdf", "b.pdf", "-o", "w.pdf", "--watermark", "gone.png", "--watermark-pos", "x,y"},
              m_dir->path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("gone.png"), qPrintable(run.err));
    QVERIFY(!QFileInfo::exists(path("w.pdf")));
}

void TestCli::damagedSourceWarnings_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("strict");
    // Eight pages in fours give the two split outputs. Rows with --strict leave this empty, since
    // they may write nothing.
    QTest::addColumn<QStringList>("outputs"); // when not strict
    QTest::newRow("merge") << QStringList{"merge", "a.pdf", "damaged.pdf", "-o", "out.pdf"} << false
                           << QStringList{"out.pdf"};
    QTest::newRow("merge, strict") << QStringList{"merge", "a.pdf", "damaged.pdf", "-o", "out.pdf", "--strict"} << true
                                   << QStringList();
    QTest::newRow("split") << QStringList{"split", "damaged.pdf", "--every", "4", "--base", "s_"} << false
                           << QStringList{"s_1.pdf", "s_2.pdf"};
    QTest::newRow("split in threads, strict")
        << QStringList{"split", "damaged.pdf", "--every", "4", "--base", "s_", "--threads", "4", "--strict"} << true
        << QStringList();
    QTest::newRow("mix, strict") << QStringList{"mix", "b.pdf", "damaged.pdf", "--base", "x_", "--strict"} << true
                                 << QStringList();
}

// Eleven warnings: the first five, then the count of the rest, each line
// naming the file; --strict turns them into a failure that writes nothing.
void TestCli::damagedSourceWarnings()
{
    QFETCH(QStringList, args);
    QFETCH(bool, strict);
    QFETCH(QStringList, outputs);
    writeFile(path("damaged.pdf"), damagedPdf());
    const QStringList before = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden);

    const Run run = cli(args, m_dir->path());
    const QString prefix = "warning: " + path("damaged.pdf") + ": ";
    QStringList warnings = run.err.split('\n', Qt::SkipEmptyParts);
    warnings.removeIf([&](const QString &line) { return !line.startsWith("warning: "); });
    QCOMPARE(warnings.size(), 6);
    for (const QString &line : warnings)
        QVERIFY2(line.startsWith(prefix), qPrintable(line));
    QCOMPARE(warnings.last(), prefix + "6 more warnings");
    QVERIFY2(!run.err.contains("offset"), qPrintable(run.err));
    QStringList after = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden);
    after.removeIf([&](const QString &name) { return before.contains(name); });
    if (strict) {
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(path("damaged.pdf") + " is damaged: stopped by --strict"), qPrintable(run.err));
        QCOMPARE(after, QStringList());
        QVERIFY(run.out.isEmpty());
    } else {
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(after, outputs);
    }
}

void TestCli::fieldNotesDoNotStopStrictRuns_data()
{
    QTest::addColumn<bool>("damaged");
    QTest::newRow("sound file") << false;
    QTest::newRow("damaged file") << true;
}

// qpdf's remarks on a sound file's fields are printed as warnings, but only
// damage stops a strict run.
void TestCli::fieldNotesDoNotStopStrictRuns()
{
    QFETCH(bool, damaged);
    TestPdf::Options options;
    options.fields = true;
    options.fieldListing = TestPdf::FieldListing::Twice;
    TestPdf::make(path("form.pdf"), {"F1", "F2"}, options);
    if (damaged)
        TestPdf::breakXref(path("form.pdf"));
    const Run run = cli({"merge", "a.pdf", "form.pdf", "-o", "out.pdf", "--strict"}, m_dir->path());
    const QString prefix = "warning: " + path("form.pdf") + ": ";
    QVERIFY2(run.err.contains(prefix + "loop detected while traversing /AcroForm"), qPrintable(run.err));
    QCOMPARE(run.exitCode, damaged ? 1 : 0);
    QCOMPARE(QFileInfo::exists(path("out.pdf")), !damaged);
    QCOMPARE(run.err.contains("stopped by --strict"), damaged);
}

void TestCli::damagedStreamData_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("strict");
    QTest::addColumn<QStringList>("outputs");
    QTest::newRow("merge") << QStringList{"merge", "cut.pdf", "a.pdf", "-o", "out.pdf"} << false
                           << QStringList{"out.pdf"};
    QTest::newRow("merge, strict") << QStringList{"merge", "cut.pdf", "a.pdf", "-o", "out.pdf", "--strict"} << true
                                   << QStringList();
    QTest::newRow("mix, strict") << QStringList{"mix", "cut.pdf", "a.pdf", "--first-group",
                                                "1",   "--base",  "x_",    "--strict"}
                                 << true << QStringList{"x_1.pdf"};
    // The pages before the damage are written, the rest not.
    QTest::newRow("split, strict") << QStringList{"split", "cut.pdf", "--base", "s_", "--strict"} << true
                                   << QStringList{"s_1.pdf"};
}

// Stream data that does not decode is copied as it is, with a warning that
// names the source and the page; --strict stops before writing it.
void TestCli::damagedStreamData()
{
    QFETCH(QStringList, args);
    QFETCH(bool, strict);
    QFETCH(QStringList, outputs);
    const QByteArray cut = qCompress(QByteArray("BT /F1 24 Tf 36 36 Td (cut) Tj ET\n").repeated(40)).mid(4, 40);
    const QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 << "
                            "/Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> /Contents ";
    writeFile(
        path("cut.pdf"),
        TestPdf::handWritten({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                              page + "5 0 R >>", page + "6 0 R >>", TestPdf::labelStream("C1"),
                              "<< /Filter /FlateDecode /Length " + QByteArray::number(cut.size()) + " >>\nstream\n"
                                  + cut + "\nendstream"}));
    const QStringList before = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden);
    const Run run = cli(args, m_dir->path());
    QVERIFY2(run.err.contains("warning: " + path("cut.pdf")
                              + ": the data of a stream on its page 2 is damaged: the compressed data ends early;"
                                " it was copied as it is\n"),
             qPrintable(run.err));
    QCOMPARE(run.exitCode, strict ? 1 : 0);
    QCOMPARE(run.err.contains(path("cut.pdf") + " is damaged: stopped by --strict"), strict);
    QStringList after = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden);
    after.removeIf([&](const QString &name) { return before.contains(name); });
    QCOMPARE(after, outputs);
}

// PIPE stands for the pipe's name, which depends on the platform and is put in by
// specialFileAsSource().
void TestCli::specialFileAsSource_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("info") << QStringList{"info", "PIPE"};
    QTest::newRow("merge") << QStringList{"merge", "a.pdf", "PIPE", "-o", "out.pdf"};
    QTest::newRow("split") << QStringList{"split", "PIPE"};
    QTest::newRow("mix") << QStringList{"mix", "PIPE", "a.pdf"};
}

// A FIFO (on Windows a named pipe) given as a source is refused at once
// rather than waited on.
void TestCli::specialFileAsSource()
{
    QFETCH(QStringList, args);
#ifdef Q_OS_WIN
    const QString pipe = QStringLiteral("\\\\.\\pipe\\folidex-cli-test-%1.pdf").arg(GetCurrentProcessId());
    // Instances enough for every opening of the source.
    const HANDLE server =
        CreateNamedPipeW(reinterpret_cast<const wchar_t *>(pipe.utf16()), PIPE_ACCESS_DUPLEX,
                         PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    QVERIFY(server != INVALID_HANDLE_VALUE);
    const auto closeServer = qScopeGuard([&] { CloseHandle(server); });
#else
    const QString pipe = QStringLiteral("pipe.pdf");
    QCOMPARE(::mkfifo(QFile::encodeName(path(pipe)).constData(), 0600), 0);
#endif
    args.replaceInStrings("PIPE", pipe);
    const Run run = cli(args, m_dir->path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(pipe + ": it is not a regular file"), qPrintable(run.err));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

void TestCli::pageTreeAsItIs_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text"); // in standard output, or in standard error on failure
    QTest::newRow("info counts the tree's pages") << QStringList{"info", "count1.pdf"} << 0 << "5\tcount1.pdf\n";
    QTest::newRow("split takes them all") << QStringList{"split", "count1.pdf"} << 0 << "count1_5.pdf\n";
    QTest::newRow("threaded split of a tree containing itself")
        << QStringList{"split", "loop.pdf", "--threads", "4"} << 1 << "loop.pdf: its page tree contains itself";
    QTest::newRow("info of a tree containing itself")
        << QStringList{"info", "loop.pdf"} << 1 << "its page tree contains itself";
    QTest::newRow("info counts only pages") << QStringList{"info", "gaps.pdf"} << 0 << "3\tgaps.pdf\n";
    QTest::newRow("split writes each page") << QStringList{"split", "gaps.pdf"} << 0 << "gaps_3.pdf\n";
    QTest::newRow("strict merge stops at what was left out")
        << QStringList{"merge", "a.pdf", "gaps.pdf", "-o", "out.pdf", "--strict"} << 1
        << "gaps.pdf: its page tree lists a number among its pages; it was left out";
    QTest::newRow("merge of 20,000 levels") << QStringList{"merge", "deep.pdf", "a.pdf", "-o", "out.pdf"} << 1
                                            << "deep.pdf: its page tree is nested more than";
}

void TestCli::pageTreeAsItIs()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, text);
    writeFile(path("count1.pdf"), TestPdf::pageTree({{~0, ~1, ~2, ~3, ~4}}, TestPdf::labels("C", 5), 1));
    writeFile(path("loop.pdf"), TestPdf::pageTree({{~0, 1}, {~1, 0}}, {"L1", "L2"}));
    writeFile(path("gaps.pdf"), TestPdf::pagesAmong({"G1", "G2", "G3"}, {"7", "99 0 R"}));
    QList<QList<int>> deep;
    for (int n = 0; n < 19999; ++n)
        deep.append(QList<int>{n + 1});
    deep.append(QList<int>{~0});
    writeFile(path("deep.pdf"), TestPdf::pageTree(deep, {"D1"}));
    const Run run = cli(args, m_dir->path());
    QCOMPARE(run.exitCode, exitCode);
    const QString &seen = exitCode == 0 ? run.out : run.err;
    QVERIFY2(seen.endsWith(text) || seen.contains(text), qPrintable(seen));
    if (exitCode != 0)
        QVERIFY(!QFileInfo::exists(path("out.pdf")));
}

void TestCli::jsonReport_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("written"); // "name pages"
    QTest::addColumn<QStringList>("files");   // "name pages", what info counted
    QTest::addColumn<int>("warnings");        // all of damaged.pdf
    QTest::addColumn<QString>("error");       // a part of the one error; empty for none
    QTest::addColumn<QString>("errorPath");   // the file it names; empty for none

    QTest::newRow("info") << QStringList{"info", "a.pdf", "damaged.pdf", "missing.pdf", "--json"} << 1 << QStringList{}
                          << QStringList{"a.pdf 7", "damaged.pdf 8"} << 11
                          << "Cannot open missing.pdf: the file does not exist"
                          << "missing.pdf";
    QTest::newRow("split") << QStringList{"--json", "split", "damaged.pdf", "--every", "3", "--base", "s_"} << 0
                           << QStringList{"s_1.pdf 3", "s_2.pdf 3", "s_3.pdf 2"} << QStringList{} << 11 << QString()
                           << QString();
    QTest::newRow("split, strict") << QStringList{"split", "damaged.pdf", "--json", "--strict"} << 1 << QStringList{}
                                   << QStringList{} << 11 << "damaged.pdf is damaged: stopped by --strict" << QString();
    QTest::newRow("merge") << QStringList{"merge", "a.pdf", "damaged.pdf", "-o", "m.pdf", "--json"} << 0
                           << QStringList{"m.pdf 15"} << QStringList{} << 11 << QString() << QString();
    QTest::newRow("merge over an existing file")
        << QStringList{"merge", "a.pdf", "b.pdf", "-o", "b.pdf", "--json"} << 1 << QStringList{} << QStringList{} << 0
        << "b.pdf already exists; give --overwrite to replace it"
        << "b.pdf";
    QTest::newRow("mix") << QStringList{"mix", "a.pdf", "b.pdf", "--base", "x_", "--json"} << 0
                         << QStringList{"x_1.pdf 6", "x_2.pdf 4", "x_3.pdf 4"} << QStringList{} << 0 << QString()
                         << QString();
    QTest::newRow("mix into one file, reversed")
        << QStringList{"mix", "a.pdf", "damaged.pdf", "--base", "x_", "--single", "--second-reverse", "--json"} << 0
        << QStringList{"x_1.pdf 15"} << QStringList{} << 11 << QString() << QString();
    QTest::newRow("mix with a field that is no number")
        << QStringList{"mix", "a.pdf", "b.pdf", "--second-each", "x", "--json"} << 1 << QStringList{} << QStringList{}
        << 0 << "'x' is not a valid integer value" << QString();
    QTest::newRow("usage error") << QStringList{"mix", "a.pdf", "--json"} << 2 << QStringList{} << QStringList{} << 0
                                 << "folidex-cli mix: mix needs exactly two files" << QString();
    QTest::newRow("unknown command") << QStringList{"--json", "shuffle"} << 2 << QStringList{} << QStringList{} << 0
                                     << "unknown command shuffle" << QString();
}

// --json prints one document on standard output, whatever the command and
// however it ends, with the exit code it has without --json; nothing else
// is printed on either stream.
void TestCli::jsonReport()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QStringList, written);
    QFETCH(QStringList, files);
    QFETCH(int, warnings);
    QFETCH(QString, error);
    QFETCH(QString, errorPath);
    writeFile(path("damaged.pdf"), damagedPdf());

    const Run run = cli(args, m_dir->path());
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.err, QString());
    const QJsonObject report = jsonOf(run);
    QCOMPARE(report.value("exitCode").toInt(-1), exitCode);
    QStringList withoutJson = args;
    withoutJson.removeAll("--json");
    QCOMPARE(report.value("command").toString(), withoutJson.first());
    for (const char *key : {"files", "written", "warnings", "notices", "errors", "text"})
        QVERIFY2(report.value(QLatin1String(key)).isArray(), key);

    // Each file as the plain run lists it, by its absolute path.
    const auto entries = [](const QJsonArray &array) {
        QStringList got;
        for (const QJsonValue &entry : array)
            got.append(entry["path"].toString() + ' ' + QString::number(entry["pages"].toInt(-1)));
        return got;
    };
    const auto expected = [&](const QStringList &list) {
        QStringList absolute;
        for (const QString &item : list)
            absolute.append(path(item));
        return absolute;
    };
    QCOMPARE(entries(report["written"].toArray()), expected(written));
    QCOMPARE(entries(report["files"].toArray()), expected(files));
    for (const QString &item : written)
        QVERIFY2(QFileInfo::exists(path(item.section(' ', 0, 0))), qPrintable(item));

    const QJsonArray told = report["warnings"].toArray();
    QCOMPARE(told.size(), warnings);
    for (const QJsonValue &warning : told) {
        QCOMPARE(warning["path"].toString(), path("damaged.pdf"));
        QCOMPARE(warning["kind"].toString(), QStringLiteral("damage"));
        QVERIFY(!warning["message"].toString().isEmpty());
    }

    const QJsonArray errors = report["errors"].toArray();
    QCOMPARE(errors.size(), error.isEmpty() ? 0 : 1);
    if (!error.isEmpty()) {
        QVERIFY2(errors[0]["message"].toString().contains(error), qPrintable(errors[0]["message"].toString()));
        QCOMPARE(errors[0]["path"].toString(), errorPath.isEmpty() ? QString() : path(errorPath));
        QCOMPARE(errors[0].toObject().contains("path"), !errorPath.isEmpty());
    }
    QCOMPARE(report["notices"].toArray().size(), 0);
    QCOMPARE(report["text"].toArray().size(), 0);
}

// A split's notices and qpdf's remarks on a sound form go into the document
// too, the remarks as notes; --help's text as lines.
void TestCli::jsonNoticesAndNotes()
{
    Run run = cli({"split", "a.pdf", "--ranges", "1;3-2", "--json"}, m_dir->path());
    QCOMPARE(run.exitCode, 0);
    QJsonObject report = jsonOf(run);
    const QJsonArray notices{QJsonObject{{"message", "The following page range is invalid and was skipped: 3-2"}}};
    QCOMPARE(report["notices"].toArray(), notices);
    const QJsonArray written{QJsonObject{{"path", path("a_1.pdf")}, {"pages", 1}}};
    QCOMPARE(report["written"].toArray(), written);

    TestPdf::Options options;
    options.fields = true;
    options.fieldListing = TestPdf::FieldListing::Twice;
    TestPdf::make(path("form.pdf"), {"F1", "F2"}, options);
    run = cli({"merge", "a.pdf", "form.pdf", "-o", "out.pdf", "--strict", "--json"}, m_dir->path());
    QCOMPARE(run.exitCode, 0);
    report = jsonOf(run);
    QVERIFY(!report["warnings"].toArray().isEmpty());
    for (const QJsonValue &warning : report["warnings"].toArray()) {
        QCOMPARE(warning["path"].toString(), path("form.pdf"));
        QCOMPARE(warning["kind"].toString(), QStringLiteral("note"));
    }
    QCOMPARE(report["errors"].toArray(), QJsonArray());
    // Every part of a split meets the same remarks: each is told once.
    for (const TestPdf::FieldListing listing :
         {TestPdf::FieldListing::Twice, TestPdf::FieldListing::KidsAtTop, TestPdf::FieldListing::StrayNamesake}) {
        options.fieldListing = listing;
        TestPdf::make(path("forms.pdf"), {"F1", "F2", "F3"}, options);
        for (const QStringList &args :
             {QStringList{"split", "forms.pdf", "--every", "1", "--json"},
              QStringList{"merge", "forms.pdf", "a.pdf", "forms.pdf", "-o", "twice.pdf", "--overwrite", "--json"}}) {
            run = cli(args, m_dir->path());
            QCOMPARE(run.exitCode, 0);
            QStringList remarks;
            for (const QJsonValue &warning : jsonOf(run)["warnings"].toArray())
                remarks.append(warning["message"].toString());
            QVERIFY(!remarks.isEmpty());
            QVERIFY2(QSet<QString>(remarks.begin(), remarks.end()).size() == remarks.size(),
                     qPrintable(remarks.join(u'\n')));
        }
    }

    run = cli({"mix", "--help", "--json"}, m_dir->path());
    QCOMPARE(run.exitCode, 0);
    const QJsonArray text = jsonOf(run)["text"].toArray();
    QVERIFY(!text.isEmpty());
    QVERIFY2(text.first().toString().startsWith("Usage: folidex-cli mix"), qPrintable(text.first().toString()));
}

// The guiless form starts a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
