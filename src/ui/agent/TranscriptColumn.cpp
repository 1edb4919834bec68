#include "ui/agent/TranscriptColumn.h"

#include <QApplication>
#include <QChildEvent>
#include <QWidgetItem>
#include <algorithm>

namespace quorlai {

TranscriptColumn::TranscriptColumn(QMargins margins, int spacing, int maxWidth, QWidget* parent)
    : QWidget(parent), m_margins(margins), m_spacing(spacing), m_maxWidth(maxWidth) {
    // The scroll area asks a resizable widget for its height at the viewport's width only when the
    // size policy says so.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_contentHeight = m_margins.top() + m_margins.bottom();
}

void TranscriptColumn::insertRow(int index, QWidget* row) {
    index = std::clamp(index, 0, count());
    const bool explicitlyHidden = row->isHidden() && row->testAttribute(Qt::WA_WState_ExplicitShowHide);
    if (row->parentWidget() != this)
        row->setParent(this);
    const auto at = std::find_if(m_rows.begin(), m_rows.end(), [row](const Row& r) { return r.widget == row; });
    if (at != m_rows.end()) {
        if (at - m_rows.begin() < index)
            --index;
        m_rows.erase(at);
    } else {
        row->installEventFilter(this);
    }
    m_rows.insert(m_rows.begin() + index, Row{row, 0});
    m_dirty.insert(row);
    if (!explicitlyHidden)
        row->show();
    schedule();
}

QRect TranscriptColumn::columnRect() const {
    const int outer = std::min(width(), m_maxWidth);
    const int left = (width() - outer) / 2;
    return QRect(left + m_margins.left(), 0, std::max(0, outer - m_margins.left() - m_margins.right()), height());
}

int TranscriptColumn::rowsWidth(int width) const {
    return std::max(0, std::min(width, m_maxWidth) - m_margins.left() - m_margins.right());
}

int TranscriptColumn::measure(QWidget* row, int width) {
    // QWidgetItem applies the row's minimum and maximum sizes and its own layout's caches.
    QWidgetItem item(row);
    if (item.isEmpty())
        return 0;
    return item.hasHeightForWidth() ? item.heightForWidth(width) : item.sizeHint().height();
}

QSize TranscriptColumn::sizeHint() const {
    return QSize(m_maxWidth, heightForWidth(m_maxWidth));
}

QSize TranscriptColumn::minimumSizeHint() const { return QSize(m_margins.left() + m_margins.right(), 0); }

int TranscriptColumn::heightForWidth(int width) const {
    if (rowsWidth(width) == m_measuredWidth && m_dirty.empty())
        return m_contentHeight;
    // Asked about another width than the one laid out (or before the first pass): measure afresh
    // without touching the cache.
    const int inner = rowsWidth(width);
    int total = m_margins.top() + m_margins.bottom();
    bool first = true;
    for (const Row& row : m_rows) {
        if (row.widget->isHidden())
            continue;
        total += measure(row.widget, inner) + (first ? 0 : m_spacing);
        first = false;
    }
    return total;
}

void TranscriptColumn::schedule() {
    if (m_scheduled)
        return;
    m_scheduled = true;
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

void TranscriptColumn::layoutNow() {
    m_scheduled = false;
    const QRect column = columnRect();
    if (column.width() != m_measuredWidth) {
        m_measuredWidth = column.width();
        for (const Row& row : m_rows)
            m_dirty.insert(row.widget);
    }
    m_lastMeasured = 0;
    int y = m_margins.top();
    bool first = true;
    for (Row& row : m_rows) {
        if (row.widget->isHidden())
            continue;
        if (m_dirty.contains(row.widget)) {
            row.height = measure(row.widget, column.width());
            ++m_lastMeasured;
        }
        if (!first)
            y += m_spacing;
        first = false;
        const QRect place(column.x(), y, column.width(), row.height);
        if (row.widget->geometry() != place)
            row.widget->setGeometry(place);
        y += row.height;
    }
    m_dirty.clear();
    const int content = y + m_margins.bottom();
    if (content != m_contentHeight) {
        m_contentHeight = content;
        updateGeometry();
    }
}

bool TranscriptColumn::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::LayoutRequest:
        layoutNow();
        return true;
    case QEvent::ChildRemoved: {
        // The pointer is only compared: the row may be half destroyed.
        auto* child = static_cast<QChildEvent*>(event)->child();
        const auto at = std::find_if(m_rows.begin(), m_rows.end(),
                                     [child](const Row& row) { return row.widget == child; });
        if (at != m_rows.end()) {
            m_dirty.erase(at->widget);
            m_rows.erase(at);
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
        if (watched->parent() == this) {
            m_dirty.insert(static_cast<QWidget*>(watched));
            schedule();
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
    if (columnRect().width() != m_measuredWidth)
        layoutNow();
}

} // namespace quorlai
