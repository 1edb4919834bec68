#include "render/InlineTextLayout.h"

#include "render/InlineMarkdown.h"
#include "render/MathSegment.h"
#include "render/SyntaxHighlighter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>

namespace quorlai {

namespace {
constexpr char16_t placeholderOpen = 0xE000;
constexpr char16_t placeholderClose = 0xE001;
// Stands in for a typeset formula in the laid-out text: no glyph, no line break, widened to the image.
constexpr char16_t formulaChar = 0x00A0;
// Wide enough that no line wraps.
constexpr qreal noWrapWidth = 1e6;
} // namespace

void InlineTextLayout::setContent(const QString& markdown, const Options& options) {
    m_markdown = markdown;
    m_options = options;
    m_formulas.clear();
    if (MathSegment::containsMath(markdown)) {
        QString joined;
        for (const auto& segment : MathSegment::split(markdown)) {
            if (segment.kind == MathSegment::Kind::text) {
                joined += segment.text;
            } else {
                joined += QChar(placeholderOpen) + QString::number(m_formulas.size()) + QChar(placeholderClose);
                m_formulas.push_back({-1, segment.latex, segment.source, MathRenderer::State::pending, {}});
            }
        }
        m_markdown = joined;
        for (auto& f : m_formulas) {
            const auto lookup = MathRenderer::lookup(f.latex, options.formulaColor, false, options.fontSize, options.requester);
            f.state = lookup.state;
            f.image = lookup.value;
        }
    }
    build();
}

bool InlineTextLayout::refreshFormulas() {
    bool changed = false;
    for (auto& f : m_formulas) {
        if (f.state != MathRenderer::State::pending)
            continue;
        const auto lookup = MathRenderer::lookup(f.latex, m_options.formulaColor, false, m_options.fontSize,
                                                  m_options.requester);
        if (lookup.state != MathRenderer::State::pending) {
            f.state = lookup.state;
            f.image = lookup.value;
            changed = true;
        }
    }
    if (changed)
        build();
    return changed;
}

bool InlineTextLayout::hasPendingFormulas() const {
    for (const auto& f : m_formulas)
        if (f.state == MathRenderer::State::pending)
            return true;
    return false;
}

void InlineTextLayout::build() {
    const StyledText styled = InlineMarkdown::attributedString(m_markdown, m_options.family, m_options.fontSize,
                                                               m_options.weight, m_options.palette);
    m_accessible.clear();
    if (m_formulas.empty()) {
        m_text = styled;
        m_accessible = styled.text;
    } else {
        // Cut the styled text at the placeholders and put each formula in its place.
        std::vector<int> formatAt(styled.text.size(), -1);
        for (int k = 0; k < styled.formats.size(); ++k)
            for (int p = styled.formats[k].start; p < styled.formats[k].start + styled.formats[k].length; ++p)
                formatAt[p] = k;
        StyledText out;
        auto copyRange = [&](qsizetype from, qsizetype to) {
            qsizetype p = from;
            while (p < to) {
                qsizetype e = p + 1;
                while (e < to && formatAt[e] == formatAt[p])
                    ++e;
                out.append(styled.text.mid(p, e - p),
                           formatAt[p] >= 0 ? styled.formats[formatAt[p]].format : QTextCharFormat());
                m_accessible += styled.text.mid(p, e - p);
                p = e;
            }
        };
        qsizetype cursor = 0;
        for (size_t k = 0; k < m_formulas.size(); ++k) {
            Formula& f = m_formulas[k];
            f.position = -1;
            const QString placeholder = QChar(placeholderOpen) + QString::number(k) + QChar(placeholderClose);
            const qsizetype at = styled.text.indexOf(placeholder, cursor);
            if (at < 0)
                continue; // lost inside a link target or a code span: not drawn
            copyRange(cursor, at);
            QTextCharFormat format = formatAt[at] >= 0 ? styled.formats[formatAt[at]].format : QTextCharFormat();
            if (f.image) {
                QFont font = AppFonts::font(m_options.family, m_options.weight, m_options.fontSize);
                const qreal advance = QFontMetricsF(font).horizontalAdvance(QChar(formulaChar));
                font.setLetterSpacing(QFont::AbsoluteSpacing, f.image->logicalSize().width() - advance);
                format.setFont(font);
                format.setFontUnderline(false);
                format.clearBackground();
                f.position = int(out.text.size());
                out.append(QString(QChar(formulaChar)), format);
            } else {
                QTextCharFormat code;
                code.setFont(SyntaxHighlighter::codeFont(m_options.fontSize * 0.92));
                out.append(f.source, code);
            }
            m_accessible += f.latex;
            cursor = at + placeholder.size();
        }
        copyRange(cursor, styled.text.size());
        m_text = out;
    }
    m_layout = std::make_unique<QTextLayout>(m_text.text,
                                             AppFonts::font(m_options.family, m_options.weight, m_options.fontSize));
    m_layout->setFormats(QList<QTextLayout::FormatRange>(m_text.formats.begin(), m_text.formats.end()));
    QTextOption option(m_options.alignment);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_layout->setTextOption(option);
    m_width = -1;
    m_naturalWidth.reset();
    m_noWrapHeight = 0;
    m_linesUnwrapped = false;
    m_heights.fill({0, 0});
    // Left-aligned left-to-right lines that do not wrap sit where they would at any wider width.
    const Qt::Alignment horizontal = m_options.alignment & Qt::AlignHorizontal_Mask;
    m_widthFree = (horizontal == Qt::AlignLeft || horizontal == Qt::AlignLeading) && !m_text.text.isRightToLeft();
    m_hardBreaks = std::any_of(m_text.text.cbegin(), m_text.text.cend(), [](QChar c) {
        return c == u'\n' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    });
}

qreal InlineTextLayout::layout(qreal width) {
    if (!m_layout)
        build();
    if (width == m_width)
        return m_height;
    m_width = width;
    // Every layout shapes the text again (beginLayout drops the glyphs): lines laid out without
    // wrapping serve any width they fit in.
    if (m_linesUnwrapped && m_widthFree && m_naturalWidth && width >= *m_naturalWidth) {
        m_height = m_noWrapHeight;
        return m_height;
    }
    m_linesUnwrapped = width >= noWrapWidth;
    m_layout->beginLayout();
    std::vector<QTextLine> lines;
    while (true) {
        QTextLine line = m_layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(qMax<qreal>(1, width));
        lines.push_back(line);
    }
    m_layout->endLayout();
    qreal y = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        QTextLine& line = lines[i];
        const auto [ascent, descent] = extent(line);
        if (i > 0)
            y += m_options.lineSpacing;
        line.setPosition(QPointF(0, y + ascent - line.ascent()));
        y += ascent + descent;
    }
    m_height = qCeil(y);
    m_heights[m_nextHeight] = {width, m_height};
    m_nextHeight = (m_nextHeight + 1) % m_heights.size();
    return m_height;
}

std::pair<qreal, qreal> InlineTextLayout::extent(const QTextLine& line) const {
    // A typeset formula on the line may reach above or below the text.
    qreal ascent = line.ascent(), descent = line.descent();
    for (const auto& f : m_formulas) {
        if (f.position < 0 || !f.image || f.position < line.textStart() ||
            f.position >= line.textStart() + line.textLength())
            continue;
        ascent = qMax(ascent, f.image->logicalSize().height() - f.image->descent);
        descent = qMax(descent, f.image->descent);
    }
    return {ascent, descent};
}

qreal InlineTextLayout::heightForWidth(qreal width) {
    if (!m_layout)
        build();
    // Nothing wraps at the natural width or wider: the height is that of the lines as they are.
    if (m_naturalWidth && width >= *m_naturalWidth)
        return m_noWrapHeight;
    if (width > 0)
        for (const auto& [w, h] : m_heights)
            if (w == width)
                return h;
    return layout(width);
}

qreal InlineTextLayout::naturalWidth() {
    if (!m_layout)
        build();
    if (m_naturalWidth)
        return *m_naturalWidth;
    // Lay out without wrapping to find the widest line; its height is the height at any width that
    // fits it. The lines stay as they are: drawing and hit tests lay out at their width first, and
    // a width the lines fit in needs no new layout.
    // Text laid out in one line at the width shown did not wrap: those are the no-wrap lines.
    if (m_width > 0 && m_layout->lineCount() == 1 && m_layout->lineAt(0).textLength() == m_text.text.size())
        m_linesUnwrapped = true;
    // Text without hard breaks wrapped at the width shown is one line when nothing wraps: as wide as
    // its lines' advances together (a point more each, so that it surely fits), as high as its
    // tallest ascent and deepest descent. A growing paragraph then needs no second layout.
    if (!m_linesUnwrapped && m_width > 0 && !m_hardBreaks) {
        qreal advance = 0, ascent = 0, descent = 0;
        for (int i = 0; i < m_layout->lineCount(); ++i) {
            const QTextLine line = m_layout->lineAt(i);
            const auto [a, d] = extent(line);
            advance += line.horizontalAdvance() + 1;
            ascent = qMax(ascent, a);
            descent = qMax(descent, d);
        }
        m_noWrapHeight = qCeil(ascent + descent);
        m_naturalWidth = qCeil(advance);
        return *m_naturalWidth;
    }
    if (!m_linesUnwrapped)
        layout(noWrapWidth);
    qreal widest = 0;
    for (int i = 0; i < m_layout->lineCount(); ++i)
        widest = qMax(widest, m_layout->lineAt(i).naturalTextWidth());
    m_noWrapHeight = m_height;
    m_naturalWidth = qCeil(widest);
    return *m_naturalWidth;
}

qreal InlineTextLayout::firstBaseline() const {
    if (!m_layout || m_layout->lineCount() == 0)
        return 0;
    const QTextLine line = m_layout->lineAt(0);
    return line.y() + line.ascent();
}

void InlineTextLayout::draw(QPainter* painter, const QPointF& origin, int selectionStart, int selectionEnd,
                            const QColor& selectionColor) const {
    if (!m_layout)
        return;
    QList<QTextLayout::FormatRange> selections;
    if (selectionEnd > selectionStart) {
        QTextCharFormat f;
        f.setBackground(selectionColor);
        selections.append({selectionStart, selectionEnd - selectionStart, f});
    }
    m_layout->draw(painter, origin, selections);
    for (const auto& f : m_formulas) {
        if (f.position < 0 || !f.image)
            continue;
        const QTextLine line = m_layout->lineForTextPosition(f.position);
        if (!line.isValid())
            continue;
        const qreal x = line.cursorToX(f.position);
        const QSizeF size = f.image->logicalSize();
        const qreal baseline = line.y() + line.ascent();
        painter->drawImage(QRectF(origin + QPointF(x, baseline - (size.height() - f.image->descent)), size),
                           f.image->image);
    }
}

int InlineTextLayout::cursorAt(const QPointF& point) const {
    if (!m_layout || m_layout->lineCount() == 0)
        return 0;
    for (int i = 0; i < m_layout->lineCount(); ++i) {
        const QTextLine line = m_layout->lineAt(i);
        if (point.y() < line.y() + line.height() || i == m_layout->lineCount() - 1)
            return line.xToCursor(point.x());
    }
    return 0;
}

QString InlineTextLayout::anchorAt(const QPointF& point) const {
    if (!m_layout)
        return {};
    for (int i = 0; i < m_layout->lineCount(); ++i) {
        const QTextLine line = m_layout->lineAt(i);
        if (point.y() < line.y() || point.y() >= line.y() + line.height())
            continue;
        if (point.x() < line.x() || point.x() > line.x() + line.naturalTextWidth())
            return {};
        const int pos = line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
        for (const auto& range : m_text.formats)
            if (pos >= range.start && pos < range.start + range.length && range.format.isAnchor())
                return range.format.anchorHref();
    }
    return {};
}

QString InlineTextLayout::copyText(int from, int to) const {
    from = qBound(0, from, length());
    to = qBound(0, to, length());
    QString out;
    for (int p = from; p < to; ++p) {
        bool formula = false;
        for (const auto& f : m_formulas) {
            if (f.position == p) {
                out += f.source;
                formula = true;
                break;
            }
        }
        if (!formula)
            out += m_text.text[p];
    }
    return out;
}

} // namespace quorlai
