#pragma once

#include "viewer/PagePlan.h"
#include "viewer/PageRenderer.h"
#include "viewer/window/PageGrid.h"

#include <QTimer>
#include <QWidget>

#include <memory>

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
    // Opens path with password; when it cannot be opened the window shows
    // why (see failed()).
    PagesWindow(const QString &path, const QString &password, Texts texts, QWidget *parent = nullptr,
                const PageRenderer::Settings &settings = {});
    ~PagesWindow() override;

    QString path() const { return m_path; }
    bool failed() const { return !m_renderer; }
    QString failure() const { return m_failure; }
    int pageCount() const;

    // Shows the outputs of a job's plan; an empty plan shows every page.
    void setPlan(const PagePlan &plan);
    // Whether the picking controls are offered (on the Split tab only).
    void setPicking(bool picking);

    // The pages selected, ascending, and as range text ("4-12,15").
    std::vector<int> selectedPages() const;

    // The pictures the cells on screen show.
    std::vector<PictureKey> visiblePictures() const;

    QListView *grid() const { return m_grid; }
    PageRenderer *renderer() const { return m_renderer.get(); }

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
    void showLarge(int page);
    void pictureReady(const Picture &picture);
    QString text(const QString &key, const QString &fallback) const { return m_texts(key, fallback); }

    QString m_path;
    Texts m_texts;
    QString m_failure;
    std::unique_ptr<PageRenderer> m_renderer;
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
    int m_largePage = -1;
};

} // namespace Viewer
