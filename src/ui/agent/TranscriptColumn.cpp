/*
 * Keeps rows and spaces stacked in a centred column. Calls that change the list edit m_rows and
 * then schedule(), which posts a LayoutRequest; event() answers it with layoutNow(), which places
 * the rows, reports a changed height and emits placed(). An event filter on the rows feeds their
 * own size and visibility changes into the same pass.
 */
#include "ui/agent/TranscriptColumn.h"

#include <QApplication>
#include <QChildEvent>
#include <algorithm>

namespace quorlai {

TranscriptColumn::TranscriptColumn(QMargins margins, int spacing, int maxWidth, QWidget* parent)
    : QWidget(parent), m_margins(margins), m_maxWidth(maxWidth), m_rows(spacing) {
    // The scroll area asks a resizable widget for its height at the viewport's width only when the
    // size policy says so.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The height of a column without rows, so layoutNow() calls updateGeometry() only once the
    // content differs from it.
    m_contentHeight = m_margins.top() + m_margins.bottom();
}

void TranscriptColumn::insertRow(int index, QWidget* row) {
    index = std::clamp(index, 0, count());
    // Read before setParent(), because in Qt a change of parent hides the widget; a row the caller
    // hid must stay hidden.
    const bool explicitlyHidden = row->isHidden() && row->testAttribute(Qt::WA_WState_ExplicitShowHide);
    if (row->parentWidget() != this)
        row->setParent(this);
    const std::ptrdiff_t at = m_rows.indexOf(row);
    if (at >= 0) {
        // The index counts the list with the row still in it. Moving A to 3 in A, B, C becomes
        // index 2 once A is out, giving B, C, A.
        if (at < index)
            --index;
        m_rows.erase(std::size_t(at));
    } else {
        row->installEventFilter(this);
    }
    m_rows.insert(std::size_t(index), row);
    if (!explicitlyHidden)
        row->show();
    schedule();
}

// When `old` is not in the list, the new row goes to the end.
void TranscriptColumn::replaceRow(QWidget* old, QWidget* row) {
    const std::ptrdiff_t at = m_rows.indexOf(old);
    if (at < 0)
        insertRow(count(), row);
    else
        setRowAt(int(at), row);
}

void TranscriptColumn::adopt(QWidget* row) {
    const bool explicitlyHidden = row->isHidden() && row->testAttribute(Qt::WA_WState_ExplicitShowHide);
    if (row->parentWidget() != this)
        row->setParent(this);
    row->installEventFilter(this);
    if (!explicitlyHidden)
        row->show();
}

// Must run before the entry is overwritten or erased, since it looks the old row up by index. A
// space has no widget, hence the null check.
void TranscriptColumn::letGo(std::size_t index) {
    if (QWidget* old = m_rows.at(index))
        old->removeEventFilter(this);
}

void TranscriptColumn::insertSpace(int index, int height) {
    m_rows.insertSpace(std::size_t(std::clamp(index, 0, count())), height);
    schedule();
}

// The index is not clamped here as it is in insertRow(), so it must name an existing entry.
void TranscriptColumn::setRowAt(int index, QWidget* row) {
    letGo(std::size_t(index));
    m_rows.replace(std::size_t(index), row);
    adopt(row);
    schedule();
}

void TranscriptColumn::setSpaceAt(int index, int height) {
    letGo(std::size_t(index));
    m_rows.replaceWithSpace(std::size_t(index), height);
    schedule();
}

void TranscriptColumn::removeAt(int index) {
    letGo(std::size_t(index));
    m_rows.erase(std::size_t(index));
    schedule();
}

QRect TranscriptColumn::columnRect() const {
    // With width 1000, maximum 800 and side margins of 20, outer is 800, left is 100, and the rows
    // run from x 120 for 760 pixels.
    const int outer = std::min(width(), m_maxWidth);
    const int left = (width() - outer) / 2;
    return QRect(left + m_margins.left(), 0, std::max(0, outer - m_margins.left() - m_margins.right()), height());
}

// Must match the width columnRect() gives, or heightForWidth() would promise a height for another
// wrapping than the one placed.
int TranscriptColumn::rowsWidth(int width) const {
    return std::max(0, std::min(width, m_maxWidth) - m_margins.left() - m_margins.right());
}

QSize TranscriptColumn::sizeHint() const {
    return QSize(m_maxWidth, heightForWidth(m_maxWidth));
}

QSize TranscriptColumn::minimumSizeHint() const { return QSize(m_margins.left() + m_margins.right(), 0); }

int TranscriptColumn::heightForWidth(int width) const {
    return m_margins.top() + m_rows.heightForWidth(rowsWidth(width)) + m_margins.bottom();
}

void TranscriptColumn::schedule() {
    // Many changes before the event loop's next pass share one posted event.
    if (m_scheduled)
        return;
    m_scheduled = true;
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

void TranscriptColumn::layoutNow() {
    // Cleared first, so that a change made while placing can schedule another pass.
    m_scheduled = false;
    const QRect column = columnRect();
    m_placedWidth = column.width();
    const int content = m_margins.top() +
                        m_rows.place(QRect(column.x(), m_margins.top(), column.width(), 0)) +
                        m_margins.bottom();
    if (content != m_contentHeight) {
        m_contentHeight = content;
        updateGeometry();
    }
    Q_EMIT placed();
}

bool TranscriptColumn::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::LayoutRequest:
        layoutNow();
        return true;
    case QEvent::ChildRemoved: {
        // The row may be half destroyed: it is only compared.
        const std::ptrdiff_t at = m_rows.indexOf(static_cast<QChildEvent*>(event)->child());
        if (at >= 0) {
            m_rows.erase(std::size_t(at));
            schedule();
        }
        break;
    }
    default:
        break;
    }
    return QWidget::event(event);
}

bool TranscriptColumn::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::LayoutRequest:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        // A row that left for another parent was erased on ChildRemoved but still has the filter;
        // its events are ignored here.
        if (watched->parent() == this) {
            const std::ptrdiff_t at = m_rows.indexOf(watched);
            if (at >= 0) {
                m_rows.invalidate(std::size_t(at));
                schedule();
            }
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void TranscriptColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only a new width changes the rows; a taller canvas leaves them where they are.
    if (columnRect().width() != m_placedWidth)
        layoutNow();
}

} // namespace quorlai
