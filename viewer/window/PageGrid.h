#pragma once

#include "viewer/PagePlan.h"
#include "viewer/PageRenderer.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <functional>
#include <map>

namespace Viewer {

// The texts the Pages window shows: key and English default in, the
// interface language's text out.
using Texts = std::function<QString(const QString &key, const QString &fallback)>;

// The renderers of the documents a window shows, by index (null for one that
// did not open), and their file names.
struct GridSources
{
    std::function<PageRenderer *(int source)> renderer;
    std::vector<QString> names;
};

// The cells of the thumbnail grid: a heading per output of the plan, then its
// pages; last the pages of the first document that no output takes, faded.
// Without a plan, every page of the first document in order.
class PageGridModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        PageRole = Qt::UserRole + 1, // the page's index, -1 for a heading
        FadedRole,                   // no output takes the page
        HeadingRole,                 // a heading's text
        SourceRole,                  // the document whose page it is
    };

    PageGridModel(GridSources sources, Texts texts, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void setPlan(const PagePlan &plan);
    // The page shown in row, -1 for a heading, and its document.
    int pageAt(int row) const;
    int sourceAt(int row) const;
    // The first row that shows page of the first document.
    int rowOf(int page) const;
    // A picture of page of source came in: its cells are painted again.
    void pictureReady(int source, int page);
    // The labels of pages first to last of source are known now.
    void shapesKnown(int source, int first, int last);

private:
    struct Cell
    {
        int page = -1;   // -1: a heading
        int output = -1; // the output it belongs to, -1 for none
        QString heading;
        int source = 0;
    };
    QString caption(const Cell &cell) const;
    QString accessibleName(const Cell &cell) const;
    PageShape shapeOf(const Cell &cell) const;

    GridSources m_sources;
    Texts m_texts;
    std::vector<Cell> m_cells;
    std::vector<QString> m_outputNames;
    std::multimap<std::pair<int, int>, int> m_rowsOfPage; // (source, page) -> row
};

// Paints a cell: a heading across the grid, or a page's picture (or why it
// has none) with its label and number under it.
class PageGridDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    PageGridDelegate(std::function<PageRenderer *(int source)> renderer, Texts texts, QObject *parent = nullptr);

    void setThumbnailWidth(int width) { m_width = width; }
    int thumbnailWidth() const { return m_width; }
    // The width in device pixels that pictures are drawn at.
    int pictureWidth(const QWidget *view) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // What a page without a picture says.
    static QString failureText(DrawFailure failure, const Texts &texts);

private:
    std::function<PageRenderer *(int source)> m_renderer;
    Texts m_texts;
    int m_width = 120;
};

} // namespace Viewer
