/*
 * Splits highlighted text into lines, then shapes, measures and paints them, with a horizontal bar
 * for overflow. setText compares the new lines with the old and drops the layouts from the first
 * difference on; layoutOf makes them again when painting or a position lookup asks. m_lines and
 * m_layouts run in parallel and must be resized together. The scroll range is settled at the start
 * of each paint, and painting, pointOf and positionAt all shift by the same scrollX.
 */
#include "ui/kit/CodeTextView.h"

#include "render/SyntaxHighlighter.h"
#include "ui/kit/SlimScrollBar.h"
#include "ui/kit/TextAccessible.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace quorlai {

CodeTextView::CodeTextView(QWidget* parent)
    : SelectableLines(parent), m_font(SyntaxHighlighter::codeFont(14)) {
    TextAccessible<CodeTextView, &CodeTextView::text>::install();
    m_lineHeight = qCeil(QFontMetricsF(m_font).lineSpacing()) + lineGap;
    // There is at least one line at all times, even for empty text; positionAt relies on this when
    // it clamps to lineCount() - 1.
    m_lines.resize(1);
    m_layouts.resize(1);
    setFont(m_font);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(heightFor(1));
}

CodeTextView::~CodeTextView() = default;

// The bar's room is counted whether or not a bar exists, so its appearance never changes the
// height. Three lines at a line height of 20 take 60 + 24 + 8 = 92.
int CodeTextView::heightFor(int lines) const { return lines * m_lineHeight + 2 * margin + barRoom; }

// Returns false also when the text changed but kept its number of lines: that needs a repaint, not
// a new layout of the surroundings.
bool CodeTextView::setText(const StyledText& styled) {
    const QString& all = styled.text;
    const auto& formats = styled.formats;
    // The runs of the line [start, end): those overlapping it, cut to it, offsets from its start.
    qsizetype run = 0;
    // The run index only moves forward, which needs the runs in ascending order and the lines
    // visited from top to bottom. A run spanning several lines is not skipped until it has ended:
    // one covering 3 to 9 gives the line [5, 8) a piece at offset 0 of length 3.
    QList<QTextLayout::FormatRange> lineFormats;
    const auto formatsOf = [&](qsizetype start, qsizetype end) {
        lineFormats.clear();
        while (run < formats.size() && formats[run].start + formats[run].length <= start)
            ++run;
        for (qsizetype r = run; r < formats.size() && formats[r].start < end; ++r) {
            const qsizetype from = qMax<qsizetype>(formats[r].start, start);
            const qsizetype to = qMin<qsizetype>(formats[r].start + formats[r].length, end);
            if (to > from)
                lineFormats.append({int(from - start), int(to - from), formats[r].format});
        }
    };

    std::size_t index = 0;
    bool changed = false;
    qsizetype start = 0;
    for (;; ++index) {
        qsizetype end = all.indexOf(u'\n', start);
        if (end < 0)
            end = all.size();
        formatsOf(start, end);
        // Once `changed` is set it stays set, so all later lines are replaced too. The size test
        // has to come before the two reads of m_lines[index] that it guards. Formats count as
        // well, so a line with the same text but new colours is shaped again.
        const QStringView text = QStringView(all).mid(start, end - start);
        // A growing block keeps its lines up to the first that differs, shaped layouts and all.
        changed = changed || index >= m_lines.size() || m_lines[index].text != text ||
                  m_lines[index].formats != lineFormats;
        if (changed) {
            if (index < m_lines.size()) {
                m_lines[index] = Line{text.toString(), lineFormats};
                m_layouts[index].reset();
            } else {
                m_lines.push_back(Line{text.toString(), lineFormats});
                m_layouts.emplace_back();
            }
        }
        // Tested before stepping past the break, so a final line break yields an empty last line:
        // "a\n" gives "a" and "".
        if (end == all.size())
            break;
        start = end + 1;
    }
    const std::size_t count = index + 1;
    // Losing lines from the end is a change even when all the remaining ones are equal.
    if (count < m_lines.size()) {
        changed = true;
        m_lines.resize(count);
        m_layouts.resize(count);
    }
    if (!changed)
        return false;
    // Makes widestLine measure again at the next paint.
    m_widest = -1;
    // A selection keeps what still exists of it.
    selection().clamp(int(count), [this](int line) { return int(m_lines[std::size_t(line)].text.size()); });
    update();
    const int height = heightFor(int(count));
    if (height == minimumHeight() && height == maximumHeight())
        return false;
    setFixedHeight(height);
    return true;
}

// The reverse of the split in setText: breaks go between lines only, so a final empty line
// restores a final line break.
QString CodeTextView::text() const {
    QString out;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (i > 0)
            out += u'\n';
        out += m_lines[i].text;
    }
    return out;
}

// Returns a copy, and an index out of range throws here, unlike the unchecked access in layoutOf.
CodeTextView::Line CodeTextView::line(int index) const { return m_lines.at(std::size_t(index)); }

bool CodeTextView::isLaidOut(int index) const { return m_layouts.at(std::size_t(index)) != nullptr; }

// Fills the mutable slot on first use, so const callers can shape lines. The reference holds until
// setText replaces or removes that line.
QTextLayout& CodeTextView::layoutOf(int index) const {
    auto& slot = m_layouts[std::size_t(index)];
    if (!slot) {
        const Line& line = m_lines[std::size_t(index)];
        slot = std::make_unique<QTextLayout>(line.text, m_font);
        slot->setFormats(line.formats);
        shapeAsOneLine(*slot, true);
    }
    return *slot;
}

// Measuring shapes every line, not just the visible ones, so it is left to painting and its result
// is kept until the text changes.
qreal CodeTextView::widestLine() const {
    if (m_widest < 0) {
        m_widest = 0;
        for (int i = 0; i < lineCount(); ++i) {
            const QTextLayout& layout = layoutOf(i);
            if (layout.lineCount() > 0)
                m_widest = qMax(m_widest, layout.lineAt(0).naturalTextWidth());
        }
    }
    return m_widest;
}

void CodeTextView::updateScrollRange() {
    // A widest line of 530.2 in a width of 400 overflows by 131, which becomes the bar's maximum.
    const int overflow = qCeil(widestLine()) - width();
    if (overflow <= 0 && !m_bar)
        return;
    if (!m_bar) {
        // Made the first time a line is too wide: most blocks never need one.
        m_bar = new QScrollBar(Qt::Horizontal, this);
        m_bar->setObjectName("codeScrollBar");
        m_bar->setCursor(Qt::ArrowCursor);
        useSlimScrollBar(m_bar);
        m_bar->setSingleStep(20);
        connect(m_bar, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
    }
    m_bar->setGeometry(0, height() - barRoom, width(), barRoom);
    m_bar->setPageStep(qMax(1, width()));
    // A smaller range also pulls the bar's value back, so the view cannot stay scrolled past the
    // end of shortened lines.
    m_bar->setRange(0, qMax(0, overflow));
    m_bar->setVisible(overflow > 0);
}

int CodeTextView::scrollX() const { return m_bar ? m_bar->value() : 0; }

QSize CodeTextView::sizeHint() const { return {200, heightFor(lineCount())}; }

QSize CodeTextView::minimumSizeHint() const { return {0, heightFor(lineCount())}; }

// Gives the top of the line, with the scroll offset taken off; positionAt adds it back.
QPointF CodeTextView::pointOf(Position position) const {
    const QTextLayout& layout = layoutOf(position.line);
    const qreal x = layout.lineCount() > 0 ? layout.lineAt(0).cursorToX(position.column) : 0;
    return {x - scrollX(), qreal(margin + position.line * m_lineHeight)};
}

CodeTextView::Position CodeTextView::positionAt(const QPointF& point) const {
    const int line = std::clamp(int(std::floor((point.y() - margin) / m_lineHeight)), 0, lineCount() - 1);
    const QTextLayout& layout = layoutOf(line);
    const int column = layout.lineCount() > 0 ? layout.lineAt(0).xToCursor(point.x() + scrollX()) : 0;
    return {line, column};
}

void CodeTextView::paintEvent(QPaintEvent* event) {
    // Must run before scrollX is read, because setting the range can change the bar's value.
    updateScrollRange();
    QPainter p(this);
    const QPalette& colors = palette();
    QTextCharFormat selected;
    selected.setBackground(colors.brush(QPalette::Highlight));
    selected.setForeground(colors.brush(QPalette::HighlightedText));
    const qreal x = -scrollX();
    const int first = qMax(0, (event->rect().top() - margin) / m_lineHeight);
    const int last = qMin(lineCount() - 1, (event->rect().bottom() - margin) / m_lineHeight);
    for (int i = first; i <= last; ++i) {
        const QTextLayout& layout = layoutOf(i);
        const qreal top = margin + i * m_lineHeight;
        QList<QTextLayout::FormatRange> highlight;
        // The selection's colours are laid over the line's own while drawing, so selecting text
        // never reshapes a line.
        const auto [a, b] = selection().columnsOn(i, int(m_lines[std::size_t(i)].text.size()));
        if (b > a)
            highlight.append({a, b - a, selected});
        // The line's end is part of the selection: a space's width shows it, as on an empty line.
        if (selection().selectsBreakAfter(i) && layout.lineCount() > 0) {
            const QTextLine shaped = layout.lineAt(0);
            p.fillRect(QRectF(x + shaped.naturalTextWidth(), top,
                              QFontMetricsF(m_font).horizontalAdvance(u' '), shaped.height()),
                       colors.brush(QPalette::Highlight));
        }
        layout.draw(&p, QPointF(x, top), highlight);
    }
}

void CodeTextView::resizeEvent(QResizeEvent* event) {
    SelectableLines::resizeEvent(event);
    // The range waits for the paint a resize brings: a block resized while a reply streams shapes
    // nothing until it is shown.
    if (m_bar)
        m_bar->setGeometry(0, height() - barRoom, width(), barRoom);
}

void CodeTextView::wheelEvent(QWheelEvent* event) {
    // Sideways turns (or Shift with the wheel) scroll the code; the rest scrolls the page.
    QPoint pixels = event->pixelDelta(), angle = event->angleDelta();
    int dx = angle.x(), px = pixels.x();
    if (dx == 0 && px == 0 && (event->modifiers() & Qt::ShiftModifier)) {
        dx = angle.y();
        px = pixels.y();
    }
    // An ignored event passes on to the parent, which lets the page scroll when the code has
    // nothing to scroll sideways.
    if ((dx == 0 && px == 0) || !m_bar || m_bar->maximum() <= 0) {
        event->ignore();
        return;
    }
    // Pixel distances are used as they are when the device reports them. Otherwise 120 units make
    // one notch: with 3 lines per notch and a single step of 20, that is 60 pixels. The step is
    // subtracted because a positive delta moves the view towards the start of the line.
    const int step = px != 0 ? px : qRound(dx / 120.0 * QApplication::wheelScrollLines() * m_bar->singleStep());
    m_bar->setValue(m_bar->value() - step);
    event->accept();
}

} // namespace quorlai
