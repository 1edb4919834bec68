#include "ui/kit/MarkdownView.h"

#include "render/MarkdownParser.h"
#include "render/ThemeManager.h"
#include "ui/kit/CodeBlockView.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/MarkdownDisplayMathView.h"
#include "ui/kit/MarkdownInlineText.h"

#include <QGridLayout>
#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quorlai {

namespace {

struct HeadingStyle {
    qreal scale;
    AppFonts::Family family;
    int spaceAbove;
};

HeadingStyle headingStyle(int level) {
    switch (level) {
    case 1:
        return {1.45, AppFonts::Family::plusJakartaSans, 8};
    case 2:
        return {1.28, AppFonts::Family::plusJakartaSans, 8};
    case 3:
        return {1.14, AppFonts::Family::plusJakartaSans, 4};
    case 4:
        return {1.04, AppFonts::Family::inter, 4};
    default:
        return {1.0, AppFonts::Family::inter, 4};
    }
}

// A block with space above and below it.
QWidget* padded(QWidget* content, int top, int bottom, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, top, 0, bottom);
    layout->setSpacing(0);
    content->setParent(box);
    layout->addWidget(content);
    return box;
}

class Rule : public QWidget {
public:
    explicit Rule(QWidget* parent) : QWidget(parent) {
        setFixedHeight(17);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(QRectF(0, 8, width(), 1), ThemeManager::currentPalette().borderPrimary);
    }
};

class QuoteBar : public QWidget {
public:
    explicit QuoteBar(QWidget* parent) : QWidget(parent) {
        setFixedWidth(3);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(roundedPath(QRectF(rect()), 1.5), withOpacity(ThemeManager::currentPalette().accent, 0.5));
    }
};

// The grid of a table: header shaded, every second body row shaded, thin dividers, rounded outline.
class TableGrid : public QWidget {
public:
    TableGrid(const MarkdownTable& table, qreal baseFontSize, const QColor& textColor, QWidget* parent)
        : QWidget(parent) {
        m_grid = new QGridLayout(this);
        m_grid->setContentsMargins(0, 0, 0, 0);
        m_grid->setSpacing(0);
        auto alignment = [&](qsizetype column) {
            const auto c = column < qsizetype(table.columns.size()) ? table.columns[column]
                                                                   : MarkdownTable::Column::leading;
            return c == MarkdownTable::Column::center     ? Qt::AlignHCenter
                   : c == MarkdownTable::Column::trailing ? Qt::AlignRight
                                                          : Qt::AlignLeft;
        };
        auto addRow = [&](const QStringList& cells, int row, bool header) {
            for (qsizetype c = 0; c < cells.size(); ++c) {
                auto* cell = new MarkdownInlineText(cells[c], baseFontSize * 0.9, AppFonts::Family::inter,
                                                    header ? AppFonts::Weight::semibold : AppFonts::Weight::regular);
                cell->setAlignment(alignment(c));
                cell->setTextColor(textColor);
                auto* box = padded(cell, 8, 8, this);
                box->layout()->setContentsMargins(12, 8, 12, 8);
                box->setMinimumWidth(80);
                m_grid->addWidget(box, row, int(c));
            }
            m_cellCounts.push_back(int(cells.size()));
        };
        addRow(table.headers, 0, true);
        for (size_t r = 0; r < table.rows.size(); ++r)
            addRow(table.rows[r], int(r) + 1, false);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemePalette& palette = ThemeManager::currentPalette();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPainterPath outline = roundedPath(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 8);
        p.setClipPath(outline);
        for (int row = 0; row < m_grid->rowCount(); ++row) {
            const QRect r = rowRect(row);
            if (row == 0)
                p.fillRect(r, withOpacity(palette.backgroundSecondary, 0.7));
            else if (row % 2 == 0)
                p.fillRect(r, withOpacity(palette.backgroundSecondary, 0.4));
            if (row > 0)
                p.fillRect(QRectF(0, r.top(), width(), 0.5), palette.borderSecondary);
            // Vertical dividers after every cell the row has, but its last.
            for (int c = 0; c + 1 < m_cellCounts[row]; ++c) {
                const QLayoutItem* item = m_grid->itemAtPosition(row, c);
                if (item)
                    p.fillRect(QRectF(item->geometry().right() + 0.5, r.top(), 0.5, r.height()), palette.borderSecondary);
            }
        }
        p.setClipping(false);
        p.setPen(QPen(palette.borderSecondary, 0.5));
        p.drawPath(outline);
    }

private:
    QRect rowRect(int row) const {
        QRect r;
        for (int c = 0; c < m_grid->columnCount(); ++c)
            if (const QLayoutItem* item = m_grid->itemAtPosition(row, c))
                r = r.united(item->geometry());
        return QRect(0, r.top(), width(), r.height());
    }

    QGridLayout* m_grid;
    std::vector<int> m_cellCounts;
};

// Scrolls sideways when its content is wider than the document; never vertically.
class SidewaysScroll : public QScrollArea {
public:
    SidewaysScroll(QWidget* content, QWidget* parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        setWidget(content);
        content->setAutoFillBackground(false); // setWidget turns it on; the grid paints its own rows
        setWidgetResizable(false);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        viewport()->setAutoFillBackground(false);
        setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }") +
                      thinScrollBarStyle(ThemeManager::currentPalette().textSecondary));
        content->adjustSize();
    }
    QSize sizeHint() const override {
        const QSize content = widget()->sizeHint();
        const bool scrolls = content.width() > viewport()->width() && viewport()->width() > 0;
        return {content.width() + 2, content.height() + 1 + (scrolls ? horizontalScrollBar()->sizeHint().height() : 0)};
    }
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        widget()->resize(widget()->sizeHint());
        updateGeometry();
    }
};

} // namespace

MarkdownView::MarkdownView(qreal baseFontSize, QWidget* parent)
    : QWidget(parent), m_baseFontSize(baseFontSize), m_textColor(ThemeManager::currentPalette().textPrimary),
      m_layout(new QVBoxLayout(this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(8);
    m_layout->setAlignment(Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

MarkdownView::MarkdownView(const std::vector<MarkdownNode>& nodes, qreal baseFontSize, QWidget* parent)
    : MarkdownView(baseFontSize, parent) {
    setNodes(nodes);
}

void MarkdownView::setMarkdown(const QString& text) { setNodes(MarkdownParser::parse(text)); }

void MarkdownView::setTextColor(const QColor& color) { m_textColor = color; }

bool MarkdownView::updateInPlace(Slot& slot, const MarkdownBlock& block) {
    if (slot.block.kind != block.kind)
        return false;
    switch (block.kind) {
    case MarkdownBlock::Kind::paragraph:
        if (auto* text = qobject_cast<MarkdownInlineText*>(slot.widget)) {
            text->setMarkdown(block.text);
            return true;
        }
        return false;
    case MarkdownBlock::Kind::codeBlock:
        if (auto* code = slot.widget->findChild<CodeBlockView*>()) {
            code->setCode(block.language, block.code);
            return true;
        }
        return false;
    case MarkdownBlock::Kind::math:
        if (auto* math = qobject_cast<MarkdownDisplayMathView*>(slot.widget)) {
            math->setFormula(block.latex, block.source);
            return true;
        }
        return false;
    default:
        return false;
    }
}

void MarkdownView::setNodes(const std::vector<MarkdownNode>& nodes) {
    setNodes(nodes, 0);
}

void MarkdownView::setNodes(const std::vector<MarkdownNode>& nodes, std::size_t unchanged) {
    m_lastRebuildCount = 0;
    for (size_t i = std::min({unchanged, nodes.size(), m_slots.size()}); i < nodes.size(); ++i) {
        const MarkdownBlock& block = nodes[i].block;
        if (i < m_slots.size()) {
            Slot& slot = m_slots[i];
            if (slot.block == block)
                continue;
            ++m_lastRebuildCount;
            if (!updateInPlace(slot, block)) {
                QWidget* fresh = makeBlock(block);
                delete m_layout->replaceWidget(slot.widget, fresh); // the layout hands back the old item
                slot.widget->deleteLater();
                slot.widget = fresh;
            }
            slot.block = block;
        } else {
            ++m_lastRebuildCount;
            QWidget* fresh = makeBlock(block);
            m_layout->addWidget(fresh);
            m_slots.push_back({block, fresh});
        }
    }
    while (m_slots.size() > nodes.size()) {
        m_layout->removeWidget(m_slots.back().widget);
        m_slots.back().widget->deleteLater();
        m_slots.pop_back();
    }
    updateGeometry();
}

QWidget* MarkdownView::makeBlock(const MarkdownBlock& block) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    const qreal base = m_baseFontSize;
    switch (block.kind) {
    case MarkdownBlock::Kind::heading: {
        const HeadingStyle style = headingStyle(block.level);
        auto* text =
            new MarkdownInlineText(block.text, base * style.scale, style.family, AppFonts::Weight::semibold);
        text->setTextColor(palette.textPrimary);
        text->setObjectName(QStringLiteral("heading%1").arg(block.level));
        return padded(text, style.spaceAbove, 0, this);
    }
    case MarkdownBlock::Kind::paragraph: {
        auto* text = new MarkdownInlineText(block.text, base, AppFonts::Family::inter, AppFonts::Weight::regular, this);
        text->setLineSpacing(4);
        text->setTextColor(m_textColor);
        return text;
    }
    case MarkdownBlock::Kind::list: {
        auto* list = new QWidget(this);
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(4);
        constexpr int markerSpacing = 8;
        // Where the text of the last item of each level starts: a nested item's marker stands right of it.
        std::vector<int> textStarts;
        for (const auto& item : block.items) {
            const int level = std::max(0, item.level);
            const int indent = level == 0 || textStarts.empty()
                                   ? 0
                                   : textStarts[std::min<size_t>(size_t(level), textStarts.size()) - 1];
            auto* row = new QHBoxLayout;
            row->setContentsMargins(indent, 0, 0, 0);
            row->setSpacing(markerSpacing);
            auto* marker = new QLabel(item.ordered ? QString::number(item.number) + "." : QStringLiteral("•"), list);
            marker->setObjectName(QStringLiteral("listMarker"));
            marker->setFont(interFont(AppFonts::Weight::regular, base));
            marker->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(palette.textSecondary)));
            marker->setAlignment(Qt::AlignRight | Qt::AlignTop);
            const int markerWidth = std::max(item.ordered ? 20 : 10, marker->sizeHint().width());
            marker->setFixedWidth(markerWidth);
            textStarts.resize(size_t(level));
            textStarts.push_back(indent + markerWidth + markerSpacing);
            auto* text = new MarkdownInlineText(item.text, base, AppFonts::Family::inter, AppFonts::Weight::regular, list);
            text->setLineSpacing(4);
            text->setTextColor(m_textColor);
            row->addWidget(marker, 0, Qt::AlignTop);
            row->addWidget(text, 1);
            rows->addLayout(row);
        }
        return list;
    }
    case MarkdownBlock::Kind::codeBlock:
        return padded(new CodeBlockView(block.language, block.code), 4, 4, this);
    case MarkdownBlock::Kind::quote: {
        auto* quote = new QWidget(this);
        auto* row = new QHBoxLayout(quote);
        row->setContentsMargins(0, 4, 0, 4);
        row->setSpacing(12);
        row->addWidget(new QuoteBar(quote));
        auto* inner = new MarkdownView(base, quote);
        inner->setTextColor(palette.textSecondary);
        std::vector<MarkdownNode> nodes;
        for (size_t i = 0; i < block.blocks.size(); ++i)
            nodes.push_back({qint64(i), block.blocks[i]});
        inner->setNodes(nodes);
        row->addWidget(inner, 1);
        return quote;
    }
    case MarkdownBlock::Kind::table: {
        auto* grid = new TableGrid(block.table, base, m_textColor, nullptr);
        return padded(new SidewaysScroll(grid, nullptr), 4, 4, this);
    }
    case MarkdownBlock::Kind::math:
        return new MarkdownDisplayMathView(block.latex, block.source, base, this);
    case MarkdownBlock::Kind::thematicBreak:
        break;
    }
    return new Rule(this);
}

} // namespace quorlai
