#pragma once

#include "viewer/PagePlan.h"
#include "viewer/PageRenderer.h"
#include "viewer/window/PageGrid.h"

#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QListView;
class QPushButton;
class QSlider;
class QSpinBox;

namespace Viewer {

// The Pages window: thumbnails of every page of one source with their labels
// and numbers, grouped by the outputs a plan gives, a zoom, and a larger view
// of the page under the cursor or selected. Pages picked in it are handed
// on as range text.
class PagesWindow : public QWidget
{
    Q_OBJECT

public:
    struct Source
    {
        QString path;
        QString password;
        bool operator==(const Source &) const = default;
    };
    // Opens path with password; when it cannot be opened the window shows
    // why (see failed()).
    PagesWindow(const QString &path, const QString &password, Texts texts, QWidget *parent = nullptr,
                const PageRenderer::Settings &settings = {});
    // Several documents (a merge's sources), shown as the plan says; the
    // first is the one whose pages are picked and counted.
    PagesWindow(const std::vector<Source> &sources, Texts texts, QWidget *parent = nullptr,
                const PageRenderer::Settings &settings = {});
    ~PagesWindow() override;

    // The first document's path and page count.
    QString path() const { return m_path; }
    int pageCount() const;
    // None of the documents opened; failure() says why, for each that did not.
    bool failed() const;
    QString failure() const { return m_failure; }

    // Shows the outputs of a job's plan; an empty plan shows every page.
    void setPlan(const PagePlan &plan);
    // Whether the picking controls are offered (on the Split tab only).
    void setPicking(bool picking);

    // The pages selected, ascending, and as range text ("4-12,15").
    std::vector<int> selectedPages() const;

    // The pictures the cells on screen show.
    std::vector<PictureKey> visiblePictures() const;

    QListView *grid() const { return m_grid; }
    // The first document's renderer; rendererOf() any one's (null when it did
    // not open).
    PageRenderer *renderer() const { return rendererOf(0); }
    PageRenderer *rendererOf(int source) const;

signals:
    // "Add as one file": the selected pages as one group of range text.
    void addGroup(const QString &rangeText);
    // "Chapters": the outline's items at level, as groups of range text.
    void chaptersWanted(int level);
    // The user gave the window a new size (told once the resizing settles).
    void sizeChosen(const QSize &size);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildControls();
    void scheduleWanted();
    void updateWanted();
    std::pair<int, int> visibleRows() const;
    void showLarge(int source, int page);
    void pictureReady(int source, const Picture &picture);
    QString text(const QString &key, const QString &fallback) const { return m_texts(key, fallback); }

    QString m_path;
    Texts m_texts;
    QString m_failure;
    QStringList m_failures;
    std::vector<QString> m_names;
    std::vector<std::unique_ptr<PageRenderer>> m_renderers;
    PageGridModel *m_model = nullptr;
    PageGridDelegate *m_delegate = nullptr;
    QListView *m_grid = nullptr;
    QLabel *m_large = nullptr;
    QLabel *m_largeCaption = nullptr;
    QLabel *m_planText = nullptr;
    QSlider *m_zoom = nullptr;
    QPushButton *m_addGroup = nullptr;
    QPushButton *m_chapters = nullptr;
    QSpinBox *m_chapterLevel = nullptr;
    QTimer m_wantTimer;
    QTimer m_sizeTimer;
    int m_largeSource = 0;
    int m_largePage = -1;
};

} // namespace Viewer
