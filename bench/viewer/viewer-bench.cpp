// The Pages window's benchmark, run by bench/bench-viewer.sh: opens a
// document in the window offscreen, waits for the first screen of
// thumbnails, then scrolls through the whole document a screen at a time.
//
//   viewer-bench DOCUMENT [SCREEN-WAIT-MS]
//
// Prints one line: pages, ms to the window, ms to the first full screen,
// screens scrolled, the median and the worst ms until a screen was full,
// the renderer's cache in MB at the end, and the peak resident set in MB.

#include "viewer/window/PagesWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

namespace {

QString english(const QString &, const QString &fallback)
{
    return fallback;
}

bool screenFull(Viewer::PagesWindow &window)
{
    for (const Viewer::PictureKey &key : window.visiblePictures()) {
        if (!window.renderer()->ready(key))
            return false;
    }
    return true;
}

// Milliseconds until every cell on screen has its picture.
qint64 waitForScreen(Viewer::PagesWindow &window)
{
    QElapsedTimer timer;
    timer.start();
    while (!screenFull(window) && timer.elapsed() < 60000)
        QTest::qWait(2);
    return timer.elapsed();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: viewer-bench DOCUMENT\n");
        return 2;
    }
    QElapsedTimer timer;
    timer.start();
    Viewer::PagesWindow window(args[1], {}, &english);
    if (window.failed()) {
        std::fprintf(stderr, "%s\n", qPrintable(window.failure()));
        return 1;
    }
    window.resize(1100, 720);
    window.show();
    const qint64 opened = timer.elapsed();
    waitForScreen(window);
    const qint64 first = timer.elapsed();

    QScrollBar *bar = window.grid()->verticalScrollBar();
    std::vector<qint64> waits;
    for (int value = bar->pageStep(); value <= bar->maximum() + bar->pageStep(); value += bar->pageStep()) {
        bar->setValue(std::min(value, bar->maximum()));
        QCoreApplication::processEvents();
        waits.push_back(waitForScreen(window));
        if (value >= bar->maximum())
            break;
    }
    std::sort(waits.begin(), waits.end());
    const qint64 median = waits.empty() ? 0 : waits[waits.size() / 2];
    const qint64 worst = waits.empty() ? 0 : waits.back();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("pages %d open_ms %lld first_screen_ms %lld screens %zu median_ms %lld worst_ms %lld cache_mb %.0f "
                "peak_mb %.0f\n",
                window.pageCount(), static_cast<long long>(opened), static_cast<long long>(first), waits.size(),
                static_cast<long long>(median), static_cast<long long>(worst),
                double(window.renderer()->cachedBytes()) / (1 << 20), double(usage.ru_maxrss) / 1024);
    return 0;
}
