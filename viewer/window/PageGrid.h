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

// The cells of the thumbnail grid: a heading per output of the plan, then its
// pages; last the pages no output takes, faded. Without a plan, every page in
// order.
class PageGridModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        PageRole = Qt::UserRole + 1, // the page's index, -1 for a heading
        FadedRole,                   // no output takes the page
        HeadingRole,                 // a heading's text
        PictureKeyWidthRole,
    };

    PageGridModel(const PageRenderer &renderer, Texts texts, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void setPlan(const PagePlan &plan);
    // The page shown in row, -1 for a heading.
    int pageAt(int row) const;
    // The first row that shows page.
    int rowOf(int page) const;
    // A picture of page came in: its cells are painted again.
    void pictureReady(int page);
    // The labels of pages first to last are known now.
    void shapesKnown(int first, int last);

private:
    struct Cell
    {
        int page = -1;   // -1: a heading
        int output = -1; // the output it belongs to, -1 for none
        QString heading;
    };
    QString caption(int page) const;
    QString accessibleName(const Cell &cell) const;

    const PageRenderer &m_renderer;
    Texts m_texts;
    std::vector<Cell> m_cells;
    std::vector<QString> m_outputNames;
    std::multimap<int, int> m_rowsOfPage;
};

// Paints a cell: a heading across the grid, or a page's picture (or why it
// has none) with its label and number under it.
class PageGridDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    PageGridDelegate(PageRenderer &renderer, Texts texts, QObject *parent = nullptr);

    void setThumbnailWidth(int width) { m_width = width; }
    int thumbnailWidth() const { return m_width; }
    // The width in device pixels that pictures are drawn at.
    int pictureWidth(const QWidget *view) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // What a page without a picture says.
    static QString failureText(DrawFailure failure, const Texts &texts);

private:
    PageRenderer &m_renderer;
    Texts m_texts;
    int m_width = 120;
};

} // namespace Viewer
