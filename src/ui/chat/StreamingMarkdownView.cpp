#include "ui/chat/StreamingMarkdownView.h"

#include "ui/kit/MarkdownView.h"

#include <QEvent>
#include <QResizeEvent>
#include <algorithm>
#include <span>

namespace quorlai {

StreamingMarkdownView::StreamingMarkdownView(qreal baseFontSize, QWidget* parent)
    : QWidget(parent), m_baseFontSize(baseFontSize) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void StreamingMarkdownView::setText(const QString& text) {
    const std::size_t unchanged = m_parsed.update(text);
    const std::vector<MarkdownNode>& nodes = m_parsed.nodes();
    const std::size_t pageCount = (nodes.size() + pageSize - 1) / pageSize;
    const std::size_t firstChanged = std::min(unchanged / pageSize, pageCount);
    // Pages wholly before the first changed block keep what they show, and their height.
    for (std::size_t p = firstChanged; p < pageCount; ++p) {
        if (p == m_pages.size()) {
            auto* page = new MarkdownView(m_baseFontSize, this);
            page->setObjectName(QStringLiteral("markdownPage"));
            page->installEventFilter(this);
            m_pages.push_back(page);
            m_column.append(page);
            // At its width from the start: its blocks are measured and placed as they arrive.
            page->resize(contentsRect().width(), 0);
            page->show();
        }
        const std::size_t begin = p * pageSize;
        const std::size_t end = std::min(nodes.size(), begin + pageSize);
        m_pages[p]->setNodes(std::span<const MarkdownNode>(nodes.data() + begin, end - begin),
                             unchanged > begin ? unchanged - begin : 0);
        m_column.invalidate(p);
    }
    while (m_pages.size() > pageCount) {
        m_pages.back()->removeEventFilter(this);
        m_pages.back()->hide();
        m_pages.back()->deleteLater();
        m_pages.pop_back();
        m_column.erase(m_pages.size());
    }
    placePages();
}

int StreamingMarkdownView::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const int contentWidth = std::max(1, width - margins.left() - margins.right());
    return m_column.heightForWidth(contentWidth) + margins.top() + margins.bottom();
}

QSize StreamingMarkdownView::sizeHint() const {
    // As wide as the widest page would like to be; as high as that width needs.
    const QMargins margins = contentsMargins();
    const int width = m_column.widestHint() + margins.left() + margins.right();
    // Shown, the height at its own width is known already (see MarkdownView::sizeHint).
    return {width, heightForWidth(isVisible() && this->width() > 0 ? this->width() : width)};
}

QSize StreamingMarkdownView::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    return {margins.left() + margins.right(), 0};
}

void StreamingMarkdownView::placePages() {
    const QRect area = contentsRect();
    if (area.width() <= 0)
        return;
    const QMargins margins = contentsMargins();
    // The height this view asks of its parent changed with its pages.
    if (m_column.place(area) + margins.top() + margins.bottom() != height())
        updateGeometry();
}

bool StreamingMarkdownView::eventFilter(QObject* watched, QEvent* event) {
    // A page lays itself out again: its content or its size changed (a formula typeset, say). Its
    // height is measured again once it has, when it asks this view to lay out.
    if (event->type() == QEvent::LayoutRequest) {
        const std::ptrdiff_t page = m_column.indexOf(watched);
        if (page >= 0)
            m_column.invalidate(std::size_t(page));
    }
    return QWidget::eventFilter(watched, event);
}

bool StreamingMarkdownView::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        placePages();
        return true;
    }
    return QWidget::event(event);
}

void StreamingMarkdownView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placePages();
}

} // namespace quorlai
