#include "ui/chat/StreamingMarkdownView.h"

#include "ui/kit/MarkdownView.h"

#include <QVBoxLayout>

namespace quorlai {

StreamingMarkdownView::StreamingMarkdownView(qreal baseFontSize, QWidget* parent)
    : QWidget(parent), m_baseFontSize(baseFontSize), m_layout(new QVBoxLayout(this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    // Pages continue the spacing the view puts between its own blocks.
    m_layout->setSpacing(8);
}

void StreamingMarkdownView::setText(const QString& text) {
    const std::size_t unchanged = m_parsed.update(text);
    const std::vector<MarkdownNode>& nodes = m_parsed.nodes();
    const std::size_t pageCount = (nodes.size() + pageSize - 1) / pageSize;
    // Pages wholly before the first changed block keep what they show.
    for (std::size_t p = std::min(unchanged / pageSize, pageCount); p < pageCount; ++p) {
        if (p == m_pages.size()) {
            auto* page = new MarkdownView(m_baseFontSize, this);
            page->setObjectName(QStringLiteral("markdownPage"));
            m_layout->addWidget(page);
            m_pages.push_back(page);
        }
        const std::size_t begin = p * pageSize;
        const std::size_t end = std::min(nodes.size(), begin + pageSize);
        const std::vector<MarkdownNode> slice(nodes.begin() + qsizetype(begin), nodes.begin() + qsizetype(end));
        m_pages[p]->setNodes(slice, unchanged > begin ? unchanged - begin : 0);
    }
    while (m_pages.size() > pageCount) {
        MarkdownView* page = m_pages.back();
        m_pages.pop_back();
        m_layout->removeWidget(page);
        page->deleteLater();
    }
}

} // namespace quorlai
