// The engine module against small PDFs made by TestPdf, through the same
// creators the program uses.

#include "PdfTools.h"
#include "ProcessThreads.h"
#include "TestPdf.h"

#include "engine/PdfSharp.h"
#include "engine/qpdf/Limits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include <atomic>
#include <csignal>
#include <future>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>

using namespace PdfSharp;
using TestPdf::Encryption;
using TestPdf::LinkKind;

namespace {

using Pick = QPair<int, int>;   // source number, page index
using Tree = QList<QList<int>>; // see TestPdf::pageTree

using LinkPairs = QList<QPair<QString, QString>>;
using TestPdf::Bookmark;

// An outline in short: "depth title page" per item (page -1 for none, or
// the web address), as TestPdf::outline reads it.
QStringList outlineOf(const QString &path)
{
    // One string per item, in the order TestPdf::outline gives them, so that a test compares a
    // whole outline as one list. The styled item A.1 of outlineSource() reads "1 A.1 1 [ 1 0 0 ]
    // 3": depth 1, the title, page index 1, then the style.
    QStringList items;
    for (const TestPdf::OutlineEntry &entry : TestPdf::outline(path)) {
        // The four texts go into a single arg() call, which fills its places in one pass, so a
        // title that itself holds something like %3 is not taken for a place. A web address stands
        // where the page number would. An open item gets no word for it, a closed one gets "
        // closed".
        items.append(QStringLiteral("%1 %2 %3%4%5")
                         .arg(entry.depth)
                         .arg(entry.title, entry.uri.isEmpty() ? QString::number(entry.page) : entry.uri,
                              entry.open ? QString() : QStringLiteral(" closed"),
                              entry.style.isEmpty() ? QString() : QLatin1Char(' ') + entry.style));
    }
    return items;
}

// Pages N1..N6 with the outline
//   Part A (N1)         Part B (N5)        Web (a web address)
//     A.1 (N2)            B.1 (N6)           W.1 (N3)
//     A.2 (N3, closed)    B.2 (no target)
//       A.2.a (N4, named)   B.2.a (N6)
QString outlineSource(const QString &path)
{
    TestPdf::Options options;
    // Each entry gives the title, the page index (-1 for no target), a web address, whether it
    // leads there through a named destination, whether it is open, its children and, where given,
    // whether it is styled. Pages count from 0, so the 3 of A.2.a means N4. bookmarks(),
    // bookmarksOfSeveralSources() and outlineOfASource() spell out lists that follow from this
    // shape: a change here changes them too.
    options.bookmarks = {
        {QStringLiteral("Part A"),
         0,
         {},
         false,
         true,
         {{QStringLiteral("A.1"), 1, {}, false, true, {}, true},
          {QStringLiteral("A.2"), 2, {}, false, false, {{QStringLiteral("A.2.a"), 3, {}, true, true, {}}}}}},
        {QStringLiteral("Part B"),
         4,
         {},
         false,
         true,
         {{QStringLiteral("B.1"), 5, {}, false, true, {}},
          {QStringLiteral("B.2"), -1, {}, false, true, {{QStringLiteral("B.2.a"), 5, {}, false, true, {}}}}}},
        {QStringLiteral("Web"),
         -1,
         QStringLiteral("https://example.org/"),
         false,
         true,
         {{QStringLiteral("W.1"), 2, {}, false, true, {}}}},
    };
    TestPdf::make(path, TestPdf::labels(QStringLiteral("N"), 6), options);
    return path;
}

// An empty password takes the overload without one. That is the way the tests see what happens
// when a protected file is opened and no password was given, as against a wrong one.
PdfDocumentPtr openPdf(const QString &path, const QString &password = {})
{
    return password.isEmpty() ? CoPdfReaderClass()->open(path, OpenModeImport)
                              : CoPdfReaderClass()->open(path, password, OpenModeImport);
}

// The damage an output met in its sources' structure, as "file: warning".
QStringList sourceWarnings(const PdfDocumentPtr &out)
{
    // The tests call this after save(), since damage in fields, outlines and names may come to
    // light as late as that. Each line starts with the source's file, so a test can check which
    // source a warning was told against.
    QStringList lines;
    for (const auto &[file, text] : out->takeSourceWarnings())
        lines.append(file + QStringLiteral(": ") + text);
    return lines;
}

// Builds an output from pages of several sources in the order of picks. A pick is (index into
// sources, page index), both from 0: {1, 1}, {0, 2} takes the second page of the second source,
// then the third of the first. A pick may come twice, and one document may stand at several places
// in sources. Nothing is written until the caller saves the result.
PdfDocumentPtr compose(const QList<PdfDocumentPtr> &sources, const QList<Pick> &picks)
{
    PdfDocumentPtr out = CoPdfDocument();
    for (const Pick &pick : picks)
        out->addPage(sources.at(pick.first)->pages()->item(pick.second));
    return out;
}

// What an operation threw: the engine's errors come as EOleException.
struct Failure
{
    // The kind is what a caller can act on (a password is missing, the file exists, the save was
    // stopped); the message is for people. The flag fromEngine tells which of the two exception
    // types arrived, so a test can insist on the one that the engine's callers are to see.
    ErrorKind kind;
    QString message;
    bool fromEngine;
};

// Runs the callable and turns an engine exception into a value: no value means that nothing was
// thrown. Tests can so check for a failure and for its absence with the same call, and go on to
// compare kind and message. Exceptions of other types are not caught and pass through to the
// caller.
template<typename F>
std::optional<Failure> errorOf(F &&f)
{
    try {
        f();
    } catch (const EOleException &e) {
        // The message is copied out of the exception, which is gone once the handler ends.
        return Failure{e.kind(), e.message(), true};
    } catch (const EngineError &e) {
        return Failure{e.kind(), e.message(), false};
    }
    return std::nullopt;
}

// Names a pixel's colour with room for what rendering does to it: a channel above 180 counts as
// full, one below 80 as empty. (200, 40, 40) is "red"; (128, 128, 128) falls between the limits
// and is "other", so a blurred or blended pixel matches no expected colour.
QString colorAt(const QImage &image, int x, int y)
{
    const QColor c = image.pixelColor(x, y);
    auto high = [](int v) { return v > 180; };
    auto low = [](int v) { return v < 80; };
    if (high(c.red()) && high(c.green()) && high(c.blue()))
        return QStringLiteral("white");
    if (high(c.red()) && low(c.green()) && low(c.blue()))
        return QStringLiteral("red");
    if (low(c.red()) && high(c.green()) && low(c.blue()))
        return QStringLiteral("green");
    if (low(c.red()) && low(c.green()) && high(c.blue()))
        return QStringLiteral("blue");
    if (low(c.red()) && low(c.green()) && low(c.blue()))
        return QStringLiteral("black");
    return QStringLiteral("other");
}

} // namespace

// QTest keeps the cells of a data table as variants, so a type used in addColumn() and QFETCH has
// to be known to the meta-type system. The macro has to stand at global scope, before the first
// use of the type in a data function.
Q_DECLARE_METATYPE(TestPdf::Options)
Q_DECLARE_METATYPE(TestPdf::FieldListing)

class TestEngine : public QObject
{
    Q_OBJECT

private:
    // One folder for the whole run, removed with the test object. The tests and their rows share
    // it and reuse names ("plain.pdf", "damaged.pdf" and others are made by several of them), so
    // each test has to write a file itself before it reads it. Tests that compare a folder's
    // listing use a QTemporaryDir of their own for that reason.
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // With fields, a text field on every page too, which sends the file down
    // qpdf's copy.
    QString linkSource(const QString &name, const QString &prefix, bool fields = false);

private slots:
    void openFailures_data();
    void openFailures();
    void recoverableDamageOpensWithWarnings();
    void specialFilesAreRefused_data();
    void specialFilesAreRefused();
    void pagesAreThoseOfTheTree_data();
    void pagesAreThoseOfTheTree();
    void nonPageEntriesLeftOut_data();
    void nonPageEntriesLeftOut();
    void unreadablePageTrees_data();
    void unreadablePageTrees();
    void damageInPlainWords_data();
    void damageInPlainWords();
    void contentsReadAhead();
    void treeOfNothingHasNoPages();
    void sourceChangedBeforeSave_data();
    void sourceChangedBeforeSave();
    void encryptedInputs_data();
    void encryptedInputs();
    void pageIndexOutsideRange();
    void appendPages_data();
    void appendPages();
    void links_data();
    void links();
    void linksOfTheSameFileTwice();
    void noPagesDraggedIn();
    void formFieldsStayAlive();
    void formFieldsListedOnce_data();
    void formFieldsListedOnce();
    void damagedFormsCopiedTwice_data();
    void damagedFormsCopiedTwice();
    void deeplyNestedFormFields_data();
    void deeplyNestedFormFields();
    void sameFileOpenedTwice();
    void twoOpeningsAreTwoSources();
    void formPagesRepeatedAndSplit_data();
    void formPagesRepeatedAndSplit();
    void buttonActionsFollowTheirCopy();
    void actionsFollowTheirPages_data();
    void actionsFollowTheirPages();
    void sourcesOutliveTheirHandles();
    void bookmarks_data();
    void bookmarks();
    void bookmarksOfSeveralSources_data();
    void bookmarksOfSeveralSources();
    void namedDestinations_data();
    void namedDestinations();
    void settledSourcesLetGo_data();
    void settledSourcesLetGo();
    void settledSourceChangedOnDisk_data();
    void settledSourceChangedOnDisk();
    void largeSettledSourcesEmptiedAsWalked();
    void noThreadOutlivesSave_data();
    void noThreadOutlivesSave();
    void expectedMemoryFollowsObjects();
    void expectedMemoryOfOddTrailers_data();
    void expectedMemoryOfOddTrailers();
    void pageLabels_data();
    void pageLabels();
    void pageLabelStarts_data();
    void pageLabelStarts();
    void attachments();
    void pageModeOfFirstSource_data();
    void pageModeOfFirstSource();
    void damagedStructure_data();
    void damagedStructure();
    void outlineItems_data();
    void outlineItems();
    void outlineOfASource();
    void damagedOutlineItems();
    void description();
    void metadataBroughtInLine();
    void saveOverOwnSource();
    void failedSaveLeavesNothing();
    void stopCheckEndsSave_data();
    void stopCheckEndsSave();
    void stoppedPrepareIsDoneAgain_data();
    void stoppedPrepareIsDoneAgain();
#ifdef Q_OS_UNIX
    // Windows has neither; tst_windowsfiles checks what it keeps instead.
    void saveKeepsFileMode();
    // Named pipes, device nodes and symbolic links as POSIX has them (a
    // QFile::link on Windows makes a shortcut, a file like any other).
    void saveWritesOnlyOverRegularFiles_data();
    void saveWritesOnlyOverRegularFiles();
    void saveThroughChainOfLinks();
#endif
    void saveNewNeverReplaces();
    void saveNewFromManyThreads();
    void stagedSaves();
    void stagedSavesStopAtTheFirstFailure();
    void outputFile();
    void informationAndSecurity();
    void pictures_data();
    void pictures();
    void gifWithTransparency();
    void pictureFailures_data();
    void pictureFailures();
    void pictureStoredOncePerDocument();
    void drawPlacement_data();
    void drawPlacement();
    void drawLeavesContentUnread_data();
    void drawLeavesContentUnread();
    void documentsInSeparateThreads();
};

QString TestEngine::linkSource(const QString &name, const QString &prefix, bool fields)
{
    TestPdf::Options options;
    options.fields = fields;
    // Each link is {page it stands on, page it leads to, how it names its target}, pages counted
    // from 0. The five cover an explicit destination, a GoTo action, and named destinations by
    // string and by name. Page 0 has two links, so a test can keep one target and drop the other.
    options.links = {{0, 2, LinkKind::Explicit},
                     {0, 1, LinkKind::Explicit},
                     {2, 0, LinkKind::GoToAction},
                     {1, 3, LinkKind::NamedString},
                     {3, 1, LinkKind::NamedName}};
    TestPdf::make(path(name), TestPdf::labels(prefix, 4), options);
    return path(name);
}

void TestEngine::openFailures_data()
{
    QTest::addColumn<QString>("name");
    // Null and empty differ here: QByteArray() is null and openFailures() writes no file for it,
    // while QByteArray("") is empty but not null and gives a file of no bytes. Exchanging them
    // would turn the row "empty" into a second row "missing".
    QTest::addColumn<QByteArray>("content"); // written when not null
    QTest::addColumn<QString>("cause");
    QTest::newRow("missing") << "missing.pdf" << QByteArray() << "does not exist";
    QTest::newRow("folder") << "folder.pdf" << QByteArray() << "folder";
    QTest::newRow("empty") << "empty.pdf" << QByteArray("") << "empty";
    QTest::newRow("not a PDF") << "text.pdf" << QByteArray("just some text\n") << "not a PDF file";
    // The header is there, so this counts as a PDF, but the catalog's dictionary is cut off and no
    // page can be found. It has to be told as damage, not as a file of another kind like the row
    // before it.
    QTest::newRow("truncated") << "truncated.pdf" << QByteArray("%PDF-1.4\n1 0 obj\n<< /Type /Catalog") << "damaged";
}

void TestEngine::openFailures()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, cause);
    const QString file = path(name);
    // The row "folder" has null content too, so it is told apart by its name: a folder is made
    // where the file would be.
    if (name == QLatin1String("folder.pdf"))
        QDir().mkpath(file);
    if (!content.isNull()) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
    // The three checks that follow hold for each row: a general failure and not one about
    // passwords, thrown as the type that fromEngine stands for, with the path in native form and
    // the cause in its text.
    const auto error = errorOf([&] { openPdf(file); });
    QVERIFY(error);
    QCOMPARE(error->kind, ErrorKind::General);
    QVERIFY(error->fromEngine);
    QVERIFY2(error->message.contains(QDir::toNativeSeparators(file)), qPrintable(error->message));
    QVERIFY2(error->message.contains(cause), qPrintable(error->message));
}

void TestEngine::recoverableDamageOpensWithWarnings()
{
    const QString file = TestPdf::makeNumbered(path("damaged.pdf"), QStringLiteral("D"), 3);
    // With its cross-reference table broken, the file can be read after the table is rebuilt from
    // the objects. The engine has to open it all the same, with all three pages, and has to say
    // that something was wrong through warnings().
    TestPdf::breakXref(file);
    PdfDocumentPtr doc = openPdf(file);
    QCOMPARE(doc->pageCount(), 3);
    QVERIFY(!doc->warnings().isEmpty());
    // Taking the pages in another order and leaving one out shows that the objects found by the
    // repair can be copied, not just counted.
    compose({doc}, {{0, 2}, {0, 0}})->save(path("repaired.pdf"));
    QCOMPARE(TestPdf::pageLabels(path("repaired.pdf")), QStringList({"D3", "D1"}));
}

void TestEngine::specialFilesAreRefused_data()
{
    QTest::addColumn<QString>("kind");
#ifdef Q_OS_WIN
    QTest::newRow("named pipe") << "pipe";
    QTest::newRow("device") << "device";
#else
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("device") << "device";
#endif
}

// Opening a FIFO for reading waits for a writer, reading a Windows pipe or
// device may wait for ever; a source must not.
void TestEngine::specialFilesAreRefused()
{
    QFETCH(QString, kind);
#ifdef Q_OS_WIN
    QString file = QStringLiteral("NUL");
    HANDLE server = INVALID_HANDLE_VALUE;
    if (kind == QLatin1String("pipe")) {
        // The process id in the name keeps two runs of the tests on one machine from claiming the
        // same pipe.
        file = QStringLiteral("\\\\.\\pipe\\folidex-test-%1").arg(GetCurrentProcessId());
        server = CreateNamedPipeW(reinterpret_cast<const wchar_t *>(file.utf16()), PIPE_ACCESS_DUPLEX,
                                  PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
        QVERIFY(server != INVALID_HANDLE_VALUE);
    }
    // Runs on each way out of the test, the failed checks included, since those return from the
    // function. The timeout branch below swaps the handle for INVALID_HANDLE_VALUE when it closes
    // it, so the guard does not close it a second time.
    const auto closeServer = qScopeGuard([&] {
        if (server != INVALID_HANDLE_VALUE)
            CloseHandle(server);
    });
#else
    QString file = QStringLiteral("/dev/null");
    if (kind == QLatin1String("fifo")) {
        file = path("pipe.pdf");
        // Nobody opens the other end of the pipe: a plain open for reading would block here until
        // a writer came, which is the case under test.
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    }
#endif
    // The open runs on a thread of its own so that this one can give up after 30 seconds. The
    // future of std::async waits for its thread when it is destroyed, so before the test fails the
    // blocked open has to be brought to return, or the failure would hang as well.
    auto opened = std::async(std::launch::async, [file] { return errorOf([&] { openPdf(file); }); });
    if (opened.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
#ifdef Q_OS_WIN
        // A read of the pipe ends when the server goes.
        CloseHandle(std::exchange(server, INVALID_HANDLE_VALUE));
        opened.wait();
#else
        // Lets the blocked open return, so the test can end.
        const int writer = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_NONBLOCK);
        opened.wait();
        if (writer >= 0)
            ::close(writer);
#endif
        QFAIL("opening waited for a writer");
    }
    const auto error = opened.get();
    QVERIFY(error);
    QVERIFY2(error->message.contains(file), qPrintable(error->message));
    QVERIFY2(error->message.contains("not a regular file"), qPrintable(error->message));
}

void TestEngine::pagesAreThoseOfTheTree_data()
{
    // A tree is a list of nodes, node 0 being the root. In a node's list, n stands for node n and
    // ~i for page i; ~i is negative, so the two cannot be mixed up (~0 is -1, ~3 is -4).
    QTest::addColumn<Tree>("nodes");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("rootCount");
    QTest::newRow("count claims fewer") << Tree{{~0, ~1, ~2, ~3, ~4}} << 5 << 1;
    QTest::newRow("count claims none") << Tree{{~0, ~1, ~2, ~3, ~4}} << 5 << 0;
    QTest::newRow("count claims more") << Tree{{~0}} << 1 << 2147483647;
    QTest::newRow("count beyond 32 bits") << Tree{{~0, ~1}} << 2 << 0x7fffffff;
    // Traced depth first: the root lists node 1 and page 3, node 1 lists page 0 and node 2, node 2
    // lists pages 1 and 2. The pages come out as 0, 1, 2, 3, four of them, in the order of the
    // labels.
    QTest::newRow("inner nodes") << Tree{{1, ~3}, {~0, 2}, {~1, ~2}} << 4 << 1;
    // The deepest tree that is still read. unreadablePageTrees() has the one with a level more,
    // which is refused, so the two rows together pin the limit from both sides.
    QTest::newRow("as deep as allowed") << TestPdf::chainOfNodes(256) << 1 << 1;
}

// The pages are what the tree holds, whatever its root's /Count claims; a
// wrong count is damage, and said so.
void TestEngine::pagesAreThoseOfTheTree()
{
    QFETCH(Tree, nodes);
    QFETCH(int, pages);
    QFETCH(int, rootCount);
    // The labels are T1, T2 and so on, written into the pages' content. Comparing them after a
    // save shows which pages arrived and in what order, which a page count could not.
    const QStringList labels = TestPdf::labels(QStringLiteral("T"), pages);
    const QString file = TestPdf::writeBytes(path("tree.pdf"), TestPdf::pageTree(nodes, labels, rootCount));
    PdfDocumentPtr doc = openPdf(file);
    QCOMPARE(doc->pageCount(), pages);
    QCOMPARE(doc->pages()->count(), pages);
    // A root count that is right gives no warning at all, as in the row with 256 levels, where it
    // claims 1 and holds 1. For five pages under a count of 1 the text is "its page tree claims 1
    // page but holds 5"; a count of 0 takes the plural.
    const QStringList expected = rootCount == pages
        ? QStringList()
        : QStringList{QStringLiteral("its page tree claims %1 %2 but holds %3")
                          .arg(rootCount)
                          .arg(rootCount == 1 ? "page" : "pages")
                          .arg(pages)};
    QCOMPARE(doc->warnings(), expected);
    QList<Pick> all;
    for (int i = 0; i < pages; ++i)
        all.append({0, i});
    compose({doc}, all)->save(path("tree-out.pdf"));
    QCOMPARE(TestPdf::pageLabels(path("tree-out.pdf")), labels);
    // The index just past the last page fails even where the root claims 2147483647 pages: the
    // range checked against is that of the pages found.
    QVERIFY(errorOf([&] { doc->pages()->item(pages); }));
}

void TestEngine::nonPageEntriesLeftOut_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QString>("kind");
    QTest::newRow("number") << QByteArray("7") << "a number";
    QTest::newRow("string") << QByteArray("(page)") << "a string";
    QTest::newRow("name") << QByteArray("/Page") << "a name";
    // The reference inside the array names an object, but what the tree lists is the array itself.
    // It is not looked into.
    QTest::newRow("array") << QByteArray("[4 0 R]") << "an array";
    QTest::newRow("null") << QByteArray("null") << "null";
    // A reference that leads nowhere reads as null in a PDF, but it is told in words of its own,
    // apart from the literal null of the row before.
    QTest::newRow("missing object") << QByteArray("99 0 R") << "a reference to an object the file does not hold";
    QTest::newRow("object number too large")
        << QByteArray("4294967296 0 R") << "a reference to an object the file does not hold";
    QTest::newRow("stream") << QByteArray("stream") << "a stream";
}

// Entries of the page tree that are not pages are not counted, taken or
// written, wherever they stand; each is a warning against the file.
void TestEngine::nonPageEntriesLeftOut()
{
    QFETCH(QByteArray, entry);
    QFETCH(QString, kind);
    const QStringList labels{"G1", "G2", "G3"};
    // The entry stands in two of the three places given and the middle one is left empty, so odd
    // entries and pages alternate. This is why the warning is expected exactly twice further down.
    const QString file = TestPdf::writeBytes(path("gaps.pdf"), TestPdf::pagesAmong(labels, {entry, {}, entry}));
    // Reading ahead must change neither the pages nor the warnings. The file is opened afresh for
    // each round, so the second does not start from what the first has found.
    for (const bool ahead : {false, true}) {
        PdfDocumentPtr doc = openPdf(file);
        if (ahead)
            doc->readAhead();
        QCOMPARE(doc->pageCount(), 3);
        const QString left = "its page tree lists " + kind + " among its pages; it was left out";
        // qpdf may add a warning of its own about the entry.
        QCOMPARE(doc->warnings().count(left), 2);
        compose({doc}, {{0, 0}, {0, 1}, {0, 2}})->save(path("gaps-out.pdf"));
        QCOMPARE(TestPdf::pageLabels(path("gaps-out.pdf")), labels);
        QCOMPARE(TestPdf::checkProblems(path("gaps-out.pdf")), QString());
        // Three pages among five entries: index 3 is outside, although the tree lists more things
        // than that.
        QVERIFY(errorOf([&] { doc->pages()->item(3); }));
    }
}

void TestEngine::unreadablePageTrees_data()
{
    QTest::addColumn<Tree>("nodes");
    QTest::addColumn<QString>("cause");
    // Node 0 lists node 1, and node 1 lists node 0 again. A walk without a memory of where it has
    // been would not end.
    QTest::newRow("contains itself") << Tree{{~0, 1}, {~1, 0}} << "its page tree contains itself";
    // The loop does not pass through the root: node 1 lists node 2 and node 2 lists node 1. A
    // check that compared each node with the root alone would miss it.
    QTest::newRow("contains itself further down") << Tree{{1}, {2, ~0}, {~1, 1}} << "its page tree contains itself";
    // No loop here, but node 1 hangs in the tree twice. A tree has one parent per node; reading on
    // would make two pages out of one object.
    QTest::newRow("one part twice") << Tree{{1, 1}, {~0}} << "lists a part of itself more than once";
    // Each level lists the next twice: 2^40 pages from 40 nodes.
    Tree doubling;
    // Node n lists node n + 1 twice, for n from 0 to 39, and node 40 holds the one page. The walk
    // has to stop at the first repeated node: following each path would visit that page 2^40
    // times, about 1.1 million million.
    for (int n = 0; n < 40; ++n)
        doubling.append(QList<int>{n + 1, n + 1});
    doubling.append(QList<int>{~0});
    QTest::newRow("parts doubling") << doubling << "lists a part of itself more than once";
    QTest::newRow("one level too deep") << TestPdf::chainOfNodes(257) << "nested more than 256 levels deep";
    // Far beyond the limit, where a walk that called itself once per level could run out of stack.
    // It has to stop at the same depth, with the same words, as the tree that is one level too
    // deep.
    QTest::newRow("20,000 levels") << TestPdf::chainOfNodes(20000) << "nested more than 256 levels deep";
}

// Trees qpdf would loop on, multiply or overflow the stack on are refused,
// and stay refused.
void TestEngine::unreadablePageTrees()
{
    QFETCH(Tree, nodes);
    QFETCH(QString, cause);
    const QString file = TestPdf::writeBytes(path("bad-tree.pdf"), TestPdf::pageTree(nodes, {"B1", "B2"}));
    // Read ahead or not, the failure comes where the pages are read, each
    // time they are.
    for (const bool ahead : {false, true}) {
        PdfDocumentPtr doc = openPdf(file);
        if (ahead)
            doc->readAhead();
        // Asking twice, by the count and by a page, shows that a failed read is not remembered as
        // a document without pages: each of the four calls fails with the whole message.
        for (int attempt = 0; attempt < 2; ++attempt) {
            for (const auto &read : {std::function<void()>([&] { doc->pageCount(); }),
                                     std::function<void()>([&] { doc->pages()->item(0); })}) {
                const auto error = errorOf(read);
                QVERIFY(error);
                QCOMPARE(error->kind, ErrorKind::General);
                // Only the front is fixed by this comparison: section(": ", 1) takes what follows
                // the first ": " from the message itself and puts it behind the expected
                // beginning. The cause is checked on its own below.
                QCOMPARE(error->message,
                         "Cannot read the pages of " + QDir::toNativeSeparators(file) + ": "
                             + error->message.section(": ", 1));
                QVERIFY2(error->message.contains(cause), qPrintable(error->message));
            }
        }
    }
}

void TestEngine::damageInPlainWords_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("doing");
    // The objects are numbered by their place in the list: 1 the catalog, 2 the page tree, 3 the
    // page, 4 its contents. The references in the texts count on that order.
    const QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                                       TestPdf::labelStream("X")};
    // qpdf rebuilds the broken table from the object headers it finds.
    QByteArray bigNumber = TestPdf::handWritten(objects, 3);
    // 2147483648 is 2^31, one more than a signed 32-bit number can hold. Looking for the line
    // break together with "1 0 obj" hits the header of object 1 and not the middle of another
    // number.
    bigNumber.replace("\n1 0 obj", "\n2147483648 0 obj");
    QTest::newRow("object number too large") << bigNumber << "Cannot open";
}

// What is wrong is said of the file, not in the words of qpdf's internals.
void TestEngine::damageInPlainWords()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, doing);
    const QString file = TestPdf::writeBytes(path("numbers.pdf"), bytes);
    QStringList warnings;
    // The whole run is inside errorOf(), since the damage may be met at the open, while pages are
    // read or at the save. The row says through "doing" at which of them it is expected.
    const auto error = errorOf([&] {
        // As a merge of the file with itself: the second opening's pages
        // are taken from the first.
        PdfDocumentPtr out = CoPdfDocument();
        for (int round = 0; round < 2; ++round) {
            PdfDocumentPtr doc = openPdf(file);
            if (round == 1)
                doc->readAhead(); // meets the damage too, but leaves it to be told
            const int count = doc->pageCount();
            // The warnings are asked for before the pages are taken and again after it, so those
            // that come up while pages are read are looked at as well. What was collected before
            // the failure stays in the list, which lives outside the callable.
            warnings += doc->warnings();
            for (int i = 0; i < count; ++i)
                out->addPage(doc->pages()->item(i));
            warnings += doc->warnings();
        }
        out->save(path("numbers-out.pdf"));
    });
    QVERIFY(error);
    QVERIFY2(error->message.startsWith(doing + " " + QDir::toNativeSeparators(file)), qPrintable(error->message));
    QVERIFY2(error->message.contains("a number in the file is out of range"), qPrintable(error->message));
    // Neither the error nor any warning may carry the library's own phrases, such as its "integer
    // out of range" or a size given as "-byte".
    for (const QString &text : QStringList{error->message} + warnings) {
        QVERIFY2(!text.contains("integer out of range"), qPrintable(text));
        QVERIFY2(!text.contains("-byte"), qPrintable(text));
    }
}

// Reading the contents ahead meets damage deep in a page's resources, which
// a save would only meet as it wrote them, and tells it; what is written is
// the same either way.
void TestEngine::contentsReadAhead()
{
    // The damage sits three references away from the page: page 3 names font 4, font 4 names
    // descriptor 6, and behind the dictionary of 6 stands a stray 7. Counting and taking the page
    // does not need object 6, so a plain readAhead() passes it by.
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R "
        ">>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FontDescriptor 6 0 R >>", TestPdf::labelStream("X"),
        // Something before endobj, which qpdf warns about when it parses it.
        "<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 700 "
        "/Descent -200 /CapHeight 700 /StemV 80 >> 7"};
    const QString file = TestPdf::writeBytes(path("deep-damage.pdf"), TestPdf::handWritten(objects));
    TestPdf::make(path("plain.pdf"), {"P"});
    QList<QByteArray> written;
    for (const bool contents : {false, true}) {
        PdfDocumentPtr doc = openPdf(file);
        doc->readAhead();
        if (contents)
            doc->readContentsAhead();
        // With the contents read there is a warning, without them none. Both halves matter: a
        // warning in the first round would mean that readAhead() already goes as deep as
        // readContentsAhead().
        QCOMPARE(doc->warnings().isEmpty(), !contents);
        PdfDocumentPtr out = CoPdfDocument();
        out->addPage(doc->pages()->item(0));
        // The handle of this second source is gone at the end of the statement, long before the
        // save; the output has to keep what it needs of it. The page also makes the output a mix
        // of two files, not a copy of one.
        out->addPage(openPdf(path("plain.pdf"))->pages()->item(0));
        out->save(path("deep-out.pdf"));
        QFile saved(path("deep-out.pdf"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        written.append(saved.readAll());
        QCOMPARE(TestPdf::pageLabels(path("deep-out.pdf")), QStringList({"X", "P"}));
    }
    // Byte for byte, so a save has to be repeatable as well: anything in the file that changed
    // from one save to the next would fail this comparison.
    QCOMPARE(written[1], written[0]);
}

// A page tree whose kid names an object the file does not hold: appending
// that page fails, naming the file, instead of writing a page of nothing.
void TestEngine::treeOfNothingHasNoPages()
{
    // The tree's one entry names an object the file lacks: no page at all.
    const QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [9 0 R] /Count 1 >>",
                                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                                       TestPdf::labelStream("X")};
    const QString file = TestPdf::writeBytes(path("missing-kid.pdf"), TestPdf::handWritten(objects, 0));
    PdfDocumentPtr doc = openPdf(file);
    // Object 3 is a complete page, but no node lists it, so it does not count. Opening succeeds,
    // and the missing page shows as an index out of range when it is asked for.
    QCOMPARE(doc->pageCount(), 0);
    QVERIFY(errorOf([&] { doc->pages()->item(0); }));
    QCOMPARE(
        doc->warnings(),
        QStringList(
            {"its page tree lists a reference to an object the file does not hold among its pages; it was left out",
             "its page tree claims 1 page but holds 0"}));
}

void TestEngine::sourceChangedBeforeSave_data()
{
    // The column says whether the save is to fail. The three changes to the file itself fail it;
    // putting another file under the name does not, since the source goes on reading the one it
    // opened.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("fails");
    QTest::newRow("truncated") << "truncate" << true;
    QTest::newRow("rewritten in place, same size") << "rewrite" << true;
    QTest::newRow("grown") << "append" << true;
    QTest::newRow("replaced by a rename") << "rename" << false;
}

// A source changed on disk while its pages are in a document fails the save,
// naming the source; replacing its name with a new file does not touch the
// file that is open.
void TestEngine::sourceChangedBeforeSave()
{
    QFETCH(QString, change);
    QFETCH(bool, fails);
    // Thirty pages, so that a cut to a third takes away objects the save still has to read.
    const QString file = TestPdf::makeNumbered(path("changing.pdf"), QStringLiteral("C"), 30);
    PdfDocumentPtr source = openPdf(file);
    PdfDocumentPtr out = CoPdfDocument();
    for (int i = 0; i < 30; ++i)
        out->addPage(source->pages()->item(i));

    QFile disk(file);
    QVERIFY(disk.open(QIODevice::ReadWrite));
    const QByteArray bytes = disk.readAll();
    // The document was built before the change, so each branch meets a source whose pages are
    // promised but perhaps not yet read from disk.
    if (change == QLatin1String("truncate")) {
        QVERIFY(disk.resize(bytes.size() / 3));
    } else if (change == QLatin1String("rewrite")) {
        QByteArray other = bytes;
        // "(Z1)" is as long as "(C1)", so the size stays the same and cannot give the change away.
        // What is left to tell it is the modification time, which is set below.
        other.replace("(C1)", "(Z1)");
        QVERIFY(disk.seek(0));
        QCOMPARE(disk.write(other), other.size());
        // The same second as the open: the time must still tell.
        QVERIFY(disk.setFileTime(QFileInfo(file).lastModified().addMSecs(1), QFileDevice::FileModificationTime));
    } else if (change == QLatin1String("append")) {
        QVERIFY(disk.seek(bytes.size()));
        QVERIFY(disk.write("\n% more\n") > 0);
    } else {
        // The new file has two pages labelled R1 and R2. If the source were opened again by its
        // name, the thirty C labels expected at the end could not come out.
        TestPdf::makeNumbered(path("replacement.pdf"), QStringLiteral("R"), 2);
#ifdef Q_OS_WIN
        // Windows renames no file over one that is open, but lets an open
        // file be renamed (the engine's do): the old one goes aside first.
        // QFile's handle does not let it.
        disk.close();
        const auto wide = [](const QString &name) { return reinterpret_cast<const wchar_t *>(name.utf16()); };
        QVERIFY(MoveFileExW(wide(file), wide(path("replaced.pdf")), 0));
        QVERIFY(MoveFileExW(wide(path("replacement.pdf")), wide(file), 0));
#else
        QVERIFY(std::rename(qPrintable(path("replacement.pdf")), qPrintable(file)) == 0);
#endif
    }
    // Closed before the save, so that all changes have reached the file system and no second
    // handle of this test is in the way.
    disk.close();

    const QString target = path("changed-out.pdf");
    const auto error = errorOf([&] { out->save(target); });
    // The renamed case ends here: no error, and all thirty pages of the file as it was opened.
    if (!fails) {
        QVERIFY2(!error, error ? qPrintable(error->message) : "");
        QCOMPARE(TestPdf::pageLabels(target), TestPdf::labels(QStringLiteral("C"), 30));
        return;
    }
    QVERIFY(error);
    // The whole message is compared, with the source's path in it and not the target's: the user
    // has to learn which of the inputs changed. No target may exist afterwards, not even a partial
    // one.
    QCOMPARE(error->message, QDir::toNativeSeparators(file) + " changed while it was being read");
    QVERIFY(!QFileInfo::exists(target));
}

void TestEngine::encryptedInputs_data()
{
    QTest::addColumn<Encryption>("method");
    QTest::addColumn<QString>("password");
    // True where the password is stored in PDFDocEncoding, which the older methods use for
    // characters outside ASCII; AES 256 takes UTF-8. The engine gets the same text in both cases
    // and has to try the form that fits the file.
    QTest::addColumn<bool>("pdfDoc");
    const QString plain = QStringLiteral("secret");
    const QString accented = QString::fromUtf8("pässwörd€");
    QTest::newRow("RC4 40") << Encryption::Rc4_40 << plain << false;
    QTest::newRow("RC4 128") << Encryption::Rc4_128 << plain << false;
    QTest::newRow("AES 128") << Encryption::Aes128 << plain << false;
    QTest::newRow("AES 256") << Encryption::Aes256 << plain << false;
    QTest::newRow("RC4 128, non-ASCII in PDFDoc") << Encryption::Rc4_128 << accented << true;
    QTest::newRow("AES 128, non-ASCII in PDFDoc") << Encryption::Aes128 << accented << true;
    QTest::newRow("AES 256, non-ASCII") << Encryption::Aes256 << accented << false;
}

void TestEngine::encryptedInputs()
{
    QFETCH(Encryption, method);
    QFETCH(QString, password);
    QFETCH(bool, pdfDoc);
    TestPdf::Options options;
    options.encryption = method;
    options.userPassword = password;
    // The owner password differs from the user password, so opening with the latter shows that the
    // user password itself is accepted.
    options.ownerPassword = password + QStringLiteral("-owner");
    options.pdfDocPasswords = pdfDoc;
    const QString file = path(QStringLiteral("locked-%1.pdf").arg(QTest::currentDataTag()));
    TestPdf::make(file, TestPdf::labels(QStringLiteral("E"), 2), options);

    const auto missing = errorOf([&] { openPdf(file); });
    QVERIFY(missing);
    QVERIFY(missing->fromEngine);
    // Asking for a password and rejecting one are different kinds: on the first a caller can ask
    // the user, on the second it has to say that the answer was wrong. The message of the first is
    // compared whole with the constant.
    QCOMPARE(missing->kind, ErrorKind::PasswordRequired);
    QCOMPARE(missing->message, QString::fromLatin1(PasswordRequiredMessage));

    const auto wrong = errorOf([&] { openPdf(file, QStringLiteral("nope")); });
    QVERIFY(wrong);
    QCOMPARE(wrong->kind, ErrorKind::WrongPassword);
    QVERIFY2(wrong->message.contains(QLatin1String("wrong")), qPrintable(wrong->message));

    PdfDocumentPtr doc = openPdf(file, password);
    QCOMPARE(doc->pageCount(), 2);
    // The copy is read back without a password: taking pages out of a protected file does not pass
    // the protection on to the output.
    compose({doc}, {{0, 1}})->save(path("unlocked.pdf"));
    QCOMPARE(TestPdf::pageLabels(path("unlocked.pdf")), QStringList({"E2"}));

    // Only an owner password: opens without asking.
    options.userPassword.clear();
    // Written over the same path with the user password cleared and the owner password still set.
    // Such a file is encrypted, but a reader can open it with the empty user password.
    TestPdf::make(file, TestPdf::labels(QStringLiteral("O"), 1), options);
    QCOMPARE(openPdf(file)->pageCount(), 1);
}

void TestEngine::pageIndexOutsideRange()
{
    PdfDocumentPtr doc = openPdf(TestPdf::makeNumbered(path("three.pdf"), QStringLiteral("T"), 3));
    // Just below the range, just above it and far above: for three pages the valid indexes are 0
    // to 2. The check after the loop takes page 2, so that a limit one too low would show too.
    for (int index : {-1, 3, 1000}) {
        const auto error = errorOf([&] { doc->pages()->item(index); });
        QVERIFY(error);
        QVERIFY(error->fromEngine);
        QCOMPARE(error->kind, ErrorKind::General);
    }
    QVERIFY(doc->pages()->item(2));
}

void TestEngine::appendPages_data()
{
    QTest::addColumn<QList<Pick>>("picks");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("all of one") << QList<Pick>{{0, 0}, {0, 1}, {0, 2}} << QStringList{"A1", "A2", "A3"};
    // Neither the order within a source nor the grouping by source has to hold: the output follows
    // the picks alone.
    QTest::newRow("interleaved") << QList<Pick>{{1, 1}, {0, 2}, {1, 0}, {0, 0}} << QStringList{"B2", "A3", "B1", "A1"};
    // The same page three times, twice in a row and once after a page of another source. Each pick
    // has to give a page in the output, not a reference to the one already there.
    QTest::newRow("one page many times") << QList<Pick>{{0, 1}, {0, 1}, {1, 0}, {0, 1}}
                                         << QStringList{"A2", "A2", "B1", "A2"};
}

void TestEngine::appendPages()
{
    QFETCH(QList<Pick>, picks);
    QFETCH(QStringList, labels);
    const QList<PdfDocumentPtr> sources = {
        openPdf(TestPdf::makeNumbered(path("a.pdf"), QStringLiteral("A"), 3)),
        openPdf(TestPdf::makeNumbered(path("b.pdf"), QStringLiteral("B"), 2)),
    };
    // Both sources stay open for two outputs. The second one, made from the same picks after the
    // first was saved, shows that taking and saving pages leaves a source as it was.
    PdfDocumentPtr out = compose(sources, picks);
    QCOMPARE(out->pageCount(), labels.size());
    out->save(path("out.pdf"));
    QCOMPARE(TestPdf::pageLabels(path("out.pdf")), labels);
    // The same pages once more into a second document.
    compose(sources, picks)->save(path("again.pdf"));
    QCOMPARE(TestPdf::pageLabels(path("again.pdf")), labels);
}

void TestEngine::links_data()
{
    QTest::addColumn<QList<Pick>>("picks");
    // The pairs come in the order of the output's pages and, within a page, in the order of the
    // source's links, so L1 gives L3 before L2.
    QTest::addColumn<LinkPairs>("expected");
    // Source pages L1..L4 link L1->L3, L1->L2, L3->L1 (GoTo action),
    // L2->L4 (named by string), L4->L2 (named by name); M1..M4 the same.
    QTest::newRow("in order") << QList<Pick>{{0, 0}, {0, 1}, {0, 2}, {0, 3}}
                              << LinkPairs{{"L1", "L3"}, {"L1", "L2"}, {"L2", "L4"}, {"L3", "L1"}, {"L4", "L2"}};
    QTest::newRow("reversed") << QList<Pick>{{0, 3}, {0, 2}, {0, 1}, {0, 0}}
                              << LinkPairs{{"L4", "L2"}, {"L3", "L1"}, {"L2", "L4"}, {"L1", "L3"}, {"L1", "L2"}};
    // L3 is copied before L1, so when its link is first met its target is not there yet and has to
    // be filled in later. L1 also links to L2, which is not picked: that link goes, the one to L3
    // stays.
    QTest::newRow("target copied later, other target missing")
        << QList<Pick>{{0, 2}, {0, 0}} << LinkPairs{{"L3", "L1"}, {"L1", "L3"}};
    QTest::newRow("named destinations both ways")
        << QList<Pick>{{0, 3}, {0, 1}} << LinkPairs{{"L4", "L2"}, {"L2", "L4"}};
    // Both targets of L1 are missing, so both links go. No link may be left that leads nowhere.
    QTest::newRow("no target copied") << QList<Pick>{{0, 0}} << LinkPairs{};
    QTest::newRow("repeated page") << QList<Pick>{{0, 0}, {0, 2}, {0, 0}}
                                   << LinkPairs{{"L1", "L3"}, {"L3", "L1"}, {"L1", "L3"}};
    // The pages of both sources are picked in turn. A target looked up by page number alone would
    // send M3 to L1; the expected pairs keep each link within its own source.
    QTest::newRow("two sources") << QList<Pick>{{0, 0}, {1, 2}, {0, 2}, {1, 0}}
                                 << LinkPairs{{"L1", "L3"}, {"M3", "M1"}, {"L3", "L1"}, {"M1", "M3"}};
}

void TestEngine::links()
{
    QFETCH(QList<Pick>, picks);
    QFETCH(LinkPairs, expected);
    // Sources with a form field on every page are copied by qpdf, which
    // rebuilds their widgets while their links keep qpdf's copies.
    for (const bool fields : {false, true}) {
        const QList<PdfDocumentPtr> sources = {openPdf(linkSource("links-l.pdf", QStringLiteral("L"), fields)),
                                               openPdf(linkSource("links-m.pdf", QStringLiteral("M"), fields))};
        compose(sources, picks)->save(path("linked.pdf"));
        QCOMPARE(TestPdf::links(path("linked.pdf")), expected);
        // The rest looks at form fields, which the first round's sources do not have.
        if (!fields)
            continue;
        QCOMPARE(TestPdf::checkProblems(path("linked.pdf")), QString());
        const QList<TestPdf::Field> widgets = TestPdf::fields(path("linked.pdf"));
        // Each source page carries one field, so there has to be one widget per picked page, in
        // page order; the loop compares widget i with the label of page i.
        QCOMPARE(widgets.size(), picks.size());
        QSet<int> objects;
        for (qsizetype i = 0; i < widgets.size(); ++i) {
            QVERIFY2(widgets[i].reachable, qPrintable(widgets[i].name));
            QCOMPARE(widgets[i].pageLabel, TestPdf::pageLabels(path("linked.pdf")).at(i));
            objects.insert(widgets[i].objectId);
        }
        QCOMPARE(objects.size(), widgets.size()); // a repeated page has a widget of its own
    }
}

// Links stay the source's own objects until they change. Two openings of one
// file share those objects; a link of the first opening must still lead to
// that opening's copy of its target, not to the second's, which came first.
void TestEngine::linksOfTheSameFileTwice()
{
    const QString file = linkSource("links-twice.pdf", QStringLiteral("L"));
    const QList<PdfDocumentPtr> openings = {openPdf(file), openPdf(file)};
    // The second opening's L3 is put first on purpose. Were a link resolved by the file's object
    // alone, the L1 of the first opening would find that L3, on page 0, as its target. The right
    // one is on page 3.
    compose(openings, {{1, 2}, {0, 0}, {0, 1}, {0, 2}, {0, 3}})->save(path("twice.pdf"));
    // Pages: the second opening's L3 (its link to its L1 goes, L1 is not
    // there), then the first's L1 to L4.
    QCOMPARE(TestPdf::linkPages(path("twice.pdf")), (QList<QPair<int, int>>{{1, 3}, {1, 2}, {2, 4}, {3, 1}, {4, 2}}));
    QCOMPARE(TestPdf::checkProblems(path("twice.pdf")), QString());
}

void TestEngine::noPagesDraggedIn()
{
    // Page 1 links to pages 2 and 3; copying it alone must not bring them
    // along as hidden objects.
    PdfDocumentPtr source = openPdf(linkSource("drag.pdf", QStringLiteral("L")));
    compose({source}, {{0, 0}})->save(path("single.pdf"));
    QCOMPARE(TestPdf::pageLabels(path("single.pdf")), QStringList({"L1"}));
    // Counts the page objects in the file, also those that no page tree lists. The check of the
    // labels before it would not notice pages that came along unseen.
    QCOMPARE(TestPdf::pageObjectCount(path("single.pdf")), 1);
}

void TestEngine::formFieldsStayAlive()
{
    TestPdf::Options options;
    options.fields = true;
    TestPdf::make(path("form.pdf"), TestPdf::labels(QStringLiteral("F"), 3), options);
    PdfDocumentPtr source = openPdf(path("form.pdf"));
    // Page F1 twice and F2 once. A field has to belong to the form and to a page; copying a page
    // as it is would leave its widget out of the form, or put one widget on two pages.
    compose({source}, {{0, 0}, {0, 0}, {0, 1}})->save(path("form-out.pdf"));

    const QList<TestPdf::Field> fields = TestPdf::fields(path("form-out.pdf"));
    QCOMPARE(fields.size(), 3);
    QSet<int> widgets;
    QSet<QString> names;
    for (const TestPdf::Field &field : fields) {
        QVERIFY2(field.reachable, qPrintable(field.name));
        widgets.insert(field.objectId);
        names.insert(field.name);
    }
    QCOMPARE(widgets.size(), 3); // copies of one page do not share a widget
    // The names have to differ as well as the objects, since fields of one full name are one field
    // to a viewer and would share their value. The first copies keep their names, fieldF1 and
    // fieldF2; the repeated page is the one renamed.
    QCOMPARE(names.size(), 3);
    QCOMPARE(fields[0].name, QStringLiteral("fieldF1"));
    QCOMPARE(fields[2].name, QStringLiteral("fieldF2"));

    // A document appending one of its own pages again.
    source->addPage(source->pages()->item(0));
    // The document is source and output at once here. Its own fields stay as they are, and the
    // fourth page, the copy of the first, gets a widget and a name of its own.
    source->save(path("form-own.pdf"));
    QCOMPARE(TestPdf::pageLabels(path("form-own.pdf")), QStringList({"F1", "F2", "F3", "F1"}));
    const QList<TestPdf::Field> own = TestPdf::fields(path("form-own.pdf"));
    QCOMPARE(own.size(), 4);
    QVERIFY(own[3].reachable);
    QVERIFY(own[3].objectId != own[0].objectId);
    QVERIFY(own[3].name != own[0].name);
}

void TestEngine::formFieldsListedOnce_data()
{
    QTest::addColumn<TestPdf::FieldListing>("listing");
    QTest::addColumn<QStringList>("names"); // of the form, sorted
    const QStringList plain{"fieldF1", "fieldF2", "fieldF3"};
    QTest::newRow("a field listed twice") << TestPdf::FieldListing::Twice << plain;
    // The kids' names carry the parent's in front, "group.fieldF1". That they appear in this form
    // and once each means that their place under the group won over their second listing at the
    // top.
    QTest::newRow("kids listed at the top too")
        << TestPdf::FieldListing::KidsAtTop << QStringList{"group.fieldF1", "group.fieldF2", "group.fieldF3"};
    // The widget outside the form stays there.
    QTest::newRow("a widget outside the form named as a field") << TestPdf::FieldListing::StrayNamesake << plain;
}

// Each field of a form whose field list is odd is listed once in a copy,
// under a name of its own, with all its widgets; so are those of a second
// copy of the file.
void TestEngine::formFieldsListedOnce()
{
    QFETCH(TestPdf::FieldListing, listing);
    QFETCH(QStringList, names);
    TestPdf::Options options;
    options.fields = true;
    options.fieldListing = listing;
    TestPdf::make(path("listed.pdf"), TestPdf::labels(QStringLiteral("F"), 3), options);
    // Counted in the source, not written down as a number, because the rows differ: what has to
    // hold is that the copy has as many widgets as the file it was made from.
    const qsizetype widgets = TestPdf::fields(path("listed.pdf")).size();
    const QList<PdfDocumentPtr> openings{openPdf(path("listed.pdf")), openPdf(path("listed.pdf"))};
    // The second opening is given to compose() but none of its pages is picked here. It must not
    // add anything to the output's form.
    compose(openings, {{0, 0}, {0, 1}, {0, 2}})->save(path("listed-once.pdf"));
    QCOMPARE(TestPdf::formFieldNames(path("listed-once.pdf")), names);
    QCOMPARE(TestPdf::fields(path("listed-once.pdf")).size(), widgets);
    QCOMPARE(TestPdf::checkProblems(path("listed-once.pdf")), QString());

    compose(openings, {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}})->save(path("listed-twice.pdf"));
    const QStringList both = TestPdf::formFieldNames(path("listed-twice.pdf"));
    // Twice as many names, and the set of them is as large as the list: the second copy's fields
    // were all renamed, none was merged with its namesake or dropped.
    QCOMPARE(both.size(), 2 * names.size());
    QCOMPARE(QSet<QString>(both.begin(), both.end()).size(), both.size());
    QCOMPARE(TestPdf::fields(path("listed-twice.pdf")).size(), 2 * widgets);
}

void TestEngine::damagedFormsCopiedTwice_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The text expected in the warning against the source. Two outcomes are possible: an
    // annotation that is really a part of the page tree is left out, or the page keeps its
    // annotations as plain copies because its form cannot be rebuilt.
    QTest::addColumn<QString>("told");
    const QString asTheyAre = QStringLiteral("The annotations of its pages were copied as they are");
    // One of the page's annotations is a page tree node.
    QTest::newRow("broken objects") << QByteArray("%PDF-1.4\n"
                                                  "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /AcroForm R] >>\n"
                                                  "10 0 obj\n<< /Type /Annot /Sue /Catalog /Type/Pages >>\n"
                                                  "2 0 obj\n<< /Type /Pages /Kids [3 0 R R] >>\n"
                                                  "3 0 obj\n<< /Annots [9 10 0 R] >>\n"
                                                  "trailer\n<< /Root 1 0 R >>\n")
                                    << QStringLiteral("An annotation that is part of its page tree was left out");
    // A widget whose parent field is the page tree's root, among other damage.
    QTest::newRow("field in the page tree")
        << QByteArray("%PDF-1.4\n"
                      "1 0 obj\n"
                      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] >> >>\n"
                      "endobj\n"
                      "2 0 obj\n"
                      "<< /Type /Pages /Kids [3 0 R 4 0 Rz] /Count 2 >>\n"
                      "endobj\n"
                      "3 0 obj\n"
                      "<< /Type /Pkge /Parent 2 0 R /MediaBox [4 0 200 200] /Contents 5 0 R /Annots [9 0 R 10 0 R] >>\n"
                      "endobj\n"
                      "4 0 obj\n"
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R /Resources << /Font << /F1 "
                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>\n"
                      "endobj\n"
                      "5 0 obj\n"
                      "<< /Length 33 >>\n"
                      "stream\n"
                      "BT\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377"
                      "\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377"
                      "\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377 /F1 24 Tf 36 36 Td (F1) Tj ET\n"
                      "endstream\n"
                      "endobj\n"
                      "6 0 obj\n"
                      "<< /Length 32 >>\n"
                      "stream\n"
                      "BT /F1 24 Tf 36 36 Td (Fbj\n"
                      "<< /T (mid) /Parent 7 0 R /Kids [9 0 R] >>\n"
                      "endobj\n"
                      "9 0 obj\n"
                      "<< /Type /Annot /Subtype /Widget /FT /Tx iaBox [ 0 0 595 842 ] /Parent 2 0 R /Resources << "
                      "/Font << /F1 7 0 R >> >> /Type /Page >>\n"
                      "endobj\n"
                      "4 0 obj\n"
                      "<< /Contents 6 0 R /MediaBox [ 0 0 595 842 ] /Parent 2 0 R /Resources << /Font << /F1 7 0 R >> "
                      ">> /Type /Page >>\n"
                      "endobj\n"
                      "5 0 obj\n"
                      "<< /Contents 6 0 R /MediaBox [ 0 0 595 842 ] /Parent 2 0 R /Resources << //T (w) /V (x) /Parent "
                      "8 0 R /Rect [10 10 90 30] /P 3 0 R >>\n"
                      "endobj\n"
                      "10 0 obj\n"
                      "<< /Type /Annot /Subtype /Link /Rect [100 10 190 30] /Dest [4 0 R /Fit] >>\n"
                      "endobj\n"
                      "trailer\n"
                      "<< /Root 1 0 R >>\n"
                      "%%EOF\n",
                      1239)
        << asTheyAre;
    // The widget has no parent of its own; the form's field tree reaches it
    // through a field whose parent is the page tree's root.
    QTest::newRow("form reaching the page tree") << QByteArray(
        "%PDF-1.4\n"
        "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] >> >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [9 0 R] >>\nendobj\n"
        "7 0 obj\n<< /T (top) /Kids [8 0 R] >>\nendobj\n"
        "8 0 obj\n<< /T (mid) /Parent 2 0 R /Kids [9 0 R] >>\nendobj\n"
        "9 0 obj\n<< /Type /Annot /Subtype /Widget /FT /Tx /T (w) /V (x) /Rect [10 10 90 30] /P 3 0 R >>\nendobj\n"
        "trailer\n<< /Root 1 0 R >>\n%%EOF\n") << asTheyAre;
}

// Damaged annotations and fields: qpdf failed half-way through rebuilding
// these, leaving broken objects that crashed it later (found by fuzz_pdf).
// The page is copied once, twice, and through a second opening, without
// what is not an annotation and with its widgets as plain copies, and the
// damage is told against the source.
void TestEngine::damagedFormsCopiedTwice()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, told);
    const QString file = TestPdf::writeBytes(path("forms-damaged.pdf"), bytes);
    // Two openings, so that the third set of picks can reach the same damage through another
    // document. The first two sets use the first opening alone.
    PdfDocumentPtr first = openPdf(file);
    PdfDocumentPtr second = openPdf(file);
    for (const QList<Pick> &picks : {QList<Pick>{{0, 0}}, QList<Pick>{{0, 0}, {0, 0}}, QList<Pick>{{0, 0}, {1, 0}}}) {
        const PdfDocumentPtr out = compose({first, second}, picks);
        out->save(path("forms-damaged-out.pdf"));
        // The damage ties fields and annotations to nodes of the page tree. Following such a tie
        // while copying would bring further pages along; the count of page objects has to stay
        // that of the picks.
        QCOMPARE(TestPdf::pageObjectCount(path("forms-damaged-out.pdf")), picks.size());
        const QStringList warnings = sourceWarnings(out);
        // The text has to follow the file's name and a colon, which proves that the damage is told
        // against the source and not as a fault of the output.
        QVERIFY2(warnings.join('\n').contains(file + ": " + told), qPrintable(warnings.join('\n')));
    }
}

void TestEngine::deeplyNestedFormFields_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("kept");
    QTest::newRow("50 levels") << 50 << true;
    // Exactly at the limit, which the warning words as "more than 100 levels". The last row lies
    // far beyond it and has to come back quickly.
    QTest::newRow("100 levels") << 100 << true;
    // Rebuilding these fields took minutes, growing with the cube of the depth.
    QTest::newRow("5,000 levels") << 5000 << false;
}

// Form fields are rebuilt in the copy as long as qpdf's own form analysis
// reaches them; deeper ones are copied as plain annotations, with a warning.
void TestEngine::deeplyNestedFormFields()
{
    QFETCH(int, depth);
    QFETCH(bool, kept);
    // 1 catalog, 2 pages, 3 the page, 4 its contents, 5 the widget, then the
    // fields from the top one down.
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] >> >>",
                              "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Annots [5 0 R] >>",
                              TestPdf::labelStream("F1"),
                              "<< /Type /Annot /Subtype /Widget /Rect [10 10 50 30] /P 3 0 R /FT /Tx /T (w) /Parent "
                                  + QByteArray::number(5 + depth) + " 0 R >>"};
    // Builds a chain of fields, each with one kid. For a depth of 50 the fields are objects 6 to
    // 55: object 6 has no parent, object 30 has the kid 31 and the parent 29, and object 55 has
    // the widget, object 5, as its kid. The widget names 5 + 50 = 55 as its parent.
    for (int level = 0; level < depth; ++level) {
        const int self = 6 + level;
        objects.append("<< /T (f" + QByteArray::number(level) + ") /Kids ["
                       + (level + 1 < depth ? QByteArray::number(self + 1) + " 0 R" : QByteArray("5 0 R")) + "]"
                       + (level > 0 ? " /Parent " + QByteArray::number(self - 1) + " 0 R" : QByteArray()) + " >>");
    }
    const QString file = TestPdf::writeBytes(path("nested.pdf"), TestPdf::handWritten(objects));
    PdfDocumentPtr source = openPdf(file);
    PdfDocumentPtr other = openPdf(TestPdf::makeNumbered(path("plain.pdf"), QStringLiteral("N"), 1));
    // A page of another file follows, so the fields are carried into a form that is not simply the
    // source's own.
    PdfDocumentPtr out = compose({source, other}, {{0, 0}, {1, 0}});
    out->save(path("nested-out.pdf"));
    QCOMPARE(TestPdf::pageLabels(path("nested-out.pdf")), QStringList({"F1", "N1"}));
    const bool warned = sourceWarnings(out).join('\n').contains("nested more than 100 levels deep");
    // Warned and kept exclude each other: a form that was rebuilt gives no warning, and one that
    // was not must not pass in silence. The page itself is there in both cases, as the labels have
    // shown.
    QCOMPARE(warned, !kept);
    if (kept) {
        const QList<TestPdf::Field> fields = TestPdf::fields(path("nested-out.pdf"));
        QCOMPARE(fields.size(), 1);
        QVERIFY(fields.first().reachable);
        // A full name joins the names from the top field down: f0.f1 and so on to f49, then w for
        // the widget, at a depth of 50. Looking at the end of it shows that the lowest level is
        // still attached to its parent.
        QVERIFY2(fields.first().name.endsWith(QStringLiteral("f%1.w").arg(depth - 1)), qPrintable(fields.first().name));
    }
}

void TestEngine::sameFileOpenedTwice()
{
    // Pages with bulky content, so that sharing it shows in the file size.
    TestPdf::Options options;
    // The leading % makes the whole text a comment in the page's content, so it takes up room
    // without drawing anything. The line break added below ends the comment before the label's own
    // operators begin.
    QString bulk = QStringLiteral("%");
    quint32 seed = 1;
    for (int i = 0; i < 20000; ++i) {
        // Unsigned 32-bit arithmetic, which wraps around by definition, gives the same letters on
        // each run. From seed 1 the first step makes 1103527590; shifted by 16 bits that is 16838,
        // and 16838 % 26 = 16 gives a q. Letters in no order keep compression from hiding the
        // bulk.
        seed = seed * 1103515245 + 12345;
        bulk += QChar(u'a' + int((seed >> 16) % 26));
    }
    options.contentPrefix = bulk + QLatin1Char('\n');
    TestPdf::make(path("bulky.pdf"), TestPdf::labels(QStringLiteral("B"), 3), options);
    const QList<Pick> twice = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}};

    // The same document stands at both places of the list, so this file shows how large the output
    // is when the pages' contents are stored once. It is the measure for the file made from two
    // openings.
    PdfDocumentPtr once = openPdf(path("bulky.pdf"));
    compose({once, once}, twice)->save(path("one-opening.pdf"));
    compose({openPdf(path("bulky.pdf")), openPdf(path("bulky.pdf"))}, twice)->save(path("two-openings.pdf"));
    const QStringList labels = {"B1", "B2", "B3", "B1", "B2", "B3"};
    QCOMPARE(TestPdf::pageLabels(path("one-opening.pdf")), labels);
    QCOMPARE(TestPdf::pageLabels(path("two-openings.pdf")), labels);
    // The limit is a tenth above, in whole numbers: for 60,000 bytes the other file has to stay
    // below 66,000. With the contents stored twice it would come to nearly twice the size.
    const qint64 shared = QFileInfo(path("one-opening.pdf")).size();
    QVERIFY2(
        QFileInfo(path("two-openings.pdf")).size() < shared * 11 / 10,
        qPrintable(QStringLiteral("%1 bytes against %2").arg(QFileInfo(path("two-openings.pdf")).size()).arg(shared)));

    // Once one opening was changed, its pages are its own.
    PdfDocumentPtr first = openPdf(path("bulky.pdf"));
    PdfDocumentPtr second = openPdf(path("bulky.pdf"));
    QImage dot(4, 4, QImage::Format_RGB32);
    dot.fill(Qt::red);
    QVERIFY(dot.save(path("dot.png")));
    CoXGraphicsClass()
        ->fromPdfPage(second->pages()->item(0))
        ->drawImage(CoXImageClass()->fromFile(path("dot.png")), 0, 0);
    // Two openings of one file may share their pages only while both are as they were read. The
    // picture was drawn on the second one's page; had that page been taken for the first one's,
    // the output would hold no picture at all.
    compose({first, second}, {{0, 0}, {1, 0}})->save(path("changed.pdf"));
    QCOMPARE(TestPdf::images(path("changed.pdf")).size(), 1);
}

void TestEngine::twoOpeningsAreTwoSources()
{
    TestPdf::Options options;
    options.links = {{0, 2, LinkKind::Explicit},
                     {2, 0, LinkKind::GoToAction},
                     {1, 3, LinkKind::NamedString},
                     {3, 1, LinkKind::NamedName}};
    options.radios = true;
    TestPdf::make(path("twice.pdf"), TestPdf::labels(QStringLiteral("T"), 4), options);
    compose({openPdf(path("twice.pdf")), openPdf(path("twice.pdf"))},
            {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}})
        ->save(path("twice-out.pdf"));
    const QString out = path("twice-out.pdf");
    QCOMPARE(TestPdf::pageLabels(out), QStringList({"T1", "T2", "T3", "T4", "T1", "T2", "T3", "T4"}));

    // Every link of a copy leads into that copy.
    const QList<TestPdf::LinkTarget> links = TestPdf::linkTargets(out);
    // Four links in the source and two copies of it.
    QCOMPARE(links.size(), 8);
    for (const TestPdf::LinkTarget &link : links) {
        // The source has four pages, so output pages 0 to 3 are the first copy and 4 to 7 the
        // second, and dividing by 4 gives the copy. The test for a negative target has to come
        // along with it: -1 / 4 is 0 in C++, which would pass a dead link on the first four pages.
        QVERIFY2(link.to >= 0 && link.to / 4 == link.from / 4,
                 qPrintable(QStringLiteral("page %1 leads to %2").arg(link.from).arg(link.to)));
    }

    // Two independent sets of fields, every widget live, values and states
    // as in the source.
    const QList<TestPdf::Field> fields = TestPdf::fields(out);
    // Each page has a group of three radio buttons of its own and one button of the group
    // "across", which runs over all four pages: four widgets on each of eight pages.
    QCOMPARE(fields.size(), 8 * 4);
    QSet<QString> first, second;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const TestPdf::Field &field = fields[i];
        QVERIFY2(field.reachable, qPrintable(field.name));
        const bool across = field.name.startsWith(QLatin1String("across"));
        // The chosen button of "across" is the one on the fourth page, that of each page's own
        // group is b. The number of kids tells whether a group was kept whole: four buttons for
        // "across", three for the others.
        QCOMPARE(field.value, across ? QStringLiteral("/p4") : QStringLiteral("/b"));
        QCOMPARE(field.kids, across ? 4 : 3);
        (i < fields.size() / 2 ? first : second).insert(field.name);
    }
    // Four groups named after their pages and "across" make five names per copy. The two sets have
    // no name in common, so choosing a button in one copy leaves the other as it is.
    QCOMPARE(first.size(), 5);
    QCOMPARE(second.size(), 5);
    QVERIFY(!first.intersects(second));
    QVERIFY(first.contains(QStringLiteral("radioT1")));
    QVERIFY(first.contains(QStringLiteral("across")));
    const QStringList states = {"/Off", "/b", "/Off", "/Off"}; // buttons a, b, c, then the page's "across"
    for (qsizetype i = 0; i < 4; ++i)
        QCOMPARE(fields[i].state, states[i]);
    // With four widgets a page, index 4 * 3 + 3 = 15 is the "across" button of the fourth page and
    // 4 * 7 + 3 = 31 that of the eighth: the chosen one in each copy.
    QCOMPARE(fields[4 * 3 + 3].state, QStringLiteral("/p4"));
    QCOMPARE(fields[4 * 7 + 3].state, QStringLiteral("/p4"));
}

void TestEngine::formPagesRepeatedAndSplit_data()
{
    QTest::addColumn<QList<Pick>>("picks");
    // For each output page, the widgets of the "across" group its button
    // belongs to: a repeated page has fields of its own.
    QTest::addColumn<QList<int>>("acrossKids");
    QTest::addColumn<int>("fieldNames");
    // Each copy has the group of its page and "across", and the second copy's are renamed: 2 * 2 =
    // 4 names. Each "across" is left with a single button, as the other three pages are not there.
    QTest::newRow("one page twice") << QList<Pick>{{0, 0}, {0, 0}} << QList<int>{1, 1} << 4;
    // Two pages that are not repeated share one "across" with two buttons, so there are two page
    // groups and it: three names.
    QTest::newRow("two of four pages") << QList<Pick>{{0, 1}, {0, 2}} << QList<int>{2, 2} << 3;
    // The first two pages share an "across" of two buttons. The repeated page does not join them;
    // it gets an "across" with one button and a page group of its own. That makes radioR1,
    // radioR2, across and two renamed ones: five.
    QTest::newRow("a page again after others") << QList<Pick>{{0, 0}, {0, 1}, {0, 0}} << QList<int>{2, 2, 1} << 5;
}

void TestEngine::formPagesRepeatedAndSplit()
{
    QFETCH(QList<Pick>, picks);
    QFETCH(QList<int>, acrossKids);
    QFETCH(int, fieldNames);
    TestPdf::Options options;
    options.radios = true;
    TestPdf::make(path("radios.pdf"), TestPdf::labels(QStringLiteral("R"), 4), options);
    compose({openPdf(path("radios.pdf"))}, picks)->save(path("radios-out.pdf"));
    const QList<TestPdf::Field> fields = TestPdf::fields(path("radios-out.pdf"));
    QCOMPARE(fields.size(), picks.size() * 4);
    QSet<QString> names;
    QSet<int> widgets;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const TestPdf::Field &field = fields[i];
        QVERIFY2(field.reachable, qPrintable(field.name));
        names.insert(field.name);
        widgets.insert(field.objectId);
        if (field.name.startsWith(QLatin1String("across"))) {
            // Four widgets a page, so i / 4 is the output page that widget i is on.
            QCOMPARE(field.kids, acrossKids.at(i / 4));
            // The group's value is carried over as it was, also when the page with the chosen
            // button is not among the picks.
            QCOMPARE(field.value, QStringLiteral("/p4"));
        } else {
            QCOMPARE(field.kids, 3);
            QCOMPARE(field.value, QStringLiteral("/b"));
        }
    }
    QCOMPARE(widgets.size(), fields.size());
    // The widgets were all different, but buttons of one group share a name, so there are fewer
    // names than widgets. A smaller number than expected would mean that a repeated page had
    // joined the fields of its first copy.
    QCOMPARE(names.size(), fieldNames);
    // Nor are copies qpdf made and then replaced written.
    QCOMPARE(TestPdf::unreachableObjectCount(path("radios-out.pdf")), 0);
}

void TestEngine::buttonActionsFollowTheirCopy()
{
    TestPdf::Options options;
    options.buttonTo = 2;
    TestPdf::make(path("button.pdf"), TestPdf::labels(QStringLiteral("G"), 3), options);
    // The button leads to the third page of its file. The second opening's pages begin at 3 in the
    // output, so its target is 3 + 2 = 5, and not 2 again.
    compose({openPdf(path("button.pdf")), openPdf(path("button.pdf"))},
            {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}})
        ->save(path("buttons.pdf"));
    QCOMPARE(TestPdf::buttonTargets(path("buttons.pdf")), QList<int>({2, 5}));
    // Its target not kept, the button stays without its action.
    compose({openPdf(path("button.pdf"))}, {{0, 0}})->save(path("button-alone.pdf"));
    // The value -2 is the mark for a button that is there but has no action, so the button itself
    // has to be found for this to pass.
    QCOMPARE(TestPdf::buttonTargets(path("button-alone.pdf")), QList<int>({-2}));
}

void TestEngine::actionsFollowTheirPages_data()
{
    QTest::addColumn<QList<Pick>>("picks"); // openings of one file
    // Each line names the holder and the output page it is on, the entry with the action, and the
    // page it goes to. "/D/Next" is the action that follows the first one of /D. Document and
    // bookmark lines have no page of their own.
    QTest::addColumn<QStringList>("expected");
    // Pages 0..3 hold actions as TestPdf::actions lists them here.
    QTest::newRow("whole file") << QList<Pick>{{0, 0}, {0, 1}, {0, 2}, {0, 3}}
                                << QStringList{"widget@0 /U -> 2",
                                               "widget@0 /D -> 3",
                                               "widget@0 /D/Next -> 1",
                                               "field@2 /K -> 1",
                                               "widget@2 /U -> 0",
                                               "page@1 /O -> 3",
                                               "page@1 /C -> JavaScript",
                                               "page@2 /O -> 2",
                                               "link@3 /A -> 0",
                                               "link@3 /A/Next -> 2",
                                               "link@3 /E -> 1",
                                               "bookmark chain0 /A -> JavaScript",
                                               "bookmark chain0 /A/Next -> 3",
                                               "bookmark chain1 /A -> 2",
                                               "bookmark chain1 /A/Next -> 0",
                                               "document /OpenAction -> 1"};
    // Actions to page 0 go, those after them taking their place.
    QTest::newRow("a part") << QList<Pick>{{0, 1}, {0, 2}, {0, 3}}
                            << QStringList{"field@1 /K -> 0",
                                           "page@0 /O -> 2",
                                           "page@0 /C -> JavaScript",
                                           "page@1 /O -> 1",
                                           "link@2 /A -> 1",
                                           "link@2 /E -> 0",
                                           "bookmark chain0 /A -> JavaScript",
                                           "bookmark chain0 /A/Next -> 2",
                                           "bookmark chain1 /A -> 1",
                                           "document /OpenAction -> 0"};
    // Output page is 3 minus source page. The widget of page 0 is found on page 3, and its action
    // to page 2 goes to 1. Holder and target have to be translated both: leaving either out would
    // give a line that is not in the list.
    QTest::newRow("reversed") << QList<Pick>{{0, 3}, {0, 2}, {0, 1}, {0, 0}}
                              << QStringList{"widget@3 /U -> 1",
                                             "widget@3 /D -> 0",
                                             "widget@3 /D/Next -> 2",
                                             "field@1 /K -> 2",
                                             "widget@1 /U -> 3",
                                             "page@2 /O -> 0",
                                             "page@2 /C -> JavaScript",
                                             "page@1 /O -> 1",
                                             "link@0 /A -> 3",
                                             "link@0 /A/Next -> 1",
                                             "link@0 /E -> 2",
                                             "bookmark chain0 /A -> JavaScript",
                                             "bookmark chain0 /A/Next -> 0",
                                             "bookmark chain1 /A -> 1",
                                             "bookmark chain1 /A/Next -> 3",
                                             "document /OpenAction -> 2"};
    // The second opening's actions go to its own pages; the document's are
    // the first's.
    QTest::newRow("the file twice") << QList<Pick>{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}}
                                    << QStringList{"widget@0 /U -> 2",
                                                   "widget@0 /D -> 3",
                                                   "widget@0 /D/Next -> 1",
                                                   "field@2 /K -> 1",
                                                   "widget@2 /U -> 0",
                                                   "page@1 /O -> 3",
                                                   "page@1 /C -> JavaScript",
                                                   "page@2 /O -> 2",
                                                   "link@3 /A -> 0",
                                                   "link@3 /A/Next -> 2",
                                                   "link@3 /E -> 1",
                                                   "bookmark chain0 /A -> JavaScript",
                                                   "bookmark chain0 /A/Next -> 3",
                                                   "bookmark chain1 /A -> 2",
                                                   "bookmark chain1 /A/Next -> 0",
                                                   "document /OpenAction -> 1",
                                                   "widget@4 /U -> 6",
                                                   "widget@4 /D -> 7",
                                                   "widget@4 /D/Next -> 5",
                                                   "field@6 /K -> 5",
                                                   "widget@6 /U -> 4",
                                                   "page@5 /O -> 7",
                                                   "page@5 /C -> JavaScript",
                                                   "page@6 /O -> 6",
                                                   "link@7 /A -> 4",
                                                   "link@7 /A/Next -> 6",
                                                   "link@7 /E -> 5",
                                                   "bookmark chain0 /A -> JavaScript",
                                                   "bookmark chain0 /A/Next -> 7",
                                                   "bookmark chain1 /A -> 6",
                                                   "bookmark chain1 /A/Next -> 4"};
}

// Every action that goes to a page goes to that page's copy, whatever holds
// it, and those whose page is not copied are left out: with fields (which
// qpdf rebuilds) and without, settled or not.
void TestEngine::actionsFollowTheirPages()
{
    QFETCH(QList<Pick>, picks);
    QFETCH(QStringList, expected);
    using Holder = TestPdf::PageAction::Holder;
    // Two holders share the chain that goes to page 2.
    const QList<TestPdf::PageAction> spots = {
        {Holder::Widget, 0, "/U", {2}},
        {Holder::Widget, 0, "/D", {3, 1}},
        {Holder::Field, 2, "/K", {1}},
        {Holder::Widget, 2, "/U", {0}},
        {Holder::Page, 1, "/O", {3}},
        {Holder::Page, 1, "/C", {-1}},
        {Holder::Page, 2, "/O", {2}},
        {Holder::Link, 3, "/A", {0, 2}},
        {Holder::Link, 3, "/E", {1}},
        {Holder::Bookmark, 0, "/A", {-1, 3}},
        {Holder::Bookmark, 1, "/A", {2, 0}},
        {Holder::Document, 0, "/OpenAction", {1}},
        // The document's own triggers stay with its source.
        {Holder::Document, 0, "/WC", {0}},
    };
    // Sources with fields go through qpdf's own copying of pages and those without them do not, so
    // each row is run through both. Without a form the places on widgets and fields are left out
    // of the source and, further down, their lines out of the expected list.
    for (const bool form : {true, false}) {
        TestPdf::Options options;
        QStringList wanted = expected;
        for (const TestPdf::PageAction &spot : spots) {
            if (form || (spot.holder != Holder::Widget && spot.holder != Holder::Field))
                options.actions.append(spot);
        }
        if (!form) {
            wanted.removeIf([](const QString &line) {
                return line.startsWith(QLatin1String("widget")) || line.startsWith(QLatin1String("field"));
            });
        }
        // The lists in the table are grouped by holder for the reader. They are sorted here
        // because they are compared in order with what TestPdf::actions returns.
        wanted.sort();
        const QString file = path("actions.pdf");
        TestPdf::make(file, TestPdf::labels(QStringLiteral("A"), 4), options);
        for (const bool settle : {false, true}) {
            QList<PdfDocumentPtr> openings;
            PdfDocumentPtr out = CoPdfDocument();
            for (qsizetype i = 0; i < picks.size(); ++i) {
                // Openings are made when a pick first needs them. In "the file twice" the first
                // four picks use opening 0, and the fifth, with source number 1, opens the file
                // again.
                while (openings.size() <= picks[i].first) {
                    openings.append(openPdf(file));
                    openings.constLast()->readAhead();
                }
                out->addPage(openings.at(picks[i].first)->pages()->item(picks[i].second));
                // As a merge does: not while the file is to come again.
                if (settle && i + 1 == picks.size())
                    out->settle(openings.at(picks[i].first));
            }
            out->save(path("actions-out.pdf"));
            // A source without fields was let go once settled: its actions were taken then.
            if (settle && !form && openings.size() == 1)
                QCOMPARE(openings[0]->pageCount(), 0);
            // Compared as one list, so an action too many fails as surely as one that is missing.
            // The document's /WC trigger appears in no expected list: were it copied, it would
            // show here.
            const QStringList actions = TestPdf::actions(path("actions-out.pdf"));
            QVERIFY2(actions == wanted,
                     qPrintable(QStringLiteral("with fields: %1, settled: %2, got:\n%3")
                                    .arg(form)
                                    .arg(settle)
                                    .arg(actions.join(QLatin1Char('\n')))));
            QCOMPARE(TestPdf::checkProblems(path("actions-out.pdf")), QString());
        }
    }
}

void TestEngine::sourcesOutliveTheirHandles()
{
    const QString file = TestPdf::makeNumbered(path("src.pdf"), QStringLiteral("S"), 3);
    PdfDocumentPtr first = CoPdfDocument();
    PdfDocumentPtr second = CoPdfDocument();
    {
        PdfDocumentPtr source = openPdf(file);
        PdfPagePtr page = source->pages()->item(2);
        // One page object goes into two documents. Neither of them may take it over in a way that
        // would leave the other without it.
        first->addPage(page);
        second->addPage(page);
        second->addPage(source->pages()->item(0));
    } // the caller lets go of the source and its page before saving
    // The one that was filled last is saved first and then dropped, so the other has to save
    // without help from the source's handle and from the document it shared a page with.
    second->save(path("second.pdf"));
    second.reset();
    first->save(path("first.pdf"));
    QCOMPARE(TestPdf::pageLabels(path("first.pdf")), QStringList({"S3"}));
    QCOMPARE(TestPdf::pageLabels(path("second.pdf")), QStringList({"S3", "S1"}));
}

void TestEngine::bookmarks_data()
{
    QTest::addColumn<QList<Pick>>("picks");
    QTest::addColumn<QStringList>("expected");
    const QString web = QStringLiteral("https://example.org/");
    // B.2 has no target of its own in the source but leads to page 5 here: it takes the page of
    // its child B.2.a. The titles, the nesting, the closed state and the style come over as they
    // were.
    QTest::newRow("every page") << QList<Pick>{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}}
                                << QStringList{"0 Part A 0", "1 A.1 1 [ 1 0 0 ] 3", "1 A.2 2 closed",
                                               "2 A.2.a 3",  "0 Part B 4",          "1 B.1 5",
                                               "1 B.2 5",    "2 B.2.a 5",           "0 Web " + web,
                                               "1 W.1 2"};
    // A.2.a alone: its ancestors stay, leading to its page; the web address
    // stays at top level, its child goes.
    QTest::newRow("pruned parents") << QList<Pick>{{0, 3}}
                                    << QStringList{"0 Part A 0", "1 A.2 0 closed", "2 A.2.a 0", "0 Web " + web};
    // Output page 0 is N6 and page 1 is N3. The bookmarks keep the order of the source's outline
    // and not that of the pages, so Part A, now leading to page 1, still stands before Part B,
    // which leads to page 0.
    QTest::newRow("reordered") << QList<Pick>{{0, 5}, {0, 2}}
                               << QStringList{"0 Part A 1", "1 A.2 1",   "0 Part B 0",   "1 B.1 0",
                                              "1 B.2 0",    "2 B.2.a 0", "0 Web " + web, "1 W.1 1"};
    // One bookmark for a page that is there twice, and it leads to the first of the two copies.
    QTest::newRow("a page twice") << QList<Pick>{{0, 1}, {0, 1}}
                                  << QStringList{"0 Part A 0", "1 A.1 0 [ 1 0 0 ] 3", "0 Web " + web};
}

void TestEngine::bookmarks()
{
    QFETCH(QList<Pick>, picks);
    QFETCH(QStringList, expected);
    compose({openPdf(outlineSource(path("outline.pdf")))}, picks)->save(path("outline-out.pdf"));
    QCOMPARE(outlineOf(path("outline-out.pdf")), expected);
    // The outline is read through the catalog, so an empty entry would make the list above empty
    // too; this says in so many words that the entry is there.
    QVERIFY(TestPdf::catalogEntry(path("outline-out.pdf"), QStringLiteral("Outlines")).size() > 0);
}

void TestEngine::bookmarksOfSeveralSources_data()
{
    QTest::addColumn<BookmarkMode>("mode");
    QTest::addColumn<QStringList>("expected");
    // Output pages: T2 of the titled file; N1, N4 of the outline; P1 of a
    // file without one; N2, N6 of the outline opened again.
    const QString web = QStringLiteral("Web https://example.org/");
    // The items of all sources follow each other at the top level, in the order of the sources.
    // Titles may repeat: three items are called Part A, leading to pages 0, 1 and 4. The web
    // address comes once for each opening of the outline, as it belongs to no page.
    QTest::newRow("keep") << BookmarkMode::Keep
                          << QStringList{"0 Part A 0", "0 Part A 1", "1 A.2 2 closed",      "2 A.2.a 2",
                                         "0 " + web,   "0 Part A 4", "1 A.1 4 [ 1 0 0 ] 3", "0 Part B 5",
                                         "1 B.1 5",    "1 B.2 5",    "2 B.2.a 5",           "0 " + web};
    // Items titled with the document title, else the file name.
    QTest::newRow("per file") << BookmarkMode::PerFile
                              << QStringList{"0 The title 0 closed",
                                             "1 Part A 0",
                                             "0 outline 1 closed",
                                             "1 Part A 1",
                                             "2 A.2 2 closed",
                                             "3 A.2.a 2",
                                             "1 " + web,
                                             "0 plain 3",
                                             "0 outline 4 closed",
                                             "1 Part A 4",
                                             "2 A.1 4 [ 1 0 0 ] 3",
                                             "1 Part B 5",
                                             "2 B.1 5",
                                             "2 B.2 5",
                                             "3 B.2.a 5",
                                             "1 " + web};
    QTest::newRow("none") << BookmarkMode::None << QStringList{};
}

void TestEngine::bookmarksOfSeveralSources()
{
    QFETCH(BookmarkMode, mode);
    QFETCH(QStringList, expected);
    TestPdf::Options titled;
    titled.info = {{QStringLiteral("Title"), QStringLiteral("The title")}};
    titled.bookmarks = {{QStringLiteral("Part A"), 1, {}, false, true, {}}};
    TestPdf::make(path("titled.pdf"), TestPdf::labels(QStringLiteral("T"), 2), titled);
    outlineSource(path("outline.pdf"));
    // Sources 1 and 3 are two openings of one file, with a page of another file between them.
    // Bookmarks have to go to the pages of their own opening: A.1 belongs to N2 on page 4,
    // although the first opening has the same bookmark and no such page.
    PdfDocumentPtr out = compose({openPdf(path("titled.pdf")), openPdf(path("outline.pdf")),
                                  openPdf(TestPdf::makeNumbered(path("plain.pdf"), QStringLiteral("P"), 1)),
                                  openPdf(path("outline.pdf"))},
                                 {{0, 1}, {1, 0}, {1, 3}, {2, 0}, {3, 1}, {3, 5}});
    // Set on the output after its pages were added: the mode counts at the save.
    out->setBookmarkMode(mode);
    out->save(path("several.pdf"));
    QCOMPARE(outlineOf(path("several.pdf")), expected);
    // Without bookmarks the catalog has no /Outlines entry at all, not one that leads to an empty
    // outline.
    QCOMPARE(TestPdf::catalogEntry(path("several.pdf"), QStringLiteral("Outlines")).isEmpty(),
             mode == BookmarkMode::None);
}

// Links as "from>to name" (to -1 when leading nowhere).
QStringList linksOf(const QString &path)
{
    // A link without a name would leave a blank at the end, which trimmed() takes away. "4>2
    // dest1" is a link on page 4 to page 2 through the name dest1.
    QStringList items;
    for (const TestPdf::LinkTarget &link : TestPdf::linkTargets(path))
        items.append(QStringLiteral("%1>%2 %3").arg(link.from).arg(link.to).arg(link.name).trimmed());
    return items;
}

void TestEngine::namedDestinations_data()
{
    QTest::addColumn<QList<int>>("sources"); // 0: names.pdf (D1..D4), 1: other.pdf (E1, E2)
    QTest::addColumn<QList<Pick>>("picks");
    QTest::addColumn<QStringList>("names"); // "name page" in the output
    QTest::addColumn<QStringList>("links");
    // names.pdf: intro -> D1, page.2 -> D2, page.3 -> D3, and the links'
    // dest4 -> D4 (D1 links to it) and /dest2 -> D2 in the /Dests
    // dictionary (D4 links to it). other.pdf: only -> E1, page.2 -> E2, and
    // dest2 -> E2 (E1 links to it, and E2 through a GoTo action).
    QTest::newRow("a part keeps every name of its pages")
        << QList<int>{0} << QList<Pick>{{0, 1}, {0, 3}} << QStringList{"dest2 0", "dest4 1", "page.2 0"}
        << QStringList{"1>0 dest2"};
    // D1 to D4 are pages 0 to 3, E1 and E2 pages 4 and 5. Both sources have page.2 and dest2: the
    // first keeps its names, the second's get "-2", and the links through them are rewritten to
    // match. A link left with the old name would lead into the other file.
    QTest::newRow("names two sources share")
        << QList<int>{0, 1} << QList<Pick>{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}}
        << QStringList{"dest2 1", "dest2-2 5", "dest4 3", "intro 0", "only 4", "page.2 1", "page.2-2 5", "page.3 2"}
        << QStringList{"0>3 dest4", "3>1 dest2", "4>5 dest2-2", "5>5 dest2-2"};
    // The suffix counts on past the one already given: the third source's names end in "-3" and
    // not in a second "-2".
    QTest::newRow("a name in three sources")
        << QList<int>{0, 1, 1} << QList<Pick>{{0, 1}, {1, 1}, {2, 1}}
        << QStringList{"dest2 0", "dest2-2 1", "dest2-3 2", "page.2 0", "page.2-2 1", "page.2-3 2"}
        << QStringList{"1>1 dest2-2", "2>2 dest2-3"};
    // A repeated file is treated like any other source: its names clash with those of its first
    // opening although they mean the same pages of the same file.
    QTest::newRow("the same file twice") << QList<int>{0, 0} << QList<Pick>{{0, 0}, {0, 3}, {1, 0}, {1, 3}}
                                         << QStringList{"dest4 1", "dest4-2 3", "intro 0", "intro-2 2"}
                                         << QStringList{"0>1 dest4", "2>3 dest4-2"};
}

void TestEngine::namedDestinations()
{
    QFETCH(QList<int>, sources);
    QFETCH(QList<Pick>, picks);
    QFETCH(QStringList, names);
    QFETCH(QStringList, links);
    TestPdf::Options one;
    one.destinations = {{QStringLiteral("intro"), 0}, {QStringLiteral("page.2"), 1}, {QStringLiteral("page.3"), 2}};
    // The links bring names of their own with them, dest4 and dest2, beside the ones listed above.
    // The second of the two goes into the old /Dests dictionary, so both places where a PDF keeps
    // names are read.
    one.links = {{0, 3, LinkKind::NamedString}, {3, 1, LinkKind::NamedName}};
    TestPdf::make(path("names.pdf"), TestPdf::labels(QStringLiteral("D"), 4), one);
    TestPdf::Options two;
    two.destinations = {{QStringLiteral("only"), 0}, {QStringLiteral("page.2"), 1}};
    two.links = {{0, 1, LinkKind::NamedString}, {1, 1, LinkKind::NamedAction}};
    TestPdf::make(path("other.pdf"), TestPdf::labels(QStringLiteral("E"), 2), two);
    // Read ahead, as a merge reads them, or not: the same file, views and
    // all.
    QList<QByteArray> written;
    for (const bool ahead : {false, true}) {
        QList<PdfDocumentPtr> documents;
        for (int source : sources) {
            documents.append(openPdf(path(source == 0 ? "names.pdf" : "other.pdf")));
            if (ahead)
                documents.constLast()->readAhead();
        }
        compose(documents, picks)->save(path("names-out.pdf"));
        QFile out(path("names-out.pdf"));
        QVERIFY(out.open(QIODevice::ReadOnly));
        written.append(out.readAll());

        QStringList got;
        // A map lists its keys in order, which is why the names in the table are sorted and not in
        // page order.
        const QMap<QString, int> kept = TestPdf::namedDestinations(path("names-out.pdf"));
        for (auto it = kept.begin(); it != kept.end(); ++it)
            got.append(it.key() + QLatin1Char(' ') + QString::number(it.value()));
        QCOMPARE(got, names);
        QCOMPARE(linksOf(path("names-out.pdf")), links);
    }
    // Reading ahead is a matter of time alone. The two files have to agree in each byte, which
    // also covers what the lists above do not show.
    QCOMPARE(written[1], written[0]);
}

void TestEngine::settledSourcesLetGo_data()
{
    QTest::addColumn<BookmarkMode>("mode");
    QTest::addColumn<QString>("password");
    QTest::newRow("bookmarks kept") << BookmarkMode::Keep << QString();
    QTest::newRow("an item per file") << BookmarkMode::PerFile << QString();
    QTest::newRow("no bookmarks") << BookmarkMode::None << QString();
    QTest::newRow("protected") << BookmarkMode::Keep << QStringLiteral("pw");
}

// A document told after each source that it takes no more pages from it
// lets go of those the save would not read again, and saves the same file
// as one that kept them all: names (which clash), links through them,
// bookmarks with their actions, labels, fields and the first source's
// catalog entries.
void TestEngine::settledSourcesLetGo()
{
    QFETCH(BookmarkMode, mode);
    QFETCH(QString, password);
    // first.pdf leads; plain.pdf and again.pdf clash with its names; these
    // three are let go. form.pdf has fields and is kept.
    TestPdf::Options first;
    first.pageMode = QStringLiteral("/UseOutlines");
    // Entries that the output takes from its first source. When that source is settled it is let
    // go before the catalog is written, so they have to be taken from it in time.
    first.catalog = {{QStringLiteral("PageLayout"), QStringLiteral("/TwoColumnLeft")},
                     {QStringLiteral("Lang"), QStringLiteral("(de-DE)")},
                     {QStringLiteral("ViewerPreferences"), QStringLiteral("<< /DisplayDocTitle true >>")}};
    first.destinations = {{QStringLiteral("intro"), 0}, {QStringLiteral("page.2"), 1}};
    first.links = {{0, 1, LinkKind::NamedString}};
    first.bookmarks = {{QStringLiteral("First"), 0, {}, false, true, {{QStringLiteral("F.2"), 1, {}, true, true, {}}}}};
    TestPdf::make(path("first.pdf"), TestPdf::labels(QStringLiteral("F"), 3), first);
    TestPdf::Options plain;
    // The name page.2 is in first.pdf too and again in the third user of these options, again.pdf.
    // The suffixes have to count on across sources that are no longer there when the next clash is
    // found.
    plain.destinations = {{QStringLiteral("page.2"), 1}, {QStringLiteral("only"), 0}};
    plain.links = {{0, 1, LinkKind::NamedString},
                   {1, 3, LinkKind::NamedAction},
                   {2, 0, LinkKind::Explicit},
                   {3, 2, LinkKind::GoToAction}};
    plain.bookmarks = {{QStringLiteral("Plain"),
                        0,
                        {},
                        false,
                        true,
                        {{QStringLiteral("P.3"), 2, {}, true, false, {}, true},
                         {QStringLiteral("Web"), -1, QStringLiteral("https://example.org/"), false, true, {}}}}};
    plain.labelRanges = {{0, QStringLiteral("r"), {}, 1}, {2, QStringLiteral("D"), QStringLiteral("A-"), 7}};
    TestPdf::make(path("plain.pdf"), TestPdf::labels(QStringLiteral("P"), 4), plain);
    // The same options without the label ranges serve for again.pdf, so the output's labels have
    // to change back to plain numbers after a file with ranges of its own.
    plain.labelRanges.clear();
    TestPdf::make(path("again.pdf"), TestPdf::labels(QStringLiteral("Q"), 4), plain);
    TestPdf::Options form;
    form.fields = true;
    form.bookmarks = {{QStringLiteral("Form"), 1, {}, false, true, {}}};
    TestPdf::make(path("form.pdf"), TestPdf::labels(QStringLiteral("G"), 2), form);
    const QStringList files{"first.pdf", "plain.pdf", "form.pdf", "again.pdf"};

    // The first round keeps all sources and gives the measure, the second settles each one.
    // Everything but the call of settle() is the same.
    for (const bool settle : {false, true}) {
        QList<PdfDocumentPtr> sources;
        PdfDocumentPtr out = CoPdfDocument();
        out->setBookmarkMode(mode);
        for (const QString &file : files) {
            sources.append(openPdf(path(file)));
            sources.constLast()->readAhead();
            // The count is taken before the source is settled: one that was let go answers 0.
            const int count = sources.constLast()->pageCount();
            for (int i = 0; i < count; ++i)
                out->addPage(sources.constLast()->pages()->item(i));
            if (settle)
                out->settle(sources.constLast());
        }
        if (!password.isEmpty()) {
            out->securitySettings()->setUserPassword(password);
            out->securitySettings()->setOwnerPassword(password);
        }
        // Two targets, since both files are compared with each other after the loop.
        const QString target = path(settle ? "settled.pdf" : "kept.pdf");
        out->save(target);
        QCOMPARE(TestPdf::checkProblems(target, password), QString());
        QCOMPARE(TestPdf::pageLabels(target, password),
                 TestPdf::labels("F", 3) + TestPdf::labels("P", 4) + TestPdf::labels("G", 2) + TestPdf::labels("Q", 4));
        if (settle) {
            // The one with fields is kept, the others hold nothing any more;
            // none gives more pages.
            QCOMPARE(sources[0]->pageCount(), 0);
            // A count of 0 shows that the source was let go. For form.pdf, which is source 2, it
            // is still 2: its fields are finished at the save, and until then it is needed.
            QCOMPARE(sources[1]->pageCount(), 0);
            QCOMPARE(sources[2]->pageCount(), 2);
            QCOMPARE(sources[3]->pageCount(), 0);
            // That source still has its pages to give, so the refusal comes from the output, which
            // was told that it would take no more from it. A source that is empty would fail
            // earlier, at item().
            const std::optional<Failure> late = errorOf([&] { out->addPage(sources[2]->pages()->item(0)); });
            QVERIFY(late && late->fromEngine);
            QVERIFY2(late->message.contains(QLatin1String("no more pages")), qPrintable(late->message));
        }
    }
    if (!password.isEmpty())
        return; // what follows reads files without a password
    const QString kept = path("kept.pdf");
    const QString settled = path("settled.pdf");
    QCOMPARE(TestPdf::namedDestinations(settled), TestPdf::namedDestinations(kept));
    // Two equal maps could both lack something. That page.2-3 is there shows that the third file
    // with this name was reached in both ways.
    QVERIFY(TestPdf::namedDestinations(settled).contains(QStringLiteral("page.2-3")));
    QCOMPARE(linksOf(settled), linksOf(kept));
    QCOMPARE(outlineOf(settled), outlineOf(kept));
    QCOMPARE(TestPdf::viewerLabels(settled), TestPdf::viewerLabels(kept));
    QCOMPARE(TestPdf::fields(settled).size(), 2);
    // The second field is compared by name with the other file's, so a settled output also has to
    // name its fields as one that kept everything does.
    QCOMPARE(TestPdf::fields(settled)[1].name, TestPdf::fields(kept)[1].name);
    QCOMPARE(TestPdf::catalogEntry(kept, QStringLiteral("Lang")), QStringLiteral("(de-DE)"));
    // first.pdf asks for its bookmarks to be shown. Where none are written that entry has nothing
    // to show and is left out, in both files.
    QCOMPARE(TestPdf::catalogEntry(kept, QStringLiteral("PageMode")).isEmpty(), mode == BookmarkMode::None);
    for (const QString key : {"PageMode", "PageLayout", "Lang", "ViewerPreferences"})
        QCOMPARE(TestPdf::catalogEntry(settled, key), TestPdf::catalogEntry(kept, key));
}

void TestEngine::settledSourceChangedOnDisk_data()
{
    QTest::addColumn<bool>("afterSettling");
    QTest::newRow("before it was settled") << false;
    QTest::newRow("after it was written ahead") << true;
}

// A source cut short on disk, before it is written ahead or after: the save
// fails naming it and leaves nothing behind, rather than write what was
// read of it.
void TestEngine::settledSourceChangedOnDisk()
{
    QFETCH(bool, afterSettling);
    TestPdf::makeNumbered(path("settled-lead.pdf"), "L", 2);
    // Three hundred pages, so that a third of the file cannot hold all that is needed. The page of
    // the other source stands before them and stays whole.
    const QString cut = TestPdf::makeNumbered(path("settled-cut.pdf"), "C", 300);
    PdfDocumentPtr lead = openPdf(path("settled-lead.pdf"));
    PdfDocumentPtr source = openPdf(cut);
    source->readAhead();
    PdfDocumentPtr out = CoPdfDocument();
    out->addPage(lead->pages()->item(0));
    for (int i = 0; i < source->pageCount(); ++i)
        out->addPage(source->pages()->item(i));
    const auto truncate = [&] { QVERIFY(QFile::resize(cut, QFileInfo(cut).size() / 3)); };
    if (!afterSettling)
        truncate();
    out->settle(source);
    if (afterSettling) {
        // Without this wait the cut could come before, during or after the writing ahead, and the
        // row would test something else from run to run. After it the source's pages have been
        // written, and the save still has to notice that the file is no longer the one it read.
        out->prepare(); // waits for it to be written
        truncate();
    }
    const QString target = path("settled-changed-out.pdf");
    const std::optional<Failure> failure = errorOf([&] { out->save(target); });
    QVERIFY(failure);
    // The message has to name the file that was cut and say that it changed. The other source's
    // name would send the user to the wrong file.
    QVERIFY2(failure->message.contains(QDir::toNativeSeparators(cut))
                 && failure->message.contains(QLatin1String("changed")),
             qPrintable(failure->message));
    QVERIFY(!QFileInfo::exists(target));
}

// Sources of several megabytes are emptied out as they are written ahead,
// and a large one is finished as soon as the next is begun: what they hold
// is written all the same.
void TestEngine::largeSettledSourcesEmptiedAsWalked()
{
    // 9 << 20 is 9 MiB, 9,437,184 bytes, for each of two sources. The bytes come from a formula,
    // so they are the same on each run and can be compared after the save.
    QByteArray bulk(9 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < bulk.size(); ++i)
        bulk[i] = char((i * 7919) ^ (i >> 11));
    QStringList files;
    for (const QString &name : {QStringLiteral("X"), QStringLiteral("Y")}) {
        TestPdf::Options options;
        // The name is added at the end of the bytes, which makes the two streams differ: were they
        // equal, one might stand for both in the output and the loss of the other would go unseen.
        options.streams = {{QStringLiteral("bulk") + name, {}, {}, bulk + name.toLatin1(), bulk + name.toLatin1()}};
        options.links = {{2, 0, LinkKind::NamedString}}; // by the name dest1, which clashes
        TestPdf::make(path(name + QStringLiteral(".pdf")), TestPdf::labels(name, 3), options);
        files.append(path(name + QStringLiteral(".pdf")));
    }
    // A small source leads, so both large ones come later. The first source is the one whose
    // catalog entries the output takes over.
    files.prepend(TestPdf::makeNumbered(path("small-first.pdf"), QStringLiteral("S"), 2));

    QList<PdfDocumentPtr> sources;
    PdfDocumentPtr out = CoPdfDocument();
    for (const QString &file : files) {
        sources.append(openPdf(file));
        sources.constLast()->readAhead();
        for (int i = 0; i < sources.constLast()->pageCount(); ++i)
            out->addPage(sources.constLast()->pages()->item(i));
        out->settle(sources.constLast());
    }
    const QString target = path("large-settled.pdf");
    out->save(target);
    for (const PdfDocumentPtr &source : sources)
        QCOMPARE(source->pageCount(), 0); // all let go
    QCOMPARE(TestPdf::checkProblems(target), QString());
    QCOMPARE(TestPdf::pageLabels(target), TestPdf::labels("S", 2) + TestPdf::labels("X", 3) + TestPdf::labels("Y", 3));
    const QMap<QString, TestPdf::StreamSample> stored = TestPdf::storedStreams(target);
    QCOMPARE(stored.value(QStringLiteral("bulkX")).decoded, bulk + "X");
    QCOMPARE(stored.value(QStringLiteral("bulkY")).decoded, bulk + "Y");
    // The pages are S 0 and 1, X 2 to 4, Y 5 to 7. The link on the third page of X goes from 4 to
    // 2 and that of Y from 7 to 5, each through its own name: Y's dest1 became dest1-2 although X
    // had been let go by then.
    QCOMPARE(linksOf(target), QStringList({"4>2 dest1", "7>5 dest1-2"}));
}

void TestEngine::noThreadOutlivesSave_data()
{
    QTest::addColumn<bool>("fails");
    QTest::newRow("saved") << false;
    QTest::newRow("save failed") << true;
}

// Settled sources are written ahead and let go on threads of the output's.
// Once its save returns or throws none of them runs, with the output and
// its sources still held, as a front end holds them until the process ends:
// a thread still taking a source apart then would be cut off by the exit.
void TestEngine::noThreadOutlivesSave()
{
    QFETCH(bool, fails);
    QStringList files;
    for (const QString &name : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")})
        files.append(TestPdf::makeNumbered(path(QStringLiteral("threads-%1.pdf").arg(name)), name, 3));
    // Taken before the first source is opened and settled, so any thread the engine starts for
    // this output counts as new.
    const QSet<quint64> before = ProcessThreads::running();
    QVERIFY(!before.isEmpty()); // this thread at least: the listing works
    QList<PdfDocumentPtr> sources;
    PdfDocumentPtr out = CoPdfDocument();
    for (const QString &file : files) {
        sources.append(openPdf(file));
        for (int i = 0; i < sources.constLast()->pageCount(); ++i)
            out->addPage(sources.constLast()->pages()->item(i));
        out->settle(sources.constLast());
    }
    // A folder where the file would go fails the save once the sources are
    // written ahead.
    const QString target = path(fails ? QStringLiteral("threads-folder") : QStringLiteral("threads-out.pdf"));
    if (fails)
        QVERIFY(QDir().mkpath(target));
    // The sources are written ahead in both rows; the save then fails at the target in one of
    // them. Both ways out of save() have to wait for the threads.
    QCOMPARE(bool(errorOf([&] { out->save(target); })), fails);
    for (const PdfDocumentPtr &source : sources)
        QCOMPARE(source->pageCount(), 0); // let go: the threads did their work
    // Checked while out and sources are still in scope: their destructors would wait for the
    // threads too, perhaps, and hide one that had been left running.
    QCOMPARE(ProcessThreads::startedSince(before), QSet<quint64>());
    if (!fails)
        QCOMPARE(TestPdf::pageLabels(target),
                 TestPdf::labels("A", 3) + TestPdf::labels("B", 3) + TestPdf::labels("C", 3));
}

// What a source is expected to take once read goes by its objects more
// than by its bytes: a file of many small objects costs more than one of
// the same size holding a picture. A new document costs nothing.
void TestEngine::expectedMemoryFollowsObjects()
{
    QCOMPARE(CoPdfDocument()->expectedMemory(), 0);
    QList<int> kids;
    QStringList labels;
    // Four hundred pages under one root, written as ~i in the form pageTree() reads. Each page is
    // at least one object, so the file is small but rich in objects.
    for (int i = 0; i < 400; ++i) {
        kids.append(~i);
        labels.append(QStringLiteral("P%1").arg(i));
    }
    const QString many = TestPdf::writeBytes(path("many-objects.pdf"), TestPdf::pageTree({kids}, labels));
    // As many bytes as the other file has in all. With a page around them the second file is at
    // least as large as the first, which is checked below before the costs are compared.
    QByteArray bulk(int(QFileInfo(many).size()), Qt::Uninitialized);
    for (qsizetype i = 0; i < bulk.size(); ++i)
        bulk[i] = char((i * 7919) ^ (i >> 7));
    TestPdf::Options options;
    options.streams = {{QStringLiteral("bulk"), {}, {}, bulk, bulk}};
    const QString few = path("few-objects.pdf");
    TestPdf::make(few, {QStringLiteral("F")}, options);
    QVERIFY(QFileInfo(few).size() >= QFileInfo(many).size());

    const std::int64_t manyCost = openPdf(many)->expectedMemory();
    const std::int64_t fewCost = openPdf(few)->expectedMemory();
    // Even for the file of few objects the estimate is not below its size on disk.
    QVERIFY2(fewCost >= QFileInfo(few).size(), qPrintable(QString::number(fewCost)));
    // A factor of four leaves room for changes to the estimate and still rules out one that goes
    // by the number of bytes.
    QVERIFY2(manyCost > 4 * fewCost, qPrintable(QStringLiteral("%1 against %2").arg(manyCost).arg(fewCost)));
}

void TestEngine::expectedMemoryOfOddTrailers_data()
{
    QTest::addColumn<QByteArray>("size"); // the trailer's /Size entry
    // The largest signed 64-bit number. Multiplied by a cost per object it would overflow, so the
    // claim has to be limited before it is used.
    QTest::newRow("more objects than any file holds") << QByteArray("/Size 9223372036854775807");
    QTest::newRow("negative") << QByteArray("/Size -5");
    QTest::newRow("not a number") << QByteArray("/Size (many)");
    QTest::newRow("missing") << QByteArray();
}

// A trailer's /Size is outside input: whatever it claims, the estimate is
// a plain positive number, no more than a small file could take.
void TestEngine::expectedMemoryOfOddTrailers()
{
    QFETCH(QByteArray, size);
    QByteArray bytes = TestPdf::pageTree({{~0}}, {QStringLiteral("T")});
    // Makes sure that the text to be replaced is there. If the helper ever wrote its trailer in
    // another way, the replacement would do nothing and all rows would test the same sound file.
    QVERIFY(bytes.contains("/Size 5 "));
    bytes.replace("/Size 5 ", size + ' ');
    const QString file = TestPdf::writeBytes(path("odd-trailer.pdf"), bytes);
    const PdfDocumentPtr document = openPdf(file);
    QCOMPARE(document->pageCount(), 1);
    const std::int64_t cost = document->expectedMemory();
    // The estimate has to lie between the size of the file and 64 MiB, 67,108,864 bytes. The lower
    // limit rules out a negative or wrapped number, the upper one a /Size taken at its word.
    QVERIFY2(cost >= QFileInfo(file).size() && cost < (std::int64_t(64) << 20), qPrintable(QString::number(cost)));
}

void TestEngine::pageLabels_data()
{
    QTest::addColumn<QList<Pick>>("picks");    // 0: labelled.pdf, 1: unlabelled.pdf
    QTest::addColumn<QStringList>("expected"); // empty: no label tree
    QTest::newRow("labelled in full") << QList<Pick>{{0, 0}, {0, 1}, {0, 2}, {0, 3}}
                                      << QStringList{"i", "ii", "A-1", "A-2"};
    // The unlabelled file starts again at 1 after A-2. Without a range of its own for it the last
    // one would run on, and its pages would be called A-3 to A-5.
    QTest::newRow("labelled, then unlabelled") << QList<Pick>{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}}
                                               << QStringList{"i", "ii", "A-1", "A-2", "1", "2", "3"};
    QTest::newRow("unlabelled, then labelled") << QList<Pick>{{1, 0}, {0, 2}, {0, 3}} << QStringList{"1", "A-1", "A-2"};
    // Against the order of the numbers each page needs a range of its own, as none of them follows
    // from the one before it.
    QTest::newRow("labelled, reordered") << QList<Pick>{{0, 3}, {0, 2}, {0, 0}} << QStringList{"A-2", "A-1", "i"};
    // Pages 2 and 3 of a file without labels keep the numbers a reader knew them by. That needs a
    // label tree, since a viewer would call the first two pages 1 and 2.
    QTest::newRow("part of an unlabelled file") << QList<Pick>{{1, 1}, {1, 2}} << QStringList{"2", "3"};
    // Here the labels are those a viewer gives anyway, so no tree is written, and the expected
    // list is empty.
    QTest::newRow("plain numbers") << QList<Pick>{{1, 0}, {1, 1}} << QStringList{};
}

void TestEngine::pageLabels()
{
    QFETCH(QList<Pick>, picks);
    QFETCH(QStringList, expected);
    TestPdf::Options labelled;
    // Each range is {first page, numbering style, prefix, first number}: roman numbers from page
    // 0, then "A-" with decimal numbers from page 2. The check below makes sure that the source
    // itself reads so before its copy is judged.
    labelled.labelRanges = {{0, QStringLiteral("r"), {}, 1}, {2, QStringLiteral("D"), QStringLiteral("A-"), 1}};
    TestPdf::make(path("labelled.pdf"), TestPdf::labels(QStringLiteral("L"), 4), labelled);
    QCOMPARE(TestPdf::viewerLabels(path("labelled.pdf")), QStringList({"i", "ii", "A-1", "A-2"}));
    const QList<PdfDocumentPtr> sources = {
        openPdf(path("labelled.pdf")), openPdf(TestPdf::makeNumbered(path("unlabelled.pdf"), QStringLiteral("U"), 3))};
    compose(sources, picks)->save(path("labels-out.pdf"));
    QCOMPARE(TestPdf::viewerLabels(path("labels-out.pdf")), expected);
}

void TestEngine::pageLabelStarts_data()
{
    QTest::addColumn<QString>("start");        // the range's /St
    QTest::addColumn<QStringList>("expected"); // empty: no label tree
    QTest::newRow("0") << QStringLiteral("0") << QStringList{"0", "1", "x1"};
    QTest::newRow("7") << QStringLiteral("7") << QStringList{"7", "8", "x1"};
    // Outside the standard, counted from 1.
    QTest::newRow("negative") << QStringLiteral("-3") << QStringList{"1", "2", "x1"};
    // The first number would still fit, but the second page's label would need one more than the
    // largest signed 64-bit number.
    QTest::newRow("too large to count on") << QStringLiteral("9223372036854775807") << QStringList{"1", "2", "x1"};
}

// A label range starts where its source's did, also at 0.
void TestEngine::pageLabelStarts()
{
    QFETCH(QString, start);
    QFETCH(QStringList, expected);
    TestPdf::Options options;
    // Written into the catalog as text, so that values can be given which a helper for proper
    // ranges might not let through. The second range starts at page 2 without /St, which means 1,
    // and gives x1 in each row.
    options.catalog = {{QStringLiteral("PageLabels"),
                        QStringLiteral("<< /Nums [0 << /S /D /St %1 >> 2 << /S /D /P (x) >>] >>").arg(start)}};
    TestPdf::make(path("starts.pdf"), TestPdf::labels(QStringLiteral("S"), 3), options);
    const PdfDocumentPtr source = openPdf(path("starts.pdf"));
    compose({source}, {{0, 0}, {0, 1}, {0, 2}})->save(path("starts-out.pdf"));
    QCOMPARE(TestPdf::viewerLabels(path("starts-out.pdf")), expected);
    // Its first page alone, which shows 1 without a label tree.
    compose({source}, {{0, 0}})->save(path("starts-one.pdf"));
    // An output without a label tree gives an empty list, and value() then answers "1", what a
    // viewer shows. So the row that starts at 7 needs a tree that says 7, while the negative one
    // can do without.
    QCOMPARE(TestPdf::viewerLabels(path("starts-one.pdf")).value(0, QStringLiteral("1")), expected.at(0));
}

void TestEngine::attachments()
{
    TestPdf::Options a;
    // Both files have a data.txt with different contents, so a file that replaced its namesake, or
    // was taken for the same one, would show in the map.
    a.attachments = {{QStringLiteral("data.txt"), "A data"}, {QStringLiteral("a.csv"), "A csv"}};
    a.attachmentAnnotationPage = 1;
    TestPdf::make(path("att-a.pdf"), TestPdf::labels(QStringLiteral("A"), 2), a);
    TestPdf::Options b;
    b.attachments = {{QStringLiteral("data.txt"), "B data"}};
    TestPdf::make(path("att-b.pdf"), TestPdf::labels(QStringLiteral("B"), 1), b);
    using Files = QMap<QString, QByteArray>;

    // A merge keeps every file of every source, a taken name with a suffix.
    compose({openPdf(path("att-a.pdf")), openPdf(path("att-b.pdf")), openPdf(path("att-a.pdf"))},
            {{0, 0}, {0, 1}, {1, 0}, {2, 0}})
        ->save(path("att-merge.pdf"));
    // The suffix goes before the extension and counts for each name by itself: data.txt is taken
    // three times and ends at data-3.txt, a.csv twice and ends at a-2.csv. The third source has
    // the same contents as the first, and its files are kept all the same.
    QCOMPARE(TestPdf::attachments(path("att-merge.pdf")),
             Files({{"data.txt", "A data"},
                    {"a.csv", "A csv"},
                    {"data-2.txt", "B data"},
                    {"data-3.txt", "A data"},
                    {"a-2.csv", "A csv"}}));
    // The annotation's file goes with its page, the second copy lacks it.
    using Annotated = QList<QPair<int, QByteArray>>;
    // The annotation is on the second page of att-a.pdf. The first opening's is output page 1; the
    // other opening gives its first page alone.
    QCOMPARE(TestPdf::attachmentAnnotations(path("att-merge.pdf")), Annotated({{1, "annotation on page 2"}}));

    // A part keeps all of its source's files, whatever pages it holds.
    compose({openPdf(path("att-a.pdf"))}, {{0, 0}})->save(path("att-part.pdf"));
    QCOMPARE(TestPdf::attachments(path("att-part.pdf")), Files({{"data.txt", "A data"}, {"a.csv", "A csv"}}));
    QCOMPARE(TestPdf::attachmentAnnotations(path("att-part.pdf")), Annotated());
    compose({openPdf(path("att-a.pdf"))}, {{0, 1}})->save(path("att-part2.pdf"));
    QCOMPARE(TestPdf::attachmentAnnotations(path("att-part2.pdf")), Annotated({{0, "annotation on page 2"}}));
}

void TestEngine::pageModeOfFirstSource_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<BookmarkMode>("bookmarks");
    QTest::addColumn<QString>("expected");
    QTest::newRow("bookmarks shown") << "/UseOutlines" << BookmarkMode::Keep << "/UseOutlines";
    QTest::newRow("no bookmarks written") << "/UseOutlines" << BookmarkMode::None << "";
    QTest::newRow("embedded files shown") << "/UseAttachments" << BookmarkMode::Keep << "/UseAttachments";
    QTest::newRow("full screen") << "/FullScreen" << BookmarkMode::None << "/FullScreen";
    // The second source asks for thumbnails. The entry of the first decides, also when it has
    // none, so nothing is taken from the second.
    QTest::newRow("none") << "" << BookmarkMode::Keep << "";
}

void TestEngine::pageModeOfFirstSource()
{
    QFETCH(QString, mode);
    QFETCH(BookmarkMode, bookmarks);
    QFETCH(QString, expected);
    TestPdf::Options first;
    first.pageMode = mode;
    first.bookmarks = {{QStringLiteral("One"), 0, {}, false, true, {}}};
    first.attachments = {{QStringLiteral("f.txt"), "f"}};
    TestPdf::make(path("mode.pdf"), TestPdf::labels(QStringLiteral("M"), 1), first);
    TestPdf::Options second;
    second.pageMode = QStringLiteral("/UseThumbs");
    TestPdf::make(path("mode2.pdf"), TestPdf::labels(QStringLiteral("S"), 1), second);
    PdfDocumentPtr out = compose({openPdf(path("mode.pdf")), openPdf(path("mode2.pdf"))}, {{0, 0}, {1, 0}});
    out->setBookmarkMode(bookmarks);
    out->save(path("mode-out.pdf"));
    QCOMPARE(TestPdf::catalogEntry(path("mode-out.pdf"), QStringLiteral("PageMode")), expected);
}

void TestEngine::damagedStructure_data()
{
    QTest::addColumn<TestPdf::Options>("options");
    QTest::addColumn<QStringList>("outline");
    QTest::addColumn<QStringList>("names");
    // One is reached through a named destination, which is where the name dest1 in the expected
    // lists comes from; Two has its page written into it.
    const QList<TestPdf::Bookmark> items = {{QStringLiteral("One"), 0, {}, true, true, {}},
                                            {QStringLiteral("Two"), 1, {}, false, true, {}}};
    TestPdf::Options looping;
    looping.bookmarks = {items.begin(), items.end()};
    looping.loopingOutline = true;
    QTest::newRow("looping outline") << looping << QStringList{"0 One 0", "0 Two 1"} << QStringList{"dest1 0"};
    TestPdf::Options names;
    names.bookmarks = {items.begin(), items.end()};
    names.destinations = {{QStringLiteral("second"), 1}};
    // The names stand below further nodes of the name tree and the tree leads back into itself, so
    // the names have to be collected without going round.
    names.namesInKids = true;
    names.loopingNames = true;
    QTest::newRow("looping name tree") << names << QStringList{"0 One 0", "0 Two 1"}
                                       << QStringList{"dest1 0", "second 1"};
}

void TestEngine::damagedStructure()
{
    QFETCH(TestPdf::Options, options);
    QFETCH(QStringList, outline);
    QFETCH(QStringList, names);
    TestPdf::make(path("damaged.pdf"), TestPdf::labels(QStringLiteral("X"), 2), options);
    PdfDocumentPtr out = compose({openPdf(path("damaged.pdf"))}, {{0, 0}, {0, 1}});
    out->save(path("damaged-out.pdf"));
    const QStringList warnings = sourceWarnings(out);
    // Being able to read on is not enough, the loop has to be told, and against the source by its
    // name.
    QVERIFY2(!warnings.isEmpty() && warnings.join(QLatin1Char('\n')).contains(QStringLiteral("damaged.pdf: ")),
             qPrintable(warnings.join(QLatin1Char('\n'))));
    // Each item once: reading a looping list must neither repeat items nor drop those that come
    // before the loop.
    QCOMPARE(outlineOf(path("damaged-out.pdf")), outline);
    QStringList got;
    const QMap<QString, int> kept = TestPdf::namedDestinations(path("damaged-out.pdf"));
    for (auto it = kept.begin(); it != kept.end(); ++it)
        got.append(it.key() + QLatin1Char(' ') + QString::number(it.value()));
    QCOMPARE(got, names);
}

void TestEngine::outlineItems_data()
{
    QTest::addColumn<TestPdf::Options>("options");
    QTest::addColumn<QStringList>("expected"); // "level title page"
    QTest::addColumn<QString>("problem");

    TestPdf::Options looping;
    looping.bookmarks = {{QStringLiteral("One"), 0, {}, true, true, {}},
                         {QStringLiteral("Two"), 1, {}, false, true, {}}};
    looping.loopingOutline = true;
    QTest::newRow("looping") << looping << QStringList{"1 One 0", "1 Two 1"} << "its bookmarks loop";

    // Nested deeper than the engine follows: cut below the deepest level it
    // reads.
    TestPdf::Options deep;
    // Built from the inside out. The loop wraps the item 149 times, so "Deepest" ends up on level
    // 150 and the items above it are all called L.
    TestPdf::Bookmark chain{QStringLiteral("Deepest"), 1, {}, false, true, {}};
    QStringList levels;
    for (int level = 150; level > 1; --level)
        chain = TestPdf::Bookmark{QStringLiteral("L"), 0, {}, false, true, {chain}};
    deep.bookmarks = {chain};
    // Levels count from 1 here, and the last one read is MaxOutlineDepth + 1. Taken from the
    // engine's constant, the list follows a change of the limit, as long as it stays below the 150
    // levels built above.
    for (int level = 1; level <= PdfSharp::Engine::MaxOutlineDepth + 1; ++level)
        levels.append(QStringLiteral("%1 L 0").arg(level));
    QTest::newRow("too deep") << deep << levels << "its bookmarks are damaged";
}

// A document's own outline, depth first, with the page index of each item
// (-1 for one that leads to no page: a web address, or nothing).
void TestEngine::outlineItems()
{
    QFETCH(TestPdf::Options, options);
    QFETCH(QStringList, expected);
    QFETCH(QString, problem);
    TestPdf::make(path("marked.pdf"), TestPdf::labels(QStringLiteral("M"), 2), options);
    const PdfSharp::PdfOutline outline = openPdf(path("marked.pdf"))->outline();
    QStringList got;
    for (const PdfSharp::PdfOutlineItem &item : outline.items)
        got.append(QStringLiteral("%1 %2 %3").arg(item.level).arg(item.title).arg(item.page));
    QCOMPARE(got, expected);
    // One problem for the whole outline, however many items are cut off or met again.
    QCOMPARE(outline.problems.size(), 1);
    QVERIFY2(outline.problems.first().startsWith(problem), qPrintable(outline.problems.first()));
}

void TestEngine::outlineOfASource()
{
    const PdfSharp::PdfOutline outline = openPdf(outlineSource(path("outline.pdf")))->outline();
    QStringList got;
    for (const PdfSharp::PdfOutlineItem &item : outline.items)
        got.append(QStringLiteral("%1 %2 %3").arg(item.level).arg(item.title).arg(item.page));
    // A.2.a leads through a named destination; B.2 leads nowhere, Web to a
    // web address.
    QCOMPARE(got,
             (QStringList{"1 Part A 0", "2 A.1 1", "2 A.2 2", "3 A.2.a 3", "1 Part B 4", "2 B.1 5", "2 B.2 -1",
                          "3 B.2.a 5", "1 Web -1", "2 W.1 2"}));
    QVERIFY(outline.problems.isEmpty());
    // A new document has none of its own, also once it took pages with
    // bookmarks and was saved.
    const PdfDocumentPtr copy = compose({openPdf(path("outline.pdf"))}, {{0, 0}, {0, 1}});
    copy->save(path("outline-out.pdf"));
    QVERIFY(copy->outline().items.empty());
    // From pages N1 and N2 come Part A, A.1 and Web; the child of Web leads to N3 and goes. The
    // bookmarks are in the file that was saved, though not in the document that wrote it.
    QCOMPARE(openPdf(path("outline-out.pdf"))->outline().items.size(), size_t(3));
}

// Titles in PDFDocEncoding and UTF-16; a destination by page number (meant
// for another file) leads to no page; an item that is no dictionary ends
// its list, with a problem.
void TestEngine::damagedOutlineItems()
{
    // The numbers follow the places in the list: 6 is the first item, 7 the next, 8 the number 42
    // where an item should be, 9 the child of 6. Object 99 does not exist, so the child's list
    // ends there.
    const QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
        "<< /Type /Outlines /First 6 0 R >>",
        "<< /Title (One\\200) /Dest [4 0 R /Fit] /Next 7 0 R /First 9 0 R >>",
        "<< /Title <FEFF03A9002000E9> /Dest [1 /Fit] /Next 8 0 R >>",
        "42",
        "<< /Title (Kid) /A << /S /GoTo /D [3 0 R /XYZ null null null] >> /Next 99 0 R >>",
    };
    const QString file = TestPdf::writeBytes(path("damaged-outline.pdf"), TestPdf::handWritten(objects));
    const PdfSharp::PdfOutline outline = openPdf(file)->outline();
    QStringList got;
    for (const PdfSharp::PdfOutlineItem &item : outline.items)
        got.append(QStringLiteral("%1 %2 %3").arg(item.level).arg(item.title).arg(item.page));
    // The child comes right after its parent and before the parent's next item. The byte written
    // as \200 is a bullet in PDFDocEncoding, and the title that begins with FEFF is read as
    // UTF-16. Nothing follows that second item, since the 42 ends the list.
    QCOMPARE(got, (QStringList{QStringLiteral("1 One\u2022 1"), "2 Kid 0", QStringLiteral("1 \u03A9 \u00E9 -1")}));
    QCOMPARE(outline.problems.size(), 1);
    QVERIFY2(outline.problems.first().startsWith("its bookmarks are damaged"), qPrintable(outline.problems.first()));
}

void TestEngine::description()
{
    TestPdf::Options described;
    described.info = {{QStringLiteral("Title"), QString::fromUtf8("Études")},
                      {QStringLiteral("Author"), QStringLiteral("A. Writer")},
                      {QStringLiteral("Subject"), QStringLiteral("Tests")},
                      {QStringLiteral("Keywords"), QStringLiteral("one, two")},
                      {QStringLiteral("Creator"), QStringLiteral("Some writer")}};
    TestPdf::make(path("described.pdf"), TestPdf::labels(QStringLiteral("D"), 1), described);
    PdfDocumentPtr source = openPdf(path("described.pdf"));
    PdfDocumentPtr out = compose({source}, {{0, 0}});
    // The description is not taken by adding pages: it has to be asked for, from a source of the
    // caller's choice.
    out->info()->takeDescription(source->info());
    out->save(path("described-out.pdf"));
    for (const char *key : {"Title", "Author", "Subject", "Keywords"}) {
        QCOMPARE(TestPdf::infoEntry(path("described-out.pdf"), QLatin1String(key)),
                 described.info.value(QLatin1String(key)));
    }
    // The program that wrote the source did not write this file, so the creator is not part of
    // what is taken.
    QCOMPARE(TestPdf::infoEntry(path("described-out.pdf"), QStringLiteral("Creator")), QString());
    QVERIFY(TestPdf::catalogEntry(path("described-out.pdf"), QStringLiteral("Metadata")).isEmpty());

    // A source without them takes them away.
    out->info()->takeDescription(openPdf(TestPdf::makeNumbered(path("bare.pdf"), QStringLiteral("B"), 1))->info());
    // The same output is saved a second time, now with the description of a file that has none.
    // Taking one replaces the earlier one as a whole, not just the entries the new one has.
    out->save(path("described-bare.pdf"));
    QCOMPARE(TestPdf::infoEntry(path("described-bare.pdf"), QStringLiteral("Title")), QString());
}

void TestEngine::metadataBroughtInLine()
{
    TestPdf::Options options;
    options.info = {{QStringLiteral("Title"), QStringLiteral("New title")},
                    {QStringLiteral("Author"), QStringLiteral("Ann")}};
    // The packet disagrees with the entries above in title, creator program and producer, and
    // makes statements that need not hold for a file put together anew, its PDF/A part and its
    // page count. One property from a foreign namespace has to come through untouched, with its
    // escaped ampersand.
    options.xmp = R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about="" xmlns:pdf="http://ns.adobe.com/pdf/1.3/" pdf:Producer="Old producer">
   <dc:title xmlns:dc="http://purl.org/dc/elements/1.1/"><rdf:Alt><rdf:li xml:lang="x-default">Old title</rdf:li></rdf:Alt></dc:title>
   <xmp:CreatorTool xmlns:xmp="http://ns.adobe.com/xap/1.0/">Old tool</xmp:CreatorTool>
   <pdfaid:part xmlns:pdfaid="http://www.aiim.org/pdfa/ns/id/">1</pdfaid:part>
   <foo:keep xmlns:foo="http://example.org/foo/">kept &amp; sound</foo:keep>
   <prism:pageCount xmlns:prism="http://prismstandard.org/namespaces/basic/3.0/">12</prism:pageCount>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>)";
    TestPdf::make(path("xmp.pdf"), TestPdf::labels(QStringLiteral("X"), 1), options);
    PdfDocumentPtr source = openPdf(path("xmp.pdf"));
    PdfDocumentPtr out = compose({source}, {{0, 0}});
    out->info()->takeDescription(source->info());
    out->info()->setCreator(QStringLiteral("Folidex test"));
    out->info()->setCreationDate(QDateTime(QDate(2024, 3, 5), QTime(14, 30, 15), Qt::UTC));
    out->save(path("xmp-out.pdf"));

    const QString packet = QString::fromUtf8(TestPdf::metadata(path("xmp-out.pdf")));
    QXmlStreamReader xml(packet);
    QStringList texts;
    while (!xml.atEnd()) {
        // Collects the text between the tags, as an XML reader sees it, with entities resolved:
        // the kept property is therefore looked for as "kept & sound". Blank text between elements
        // is left out.
        if (xml.readNext() == QXmlStreamReader::Characters && !xml.isWhitespace())
            texts.append(xml.text().toString());
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QVERIFY(packet.startsWith(QLatin1String("<?xpacket begin=")));
    for (const char *wanted : {"New title", "Ann", "Folidex test", "kept & sound"})
        QVERIFY2(texts.contains(QLatin1String(wanted)), qPrintable(packet));
    // The hour is left open, since the time is given in UTC and written in local time. The date
    // has to be there once.
    QVERIFY2(texts.filter(QRegularExpression(QStringLiteral("^2024-03-05T\\d\\d:30:15"))).size() == 1,
             qPrintable(packet));
    // Looked for in the raw packet and not in the collected texts, so names of elements and
    // attributes count too: the old producer is an attribute's value and "pdfaid" a prefix.
    for (const char *gone : {"Old title", "Old tool", "Old producer", "pdfaid", "pageCount"})
        QVERIFY2(!packet.contains(QLatin1String(gone)), qPrintable(packet));

    // Without a description taken, or with a packet that is not XML, none.
    compose({source}, {{0, 0}})->save(path("xmp-none.pdf"));
    QVERIFY(TestPdf::metadata(path("xmp-none.pdf")).isEmpty());
    // A closing tag that does not match makes this no XML. The packet is then left out, and the
    // save goes through without it.
    options.xmp = "<x:xmpmeta><unclosed></x:xmpmeta>";
    TestPdf::make(path("xmp-bad.pdf"), TestPdf::labels(QStringLiteral("X"), 1), options);
    PdfDocumentPtr bad = openPdf(path("xmp-bad.pdf"));
    out = compose({bad}, {{0, 0}});
    out->info()->takeDescription(bad->info());
    out->save(path("xmp-bad-out.pdf"));
    QVERIFY(TestPdf::metadata(path("xmp-bad-out.pdf")).isEmpty());
}

void TestEngine::saveOverOwnSource()
{
    const QString file = TestPdf::makeNumbered(path("own.pdf"), QStringLiteral("W"), 3);
    PdfDocumentPtr source = openPdf(file);
    // The output reads its pages from the very file it is to replace, so the new one has to be
    // complete before it takes the name.
    compose({source}, {{0, 2}, {0, 1}, {0, 0}})->save(file);
    QCOMPARE(TestPdf::pageLabels(file), QStringList({"W3", "W2", "W1"}));
    // The open source still reads the file as it was.
    compose({source}, {{0, 0}})->save(path("own-later.pdf"));
    // Page 0 of the source as it was opened is W1; in the file now on disk it would be W3.
    QCOMPARE(TestPdf::pageLabels(path("own-later.pdf")), QStringList({"W1"}));
    // A document saved over the file it was opened from.
    source->addPage(source->pages()->item(1));
    // Here the document itself is saved, with a page of its own added at the end. Its order is
    // that of the first file, not of the one written over it since.
    source->save(file);
    QCOMPARE(TestPdf::pageLabels(file), QStringList({"W1", "W2", "W3", "W2"}));
}

void TestEngine::failedSaveLeavesNothing()
{
    // A folder of its own, so that its listing shows each file a failed save might leave behind.
    QTemporaryDir folder;
    PdfDocumentPtr source = openPdf(TestPdf::makeNumbered(folder.filePath("big.pdf"), QStringLiteral("page "), 300));
    QList<Pick> picks;
    for (int i = 0; i < 300; ++i)
        picks.append({0, i});
    PdfDocumentPtr out = compose({source}, picks);

    // A folder that does not exist.
    const QString nowhere = folder.filePath("no/such/folder/out.pdf");
    auto error = errorOf([&] { out->save(nowhere); });
    QVERIFY(error);
    QVERIFY2(error->message.contains(QDir::toNativeSeparators(nowhere)), qPrintable(error->message));
    QVERIFY(!QFileInfo::exists(nowhere));

#ifdef Q_OS_UNIX
    // The disk filling up half way (a file size limit, which holds for root
    // too): the earlier file stays as it was and no temporary is left.
    const QString earlier = TestPdf::makeNumbered(folder.filePath("earlier.pdf"), QStringLiteral("E"), 1);
    QFile earlierFile(earlier);
    QVERIFY(earlierFile.open(QIODevice::ReadOnly));
    const QByteArray before = earlierFile.readAll();
    earlierFile.close();
    // Hidden files are listed as well, since a temporary file may have a name that begins with a
    // dot.
    const QStringList filesBefore = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);

    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default the signal sent at the size limit ends the process. Ignored, it lets the write
    // fail with an error, as a full disk would.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // 16 KiB is less than the output of 300 pages needs. The soft limit alone is lowered: a
    // process may raise that again up to the hard one, which stays as it was.
    small.rlim_cur = 16 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    error = errorOf([&] { out->save(earlier); });
    // Limit and handler are put back before anything is checked. A failed check returns from the
    // function at once, and the tests after it would run with the small limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(error);
    QVERIFY2(error->message.contains(QDir::toNativeSeparators(earlier)), qPrintable(error->message));
    QVERIFY(earlierFile.open(QIODevice::ReadOnly));
    // The earlier file is the same in each byte, so the failed save had written elsewhere and not
    // into it.
    QCOMPARE(earlierFile.readAll(), before);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), filesBefore);

    // And with room again the same document saves.
    out->save(earlier);
    QCOMPARE(TestPdf::pageLabels(earlier).size(), 300);
#endif
}

#ifdef Q_OS_UNIX
void TestEngine::saveKeepsFileMode()
{
    PdfDocumentPtr source = openPdf(TestPdf::makeNumbered(path("mode-src.pdf"), QStringLiteral("M"), 1));
    const QString target = path("mode.pdf");
    compose({source}, {{0, 0}})->save(target);
    // The mask can be read only by setting it, so it is set to 0 and straight back to what that
    // call returned.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat info
    {
    };
    QCOMPARE(stat(QFile::encodeName(target).constData(), &info), 0);
    // A new file gets what an ordinary program would give it: with a mask of 022 that is 0644.
    // Temporary files are often made readable for their owner alone, and that must not be what
    // remains.
    QCOMPARE(info.st_mode & 0777, 0666 & ~mask);

    // 0640 differs from what a new file would get under the usual mask, so the mode seen after the
    // next save can come only from the file that was replaced.
    QCOMPARE(chmod(QFile::encodeName(target).constData(), 0640), 0);
    compose({source}, {{0, 0}, {0, 0}})->save(target);
    QCOMPARE(stat(QFile::encodeName(target).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0640));
    QCOMPARE(TestPdf::pageLabels(target).size(), 2);

    // Saving through a link replaces the file it points to and keeps the link.
    const QString link = path("mode-link.pdf");
    QVERIFY(QFile::link(target, link));
    compose({source}, {{0, 0}, {0, 0}, {0, 0}})->save(link);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(TestPdf::pageLabels(target).size(), 3);
}

namespace {

// What lstat says a path is, in a word.
QString fileType(const QString &path)
{
    // Asked with lstat(), which does not follow links: a link is told as "link" whatever it leads
    // to. A path where nothing is gives "none", which is also what an empty path gives.
    struct stat info
    {
    };
    if (lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("none");
    if (S_ISREG(info.st_mode))
        return QStringLiteral("file");
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("folder");
    if (S_ISCHR(info.st_mode))
        return QStringLiteral("device");
    if (S_ISFIFO(info.st_mode))
        return QStringLiteral("pipe");
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("link");
    return QStringLiteral("other");
}

} // namespace

void TestEngine::saveWritesOnlyOverRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("device") << "device"
                            << "it is a device, not a regular file";
    QTest::newRow("named pipe") << "pipe"
                                << "it is a named pipe, not a regular file";
    QTest::newRow("folder") << "folder"
                            << "it is a folder";
    // The reason is that of the thing at the end of the link, not of the link itself.
    QTest::newRow("link to a device") << "link to device"
                                      << "it is a device, not a regular file";
    QTest::newRow("link to a named pipe") << "link to pipe"
                                          << "it is a named pipe, not a regular file";
    QTest::newRow("link to nothing") << "link to nothing"
                                     << "it is a link to a file that does not exist";
}

// Nothing but a regular file is written over, also through links; the thing
// there stays as it was and no temporary file is left.
void TestEngine::saveWritesOnlyOverRegularFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    QTemporaryDir folder;
    const QString pipe = folder.filePath("pipe.pdf");
    QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QVERIFY(QDir(folder.path()).mkdir("folder.pdf"));
    const QString link = folder.filePath("link.pdf");
    const QString device = TestPdf::deviceNode(folder.path());
    // Where no device node can be had, the whole test is skipped, also for the kinds that do not
    // need one.
    if (device.isEmpty())
        QSKIP("no device node to save over");
    QString target;
    if (kind == "device")
        target = device;
    else if (kind == "pipe")
        target = pipe;
    else if (kind == "folder")
        target = folder.filePath("folder.pdf");
    else
        target = link;
    // The links are made after the target was chosen, for the kinds where the target is the link.
    // "pipe.pdf" and "gone.pdf" are relative and are looked up in the link's folder.
    if (kind == "link to device")
        QVERIFY(QFile::link(device, link));
    else if (kind == "link to pipe")
        QVERIFY(QFile::link("pipe.pdf", link));
    else if (kind == "link to nothing")
        QVERIFY(QFile::link("gone.pdf", link));
    // Two types are kept: that of the path itself and that of what it leads to. A link replaced by
    // a file would change the first, a pipe replaced behind its link the second. A link to nothing
    // has an empty canonical path and so "none".
    const QString typeBefore = fileType(target);
    const QString endType = fileType(QFileInfo(target).canonicalFilePath());
    // The System filter is needed to have pipes, devices and broken links listed, and those are
    // what this folder is made of.
    const QStringList filesBefore =
        QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

    PdfDocumentPtr out =
        compose({openPdf(TestPdf::makeNumbered(path("special-src.pdf"), QStringLiteral("S"), 1))}, {{0, 0}});
    // Both ways of saving give the same words. For saveNew() this means that a pipe or a folder is
    // told as what it is, not as a file that already exists.
    for (const bool keep : {false, true}) {
        const auto error = errorOf([&] { keep ? out->saveNew(target) : out->save(target); });
        QVERIFY(error);
        QCOMPARE(error->kind, ErrorKind::General);
        // The message names the path the caller gave, not the end of the link.
        QCOMPARE(error->message, QStringLiteral("Cannot save %1: %2").arg(target, reason));
        QCOMPARE(fileType(target), typeBefore);
        QCOMPARE(fileType(QFileInfo(target).canonicalFilePath()), endType);
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 filesBefore);
        // A save through the broken link must not create the file it points to.
        QVERIFY(!QFileInfo::exists(folder.filePath("gone.pdf")));
    }
}

// A chain of links, relative and absolute, from another folder: the file at
// its end is replaced, and every link stays.
void TestEngine::saveThroughChainOfLinks()
{
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkpath("real"));
    QVERIFY(QDir(folder.path()).mkpath("links"));
    const QString file = TestPdf::makeNumbered(folder.filePath("real/file.pdf"), QStringLiteral("old"), 1);
    // The target is relative to the folder the link is in, links, and not to the one the test runs
    // in. The next link is absolute and the last one relative again, from a third folder.
    QVERIFY(QFile::link("../real/file.pdf", folder.filePath("links/second.pdf")));
    QVERIFY(QFile::link(folder.filePath("links/second.pdf"), folder.filePath("links/first.pdf")));
    QVERIFY(QFile::link("links/first.pdf", folder.filePath("start.pdf")));

    PdfDocumentPtr source = openPdf(TestPdf::makeNumbered(path("chain-src.pdf"), QStringLiteral("C"), 3));
    compose({source}, {{0, 2}, {0, 0}})->save(folder.filePath("start.pdf"));
    QCOMPARE(TestPdf::pageLabels(file), QStringList({"C3", "C1"}));
    for (const char *link : {"start.pdf", "links/first.pdf", "links/second.pdf"})
        QCOMPARE(fileType(folder.filePath(link)), QStringLiteral("link"));
    // The file is replaced in its own folder, so that is the place where a temporary one would be
    // left over.
    QCOMPARE(QDir(folder.filePath("real")).entryList(QDir::Files | QDir::Hidden), QStringList{"file.pdf"});
    QCOMPARE(QDir(folder.filePath("links")).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);

    // saveNew() replaces nothing, a link to a file included.
    const auto error = errorOf([&] { compose({source}, {{0, 1}})->saveNew(folder.filePath("start.pdf")); });
    QVERIFY(error);
    QCOMPARE(error->kind, ErrorKind::FileExists);
    QCOMPARE(TestPdf::pageLabels(file), QStringList({"C3", "C1"}));
}
#endif

void TestEngine::saveNewNeverReplaces()
{
    QTemporaryDir folder;
    PdfDocumentPtr source = openPdf(TestPdf::makeNumbered(path("new-src.pdf"), QStringLiteral("N"), 2));
    const QString target = folder.filePath("new.pdf");
    compose({source}, {{0, 1}})->saveNew(target);
    QCOMPARE(TestPdf::pageLabels(target), QStringList({"N2"}));

    const auto error = errorOf([&] { compose({source}, {{0, 0}})->saveNew(target); });
    QVERIFY(error);
    QVERIFY(error->fromEngine);
    QCOMPARE(error->kind, ErrorKind::FileExists);
    // The kind lets a caller choose another name; the text is compared whole. The second document
    // had another page than the first, so the label N2 after it shows that nothing was written
    // over.
    QCOMPARE(error->message, QStringLiteral("Cannot save %1: it already exists").arg(QDir::toNativeSeparators(target)));
    QCOMPARE(TestPdf::pageLabels(target), QStringList({"N2"}));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"new.pdf"});
}

// Of many saves to one new name at once, one takes it and the others fail;
// the file is the whole of the one that won.
void TestEngine::saveNewFromManyThreads()
{
    QTemporaryDir folder;
    const QString file = TestPdf::makeNumbered(path("race-src.pdf"), QStringLiteral("R"), 40);
    const QString target = folder.filePath("race.pdf");
    constexpr int count = 8;
    std::vector<PdfDocumentPtr> documents;
    // The documents are built one after the other before any thread starts, so what runs at the
    // same time is the saves alone.
    for (int t = 0; t < count; ++t) {
        // Each its own number of pages, so the file tells who won.
        PdfDocumentPtr source = openPdf(file);
        PdfDocumentPtr out = CoPdfDocument();
        for (int i = 0; i <= t; ++i)
            out->addPage(source->pages()->item(i));
        documents.push_back(out);
    }
    std::vector<std::optional<Failure>> results(count);
    std::atomic<int> ready = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) {
        // The thread's number is captured by value, since the loop changes its own while the
        // threads run. Each thread then waits until all eight have arrived, which brings the saves
        // as close together as can be had.
        threads.emplace_back([&, t] {
            ++ready;
            while (ready < count)
                std::this_thread::yield();
            // Each thread writes to its own place in a vector that has its full size already, so
            // no lock is needed.
            results[size_t(t)] = errorOf([&] { documents[size_t(t)]->saveNew(target); });
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    int winner = -1;
    // A save without an error is the winner, and a second one fails the test at once. The others
    // have to fail because the file exists, not for some other reason that the race brought about.
    for (int t = 0; t < count; ++t) {
        if (!results[size_t(t)]) {
            QCOMPARE(winner, -1);
            winner = t;
        } else {
            QCOMPARE(results[size_t(t)]->kind, ErrorKind::FileExists);
        }
    }
    QVERIFY(winner >= 0);
    // Document t holds t + 1 pages: if thread 4 won, the file has to read R1 to R5. Parts of two
    // saves mixed together would not give such a list.
    QCOMPARE(TestPdf::pageLabels(target), TestPdf::labels(QStringLiteral("R"), winner + 1));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"race.pdf"});
}

// A staged save holds all it will write: the document may change and its
// source be used elsewhere while the file is written on another thread.
void TestEngine::stopCheckEndsSave_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("halfWay"); // else at the first question
    // Four ways to write, each stopped at the first question and in the middle, make eight rows.
    for (const char *how : {"save", "saveNew", "staged", "settled"}) {
        QTest::addRow("%s, at once", how) << how << false;
        QTest::addRow("%s, half way", how) << how << true;
    }
}

// A save asks the stop check as it writes, from whichever thread writes;
// once it answers true the save ends as a failure of kind Stopped: nothing
// is left behind and a file at the path stays as it was.
void TestEngine::stopCheckEndsSave()
{
    QFETCH(QString, how);
    QFETCH(bool, halfWay);
    QTemporaryDir folder;
    PdfDocumentPtr source = openPdf(TestPdf::makeNumbered(folder.filePath("big.pdf"), QStringLiteral("P"), 300));
    QList<Pick> picks;
    for (int i = 0; i < 300; ++i)
        picks.append({0, i});
    const auto build = [&] {
        PdfDocumentPtr out = compose({source}, picks);
        if (how == "settled")
            out->settle(source);
        return out;
    };
    // Atomic, because the check may be called from another thread than this one.
    std::atomic<int> calls{0};
    // The counter is raised before it is compared, so it starts at 1 and a stopAt of 0 matches no
    // question: the first run is not stopped.
    int stopAt = 0;
    const auto save = [&](const PdfDocumentPtr &out, const QString &target) {
        // Answers true once, at question number stopAt, and false again after it. A save has to
        // end on that one answer and cannot count on hearing it a second time. The check holds
        // references to both numbers, so changing stopAt later is enough.
        out->setStopCheck([&] { return ++calls == stopAt; });
        if (how == "saveNew") {
            out->saveNew(target);
        } else if (how == "staged") {
            PdfStagedSavePtr staged = out->stage(target);
            staged->write(0);
            commitSaves({staged});
        } else {
            out->save(target);
        }
    };

    // Never stopped, the save asks now and then and runs to its end.
    QDir(folder.path()).mkdir("whole");
    const QString whole = folder.filePath("whole/out.pdf");
    save(build(), whole);
    const int asked = calls;
    // For settled sources the limit is low, since build() settles the source before the check is
    // set and its pages may be written without a question.
    QVERIFY2(asked > (how == "settled" ? 1 : 100), qPrintable(QString::number(asked)));
    QCOMPARE(TestPdf::pageLabels(whole).size(), 300);

    // The first run settled the source and so had it let go. The second needs a fresh opening to
    // take the same pages from.
    if (how == "settled")
        source = openPdf(folder.filePath("big.pdf"));
    // saveNew() would fail on an existing file before it wrote anything, so it gets a free name.
    // The other ways get one with an old file, to see that it survives.
    const QString target = folder.filePath(how == "saveNew" ? "new.pdf" : "old.pdf");
    if (how != "saveNew")
        TestPdf::makeNumbered(target, QStringLiteral("OLD"), 1);
    const QStringList filesBefore = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    calls = 0;
    // Half of what the whole save asked, rounded up: 301 questions give 151, and 2 give 1. The
    // number is measured and not written down, so it follows changes in how often a save asks.
    stopAt = halfWay ? (asked + 1) / 2 : 1;
    const auto error = errorOf([&] { save(build(), target); });
    QVERIFY(error);
    QCOMPARE(error->kind, ErrorKind::Stopped);
    QVERIFY(calls >= stopAt);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), filesBefore);
    if (how != "saveNew")
        QCOMPARE(TestPdf::pageLabels(target), QStringList{"OLD1"});
}

void TestEngine::stoppedPrepareIsDoneAgain_data()
{
    QTest::addColumn<int>("stopAt"); // the question of the check answered true
    // Three steps in which prepare() can be interrupted, each leaving a different part of the work
    // done when it ends.
    for (int k = 1; k <= 3; ++k)
        QTest::addRow("at question %d", k) << k;
}

// prepare() asks the stop check between its steps; one stopped there is done
// again, whole, by the next save, which writes what an unstopped one does.
void TestEngine::stoppedPrepareIsDoneAgain()
{
    QFETCH(int, stopAt);
    TestPdf::Options options;
    options.links = {{0, 3}, {2, 5}};
    options.fields = true;
    for (const auto &[title, page] : {std::pair{"one", 1}, std::pair{"two", 4}}) {
        TestPdf::Bookmark bookmark;
        bookmark.title = QString::fromLatin1(title);
        bookmark.page = page;
        options.bookmarks.push_back(bookmark);
    }
    const QString sourcePath = path("prepared-src.pdf");
    TestPdf::make(sourcePath, TestPdf::labels(QStringLiteral("S"), 6), options);
    PdfDocumentPtr source = openPdf(sourcePath);
    // The first page comes again at the end. With its link and its field it gives the prepared
    // document something to rename, which must not be done twice.
    const QList<Pick> picks = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 0}};
    const QString unstopped = path("prepared-whole.pdf");
    compose({source}, picks)->save(unstopped);

    PdfDocumentPtr out = compose({source}, picks);
    int calls = 0;
    // True at one question alone, so the save that follows goes on with the same check and is not
    // stopped again.
    out->setStopCheck([&] { return ++calls == stopAt; });
    const auto error = errorOf([&] { out->prepare(); });
    QVERIFY(error);
    QCOMPARE(error->kind, ErrorKind::Stopped);
    const QString stopped = path("prepared-again.pdf");
    out->save(stopped);
    // Equal lists would prove nothing if both were empty, so links and fields have to be there
    // first. The number of bookmarks is compared with 2 for the same reason, and because work done
    // twice would double them.
    QVERIFY(!TestPdf::linkTargets(unstopped).isEmpty() && !TestPdf::formFieldNames(unstopped).isEmpty());
    QCOMPARE(TestPdf::linkTargets(stopped), TestPdf::linkTargets(unstopped));
    QCOMPARE(outlineOf(stopped), outlineOf(unstopped));
    QCOMPARE(outlineOf(stopped).size(), 2);
    QCOMPARE(TestPdf::formFieldNames(stopped), TestPdf::formFieldNames(unstopped));
    QCOMPARE(TestPdf::pageLabels(stopped), TestPdf::pageLabels(unstopped));
    QCOMPARE(TestPdf::checkProblems(stopped), QString());
}

void TestEngine::stagedSaves()
{
    QTemporaryDir folder;
    PdfDocumentPtr source = openPdf(TestPdf::makeNumbered(path("staged-src.pdf"), QStringLiteral("S"), 6));
    const QString fresh = folder.filePath("fresh.pdf");
    const QString replaced = TestPdf::makeNumbered(folder.filePath("replaced.pdf"), QStringLiteral("OLD"), 1);

    PdfDocumentPtr first = compose({source}, {{0, 0}, {0, 1}});
    // What is staged is fixed here. The page added next and the end of the document itself must
    // not reach it: the file is expected to hold S1 and S2, without S6.
    PdfStagedSavePtr freshSave = first->stage(fresh);
    first->addPage(source->pages()->item(5));
    first.reset();
    PdfStagedSavePtr replacingSave = compose({source}, {{0, 2}})->stage(replaced);
    // Known at the time of staging: one name is free, the other is taken by a file.
    QVERIFY(!freshSave->replaces());
    QVERIFY(replacingSave->replaces());

    std::thread writer([&] {
        freshSave->write(1);
        replacingSave->write(0);
    });
    // The main thread takes pages from the source while the other one writes pages of the same
    // source.
    compose({source}, {{0, 3}, {0, 4}})->save(folder.filePath("meanwhile.pdf"));
    writer.join();
    // Everything is written by now, so putting the files in place must not need the source any
    // more.
    source.reset();
    // Written but not in place: the names still hold what they held.
    QVERIFY(!QFileInfo::exists(fresh));
    QCOMPARE(TestPdf::pageLabels(replaced), QStringList{"OLD1"});
    QVERIFY(!freshSave->committed());

    commitSaves({freshSave, replacingSave});
    QVERIFY(freshSave->committed() && replacingSave->committed());
    QCOMPARE(TestPdf::pageLabels(fresh), (QStringList{"S1", "S2"}));
    QCOMPARE(TestPdf::pageLabels(replaced), QStringList{"S3"});
    QCOMPARE(TestPdf::pageLabels(folder.filePath("meanwhile.pdf")), (QStringList{"S4", "S5"}));

    // Dropped without a commit, written or not, a save leaves nothing; one
    // not written cannot be put in place.
    source = openPdf(path("staged-src.pdf"));
    PdfStagedSavePtr dropped = compose({source}, {{0, 5}})->stage(replaced);
    dropped->write(0);
    PdfStagedSavePtr unwritten = compose({source}, {{0, 5}})->stage(fresh);
    // The commit is refused before the file at that name is touched, and the message names the
    // target. That fresh.pdf still holds S1 and S2 is checked below.
    const auto error = errorOf([&] { commitSaves({unwritten}); });
    QVERIFY(error && error->fromEngine);
    QVERIFY2(error->message.contains(QDir::toNativeSeparators(fresh)), qPrintable(error->message));
    // Both are dropped before the folder is looked at, since a staged save may keep its temporary
    // file for as long as it lives.
    dropped.reset();
    unwritten.reset();
    QCOMPARE(TestPdf::pageLabels(replaced), QStringList{"S3"});
    QCOMPARE(TestPdf::pageLabels(fresh), (QStringList{"S1", "S2"}));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"fresh.pdf", "meanwhile.pdf", "replaced.pdf"}));
}

// Saves put in place together stop at the first that fails: those before it
// are in place, the later ones are not, and nothing else is left.
void TestEngine::stagedSavesStopAtTheFirstFailure()
{
    QTemporaryDir folder;
    PdfDocumentPtr source = openPdf(TestPdf::makeNumbered(path("stop-src.pdf"), QStringLiteral("T"), 3));
    // Old files at a and c but none at b: what c holds after the failure tells whether the later
    // save was held back.
    TestPdf::makeNumbered(folder.filePath("a.pdf"), QStringLiteral("OLDA"), 1);
    TestPdf::makeNumbered(folder.filePath("c.pdf"), QStringLiteral("OLDC"), 1);
    std::vector<PdfStagedSavePtr> saves;
    for (int i = 0; i < 3; ++i) {
        // The letter is counted up from a, so the three targets are a.pdf, b.pdf and c.pdf with
        // the pages T1, T2 and T3.
        saves.push_back(
            compose({source}, {{0, i}})->stage(folder.filePath(QStringLiteral("%1.pdf").arg(QChar(u'a' + i)))));
        saves.back()->write(0);
    }
    // b.pdf became a folder after it was staged.
    QVERIFY(QDir(folder.path()).mkpath("b.pdf/inside"));
    const auto error = errorOf([&] { commitSaves(saves); });
    QVERIFY(error && error->fromEngine);
    QVERIFY2(error->message.startsWith("Cannot save " + QDir::toNativeSeparators(folder.filePath("b.pdf")) + ": "),
             qPrintable(error->message));
    QVERIFY(saves[0]->committed());
    // The flags tell a caller what was put in place when several saves went together. There is no
    // way back for the first: a.pdf keeps its new content.
    QVERIFY(!saves[1]->committed() && !saves[2]->committed());
    QCOMPARE(TestPdf::pageLabels(folder.filePath("a.pdf")), QStringList{"T1"});
    QCOMPARE(TestPdf::pageLabels(folder.filePath("c.pdf")), QStringList{"OLDC1"});
    // The saves not put in place go here, and with them what they had written. The listing comes
    // after it for that reason.
    saves.clear();
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{"a.pdf", "b.pdf", "c.pdf"}));
}

void TestEngine::outputFile()
{
    TestPdf::Options options;
    options.fastCompressedContent = true;
    TestPdf::make(path("packed.pdf"), TestPdf::labels(QStringLiteral("P"), 3), options);
    compose({openPdf(path("packed.pdf"))}, {{0, 2}, {0, 0}})->save(path("packed-out.pdf"));
    QCOMPARE(TestPdf::pageLabels(path("packed-out.pdf")), QStringList({"P3", "P1"}));
    // Compressed streams are copied, not decoded and compressed again.
    const QList<QByteArray> in = TestPdf::rawContents(path("packed.pdf"));
    // The bytes as stored are compared, not what they decode to. Compressing again would give
    // other bytes, as the source was packed with a fast setting.
    QCOMPARE(TestPdf::rawContents(path("packed-out.pdf")), QList<QByteArray>({in[2], in[0]}));
    QVERIFY(TestPdf::facts(path("packed-out.pdf")).objectStreams);
}

void TestEngine::informationAndSecurity()
{
    PdfDocumentPtr out = compose({openPdf(TestPdf::makeNumbered(path("i.pdf"), QStringLiteral("I"), 1))}, {{0, 0}});
    // Without a time zone, so this is local time. The expected date is worked out from the offset
    // that holds on that day where the test runs.
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 30, 15));
    out->info()->setCreator(QString::fromUtf8("Folidex — test"));
    out->info()->setCreationDate(when);
    out->info()->setModificationDate(when.toUTC()); // written in local time all the same
    out->securitySettings()->setUserPassword(QStringLiteral("user-pw"));
    out->securitySettings()->setOwnerPassword(QStringLiteral("owner-pw"));
    out->save(path("protected.pdf"));

    const QString file = path("protected.pdf");
    QVERIFY(TestPdf::needsPassword(file));
    QCOMPARE(TestPdf::pageLabels(file, QStringLiteral("user-pw")), QStringList({"I1"}));
    // Revision 6 is the AES 256 encryption of PDF 2.0.
    QCOMPARE(TestPdf::facts(file, QStringLiteral("user-pw")).encryptionRevision, 6);
    QCOMPARE(TestPdf::infoEntry(file, QStringLiteral("Creator"), QStringLiteral("user-pw")),
             QString::fromUtf8("Folidex — test"));
    // Minutes, with the sign taken apart from the number. Two hours east gives 120 and "+02'00'";
    // three and a half hours west gives -210, whose absolute value makes "-03'30'". Dividing the
    // negative number would put the sign into both parts.
    const int offset = when.offsetFromUtc() / 60;
    const QString expectedDate = QStringLiteral("D:20240305143015%1%2'%3'")
                                     .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                                     .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                                     .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'));
    QCOMPARE(TestPdf::infoEntry(file, QStringLiteral("CreationDate"), QStringLiteral("user-pw")), expectedDate);
    QCOMPARE(TestPdf::infoEntry(file, QStringLiteral("ModDate"), QStringLiteral("user-pw")), expectedDate);
    const auto error = errorOf([&] { openPdf(file); });
    QVERIFY(error);
    QCOMPARE(error->kind, ErrorKind::PasswordRequired);
}

void TestEngine::pictures_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<bool>("gray");
    QTest::addColumn<int>("dotsPerMeter"); // 0: stored without a resolution
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("colorSpace");
    // A point is 1/72 inch. 2835 dots per metre are 72 to the inch, so 60 pixels are 60 points;
    // 11811 are 300 to the inch, which gives 60 * 72 / 300 = 14.4. Without a resolution 96 is
    // taken: 60 * 72 / 96 = 45.
    QTest::addColumn<double>("points"); // width of 60 pixels
    QTest::newRow("PNG with transparency") << "png" << true << false << 2835 << "/FlateDecode"
                                           << "/DeviceRGB" << 60.0;
    QTest::newRow("PNG opaque, 300 dpi") << "png" << false << false << 11811 << "/FlateDecode"
                                         << "/DeviceRGB" << 14.4;
    QTest::newRow("PNG without resolution") << "png" << false << false << 0 << "/FlateDecode"
                                            << "/DeviceRGB" << 45.0;
    QTest::newRow("JPEG colour") << "jpg" << false << false << 2835 << "/DCTDecode"
                                 << "/DeviceRGB" << 60.0;
    QTest::newRow("JPEG gray") << "jpg" << false << true << 2835 << "/DCTDecode"
                               << "/DeviceGray" << 60.0;
    QTest::newRow("BMP") << "bmp" << false << false << 2835 << "/FlateDecode"
                         << "/DeviceRGB" << 60.0;
    QTest::newRow("BMP gray") << "bmp" << false << true << 2835 << "/FlateDecode"
                              << "/DeviceGray" << 60.0;
}

void TestEngine::pictures()
{
    QFETCH(QString, format);
    QFETCH(bool, alpha);
    QFETCH(bool, gray);
    QFETCH(int, dotsPerMeter);
    QFETCH(QString, filter);
    QFETCH(QString, colorSpace);
    QFETCH(double, points);

    QImage picture(60, 30, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // The alpha of 100 makes all pixels partly transparent in the one row that asks for it. The
    // other pictures are opaque and must not get a mask.
    picture.fill(gray ? QColor(128, 128, 128) : QColor(200, 40, 40, alpha ? 100 : 255));
    if (dotsPerMeter) {
        picture.setDotsPerMeterX(dotsPerMeter);
        picture.setDotsPerMeterY(dotsPerMeter);
    }
    // Turned into one channel per pixel before it is written, so the file itself is gray and not a
    // colour picture that happens to look so.
    if (gray)
        picture = picture.convertToFormat(QImage::Format_Grayscale8);
    const QString file = path(QStringLiteral("picture-%1.%2").arg(QTest::currentDataTag(), format).replace(' ', '_'));
    QVERIFY(picture.save(file));
    if (!dotsPerMeter) {
        // Qt always writes a resolution; strip the PNG's pHYs chunk.
        QFile png(file);
        QVERIFY(png.open(QIODevice::ReadWrite));
        QByteArray bytes = png.readAll();
        // In a PNG each chunk begins with four bytes of length, followed by its type. The text
        // found is the type, so the chunk starts four bytes before it. If it is not found,
        // indexOf() gives -1 and the check below fails.
        const qsizetype at = bytes.indexOf("pHYs") - 4;
        QVERIFY(at > 0);
        // Length, type, nine bytes of data and checksum: 21 bytes in all. The chunks are
        // independent of each other, so the rest of the file stays valid.
        bytes.remove(at, 4 + 4 + 9 + 4);
        png.resize(0);
        png.seek(0);
        png.write(bytes);
    }

    XImagePtr image = CoXImageClass()->fromFile(file);
    QCOMPARE(image->pointWidth(), points);
    QCOMPARE(image->pointHeight(), points / 2);

    PdfDocumentPtr out =
        compose({openPdf(TestPdf::makeNumbered(path("canvas.pdf"), QStringLiteral("C"), 1))}, {{0, 0}});
    CoXGraphicsClass()->fromPdfPage(out->pages()->item(0))->drawImage(image, 10, 10);
    out->save(path("drawn.pdf"));
    QCOMPARE(TestPdf::pageLabels(path("drawn.pdf")), QStringList({"C1"}));
    const QList<TestPdf::ImageInfo> images = TestPdf::images(path("drawn.pdf"));
    QCOMPARE(images.size(), 1);
    QCOMPARE(images[0].filter, filter);
    QCOMPARE(images[0].colorSpace, colorSpace);
    QCOMPARE(images[0].width, 60);
    QCOMPARE(images[0].softMask, alpha);
    if (filter == QLatin1String("/DCTDecode")) {
        QFile jpeg(file);
        QVERIFY(jpeg.open(QIODevice::ReadOnly));
        QCOMPARE(images[0].raw, jpeg.readAll()); // embedded as it is
    }
    // Soft masks came with PDF 1.4, so an output that holds one must not claim an older version.
    if (alpha)
        QVERIFY(TestPdf::facts(path("drawn.pdf")).version >= QLatin1String("1.4"));
}

void TestEngine::gifWithTransparency()
{
    // A 1 x 1 GIF whose one pixel is transparent; Qt cannot write GIFs.
    QFile gif(path("dot.gif"));
    QVERIFY(gif.open(QIODevice::WriteOnly));
    gif.write(QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7"));
    gif.close();
    XImagePtr image = CoXImageClass()->fromFile(path("dot.gif"));
    QCOMPARE(image->pointWidth(), 0.75); // 96 dpi: GIFs store no resolution
    PdfDocumentPtr out = compose({openPdf(TestPdf::makeNumbered(path("gif.pdf"), QStringLiteral("G"), 1))}, {{0, 0}});
    CoXGraphicsClass()->fromPdfPage(out->pages()->item(0))->drawImage(image, 0, 0);
    out->save(path("gif-out.pdf"));
    const QList<TestPdf::ImageInfo> images = TestPdf::images(path("gif-out.pdf"));
    QCOMPARE(images.size(), 1);
    // The one transparent pixel has to arrive as a mask; without it the page would show a dot of
    // the colour the GIF stores there.
    QVERIFY(images[0].softMask);
}

void TestEngine::pictureFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    // Null content, so no file is written for this row. The next one has the right extension and
    // the wrong content, so a check of the name alone would let it through.
    QTest::newRow("missing") << "absent.png" << QByteArray();
    QTest::newRow("not a picture") << "fake.png" << QByteArray("this is not a picture");
}

void TestEngine::pictureFailures()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    const QString file = path(name);
    if (!content.isNull()) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
    const auto error = errorOf([&] { CoXImageClass()->fromFile(file); });
    QVERIFY(error);
    QVERIFY(error->fromEngine);
    QVERIFY2(error->message.contains(QDir::toNativeSeparators(file)), qPrintable(error->message));
}

void TestEngine::pictureStoredOncePerDocument()
{
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(QColor(0, 0, 255, 128));
    QVERIFY(picture.save(path("mark.png")));
    XImagePtr image = CoXImageClass()->fromFile(path("mark.png"));
    PdfDocumentPtr source = openPdf(TestPdf::makeNumbered(path("many.pdf"), QStringLiteral("N"), 4));
    // Two outputs in turn with the same picture object: what the first stored must not be taken as
    // present in the second.
    for (const QString &name : {QStringLiteral("once-a.pdf"), QStringLiteral("once-b.pdf")}) {
        // The last page is there twice, and the picture is drawn on each copy at its own place.
        // Four drawings on four pages have to share one stored picture.
        PdfDocumentPtr out = compose({source}, {{0, 0}, {0, 1}, {0, 2}, {0, 2}});
        for (int i = 0; i < out->pageCount(); ++i)
            CoXGraphicsClass()->fromPdfPage(out->pages()->item(i))->drawImage(image, 5 * i, 5);
        out->save(path(name));
        QCOMPARE(TestPdf::images(path(name)).size(), 1);
        QCOMPARE(TestPdf::pageLabels(path(name)), QStringList({"N1", "N2", "N3", "N3"}));
    }
}

namespace {

// A 40 x 20 point picture in four colours: red, green above; blue, black below.
QString quadrants(const QString &file)
{
    QImage picture(40, 20, QImage::Format_RGB32);
    // 2835 dots per metre are 72 to the inch, so a pixel is a point and the picture's 40 x 20
    // pixels are its size on the page.
    picture.setDotsPerMeterX(2835);
    picture.setDotsPerMeterY(2835);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 40; ++x)
            picture.setPixelColor(x, y, y < 10 ? (x < 20 ? Qt::red : Qt::green) : (x < 20 ? Qt::blue : Qt::black));
    }
    // The helper returns the path and cannot use the checks of QTest, which return without a
    // value. A picture that cannot be written ends the program.
    if (!picture.save(file))
        qFatal("cannot write %s", qPrintable(file));
    return file;
}

// Whether the page of pdf, rendered as seen at one pixel a point, shows the
// quadrants picture upright at its own size with its top-left corner at
// (x, y), white around it; the failure when not.
QString quadrantsAt(const QString &pdf, QSize seenSize, int x, int y)
{
    // At 72 dots to the inch a pixel of the result is a point of the page, and only the crop box
    // is drawn, turned as a viewer shows it. The tool adds ".png" to the name it is given.
    const PdfTools::Run render =
        PdfTools::run(QStringLiteral("pdftoppm"),
                      {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                       QStringLiteral("-singlefile"), QStringLiteral("-cropbox"), pdf, pdf + QStringLiteral(".seen")});
    if (!render.finished || render.exitCode != 0)
        return QStringLiteral("pdftoppm failed");
    const QImage seen(pdf + QStringLiteral(".seen.png"));
    if (seen.size() != seenSize)
        return QStringLiteral("seen as %1 x %2").arg(seen.width()).arg(seen.height());
    // One point in the middle of each quarter and two just outside opposite corners. For (100, 50)
    // red is looked for at (110, 55), black at (130, 65) and white at (97, 47) and (143, 73). A
    // picture that is mirrored, turned, scaled or moved by more than a few points fails at one of
    // them.
    const QList<std::tuple<int, int, QString>> expected = {
        {x + 10, y + 5, QStringLiteral("red")},   {x + 30, y + 5, QStringLiteral("green")},
        {x + 10, y + 15, QStringLiteral("blue")}, {x + 30, y + 15, QStringLiteral("black")},
        {x - 3, y - 3, QStringLiteral("white")},  {x + 43, y + 23, QStringLiteral("white")}};
    for (const auto &[px, py, colour] : expected) {
        if (colorAt(seen, px, py) != colour)
            return QStringLiteral("%1 at %2,%3, not %4").arg(colorAt(seen, px, py)).arg(px).arg(py).arg(colour);
    }
    return {};
}

} // namespace

void TestEngine::drawPlacement_data()
{
    using TestPdf::ContentLayout;
    QTest::addColumn<int>("rotate");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<ContentLayout>("layout");
    QTest::addColumn<QString>("label"); // what the page's own content still says
    QTest::addColumn<bool>("indirectBoxes");
    // Scales by a quarter and clips to a small square at the origin. If this state reached the
    // picture, it would come out a quarter of its size or not at all, so a leak shows in the
    // pixels.
    const QString cmAndClip = QStringLiteral("0.25 0 0 0.25 0 0 cm 0 0 10 10 re W n ");
    // The page's rotation turns what a viewer shows, not the content's coordinates. The picture
    // has to be placed and turned for each of the four so that it is seen upright.
    for (int rotate : {0, 90, 180, 270}) {
        QTest::addRow("rotate %d", rotate) << rotate << QString() << ContentLayout::Stream << "R" << false;
        QTest::addRow("rotate %d, more q than Q, then cm and clip", rotate)
            << rotate << QStringLiteral("q q ") + cmAndClip << ContentLayout::Stream << "R" << false;
    }
    // The Q without a q would close a state that was opened around the old content, and the cm
    // after it would then act on what is drawn next. Wrapping the content in one pair of q and Q
    // is not enough here.
    QTest::newRow("more Q than q, then cm")
        << 90 << QStringLiteral("Q 0.25 0 0 0.25 0 0 cm ") << ContentLayout::Stream << "R" << false;
    // Q's that are no operators (in a string, a comment, inline image data)
    // in content that opens a state it never closes.
    QTest::newRow("Q in strings, comments, images")
        << 0
        << QStringLiteral("q 0.25 0 0 0.25 0 0 cm 0 0 10 10 re W n BT /F1 1 Tf (Q\\) (Q)) Tj <51> Tj ET %Q Q\n"
                          "BI /W 1 /H 1 /CS /G /BPC 8 ID Q EI ")
        << ContentLayout::Stream << "R" << false;
    // The states the old content leaves open carry over from one of its
    // streams to the next.
    QTest::newRow("contents array, q in the first stream")
        << 270 << QStringLiteral("q ") + cmAndClip << ContentLayout::Array << "R" << false;
    QTest::newRow("contents array as an object of its own")
        << 90 << QStringLiteral("q ") + cmAndClip << ContentLayout::IndirectArray << "R" << false;
    QTest::newRow("contents array with entries that are no streams")
        << 0 << QStringLiteral("q ") + cmAndClip << ContentLayout::ArrayWithJunk << "R" << false;
    // The page has no content that can be read, so no label is expected; the picture has to be
    // drawn all the same.
    QTest::newRow("contents a dictionary") << 180 << QString() << ContentLayout::NotAStream << "" << false;
    QTest::newRow("no contents") << 0 << QString() << ContentLayout::None << "" << false;
    QTest::newRow("boxes and rotation as objects of their own")
        << 90 << QString() << ContentLayout::Stream << "R" << true;
}

void TestEngine::drawPlacement()
{
    QFETCH(int, rotate);
    QFETCH(QString, prefix);
    QFETCH(TestPdf::ContentLayout, layout);
    QFETCH(QString, label);
    QFETCH(bool, indirectBoxes);

    TestPdf::Options options;
    options.width = 400;
    options.height = 300;
    // The box starts at (10, 20) and not at the origin, so a placement counted from the corner of
    // the whole page would be off by that much.
    options.cropBox = {10, 20, 310, 220}; // seen as 300 x 200, or 200 x 300 when turned
    options.rotate = rotate;
    options.contentPrefix = prefix;
    options.contentLayout = layout;
    options.indirectBoxes = indirectBoxes;
    TestPdf::make(path("turned.pdf"), {QStringLiteral("R")}, options);
    PdfDocumentPtr out = compose({openPdf(path("turned.pdf"))}, {{0, 0}});
    const int x = 100, y = 50;
    CoXGraphicsClass()
        ->fromPdfPage(out->pages()->item(0))
        ->drawImage(CoXImageClass()->fromFile(quadrants(path("quadrants.png"))), x, y);
    out->save(path("placed.pdf"));
    // The old content is still there and can be read after the picture was added, or there is no
    // label where there was none before.
    QCOMPARE(TestPdf::pageLabels(path("placed.pdf")), QStringList({label}));

    // Rendered as seen, one pixel per point.
    if (!PdfTools::available(QStringLiteral("pdftoppm")))
        QSKIP("The placement is seen in pixels by pdftoppm: Windows has none, and wine cannot wait for the host's "
              "(see PdfTools.h)");
    // A quarter turn either way exchanges width and height; 0 and 180 leave them.
    const QString seen = quadrantsAt(path("placed.pdf"), rotate % 180 ? QSize(200, 300) : QSize(300, 200), x, y);
    QVERIFY2(seen.isEmpty(), qPrintable(seen));
}

void TestEngine::drawLeavesContentUnread_data()
{
    QTest::addColumn<QByteArray>("raw");
    // The label, then 64 MiB of white space.
    QByteArray large = "BT /F1 24 Tf 36 36 Td (R) Tj ET\n";
    large += QByteArray(64 << 20, ' ');
    // qCompress() puts four bytes with the length before the zlib data. They are its own addition
    // and no part of the stream, so they are cut off.
    QTest::newRow("inflates to 64 MiB") << qCompress(large, 9).mid(4); // a zlib stream, as /FlateDecode reads it
    // Decoding this would fail. Drawing and saving have to succeed, which they can only if the old
    // stream is passed on as it is stored.
    QTest::newRow("cannot be decoded") << QByteArray("these bytes are no zlib stream");
}

void TestEngine::drawLeavesContentUnread()
{
    QFETCH(QByteArray, raw);
    TestPdf::Options options;
    options.storedContent = {QStringLiteral("old"), "/FlateDecode", {}, raw, {}};
    TestPdf::make(path("old.pdf"), {QStringLiteral("R")}, options);
    PdfDocumentPtr out = compose({openPdf(path("old.pdf"))}, {{0, 0}});
    const int x = 100, y = 50;
    // Drawing and saving are tried together: the old stream might be decoded in either of them.
    const auto error = errorOf([&] {
        CoXGraphicsClass()
            ->fromPdfPage(out->pages()->item(0))
            ->drawImage(CoXImageClass()->fromFile(quadrants(path("quadrants.png"))), x, y);
        out->save(path("drawn.pdf"));
    });
    QVERIFY2(!error, qPrintable(error ? error->message : QString()));

    // The old stream is there as it was stored, between the picture's own.
    const QList<QList<TestPdf::StreamSample>> contents = TestPdf::contentStreams(path("drawn.pdf"));
    QCOMPARE(contents.size(), 1);
    // Something of the picture's stands before the old stream and something after it. So the old
    // content's state can be closed off without a look into it.
    QCOMPARE(contents[0].size(), 3);
    QCOMPARE(contents[0][1].tag, QStringLiteral("old"));
    QCOMPARE(contents[0][1].filter, QByteArray("/FlateDecode"));
    QVERIFY(contents[0][1].raw == raw);
    QCOMPARE(TestPdf::images(path("drawn.pdf")).size(), 1);

    if (!PdfTools::available(QStringLiteral("pdftoppm")))
        QSKIP("The picture is seen in pixels by pdftoppm: Windows has none, and wine cannot wait for the host's "
              "(see PdfTools.h)");
    // The options give no size, so the page has the helper's default of 612 x 792 points. The
    // label sits near the bottom left, far from the picture.
    const QString seen = quadrantsAt(path("drawn.pdf"), QSize(612, 792), x, y);
    QVERIFY2(seen.isEmpty(), qPrintable(seen));
}

void TestEngine::documentsInSeparateThreads()
{
    const QString file = TestPdf::makeNumbered(path("shared.pdf"), QStringLiteral("S"), 20);
    // Opened before the threads start. Four of the eight take pages from it at the same time,
    // without a lock in the test: the engine has to allow that.
    PdfDocumentPtr shared = openPdf(file);
    std::vector<std::thread> threads;
    std::vector<QString> failures(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // An exception that left a thread's function would end the whole program. Its text is
            // kept in the thread's own place instead and compared with an empty string once all
            // have finished.
            try {
                // Half open the file themselves, half take pages from one shared document.
                PdfDocumentPtr source = t % 2 ? openPdf(file) : shared;
                PdfDocumentPtr out = CoPdfDocument();
                for (int round = 0; round < 5; ++round) {
                    // Twenty pages backwards, five times over: a hundred pages for each thread,
                    // with each page repeated.
                    for (int i = 19; i >= 0; --i)
                        out->addPage(source->pages()->item(i));
                }
                out->save(path(QStringLiteral("thread-%1.pdf").arg(t)));
            } catch (const std::exception &e) {
                failures[size_t(t)] = QString::fromUtf8(e.what());
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QStringList reversed;
    for (int round = 0; round < 5; ++round) {
        for (int i = 20; i >= 1; --i)
            reversed.append(QStringLiteral("S%1").arg(i));
    }
    for (int t = 0; t < 8; ++t) {
        QCOMPARE(failures[size_t(t)], QString());
        QCOMPARE(TestPdf::pageLabels(path(QStringLiteral("thread-%1.pdf").arg(t))), reversed);
    }
}

// Runs without a GUI application, so the tests need no display; pictures are handled through
// QImage alone. The class with Q_OBJECT is defined in this source file and not in a header, so its
// moc output has to be included at the end of it.
QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
