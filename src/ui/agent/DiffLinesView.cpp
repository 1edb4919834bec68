#include "ui/agent/DiffLinesView.h"

#include "ui/kit/KitStyle.h"
#include "ui/kit/TextAccessible.h"

#include <QFontInfo>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <optional>

namespace quorlai {

namespace {

QString diffMarkOf(DiffLine::Kind kind) {
    return kind == DiffLine::Kind::addition  ? QStringLiteral("+")
           : kind == DiffLine::Kind::removal ? QString(QChar(0x2212))
                                             : QStringLiteral(" ");
}

// The line without the CR of a CR LF ending: the CR would draw as a box.
QString withoutCarriageReturn(const QString& text) {
    return text.endsWith(u'\r') ? text.chopped(1) : text;
}

// The width of a line of printable ASCII and tabs in a fixed-pitch font, as shaping would give it
// (a tab goes on to the next stop past where it stands); nothing when the line holds anything else.
std::optional<qreal> countedWidth(const QString& text, qreal advance, qreal tabStop) {
    qreal width = 0;
    for (const QChar c : text) {
        if (c == u'\t')
            width = (std::floor(width / tabStop) + 1) * tabStop;
        else if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
            width += advance;
        else
            return std::nullopt;
    }
    return width;
}

} // namespace

DiffLinesView::DiffLinesView(QList<DiffLine> lines, QWidget* parent)
    : SelectableLines(parent), m_lines(std::move(lines)), m_font(monospacedFont(12)) {
    TextAccessible<DiffLinesView, &DiffLinesView::text>::install();
    setFont(m_font);
    m_rowHeight = QFontMetrics(m_font).height() + 2;
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(lineCount() * m_rowHeight);
}

QString DiffLinesView::shownText(int row) const {
    const QString text = withoutCarriageReturn(m_lines.at(row).text);
    return text.size() > shownLineCap ? text.left(shownLineCap) + QChar(0x2026) : text;
}

QString DiffLinesView::text() const {
    QStringList rows;
    rows.reserve(m_lines.size());
    for (const DiffLine& line : m_lines)
        rows << diffMarkOf(line.kind) + withoutCarriageReturn(line.text);
    return rows.join(u'\n');
}

void DiffLinesView::setMuted(bool muted) {
    if (m_muted == muted)
        return;
    m_muted = muted;
    update();
}

QTextLayout* DiffLinesView::layoutOf(int row) const {
    if (QTextLayout* made = m_layouts.object(row))
        return made;
    auto* layout = new QTextLayout(shownText(row), m_font);
    shapeAsOneLine(*layout, false);
    m_layouts.insert(row, layout);
    return layout;
}

// Lines of printable ASCII and tabs in a fixed-pitch font are measured by counting, so that a long
// hunk is not shaped whole to size it; only the others are shaped.
int DiffLinesView::widestText() const {
    if (m_widest >= 0)
        return m_widest;
    const QFontMetricsF metrics(m_font);
    const bool fixedPitch = QFontInfo(m_font).fixedPitch();
    const qreal advance = metrics.horizontalAdvance(u'x');
    // A layout's tab stops lie 80 pixels apart unless its options say otherwise.
    const qreal tabStop = QTextOption().tabStopDistance() > 0 ? QTextOption().tabStopDistance() : 80;
    qreal widest = 0;
    for (int row = 0; row < lineCount(); ++row) {
        const QString shown = shownText(row);
        std::optional<qreal> width;
        if (fixedPitch)
            width = countedWidth(shown, advance, tabStop);
        if (!width) {
            const QTextLayout* layout = layoutOf(row);
            width = layout->lineCount() > 0 ? layout->lineAt(0).naturalTextWidth() : 0;
        }
        widest = qMax(widest, *width);
    }
    m_widest = int(std::ceil(widest));
    return m_widest;
}

QSize DiffLinesView::sizeHint() const {
    return minimumSizeHint();
}

QSize DiffLinesView::minimumSizeHint() const {
    return {textLeft + widestText() + rightMargin, lineCount() * m_rowHeight};
}

DiffLinesView::Position DiffLinesView::positionAt(const QPointF& point) const {
    if (m_lines.isEmpty())
        return {};
    const int row = std::clamp(int(std::floor(point.y() / m_rowHeight)), 0, lineCount() - 1);
    const QTextLayout* layout = layoutOf(row);
    const int column = layout->lineCount() > 0 ? layout->lineAt(0).xToCursor(point.x() - textLeft) : 0;
    return {row, column};
}

void DiffLinesView::paintEvent(QPaintEvent* event) {
    if (m_lines.isEmpty())
        return;
    const ThemePalette& palette = ThemePalette::current();
    QPainter painter(this);
    painter.setFont(m_font);
    const qreal tint = m_muted ? 0.05 : 0.14;
    const QColor added = withOpacity(palette.success, tint);
    const QColor removed = withOpacity(palette.error, tint * 12 / 14);
    QTextCharFormat selected;
    selected.setBackground(this->palette().brush(QPalette::Highlight));
    selected.setForeground(this->palette().brush(QPalette::HighlightedText));
    const int textHeight = m_rowHeight - 2;
    const int first = std::max(0, event->rect().top() / m_rowHeight);
    const int last = std::min(lineCount() - 1, event->rect().bottom() / m_rowHeight);
    for (int row = first; row <= last; ++row) {
        const DiffLine& line = m_lines[row];
        const int top = row * m_rowHeight;
        if (line.kind == DiffLine::Kind::addition)
            painter.fillRect(QRect(0, top, width(), m_rowHeight), added);
        else if (line.kind == DiffLine::Kind::removal)
            painter.fillRect(QRect(0, top, width(), m_rowHeight), removed);
        const QColor color =
            m_muted || line.kind == DiffLine::Kind::context ? palette.textSecondary : palette.textPrimary;
        painter.setPen(color);
        const int y = top + 1;
        if (line.oldLine)
            painter.drawText(QRect(0, y, numberWidth, textHeight), Qt::AlignRight | Qt::AlignVCenter,
                             QString::number(*line.oldLine));
        if (line.newLine)
            painter.drawText(QRect(numberWidth, y, numberWidth, textHeight),
                             Qt::AlignRight | Qt::AlignVCenter, QString::number(*line.newLine));
        painter.drawText(QRect(2 * numberWidth, y, markWidth, textHeight), Qt::AlignCenter,
                         diffMarkOf(line.kind));

        QTextLayout* layout = layoutOf(row);
        QList<QTextLayout::FormatRange> highlight;
        // A line cut short may be selected past what is drawn of it.
        const int length = int(layout->text().size());
        const auto [start, end] = selection().columnsOn(row, length);
        const int from = std::min(start, length), to = std::min(end, length);
        if (to > from)
            highlight.append({from, to - from, selected});
        // A selected line end shows as a space's width, as on an empty line.
        if (selection().selectsBreakAfter(row) && layout->lineCount() > 0)
            painter.fillRect(QRectF(textLeft + layout->lineAt(0).naturalTextWidth(), y,
                                    QFontMetricsF(m_font).horizontalAdvance(u' '), textHeight),
                             this->palette().brush(QPalette::Highlight));
        // The layout draws in the pen's colour for the runs without a format of their own.
        layout->draw(&painter, QPointF(textLeft, y), highlight);
    }
}

QString DiffLinesView::selectableLine(int line) const {
    return withoutCarriageReturn(m_lines.at(line).text);
}

} // namespace quorlai
