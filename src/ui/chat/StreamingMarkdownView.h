#pragma once

#include "ui/chat/StreamingMarkdown.h"
#include "ui/kit/StackedColumn.h"

#include <QWidget>
#include <vector>

namespace quorlai {

class MarkdownView;

// The Markdown of a reply that may still be streaming. Blocks sit in pages of a fixed number of
// blocks, each its own MarkdownView, so a new piece parses, compares and lays out only the last block
// and its page, however long the reply has grown. The view places its pages itself and remembers
// each page's height for the current width: only a page that changed (its content, or its size on its
// own as a formula arrives) is measured and placed again, so a piece costs the same at any length.
class StreamingMarkdownView : public QWidget {
    Q_OBJECT

public:
    static constexpr std::size_t pageSize = 8;
    // Between pages, as the Markdown view puts between its own blocks.
    static constexpr int pageSpacing = 8;

    explicit StreamingMarkdownView(qreal baseFontSize, QWidget* parent = nullptr);

    void setText(const QString& text);
    const std::vector<MarkdownNode>& nodes() const { return m_parsed.nodes(); }
    const std::vector<MarkdownView*>& pages() const { return m_pages; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placePages();

    qreal m_baseFontSize;
    StreamingMarkdown m_parsed;
    std::vector<MarkdownView*> m_pages;
    StackedColumn m_column{pageSpacing};
};

} // namespace quorlai
