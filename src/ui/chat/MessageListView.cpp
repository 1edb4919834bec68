#include "ui/chat/MessageListView.h"

#include "app/ConversationModel.h"
#include "ui/chat/MessageRowView.h"
#include "ui/kit/FocusChain.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QScrollBar>
#include <algorithm>

namespace quorlai {

namespace {

// Rows are let go beyond this distance (in viewport heights) from the viewport, so that a short scroll
// back finds its rows still standing.
constexpr double keepAhead = 3.0;
// Between passes of the event loop, rows this far away are built one at a time, so that a page step finds
// its rows standing and only places and paints them. A step that outruns this builds only the rows it
// shows.
constexpr double prefetchAhead = 2.5;

} // namespace

MessageListView::MessageListView(const ConversationModel& model, RowFactory makeRow, QWidget* parent)
    : QScrollArea(parent), m_model(model), m_makeRow(std::move(makeRow)) {
    setObjectName(QStringLiteral("messageList"));
    setFrameShape(QFrame::NoFrame);
    // The column sizes itself: it knows its height without laying every row out.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    auto* column = new QWidget(this);
    column->setObjectName(QStringLiteral("messageListContent"));
    column->installEventFilter(this);
    setWidget(column);
    m_prefetchTimer.setSingleShot(true);
    m_prefetchTimer.setInterval(0);
    connect(&m_prefetchTimer, &QTimer::timeout, this, &MessageListView::prefetch);
    // Scrolled by the user or an animation: rows that come into view are built before they are painted,
    // and the list follows its bottom again once scrolled there.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (m_laying)
            return;
        m_followsBottom = value >= verticalScrollBar()->maximum();
        layoutRows();
    });
    connect(&model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { insertRows(first, last); });
    connect(&model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) { removeRows(first, last); });
    connect(
        &model, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex& top, const QModelIndex& bottom) { changeRows(top.row(), bottom.row()); });
    connect(&model, &QAbstractItemModel::modelReset, this, &MessageListView::resetRows);
    resetRows();
}

void MessageListView::setTrailer(QWidget* trailer) {
    m_trailer = trailer;
    trailer->setVisible(m_trailerShown);
    m_layoutLater.request();
}

void MessageListView::setTrailerShown(bool shown) {
    if (shown == m_trailerShown)
        return;
    m_trailerShown = shown;
    if (m_trailer)
        m_trailer->setVisible(shown);
    layoutRows();
}

void MessageListView::setFollowsBottom(bool follows) {
    m_followsBottom = follows;
}

QList<MessageRowView*> MessageListView::rows() const {
    QList<MessageRowView*> built;
    for (const Item& item : m_items)
        if (item.row)
            built << item.row;
    return built;
}

MessageRowView* MessageListView::row(const QString& messageId) const {
    const auto it = m_indexById.constFind(messageId);
    return it == m_indexById.cend() ? nullptr : m_items[size_t(*it)].row;
}

void MessageListView::setSending(bool sending) {
    if (sending == m_sending)
        return;
    m_sending = sending;
    updateActions();
    layoutRows();
}

void MessageListView::updateActions() {
    for (Item& item : m_items)
        if (item.row) {
            item.row->updateFooter(m_model.messages(), m_sending);
            item.dirty = true;
        }
}

void MessageListView::indexFrom(size_t first) {
    for (size_t i = first; i < m_items.size(); ++i)
        m_indexById.insert(m_items[i].id, qsizetype(i));
}

void MessageListView::followIfAnother(const QString& firstId) {
    // Another conversation opens at its bottom: only the rows there are built.
    if ((m_items.empty() ? QString() : m_items.front().id) != firstId)
        m_followsBottom = true;
}

void MessageListView::insertRows(int first, int last) {
    captureAnchor();
    const QString firstId = m_items.empty() ? QString() : m_items.front().id;
    const QList<Message>& messages = m_model.messages();
    std::vector<Item> added;
    for (int i = first; i <= last; ++i) {
        const Message& message = messages[i];
        added.push_back(Item{message.id, message.isUser, estimate(message), false, nullptr, message.text});
    }
    m_items.insert(m_items.begin() + first, added.begin(), added.end());
    indexFrom(size_t(first));
    followIfAnother(firstId);
    // The rows before may lose or gain their actions: only the last reply offers them.
    updateActions();
    layoutRows();
    Q_EMIT rowsChanged();
}

void MessageListView::removeRows(int first, int last) {
    captureAnchor();
    const QString firstId = m_items.empty() ? QString() : m_items.front().id;
    for (int i = first; i <= last; ++i) {
        Item& gone = m_items[size_t(i)];
        m_indexById.remove(gone.id);
        if (gone.row) {
            gone.row->hide();
            gone.row->deleteLater();
        }
    }
    m_items.erase(m_items.begin() + first, m_items.begin() + last + 1);
    indexFrom(size_t(first));
    followIfAnother(firstId);
    updateActions();
    layoutRows();
    Q_EMIT rowsChanged();
}

void MessageListView::changeRows(int first, int last) {
    captureAnchor();
    const QList<Message>& messages = m_model.messages();
    bool sideChanged = false;
    for (int i = first; i <= last; ++i) {
        Item& item = m_items[size_t(i)];
        const Message& message = messages[i];
        // A row keeps its side: a message that changed sides gets a new row.
        if (item.isUser != message.isUser || item.id != message.id) {
            sideChanged = true;
            m_indexById.remove(item.id);
            m_indexById.insert(message.id, i);
            if (item.row) {
                item.row->hide();
                item.row->deleteLater();
                item.row = nullptr;
            }
            item = Item{message.id, message.isUser, estimate(message), false, nullptr, message.text};
            continue;
        }
        if (item.row) {
            item.row->setMessage(message, messages, m_sending);
            item.dirty = true;
            item.warm = false;
        } else if (!item.text.isSharedWith(message.text) && item.text != message.text) {
            // A message without a row only needs a new estimate.
            item.measured = false;
            item.height = estimate(message);
        }
        item.text = message.text;
    }
    if (sideChanged)
        updateActions();
    layoutRows();
    if (last == messages.size() - 1)
        Q_EMIT lastRowChanged();
}

void MessageListView::resetRows() {
    captureAnchor();
    const QString firstId = m_items.empty() ? QString() : m_items.front().id;
    const QList<Message>& messages = m_model.messages();
    std::vector<Item> items;
    items.reserve(size_t(messages.size()));
    QHash<QString, qsizetype> index;
    index.reserve(messages.size());
    for (const Message& message : messages) {
        Item item{message.id, message.isUser, 0, false, nullptr, message.text};
        if (const auto old = m_indexById.constFind(message.id); old != m_indexById.cend()) {
            Item& was = m_items[size_t(*old)];
            // A row keeps its side: a message that changed sides gets a new row.
            if (was.isUser == message.isUser) {
                item.row = std::exchange(was.row, nullptr);
                item.height = was.height;
                item.measured = was.measured && was.text == message.text;
            }
        }
        if (item.row) {
            item.row->setMessage(message, messages, m_sending);
            item.dirty = true;
        } else if (!item.measured)
            item.height = estimate(message);
        index.insert(message.id, qsizetype(items.size()));
        items.push_back(std::move(item));
    }
    for (Item& gone : m_items)
        if (gone.row) {
            gone.row->hide();
            gone.row->deleteLater();
        }
    m_items = std::move(items);
    m_indexById = std::move(index);
    followIfAnother(firstId);
    layoutRows();
    Q_EMIT rowsChanged();
}

void MessageListView::settle() {
    layoutRows();
}

bool MessageListView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        // A row (or the trailer) changed its size on its own: a formula arrived, a picture loaded, a reply
        // grew.
        if (watched == widget())
            layoutRows();
        // Only that row is measured again.
        else if (auto* row = qobject_cast<MessageRowView*>(watched))
            if (const auto it = m_indexById.constFind(row->message().id); it != m_indexById.cend())
                m_items[size_t(*it)].dirty = true;
    }
    return QScrollArea::eventFilter(watched, event);
}

void MessageListView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    layoutRows();
}

void MessageListView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // Its size came while it was still hidden: nothing was built then.
    layoutRows();
}

int MessageListView::rowWidth() const {
    return std::max(1, viewport()->width() - 2 * margin);
}

int MessageListView::measure(MessageRowView* row) const {
    const int width = rowWidth();
    const int height = row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height();
    return std::max(height, row->minimumSizeHint().height());
}

int MessageListView::estimate(const Message& message) const {
    // The bubble's text column, at about eight pixels a character and 24 a line; corrected once built.
    const int textWidth = std::max(80, rowWidth() - 80 - 24);
    const qsizetype perLine = std::max(10, textWidth / 8);
    qsizetype lines = 0;
    for (QStringView line : QStringView(message.text).split(u'\n'))
        lines += 1 + line.size() / perLine;
    const qsizetype files = message.attachments ? message.attachments->size() : 0;
    // Row margins and the bubble's padding, the text, the pictures, and the footer's buttons.
    return int(8 + 24 + lines * 24 + files * 128 + 8 + 28);
}

void MessageListView::captureAnchor() {
    if (m_anchor || m_tops.size() != m_items.size() || m_items.empty())
        return;
    const int value = verticalScrollBar()->value();
    // The first row whose bottom is below the viewport's top.
    size_t i = 0;
    while (i + 1 < m_items.size() && m_top + m_tops[i] + m_items[i].height <= value)
        ++i;
    // Better the first row in view that stands: a guessed height is about to change, and what the user has
    // seen must not move with it.
    const int end = value + viewport()->height();
    for (size_t j = i; j < m_items.size() && m_top + m_tops[j] < end; ++j)
        if (m_items[j].row && m_items[j].measured) {
            i = j;
            break;
        }
    m_anchor = Anchor{m_items[i].id, value - (m_top + m_tops[i])};
}

void MessageListView::measureRows() {
    // Rows keep their height until they change: a streamed piece measures its one row, however many stand.
    for (Item& item : m_items)
        if (item.row && (item.dirty || !item.measured)) {
            item.height = measure(item.row);
            item.measured = true;
            item.dirty = false;
            ++m_measuredRows;
        }
}

void MessageListView::computeTops() {
    m_tops.resize(m_items.size());
    int y = margin;
    for (size_t i = 0; i < m_items.size(); ++i) {
        m_tops[i] = y;
        y += m_items[i].height + spacing;
    }
    int end = m_items.empty() ? margin : y - spacing;
    if (m_trailer && m_trailerShown)
        end += (m_items.empty() ? 0 : spacing) + m_trailer->sizeHint().height();
    m_end = end;
    m_total = end + margin;
    m_top = std::max(0, viewport()->height() - m_total);
}

int MessageListView::targetValue() const {
    const int max = std::max(0, m_top + m_total - viewport()->height());
    if (m_followsBottom)
        return max;
    int value = verticalScrollBar()->value();
    if (m_anchor)
        if (const auto it = m_indexById.constFind(m_anchor->id); it != m_indexById.cend())
            value = m_top + m_tops[size_t(*it)] + m_anchor->offset;
    return std::clamp(value, 0, max);
}

MessageRowView* MessageListView::buildRow(size_t index) {
    Item& item = m_items[index];
    item.row = m_makeRow(widget());
    item.row->installEventFilter(this);
    item.row->setMessage(m_model.messages()[qsizetype(index)], m_model.messages(), m_sending);
    item.dirty = true;
    item.warm = false;
    m_orderTabs = m_orderTabs || std::any_of(m_items.begin() + qsizetype(index) + 1, m_items.end(),
                                             [](const Item& later) { return later.row != nullptr; });
    return item.row;
}

bool MessageListView::buildNear(int from, int to) {
    bool built = false;
    for (size_t i = 0; i < m_items.size(); ++i) {
        Item& item = m_items[i];
        const int top = m_top + m_tops[i];
        if (top >= to)
            break;
        if (item.row || top + item.height <= from)
            continue;
        buildRow(i);
        built = true;
    }
    return built;
}

void MessageListView::schedulePrefetch() {
    // Runs once input and paint that are due have been handled.
    if (!m_prefetchTimer.isActive())
        m_prefetchTimer.start();
}

// One small slice of work between frames: rows let go are deleted, then the row nearest the viewport
// that is not built is built, or one built but never drawn is drawn off screen, so that a page step
// finds its rows standing and shaped and only places and paints them.
void MessageListView::prefetch() {
    if (!m_released.empty()) {
        dropReleased();
        schedulePrefetch();
        return;
    }
    if (!isVisible() || m_tops.size() != m_items.size())
        return;
    const int viewHeight = viewport()->height();
    const int value = verticalScrollBar()->value();
    const int from = value - int(viewHeight * prefetchAhead);
    const int to = value + viewHeight + int(viewHeight * prefetchAhead);
    // The row nearest the viewport that is not built yet.
    std::optional<size_t> nearest;
    int nearestDistance = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
        const int top = m_top + m_tops[i];
        const int bottom = top + m_items[i].height;
        if (top >= to)
            break;
        if ((m_items[i].row && m_items[i].warm) || bottom <= from)
            continue;
        // A row in view is painted by the frame anyway.
        if (m_items[i].row && top < value + viewHeight && bottom > value) {
            m_items[i].warm = true;
            continue;
        }
        const int distance = bottom <= value ? value - bottom : std::max(0, top - (value + viewHeight));
        if (!nearest || distance < nearestDistance) {
            nearest = i;
            nearestDistance = distance;
        }
    }
    if (!nearest)
        return;
    if (m_items[*nearest].row) {
        warm(*nearest);
    } else {
        captureAnchor();
        buildRow(*nearest);
        layoutRows();
    }
    schedulePrefetch();
}

void MessageListView::warm(size_t index) {
    Item& item = m_items[index];
    item.warm = true;
    MessageRowView* row = item.row;
    if (row->isHidden() || row->width() <= 0 || row->height() <= 0)
        return;
    // Drawn once into an image, the part of it that comes into view first: its text is shaped and its
    // layouts are done at the width shown, and the frame that brings it into view only paints.
    const int value = verticalScrollBar()->value();
    const int part = std::min(row->height(), viewport()->height());
    const int top = row->y() + row->height() <= value ? row->height() - part : 0;
    const qreal ratio = devicePixelRatioF();
    QImage image(QSize(row->width(), part) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    row->render(&image, QPoint(), QRegion(0, top, row->width(), part), QWidget::DrawChildren);
}

void MessageListView::dropReleased() {
    for (MessageRowView* row : std::exchange(m_released, {}))
        delete row;
}

void MessageListView::releaseFar(int from, int to) {
    QWidget* focus = QApplication::focusWidget();
    for (size_t i = 0; i < m_items.size(); ++i) {
        Item& item = m_items[i];
        const int top = m_top + m_tops[i];
        if (!item.row || (top < to && top + item.height > from))
            continue;
        // The row the keyboard is in stays.
        if (focus && item.row->isAncestorOf(focus))
            continue;
        item.row->hide();
        m_released.push_back(item.row);
        item.row = nullptr;
    }
}

void MessageListView::layoutRows() {
    if (m_laying)
        return;
    m_laying = true;
    captureAnchor();
    const int width = rowWidth();
    if (width != m_measuredWidth) {
        // Heights of rows not standing were taken at another width: kept as estimates.
        for (Item& item : m_items) {
            item.measured = false;
            item.warm = false;
        }
        m_measuredWidth = width;
    }
    const int viewHeight = viewport()->height();
    int target = 0;
    // Built rows correct their estimates, which moves the window, which may want further rows.
    for (int pass = 0;; ++pass) {
        measureRows();
        computeTops();
        target = targetValue();
        if (!isVisible() || pass == 8)
            break;
        if (!buildNear(target, target + viewHeight))
            break;
    }
    if (isVisible()) {
        const int keep = int(viewHeight * keepAhead);
        releaseFar(target - keep, target + viewHeight + keep);
    }
    if (m_orderTabs) {
        // A row built above the others came last into the focus chain: the keyboard goes down the rows in
        // reading order.
        m_orderTabs = false;
        QWidget* previous = nullptr;
        for (const Item& item : m_items)
            if (item.row)
                previous = chainTabOrder(previous, item.row);
    }
    for (size_t i = 0; i < m_items.size(); ++i)
        if (MessageRowView* row = m_items[i].row) {
            const QRect place(margin, m_top + m_tops[i], width, m_items[i].height);
            if (row->geometry() != place)
                row->setGeometry(place);
            if (row->isHidden())
                row->show();
        }
    if (m_trailer && m_trailerShown) {
        const QRect place(margin, m_top + m_end - m_trailer->sizeHint().height(), width,
                          m_trailer->sizeHint().height());
        if (m_trailer->geometry() != place)
            m_trailer->setGeometry(place);
    }
    const QSize size(viewport()->width(), std::max(m_top + m_total, viewHeight));
    if (widget()->size() != size)
        widget()->resize(size);
    if (verticalScrollBar()->value() != target)
        verticalScrollBar()->setValue(target);
    m_anchor.reset();
    m_laying = false;
    if (isVisible())
        schedulePrefetch();
}

} // namespace quorlai
