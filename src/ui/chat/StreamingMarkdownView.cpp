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
    forgetHeights(firstChanged, m_pages.size());
    for (std::size_t p = firstChanged; p < pageCount; ++p) {
        if (p == m_pages.size()) {
            auto* page = new MarkdownView(m_baseFontSize, this);
            page->setObjectName(QStringLiteral("markdownPage"));
            page->installEventFilter(this);
            m_pages.push_back(page);
            page->show();
        }
        const std::size_t begin = p * pageSize;
        const std::size_t end = std::min(nodes.size(), begin + pageSize);
        m_pages[p]->setNodes(std::span<const MarkdownNode>(nodes.data() + begin, end - begin),
                             unchanged > begin ? unchanged - begin : 0);
    }
    while (m_pages.size() > pageCount) {
        m_pages.back()->removeEventFilter(this);
        m_pages.back()->hide();
        m_pages.back()->deleteLater();
        m_pages.pop_back();
    }
    m_placedPages = std::min(m_placedPages, firstChanged);
    placePages();
}

void StreamingMarkdownView::forgetHeights(std::size_t fromPage, std::size_t toPage) {
    for (Heights& h : m_heights)
        for (std::size_t p = fromPage; p < std::min(toPage, h.heights.size()); ++p)
            h.heights[p] = -1;
}

const std::vector<int>& StreamingMarkdownView::measure(int contentWidth, bool shown) const {
    Heights* at = nullptr;
    for (Heights& h : m_heights)
        if (h.width == contentWidth)
            at = &h;
    if (!at) {
        if (shown) {
            at = &m_heights[0];
        } else {
            at = &m_heights[m_nextOther];
            m_nextOther = m_nextOther + 1 < m_heights.size() ? m_nextOther + 1 : 1;
        }
        at->width = contentWidth;
        at->heights.assign(m_pages.size(), -1);
    }
    at->heights.resize(m_pages.size(), -1);
    for (std::size_t p = 0; p < m_pages.size(); ++p)
        if (at->heights[p] < 0)
            at->heights[p] = m_pages[p]->heightForWidth(contentWidth);
    return at->heights;
}

int StreamingMarkdownView::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const int contentWidth = std::max(1, width - margins.left() - margins.right());
    int height = 0;
    for (int h : measure(contentWidth, false))
        height += h;
    height += pageSpacing * int(std::max<std::size_t>(m_pages.size(), 1) - 1);
    return height + margins.top() + margins.bottom();
}

QSize StreamingMarkdownView::sizeHint() const {
    // As wide as the widest page would like to be; as high as that width needs.
    int width = 0;
    for (const MarkdownView* page : m_pages)
        width = std::max(width, page->sizeHint().width());
    const QMargins margins = contentsMargins();
    width += margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

QSize StreamingMarkdownView::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    return {margins.left() + margins.right(), 0};
}

void StreamingMarkdownView::placePages() {
    const QRect area = contentsRect();
    if (area.width() <= 0)
        return;
    const std::vector<int>& heights = measure(area.width(), true);
    if (m_placedWidth != area.width()) {
        m_placedWidth = area.width();
        m_placedPages = 0;
    }
    // Pages before the first one measured again keep their place.
    for (std::size_t p = 0; p < m_placedPages && p < m_pages.size(); ++p)
        if (m_pages[p]->height() != heights[p])
            m_placedPages = p;
    int y = m_placedPages == 0 ? area.top() : m_pages[m_placedPages - 1]->geometry().bottom() + 1 + pageSpacing;
    for (std::size_t p = m_placedPages; p < m_pages.size(); ++p) {
        const QRect slot(area.left(), y, area.width(), heights[p]);
        if (m_pages[p]->geometry() != slot)
            m_pages[p]->setGeometry(slot);
        y += heights[p] + pageSpacing;
    }
    m_placedPages = m_pages.size();
    // The height this view asks of its parent changed with its pages.
    const QMargins margins = contentsMargins();
    const int wanted = (m_pages.empty() ? 0 : y - pageSpacing - area.top()) + margins.top() + margins.bottom();
    if (wanted != height())
        updateGeometry();
}

bool StreamingMarkdownView::eventFilter(QObject* watched, QEvent* event) {
    // A page lays itself out again: its content or its size changed (a formula typeset, say). Its
    // height is measured again once it has, when it asks this view to lay out.
    if (event->type() == QEvent::LayoutRequest) {
        // Mostly the last page, the one growing.
        const auto it = std::find(m_pages.rbegin(), m_pages.rend(), watched);
        if (it != m_pages.rend()) {
            const std::size_t page = std::size_t(m_pages.rend() - it) - 1;
            forgetHeights(page, page + 1);
            m_placedPages = std::min(m_placedPages, page);
        }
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
