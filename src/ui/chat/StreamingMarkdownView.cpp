#include "ui/chat/StreamingMarkdownView.h"

#include "ui/kit/MarkdownView.h"

#include <QResizeEvent>
#include <QVBoxLayout>

namespace quorlai {

StreamingMarkdownView::StreamingMarkdownView(qreal baseFontSize, QWidget* parent)
    : QWidget(parent), m_baseFontSize(baseFontSize), m_layout(new QVBoxLayout(this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    // Pages continue the spacing the view puts between its own blocks.
    m_layout->setSpacing(8);
}

void StreamingMarkdownView::settle(MarkdownView* page) {
    if (width() <= 0)
        return;
    page->setFixedHeight(page->heightForWidth(width()));
}

void StreamingMarkdownView::unsettle(MarkdownView* page) {
    page->setMinimumHeight(0);
    page->setMaximumHeight(QWIDGETSIZE_MAX);
}

void StreamingMarkdownView::setText(const QString& text) {
    const std::size_t unchanged = m_parsed.update(text);
    const std::vector<MarkdownNode>& nodes = m_parsed.nodes();
    const std::size_t pageCount = (nodes.size() + pageSize - 1) / pageSize;
    const std::size_t firstChanged = std::min(unchanged / pageSize, pageCount);
    // Pages that change measure themselves again.
    for (std::size_t p = firstChanged; p < std::min(m_settledPages, m_pages.size()); ++p)
        unsettle(m_pages[p]);
    m_settledPages = std::min(m_settledPages, firstChanged);
    // Pages wholly before the first changed block keep what they show.
    for (std::size_t p = firstChanged; p < pageCount; ++p) {
        if (p == m_pages.size()) {
            auto* page = new MarkdownView(m_baseFontSize, this);
            page->setObjectName(QStringLiteral("markdownPage"));
            m_layout->addWidget(page);
            m_pages.push_back(page);
        }
        const std::size_t begin = p * pageSize;
        const std::size_t end = std::min(nodes.size(), begin + pageSize);
        const std::vector<MarkdownNode> slice(nodes.begin() + qsizetype(begin),
                                              nodes.begin() + qsizetype(end));
        m_pages[p]->setNodes(slice, unchanged > begin ? unchanged - begin : 0);
    }
    while (m_pages.size() > pageCount) {
        MarkdownView* page = m_pages.back();
        m_pages.pop_back();
        m_layout->removeWidget(page);
        page->deleteLater();
    }
    // Full pages before the last one are done until the text changes before their end.
    for (; m_settledPages + 1 < m_pages.size() && (m_settledPages + 1) * pageSize <= unchanged;
         ++m_settledPages)
        settle(m_pages[m_settledPages]);
}

void StreamingMarkdownView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (event->size().width() == event->oldSize().width())
        return;
    for (std::size_t p = 0; p < m_settledPages; ++p)
        settle(m_pages[p]);
}

} // namespace quorlai
