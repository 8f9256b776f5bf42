/*
 * Shows the pages of one or more documents as a thumbnail grid beside a large view, with the
 * plan's message and faults above them. Renderers report on their own threads; each report is
 * queued to the window's thread, where it updates the model and, if it concerns the large page,
 * the large view. Scrolling, resizing, zooming, a new plan and a new large page all lead to
 * scheduleWanted, whose timer gathers them into one updateWanted that tells each renderer what to
 * draw. If no document opens, the window holds only an error text, and the other methods do
 * nothing or return empty results.
 */
#include "viewer/window/PagesWindow.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QVBoxLayout>

#include <set>

namespace Viewer {

namespace {

constexpr int MinThumbnail = 60;
constexpr int MaxThumbnail = 400;
constexpr int DefaultThumbnail = 120;
constexpr int LargeWidth = 480;

} // namespace

PagesWindow::PagesWindow(const QString &path, const QString &password, Texts texts, QWidget *parent,
                         const PageRenderer::Settings &settings)
    : PagesWindow(std::vector<Source>{{path, password}}, std::move(texts), parent, settings)
{
}

PagesWindow::PagesWindow(const std::vector<Source> &sources, Texts texts, QWidget *parent,
                         const PageRenderer::Settings &settings)
    : QWidget(parent, Qt::Window)
    , m_path(sources.empty() ? QString() : sources.front().path)
    , m_texts(std::move(texts))
{
    QStringList names;
    for (const Source &source : sources)
        names.append(QFileInfo(source.path).fileName());
    setWindowTitle(
        text(QStringLiteral("pages_title"), QStringLiteral("Pages of %1")).arg(names.join(QStringLiteral(", "))));
    for (size_t index = 0; index < sources.size(); ++index) {
        const int source = int(index);
        // Pictures arrive on the renderers' threads; the window takes them on its own.
        auto ready = [this, source](const Picture &picture) {
            // The picture is captured by value because the queued call runs after the worker's
            // call has returned. Workers start inside open, but a queued call waits for the event
            // loop and so cannot run in the middle of this constructor.
            QMetaObject::invokeMethod(
                this, [this, source, picture] { pictureReady(source, picture); }, Qt::QueuedConnection);
        };
        auto shapes = [this, source](int first, int last) {
            QMetaObject::invokeMethod(
                this,
                [this, source, first, last] {
                    if (m_model)
                        m_model->shapesKnown(source, first, last);
                    // The caption under the large view contains the page's label, so it is written
                    // again once that label is known.
                    if (m_largeSource == source && m_largePage >= first && m_largePage <= last)
                        showLarge(source, m_largePage);
                },
                Qt::QueuedConnection);
        };
        // A merge's fifty sources share the cores rather than start four
        // workers each.
        PageRenderer::Settings own = settings;
        // Only the automatic setting is lowered; a thread count the caller chose is kept for each
        // document.
        if (sources.size() > 1 && own.threads == 0)
            own.threads = 1;
        OpenedSource why;
        // A failed open still adds its null entry, so that an index into m_renderers stays the
        // source number used by the model, the callbacks and m_names.
        m_renderers.push_back(
            PageRenderer::open(sources[index].path, sources[index].password, ready, own, &why, shapes));
        if (m_renderers.back())
            continue;
        QString failure;
        switch (why.failure) {
        case OpenFailure::Password:
            failure = text(QStringLiteral("pages_open_password"),
                           QStringLiteral("%1 is protected and its password does not open it."));
            break;
        case OpenFailure::NotPdf:
            failure = text(QStringLiteral("pages_open_notpdf"), QStringLiteral("%1 cannot be read as a PDF file."));
            break;
        default:
            failure = text(QStringLiteral("pages_open_nofile"), QStringLiteral("%1 cannot be read."));
            break;
        }
        m_failures.push_back(failure.arg(names[qsizetype(index)]));
    }
    if (!m_failures.empty())
        m_failure = m_failures.join(u'\n');
    // One opened document is enough for a working window; the failures of the others remain in
    // m_failure. An empty list of sources also counts as failed, with an empty text.
    if (failed()) {
        auto *layout = new QVBoxLayout(this);
        auto *label = new QLabel(m_failure, this);
        label->setWordWrap(true);
        layout->addWidget(label);
        return;
    }
    // Must be filled before buildControls, which copies the names into the model.
    m_names = std::vector<QString>(names.begin(), names.end());
    buildControls();
    // buildControls has already started this timer, but it cannot fire before the event loop runs,
    // and by then it is single shot and connected. The interval of 0 gathers all requests made
    // while one event is handled into a single update.
    m_wantTimer.setSingleShot(true);
    m_wantTimer.setInterval(0);
    connect(&m_wantTimer, &QTimer::timeout, this, &PagesWindow::updateWanted);
    // Each resize restarts this timer, so dragging a window edge emits sizeChosen once, 400 ms
    // after the last change.
    m_sizeTimer.setSingleShot(true);
    m_sizeTimer.setInterval(400);
    connect(&m_sizeTimer, &QTimer::timeout, this, [this] { emit sizeChosen(size()); });
    resize(900, 640);
}

// Calls the workers queued that have not run yet are discarded together with the window.
PagesWindow::~PagesWindow()
{
    // Their workers end before the window they report to.
    m_renderers.clear();
}

bool PagesWindow::failed() const
{
    return std::none_of(m_renderers.begin(), m_renderers.end(), [](const auto &renderer) { return bool(renderer); });
}

PageRenderer *PagesWindow::rendererOf(int source) const
{
    return source >= 0 && size_t(source) < m_renderers.size() ? m_renderers[size_t(source)].get() : nullptr;
}

int PagesWindow::pageCount() const
{
    return renderer() ? renderer()->pageCount() : 0;
}

void PagesWindow::buildControls()
{
    const auto renderers = [this](int source) { return rendererOf(source); };
    // The model's constructor already asks for page counts, so m_renderers must be complete by
    // now.
    m_model = new PageGridModel({renderers, m_names}, m_texts, this);
    m_delegate = new PageGridDelegate(renderers, m_texts, this);
    m_delegate->setThumbnailWidth(DefaultThumbnail);

    m_grid = new QListView(this);
    m_grid->setObjectName(QStringLiteral("pages_grid"));
    m_grid->setAccessibleName(text(QStringLiteral("pages_grid"), QStringLiteral("Pages")));
    m_grid->setViewMode(QListView::IconMode);
    m_grid->setFlow(QListView::LeftToRight);
    m_grid->setWrapping(true);
    // Adjust lays the cells out again when the view is resized. The headings need this, as their
    // width comes from the viewport.
    m_grid->setResizeMode(QListView::Adjust);
    m_grid->setMovement(QListView::Static);
    // Lays out 500 cells at a time, so a long document does not block the window. Until a batch is
    // done, indexAt may find no cell, which visibleRows allows for.
    m_grid->setLayoutMode(QListView::Batched);
    m_grid->setBatchSize(500);
    m_grid->setSpacing(2);
    m_grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Without tracking, the view would emit entered only while a mouse button is held down.
    m_grid->setMouseTracking(true);
    m_grid->setModel(m_model);
    m_grid->setItemDelegate(m_delegate);
    m_grid->verticalScrollBar()->setSingleStep(24);

    m_zoom = new QSlider(Qt::Horizontal, this);
    m_zoom->setObjectName(QStringLiteral("pages_zoom"));
    m_zoom->setRange(MinThumbnail, MaxThumbnail);
    m_zoom->setValue(DefaultThumbnail);
    m_zoom->setAccessibleName(text(QStringLiteral("pages_zoom"), QStringLiteral("Zoom")));
    auto *zoomLabel = new QLabel(text(QStringLiteral("pages_zoom"), QStringLiteral("Zoom")), this);
    zoomLabel->setBuddy(m_zoom);

    m_addGroup = new QPushButton(text(QStringLiteral("pages_add_group"), QStringLiteral("Add as one file")), this);
    m_addGroup->setObjectName(QStringLiteral("pages_add_group"));
    m_addGroup->setEnabled(false);
    m_chapters = new QPushButton(text(QStringLiteral("pages_chapters"), QStringLiteral("Chapters")), this);
    m_chapters->setObjectName(QStringLiteral("pages_chapters"));
    m_chapterLevel = new QSpinBox(this);
    m_chapterLevel->setObjectName(QStringLiteral("pages_chapter_level"));
    m_chapterLevel->setRange(1, 9);
    m_chapterLevel->setAccessibleName(text(QStringLiteral("pages_chapter_level"), QStringLiteral("Chapter level")));
    m_chapterLevel->setToolTip(m_chapterLevel->accessibleName());

    auto *bar = new QHBoxLayout;
    bar->addWidget(zoomLabel);
    bar->addWidget(m_zoom, 1);
    bar->addSpacing(12);
    bar->addWidget(m_addGroup);
    bar->addWidget(m_chapters);
    bar->addWidget(m_chapterLevel);

    m_large = new QLabel(this);
    m_large->setObjectName(QStringLiteral("pages_large"));
    m_large->setAlignment(Qt::AlignCenter);
    m_large->setMinimumWidth(200);
    // The label takes its size from the layout alone. If the pixmap's size counted, a picture
    // scaled to the label would in turn keep the label from shrinking.
    m_large->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_largeCaption = new QLabel(this);
    m_largeCaption->setAlignment(Qt::AlignCenter);
    m_planText = new QLabel(this);
    m_planText->setObjectName(QStringLiteral("pages_plan_text"));
    m_planText->setWordWrap(true);
    // The text is read as markup, so setPlan must escape whatever it takes from the plan.
    m_planText->setTextFormat(Qt::RichText);
    m_planText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_planText->hide();

    auto *side = new QWidget(this);
    auto *sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideLayout->addWidget(m_large, 1);
    sideLayout->addWidget(m_largeCaption);
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(m_grid);
    splitter->addWidget(side);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_planText);
    layout->addWidget(splitter, 1);

    // The cells' size hints depend on the width, so the view has to lay them out again. The new
    // width also makes new picture keys, which must be asked for.
    connect(m_zoom, &QSlider::valueChanged, this, [this](int width) {
        m_delegate->setThumbnailWidth(width);
        m_grid->doItemsLayout();
        scheduleWanted();
    });
    connect(m_grid->verticalScrollBar(), &QScrollBar::valueChanged, this, &PagesWindow::scheduleWanted);
    // Pointing at a page shows it large. Over a heading pageAt gives -1 and the large view keeps
    // its page.
    connect(m_grid, &QListView::entered, this, [this](const QModelIndex &index) {
        const int page = m_model->pageAt(index.row());
        if (page >= 0)
            showLarge(m_model->sourceAt(index.row()), page);
    });
    // Does the same for moves with the keyboard. An invalid current index has row -1, for which
    // pageAt also gives -1.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &current) {
        const int page = m_model->pageAt(current.row());
        if (page >= 0)
            showLarge(m_model->sourceAt(current.row()), page);
    });
    // selectedPages leaves out other documents, so selecting only their pages keeps the button
    // disabled.
    connect(m_grid->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { m_addGroup->setEnabled(!selectedPages().empty()); });
    connect(m_addGroup, &QPushButton::clicked, this, [this] {
        const QString range = rangeTextOf(selectedPages());
        if (!range.isEmpty())
            emit addGroup(range);
    });
    connect(m_chapters, &QPushButton::clicked, this, [this] { emit chaptersWanted(m_chapterLevel->value()); });
    // Connected after the model first filled itself, so that reset goes unheard; the
    // scheduleWanted at the end of this method makes up for it.
    connect(m_model, &QAbstractItemModel::modelReset, this, &PagesWindow::scheduleWanted);
    setPicking(false);
    // The first document may have failed to open or have no pages, so the large view starts with
    // the first one that has a page to show.
    for (size_t source = 0; source < m_renderers.size(); ++source) {
        if (m_renderers[source] && m_renderers[source]->pageCount() > 0) {
            showLarge(int(source), 0);
            break;
        }
    }
    scheduleWanted();
}

void PagesWindow::setPicking(bool picking)
{
    if (!m_addGroup)
        return;
    m_addGroup->setVisible(picking);
    m_chapters->setVisible(picking);
    m_chapterLevel->setVisible(picking);
}

void PagesWindow::setPlan(const PagePlan &plan)
{
    if (!m_model)
        return;
    // Read before the model is reset, because the reset clears the selection.
    const std::vector<int> selected = selectedPages();
    m_model->setPlan(plan);
    // The plan's faults, marked at their place in the range text.
    if (plan.faults.empty() && plan.message.isEmpty()) {
        m_planText->hide();
    } else {
        QString html;
        if (!plan.message.isEmpty())
            html += QStringLiteral("<p>%1</p>").arg(plan.message.toHtmlEscaped());
        if (!plan.faults.empty()) {
            QString marked;
            qsizetype at = 0;
            for (const PlanFault &fault : plan.faults) {
                // A place marked already (two faults of one item) is not marked again.
                if (fault.offset < at)
                    continue;
                // at never passes the end of the text, so the bounds stay in order even for a
                // fault beyond it. In a text of 5 characters, a fault at offset 5 with length 0
                // gives start and end 5; the empty piece is then marked as a space, so the fault
                // is still visible.
                const qsizetype start = std::clamp<qsizetype>(fault.offset, at, plan.text.size());
                const qsizetype end =
                    std::clamp<qsizetype>(fault.offset + std::max<qsizetype>(fault.length, 1), start, plan.text.size());
                // Each piece is escaped on its own, since the marking tags go in between and must
                // stay tags.
                marked += plan.text.mid(at, start - at).toHtmlEscaped();
                const QString faulty = plan.text.mid(start, end - start);
                marked += QStringLiteral("<span style=\"background:#f6c6c6;text-decoration:underline\">%1</span>")
                              .arg(faulty.isEmpty() ? QStringLiteral("&nbsp;") : faulty.toHtmlEscaped());
                at = end;
            }
            marked += plan.text.mid(at).toHtmlEscaped();
            html += QStringLiteral("<p><tt>%1</tt></p><ul>").arg(marked);
            // Lists every fault, including those whose place was not marked a second time.
            for (const PlanFault &fault : plan.faults)
                html += QStringLiteral("<li>%1</li>").arg(fault.message.toHtmlEscaped());
            html += QStringLiteral("</ul>");
        }
        m_planText->setText(html);
        m_planText->show();
    }
    // The pages picked before stay picked.
    QItemSelection keep;
    // Rows have moved with the new plan, so the selection is carried over by page. A page without
    // a cell now drops out, and a page with several cells is selected in one of them.
    for (int page : selected) {
        const int row = m_model->rowOf(page);
        if (row >= 0)
            keep.select(m_model->index(row), m_model->index(row));
    }
    m_grid->selectionModel()->select(keep, QItemSelectionModel::ClearAndSelect);
}

std::vector<int> PagesWindow::selectedPages() const
{
    // The set puts the pages in ascending order, whatever order they were picked in, and counts a
    // page selected under two outputs once. Only pages of the first document are returned.
    std::set<int> pages;
    if (m_grid) {
        for (const QModelIndex &index : m_grid->selectionModel()->selectedIndexes()) {
            const int page = m_model->pageAt(index.row());
            if (page >= 0 && m_model->sourceAt(index.row()) == 0)
                pages.insert(page);
        }
    }
    return {pages.begin(), pages.end()};
}

void PagesWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A size set while the window is hidden, such as the constructor's own, is not reported as
    // chosen.
    if (isVisible())
        m_sizeTimer.start();
    scheduleWanted();
    // The large picture is looked up by the label's width, so a new size may need another picture.
    if (m_largePage >= 0)
        showLarge(m_largeSource, m_largePage);
}

void PagesWindow::scheduleWanted()
{
    // A timer already running will cover this request as well.
    if (!failed() && !m_wantTimer.isActive())
        m_wantTimer.start();
}

std::pair<int, int> PagesWindow::visibleRows() const
{
    // The range 0 to -1 is empty, so loops from first to last do nothing.
    if (!m_grid || m_model->rowCount() == 0)
        return {0, -1};
    const QRect area = m_grid->viewport()->rect();
    int first = -1, last = -1;
    // Points are probed instead of every row being tested. A step of a third of the thumbnail
    // width, 40 for 120, is smaller than a cell, so a whole cell cannot slip between two points; a
    // point in a gap gives row -1 and the search goes on.
    const int step = std::max(4, m_delegate->thumbnailWidth() / 3);
    for (int y = 0; y < area.height() && first < 0; y += step)
        for (int x = 0; x < area.width() && first < 0; x += step)
            first = m_grid->indexAt({x, y}).row();
    // The same search backwards from the bottom right corner finds the last visible row.
    for (int y = area.height() - 1; y >= 0 && last < 0; y -= step)
        for (int x = area.width() - 1; x >= 0 && last < 0; x -= step)
            last = m_grid->indexAt({x, y}).row();
    // No cell was hit, as can happen before the layout is done, so the first rows, 40 at most,
    // stand in for the visible ones.
    if (first < 0)
        return {0, std::min(m_model->rowCount(), 40) - 1};
    // Keeps the range from ending before it starts.
    return {first, std::max(first, last)};
}

std::vector<PictureKey> PagesWindow::visiblePictures() const
{
    std::vector<PictureKey> keys;
    if (!m_grid)
        return keys;
    const auto [first, last] = visibleRows();
    const int width = m_delegate->pictureWidth(m_grid);
    for (int row = first; row <= last; ++row) {
        const int page = m_model->pageAt(row);
        // These keys carry a page and a width but no document, so only the first document's pages
        // are returned.
        if (page >= 0 && m_model->sourceAt(row) == 0)
            keys.push_back({page, width});
    }
    return keys;
}

// Wanted, most first: the large view's page, the cells on screen, then a
// screen's worth after them and one before.
void PagesWindow::updateWanted()
{
    if (failed() || !m_grid)
        return;
    std::vector<std::vector<PictureKey>> wanted(m_renderers.size());
    const int width = m_delegate->pictureWidth(m_grid);
    // The width must be worked out exactly as in showLarge, or the picture drawn would not be
    // found under the key looked up there.
    if (m_largePage >= 0 && rendererOf(m_largeSource))
        wanted[size_t(m_largeSource)].push_back(
            {m_largePage, qRound(std::max(1, m_large->width()) * devicePixelRatioF())});
    const auto [first, last] = visibleRows();
    const int rows = m_model->rowCount();
    // With rows 20 to 39 visible, screen is 20: rows 40 to 59 follow, then 19 down to 0, nearest
    // first. An empty range gives 0 and adds nothing.
    const int screen = last - first + 1;
    auto add = [&](int row) {
        const int page = m_model->pageAt(row);
        if (page >= 0)
            wanted[size_t(m_model->sourceAt(row))].push_back({page, width});
    };
    for (int row = first; row <= last; ++row)
        add(row);
    for (int row = last + 1; row < std::min(rows, last + 1 + screen); ++row)
        add(row);
    for (int row = first - 1; row >= std::max(0, first - screen); --row)
        add(row);
    // A document with nothing on or near the screen gets an empty list, which stops the drawings
    // it no longer needs.
    for (size_t source = 0; source < m_renderers.size(); ++source) {
        if (m_renderers[source])
            m_renderers[source]->want(wanted[source]);
    }
}

void PagesWindow::showLarge(int source, int page)
{
    PageRenderer *renderer = rendererOf(source);
    if (!renderer)
        return;
    // Noted before the lookup, even if there is no picture yet: pictureReady and the shapes
    // callback compare with these to know when to call this method again.
    m_largeSource = source;
    m_largePage = page;
    // Until the shape is known the label is empty and the caption is just the number.
    const PageShape shape = renderer->shape(page);
    m_largeCaption->setText(shape.label.isEmpty() || shape.label == QString::number(page + 1)
                                ? QString::number(page + 1)
                                : QStringLiteral("%1 (%2)").arg(shape.label).arg(page + 1));
    const int width = qRound(std::max(1, m_large->width()) * devicePixelRatioF());
    const auto picture = renderer->ready({page, width});
    if (picture && !picture->image.isNull()) {
        QPixmap pixmap = QPixmap::fromImage(picture->image);
        pixmap.setDevicePixelRatio(devicePixelRatioF());
        // The picture is drawn to the label's width and may be taller than the label, so it is
        // fitted both ways. The fitting is done in device pixels: a label of 400 by 500 at ratio 2
        // allows 800 by 1000.
        const QSize room = m_large->size();
        m_large->setPixmap(pixmap.scaled(room * devicePixelRatioF(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else if (picture) {
        m_large->setPixmap({});
        m_large->setText(PageGridDelegate::failureText(picture->failure, m_texts));
    } else {
        // Not ready yet: the view is emptied so that the page shown before does not stand under
        // the new caption.
        m_large->setPixmap({});
        m_large->setText(QString());
    }
    // Asks for the picture if it is missing. Once it is ready, pictureReady comes back here; keys
    // that are ready are not drawn again, so this ends.
    scheduleWanted();
}

void PagesWindow::pictureReady(int source, const Picture &picture)
{
    if (!m_model)
        return;
    m_model->pictureReady(source, picture.key.index);
    // The width is not compared, so a thumbnail of the large page also leads here; showLarge then
    // looks up the width it needs itself.
    if (source == m_largeSource && picture.key.index == m_largePage)
        showLarge(source, m_largePage);
}

} // namespace Viewer
