/*
 * Turns a page plan into one flat list of cells and paints them as thumbnails. setPlan rebuilds
 * the cells and then an index from (source, page) to rows. When shapes or pictures arrive later,
 * the model finds the rows through that index and emits dataChanged, so the view paints them
 * again. The model holds no pictures: the delegate looks them up in the renderer while painting
 * and shows blank paper until there is one. Asking for drawings is left to the window.
 */
#include "viewer/window/PageGrid.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <algorithm>

namespace Viewer {

namespace {

constexpr int CaptionLines = 1;
// sizeHint reserves this space and paint divides it up again, so the two must change together.
constexpr int Padding = 6;

} // namespace

PageGridModel::PageGridModel(GridSources sources, Texts texts, QObject *parent)
    : QAbstractListModel(parent)
    , m_sources(std::move(sources))
    , m_texts(std::move(texts))
{
    // An empty plan lists every page of source 0, so the model is filled from the start. This
    // already calls the renderer function for a page count.
    setPlan({});
}

int PageGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_cells.size());
}

PageShape PageGridModel::shapeOf(const Cell &cell) const
{
    // A source without a renderer gives the same empty shape as a page not read yet, so callers
    // handle both by falling back to the page number.
    const PageRenderer *renderer = m_sources.renderer(cell.source);
    return renderer ? renderer->shape(cell.page) : PageShape{};
}

QString PageGridModel::caption(const Cell &cell) const
{
    const QString label = shapeOf(cell).label;
    const QString number = QString::number(cell.page + 1);
    // Page index 3 labelled "iv" reads "iv (4)"; labelled "4", or without a label, it reads just
    // "4".
    return label.isEmpty() || label == number ? number : QStringLiteral("%1 (%2)").arg(label, number);
}

QString PageGridModel::accessibleName(const Cell &cell) const
{
    const QString label = shapeOf(cell).label;
    QString name = m_texts(QStringLiteral("pages_page_name"), QStringLiteral("Page %1"))
                       .arg(label.isEmpty() ? QString::number(cell.page + 1) : label);
    // The file name is added only when there are several documents to tell apart.
    if (m_sources.names.size() > 1 && size_t(cell.source) < m_sources.names.size())
        name += QStringLiteral(", ") + m_sources.names[size_t(cell.source)];
    if (!label.isEmpty() && label != QString::number(cell.page + 1))
        name += QStringLiteral(", ")
            + m_texts(QStringLiteral("pages_page_number"), QStringLiteral("number %1")).arg(cell.page + 1);
    // The index is valid because setPlan stores an output's name before it adds cells for it.
    // Without a plan there are no names and neither phrase is added.
    if (cell.output >= 0)
        name += QStringLiteral(", ")
            + m_texts(QStringLiteral("pages_page_output"), QStringLiteral("goes to %1"))
                  .arg(m_outputNames[size_t(cell.output)]);
    else if (!m_outputNames.empty())
        name += QStringLiteral(", ") + m_texts(QStringLiteral("pages_page_unused"), QStringLiteral("in no output"));
    return name;
}

QVariant PageGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Cell &cell = m_cells[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return cell.page < 0 ? cell.heading : caption(cell);
    case Qt::AccessibleTextRole:
        return cell.page < 0 ? cell.heading : accessibleName(cell);
    case Qt::ToolTipRole:
        return cell.page < 0 ? QVariant() : QVariant(accessibleName(cell));
    case PageRole:
        return cell.page;
    case FadedRole:
        // Without a plan every cell has output -1, so the names are checked too; otherwise the
        // whole grid would be faded.
        return cell.page >= 0 && cell.output < 0 && !m_outputNames.empty();
    case HeadingRole:
        return cell.heading;
    case SourceRole:
        return cell.source;
    default:
        return {};
    }
}

Qt::ItemFlags PageGridModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // A heading cannot be selected, so a selection holds page cells only.
    if (m_cells[size_t(index.row())].page < 0)
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void PageGridModel::setPlan(const PagePlan &plan)
{
    // The reset makes attached views drop their selection, so a caller that wants to keep it must
    // read it first and restore it afterwards.
    beginResetModel();
    m_cells.clear();
    m_outputNames.clear();
    m_rowsOfPage.clear();
    // A source that did not open counts as having no pages, so the plan's pages from it get no
    // cells.
    const auto countOf = [this](int source) {
        const PageRenderer *renderer = m_sources.renderer(source);
        return renderer ? renderer->pageCount() : 0;
    };
    const int count = countOf(0);
    std::vector<bool> taken(size_t(count), false);
    for (size_t o = 0; o < plan.outputs.size(); ++o) {
        const PlannedOutput &output = plan.outputs[o];
        m_outputNames.push_back(output.name);
        // otherPages count in the heading although they get no cells: three listed pages and two
        // others read as 5 pages.
        const int pages = int(output.pages.size()) + output.otherPages;
        QString heading = pages == 1
            ? m_texts(QStringLiteral("pages_output_heading_one"), QStringLiteral("%1: 1 page")).arg(output.name)
            : m_texts(QStringLiteral("pages_output_heading"), QStringLiteral("%1: %2 pages"))
                  .arg(output.name)
                  .arg(pages);
        if (!output.note.isEmpty())
            heading += QStringLiteral(" (%1)").arg(output.note);
        if (!output.title.isEmpty())
            heading += QStringLiteral(": ") + output.title;
        m_cells.push_back({-1, int(o), heading, output.source});
        const int pagesOfSource = countOf(output.source);
        for (int page : output.pages) {
            // A page outside its document is dropped here, before it could index taken out of
            // range. The heading's count still includes it.
            if (page < 0 || page >= pagesOfSource)
                continue;
            // Only the first document has a list of leftover pages, so only its pages are ticked
            // off. A page in two outputs gets a cell under each.
            if (output.source == 0)
                taken[size_t(page)] = true;
            m_cells.push_back({page, int(o), {}, output.source});
        }
    }
    const bool planned = !plan.outputs.empty();
    bool headed = false;
    // With five pages and one output taking 0 and 2, the rows are its heading, 0, 2, the heading
    // for unused pages, 1, 3, 4. With restShown off, the list ends after page 2.
    for (int page = 0; page < count && (!planned || plan.restShown); ++page) {
        if (planned && taken[size_t(page)])
            continue;
        // Added at the first leftover page, so a plan that uses every page shows no empty heading.
        if (planned && !headed) {
            m_cells.push_back(
                {-1, -1, m_texts(QStringLiteral("pages_unused_heading"), QStringLiteral("Pages in no output")), 0});
            headed = true;
        }
        m_cells.push_back({page, -1, {}, 0});
    }
    // Built last, when the row numbers are final. Headings stay out, so a lookup by page finds
    // page cells only.
    for (size_t row = 0; row < m_cells.size(); ++row) {
        if (m_cells[row].page >= 0)
            m_rowsOfPage.emplace(std::pair(m_cells[row].source, m_cells[row].page), int(row));
    }
    endResetModel();
}

int PageGridModel::pageAt(int row) const
{
    return row >= 0 && row < rowCount() ? m_cells[size_t(row)].page : -1;
}

int PageGridModel::sourceAt(int row) const
{
    return row >= 0 && row < rowCount() ? m_cells[size_t(row)].source : 0;
}

int PageGridModel::rowOf(int page) const
{
    // Looks in the first document only; -1 when the page has no cell, for instance because the
    // plan hides the rest.
    const auto found = m_rowsOfPage.find(std::pair(0, page));
    return found == m_rowsOfPage.end() ? -1 : found->second;
}

void PageGridModel::shapesKnown(int source, int first, int last)
{
    std::vector<int> rows;
    // Keys sort by source, then page, so the pages first to last of one source form a single run
    // in the map.
    for (auto entry = m_rowsOfPage.lower_bound(std::pair(source, first));
         entry != m_rowsOfPage.end() && entry->first <= std::pair(source, last); ++entry)
        rows.push_back(entry->second);
    if (rows.empty())
        return;
    // One signal covers the lowest to the highest row, with any unrelated rows between them: rows
    // 3 and 9 announce 3 to 9.
    const auto [low, high] = std::minmax_element(rows.begin(), rows.end());
    emit dataChanged(index(*low), index(*high), {Qt::DisplayRole, Qt::AccessibleTextRole, Qt::ToolTipRole});
}

void PageGridModel::pictureReady(int source, int page)
{
    const auto [first, last] = m_rowsOfPage.equal_range(std::pair(source, page));
    for (auto row = first; row != last; ++row) {
        // data() has nothing for DecorationRole; the signal only makes the view paint the cell,
        // and paint then fetches the picture.
        const QModelIndex cell = index(row->second);
        emit dataChanged(cell, cell, {Qt::DecorationRole});
    }
}

PageGridDelegate::PageGridDelegate(std::function<PageRenderer *(int source)> renderer, Texts texts, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_renderer(std::move(renderer))
    , m_texts(std::move(texts))
{
}

int PageGridDelegate::pictureWidth(const QWidget *view) const
{
    // A width of 120 on a screen with ratio 1.5 gives 180. The window asks for pictures at this
    // width and paint looks them up by it, so both must go through here.
    return qRound(m_width * (view ? view->devicePixelRatioF() : 1.0));
}

QString PageGridDelegate::failureText(DrawFailure failure, const Texts &texts)
{
    switch (failure) {
    case DrawFailure::None:
        return {};
    case DrawFailure::Unreadable:
        return texts(QStringLiteral("pages_failure_unreadable"), QStringLiteral("This page cannot be read."));
    case DrawFailure::NoSize:
        return texts(QStringLiteral("pages_failure_nosize"), QStringLiteral("This page has no size."));
    case DrawFailure::NotDrawn:
    case DrawFailure::Stopped:
        break;
    }
    return texts(QStringLiteral("pages_failure_notdrawn"), QStringLiteral("This page cannot be drawn."));
}

QSize PageGridDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QFontMetrics metrics(option.font);
    if (index.data(PageGridModel::PageRole).toInt() < 0) {
        const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
        // A heading takes the width of the viewport, so that it gets a line of the wrapped grid to
        // itself.
        const int width = view ? view->viewport()->width() - 2 * Padding : 400;
        return {std::max(width, m_width), metrics.height() * 2};
    }
    // Every page cell has A4 proportions whatever its page's shape, so the grid does not move as
    // shapes become known. A width of 120 gives a height of 170. The three paddings lie above the
    // picture, between picture and caption, and below.
    const int height = qRound(m_width * 1.414);
    return {m_width + 2 * Padding, height + metrics.height() * CaptionLines + 3 * Padding};
}

void PageGridDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int page = index.data(PageGridModel::PageRole).toInt();
    // Opacity, font and pen change below and must not carry over to the next cell, so both ways
    // out restore the painter.
    painter->save();
    if (page < 0) {
        QFont bold = option.font;
        bold.setBold(true);
        painter->setFont(bold);
        painter->setPen(option.palette.color(QPalette::WindowText));
        const QRect line = option.rect.adjusted(Padding, 0, -Padding, 0);
        painter->drawText(line, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                          QFontMetrics(bold).elidedText(index.data().toString(), Qt::ElideRight, line.width()));
        painter->restore();
        return;
    }
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect, option.palette.highlight());
    else if (option.state & QStyle::State_MouseOver)
        painter->fillRect(option.rect, option.palette.midlight());
    // Set after the background is filled, so a faded cell still shows its selection at full
    // strength.
    if (index.data(PageGridModel::FadedRole).toBool())
        painter->setOpacity(0.35);

    const QFontMetrics metrics(option.font);
    const QRect cell = option.rect.adjusted(Padding, Padding, -Padding, -Padding);
    const QRect frame(cell.left(), cell.top(), cell.width(), cell.height() - metrics.height() - Padding);
    // No picture means it is not ready yet; a picture with a null image means drawing failed. The
    // first leaves blank paper, the second writes the reason on it.
    PageRenderer *renderer = m_renderer(index.data(PageGridModel::SourceRole).toInt());
    std::optional<Picture> picture;
    if (renderer)
        picture = renderer->ready({page, pictureWidth(option.widget)});
    // The paper's shape from its picture, else from the page once known,
    // else A4's.
    QSizeF shape(1, 1.414);
    if (picture && !picture->image.isNull()) {
        shape = picture->image.size();
    } else {
        const PageShape known = renderer ? renderer->shape(page) : PageShape{};
        if (known.width > 0 && known.height > 0)
            shape = QSizeF(known.width, known.height);
    }
    // The smaller ratio makes the page fit both ways: 842 by 595 points in a frame of 120 by 170
    // scales by 0.1425 to 120 by 85.
    const double scale = std::min(frame.width() / shape.width(), frame.height() / shape.height());
    // At least one pixel each way, so that an extremely narrow page does not vanish.
    const QSize size(std::max(1, qRound(shape.width() * scale)), std::max(1, qRound(shape.height() * scale)));
    const QRect paper(QPoint(frame.left() + (frame.width() - size.width()) / 2, frame.top()), size);
    if (picture && !picture->image.isNull()) {
        painter->drawImage(paper, picture->image);
    } else {
        painter->fillRect(paper, option.palette.base());
        painter->setPen(option.palette.color(QPalette::Mid));
        // drawRect's outline reaches one pixel past the rectangle on the right and bottom, hence
        // the smaller one.
        painter->drawRect(paper.adjusted(0, 0, -1, -1));
        if (picture) {
            painter->setPen(option.palette.color(QPalette::Text));
            painter->drawText(paper.adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap,
                              failureText(picture->failure, m_texts));
        }
    }
    painter->setPen(
        option.palette.color((option.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
    const QRect captionLine(cell.left(), frame.bottom() + Padding, cell.width(), metrics.height());
    // Eliding in the middle keeps the page number at the end of a long label visible.
    painter->drawText(captionLine, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                      metrics.elidedText(index.data().toString(), Qt::ElideMiddle, captionLine.width()));
    painter->restore();
}

} // namespace Viewer
