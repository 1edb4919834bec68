#pragma once

#include "ui/chat/StreamingMarkdown.h"

#include <QWidget>
#include <vector>

class QVBoxLayout;

namespace quorlai {

class MarkdownView;

// The Markdown of a reply that may still be streaming. Blocks sit in pages of a fixed number of
// blocks, each its own MarkdownView, so a new piece parses, compares and lays out only the last block
// and its page, however long the reply has grown. A page that no longer changes keeps a fixed height
// for the current width, so laying out the column does not measure its text again.
class StreamingMarkdownView : public QWidget {
    Q_OBJECT

public:
    static constexpr std::size_t pageSize = 32;

    explicit StreamingMarkdownView(qreal baseFontSize, QWidget* parent = nullptr);

    void setText(const QString& text);
    const std::vector<MarkdownNode>& nodes() const { return m_parsed.nodes(); }
    const std::vector<MarkdownView*>& pages() const { return m_pages; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void settle(MarkdownView* page);
    void unsettle(MarkdownView* page);

    qreal m_baseFontSize;
    StreamingMarkdown m_parsed;
    QVBoxLayout* m_layout;
    std::vector<MarkdownView*> m_pages;
    // How many leading pages keep a fixed height.
    std::size_t m_settledPages = 0;
};

} // namespace quorlai
