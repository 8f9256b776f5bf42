/*
 * Checks the layers that turn a PDF into pictures, without any window: opening a file and drawing
 * single pages, the cache with its byte budget, and the renderer that draws wanted pages on worker
 * threads. The files are generated, many with the left half of each page red, so that a few pixels
 * tell whether scale and rotation are right. Tests of the renderer ask for pages with want(), wait
 * in a Collector until enough pictures have been reported, and then look at what ready(),
 * drawings() and cachedBytes() say.
 */
#include "viewer/PageCache.h"
#include "viewer/PageRenderer.h"
#include "viewer/PageSource.h"

#include "TestPdf.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <mutex>

using namespace Viewer;

class TestRender : public QObject
{
    Q_OBJECT

private slots:
    void drawsThePageAtTheWidthAsked_data();
    void drawsThePageAtTheWidthAsked();
    void labelsAndShapes();
    void opening_data();
    void opening();
    void pagesThatCannotBeDrawn();
    void stoppedDrawing();
    void cacheKeepsWithinItsBudget();
    void rendererDrawsWhatIsWantedInOrder();
    void rendererReadsEveryShape();
    void rendererStaysWithinItsCache();
    void rendererKeepsFailures();

private:
    // One folder serves the whole run, so files of earlier tests are still there. No test may
    // create missing.pdf, since two of them count on its absence.
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }
};

namespace {

// The left half of every page filled red.
TestPdf::Options redLeftHalf()
{
    TestPdf::Options options;
    // The rectangle is 306 wide, half of the 612 points of the default page, and starts at the
    // lower left corner. q and Q keep the red from reaching whatever is drawn after it.
    options.contentPrefix = QStringLiteral("q 1 0 0 rg 0 0 306 792 re f Q");
    return options;
}

bool isRed(QRgb pixel)
{
    // The limits leave room for rounding and smoothing in the renderer; an exact match with pure
    // red would be brittle.
    return qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60;
}

// Waits for the renderer's callbacks, collected on its workers.
struct Collector
{
    // Guards pictures, which the workers append to while the test thread counts them.
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<Picture> pictures;

    PageRenderer::Ready callback()
    {
        // The lambda keeps a pointer to the collector, so the collector has to outlive the
        // renderer. The tests declare it first, and it is therefore destroyed last.
        return [this](const Picture &picture) {
            std::lock_guard<std::mutex> guard(lock);
            pictures.push_back(picture);
            arrived.notify_all();
        };
    }
    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> guard(lock);
        // The count is checked under the lock before sleeping, so pictures that came before the
        // call are not missed. After 60 seconds the result is false.
        return arrived.wait_for(guard, std::chrono::seconds(60), [&] { return pictures.size() >= count; });
    }
};

} // namespace

void TestRender::drawsThePageAtTheWidthAsked_data()
{
    QTest::addColumn<int>("rotate");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");

    // A page of 612 by 792 points drawn 306 wide is 396 high. Turned, it is 792 wide, so 396
    // pixels across give a height of 306. At a width of 60 the height is 60 * 792 / 612 = 77.6,
    // rounded to 78.
    QTest::newRow("upright") << 0 << 306 << 396;
    QTest::newRow("turned a quarter") << 90 << 396 << 306;
    QTest::newRow("small") << 0 << 60 << 78;
}

void TestRender::drawsThePageAtTheWidthAsked()
{
    QFETCH(int, rotate);
    QFETCH(int, width);
    QFETCH(int, height);
    TestPdf::Options options = redLeftHalf();
    options.rotate = rotate;
    const QString file = path(QStringLiteral("red%1.pdf").arg(rotate));
    TestPdf::make(file, TestPdf::labels(QStringLiteral("p"), 2), options);

    OpenedSource opened = openPageSource(file);
    QVERIFY(opened.source);
    QCOMPARE(opened.source->pageCount(), 2);
    DrawnPage drawn = opened.source->draw(1, width);
    QCOMPARE(drawn.failure, DrawFailure::None);
    QCOMPARE(drawn.image.width(), width);
    // The height follows from the width and may be rounded either way, hence one pixel of
    // tolerance.
    QVERIFY(qAbs(drawn.image.height() - height) <= 1);
    // The red half is the left one upright, the top one turned clockwise.
    const QImage &image = drawn.image;
    // The samples lie at a quarter and three quarters across the edge between red and white, well
    // away from it, so smoothing at the edge cannot disturb them.
    if (rotate == 0) {
        QVERIFY(isRed(image.pixel(width / 4, height / 2)));
        QVERIFY(!isRed(image.pixel(width * 3 / 4, height / 2)));
    } else {
        QVERIFY(isRed(image.pixel(width / 2, height / 4)));
        QVERIFY(!isRed(image.pixel(width / 2, height * 3 / 4)));
    }
}

void TestRender::labelsAndShapes()
{
    // The label is text in a font the file does not embed: it is drawn.
    {
        const QString file = path(QStringLiteral("text.pdf"));
        TestPdf::make(file, {QStringLiteral("MMMMMMMM")});
        OpenedSource opened = openPageSource(file);
        QVERIFY(opened.source);
        const QImage image = opened.source->draw(0, 600).image.convertToFormat(QImage::Format_RGB32);
        // Counting dark pixels shows that glyphs were drawn without depending on the shapes of
        // whichever font is substituted.
        int dark = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
        QVERIFY2(dark > 20, qPrintable(QString::number(dark)));
    }

    TestPdf::Options options;
    options.width = 200;
    options.height = 100;
    // The second range starts at index 2 with the prefix "A-" and counts from 1 again, so the four
    // pages are i, ii, A-1 and A-2.
    options.labelRanges = {{0, QStringLiteral("r"), {}, 1}, {2, QStringLiteral("D"), QStringLiteral("A-"), 1}};
    const QString file = path(QStringLiteral("labels.pdf"));
    TestPdf::make(file, TestPdf::labels(QStringLiteral("p"), 4), options);

    OpenedSource opened = openPageSource(file);
    QVERIFY(opened.source);
    const QStringList expected{QStringLiteral("i"), QStringLiteral("ii"), QStringLiteral("A-1"), QStringLiteral("A-2")};
    for (int i = 0; i < 4; ++i) {
        const PageShape shape = opened.source->shape(i);
        QCOMPARE(shape.label, expected[i]);
        QCOMPARE(shape.width, 200.0);
        QCOMPARE(shape.height, 100.0);
    }
    // Out of range: an empty shape, and nothing drawn.
    QCOMPARE(opened.source->shape(4).width, 0.0);
    // The valid indices are 0 to 3, so 4 and -1 are the nearest ones outside on either side. Both
    // give an ordinary result that callers can check.
    QCOMPARE(opened.source->draw(-1, 50).failure, DrawFailure::Unreadable);
}

void TestRender::opening_data()
{
    // The enums travel as int, so they need no registration as column types; opening() converts
    // them back.
    QTest::addColumn<int>("encryption");
    QTest::addColumn<QString>("userPassword");
    QTest::addColumn<QString>("ownerPassword");
    QTest::addColumn<QString>("given");
    QTest::addColumn<int>("failure");

    const int aes = int(TestPdf::Encryption::Aes256);
    const int rc4 = int(TestPdf::Encryption::Rc4_128);
    const int none = int(OpenFailure::None);
    const int password = int(OpenFailure::Password);
    QTest::newRow("plain") << int(TestPdf::Encryption::None) << ""
                           << ""
                           << "" << none;
    QTest::newRow("user password missing") << aes << "user"
                                           << "owner"
                                           << "" << password;
    QTest::newRow("user password wrong") << aes << "user"
                                         << "owner"
                                         << "nope" << password;
    QTest::newRow("user password") << aes << "user"
                                   << "owner"
                                   << "user" << none;
    QTest::newRow("owner password") << aes << "user"
                                    << "owner"
                                    << "owner" << none;
    // An empty user password means that anyone may open the file; the owner password only guards
    // its permissions. Opening it with no password therefore succeeds.
    QTest::newRow("owner password only, none given") << rc4 << ""
                                                     << "owner"
                                                     << "" << none;
    // The letter outside ASCII fails if the writer and the reader of the file encode the password
    // differently.
    QTest::newRow("non-ASCII password") << aes << QString::fromUtf8("mötley") << "owner" << QString::fromUtf8("mötley")
                                        << none;
}

void TestRender::opening()
{
    QFETCH(int, encryption);
    QFETCH(QString, userPassword);
    QFETCH(QString, ownerPassword);
    QFETCH(QString, given);
    QFETCH(int, failure);
    TestPdf::Options options;
    options.encryption = TestPdf::Encryption(encryption);
    options.userPassword = userPassword;
    options.ownerPassword = ownerPassword;
    // The row's name becomes the file name, so each row has a file of its own.
    const QString file = path(QStringLiteral("%1.pdf").arg(QString::fromUtf8(QTest::currentDataTag())));
    TestPdf::make(file, TestPdf::labels(QStringLiteral("p"), 3), options);

    OpenedSource opened = openPageSource(file, given);
    QCOMPARE(int(opened.failure), failure);
    // A source is there exactly when no failure is reported, so callers may test either.
    QCOMPARE(bool(opened.source), failure == int(OpenFailure::None));
    if (opened.source) {
        QCOMPARE(opened.source->pageCount(), 3);
        // Drawing the last page shows that its content can be decrypted too, not just that the
        // file opens.
        QVERIFY(!opened.source->draw(2, 40).image.isNull());
    }
}

void TestRender::pagesThatCannotBeDrawn()
{
    // Not there, a folder, not a PDF.
    QCOMPARE(openPageSource(path(QStringLiteral("missing.pdf"))).failure, OpenFailure::NotAFile);
    // A folder exists but is reported like a missing file, not as a broken PDF.
    QCOMPARE(openPageSource(m_dir.path()).failure, OpenFailure::NotAFile);
    const QString text = path(QStringLiteral("text.pdf"));
    QFile file(text);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("this is no PDF file\n");
    // Closing writes out what is still buffered; before that the file could look empty to the
    // reader.
    file.close();
    QCOMPARE(openPageSource(text).failure, OpenFailure::NotPdf);

    // A page without size is not drawn; content the renderer cannot follow
    // draws what it can and says what it met.
    TestPdf::Options flat;
    flat.width = 0;
    const QString flatFile = path(QStringLiteral("flat.pdf"));
    TestPdf::make(flatFile, {QStringLiteral("a")}, flat);
    OpenedSource opened = openPageSource(flatFile);
    // The file itself opens without complaint; the lack of size shows only when the page is drawn.
    QVERIFY(opened.source);
    const DrawnPage none = opened.source->draw(0, 50);
    QCOMPARE(none.failure, DrawFailure::NoSize);
    QVERIFY(none.image.isNull());

    TestPdf::Options broken = redLeftHalf();
    // The unknown operator follows the red fill, so the fill has to survive it. The leading space
    // keeps it apart from the closing Q.
    broken.contentPrefix += QStringLiteral(" 1 2 3 nosuchoperator");
    const QString brokenFile = path(QStringLiteral("broken.pdf"));
    TestPdf::make(brokenFile, {QStringLiteral("a")}, broken);
    opened = openPageSource(brokenFile);
    QVERIFY(opened.source);
    const DrawnPage partly = opened.source->draw(0, 100);
    QCOMPARE(partly.failure, DrawFailure::None);
    // At 100 pixels wide the page is about 129 high, so this point lies in the left half near the
    // middle.
    QVERIFY(isRed(partly.image.pixel(20, 60)));
    QVERIFY2(partly.problems.join(QLatin1Char('\n')).contains(QStringLiteral("nosuchoperator")),
             qPrintable(partly.problems.join(QLatin1Char('\n'))));
}

void TestRender::stoppedDrawing()
{
    const QString file = path(QStringLiteral("stop.pdf"));
    TestPdf::make(file, {QStringLiteral("a")}, redLeftHalf());
    OpenedSource opened = openPageSource(file);
    QVERIFY(opened.source);
    // The callback asks to stop from its first call on. The same source then draws normally, so a
    // stopped drawing must leave nothing behind in it.
    const DrawnPage stopped = opened.source->draw(0, 100, [] { return true; });
    QCOMPARE(stopped.failure, DrawFailure::Stopped);
    QVERIFY(stopped.image.isNull());
    QCOMPARE(opened.source->draw(0, 100, [] { return false; }).failure, DrawFailure::None);
}

void TestRender::cacheKeepsWithinItsBudget()
{
    QImage picture(10, 10, QImage::Format_ARGB32); // 400 bytes
    // The budget holds two pictures of 400 bytes, but not a third, which would make 1200. Keys are
    // the page and the width.
    PageCache cache(1000);
    cache.insert({0, 10}, picture);
    cache.insert({1, 10}, picture);
    // Looking a picture up counts as use, so the third insert drops page 1, although page 0 went
    // in first.
    QVERIFY(cache.find({0, 10})); // now 1 is the one used longest ago
    cache.insert({2, 10}, picture);
    QCOMPARE(cache.size(), size_t(2));
    QVERIFY(cache.contains({0, 10}));
    QVERIFY(!cache.contains({1, 10}));
    QVERIFY(cache.contains({2, 10}));
    QCOMPARE(cache.bytes(), std::int64_t(800));
    // The same key again replaces; a picture larger than the budget is not kept.
    cache.insert({2, 10}, picture);
    // Counting the replaced picture as well would give 1200 bytes here.
    QCOMPARE(cache.bytes(), std::int64_t(800));
    // 40 * 40 * 4 is 6400 bytes, more than the whole budget. It is turned away without dropping
    // the two pictures already held.
    cache.insert({3, 40}, QImage(40, 40, QImage::Format_ARGB32));
    QVERIFY(!cache.contains({3, 40}));
    QCOMPARE(cache.bytes(), std::int64_t(800));
}

void TestRender::rendererDrawsWhatIsWantedInOrder()
{
    const QString file = path(QStringLiteral("order.pdf"));
    TestPdf::make(file, TestPdf::labels(QStringLiteral("p"), 12), redLeftHalf());
    Collector collector;
    PageRenderer::Settings settings;
    // With a single worker, pictures arrive in the order they were asked for; several workers
    // could finish in another order.
    settings.threads = 1;
    auto renderer = PageRenderer::open(file, {}, collector.callback(), settings);
    QVERIFY(renderer);
    QCOMPARE(renderer->pageCount(), 12);
    // Opening alone draws nothing, so there is no picture before the first want().
    QVERIFY(!renderer->ready({0, 50}));
    // Out of range and repeated keys are left out.
    renderer->want({{7, 50}, {3, 50}, {7, 50}, {12, 50}, {-1, 50}, {0, 0}, {5, 50}});
    // Of the seven keys three remain: the second 7 is a repeat, 12 is one past the last page, -1
    // lies before the first, and {0, 0} has no width.
    QVERIFY(collector.waitFor(3));
    QCOMPARE(collector.pictures.size(), size_t(3));
    QCOMPARE(collector.pictures[0].key.index, 7);
    QCOMPARE(collector.pictures[1].key.index, 3);
    QCOMPARE(collector.pictures[2].key.index, 5);
    const auto ready = renderer->ready({3, 50});
    QVERIFY(ready);
    QCOMPARE(ready->image.width(), 50);
    QVERIFY(isRed(ready->image.pixel(10, 30)));
    // What is ready is not drawn again.
    const int drawn = renderer->drawings();
    renderer->want({{3, 50}, {7, 50}});
    // A second drawing would run on the worker, so it gets a moment to show itself before the
    // counter is compared.
    QTest::qWait(50);
    QCOMPARE(renderer->drawings(), drawn);
}

void TestRender::rendererReadsEveryShape()
{
    TestPdf::Options options;
    options.labelRanges = {{0, QStringLiteral("A"), {}, 1}};
    const QString file = path(QStringLiteral("shapes.pdf"));
    TestPdf::make(file, TestPdf::labels(QStringLiteral("p"), 150), options);
    std::mutex lock;
    std::vector<std::pair<int, int>> told;
    // The mutex is needed because the batches may be told on a thread of the renderer while the
    // test reads the list. Both are declared before the renderer so that they outlive it.
    auto renderer = PageRenderer::open(file, {}, {}, {}, nullptr, [&](int first, int last) {
        std::lock_guard<std::mutex> guard(lock);
        told.emplace_back(first, last);
    });
    QVERIFY(renderer);
    QVERIFY(QTest::qWaitFor([&] { return renderer->shapesKnown(); }, 20000));
    QCOMPARE(renderer->shape(0).label, QStringLiteral("A"));
    // Index 149 is 5 * 26 + 19: five full alphabets have passed, so the letter is written six
    // times, and index 19 is T.
    QCOMPARE(renderer->shape(149).label, QStringLiteral("TTTTTT")); // letters repeat past Z
    QCOMPARE(renderer->shape(149).width, 612.0);
    QCOMPARE(renderer->shape(150).width, 0.0);
    // Told in batches that follow each other and cover every page.
    QVERIFY(QTest::qWaitFor([&] {
        // shapesKnown() does not show that the last batch has been told as well, so the test also
        // waits for the batch that ends with the last page.
        std::lock_guard<std::mutex> guard(lock);
        return !told.empty() && told.back().second == 149;
    }));
    std::lock_guard<std::mutex> guard(lock);
    // next is the page the following batch must start with. After a batch of 0 to 9 it is 10, so a
    // gap, an overlap or a wrong order fails at once.
    int next = 0;
    for (const auto &[first, last] : told) {
        QCOMPARE(first, next);
        QVERIFY(last >= first);
        next = last + 1;
    }
    QCOMPARE(next, 150);
}

void TestRender::rendererStaysWithinItsCache()
{
    const QString file = path(QStringLiteral("many.pdf"));
    TestPdf::make(file, TestPdf::labels(QStringLiteral("p"), 24), redLeftHalf());
    Collector collector;
    PageRenderer::Settings settings;
    settings.threads = 3;
    // One picture takes 60 * 78 * 4 = 18720 bytes, so the budget is 93600, while all 24 would need
    // 449280. Most have to be dropped again.
    settings.cacheBytes = 5 * 60 * 78 * 4; // five pictures of 60 pixels wide
    auto renderer = PageRenderer::open(file, {}, collector.callback(), settings);
    QVERIFY(renderer);
    std::vector<PictureKey> wanted;
    for (int i = 0; i < 24; ++i)
        wanted.push_back({i, 60});
    renderer->want(wanted);
    // Every picture is reported, even if the cache no longer has it; the collector keeps its own.
    QVERIFY(collector.waitFor(24));
    QVERIFY(renderer->cachedBytes() <= settings.cacheBytes);
    // An empty cache would also be within the budget, so this makes sure that something is kept.
    QVERIFY(renderer->cachedBytes() > 0);
    for (const Picture &picture : collector.pictures)
        QCOMPARE(picture.image.width(), 60);
}

void TestRender::rendererKeepsFailures()
{
    TestPdf::Options flat;
    flat.width = 0;
    const QString file = path(QStringLiteral("flatpages.pdf"));
    TestPdf::make(file, TestPdf::labels(QStringLiteral("p"), 2), flat);
    Collector collector;
    auto renderer = PageRenderer::open(file, {}, collector.callback(), {});
    QVERIFY(renderer);
    renderer->want({{0, 40}, {1, 40}});
    QVERIFY(collector.waitFor(2));
    // A failure is kept under its key like a picture, so whoever asks learns the reason.
    const auto failed = renderer->ready({1, 40});
    QVERIFY(failed);
    QCOMPARE(failed->failure, DrawFailure::NoSize);
    const int drawn = renderer->drawings();
    renderer->want({{0, 40}, {1, 40}});
    QTest::qWait(50);
    // Asking again for pages that failed must not draw them again; otherwise a view that repeats
    // its wishes would keep the workers busy for nothing.
    QCOMPARE(renderer->drawings(), drawn);

    // When open() returns nothing, the reason is found in the structure passed as its fifth
    // argument.
    OpenedSource why;
    QVERIFY(!PageRenderer::open(path(QStringLiteral("missing.pdf")), {}, {}, {}, &why));
    QCOMPARE(why.failure, OpenFailure::NotAFile);
}

QTEST_GUILESS_MAIN(TestRender)
#include "tst_render.moc"
