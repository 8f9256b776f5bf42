/*
 * Runs the split, merge and mix jobs on small PDFs made in a temporary folder, then compares the
 * page labels read back from the outputs, such as "out_1=P1 P2", with the expected ones. A
 * Recorder is passed to a job as its callbacks and keeps what the job tells; its hook lets a test
 * stop the run, throw, or damage a source from the inside. runJob gives the jobs one interface, so
 * that one table can put the same check to all of them. folderContents lists hidden entries as
 * well, so a temporary file left behind breaks the comparison. Slots ending in _data fill the rows
 * for the slot of the same name.
 */
#include "app/ExitCleanup.h"
#include "engine/PdfSharp.h"
#include "mergemix/Finishing.h"
#include "mergemix/MergeJob.h"
#include "mergemix/MixJob.h"
#include "mergemix/OutputNames.h"
#include "mergemix/SourceQueue.h"
#include "split/NumberRule.h"
#include "split/SplitJob.h"

#include "PdfTools.h"
#include "ProcessThreads.h"
#include "TestPdf.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <initializer_list>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace Jobs;

namespace {

// Records what a job reports.
struct Recorder : JobCallbacks
{
    // Kept with repeats and in order of arrival. The tests compare the whole list between a run on
    // one thread and one on several, so a report that comes twice or out of turn shows as a
    // difference.
    QList<int> percents;
    QStringList notices;
    QStringList written;
    // One entry for each call, not for each file, so the size of the list also shows whether a
    // source was told more than once.
    QList<QPair<QString, QStringList>> warned; // path, warnings
    // The page counts of the documents handed over, which are let go: on
    // Windows a source kept open keeps a file it was replaced by around.
    QStringList retired;
    // Called as each call is recorded, to act on the run from the inside.
    std::function<void(const QString &what)> during;
    // The value is stored before act() runs, here and in the other callbacks. A hook can therefore
    // read the record and find the current call as its last entry; jobsRetireWhatTheyHeld takes
    // retired.constLast() that way.
    void progress(int percent) override
    {
        percents.append(percent);
        act(QStringLiteral("progress %1").arg(percent));
    }
    void notice(const QString &message) override
    {
        notices.append(message);
        act(QStringLiteral("notice ") + message);
    }
    void fileWritten(const QString &path, int) override
    {
        written.append(path);
        act(QStringLiteral("written ") + path);
    }
    void sourceWarnings(const QString &path, const QStringList &warnings) override
    {
        warned.append({path, warnings});
        act(QStringLiteral("warned ") + path);
    }
    // Only the page count is kept, as text, and no reference to the document is added.
    // noThreadOutlivesJob overrides this to do the opposite and hold the documents.
    void retire(const PdfSharp::PdfDocumentPtr &document) override
    {
        retired.append(QString::number(document->pageCount()));
        act(QStringLiteral("retired"));
    }
    // The hook runs inside the job's own call, so whatever it throws travels out through the job,
    // which warningCanStopTheRun relies on. The text starts with a fixed word ("progress",
    // "notice", "written", "warned", "retired") that the hooks match on.
    void act(const QString &what)
    {
        if (during)
            during(what);
    }
};

using Tree = QList<QList<int>>; // see TestPdf::pageTree

// Which job a table row runs on its sources.
enum class Job {
    // Runs on one thread; the next one is the same job on four (see runJob).
    Split,
    SplitThreaded,
    Merge,
    Mix
};

// The message of the engine error that run ends in; empty when it succeeds.
QString failureOf(const std::function<void()> &run)
{
    // Only engine errors are turned into text. An exception of an unrelated type passes through to
    // the caller, so it is not mistaken for the failure a test expects.
    try {
        run();
    } catch (const PdfSharp::EngineError &e) {
        return e.message();
    }
    return {};
}

// A table of one column, threads: a row for each count.
void threadRows(std::initializer_list<int> counts)
{
    // The row name doubles as the format: "one thread" has no place for the number, and the
    // surplus argument is then ignored, as printf does.
    QTest::addColumn<int>("threads");
    for (const int count : counts)
        QTest::addRow(count == 1 ? "one thread" : "%d threads", count) << count;
}

// Runs job on sources (one for a split) into folder with default options;
// the files written, in order.
QStringList runJob(Job job, const QStringList &sources, const QString &folder, JobCallbacks &callbacks,
                   const ProtectionSettings &protection = {})
{
    // The caller may hand the same list of sources to every job: a split takes the first, a mix
    // the first and the last, a merge all of them. With three sources a mix leaves the middle one
    // out, and with one it mixes the file with itself.
    switch (job) {
    case Job::Split:
    case Job::SplitThreaded: {
        SplitOptions options;
        options.source.path = sources.first();
        options.destinationFolder = folder + QLatin1Char('/');
        options.baseName = QStringLiteral("out_");
        // Split and SplitThreaded differ in this number alone, so a difference between their rows
        // comes from the threads.
        options.threads = job == Job::Split ? 1 : 4;
        return _runSplit(options, protection, callbacks).filesWritten;
    }
    case Job::Merge: {
        MergeOptions options;
        for (const QString &source : sources)
            options.sources.append({source, {}});
        options.destination = folder + QStringLiteral("/out.pdf");
        const MergeResult result = _runMerge(options, protection, callbacks);
        // A merge that wrote nothing gives an empty list rather than a list holding an empty name,
        // so callers can test isEmpty() for every kind of job.
        return result.fileWritten.isEmpty() ? QStringList() : QStringList{result.fileWritten};
    }
    case Job::Mix: {
        MixOptions options;
        options.first.path = sources.first();
        options.second.path = sources.last();
        options.destinationFolder = folder + QLatin1Char('/');
        options.baseName = QStringLiteral("out_");
        return _runMix(options, protection, callbacks).filesWritten;
    }
    }
    // Reached by none of the enumerators, each of which returns from its own case; it gives the
    // function a value on the path after the switch.
    return {};
}

// Every entry of a folder as "name=label label ..." (a folder as "name/"),
// sorted by name: what a job left behind, temporary files included. Entries
// whose names start with skipped are left out unread.
QStringList folderContents(const QString &folder, const QString &password = {}, const QString &skipped = {})
{
    QStringList result;
    // Hidden entries are asked for because a temporary file may have a name starting with a dot.
    // Sorting by name makes the result comparable with a fixed list, but it is the order of text:
    // "out_10" comes before "out_2".
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        // The test for an empty prefix comes first because every name starts with the empty
        // string; without it the default argument would leave out the whole folder.
        if (!skipped.isEmpty() && entry.fileName().startsWith(skipped))
            continue;
        // A folder is listed by its full name and not entered. A file is listed by baseName(),
        // which ends at the first dot, so "out_01.pdf" with two pages becomes "out_01=P1 P2", and
        // a file that gives no labels becomes just "name=".
        if (entry.isDir())
            result.append(entry.fileName() + QLatin1Char('/'));
        else
            result.append(entry.baseName() + QLatin1Char('=')
                          + TestPdf::pageLabels(entry.filePath(), password).join(QLatin1Char(' ')));
    }
    return result;
}

// Outputs written in a folder that also holds the sources (named src*). The
// sources are not read: qpdf walks a page tree recursively, and the deepest
// damaged trees here take more stack than a Windows main thread has.
QStringList outputsIn(const QString &folder, const QString &password = {})
{
    return folderContents(folder, password, QStringLiteral("src"));
}

// Returns what pdfinfo printed and leaves out whether it ran well. If it fails, the text the
// callers look for is missing, and they show the output in their failure message.
QString pdfInfo(const QString &path, const QString &password = {})
{
    QStringList args;
    // The option is passed only with a password, so that the tool opens an unprotected file as any
    // reader would.
    if (!password.isEmpty())
        args << QStringLiteral("-upw") << password;
    return PdfTools::run(QStringLiteral("pdfinfo"), args << path).output;
}

// A 40 x 20 pixel picture at 144 dpi (20 x 10 points), half-transparent red.
QString makeWatermark(const QString &path)
{
    // The format has an alpha channel, which the half-transparent fill needs; alpha 128 of 255 is
    // what later gives 127 in green and blue over white.
    QImage picture(40, 20, QImage::Format_ARGB32);
    picture.fill(QColor(255, 0, 0, 128));
    // Qt counts dots per metre: 144 dpi / 0.0254 is about 5669. At that density 40 pixels make 40
    // / 144 * 72 = 20 points, the width finishingWatermark measures on the page.
    picture.setDotsPerMeterX(5669);
    picture.setDotsPerMeterY(5669);
    // The process ends here because the checking macros return without a value and so cannot be
    // used in a function that returns a string. A test without its picture would otherwise fail
    // later for a misleading reason.
    if (!picture.save(path, "PNG"))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The first page of a PDF rendered by poppler at 72 dpi, one pixel a point.
QImage render(const QString &pdf, const QString &password = {})
{
    // With -singlefile pdftoppm adds no page number to the name, so the picture is at the given
    // root plus ".png" and can be found without knowing how many digits it would have used.
    QStringList args{"-r", "72", "-f", "1", "-l", "1", "-png", "-singlefile"};
    if (!password.isEmpty())
        args << "-upw" << password;
    PdfTools::run(QStringLiteral("pdftoppm"), args << pdf << pdf + ".render");
    // The picture is loaded completely before its file is removed. The removal keeps it out of
    // later listings of the folder. If the tool wrote nothing, the image is null and the caller's
    // checks of size or pixels fail.
    QImage image(pdf + ".render.png");
    QFile::remove(pdf + ".render.png");
    return image;
}

// Each channel may be off by 12, which leaves room for rounding when transparency is blended and
// for differences at edges. For an expected 127 it accepts 115 to 139, still far from the 255 of
// bare paper.
bool near(QRgb pixel, int r, int g, int b)
{
    return qAbs(qRed(pixel) - r) <= 12 && qAbs(qGreen(pixel) - g) <= 12 && qAbs(qBlue(pixel) - b) <= 12;
}

// On one thread unless the test says otherwise.
SplitOptions splitOptions(const QString &source, const QString &folder)
{
    // The fields not set here keep the defaults of SplitOptions, which put one page in each file,
    // as the first row of splitMethods shows. The folder is given without a trailing separator,
    // which is added here.
    SplitOptions options;
    options.source.path = source;
    options.destinationFolder = folder + QLatin1Char('/');
    options.baseName = QStringLiteral("out_");
    options.threads = 1;
    return options;
}

} // namespace

// Lets a Job travel in the QVariants behind QTest::addColumn and QFETCH. The macro has to stand
// outside every namespace, which is why it comes after the unnamed one that holds the type.
Q_DECLARE_METATYPE(Job)

class TestJobs : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds the tests by their being private slots and runs them in the order declared. A
    // slot with a partner ending in _data is run once for each row that the partner adds.
    void outputNames();
    void pathSeparators_data();
    void pathSeparators();
    void fileNameRules_data();
    void fileNameRules();
    void progressRounding_data();
    void progressRounding();

    void splitMethods_data();
    void splitMethods();
    void splitRanges_data();
    void splitRanges();
    void splitFailures_data();
    void splitFailures();
    void splitReportsProgressAndNotices();
    void splitWithSourcePassword();
    void failedSaveKeepsEarlierFilesAndLeavesNoTemporary_data();
    void failedSaveKeepsEarlierFilesAndLeavesNoTemporary();
#ifdef Q_OS_UNIX
    // Symbolic links as POSIX has them (QFile::link on Windows makes a
    // shortcut, a file like any other).
    void splitWritesThroughLinkAtOutputName_data();
    void splitWritesThroughLinkAtOutputName();
#endif
    void splitOnThreadsMatchesOneThread_data();
    void splitOnThreadsMatchesOneThread();
    void splitFailureAtLaterPart_data();
    void splitFailureAtLaterPart();
    void splitReplacesEarlierOutputs_data();
    void splitReplacesEarlierOutputs();

    void mix_data();
    void mix();
    void mixFieldFailure();

    void merge();
    void jobsRetireWhatTheyHeld_data();
    void jobsRetireWhatTheyHeld();
    void noThreadOutlivesJob_data();
    void noThreadOutlivesJob();
    void readAheadWithinBudget_data();
    void readAheadWithinBudget();
    void readAheadOverBudgetGoesOn();
    void splitPartsKeepTheirSourcesStructure_data();
    void splitPartsKeepTheirSourcesStructure();
    void mergeAndMixStructure();
    void mergeEdgeCases();
    void mergeOfProtectedFiles_data();
    void mergeOfProtectedFiles();
    void mergeReadsSourcesAhead();
    void mergeOverOwnSource();
    void failedMergeLeavesDestinationUntouched();
    void stopEndsTheRunAsAFailure_data();
    void stopEndsTheRunAsAFailure();
    void mergeKeepingExisting();

#ifdef Q_OS_UNIX
    // fork() and signals; on Windows tst_cli ends runs by console events.
    void exitCleanup_data();
    void exitCleanup();
#endif

    void jobsTakeThePagesOfTheTree_data();
    void jobsTakeThePagesOfTheTree();
    void unreadableTreeFailsCleanly_data();
    void unreadableTreeFailsCleanly();
    void damagedSourcesAreTold_data();
    void damagedSourcesAreTold();
    void warningCanStopTheRun_data();
    void warningCanStopTheRun();
    void sourceChangedDuringRun_data();
    void sourceChangedDuringRun();

    void finishingInformation();
    void finishingPassword();
    void finishingWithoutPagesLoadsNoPicture();
    void finishingWatermark();
    void finishingWatermarkFailures_data();
    void finishingWatermarkFailures();
    void finishingWatermarkLeavesContentUnread_data();
    void finishingWatermarkLeavesContentUnread();
};

// The rules for names, checked without any file: a base name is the source's name without ".pdf"
// and with "_" added, and a number is padded with zeros to a given width.
void TestJobs::outputNames()
{
    QCOMPARE(OutputNames::baseFileName(QStringLiteral("/docs/Report.PDF")), QStringLiteral("Report_"));
    // Every ".pdf" in the name goes, not only the one at the end: "scan.pdfx.pdf" loses both and
    // leaves "scanx", to which "_" is added. In the line before, ".PDF" goes too, so case does not
    // matter.
    QCOMPARE(OutputNames::baseFileName(QStringLiteral("/docs/scan.pdfx.pdf")), QStringLiteral("scanx_"));
    QCOMPARE(OutputNames::folderOf(QStringLiteral("/docs/a/Report.pdf")), QStringLiteral("/docs/a/"));
    QCOMPARE(OutputNames::folderOf(QStringLiteral("Report.pdf")), QString());
    // The separator added is the system's own: a backslash on Windows.
    QCOMPARE(OutputNames::withTrailingSeparator(QStringLiteral("/docs")), QStringLiteral("/docs") + QDir::separator());
    // A separator already there is not doubled, so the function can be applied to a folder whether
    // or not it has been through it before.
    QCOMPARE(OutputNames::withTrailingSeparator(QStringLiteral("/docs/")), QStringLiteral("/docs/"));
    QCOMPARE(OutputNames::defaultMergeOutput(QStringLiteral("/docs/a.pdf")), QStringLiteral("/docs/output.pdf"));
    // The width is the number of decimal digits: 7 has one, 120 has three. It is a minimum only,
    // as the last check shows, where 12 at width 1 is written in full.
    QCOMPARE(OutputNames::paddingWidth(7), 1);
    QCOMPARE(OutputNames::paddingWidth(120), 3);
    QCOMPARE(OutputNames::outputFileName(QStringLiteral("docs/"), QStringLiteral("report_"), 1, 3),
             QStringLiteral("docs/report_001.pdf"));
    QCOMPARE(OutputNames::outputFileName(QStringLiteral("docs/"), QString(), 12, 1), QStringLiteral("docs/12.pdf"));
}

// Each row names a path and the three pieces expected from it. In these literals "\\" is a single
// backslash.
void TestJobs::pathSeparators_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("baseName");
    QTest::newRow("colon") << "/docs/Meeting: notes.pdf"
                           << "/docs/"
                           << "Meeting: notes.pdf"
                           << "Meeting: notes_";
    QTest::newRow("backslash") << "/docs/back\\slash.pdf"
                               << "/docs/"
                               << "back\\slash.pdf"
                               << "back\\slash_";
    QTest::newRow("in a folder named with both") << "/a:b\\c/d.pdf"
                                                 << "/a:b\\c/"
                                                 << "d.pdf"
                                                 << "d_";
    // Without a "/" the whole text is the file's name, so the folder is empty and the "C:" stays
    // part of the name.
    QTest::newRow("drive-like, no folder") << "C:report.pdf"
                                           << ""
                                           << "C:report.pdf"
                                           << "C:report_";
}

// Only "/" separates folders here; the window and folidex-cli share the rule.
void TestJobs::pathSeparators()
{
#ifdef Q_OS_WIN
    QSKIP("Windows names hold no \\ or :, which separate folders there (fileNameRules)");
#endif
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QFETCH(QString, fileName);
    QFETCH(QString, baseName);
    QCOMPARE(OutputNames::folderOf(path), folder);
    QCOMPARE(OutputNames::fileNameOf(path), fileName);
    QCOMPARE(OutputNames::baseFileName(path), baseName);
    // The default output takes its folder from the same rule as folderOf, so a backslash or colon
    // in a folder's name has to survive here too.
    QCOMPARE(OutputNames::defaultMergeOutput(path), folder + "output.pdf");
}

void TestJobs::fileNameRules_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("windowsOnly"); // separators only Windows has

    QTest::newRow("slashes") << "/docs/a/Report.PDF"
                             << "/docs/a/"
                             << "Report_" << false;
    QTest::newRow("no folder") << "scan.pdfx.pdf"
                               << ""
                               << "scanx_" << false;
    QTest::newRow("backslashes") << "C:\\Users\\Ana\\Mappe.pdf"
                                 << "C:\\Users\\Ana\\"
                                 << "Mappe_" << true;
    QTest::newRow("both") << "C:\\Users/Ana\\Mappe.pdf"
                          << "C:\\Users/Ana\\"
                          << "Mappe_" << true;
    QTest::newRow("drive root") << "D:\\x.pdf"
                                << "D:\\"
                                << "x_" << true;
    // The folder is "D:" with nothing after it, and it has to stay so: on Windows "D:x.pdf" lies
    // in the current folder of that drive, while "D:\\x.pdf" lies in its root.
    QTest::newRow("drive without folder") << "D:x.pdf"
                                          << "D:"
                                          << "x_" << true;
    // The two backslashes that begin a network path are part of the folder and are kept, and the
    // folder ends after the share's name.
    QTest::newRow("network share") << "\\\\server\\share\\y.pdf"
                                   << "\\\\server\\share\\"
                                   << "y_" << true;
    // The names mix two scripts so that no single 8-bit code page holds them; they come through
    // only if the path stays Unicode throughout.
    QTest::newRow("outside the code page") << "C:\\Έγγραφα\\文件.pdf"
                                           << "C:\\Έγγραφα\\"
                                           << "文件_" << true;
}

// Output names take paths apart where the system does: on Windows at "/",
// "\\" and a drive's ":".
void TestJobs::fileNameRules()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QFETCH(QString, base);
    QFETCH(bool, windowsOnly);
    // The row ends as a pass where a backslash is no separator; there pathSeparators checks the
    // contrary rule.
    if (windowsOnly && QDir::separator() != u'\\')
        return;
    QCOMPARE(OutputNames::folderOf(path), folder);
    QCOMPARE(OutputNames::baseFileName(path), base);
    // A folder that ends in a separator, or is a drive, takes no other.
    QCOMPARE(OutputNames::withTrailingSeparator(folder), folder);
    QCOMPARE(OutputNames::defaultMergeOutput(path), folder + "output.pdf");
}

// Halves go to the even neighbour: 1 of 8 is 12.5 and gives 12, while 3 of 8 is 37.5 and gives 38.
// Rounding halves up would give 13 in the first of these.
void TestJobs::progressRounding_data()
{
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("percent");
    QTest::newRow("start") << 0 << 10 << 0;
    QTest::newRow("exact") << 3 << 10 << 30;
    QTest::newRow("half down to even") << 1 << 8 << 12; // 12.5
    QTest::newRow("half up to even") << 3 << 8 << 38;   // 37.5
    QTest::newRow("below half") << 1 << 3 << 33;
    QTest::newRow("above half") << 2 << 3 << 67;
    // A total of zero is answered with 0 instead of a division.
    QTest::newRow("no total") << 0 << 0 << 0;
}

void TestJobs::progressRounding()
{
    QFETCH(int, done);
    QFETCH(int, total);
    QFETCH(int, percent);
    QCOMPARE(progressPercent(done, total), percent);
}

// Numbers in the names are padded to the digits of the source's page count, not of the count of
// files: ten pages give "out_01" even for four files. The expected lists follow the order of names
// in the folder.
void TestJobs::splitMethods_data()
{
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QStringList>("expected");

    // The column holds the method as an int, so SplitMethod itself need not be known to Qt's
    // meta-type system; splitMethods casts it back.
    const auto files = int(SplitMethod::Files), groups = int(SplitMethod::Groups), each = int(SplitMethod::Each);
    QTest::newRow("defaults: one page a file") << 3 << files << "1"
                                               << "" << QStringList{"out_1=P1", "out_2=P2", "out_3=P3"};
    QTest::newRow("files of 3") << 10 << files << "3"
                                << ""
                                << QStringList{"out_01=P1 P2 P3", "out_02=P4 P5 P6", "out_03=P7 P8 P9", "out_04=P10"};
    // The start moves the first group: from page 2 the groups are 2-4, 5-7 and 8-10. Page 1 goes
    // to no file.
    QTest::newRow("groups of 3 from 2") << 10 << groups << "3"
                                        << "2" << QStringList{"out_01=P2 P3 P4", "out_02=P5 P6 P7", "out_03=P8 P9 P10"};
    QTest::newRow("groups from 1 as files") << 5 << groups << "2"
                                            << "1" << QStringList{"out_1=P1 P2", "out_2=P3 P4", "out_3=P5"};
    // Takes the last page of every run of three counted from the start: 1 + 3 - 1 = 3, then 6 and
    // 9. The run that starts at page 10 is incomplete and gives nothing.
    QTest::newRow("each 3rd from 1") << 10 << each << "3"
                                     << "1" << QStringList{"out_01=P3", "out_02=P6", "out_03=P9"};
    QTest::newRow("each page from 4") << 10 << each << "1"
                                      << "4" << QStringList{"out_01=P4", "out_02=P5", "out_03=P6", "out_04=P7",
                                                            "out_05=P8", "out_06=P9", "out_07=P10"};
    // A count below 1 means no limit for files and groups, so all the pages from the start on go
    // into one file. For "each", zero picks no page at all, as a later row shows.
    QTest::newRow("files of 0: one file") << 4 << files << "0"
                                          << "" << QStringList{"out_1=P1 P2 P3 P4"};
    QTest::newRow("files of -2 pasted") << 4 << files << "-2"
                                        << "" << QStringList{"out_1=P1 P2 P3 P4"};
    QTest::newRow("groups of 0 from 3") << 4 << groups << "0"
                                        << "3" << QStringList{"out_1=P3 P4"};
    QTest::newRow("each 0: nothing") << 4 << each << "0"
                                     << "1" << QStringList{};
    // A start after the last page is no error: the run succeeds and writes nothing.
    QTest::newRow("groups start beyond") << 10 << groups << "3"
                                         << "11" << QStringList{};
    QTest::newRow("each start beyond") << 10 << each << "1"
                                       << "20" << QStringList{};
    QTest::newRow("one-page source") << 1 << files << "1"
                                     << "" << QStringList{"out_1=P1"};
    // 120 pages in files of 50 give 50, 50 and 20 pages. The names have three digits because of
    // the 120 pages, though there are only three files.
    QTest::newRow("three digits") << 120 << files << "50"
                                  << ""
                                  << QStringList{"out_001=" + TestPdf::labels("P", 50).join(' '),
                                                 "out_002=" + TestPdf::labels("P", 100).mid(50).join(' '),
                                                 "out_003=" + TestPdf::labels("P", 120).mid(100).join(' ')};
    // Numbers may have blanks in front, a plus sign, and "$" for hexadecimal. Start 7 and count 4
    // take pages 7 to 10. A blank after the number is refused (see splitFailures).
    QTest::newRow("hex and blanks") << 10 << groups << " $4"
                                    << "  +7" << QStringList{"out_01=P7 P8 P9 P10"};
    // Pages before page 1 are walked but lie outside the document.
    QTest::newRow("groups from 0") << 5 << groups << "3"
                                   << "0" << QStringList{"out_1=P1 P2", "out_2=P3 P4 P5"};
    // The groups are -3 to -1, 0 to 2 and 3 to 5. The first holds no page of the document and
    // writes nothing, but it uses number 1, so the files begin at 2. From 0 the first group still
    // reaches pages 1 and 2 and keeps number 1.
    QTest::newRow("groups from -3") << 5 << groups << "3"
                                    << "-3" << QStringList{"out_2=P1 P2", "out_3=P3 P4 P5"};
    QTest::newRow("each from 0") << 3 << each << "1"
                                 << "0" << QStringList{"out_2=P1", "out_3=P2", "out_4=P3"};
    // The group that starts at page 1 is 2147483648 / 2 = 1073741824 groups after the first, so
    // its number is 1073741825. The row also shows that the arithmetic must hold near the lower
    // end of a 32-bit integer.
    QTest::newRow("groups from far below") << 3 << groups << "2"
                                           << "-2147483647" << QStringList{"out_1073741825=P1 P2", "out_1073741826=P3"};
}

void TestJobs::splitMethods()
{
    QFETCH(int, pages);
    QFETCH(int, method);
    QFETCH(QString, count);
    QFETCH(QString, start);
    QFETCH(QStringList, expected);

    QTemporaryDir dir;
    SplitOptions options = splitOptions(TestPdf::makeNumbered(dir.filePath("src.pdf"), "P", pages), dir.path());
    options.method = SplitMethod(method);
    // The row's count goes into all three fields and its start into both, so the chosen method
    // finds them in whichever field it reads.
    options.filesCount = options.groupsCount = options.eachCount = count;
    options.groupsStart = options.eachStart = start;
    Recorder sequential;
    const SplitResult result = _runSplit(options, {}, sequential);
    QCOMPARE(outputsIn(dir.path()), expected);
    QCOMPARE(result.filesWritten.size(), expected.size());
    // The list returned and the calls of fileWritten must name the same files in the same order,
    // not merely be equally many.
    QCOMPARE(sequential.written, result.filesWritten);

    // On several threads: the same files, reported the same way.
    for (const QString &file : result.filesWritten)
        QFile::remove(file);
    // The files of the first run were removed just before, so an output the threads fail to write
    // is missing below instead of being passed off by the earlier one.
    options.threads = 4;
    Recorder parallel;
    _runSplit(options, {}, parallel);
    QCOMPARE(outputsIn(dir.path()), expected);
    QCOMPARE(parallel.written, sequential.written);
    QCOMPARE(parallel.percents, sequential.percents);
}

// A semicolon or line break ends a group, which becomes one file; commas separate the entries in
// it, and a hyphen joins the bounds of a range.
void TestJobs::splitRanges_data()
{
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("ranges");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("hint example") << 25 << "1-4,6,9-10;5,6;12;20-21,23;"
                                  << QStringList{"out_01=P1 P2 P3 P4 P6 P9 P10", "out_02=P5 P6", "out_03=P12",
                                                 "out_04=P20 P21 P23"};
    // A group with no text at all is passed over and uses no number, so the only file is number 1.
    QTest::newRow("empty groups") << 10 << ";;3;;" << QStringList{"out_01=P3"};
    // Pages come in the order written, not sorted, and a page named twice is put in twice, as the
    // next row shows.
    QTest::newRow("order kept") << 10 << "2,1" << QStringList{"out_01=P2 P1"};
    QTest::newRow("duplicates kept") << 10 << "1-3,2" << QStringList{"out_01=P1 P2 P3 P2"};
    QTest::newRow("blank before, plus, hex") << 10 << "  5,+5,$A,0xA" << QStringList{"out_01=P5 P5 P10 P10"};
    QTest::newRow("beyond the end skipped") << 10 << "9-12;12" << QStringList{"out_01=P9 P10"};
    // The empty first group takes no number, "1" takes 1, "50" takes 2 although no such page
    // exists, and "2" takes 3. Hence out_02 is absent.
    QTest::newRow("numbers stay used") << 10 << ";1;50;2" << QStringList{"out_01=P1", "out_03=P2"};
    // The empty piece between two hyphens is passed over, so "3--5" is 3 to 5. In "1-2-9" the
    // first two bounds count and the 9 has no effect.
    QTest::newRow("double hyphen, extra bound") << 10 << "3--5;1-2-9" << QStringList{"out_01=P3 P4 P5", "out_02=P1 P2"};
    QTest::newRow("single-page range") << 10 << "4-4" << QStringList{"out_01=P4"};
    // A comma alone is text, so unlike an empty group it uses number 1, though it names no page
    // and writes no file.
    QTest::newRow("lone comma") << 10 << ",;2" << QStringList{"out_02=P2"};
    QTest::newRow("empty text") << 10 << "" << QStringList{};
    QTest::newRow("line breaks end items") << 10 << "1\r\n2;3" << QStringList{"out_01=P1", "out_02=P2", "out_03=P3"};
    // No entry of the first group is a page of the document, so it writes nothing, but it uses
    // number 1. In the second group, 0-2 is cut down to pages 1 and 2.
    QTest::newRow("page 0 and below outside") << 10 << "0,+0,$0,$FFFFFFFF;0-2" << QStringList{"out_02=P1 P2"};
    // Nine pages make the numbers one digit wide, so the tenth to twelfth group simply get longer
    // names. Sorted as text they stand between out_1 and out_2, which is why the list looks out of
    // order.
    QTest::newRow("twelve groups of nine pages")
        << 9 << "1;2;3;4;5;6;7;8;9;1;2;3"
        << QStringList{"out_1=P1", "out_10=P1", "out_11=P2", "out_12=P3", "out_2=P2", "out_3=P3",
                       "out_4=P4", "out_5=P5",  "out_6=P6",  "out_7=P7",  "out_8=P8", "out_9=P9"};
}

void TestJobs::splitRanges()
{
    QFETCH(int, pages);
    QFETCH(QString, ranges);
    QFETCH(QStringList, expected);

    QTemporaryDir dir;
    SplitOptions options = splitOptions(TestPdf::makeNumbered(dir.filePath("src.pdf"), "P", pages), dir.path());
    options.method = SplitMethod::Ranges;
    options.rangeText = ranges;
    // Both thread counts use the same folder, so the files of the first pass are removed at the
    // end of the loop; otherwise the second could pass on what the first left.
    for (const int threads : {1, 3}) {
        options.threads = threads;
        Recorder recorder;
        _runSplit(options, {}, recorder);
        QCOMPARE(outputsIn(dir.path()), expected);
        // Pages outside the document are dropped silently. A notice is for a range that cannot be
        // used, such as "7-3" (see splitReportsProgressAndNotices).
        QVERIFY(recorder.notices.isEmpty());
        for (const QString &file : recorder.written)
            QFile::remove(file);
    }
}

// The column "kept" lists the outputs written before the bad text was reached. A bad count fails
// before anything is written, while ranges are taken group by group, so the earlier groups stay.
void TestJobs::splitFailures_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("kept");

    const auto files = int(SplitMethod::Files), ranges = int(SplitMethod::Ranges), groups = int(SplitMethod::Groups);
    QTest::newRow("count with trailing blank") << files << "5 "
                                               << "'5 ' is not a valid integer value" << QStringList{};
    QTest::newRow("empty count") << groups << ""
                                 << "'' is not a valid integer value" << QStringList{};
    QTest::newRow("count not a number") << groups << "three"
                                        << "'three' is not a valid integer value" << QStringList{};
    // The text is cut at the hyphen, which leaves "1 " with a blank behind it as the lower bound.
    // The failure concerns that bound, so the upper one is not in the message.
    QTest::newRow("blank after lower bound") << ranges << "1 - 3"
                                             << "'1 ' is not a valid integer value" << QStringList{};
    QTest::newRow("blank after upper bound") << ranges << "2;1-4 "
                                             << "'4 ' is not a valid integer value" << QStringList{"out_01=P2"};
    // A single entry is reported with "for Integer type" at the end, a bound of a range without
    // it. Group 1 is in place by then, and group 3 is not written although its text is good.
    QTest::newRow("bad entry keeps earlier groups")
        << ranges << "1;2,abc;3"
        << "'abc' is not a valid integer value for Integer type" << QStringList{"out_01=P1"};
    QTest::newRow("bad entry after several groups")
        << ranges << "1;2;3;4,x;5"
        << "'x' is not a valid integer value for Integer type" << QStringList{"out_01=P1", "out_02=P2", "out_03=P3"};
    // Quotes are not stripped from a bound. The message sets the value in quotes of its own, so
    // two appear on each side.
    QTest::newRow("quoted bound") << ranges << "1-'4'"
                                  << "''4'' is not a valid integer value" << QStringList{};
    // The comma inside the quotes does not separate entries: the quoted text is read as one entry
    // and fails as a whole.
    QTest::newRow("quoted entry") << ranges << "'1,2'"
                                  << "''1,2'' is not a valid integer value for Integer type" << QStringList{};
}

void TestJobs::splitFailures()
{
    QFETCH(int, method);
    QFETCH(QString, text);
    QFETCH(QString, error);
    QFETCH(QStringList, kept);

    QTemporaryDir dir;
    SplitOptions options = splitOptions(TestPdf::makeNumbered(dir.filePath("src.pdf"), "P", 10), dir.path());
    options.method = SplitMethod(method);
    // One text serves as count or as ranges, depending on the row's method.
    options.filesCount = options.groupsCount = options.rangeText = text;
    for (const int threads : {1, 4}) {
        options.threads = threads;
        Recorder recorder;
        try {
            _runSplit(options, {}, recorder);
            QFAIL("the split did not fail");
        } catch (const NumberRule::ConvertError &e) {
            QCOMPARE(e.message(), error);
        }
        // The source is in the expected list because folderContents leaves nothing out here. With
        // four threads this also shows that parts after the failing group, even if already built,
        // did not reach the folder.
        QCOMPARE(folderContents(dir.path()), kept + QStringList{"src=" + TestPdf::labels("P", 10).join(' ')});
        for (const QString &file : recorder.written)
            QFile::remove(file);
    }
}

// Checks the exact sequence of reports, first for a walk through the pages and then for ranges,
// and that two threads tell the same as one.
void TestJobs::splitReportsProgressAndNotices()
{
    QTemporaryDir dir;
    SplitOptions options = splitOptions(TestPdf::makeNumbered(dir.filePath("src.pdf"), "P", 10), dir.path());
    options.filesCount = QStringLiteral("3");
    Recorder walk;
    _runSplit(options, {}, walk);
    // A first 0 is followed by one value for each of the ten pages, the share of pages before it:
    // 0 for page 1 up to 90 for page 10. The job itself does not report 100.
    QCOMPARE(walk.percents, (QList<int>{0, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));

    options.method = SplitMethod::Ranges;
    // "7-3" runs backwards and "5-" lacks its upper bound: each is skipped with a notice instead
    // of failing the run. Group 1 still has page 1. Group 2 is left without a page but keeps its
    // number, so the files are 01 and 03.
    options.rangeText = QStringLiteral("7-3,1;5-;2,3");
    Recorder ranges;
    _runSplit(options, {}, ranges);
    QCOMPARE(ranges.notices,
             (QStringList{"The following page range is invalid and was skipped: 7-3",
                          "The following page range is invalid and was skipped: 5-"}));
    QCOMPARE(ranges.percents, (QList<int>{0, 0, 0, 0, 0, 0, 50}));
    QCOMPARE(ranges.written, (QStringList{dir.filePath("out_01.pdf"), dir.filePath("out_03.pdf")}));

    options.threads = 2;
    Recorder parallel;
    _runSplit(options, {}, parallel);
    QCOMPARE(parallel.notices, ranges.notices);
    QCOMPARE(parallel.percents, ranges.percents);
    QCOMPARE(parallel.written, ranges.written);
}

// A protected source fails without its password and splits with it. The outputs then open without
// one, since protection comes from ProtectionSettings and not from the source.
void TestJobs::splitWithSourcePassword()
{
    QTemporaryDir dir;
    TestPdf::Options locked;
    locked.encryption = TestPdf::Encryption::Aes256;
    locked.userPassword = locked.ownerPassword = QStringLiteral("open sesame");
    TestPdf::make(dir.filePath("src.pdf"), TestPdf::labels("P", 2), locked);
    SplitOptions options = splitOptions(dir.filePath("src.pdf"), dir.path());
    Recorder recorder;
    QVERIFY_THROWS_EXCEPTION(PdfSharp::EngineError, _runSplit(options, {}, recorder));
    options.source.password = locked.userPassword;
    _runSplit(options, {}, recorder);
    QCOMPARE(outputsIn(dir.path()), (QStringList{"out_1=P1", "out_2=P2"}));
    QVERIFY(!TestPdf::needsPassword(dir.filePath("out_1.pdf")));
}

void TestJobs::failedSaveKeepsEarlierFilesAndLeavesNoTemporary_data()
{
    threadRows({1, 4});
}

void TestJobs::failedSaveKeepsEarlierFilesAndLeavesNoTemporary()
{
    QFETCH(int, threads);
    QTemporaryDir dir;
    SplitOptions options = splitOptions(TestPdf::makeNumbered(dir.filePath("src.pdf"), "P", 10), dir.path());
    // Ten pages in twos make five parts, so three more follow the one that cannot be saved; with
    // four threads some of them may be built by the time it fails.
    options.filesCount = QStringLiteral("2");
    options.threads = threads;
    // The second output's name is taken by a folder, so its save fails.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("out_02.pdf")));
    Recorder recorder;
    const QString message = failureOf([&] { _runSplit(options, {}, recorder); });
    // The messages give paths with the system's own separators, so the expected path is converted
    // first; on Windows the comparison would otherwise fail.
    QVERIFY2(message.contains(QDir::toNativeSeparators(dir.filePath("out_02.pdf"))), qPrintable(message));
    // Parts 3 to 5 are absent, the folder in the way is still there, and no temporary file is
    // listed.
    QCOMPARE(folderContents(dir.path()),
             (QStringList{"out_01=P1 P2", "out_02.pdf/", "src=" + TestPdf::labels("P", 10).join(' ')}));
    QCOMPARE(recorder.written, QStringList{dir.filePath("out_01.pdf")});

    // A folder that does not exist fails at the first save and writes nothing.
    options.destinationFolder = dir.filePath("missing/");
    try {
        _runSplit(options, {}, recorder);
        QFAIL("the split did not fail");
    } catch (const PdfSharp::EngineError &e) {
        QVERIFY2(e.message().contains(QDir::toNativeSeparators(dir.filePath("missing/out_01.pdf"))), e.what());
    }
    // The job did not create the missing folder either; making it is up to the caller.
    QVERIFY(!QFileInfo::exists(dir.filePath("missing")));

    // A missing watermark picture fails before anything is saved.
    options.destinationFolder = dir.path() + QLatin1Char('/');
    // Takes away what the first run left, so that the last comparison below can expect the source
    // alone.
    QVERIFY(QDir(dir.path()).rmdir(QStringLiteral("out_02.pdf")));
    QFile::remove(dir.filePath("out_01.pdf"));
    ProtectionSettings protection;
    protection.watermarkPath = dir.filePath("gone.png");
    QVERIFY_THROWS_EXCEPTION(PdfSharp::EngineError, _runSplit(options, protection, recorder));
    QCOMPARE(folderContents(dir.path()), QStringList{"src=" + TestPdf::labels("P", 10).join(' ')});
}

#ifdef Q_OS_UNIX
void TestJobs::splitWritesThroughLinkAtOutputName_data()
{
    threadRows({1, 3});
}

// An output's name that is a link to a file elsewhere: the file is replaced
// and the link stays, however many threads the split runs on.
void TestJobs::splitWritesThroughLinkAtOutputName()
{
    QFETCH(int, threads);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("out"));
    QVERIFY(QDir(dir.path()).mkpath("kept"));
    // The old file has another label, OLD1, so reading P2 through its own path later proves that
    // its content was replaced.
    const QString kept = TestPdf::makeNumbered(dir.filePath("kept/second.pdf"), "OLD", 1);
    QVERIFY(QFile::link("../kept/second.pdf", dir.filePath("out/out_2.pdf")));
    SplitOptions options = splitOptions(TestPdf::makeNumbered(dir.filePath("src.pdf"), "P", 3), dir.filePath("out"));
    options.threads = threads;
    Recorder recorder;
    _runSplit(options, {}, recorder);
    // Both sides are looked at: the name in the output folder is still a link, and neither folder
    // holds an extra file. A temporary left beside the link's target would show in the second
    // listing.
    QVERIFY(QFileInfo(dir.filePath("out/out_2.pdf")).isSymLink());
    QCOMPARE(TestPdf::pageLabels(kept), QStringList{"P2"});
    QCOMPARE(folderContents(dir.filePath("out")), (QStringList{"out_1=P1", "out_2=P2", "out_3=P3"}));
    QCOMPARE(folderContents(dir.filePath("kept")), QStringList{"second=P2"});
}

#endif

// The first document decides how many parts there are, and the second adds its pages to each,
// starting over when it runs out. In the expected labels A is the first document and B the second.
void TestJobs::mix_data()
{
    QTest::addColumn<int>("firstPages");
    QTest::addColumn<int>("secondPages");
    QTest::addColumn<QStringList>("first"); // mode ("group" or "each"), count, start
    QTest::addColumn<QStringList>("second");
    QTest::addColumn<QStringList>("expected");

    const QStringList defaults{"group", "3", "1"};
    // Part 1 takes B1 to B3 and part 2 the remaining B4. The second document is then used up, so
    // part 3 starts it again from its first page.
    QTest::newRow("example") << 7 << 4 << defaults << defaults
                             << QStringList{"r_1=A1 A2 A3 B1 B2 B3", "r_2=A4 A5 A6 B4", "r_3=A7 B1 B2 B3"};
    QTest::newRow("first start beyond") << 7 << 4 << QStringList{"group", "3", "8"} << defaults << QStringList{};
    // Page 10 does not exist in B, so part 1 gets none of its pages. The second document then goes
    // on from page 1, not from the start that was asked for.
    QTest::newRow("second start beyond") << 7 << 4 << defaults << QStringList{"group", "3", "10"}
                                         << QStringList{"r_1=A1 A2 A3", "r_2=A4 A5 A6 B1 B2 B3", "r_3=A7 B4"};
    QTest::newRow("one-page second, group of 1") << 7 << 1 << defaults << QStringList{"group", "1", "1"}
                                                 << QStringList{"r_1=A1 A2 A3 B1", "r_2=A4 A5 A6 B1", "r_3=A7 B1"};
    // A count of 0 puts the whole first document into one part, and the second gives a single
    // group to it. In the second document a count of 0 gives no pages instead, as a later row
    // shows.
    QTest::newRow("first group of 0") << 7 << 4 << QStringList{"group", "0", "1"} << defaults
                                      << QStringList{"r_1=A1 A2 A3 A4 A5 A6 A7 B1 B2 B3"};
    // The first document contributes no page, yet one part is made and takes its group from the
    // second. A split with the same setting writes nothing.
    QTest::newRow("first each 0") << 7 << 4 << QStringList{"each", "0", "1"} << defaults << QStringList{"r_1=B1 B2 B3"};
    QTest::newRow("second group of 0") << 7 << 4 << defaults << QStringList{"group", "0", "1"}
                                       << QStringList{"r_1=A1 A2 A3", "r_2=A4 A5 A6", "r_3=A7"};
    // Pages 3 and 6 end complete runs of three. Page 7 begins a run that has no third page, so
    // part 3 holds no A page but still takes B1 to B3, the second document having started over.
    QTest::newRow("first each 3rd, short group still takes the second")
        << 7 << 4 << QStringList{"each", "3", "1"} << defaults
        << QStringList{"r_1=A3 B1 B2 B3", "r_2=A6 B4", "r_3=B1 B2 B3"};
    QTest::newRow("first each 2nd from 2") << 7 << 2 << QStringList{"each", "2", "2"} << QStringList{"group", "1", "1"}
                                           << QStringList{"r_1=A3 B1", "r_2=A5 B2", "r_3=A7 B1"};
    QTest::newRow("second each 2nd") << 7 << 4 << defaults << QStringList{"each", "2", "1"}
                                     << QStringList{"r_1=A1 A2 A3 B2", "r_2=A4 A5 A6 B4", "r_3=A7 B2"};
    // The first pick is 2 + 2 - 1 = page 3. Nothing is left after it, so the next pick starts over
    // from page 1 instead of 2 and is page 2.
    QTest::newRow("second each, runs out") << 4 << 3 << QStringList{"group", "2", "1"} << QStringList{"each", "2", "2"}
                                           << QStringList{"r_1=A1 A2 B3", "r_2=A3 A4 B2"};
    // The width follows the 100 pages of the first document, so two files get three-digit numbers.
    QTest::newRow("three digits") << 100 << 1 << QStringList{"group", "60", "1"} << QStringList{"group", "1", "1"}
                                  << QStringList{"r_001=" + TestPdf::labels("A", 60).join(' ') + " B1",
                                                 "r_002=" + TestPdf::labels("A", 100).mid(60).join(' ') + " B1"};
    // Pages before page 1 lie outside the documents.
    QTest::newRow("first from 0") << 7 << 4 << QStringList{"group", "3", "0"} << defaults
                                  << QStringList{"r_1=A1 A2 B1 B2 B3", "r_2=A3 A4 A5 B4", "r_3=A6 A7 B1 B2 B3"};
    // The first group is page 0 alone and holds no A page, but it takes B1 and is written; the
    // pages of the second move on with every group, not just with those that have A pages.
    QTest::newRow("first group before page 1")
        << 2 << 4 << QStringList{"group", "1", "0"} << QStringList{"group", "1", "1"}
        << QStringList{"r_1=B1", "r_2=A1 B2", "r_3=A2 B3"};
    // The groups before page 1 hold nothing and, with nothing from the second document either, are
    // not written, but they count: 2147483648 / 2 groups come first, so A1 and A2 are in number
    // 1073741825.
    QTest::newRow("first from far below, second gives nothing")
        << 2 << 4 << QStringList{"group", "2", "-2147483647"} << QStringList{"group", "0", "1"}
        << QStringList{"r_1073741825=A1 A2"};
    // B's first group is pages 0 to 2, which leaves B1 and B2, and the next goes on with 3 and 4.
    // After that the second document starts over at page 1, not at 0, so part 3 gets a full group
    // of three.
    QTest::newRow("second from 0") << 7 << 4 << defaults << QStringList{"group", "3", "0"}
                                   << QStringList{"r_1=A1 A2 A3 B1 B2", "r_2=A4 A5 A6 B3 B4", "r_3=A7 B1 B2 B3"};
}

void TestJobs::mix()
{
    QFETCH(int, firstPages);
    QFETCH(int, secondPages);
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(QStringList, expected);

    // Turns a row's three texts into options: mode, count and start, in that order.
    const auto documentOptions = [](const QStringList &fields) {
        MixDocumentOptions options;
        options.mode = fields[0] == "each" ? MixMode::Each : MixMode::Group;
        // The fields of the other mode hold nonsense: only the chosen ones are read.
        options.groupCount = options.groupStart = options.eachCount = options.eachStart = QStringLiteral("x");
        (options.mode == MixMode::Each ? options.eachCount : options.groupCount) = fields[1];
        (options.mode == MixMode::Each ? options.eachStart : options.groupStart) = fields[2];
        return options;
    };

    QTemporaryDir dir;
    MixOptions options;
    options.first.path = TestPdf::makeNumbered(dir.filePath("srcA.pdf"), "A", firstPages);
    options.second.path = TestPdf::makeNumbered(dir.filePath("srcB.pdf"), "B", secondPages);
    options.firstOptions = documentOptions(first);
    options.secondOptions = documentOptions(second);
    options.destinationFolder = dir.path() + QLatin1Char('/');
    options.baseName = QStringLiteral("r_");
    Recorder recorder;
    const MixResult result = _runMix(options, {}, recorder);
    QCOMPARE(outputsIn(dir.path()), expected);
    QCOMPARE(result.filesWritten.size(), expected.size());
}

void TestJobs::mixFieldFailure()
{
    QTemporaryDir dir;
    MixOptions options;
    options.first.path = TestPdf::makeNumbered(dir.filePath("srcA.pdf"), "A", 4);
    options.second.path = TestPdf::makeNumbered(dir.filePath("srcB.pdf"), "B", 4);
    options.destinationFolder = dir.path() + QLatin1Char('/');
    // A blank behind the number makes it invalid. It is set in the second document, so the check
    // covers the fields of both being read before the first part is written.
    options.secondOptions.groupStart = QStringLiteral("1 ");
    Recorder recorder;
    try {
        _runMix(options, {}, recorder);
        QFAIL("the mix did not fail");
    } catch (const NumberRule::ConvertError &e) {
        QCOMPARE(e.message(), QStringLiteral("'1 ' is not a valid integer value"));
    }
    QCOMPARE(outputsIn(dir.path()), QStringList{});

    // The numbers are read after both documents opened.
    options.second.path = dir.filePath("missing.pdf");
    // The bad number is still set, so an engine error here, and not the conversion error, shows
    // which of the two comes first.
    QVERIFY_THROWS_EXCEPTION(PdfSharp::EngineError, _runMix(options, {}, recorder));

    // An empty base name leaves the numbers alone.
    options.second.path = dir.filePath("srcB.pdf");
    options.secondOptions.groupStart = QStringLiteral("1");
    _runMix(options, {}, recorder);
    QCOMPARE(outputsIn(dir.path()), (QStringList{"1=A1 A2 A3 B1 B2 B3", "2=A4 B4"}));
}

// A job hands over what it held once its outputs are in place, so that a
// front end ending the process next may keep it rather than take it apart:
// a merge its output (which holds the sources), a split and a mix their
// sources.
void TestJobs::jobsRetireWhatTheyHeld_data()
{
    QTest::addColumn<Job>("job");
    // What the job tells, in order: outputs written (one entry for a run of
    // them) and documents retired, each as its page count. A merge is done
    // with each source once its pages are in; a split and a mix use theirs
    // to the last output.
    QTest::addColumn<QStringList>("events");
    // A split is handed both files but reads the first alone, hence one document of three pages.
    QTest::newRow("split") << Job::Split << QStringList{"written", "retired 3"};
    QTest::newRow("split on threads") << Job::SplitThreaded << QStringList{"written", "retired 3"};
    // The last document is the merged output, with 3 + 2 = 5 pages. It can be handed over only
    // after its file is written, whereas the sources go before.
    QTest::newRow("merge") << Job::Merge << QStringList{"retired 3", "retired 2", "written", "retired 5"};
    QTest::newRow("mix") << Job::Mix << QStringList{"written", "retired 3", "retired 2"};
}

void TestJobs::jobsRetireWhatTheyHeld()
{
    QFETCH(Job, job);
    QFETCH(QStringList, events);
    QTemporaryDir dir;
    const QString a = dir.filePath("a.pdf");
    const QString b = dir.filePath("b.pdf");
    TestPdf::makeNumbered(a, "A", 3);
    TestPdf::makeNumbered(b, "B", 2);
    Recorder recorder;
    QStringList told;
    int writes = 0;
    // Successive writes are folded into one entry, so a row need not say how many files its job
    // makes; the number of writes is counted apart and compared with the returned list.
    recorder.during = [&](const QString &what) {
        if (what.startsWith("written")) {
            ++writes;
            if (told.isEmpty() || told.constLast() != "written")
                told.append("written");
        } else if (what == "retired") {
            told.append("retired " + recorder.retired.constLast());
        }
    };
    const QStringList written = runJob(job, {a, b}, dir.path(), recorder);
    QVERIFY(!written.isEmpty());
    QCOMPARE(told, events);
    QCOMPARE(writes, written.size());
}

void TestJobs::noThreadOutlivesJob_data()
{
    QTest::addColumn<Job>("job");
    QTest::newRow("split") << Job::Split;
    QTest::newRow("split on threads") << Job::SplitThreaded;
    QTest::newRow("merge") << Job::Merge;
    QTest::newRow("mix") << Job::Mix;
}

// Whatever threads a job and the engine start for it have ended when the
// job returns, also where the front end keeps what the job retired (as the
// command line does until the process ends, which would cut such a thread
// off).
void TestJobs::noThreadOutlivesJob()
{
    QFETCH(Job, job);
    QTemporaryDir dir;
    QStringList sources;
    // Three sources give a merge something to read ahead. The split uses A only, the mix A and C.
    for (const QString &name : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")})
        sources.append(TestPdf::makeNumbered(dir.filePath(name + QStringLiteral(".pdf")), name, 4));
    // Holds every retired document until the end of the test, so a thread tied to the life of a
    // document would still be running when the threads are listed.
    struct Keeper : Recorder
    {
        QList<PdfSharp::PdfDocumentPtr> kept;
        void retire(const PdfSharp::PdfDocumentPtr &document) override { kept.append(document); }
    } keeper;
    const QSet<quint64> before = ProcessThreads::running();
    QVERIFY(!before.isEmpty()); // this thread at least: the listing works
    QVERIFY(!runJob(job, sources, dir.path(), keeper).isEmpty());
    QVERIFY(!keeper.kept.isEmpty());
    // Compared while keeper still holds the documents. Threads that were there before the job,
    // such as the test's own, are in the first set and do not count.
    QCOMPARE(ProcessThreads::startedSince(before), QSet<quint64>());
}

void TestJobs::readAheadWithinBudget_data()
{
    // The expected memory of the sources begun so far, in list order; how
    // many the job has asked for (it holds the last of them); the cost of
    // the next one; the limits.
    QTest::addColumn<QList<qint64>>("begun");
    QTest::addColumn<qsizetype>("taken");
    QTest::addColumn<qint64>("cost");
    QTest::addColumn<qsizetype>("ahead");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<bool>("begins");
    using Costs = QList<qint64>;
    // Zero stands for no limit, both for the number of sources ahead and for the memory, so the
    // next one begins whatever is held.
    QTest::newRow("no limits") << Costs{900, 900, 900} << qsizetype(0) << qint64(900) << qsizetype(0) << qint64(0)
                               << true;
    // Three are begun and one is taken, so two are waiting, as many as the limit of 2 allows.
    QTest::newRow("as many ahead as allowed")
        << Costs{1, 1, 1} << qsizetype(1) << qint64(1) << qsizetype(2) << qint64(0) << false;
    // Held are 60 and 30, and with the next 10 the sum is exactly 100, which still fits. In the
    // following row 20 would make it 110.
    QTest::newRow("within the budget") << Costs{60, 30} << qsizetype(1) << qint64(10) << qsizetype(0) << qint64(100)
                                       << true;
    QTest::newRow("beyond the budget") << Costs{60, 30} << qsizetype(1) << qint64(20) << qsizetype(0) << qint64(100)
                                       << false;
    QTest::newRow("the first, before the job asks")
        << Costs{} << qsizetype(0) << qint64(500) << qsizetype(0) << qint64(100) << true;
    // The only source begun is already with the job, so nothing waits. The next begins despite 60
    // + 500 being over the budget; without this exception the job would have nothing to take next.
    QTest::newRow("the one after the job's, whatever it costs")
        << Costs{60} << qsizetype(1) << qint64(500) << qsizetype(0) << qint64(100) << true;
    // Three are taken and the job holds the third, so the two of 90 are gone. What counts is 10 +
    // 10, and with 50 more that is 70 of 100.
    QTest::newRow("sources handed on count no more")
        << Costs{90, 90, 10, 10} << qsizetype(3) << qint64(50) << qsizetype(0) << qint64(100) << true;
    // The job holds the second source, of 90, and 5 wait. The next 10 would bring the sum to 105.
    // Without the job's own source it would be 15 and would fit.
    QTest::newRow("the job's own source counts")
        << Costs{10, 90, 5} << qsizetype(2) << qint64(10) << qsizetype(0) << qint64(100) << false;
}

// Which source a merge's queue begins reading next, by the memory of those
// it holds: what the job has not taken yet and the source it works on.
void TestJobs::readAheadWithinBudget()
{
    QFETCH(QList<qint64>, begun);
    QFETCH(qsizetype, taken);
    QFETCH(qint64, cost);
    QFETCH(qsizetype, ahead);
    QFETCH(qint64, budget);
    QFETCH(bool, begins);
    // The decision depends on its arguments alone and is called without a queue, so each case is
    // tested with no files and no threads. The list is copied element by element because the
    // function takes a standard vector.
    QCOMPARE(SourceQueue::mayBegin(std::vector<std::int64_t>(begun.begin(), begun.end()), taken, cost, ahead, budget),
             begins);
}

// A budget that no source fits still hands out every source, in order, each
// read while the job holds the one before.
void TestJobs::readAheadOverBudgetGoesOn()
{
    QTemporaryDir dir;
    QList<SourceFile> sources;
    const QStringList prefixes{"A", "B", "C", "D", "E"};
    for (qsizetype i = 0; i < prefixes.size(); ++i)
        sources.append({TestPdf::makeNumbered(dir.filePath(prefixes[i] + ".pdf"), prefixes[i], int(i) + 1), {}});
    // The queue is used on another thread so that the test can wait for it with a time limit. A
    // future from std::async also waits in its destructor, so simply returning on a timeout would
    // hang as well; ending the process is what gets out.
    auto taken = std::async(std::launch::async, [&] {
        SourceQueue queue(sources, 2, 1);
        QList<int> counts;
        for (qsizetype row = 0; row < sources.size(); ++row)
            counts.append(queue.take(row)->pageCount());
        return counts;
    });
    // A stalled queue would hold the test for ever: it ends it instead.
    if (taken.wait_for(std::chrono::minutes(1)) != std::future_status::ready)
        qFatal("the queue stalled");
    // The sources were made with one to five pages, so the counts show that each was handed out
    // once and in the order of the list.
    QCOMPARE(taken.get(), (QList<int>{1, 2, 3, 4, 5}));
}

void TestJobs::merge()
{
    QTemporaryDir dir;
    MergeOptions options;
    options.sources = {{TestPdf::makeNumbered(dir.filePath("src1.pdf"), "A", 2), {}},
                       {TestPdf::makeNumbered(dir.filePath("src2.pdf"), "B", 3), {}}};
    options.destination = dir.filePath("out.pdf");
    Recorder recorder;
    const MergeResult result = _runMerge(options, {}, recorder);
    QCOMPARE(result.totalPages, 5);
    QCOMPARE(result.fileWritten, options.destination);
    // The flag is for a list too short to merge (see mergeEdgeCases); with two sources it stays
    // unset.
    QVERIFY(!result.tooFewSources);
    QCOMPARE(outputsIn(dir.path()), QStringList{"out=A1 A2 B1 B2 B3"});
}

namespace {

// A described source with a bookmark and a label for each page: "A1".."An"
// labelled "p1".."pn", bookmarks "Chapter k" leading to page k.
QString describedSource(const QString &path, const QString &prefix, int pages)
{
    TestPdf::Options options;
    options.info = {{QStringLiteral("Title"), prefix + QStringLiteral(" title")},
                    {QStringLiteral("Author"), prefix + QStringLiteral(" author")},
                    {QStringLiteral("Subject"), prefix + QStringLiteral(" subject")},
                    {QStringLiteral("Keywords"), prefix + QStringLiteral(" keywords")}};
    // The page of a bookmark is counted from 0, its title from 1, so "Chapter 1" leads to page 0.
    for (int k = 0; k < pages; ++k)
        options.bookmarks.push_back({QStringLiteral("Chapter %1").arg(k + 1), k, {}, false, true, {}});
    options.labelRanges = {{0, QStringLiteral("D"), QStringLiteral("p"), 1}};
    TestPdf::make(path, TestPdf::labels(prefix, pages), options);
    return path;
}

// Gives each bookmark as "title>page", with the page counted from 0 within that file: "Chapter
// 3>0" leads to the first page of its part.
QStringList titlesOf(const QString &path)
{
    QStringList titles;
    for (const TestPdf::OutlineEntry &entry : TestPdf::outline(path))
        titles.append(QStringLiteral("%1>%2").arg(entry.title).arg(entry.page));
    return titles;
}

} // namespace

void TestJobs::splitPartsKeepTheirSourcesStructure_data()
{
    threadRows({1, 3});
}

void TestJobs::splitPartsKeepTheirSourcesStructure()
{
    QFETCH(int, threads);
    QTemporaryDir dir;
    SplitOptions options = splitOptions(describedSource(dir.filePath("src.pdf"), "A", 5), dir.path());
    // Five pages in twos give parts of 2, 2 and 1 pages.
    options.filesCount = QStringLiteral("2");
    options.threads = threads;
    Recorder recorder;
    const SplitResult result = _runSplit(options, {}, recorder);
    QCOMPARE(result.filesWritten.size(), 3);
    for (qsizetype k = 0; k < result.filesWritten.size(); ++k) {
        const QString &file = result.filesWritten[k];
        QCOMPARE(TestPdf::infoEntry(file, "Title"), QStringLiteral("A title"));
        QCOMPARE(TestPdf::infoEntry(file, "Author"), QStringLiteral("A author"));
        QCOMPARE(TestPdf::infoEntry(file, "Subject"), QStringLiteral("A subject"));
        QCOMPARE(TestPdf::infoEntry(file, "Keywords"), QStringLiteral("A keywords"));
        // The creator is the one entry here that does not come from the source: the job puts its
        // own text in.
        QCOMPARE(TestPdf::infoEntry(file, "Creator"), creatorText());
        // Parts 0, 1 and 2 begin at source pages 1, 3 and 5. Titles and labels keep the source's
        // numbers, while the bookmarks' targets are counted anew: the second part has "Chapter
        // 3>0" and the label "p3".
        const int first = int(2 * k + 1);
        QStringList titles{QStringLiteral("Chapter %1>0").arg(first)};
        QStringList labels{QStringLiteral("p%1").arg(first)};
        // The last part holds page 5 alone, so it has no second bookmark or label.
        if (first < 5) {
            titles.append(QStringLiteral("Chapter %1>1").arg(first + 1));
            labels.append(QStringLiteral("p%1").arg(first + 1));
        }
        QCOMPARE(titlesOf(file), titles);
        QCOMPARE(TestPdf::viewerLabels(file), labels);
    }
}

void TestJobs::splitOnThreadsMatchesOneThread_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("text");
    const auto files = int(SplitMethod::Files), ranges = int(SplitMethod::Ranges), each = int(SplitMethod::Each);
    QTest::newRow("single pages") << files << "1";
    QTest::newRow("seven pages") << files << "7";
    QTest::newRow("every third page") << each << "3";
    // Of these groups four write a file: "1-3", "5,40,1", "20-30" and "2". "9-4" and "12-" are
    // skipped with a notice, and the empty one is passed over. Four is just enough for the check
    // that more than three files were made.
    QTest::newRow("ranges with notices") << ranges << "1-3;9-4;5,40,1;;12-;20-30;2";
}

// Threads share the one source: every output holds what the run on one
// thread writes, page for page with its links, fields and bookmarks, and the
// run tells the same things in the same order.
void TestJobs::splitOnThreadsMatchesOneThread()
{
    QFETCH(int, method);
    QFETCH(QString, text);
    QTemporaryDir dir;
    TestPdf::Options source;
    // The pairs are chosen to fall differently as the parts change: in parts of seven pages, 0 and
    // 5 are together, while 20 and 21 are the last page of one part and the first of the next.
    source.links = {{0, 5}, {6, 2, TestPdf::LinkKind::GoToAction}, {20, 21, TestPdf::LinkKind::NamedString}, {39, 0}};
    source.fields = true;
    source.bookmarks = {
        {QStringLiteral("Start"), 0, {}, false, true, {{QStringLiteral("Inside"), 8, {}, false, true, {}}}},
        {QStringLiteral("End"), 38, {}, false, true, {}}};
    TestPdf::make(dir.filePath("src.pdf"), TestPdf::labels("P", 40), source);
    // Each run writes into a subfolder named after its thread count, made beforehand because the
    // job does not create it. Names are returned without their folder so that two runs can be
    // compared.
    const auto run = [&](int threads, Recorder &recorder) {
        const QString folder = dir.filePath(QString::number(threads));
        QDir(dir.path()).mkdir(QString::number(threads));
        SplitOptions options = splitOptions(dir.filePath("src.pdf"), folder);
        options.method = SplitMethod(method);
        options.filesCount = options.eachCount = options.rangeText = text;
        options.threads = threads;
        QStringList names;
        for (const QString &file : _runSplit(options, {}, recorder).filesWritten)
            names.append(QFileInfo(file).fileName());
        return names;
    };
    Recorder alone;
    Recorder together;
    const QStringList names = run(1, alone);
    // Guards against an empty comparison: two runs that write nothing would agree on everything
    // below.
    QVERIFY(names.size() > 3);
    QCOMPARE(run(4, together), names);
    QCOMPARE(together.percents, alone.percents);
    QCOMPARE(together.notices, alone.notices);
    // Compares names and page labels and, since the whole folder is listed, also shows a leftover
    // file in either run.
    QCOMPARE(folderContents(dir.filePath("4")), folderContents(dir.filePath("1")));
    for (const QString &name : names) {
        const QString one = dir.filePath("1/" + name), four = dir.filePath("4/" + name);
        QCOMPARE(TestPdf::links(four), TestPdf::links(one));
        QCOMPARE(titlesOf(four), titlesOf(one));
        // Each field becomes its page, its name and "live" if it is reachable, so a difference in
        // any of the three shows in the list.
        QStringList fieldsOne, fieldsFour;
        for (const TestPdf::Field &field : TestPdf::fields(one))
            fieldsOne.append(field.pageLabel + ' ' + field.name + (field.reachable ? " live" : ""));
        for (const TestPdf::Field &field : TestPdf::fields(four))
            fieldsFour.append(field.pageLabel + ' ' + field.name + (field.reachable ? " live" : ""));
        QCOMPARE(fieldsFour, fieldsOne);
    }
}

void TestJobs::splitFailureAtLaterPart_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("tooLarge"); // the part's file outgrows a size limit; else a folder holds its name
    for (const int threads : {1, 4}) {
        QTest::addRow("folder at its name, %d threads", threads) << threads << false;
#ifdef Q_OS_UNIX
        // A size limit on files is POSIX's.
        QTest::addRow("file too large, %d threads", threads) << threads << true;
#endif
    }
}

// A part that cannot be written, well after the first: the parts before it
// are in place, none after it, and no temporary file is left, however many
// of the later parts were already built.
void TestJobs::splitFailureAtLaterPart()
{
    QFETCH(int, threads);
    QFETCH(bool, tooLarge);
    QTemporaryDir dir;
    const QString source = TestPdf::makeNumbered(dir.filePath("src.pdf"), "P", 150);
    // Parts 1 to 20 hold one page each, except part 14, which holds all.
    QStringList groups;
    // A part of 150 pages among parts of one page outgrows a size limit that the others stay
    // under. The page count also makes the numbers three digits wide.
    for (int k = 1; k <= 20; ++k)
        groups.append(k == 14 ? QStringLiteral("1-150") : QString::number(k));
    SplitOptions options = splitOptions(source, dir.path());
    options.method = SplitMethod::Ranges;
    options.rangeText = groups.join(';');
    options.threads = threads;
    QStringList expected;
    for (int k = 1; k < 14; ++k)
        expected.append(QStringLiteral("out_%1=P%2").arg(k, 3, 10, QLatin1Char('0')).arg(k));
    const QString failing = dir.filePath("out_014.pdf");

#ifdef Q_OS_UNIX
    // The limit and the signal's handler belong to the whole process, so both are saved here and
    // put back after the run. A write over the limit raises SIGXFSZ, which ends the process by
    // default; once ignored, the write fails with an error that the job can report.
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
#endif
    if (tooLarge) {
#ifdef Q_OS_UNIX
        // Room for a part of one page, not for one of all.
        const QString sample = dir.filePath("sample/");
        QVERIFY(QDir(dir.path()).mkdir("sample"));
        // A first run without a limit measures how large the two kinds of parts come out, so the
        // limit depends on no fixed size. It has its own folder, which is removed again before the
        // outputs are listed.
        SplitOptions calibration = options;
        calibration.destinationFolder = sample;
        calibration.threads = 1;
        Recorder quiet;
        _runSplit(calibration, {}, quiet);
        const qint64 small = QFileInfo(sample + "out_013.pdf").size();
        const qint64 large = QFileInfo(sample + "out_014.pdf").size();
        // The limit is set to twice the small size, and this makes sure it stays well below the
        // large one; with sizes closer together the test could fail at the wrong part or not at
        // all.
        QVERIFY2(large > 4 * small, qPrintable(QStringLiteral("%1 against %2").arg(large).arg(small)));
        QVERIFY(QDir(sample).removeRecursively());
        rlimit limited = saved;
        // Only the soft limit is lowered. The hard one stays as it was, which allows the process
        // to raise the soft one again afterwards without special rights.
        limited.rlim_cur = rlim_t(2 * small);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
#endif
    } else {
        QVERIFY(QDir(dir.path()).mkdir("out_014.pdf"));
        expected.append("out_014.pdf/");
    }
    Recorder recorder;
    const QString message = failureOf([&] { _runSplit(options, {}, recorder); });
#ifdef Q_OS_UNIX
    // Put back before the first check, because a failing check returns from the function at once
    // and the later tests would then run under the limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
#endif

    QVERIFY2(message.startsWith("Cannot save " + QDir::toNativeSeparators(failing) + ": "), qPrintable(message));
    QCOMPARE(outputsIn(dir.path()), expected);
    // The files told are exactly the 13 before the failing part, although with four threads later
    // ones may have been built.
    QCOMPARE(recorder.written.size(), 13);
    QCOMPARE(recorder.written.last(), dir.filePath("out_013.pdf"));
}

void TestJobs::splitReplacesEarlierOutputs_data()
{
    threadRows({1, 4});
}

// A split run again over its own outputs (more than are put in place at
// once) replaces every one, in order, and leaves nothing else; a notice on
// the way is told with the outputs before it in place.
void TestJobs::splitReplacesEarlierOutputs()
{
    QFETCH(int, threads);
    QTemporaryDir dir;
    const QString source = TestPdf::makeNumbered(dir.filePath("src.pdf"), "P", 70);
    SplitOptions options = splitOptions(source, dir.path());
    options.threads = threads;
    Recorder first;
    _runSplit(options, {}, first);
    QCOMPARE(first.written.size(), 70);

    // The same names, other pages: pages 70 to 1, with a skipped range as
    // part 41.
    QStringList groups;
    // The entry for 41 holds two groups, "9-8" and "30", so there are 71 groups in all and every
    // later one has a number higher by one: page 29 stands at 42 in this loop but goes to out_43.
    for (int k = 1; k <= 70; ++k)
        groups.append(k == 41 ? QStringLiteral("9-8;30") : QString::number(71 - k));
    options.method = SplitMethod::Ranges;
    options.rangeText = groups.join(';');
    Recorder again;
    QStringList inPlaceAtNotice;
    // Takes a copy of the files told so far at the moment of the notice. It must find the 40
    // outputs before the skipped range, none held back and none of the later ones.
    again.during = [&](const QString &what) {
        if (what.startsWith("notice"))
            inPlaceAtNotice = again.written;
    };
    _runSplit(options, {}, again);
    QCOMPARE(again.notices, QStringList{"The following page range is invalid and was skipped: 9-8"});
    QCOMPARE(inPlaceAtNotice.size(), 40);
    // Part 41 took no page: the first run's stays.
    QStringList expected;
    // Numbers 1 to 40 hold pages 70 to 31, and 42 to 71 hold pages 30 to 1. Number 41 still holds
    // P41 from the first run, since the skipped range wrote nothing over it.
    for (int k = 1; k <= 71; ++k)
        expected.append(QStringLiteral("out_%1=P%2")
                            .arg(k, 2, 10, QLatin1Char('0'))
                            .arg(k <= 40       ? 71 - k
                                     : k == 41 ? 41
                                               : 72 - k));
    QCOMPARE(outputsIn(dir.path()), expected);
    QCOMPARE(again.written.size(), 70);
    QCOMPARE(again.written.first(), dir.filePath("out_01.pdf"));
    QCOMPARE(again.written.last(), dir.filePath("out_71.pdf"));
}

void TestJobs::mergeAndMixStructure()
{
    QTemporaryDir dir;
    const QString a = describedSource(dir.filePath("srcA.pdf"), "A", 2);
    const QString b = describedSource(dir.filePath("srcB.pdf"), "B", 1);

    // A merge keeps no source's description, and the bookmarks as asked.
    MergeOptions merge;
    merge.sources = {{a, {}}, {b, {}}};
    merge.destination = dir.filePath("merged.pdf");
    Recorder recorder;
    _runMerge(merge, {}, recorder);
    QCOMPARE(TestPdf::infoEntry(merge.destination, "Title"), QString());
    QCOMPARE(TestPdf::infoEntry(merge.destination, "Author"), QString());
    // By default the bookmarks of the sources follow one another at the top level. B's only page
    // comes after A's two, so its bookmark moves from page 0 to page 2. The page labels, in
    // contrast, begin again at p1.
    QCOMPARE(titlesOf(merge.destination), QStringList({"Chapter 1>0", "Chapter 2>1", "Chapter 1>2"}));
    QCOMPARE(TestPdf::viewerLabels(merge.destination), QStringList({"p1", "p2", "p1"}));
    // In this mode each source gets an entry at its first page, named by its title, in front of
    // its own bookmarks. The merge is written over the previous output.
    merge.bookmarks = PdfSharp::BookmarkMode::PerFile;
    _runMerge(merge, {}, recorder);
    QCOMPARE(titlesOf(merge.destination),
             QStringList({"A title>0", "Chapter 1>0", "Chapter 2>1", "B title>2", "Chapter 1>2"}));
    merge.bookmarks = PdfSharp::BookmarkMode::None;
    _runMerge(merge, {}, recorder);
    QCOMPARE(titlesOf(merge.destination), QStringList());

    // A mix part is described as the first document.
    MixOptions mix;
    mix.first.path = a;
    mix.second.path = b;
    // One page of A for each part gives two parts. B has a single page, which is used up by the
    // first part and taken again for the second, so the second part is A2 and B1.
    mix.firstOptions.groupCount = QStringLiteral("1");
    mix.destinationFolder = dir.path() + QLatin1Char('/');
    mix.baseName = QStringLiteral("r_");
    const MixResult mixed = _runMix(mix, {}, recorder);
    QCOMPARE(mixed.filesWritten.size(), 2);
    for (const QString &file : mixed.filesWritten) {
        QCOMPARE(TestPdf::infoEntry(file, "Title"), QStringLiteral("A title"));
        QCOMPARE(TestPdf::infoEntry(file, "Keywords"), QStringLiteral("A keywords"));
    }
    QCOMPARE(titlesOf(mixed.filesWritten[1]), QStringList({"Chapter 2>0", "Chapter 1>1"}));
}

void TestJobs::mergeEdgeCases()
{
    QTemporaryDir dir;
    TestPdf::Options locked;
    locked.encryption = TestPdf::Encryption::Aes128;
    locked.userPassword = QStringLiteral("pw");
    locked.ownerPassword = QStringLiteral("owner");
    TestPdf::make(dir.filePath("srcLocked.pdf"), {"L1"}, locked);
    // A document without pages is a valid source: it adds nothing and does not fail the merge.
    TestPdf::make(dir.filePath("srcEmpty.pdf"), {});
    const QString twice = TestPdf::makeNumbered(dir.filePath("src.pdf"), "A", 2);

    MergeOptions options;
    options.destination = dir.filePath("out.pdf");
    Recorder recorder;
    // A single source is answered with a flag instead of an error, and no file is made.
    options.sources = {{twice, {}}};
    QVERIFY(_runMerge(options, {}, recorder).tooFewSources);
    QVERIFY(!QFileInfo::exists(options.destination));

    options.sources = {
        {twice, {}}, {dir.filePath("srcEmpty.pdf"), {}}, {dir.filePath("srcLocked.pdf"), "pw"}, {twice, {}}};
    // 2 + 0 + 1 + 2 = 5 pages: the same file may stand in the list twice, and each occurrence is
    // copied.
    QCOMPARE(_runMerge(options, {}, recorder).totalPages, 5);
    QCOMPARE(TestPdf::pageLabels(options.destination), (QStringList{"A1", "A2", "L1", "A1", "A2"}));
    // One source needed a password, but the output does not take its protection over.
    QVERIFY(!TestPdf::needsPassword(options.destination));
}

void TestJobs::mergeOfProtectedFiles_data()
{
    QTest::addColumn<bool>("protectedSources");
    QTest::addColumn<bool>("protectedOutput");
    QTest::newRow("protected sources") << true << false;
    QTest::newRow("protected output") << false << true;
    QTest::newRow("both protected") << true << true;
}

// Sources the merge writes ahead of its save, some of them protected, into
// an output that may be: every page and every byte of the sources' streams
// arrive. The streams, compressed already and so written as they are, are
// larger than what the merge holds in memory as it writes ahead.
void TestJobs::mergeOfProtectedFiles()
{
    QFETCH(bool, protectedSources);
    QFETCH(bool, protectedOutput);
    QTemporaryDir dir;
    // The same seed gives the same bytes, so the data is made again for the comparison at the end
    // instead of being kept. Random bytes hardly compress, which keeps each stored stream near
    // 100,000 bytes.
    const auto dataOf = [](int k) {
        QRandomGenerator random{quint32(k)};
        QByteArray data(100000, Qt::Uninitialized);
        for (char &byte : data)
            byte = char(random.generate());
        return data;
    };
    MergeOptions options;
    options.destination = dir.filePath("out.pdf");
    QStringList labels;
    for (int k = 0; k < 4; ++k) {
        const QString prefix(QChar(u'P' + k));
        TestPdf::Options source;
        // The second source stays unprotected even in the protected rows, and the third uses
        // another cipher than the rest, so one merge has to switch between them from source to
        // source.
        if (protectedSources && k != 1) {
            source.encryption = k == 2 ? TestPdf::Encryption::Rc4_128 : TestPdf::Encryption::Aes256;
            source.userPassword = source.ownerPassword = QStringLiteral("pw ") + prefix;
        }
        TestPdf::StreamSample sample;
        sample.tag = prefix;
        sample.filter = "/FlateDecode";
        sample.decoded = dataOf(k);
        sample.raw = qCompress(sample.decoded).mid(4); // the zlib stream, less Qt's length
        source.streams = {sample};
        const QString file = dir.filePath(prefix + ".pdf");
        TestPdf::make(file, TestPdf::labels(prefix, 3), source);
        options.sources.append({file, source.userPassword});
        labels += TestPdf::labels(prefix, 3);
    }
    ProtectionSettings protection;
    if (protectedOutput)
        protection.outputPdfPassword = QStringLiteral("out pw");
    Recorder recorder;
    QCOMPARE(_runMerge(options, protection, recorder).totalPages, 12);

    const QString password = protection.outputPdfPassword;
    // Checked in the rows without an output password too, where protected sources must not make
    // the output ask for one.
    QCOMPARE(TestPdf::needsPassword(options.destination), protectedOutput);
    QCOMPARE(TestPdf::pageLabels(options.destination, password), labels);
    // An empty text means that the check of the file's structure found no problem.
    QCOMPARE(TestPdf::checkProblems(options.destination, password), QString());
    const QMap<QString, TestPdf::StreamSample> streams = TestPdf::storedStreams(options.destination, password);
    for (int k = 0; k < 4; ++k) {
        const QString prefix(QChar(u'P' + k));
        QVERIFY2(streams.value(prefix).decoded == dataOf(k), qPrintable(prefix));
    }
}

// The sources are opened and read on other threads ahead of their turn;
// what the merge tells and writes still follows the list, and of several
// sources that cannot be opened the first in the list fails the merge.
void TestJobs::mergeReadsSourcesAhead()
{
    QTemporaryDir dir;
    MergeOptions options;
    options.destination = dir.filePath("out.pdf");
    QStringList labels;
    QStringList damaged;
    for (int k = 0; k < 12; ++k) {
        const QString prefix(QChar(u'A' + k));
        const QString file = TestPdf::makeNumbered(dir.filePath(prefix + ".pdf"), prefix, 2);
        // Damages the sources at 1, 5 and 9, that is B, F and J. Spread over the list, they show
        // whether the warnings keep its order though the files are read ahead.
        if (k % 4 == 1) {
            TestPdf::breakXref(file);
            damaged.append(file);
        }
        options.sources.append({file, {}});
        labels << prefix + "1" << prefix + "2";
    }
    Recorder recorder;
    QCOMPARE(_runMerge(options, {}, recorder).totalPages, 24);
    QCOMPARE(TestPdf::pageLabels(options.destination), labels);
    QStringList warned;
    for (const auto &[file, warnings] : recorder.warned)
        warned.append(file);
    QCOMPARE(warned, damaged);

    const QString first = dir.filePath("gone.pdf");
    // The later of the two missing files is set at 9 and the earlier at 4. The one at 9 may be
    // found missing first by a reading thread, but the error must name the one at 4.
    options.sources[9].path = dir.filePath("gone too.pdf");
    options.sources[4].path = first;
    // The first merge left its output here. Without removing it, the check that the failed merge
    // wrote nothing could not tell the two apart.
    QFile::remove(options.destination);
    Recorder failing;
    const QString message = failureOf([&] { _runMerge(options, {}, failing); });
    QVERIFY2(message.contains(QDir::toNativeSeparators(first)), qPrintable(message));
    QVERIFY(!QFileInfo::exists(options.destination));
    QCOMPARE(failing.warned.size(), 1); // B's, before the failure
}

void TestJobs::mergeOverOwnSource()
{
    QTemporaryDir dir;
    MergeOptions options;
    options.sources = {{TestPdf::makeNumbered(dir.filePath("a.pdf"), "A", 3), {}},
                       {TestPdf::makeNumbered(dir.filePath("b.pdf"), "B", 2), {}}};
    // The output replaces the first source, whose pages must be read completely or kept available
    // until the new file is in place.
    options.destination = dir.filePath("a.pdf");
    Recorder recorder;
    QCOMPARE(_runMerge(options, {}, recorder).totalPages, 5);
    QCOMPARE(folderContents(dir.path()), (QStringList{"a=A1 A2 A3 B1 B2", "b=B1 B2"}));
    // qpdf ends with 0 only if it found neither errors nor warnings, so this covers damage that
    // reading the labels would not show.
    const PdfTools::Run check = PdfTools::run(QStringLiteral("qpdf"), {QStringLiteral("--check"), options.destination});
    QVERIFY(check.finished);
    QCOMPARE(check.exitCode, 0);

    // Over the last source, which the merge lets go before the save.
    options.destination = dir.filePath("b.pdf");
    // The first source is now the merged file of five pages, and two more from b give seven.
    QCOMPARE(_runMerge(options, {}, recorder).totalPages, 7);
    QCOMPARE(folderContents(dir.path()), (QStringList{"a=A1 A2 A3 B1 B2", "b=A1 A2 A3 B1 B2 B1 B2"}));
    QCOMPARE(PdfTools::run(QStringLiteral("qpdf"), {QStringLiteral("--check"), options.destination}).exitCode, 0);
}

void TestJobs::failedMergeLeavesDestinationUntouched()
{
    QTemporaryDir dir;
    const QString destination = TestPdf::makeNumbered(dir.filePath("out.pdf"), "OLD", 1);
    MergeOptions options;
    // The first source is good and the second missing, so the merge has begun its work when it
    // fails. The old output is still there and no temporary file is beside it.
    options.sources = {{TestPdf::makeNumbered(dir.filePath("src.pdf"), "A", 2), {}}, {dir.filePath("gone.pdf"), {}}};
    options.destination = destination;
    Recorder recorder;
    QVERIFY_THROWS_EXCEPTION(PdfSharp::EngineError, _runMerge(options, {}, recorder));
    QCOMPARE(folderContents(dir.path()), (QStringList{"out=OLD1", "src=A1 A2"}));
    QVERIFY(recorder.written.isEmpty());
}

void TestJobs::stopEndsTheRunAsAFailure_data()
{
    QTest::addColumn<Job>("job");
    QTest::addColumn<QString>("stopAfter"); // the call of the callbacks on which the stop is asked
    QTest::addColumn<int>("least");         // outputs that must be in place, at least
    // The text is an event's first word and, after a blank, something the rest must contain. With
    // one page to a file, out_03 being told means that three files must already stand.
    QTest::newRow("split") << Job::Split << "written out_03" << 3;
    QTest::newRow("split on threads") << Job::SplitThreaded << "written out_03" << 3;
    QTest::newRow("mix") << Job::Mix << "written out_02" << 2;
    QTest::newRow("merge, after a source") << Job::Merge << "retired" << 0;
    QTest::newRow("merge, at once") << Job::Merge << "progress 0" << 0;
}

// A stop asked through the callbacks ends the run with an error of kind
// Stopped: the outputs in place before stay, complete and in order, nothing
// else is left, and a merge leaves its old output as it was.
void TestJobs::stopEndsTheRunAsAFailure()
{
    QFETCH(Job, job);
    QFETCH(QString, stopAfter);
    QFETCH(int, least);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("out"));
    const QString out = dir.filePath("out");
    const QStringList sources = {TestPdf::makeNumbered(dir.filePath("a.pdf"), "A", 60),
                                 TestPdf::makeNumbered(dir.filePath("b.pdf"), "B", 60)};
    if (job == Job::Merge)
        TestPdf::makeNumbered(out + "/out.pdf", "OLD", 1);
    Recorder recorder;
    recorder.during = [&](const QString &what) {
        // "written out_03" is cut into "written" and "out_03", since the folder's path stands
        // between them in the event. "retired" has no second part, and an empty text is contained
        // in anything, so the first word alone decides.
        if (what.startsWith(stopAfter.section(' ', 0, 0)) && what.contains(stopAfter.section(' ', 1)))
            recorder.requestStop();
    };
    // Starts with a kind other than the expected one, so the comparison below succeeds only if the
    // error really set it.
    PdfSharp::ErrorKind kind = PdfSharp::ErrorKind::General;
    try {
        runJob(job, job == Job::Split || job == Job::SplitThreaded ? sources.mid(0, 1) : sources, out, recorder);
        QFAIL("the run went on to its end");
    } catch (const PdfSharp::EngineError &e) {
        kind = e.kind();
        QVERIFY(isStopped(e));
    }
    QCOMPARE(kind, PdfSharp::ErrorKind::Stopped);
    const QStringList left = folderContents(out);
    if (job == Job::Merge) {
        QCOMPARE(left, QStringList{"out=OLD1"});
        QVERIFY(recorder.written.isEmpty());
        return;
    }
    // The sources are handed over to be let go elsewhere, stopped or not.
    QCOMPARE(recorder.retired, job == Job::Mix ? (QStringList{"60", "60"}) : QStringList{"60"});
    // What was told written is what is there, a beginning of the run.
    QVERIFY2(left.size() >= least && left.size() < 60, qPrintable(left.join(", ")));
    // Hidden and temporary files would be listed too, so equal sizes mean nothing stands there
    // that was not told, and nothing told is missing.
    QCOMPARE(left.size(), recorder.written.size());
    for (qsizetype i = 0; i < left.size(); ++i) {
        // Split parts of one page; mix parts of three pages of each.
        const int first = job == Job::Mix ? int(3 * i + 1) : int(i + 1);
        const QString name = QStringLiteral("out_%1=A%2").arg(i + 1, 2, 10, QLatin1Char('0')).arg(first);
        // A mix part goes on with more pages, so only its beginning is compared. The blank added
        // after the label ends it there: "A1" does not match "A10".
        QVERIFY2(job == Job::Mix ? left.at(i).startsWith(name + " ") : left.at(i) == name, qPrintable(left.at(i)));
    }
}

// A merge told to keep an existing destination fails with FileExists and
// changes nothing; to a new one it writes as usual.
void TestJobs::mergeKeepingExisting()
{
    QTemporaryDir dir;
    const QString destination = TestPdf::makeNumbered(dir.filePath("out.pdf"), "OLD", 1);
    MergeOptions options;
    // The same source is listed twice, since a merge with a single one would end as tooFewSources
    // before it reached the destination.
    options.sources = {{TestPdf::makeNumbered(dir.filePath("src.pdf"), "A", 2), {}}, {dir.filePath("src.pdf"), {}}};
    options.destination = destination;
    options.keepExisting = true;
    Recorder recorder;
    try {
        _runMerge(options, {}, recorder);
        QFAIL("the merge replaced an existing file");
    } catch (const PdfSharp::EngineError &e) {
        QCOMPARE(e.kind(), PdfSharp::ErrorKind::FileExists);
    }
    QCOMPARE(folderContents(dir.path()), (QStringList{"out=OLD1", "src=A1 A2"}));
    QVERIFY(recorder.written.isEmpty());

    options.destination = dir.filePath("new.pdf");
    QCOMPARE(_runMerge(options, {}, recorder).totalPages, 4);
    QCOMPARE(folderContents(dir.path()), (QStringList{"new=A1 A2 A1 A2", "out=OLD1", "src=A1 A2"}));
}

#ifdef Q_OS_UNIX
void TestJobs::exitCleanup_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("ignoredBefore");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("SIGTERM") << SIGTERM << false << 128 + SIGTERM;
    QTest::newRow("SIGINT") << SIGINT << false << 128 + SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP << false << 128 + SIGHUP;
    // A signal ignored from the start stays ignored, as nohup wants it: raise() has no effect, the
    // child goes on to _exit(0), and the code is 0 instead of 128 plus the signal.
    QTest::newRow("SIGHUP ignored from the start") << SIGHUP << true << 0;
}

// What the window and folidex-cli install in main(), in a child process: a
// signal not ignored from the start ends it with 128 + the signal. (That the
// saves' temporaries go with it, tst_cli's signalRemovesTemporaries shows.)
void TestJobs::exitCleanup()
{
    QFETCH(int, signal);
    QFETCH(bool, ignoredBefore);
    QFETCH(int, exitCode);

    // A child process is needed because the handler ends the process it runs in, which would
    // otherwise be the test itself.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    // The child has to leave by _exit: returning from here would let a second copy of the test
    // program go on with the remaining tests, and a normal exit would run the clean-up inherited
    // from the parent.
    if (child == 0) {
        if (ignoredBefore)
            std::signal(signal, SIG_IGN);
        ExitCleanup::installHandlers();
        ::raise(signal);
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    // Tells an exit from a death by signal. A child killed by the default action of SIGTERM would
    // fail here, while the handler makes it exit with 128 + 15 = 143.
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), exitCode);
}
#endif

void TestJobs::jobsTakeThePagesOfTheTree_data()
{
    QTest::addColumn<Job>("job");
    QTest::addColumn<int>("rootCount");
    QTest::addColumn<QStringList>("expected");
    const QString five = QStringLiteral("T1 T2 T3 T4 T5");
    QTest::newRow("split, count 1") << Job::Split << 1
                                    << QStringList{"out_1=T1", "out_2=T2", "out_3=T3", "out_4=T4", "out_5=T5"};
    QTest::newRow("split, count 0") << Job::Split << 0
                                    << QStringList{"out_1=T1", "out_2=T2", "out_3=T3", "out_4=T4", "out_5=T5"};
    QTest::newRow("split in threads, count 1")
        << Job::SplitThreaded << 1 << QStringList{"out_1=T1", "out_2=T2", "out_3=T3", "out_4=T4", "out_5=T5"};
    // The source is given twice, so the merge has its five pages two times over.
    QTest::newRow("merge, count 1") << Job::Merge << 1 << QStringList{"out=" + five + " " + five};
    // Both documents are the same file, taken in threes: pages 1 to 3 of each, then 4 and 5 of
    // each.
    QTest::newRow("mix, count 0") << Job::Mix << 0 << QStringList{"out_1=T1 T2 T3 T1 T2 T3", "out_2=T4 T5 T4 T5"};
}

// What a source's page tree holds is what a job works on, not what its
// root's /Count claims.
void TestJobs::jobsTakeThePagesOfTheTree()
{
    QFETCH(Job, job);
    QFETCH(int, rootCount);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    // In a tree, ~n stands for page n and a plain number for another node, so page 0 and node 0
    // cannot be confused. Here the root holds pages 0 and 1 and then node 1, which holds pages 2
    // to 4. That makes five pages, whatever count the root claims.
    const QString source = TestPdf::writeBytes(
        dir.filePath("src.pdf"), TestPdf::pageTree({{~0, ~1, 1}, {~2, ~3, ~4}}, TestPdf::labels("T", 5), rootCount));
    Recorder recorder;
    runJob(job, {source, source}, dir.path(), recorder);
    QCOMPARE(outputsIn(dir.path()), expected);
}

void TestJobs::unreadableTreeFailsCleanly_data()
{
    QTest::addColumn<Job>("job");
    QTest::addColumn<Tree>("nodes");
    QTest::addColumn<QString>("cause");
    // Node 0 leads to node 1 and node 1 back to node 0, so a walk that does not notice would go on
    // without end.
    const Tree loop{{~0, 1}, {~1, 0}};
    // The same case is repeated because the threads may meet the bad tree in a different order
    // each time.
    for (int round = 1; round <= 5; ++round)
        QTest::addRow("split in threads of a tree containing itself, %d", round)
            << Job::SplitThreaded << loop << "contains itself";
    QTest::newRow("split of a tree containing itself") << Job::Split << loop << "contains itself";
    QTest::newRow("merge of a tree containing itself") << Job::Merge << loop << "contains itself";
    // A reader that calls itself for each level would use a stack frame for each of the 20,000;
    // the error must come from a limit on depth instead.
    QTest::newRow("split of 20,000 levels") << Job::Split << TestPdf::chainOfNodes(20000) << "nested more than";
    QTest::newRow("split in threads of 20,000 levels")
        << Job::SplitThreaded << TestPdf::chainOfNodes(20000) << "nested more than";
    QTest::newRow("merge of 20,000 levels") << Job::Merge << TestPdf::chainOfNodes(20000) << "nested more than";
    QTest::newRow("mix of 20,000 levels") << Job::Mix << TestPdf::chainOfNodes(20000) << "nested more than";
}

// A tree that cannot be read ends the run with its reason before anything
// is written, on every thread count.
void TestJobs::unreadableTreeFailsCleanly()
{
    QFETCH(Job, job);
    QFETCH(Tree, nodes);
    QFETCH(QString, cause);
    QTemporaryDir dir;
    const QString bad = TestPdf::writeBytes(dir.filePath("srcBad.pdf"), TestPdf::pageTree(nodes, {"B1", "B2", "B3"}));
    const QString good = TestPdf::makeNumbered(dir.filePath("srcGood.pdf"), "G", 2);
    Recorder recorder;
    // The bad file comes first, since a split reads only the first of the two. In a merge and a
    // mix the good one must not lead to any output either.
    const QString message = failureOf([&] { runJob(job, {bad, good}, dir.path(), recorder); });
    QVERIFY2(message.startsWith("Cannot read the pages of " + QDir::toNativeSeparators(bad) + ": "),
             qPrintable(message));
    QVERIFY2(message.contains(cause), qPrintable(message));
    QCOMPARE(outputsIn(dir.path()), QStringList());
    QVERIFY(recorder.written.isEmpty());
}

void TestJobs::damagedSourcesAreTold_data()
{
    QTest::addColumn<Job>("job");
    QTest::addColumn<bool>("inStructure"); // a looping outline rather than a broken xref
    for (bool inStructure : {false, true}) {
        // Names the damage in the row's title; the column itself is only true or false.
        const char *damage = inStructure ? "looping outline" : "broken xref";
        QTest::addRow("split, %s", damage) << Job::Split << inStructure;
        QTest::addRow("split in threads, %s", damage) << Job::SplitThreaded << inStructure;
        QTest::addRow("merge, %s", damage) << Job::Merge << inStructure;
        QTest::addRow("mix, %s", damage) << Job::Mix << inStructure;
    }
}

// A source of three pages "D1" to "D3", damaged in its cross-reference table
// (which qpdf repairs as it reads it) or in its outline, which loops (which
// the output keeps as far as it goes).
static QString makeDamaged(const QString &path, bool inStructure)
{
    if (!inStructure) {
        const QString made = TestPdf::makeNumbered(path, "D", 3);
        TestPdf::breakXref(made);
        return made;
    }
    // The outline needs more than one entry to loop; the two lead to pages 0 and 1. The pages
    // themselves are sound in this variant.
    TestPdf::Options options;
    options.bookmarks = {{QStringLiteral("One"), 0, {}, true, true, {}},
                         {QStringLiteral("Two"), 1, {}, false, true, {}}};
    options.loopingOutline = true;
    TestPdf::make(path, TestPdf::labels("D", 3), options);
    return path;
}

// A source qpdf had to repair is named with its warnings, once, and the run
// goes on with the repaired pages.
void TestJobs::damagedSourcesAreTold()
{
    QFETCH(Job, job);
    QFETCH(bool, inStructure);
    QTemporaryDir dir;
    const QString damaged = makeDamaged(dir.filePath("srcDamaged.pdf"), inStructure);
    const QString good = TestPdf::makeNumbered(dir.filePath("srcGood.pdf"), "G", 2);
    Recorder recorder;
    QStringList order;
    // Progress and retired documents are left out, so the order compared below holds the warnings,
    // notices and written files alone.
    recorder.during = [&](const QString &what) {
        if (!what.startsWith("progress") && what != "retired")
            order.append(what);
    };
    const QStringList written = runJob(job, {damaged, good}, dir.path(), recorder);
    QCOMPARE(recorder.warned.size(), 1);
    // The sound source beside it must not be named: one warning call in all, and it is for the
    // damaged file.
    QCOMPARE(recorder.warned.first().first, damaged);
    const QStringList &warnings = recorder.warned.first().second;
    QVERIFY(!warnings.isEmpty());
    for (const QString &warning : warnings) {
        // Without qpdf's file name, offsets and object numbers.
        QVERIFY2(!warning.contains(damaged) && !warning.contains("offset"), qPrintable(warning));
    }
    QVERIFY(!written.isEmpty());
    // Told before anything is written.
    QCOMPARE(order.first(), "warned " + damaged);
    if (job == Job::Merge)
        QCOMPARE(outputsIn(dir.path()), QStringList{"out=D1 D2 D3 G1 G2"});
}

void TestJobs::warningCanStopTheRun_data()
{
    // Qt Test looks for a table by the slot's name, so the shared rows are passed on under this
    // one.
    damagedSourcesAreTold_data();
}

// A front end that will not go on with a damaged source throws from the
// callback: the run ends there and nothing is written.
void TestJobs::warningCanStopTheRun()
{
    QFETCH(Job, job);
    QFETCH(bool, inStructure);
    QTemporaryDir dir;
    const QString good = TestPdf::makeNumbered(dir.filePath("srcGood.pdf"), "G", 2);
    const QString damaged = makeDamaged(dir.filePath("srcDamaged.pdf"), inStructure);
    Recorder recorder;
    // Throws a plain standard exception out of the callback. It must arrive at the caller of the
    // job even if the source was read on another thread.
    recorder.during = [](const QString &what) {
        if (what.startsWith("warned"))
            throw std::runtime_error("stopped");
    };
    // The damaged file comes second where a job takes two.
    const QStringList sources =
        job == Job::Split || job == Job::SplitThreaded ? QStringList{damaged} : QStringList{good, damaged};
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, runJob(job, sources, dir.path(), recorder));
    QCOMPARE(outputsIn(dir.path()), QStringList());
    QVERIFY(recorder.written.isEmpty());
}

void TestJobs::sourceChangedDuringRun_data()
{
    QTest::addColumn<Job>("job");
    QTest::addColumn<QString>("when");
    QTest::addColumn<QStringList>("kept");
    // With two sources, 50 percent is the moment when the first is done and the second is still to
    // come. No output exists yet, so none is kept.
    QTest::newRow("merge, after the first source") << Job::Merge << "progress 50" << QStringList();
    // Twelve pages make two-digit numbers. The first file was saved before the source was cut and
    // stays; the second save is the one that fails.
    QTest::newRow("split, after the first output") << Job::Split << "written" << QStringList{"out_01=S1"};
    QTest::newRow("mix, after the first output") << Job::Mix << "written" << QStringList{"out_01=S1 S2 S3 G1 G2"};
}

// A source cut short on disk while the job reads it fails the run at the
// next save, naming the file; outputs saved before stay.
void TestJobs::sourceChangedDuringRun()
{
    QFETCH(Job, job);
    QFETCH(QString, when);
    QFETCH(QStringList, kept);
    QTemporaryDir dir;
    const QString source = TestPdf::makeNumbered(dir.filePath("srcChanging.pdf"), "S", 12);
    const QString good = TestPdf::makeNumbered(dir.filePath("srcGood.pdf"), "G", 2);
    Recorder recorder;
    // Lets the cut happen once. The event can match again later, and halving the file a second
    // time would change the case being tested.
    bool cut = false;
    recorder.during = [&](const QString &what) {
        if (!cut && what.startsWith(when)) {
            cut = true;
            QFile::resize(source, QFileInfo(source).size() / 2);
        }
    };
    const QString message = failureOf([&] { runJob(job, {source, good}, dir.path(), recorder); });
    // Makes sure that the awaited event came; without it the run would have met no changed file
    // and the checks would say nothing.
    QVERIFY(cut);
    QCOMPARE(message, QDir::toNativeSeparators(source) + " changed while it was being read");
    QCOMPARE(outputsIn(dir.path()), kept);
}

void TestJobs::finishingInformation()
{
    QCOMPARE(creatorText(), QStringLiteral("Folidex (" FOLIDEX_MAKER_HOST ")"));

    QTemporaryDir dir;
    MergeOptions options;
    options.sources = {{TestPdf::makeNumbered(dir.filePath("a.pdf"), "A", 1), {}},
                       {TestPdf::makeNumbered(dir.filePath("b.pdf"), "B", 1), {}}};
    options.destination = dir.filePath("out.pdf");
    // Without a watermark the position fields are not looked at.
    ProtectionSettings protection;
    // A text that is no number would fail if it were read, so the merge going through shows that
    // it was not.
    protection.watermarkX = QStringLiteral("not a number");
    Recorder recorder;
    const QString year = QString::number(QDate::currentDate().year());
    _runMerge(options, protection, recorder);
    // The entries are read with pdfinfo, a tool independent of the library that wrote them. Both
    // dates are checked for the current year only, as the exact time is not known.
    const QString info = pdfInfo(options.destination);
    QVERIFY2(info.contains(QRegularExpression("Creator: +Folidex \\(" FOLIDEX_MAKER_HOST "\\)\n")), qPrintable(info));
    QVERIFY2(info.contains(QRegularExpression("CreationDate: .*" + year)), qPrintable(info));
    QVERIFY2(info.contains(QRegularExpression("ModDate: .*" + year)), qPrintable(info));
    QVERIFY2(info.contains(QRegularExpression("Encrypted: +no")), qPrintable(info));
}

void TestJobs::finishingPassword()
{
    QTemporaryDir dir;
    SplitOptions options = splitOptions(TestPdf::makeNumbered(dir.filePath("src.pdf"), "P", 2), dir.path());
    ProtectionSettings protection;
    // The password has a blank and a letter outside ASCII, so its encoding must be the same for
    // the library that writes and for the two tools that read.
    protection.outputPdfPassword = QStringLiteral("s3cret wörd");
    Recorder recorder;
    _runSplit(options, protection, recorder);
    for (const QString &file : recorder.written) {
        QVERIFY(TestPdf::needsPassword(file));
        // Without the password no page can be read, so the protection covers the content and not
        // just a flag in the file.
        QVERIFY(TestPdf::pageLabels(file).isEmpty());
        QVERIFY(pdfInfo(file, protection.outputPdfPassword).contains(QStringLiteral("Creator:")));
    }
    QCOMPARE(outputsIn(dir.path(), protection.outputPdfPassword), (QStringList{"out_1=P1", "out_2=P2"}));
}

void TestJobs::finishingWithoutPagesLoadsNoPicture()
{
    // Neither the picture nor the position is usable, and either would raise an error if looked
    // at. With no page to mark, _finishDocument must return without touching them.
    ProtectionSettings protection;
    protection.watermarkPath = QStringLiteral("/nonexistent/picture.png");
    protection.watermarkX = QStringLiteral("x");
    const PdfSharp::PdfDocumentPtr empty = PdfSharp::CoPdfDocument();
    _finishDocument(empty, protection);
    QCOMPARE(empty->pageCount(), 0);
}

void TestJobs::finishingWatermark()
{
    QTemporaryDir dir;
    SplitOptions options = splitOptions(TestPdf::makeNumbered(dir.filePath("src.pdf"), "P", 3), dir.path());
    options.filesCount = QStringLiteral("2");
    ProtectionSettings protection;
    // The picture lies among the outputs and its name does not start with "src", so the listing
    // below shows it as "mark=", with no labels.
    protection.watermarkPath = makeWatermark(dir.filePath("mark.png"));
    // The position is read by the same rules as other numbers: a blank in front is allowed, and
    // "$32" is hexadecimal for 3 * 16 + 2 = 50.
    protection.watermarkX = QStringLiteral(" 100");
    protection.watermarkY = QStringLiteral("$32"); // 50
    protection.outputPdfPassword = QStringLiteral("pw");
    Recorder recorder;
    _runSplit(options, protection, recorder);
    QCOMPARE(recorder.written.size(), 2);
    for (const QString &file : recorder.written) {
        const PdfTools::Run check = PdfTools::run(QStringLiteral("qpdf"), {"--check", "--password=pw", file});
        QVERIFY(check.finished);
        QCOMPARE(check.exitCode, 0);
        // Without the tool only the pixels go unchecked: the loop still runs qpdf on the other
        // file, and the test is marked as skipped at its very end, after the remaining checks.
        if (!PdfTools::available(QStringLiteral("pdftoppm")))
            continue;
        const QImage page = render(file, protection.outputPdfPassword);
        // At 72 dpi one pixel is one point, so pixel positions below can be read directly as the
        // watermark's coordinates.
        QCOMPARE(page.size(), QSize(612, 792));
        // Half-transparent red over white, from (100, 50) to (120, 60) from
        // the top-left corner; white around it.
        QVERIFY(near(page.pixel(101, 51), 255, 127, 127));
        QVERIFY(near(page.pixel(118, 58), 255, 127, 127));
        // One point on each side, two pixels off the edges: left at 98, right at 122, above at 48
        // and below at 62. Together they pin both the place and the size of the picture.
        for (const QPoint &outside : {QPoint(98, 55), QPoint(122, 55), QPoint(110, 48), QPoint(110, 62)})
            QVERIFY2(near(page.pixel(outside), 255, 255, 255),
                     qPrintable(QStringLiteral("%1,%2").arg(outside.x()).arg(outside.y())));
    }
    // The pages keep their own content.
    QCOMPARE(outputsIn(dir.path(), protection.outputPdfPassword), (QStringList{"mark=", "out_1=P1 P2", "out_2=P3"}));
    if (!PdfTools::available(QStringLiteral("pdftoppm")))
        QSKIP("The watermark's pixels were not checked: pdftoppm sees them, Windows has none, and wine cannot wait "
              "for the host's (see PdfTools.h)");
}

void TestJobs::finishingWatermarkLeavesContentUnread_data()
{
    QTest::addColumn<Job>("job");
    QTest::newRow("split") << Job::Split;
    QTest::newRow("split on threads") << Job::SplitThreaded;
    QTest::newRow("merge") << Job::Merge;
    QTest::newRow("mix") << Job::Mix;
}

void TestJobs::finishingWatermarkLeavesContentUnread()
{
    // Pages whose content qpdf cannot decode get the watermark all the same,
    // and keep their content stream as it was stored.
    QFETCH(Job, job);
    QTemporaryDir dir;
    const QByteArray raw("these bytes are no zlib stream");
    TestPdf::Options options;
    // The content claims to be compressed but is not, so any attempt to decode it on the way
    // fails. The tag "old" lets the stream be recognised again in the output.
    options.storedContent = {QStringLiteral("old"), "/FlateDecode", {}, raw, {}};
    const QString source = dir.filePath("src.pdf");
    TestPdf::make(source, TestPdf::labels(QStringLiteral("P"), 2), options);
    ProtectionSettings protection;
    protection.watermarkPath = makeWatermark(dir.filePath("mark.png"));
    protection.watermarkX = QStringLiteral("100");
    protection.watermarkY = QStringLiteral("50");
    Recorder recorder;
    QStringList written;
    const QString failure = failureOf([&] {
        written = runJob(job, {source, source}, dir.path(), recorder, protection);
    });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(!written.isEmpty());
    for (const QString &file : written) {
        // One picture for the file, not for each page: the merged output has four pages, and all
        // of them use the same one.
        QCOMPARE(TestPdf::images(file).size(), 1);
        const QList<QList<TestPdf::StreamSample>> pages = TestPdf::contentStreams(file);
        QVERIFY(!pages.isEmpty());
        for (const QList<TestPdf::StreamSample> &streams : pages) {
            // The page's own stream stands in the middle of three, with one added before and one
            // after it. Tag, filter and bytes of the middle one are compared to show it was
            // carried over without being decoded.
            QCOMPARE(streams.size(), 3);
            QCOMPARE(streams[1].tag, QStringLiteral("old"));
            QCOMPARE(streams[1].filter, QByteArray("/FlateDecode"));
            QCOMPARE(streams[1].raw, raw);
        }
    }
    if (!PdfTools::available(QStringLiteral("pdftoppm")))
        QSKIP("The watermark's pixels were not checked: pdftoppm sees them, Windows has none, and wine cannot wait "
              "for the host's (see PdfTools.h)");
    const QImage page = render(written.first());
    // The same two places as in finishingWatermark: one inside the picture and one just left of
    // it. The watermark shows although the page's own content cannot be drawn.
    QVERIFY(near(page.pixel(101, 51), 255, 127, 127));
    QVERIFY(near(page.pixel(98, 55), 255, 255, 255));
}

void TestJobs::finishingWatermarkFailures_data()
{
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("y");
    QTest::addColumn<QString>("error");

    QTest::newRow("x with trailing blank") << "mark.png"
                                           << "5 "
                                           << "5"
                                           << "'5 ' is not a valid integer value for Integer type";
    QTest::newRow("empty y") << "mark.png"
                             << "5"
                             << ""
                             << "'' is not a valid integer value for Integer type";
    // Position and picture are both bad, and the message names the picture, so it is loaded before
    // the numbers are read.
    QTest::newRow("missing picture reported first") << "gone.png"
                                                    << "x"
                                                    << "y"
                                                    << "gone.png";
}

void TestJobs::finishingWatermarkFailures()
{
    QFETCH(QString, picture);
    QFETCH(QString, x);
    QFETCH(QString, y);
    QFETCH(QString, error);

    QTemporaryDir dir;
    makeWatermark(dir.filePath("mark.png"));
    MergeOptions options;
    options.sources = {{TestPdf::makeNumbered(dir.filePath("a.pdf"), "A", 1), {}},
                       {TestPdf::makeNumbered(dir.filePath("b.pdf"), "B", 1), {}}};
    options.destination = dir.filePath("out.pdf");
    ProtectionSettings protection;
    protection.watermarkPath = dir.filePath(picture);
    protection.watermarkX = x;
    protection.watermarkY = y;
    Recorder recorder;
    // The rows fail with different types, a bad number or an engine error, so their common base is
    // caught and the text compared. A part of the text is enough, as the message for the picture
    // has its full path.
    try {
        _runMerge(options, protection, recorder);
        QFAIL("the merge did not fail");
    } catch (const std::runtime_error &e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(error), e.what());
    }
    // The watermark is dealt with before the save, so a failure there leaves no output behind.
    QVERIFY(!QFileInfo::exists(options.destination));
}

// Starts the tests with a QCoreApplication, which needs no display; the pictures are handled with
// QImage, which works without one. The .moc include after it is needed because the class with
// Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestJobs)
#include "tst_jobs.moc"
