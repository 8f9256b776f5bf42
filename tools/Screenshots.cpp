// Draws the Pages window offscreen on each tab of the main window and saves
// the pictures for the README:
//   folidex-screenshots OUT-FOLDER SPLIT-PDF MERGE-PDF MIX-FIRST MIX-SECOND
// Run it with a settings store of its own (scripts/screenshots.sh does).

#include "app/window/Main.h"
#include "viewer/window/PagesWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <cstdio>

// Walks one TFormTest through three scenes, split, merge and mix, and saves a picture of the Pages
// window after each. Every scene keeps the same order: choose the tab, add documents, set fields,
// call _showPages(), then ready(), then save(). ready() must come before save(), which uses the
// Pages window without checking that it exists. The scenes share the one window, which has to
// outlive this object because only a reference is held.
class ScreenshotMaker
{
public:
    ScreenshotMaker(TFormTest &window, QString folder)
        : m_window(window)
        , m_folder(std::move(folder))
    {
    }

    // Reads documents[0] to documents[3] unchecked, so the caller must pass at least four. The
    // first scene that fails ends the run, and pictures saved before it stay in the folder.
    bool run(const QStringList &documents)
    {
        child<QTabWidget>("PageControl1")->setCurrentWidget(child<QWidget>("TabSplit"));
        m_window._addSplitFile(documents[0]);
        child<QLineEdit>("split_base_filename")->setText(QStringLiteral("chapter_"));
        m_window._showPages(1, 1);
        if (!ready())
            return false;
        m_window._fillChapters(1);
        // One group of its own, a page beyond the end and a reversed range.
        child<QLineEdit>("split_method2_input1")->setText(child<QLineEdit>("split_method2_input1")->text() + QStringLiteral(";9000;30-20"));
        save(QStringLiteral("pages-split.png"));

        child<QTabWidget>("PageControl1")->setCurrentWidget(child<QWidget>("TabMerge"));
        // The merge scene takes the first three documents, so the split PDF and the first mix PDF
        // appear here as well.
        m_window._addMergeFile(documents[0]);
        m_window._addMergeFile(documents[1]);
        m_window._addMergeFile(documents[2]);
        m_window._showPages(2, 1);
        if (!ready())
            return false;
        save(QStringLiteral("pages-merge.png"));

        child<QTabWidget>("PageControl1")->setCurrentWidget(child<QWidget>("TabMix"));
        m_window._addMixFile(documents[2]);
        m_window._addMixFile(documents[3]);
        child<QLineEdit>("mix_doc1_method1_input1")->setText(QStringLiteral("2"));
        child<QLineEdit>("mix_doc2_method1_input1")->setText(QStringLiteral("1"));
        m_window._showPages(3, 1);
        if (!ready())
            return false;
        save(QStringLiteral("pages-mix.png"));
        return true;
    }

private:
    template<typename T>
    T *child(const char *name) const
    {
        // Searches the whole tree below the window and matches both object name and type. A miss
        // ends the program in qFatal(), which is why callers use the result without a null check.
        T *found = m_window.findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qFatal("the window has no %s", name);
        return found;
    }

    bool ready()
    {
        Viewer::PagesWindow *pages = m_window._pagesWindow.get();
        if (!pages || pages->failed()) {
            std::fprintf(stderr, "%s\n", pages ? qPrintable(pages->failure()) : "no Pages window");
            return false;
        }
        // Resized before save() starts to wait, so the pages drawn for this size are part of what
        // it waits for.
        pages->resize(1100, 720);
        return true;
    }

    // Saves the Pages window once nothing more is drawn for a while.
    void save(const QString &name)
    {
        Viewer::PagesWindow *pages = m_window._pagesWindow.get();
        // No count equals -1, so the first pass restarts the clock: the picture is taken about 1.6
        // seconds after the call at the earliest, and later with each change in the count.
        int drawn = -1;
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < 1500) {
            // qWait() keeps the event loop running, so the window can go on painting while this
            // loop waits.
            QTest::qWait(100);
            if (pages->renderer()->drawings() != drawn) {
                drawn = pages->renderer()->drawings();
                quiet.restart();
            }
        }
        pages->grab().save(QDir(m_folder).filePath(name));
    }

    TFormTest &m_window;
    QString m_folder;
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program's own name counts as one, so five real arguments make six; mid(2) below then
    // leaves exactly the four documents that run() needs.
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: folidex-screenshots OUT-FOLDER SPLIT-PDF MERGE-PDF MIX-FIRST MIX-SECOND\n");
        return 2;
    }
    QDir().mkpath(args[1]);
    TFormTest window;
    window.show();
    ScreenshotMaker maker(window, args[1]);
    return maker.run(args.mid(2)) ? 0 : 1;
}
