#pragma once

#include "render/MarkdownNode.h"
#include "ui/kit/StackedColumn.h"

#include <QColor>
#include <QWidget>
#include <span>
#include <vector>

namespace quorlai {

// Draws parsed Markdown blocks in order: headings, paragraphs, lists, code blocks, quotes, tables,
// display formulas and rules. Setting new nodes updates only the blocks that changed, in place when
// the block kept its kind, so a streaming reply changes little more than its last block.
class MarkdownView : public QWidget {
    Q_OBJECT

public:
    // Between blocks.
    static constexpr int spacing = 8;

    explicit MarkdownView(qreal baseFontSize = 15, QWidget* parent = nullptr);
    MarkdownView(const std::vector<MarkdownNode>& nodes, qreal baseFontSize, QWidget* parent = nullptr);

    void setNodes(const std::vector<MarkdownNode>& nodes);
    // As setNodes, when the caller knows the first `unchanged` nodes equal the ones shown: a growing
    // reply then compares and rebuilds only its tail.
    void setNodes(const std::vector<MarkdownNode>& nodes, std::size_t unchanged);
    void setNodes(std::span<const MarkdownNode> nodes, std::size_t unchanged);
    void setMarkdown(const QString& text);
    // The colour of prose that sets none of its own (quotes use the secondary text colour).
    void setTextColor(const QColor& color);
    qreal baseFontSize() const { return m_baseFontSize; }
    // How many block widgets the last setNodes created or updated (the rest were kept).
    int lastRebuildCount() const { return m_lastRebuildCount; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Slot {
        MarkdownBlock block;
        QWidget* widget = nullptr;
        // The part of the widget that shows the block's content, changed in place.
        QWidget* content = nullptr;
        // A formula of the block was still being typeset when it was last measured.
        bool pending = false;
    };
    // The block's widget, and in `content` the part updateInPlace changes.
    QWidget* makeBlock(const MarkdownBlock& block, QWidget** content);
    bool updateInPlace(Slot& slot, const MarkdownBlock& block);
    void addBlock(QWidget* widget);
    // Places the blocks again, measuring only those that changed.
    void placeBlocks();
    void schedule();
    void recolour();

    qreal m_baseFontSize;
    QColor m_textColor;
    bool m_ownTextColor = false;
    // Blocks are placed here rather than by a QLayout: a streamed piece then measures only the block
    // it changed, not every block of the page through the layout's caches.
    StackedColumn m_column{spacing};
    std::vector<Slot> m_slots;
    int m_placedHeight = -1;
    bool m_scheduled = false;
    int m_lastRebuildCount = 0;
};

} // namespace quorlai
