#include "ui/kit/MarkdownView.h"

#include "render/MarkdownParser.h"
#include "start/ThemeManager.h"
#include "ui/kit/CodeBlockView.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/MarkdownDisplayMathView.h"
#include "ui/kit/MarkdownInlineText.h"
#include "ui/kit/MarkdownListView.h"
#include "ui/kit/MarkdownTableView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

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

} // namespace

MarkdownView::MarkdownView(qreal baseFontSize, QWidget* parent)
    : QWidget(parent), m_baseFontSize(baseFontSize), m_textColor(ThemeManager::currentPalette().textPrimary) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&PaletteNotifier::shared(), &PaletteNotifier::changed, this, &MarkdownView::recolour);
}

MarkdownView::MarkdownView(const std::vector<MarkdownNode>& nodes, qreal baseFontSize, QWidget* parent)
    : MarkdownView(baseFontSize, parent) {
    setNodes(nodes);
}

void MarkdownView::setMarkdown(const QString& text) { setNodes(MarkdownParser::parse(text)); }

void MarkdownView::setTextColor(const QColor& color) {
    m_textColor = color;
    m_ownTextColor = true;
}

// The blocks hold the colours they were built with: another theme builds them all again.
void MarkdownView::recolour() {
    if (!m_ownTextColor)
        m_textColor = ThemeManager::currentPalette().textPrimary;
    std::vector<MarkdownNode> nodes;
    nodes.reserve(m_slots.size());
    for (std::size_t i = 0; i < m_slots.size(); ++i)
        nodes.push_back({qint64(i), m_slots[i].block});
    setNodes(std::vector<MarkdownNode>{});
    setNodes(nodes);
}

namespace {

// A block with a formula still being typeset changes its height on its own when the formula arrives;
// blocks with a layout of their own say so through the event filter, these two cannot.
bool awaitsFormula(const MarkdownBlock& block, QWidget* content) {
    if (block.kind == MarkdownBlock::Kind::paragraph)
        return static_cast<MarkdownInlineText*>(content)->hasPendingFormulas();
    if (block.kind == MarkdownBlock::Kind::math)
        return static_cast<MarkdownDisplayMathView*>(content)->state() == MathRenderer::State::pending;
    return false;
}

std::vector<MarkdownNode> quoteNodes(const MarkdownBlock& quote) {
    std::vector<MarkdownNode> nodes;
    nodes.reserve(quote.blocks.size());
    for (size_t i = 0; i < quote.blocks.size(); ++i)
        nodes.push_back({qint64(i), quote.blocks[i]});
    return nodes;
}

} // namespace

// A block that kept its kind (and a heading its level) changes the widget it has; a streamed reply
// thus never builds its growing last block again.
bool MarkdownView::updateInPlace(Slot& slot, const MarkdownBlock& block) {
    if (slot.block.kind != block.kind || !slot.content)
        return false;
    switch (block.kind) {
    case MarkdownBlock::Kind::heading:
        if (slot.block.level != block.level)
            return false;
        static_cast<MarkdownInlineText*>(slot.content)->setMarkdown(block.text);
        return true;
    case MarkdownBlock::Kind::paragraph:
        static_cast<MarkdownInlineText*>(slot.content)->setMarkdown(block.text);
        return true;
    case MarkdownBlock::Kind::list:
        static_cast<MarkdownListView*>(slot.content)->setItems(block.items);
        return true;
    case MarkdownBlock::Kind::codeBlock:
        static_cast<CodeBlockView*>(slot.content)->setCode(block.language, block.code);
        return true;
    case MarkdownBlock::Kind::quote: {
        const std::vector<MarkdownNode> nodes = quoteNodes(block);
        static_cast<MarkdownView*>(slot.content)->setNodes(nodes);
        return true;
    }
    case MarkdownBlock::Kind::table:
        static_cast<MarkdownTableView*>(slot.content)->setTable(block.table);
        return true;
    case MarkdownBlock::Kind::math:
        static_cast<MarkdownDisplayMathView*>(slot.content)->setFormula(block.latex, block.source);
        return true;
    case MarkdownBlock::Kind::thematicBreak:
        return true;
    }
    return false;
}

void MarkdownView::setNodes(const std::vector<MarkdownNode>& nodes) {
    setNodes(nodes, 0);
}

void MarkdownView::setNodes(const std::vector<MarkdownNode>& nodes, std::size_t unchanged) {
    setNodes(std::span<const MarkdownNode>(nodes), unchanged);
}

void MarkdownView::setNodes(std::span<const MarkdownNode> nodes, std::size_t unchanged) {
    m_lastRebuildCount = 0;
    for (size_t i = std::min({unchanged, nodes.size(), m_slots.size()}); i < nodes.size(); ++i) {
        const MarkdownBlock& block = nodes[i].block;
        if (i < m_slots.size()) {
            Slot& slot = m_slots[i];
            if (slot.block == block)
                continue;
            ++m_lastRebuildCount;
            if (!updateInPlace(slot, block)) {
                QWidget* content = nullptr;
                QWidget* fresh = makeBlock(block, &content);
                // Gone from sight now, not when the deletion gets round to it.
                slot.widget->hide();
                slot.widget->deleteLater();
                slot.widget = fresh;
                slot.content = content;
                m_column.replace(i, fresh);
                addBlock(fresh);
            } else {
                m_column.invalidate(i);
            }
            slot.block = block;
            slot.pending = awaitsFormula(block, slot.content);
        } else {
            ++m_lastRebuildCount;
            QWidget* content = nullptr;
            QWidget* fresh = makeBlock(block, &content);
            m_slots.push_back({block, fresh, content, awaitsFormula(block, content)});
            m_column.append(fresh);
            addBlock(fresh);
        }
    }
    const bool removed = m_slots.size() > nodes.size();
    while (m_slots.size() > nodes.size()) {
        m_slots.back().widget->hide();
        m_slots.back().widget->deleteLater();
        m_slots.pop_back();
        m_column.erase(m_slots.size());
    }
    if (m_lastRebuildCount == 0 && !removed)
        return;
    // Placed now where the width is known: the parent measures this view at once, and the blocks
    // measured for it need no second pass.
    if (isVisible())
        placeBlocks();
    updateGeometry();
}

void MarkdownView::addBlock(QWidget* widget) {
    // Blocks with a layout of their own ask it to lay out when their content changes size.
    widget->installEventFilter(this);
    // Shown at the size it will have: a block first laid out at the default size would lay out
    // twice, and the measure is kept for placing it.
    if (width() > 0) {
        const int height = widget->hasHeightForWidth() ? widget->heightForWidth(width()) : widget->sizeHint().height();
        widget->resize(width(), std::max(0, height));
    }
    widget->show();
}

void MarkdownView::schedule() {
    if (m_scheduled)
        return;
    m_scheduled = true;
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

void MarkdownView::placeBlocks() {
    if (width() <= 0)
        return;
    m_placedHeight = m_column.place(QRect(0, 0, width(), height()));
}

int MarkdownView::heightForWidth(int width) const { return m_column.heightForWidth(width); }

QSize MarkdownView::sizeHint() const {
    // Shown, its height at the width it has is known already; one at the natural width would lay the
    // growing text out again at a width nobody shows.
    const int width = m_column.widestHint();
    return {width, heightForWidth(isVisible() && this->width() > 0 ? this->width() : width)};
}

QSize MarkdownView::minimumSizeHint() const { return {0, 0}; }

bool MarkdownView::event(QEvent* event) {
    const auto measurePending = [this] {
        for (std::size_t i = 0; i < m_slots.size(); ++i) {
            Slot& slot = m_slots[i];
            if (slot.pending) {
                m_column.invalidate(i);
                slot.pending = awaitsFormula(slot.block, slot.content);
            }
        }
    };
    // Hidden, this view hears of no formula arriving, and blocks set meanwhile wait to be placed.
    if (event->type() == QEvent::Show) {
        measurePending();
        placeBlocks();
    }
    if (event->type() == QEvent::LayoutRequest) {
        // A block changed its size on its own: one with a layout said so through the event filter,
        // one without (a paragraph, a display formula) when its formula was typeset.
        m_scheduled = false;
        measurePending();
        const int before = m_placedHeight;
        placeBlocks();
        if (m_placedHeight != before)
            updateGeometry();
        return true;
    }
    return QWidget::event(event);
}

bool MarkdownView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        const std::ptrdiff_t index = m_column.indexOf(watched);
        if (index >= 0) {
            m_column.invalidate(std::size_t(index));
            schedule();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MarkdownView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeBlocks();
}

QWidget* MarkdownView::makeBlock(const MarkdownBlock& block, QWidget** content) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    const qreal base = m_baseFontSize;
    switch (block.kind) {
    case MarkdownBlock::Kind::heading: {
        const HeadingStyle style = headingStyle(block.level);
        auto* text =
            new MarkdownInlineText(block.text, base * style.scale, style.family, AppFonts::Weight::semibold);
        text->setTextColor(palette.textPrimary);
        text->setObjectName(QStringLiteral("heading%1").arg(block.level));
        *content = text;
        return padded(text, style.spaceAbove, 0, this);
    }
    case MarkdownBlock::Kind::paragraph: {
        // Styled before its text is set: each style set on a text lays it out again.
        auto* text = new MarkdownInlineText(QString(), base, AppFonts::Family::inter, AppFonts::Weight::regular, this);
        text->setLineSpacing(4);
        text->setTextColor(m_textColor);
        text->setMarkdown(block.text);
        *content = text;
        return text;
    }
    case MarkdownBlock::Kind::list: {
        auto* list = new MarkdownListView(block.items, base, m_textColor, this);
        *content = list;
        return list;
    }
    case MarkdownBlock::Kind::codeBlock: {
        auto* code = new CodeBlockView(block.language, block.code);
        *content = code;
        return padded(code, 4, 4, this);
    }
    case MarkdownBlock::Kind::quote: {
        auto* quote = new QWidget(this);
        auto* row = new QHBoxLayout(quote);
        row->setContentsMargins(0, 4, 0, 4);
        row->setSpacing(12);
        row->addWidget(new QuoteBar(quote));
        auto* inner = new MarkdownView(base, quote);
        inner->setTextColor(palette.textSecondary);
        inner->setNodes(quoteNodes(block));
        row->addWidget(inner, 1);
        *content = inner;
        return quote;
    }
    case MarkdownBlock::Kind::table: {
        auto* table = new MarkdownTableView(block.table, base, m_textColor, this);
        *content = table;
        return table;
    }
    case MarkdownBlock::Kind::math: {
        auto* math = new MarkdownDisplayMathView(block.latex, block.source, base, this);
        *content = math;
        return math;
    }
    case MarkdownBlock::Kind::thematicBreak:
        break;
    }
    auto* rule = new Rule(this);
    *content = rule;
    return rule;
}

} // namespace quorlai
