/*
 * Checks that the planning functions for splits and mixes agree with the jobs that write the PDFs.
 * Each data row plans an operation, turns the plan into expected paths and page labels, runs the
 * real job with the same options, then compares the results with the files on disk. One more test,
 * which needs no PDF, checks where faults are reported in a page range text. The plan and job
 * tests share two source documents made once in initTestCase, and each row writes to a folder of
 * its own, so a directory listing holds just that row's output.
 */
#include "mergemix/MixJob.h"
#include "split/NumberRule.h"
#include "split/PageRange.h"
#include "split/SplitJob.h"

#include "TestPdf.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace Jobs;

// What a split or a mix plans is what it writes: the same outputs, names and
// pages.
class TestPlans : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void planIsWhatTheSplitWrites_data();
    void planIsWhatTheSplitWrites();
    void faultsAtTheirPlace_data();
    void faultsAtTheirPlace();
    void mixPlanIsWhatTheMixWrites_data();
    void mixPlanIsWhatTheMixWrites();

private:
    // Holds the sources and all output folders, and is deleted with its contents when the test
    // object is destroyed.
    QTemporaryDir m_dir;
    QString m_source;
    QString m_second;
};

void TestPlans::initTestCase()
{
    m_source = m_dir.filePath(QStringLiteral("source.pdf"));
    TestPdf::Options options;
    // The nested bookmark gives the outline a second level, so the level 1 and level 2 rows have
    // different depths to split on.
    options.bookmarks = {TestPdf::bookmark("One", 2), TestPdf::bookmark("Two", 6, {TestPdf::bookmark("Two A", 8)})};
    // Every page carries its own label, P1 to P12, so reading the labels back shows which source
    // pages an output holds and in what order. The page counts 12 and 5 are repeated as literals
    // in the tests below and must change together with these calls.
    TestPdf::make(m_source, TestPdf::labels(QStringLiteral("P"), 12), options);
    m_second = m_dir.filePath(QStringLiteral("second.pdf"));
    TestPdf::make(m_second, TestPdf::labels(QStringLiteral("Q"), 5));
}

// Rows hold input only. The expected outcome comes from planSplit, so a row shows that plan and
// job agree, not that a particular grouping is the right one.
void TestPlans::planIsWhatTheSplitWrites_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("ranges");

    // The enum travels through the table as int, a type QFETCH knows without registration, and is
    // cast back in the test.
    const int files = int(SplitMethod::Files), groups = int(SplitMethod::Groups), each = int(SplitMethod::Each);
    const int ranges = int(SplitMethod::Ranges), bookmarks = int(SplitMethod::Bookmarks);
    QTest::newRow("files of 5") << files << "5"
                                << ""
                                << "";
    QTest::newRow("files of 1") << files << "1"
                                << ""
                                << "";
    QTest::newRow("groups of 4 from 3") << groups << "4"
                                        << "3"
                                        << "";
    QTest::newRow("groups from before the first page") << groups << "5"
                                                       << "-3"
                                                       << "";
    QTest::newRow("groups from beyond the end") << groups << "2"
                                                << "20"
                                                << "";
    QTest::newRow("each 3rd from 2") << each << "3"
                                     << "2"
                                     << "";
    QTest::newRow("each 5th, last group short") << each << "5"
                                                << "4"
                                                << "";
    QTest::newRow("ranges") << ranges << ""
                            << ""
                            << "1-4,6;5,6;12;20-21,23;";
    QTest::newRow("reversed range") << ranges << ""
                                    << ""
                                    << "1-2;6-4;7";
    QTest::newRow("beyond the end") << ranges << ""
                                    << ""
                                    << "1-4;300;10-14";
    QTest::newRow("group with no page") << ranges << ""
                                        << ""
                                        << "3;;40-50;9";
    QTest::newRow("not a number") << ranges << ""
                                  << ""
                                  << "1-2;3,x;5";
    QTest::newRow("bound not a number") << ranges << ""
                                        << ""
                                        << "2;4-y;5";
    QTest::newRow("quoted and blank lines") << ranges << ""
                                            << ""
                                            << "1-2\n\n'3';4";
    QTest::newRow("bookmarks level 1") << bookmarks << "1"
                                       << ""
                                       << "";
    QTest::newRow("bookmarks level 2") << bookmarks << "2"
                                       << ""
                                       << "";
}

void TestPlans::planIsWhatTheSplitWrites()
{
    QFETCH(int, method);
    QFETCH(QString, count);
    QFETCH(QString, start);
    QFETCH(QString, ranges);

    // The row name becomes the folder name, so two rows with the same name would share a folder
    // and see each other's files.
    const QString folder = m_dir.filePath(QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'_'));
    QVERIFY(QDir().mkpath(folder));
    SplitOptions options;
    options.source.path = m_source;
    options.method = SplitMethod(method);
    // One count column feeds all three methods and one start column feeds two, so the table needs
    // no column per method.
    options.filesCount = options.groupsCount = options.eachCount = count;
    options.groupsStart = options.eachStart = start;
    options.rangeText = ranges;
    // toInt gives 0 for the empty count of the range rows. The bookmark rows pass "1" or "2".
    options.bookmarkLevel = count.toInt();
    options.destinationFolder = folder + QLatin1Char('/');
    options.baseName = QStringLiteral("part_");
    options.threads = 2;

    const PdfSharp::PdfDocumentPtr source = openSource(PdfSharp::CoPdfReaderClass(), options.source);
    // The outline is passed as a callable, which lets the planner ask for it only when the method
    // needs it.
    const std::vector<SplitPlanOutput> plan =
        planSplit(options, source->pageCount(), [&] { return source->outline(); });

    // What the plan says is written: the outputs with pages up to a failure.
    QStringList expectedFiles;
    QList<QStringList> expectedPages;
    bool fails = false;
    QStringList expectedNotices;
    for (const SplitPlanOutput &output : plan) {
        // Notices are collected before the failure and page checks, so those of a failing or empty
        // output are expected from the job too.
        expectedNotices += output.notices;
        if (output.failure) {
            fails = true;
            break;
        }
        // An output without pages yields no file, but the outputs after it still count.
        if (!output.hasPages)
            continue;
        // The number comes from the plan, not from the position in expectedFiles, which falls
        // behind once an output has been skipped.
        expectedFiles.append(splitOutputPath(options, output.fileNumber, source->pageCount()));
        QStringList labels;
        // Plan pages count from 0 and labels from 1, so page 0 is P1.
        for (int page : output.pages())
            labels.append(QStringLiteral("P%1").arg(page + 1));
        expectedPages.append(labels);
    }

    struct Recorder : JobCallbacks
    {
        QStringList notices;
        void notice(const QString &message) override { notices.append(message); }
    } recorder;
    QStringList written;
    bool failed = false;
    try {
        written = _runSplit(options, {}, recorder).filesWritten;
    } catch (const NumberRule::ConvertError &) {
        // Only a conversion error counts as the planned failure. Another exception type escapes
        // and fails the test.
        failed = true;
    }
    QCOMPARE(failed, fails);
    QCOMPARE(recorder.notices, expectedNotices);
    QStringList onDisk;
    // The listing is sorted by name while expectedFiles is in plan order. They match only if file
    // names sort in plan order, which bare numbers would not do: "10" sorts before "2".
    for (const QString &name : QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name))
        onDisk.append(QDir(folder).filePath(name));
    QCOMPARE(onDisk, expectedFiles);
    // After an exception, written was never assigned, so only the disk can show what was produced
    // before the failure.
    if (!failed)
        QCOMPARE(written, expectedFiles);
    for (qsizetype i = 0; i < expectedFiles.size(); ++i)
        QCOMPARE(TestPdf::pageLabels(expectedFiles[i]), expectedPages[i]);
}

void TestPlans::faultsAtTheirPlace_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // kind:offset:length, space-separated

    QTest::newRow("sound") << "1-4,6;5,6;12"
                           << "";
    // Offset 4 and length 3 cover "6-4". The same span is reported twice, as S for the range and
    // as N.
    QTest::newRow("reversed") << "1-2;6-4;7"
                              << "S:4:3 N:4:3";
    QTest::newRow("one bound") << "1-;3"
                               << "S:0:2 N:0:2";
    QTest::newRow("page beyond the end") << "1-4;300;10-14"
                                         << "B:4:3 N:4:3";
    QTest::newRow("range beyond the end") << "2;20-30"
                                          << "B:2:5 N:2:5";
    // Pages 10 to 12 exist, so a range that merely runs past the end is no fault.
    QTest::newRow("range partly beyond") << "10-14"
                                         << "";
    QTest::newRow("empty groups are no groups") << "3;;9"
                                                << "";
    // The x at offset 6 ends the scan, so the y at offset 10 is not reported.
    QTest::newRow("not a number stops") << "1-2;3,x;5,y"
                                        << "X:6:1";
    // The span covers the whole range "4-y", not just the bad bound.
    QTest::newRow("bad bound") << "2;4-y;5"
                               << "X:2:3";
    // The line break counts as one character, which puts "300" at offset 2.
    QTest::newRow("after a line break") << "1\n300"
                                        << "B:2:3 N:2:3";
    // A semicolon inside quotes does not separate: the span is the quoted text with both quotes,
    // five characters.
    QTest::newRow("quoted separator") << "'1;2';3"
                                      << "X:0:5";
}

void TestPlans::faultsAtTheirPlace()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QStringList got;
    for (const PageRange::Fault &fault : PageRange::faultsOf(text, 12)) {
        // The kind is used as an index, so the letters must stay in the order of the enum values,
        // starting at 0.
        const char kind = "SXBN"[fault.kind];
        got.append(QStringLiteral("%1:%2:%3").arg(QLatin1Char(kind)).arg(fault.span.offset).arg(fault.span.length));
        QVERIFY(!fault.message.isEmpty());
    }
    QCOMPARE(got.join(u' '), expected);
}

void TestPlans::mixPlanIsWhatTheMixWrites_data()
{
    QTest::addColumn<bool>("firstEach");
    QTest::addColumn<QString>("firstCount");
    QTest::addColumn<QString>("firstStart");
    QTest::addColumn<bool>("secondEach");
    QTest::addColumn<QString>("secondCount");
    QTest::addColumn<QString>("secondStart");
    QTest::addColumn<bool>("reversed");
    QTest::addColumn<bool>("single");

    QTest::newRow("groups of 3") << false << "3"
                                 << "1" << false << "3"
                                 << "1" << false << false;
    // The first document gives six groups of 2, while pages 2 to 5 of the second fill at most two
    // groups of 3, so the second is used up long before the first.
    QTest::newRow("second runs out and starts again") << false << "2"
                                                      << "1" << false << "3"
                                                      << "2" << false << false;
    QTest::newRow("each") << true << "4"
                          << "2" << true << "2"
                          << "1" << false << false;
    QTest::newRow("first from before its start") << false << "5"
                                                 << "-3" << false << "1"
                                                 << "1" << false << false;
    QTest::newRow("second from beyond its end") << false << "4"
                                                << "1" << false << "2"
                                                << "9" << false << false;
    QTest::newRow("nothing of the second") << false << "4"
                                           << "1" << false << "0"
                                           << "1" << false << false;
    QTest::newRow("reversed") << false << "3"
                              << "1" << false << "1"
                              << "1" << true << false;
    QTest::newRow("reversed, each, from 2") << true << "2"
                                            << "1" << false << "2"
                                            << "2" << true << false;
    QTest::newRow("single") << false << "3"
                            << "1" << false << "2"
                            << "1" << false << true;
    QTest::newRow("single reversed, first group empty") << false << "4"
                                                        << "-1" << false << "1"
                                                        << "1" << true << true;
}

void TestPlans::mixPlanIsWhatTheMixWrites()
{
    QFETCH(bool, firstEach);
    QFETCH(QString, firstCount);
    QFETCH(QString, firstStart);
    QFETCH(bool, secondEach);
    QFETCH(QString, secondCount);
    QFETCH(QString, secondStart);
    QFETCH(bool, reversed);
    QFETCH(bool, single);

    const QString folder = m_dir.filePath(QStringLiteral("mix_") + QString::fromUtf8(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(folder));
    MixOptions options;
    options.first.path = m_source;
    options.second.path = m_second;
    // Count and start are set for both modes, so the mode alone decides which pair applies.
    const auto fill = [](MixDocumentOptions &document, bool each, const QString &count, const QString &start) {
        document.mode = each ? MixMode::Each : MixMode::Group;
        document.groupCount = document.eachCount = count;
        document.groupStart = document.eachStart = start;
    };
    fill(options.firstOptions, firstEach, firstCount, firstStart);
    fill(options.secondOptions, secondEach, secondCount, secondStart);
    options.secondReversed = reversed;
    options.singleFile = single;
    options.destinationFolder = folder + QLatin1Char('/');
    options.baseName = QStringLiteral("mix_");

    // The mix is planned from page counts alone, without opening either document.
    const std::vector<MixPlanOutput> plan = planMix(options, 12, 5);
    QStringList expectedFiles;
    QList<QStringList> expectedPages;
    for (const MixPlanOutput &output : plan) {
        // Paths are built with the page count of the first document, not the sum of both.
        expectedFiles.append(mixOutputPath(options, output.fileNumber, 12));
        QStringList labels;
        // The index counts from 0 within the page's own document, so index 0 with second set is
        // Q1.
        for (const MixPlanPage &page : output.pages)
            labels.append((page.second ? QStringLiteral("Q") : QStringLiteral("P")) + QString::number(page.index + 1));
        expectedPages.append(labels);
    }
    // Without this check, an empty plan and a job that wrote nothing would agree and pass.
    QVERIFY(!plan.empty());
    if (single)
        QCOMPARE(plan.size(), size_t(1));

    JobCallbacks callbacks;
    const QStringList written = _runMix(options, {}, callbacks).filesWritten;
    QCOMPARE(written, expectedFiles);
    QStringList onDisk;
    for (const QString &name : QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name))
        onDisk.append(QDir(folder).filePath(name));
    QCOMPARE(onDisk, expectedFiles);
    // Labels are compared in order, so this also checks how the pages of the two documents
    // alternate.
    for (qsizetype i = 0; i < expectedFiles.size(); ++i)
        QCOMPARE(TestPdf::pageLabels(expectedFiles[i]), expectedPages[i]);
}

// Runs the tests without a GUI application. The moc include after it is needed because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestPlans)
#include "tst_plans.moc"
