// Draws the Pages window offscreen and saves it as PNG pictures, for the
// README: screenshots DOCUMENT OUT-FOLDER.

#include "viewer/window/PagesWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListView>
#include <QTest>

#include <cstdio>

namespace {

QString english(const QString &, const QString &fallback)
{
    return fallback;
}

// Waits until nothing more is being drawn for a while.
void settle(Viewer::PagesWindow &window)
{
    int drawn = -1;
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 1500) {
        QTest::qWait(100);
        if (window.renderer()->drawings() != drawn) {
            drawn = window.renderer()->drawings();
            quiet.restart();
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: screenshots DOCUMENT OUT-FOLDER\n");
        return 2;
    }
    QDir().mkpath(args[2]);
    Viewer::PagesWindow window(args[1], {}, &english);
    if (window.failed()) {
        std::fprintf(stderr, "%s\n", qPrintable(window.failure()));
        return 1;
    }
    window.resize(1100, 720);
    window.show();
    settle(window);
    window.grab().save(QDir(args[2]).filePath(QStringLiteral("pages.png")));

    // A plan: the first 12 pages in two outputs, the rest in none.
    Viewer::PagePlan plan;
    plan.outputs = {{QStringLiteral("manual_1.pdf"), {}, {0, 1, 2, 3, 4, 5}, 0, {}},
                    {QStringLiteral("manual_2.pdf"), {}, {6, 7, 8, 9, 10, 11}, 0, {}}};
    window.setPlan(plan);
    window.setPicking(true);
    window.grid()->selectionModel()->select(window.grid()->model()->index(3, 0), QItemSelectionModel::Select);
    settle(window);
    window.grab().save(QDir(args[2]).filePath(QStringLiteral("pages-plan.png")));
    return 0;
}
