#include "render/InlineTextLayout.h"

#include "render/InlineMarkdown.h"
#include "render/MathSegment.h"
#include "render/SyntaxHighlighter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <unordered_map>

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
    m_options = options;
    m_formulas.clear();
    std::vector<MathSegment> formulas;
    m_markdown = withFormulaPlaceholders(markdown, formulas);
    if (!formulas.empty()) {
        m_formulas.reserve(formulas.size());
        for (MathSegment& formula : formulas)
            m_formulas.push_back(
                {-1, std::move(formula.latex), std::move(formula.source), MathRenderer::State::pending, {}});
        for (auto& f : m_formulas) {
            const auto lookup = MathRenderer::lookup(f.latex, options.formulaColor, false, options.fontSize, options.requester);
            f.state = lookup.state;
            f.image = lookup.value;
        }
    }
    build();
}

QString InlineTextLayout::withFormulaPlaceholders(const QString& markdown, std::vector<MathSegment>& formulas) {
    std::vector<MathSegment> segments = MathSegment::splitIfMath(markdown);
    if (segments.empty())
        return markdown;
    QString joined;
    joined.reserve(markdown.size());
    for (MathSegment& segment : segments) {
        if (segment.kind == MathSegment::Kind::text) {
            joined += segment.text;
            continue;
        }
        joined += QChar(placeholderOpen);
        joined += QString::number(formulas.size());
        joined += QChar(placeholderClose);
        formulas.push_back(std::move(segment));
    }
    return joined;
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
    StyledText next;
    if (m_formulas.empty()) {
        next = styled;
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
        next = out;
    }
    // A growing paragraph keeps the lines before its last one: only the rest is shaped again.
    const qsizetype kept = keptPrefix(next);
    m_text = std::move(next);
    if (kept > 0) {
        freezeBefore(kept);
    } else {
        m_frozen.clear();
        m_tailOffset = 0;
        m_frozenWidth = -1;
        m_frozenBottom = 0;
        m_layout = makeLayout(0);
    }
    m_shapedWith = {m_options.family, m_options.weight, m_options.fontSize, m_options.lineSpacing, m_options.alignment};
    m_width = -1;
    m_naturalWidth.reset();
    m_noWrapHeight = 0;
    m_linesUnwrapped = false;
    m_heights.fill({0, 0});
    m_estimatedAt.fill(0);
    m_oneLine.reset();
    // Left-aligned left-to-right lines that do not wrap sit where they would at any wider width.
    const Qt::Alignment horizontal = m_options.alignment & Qt::AlignHorizontal_Mask;
    m_widthFree = (horizontal == Qt::AlignLeft || horizontal == Qt::AlignLeading) && !m_text.text.isRightToLeft();
    m_hardBreaks = std::any_of(m_text.text.cbegin(), m_text.text.cend(), [](QChar c) {
        return c == u'\n' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    });
}

std::unique_ptr<QTextLayout> InlineTextLayout::makeLayout(qsizetype from) const {
    auto layout = std::make_unique<QTextLayout>(from == 0 ? m_text.text : m_text.text.mid(from),
                                                AppFonts::font(m_options.family, m_options.weight, m_options.fontSize));
    QList<QTextLayout::FormatRange> formats;
    formats.reserve(m_text.formats.size());
    for (const auto& range : m_text.formats) {
        const int start = std::max<int>(range.start, int(from));
        const int end = range.start + range.length;
        if (end > start)
            formats.append({start - int(from), end - start, range.format});
    }
    layout->setFormats(formats);
    QTextOption option(m_options.alignment);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // The rest of a left-to-right paragraph stays left-to-right whatever it starts with.
    if (from > 0)
        option.setTextDirection(Qt::LeftToRight);
    layout->setTextOption(option);
    return layout;
}

qsizetype InlineTextLayout::keptPrefix(const StyledText& next) const {
    // Kept lines are those a greedy line breaker gives again: text appended after them changes none of
    // them at the width they were laid out at, when they are left-aligned and left-to-right.
    if (!m_layout || !m_formulas.empty() || m_width <= 0 || m_width >= noWrapWidth || m_layout->lineCount() == 0)
        return -1;
    if (m_shapedWith != std::tuple(m_options.family, m_options.weight, m_options.fontSize, m_options.lineSpacing,
                                   m_options.alignment))
        return -1;
    const Qt::Alignment horizontal = m_options.alignment & Qt::AlignHorizontal_Mask;
    if (horizontal != Qt::AlignLeft && horizontal != Qt::AlignLeading)
        return -1;
    const qsizetype from = m_tailOffset + m_layout->lineAt(m_layout->lineCount() - 1).textStart();
    if (from <= 0 || next.text.size() < from || QStringView(next.text).left(from) != QStringView(m_text.text).left(from))
        return -1;
    // The runs over the kept lines are the same.
    qsizetype a = 0, b = 0;
    while (true) {
        const bool moreOld = a < m_text.formats.size() && m_text.formats[a].start < from;
        const bool moreNew = b < next.formats.size() && next.formats[b].start < from;
        if (moreOld != moreNew)
            return -1;
        if (!moreOld)
            break;
        const auto& x = m_text.formats[a++];
        const auto& y = next.formats[b++];
        if (x.start != y.start || std::min<qsizetype>(x.length, from - x.start) != std::min<qsizetype>(y.length, from - y.start) ||
            x.format != y.format)
            return -1;
    }
    return next.text.isRightToLeft() ? -1 : from;
}

void InlineTextLayout::freezeBefore(qsizetype from) {
    // The layout shown so far keeps its lines before `from`; its last line is laid out again with the rest.
    if (m_tailOffset < from) {
        const int lines = m_layout->lineCount() - 1;
        m_frozen.push_back({std::move(m_layout), m_tailOffset, lines});
    }
    const Frozen& last = m_frozen.back();
    const QTextLine line = last.layout->lineAt(last.lines - 1);
    m_frozenBottom = line.y() + line.ascent() + line.descent();
    m_frozenWidth = m_width;
    m_tailOffset = from;
    m_layout = makeLayout(from);
}

void InlineTextLayout::collapse() {
    if (m_frozen.empty())
        return;
    m_frozen.clear();
    m_tailOffset = 0;
    m_frozenWidth = -1;
    m_frozenBottom = 0;
    m_layout = makeLayout(0);
}

template <typename F> void InlineTextLayout::forEachLine(F&& f) const {
    for (const Frozen& part : m_frozen)
        for (int i = 0; i < part.lines; ++i)
            f(*part.layout, part.layout->lineAt(i), part.offset);
    if (m_layout)
        for (int i = 0; i < m_layout->lineCount(); ++i)
            f(*m_layout, m_layout->lineAt(i), m_tailOffset);
}

int InlineTextLayout::lineCount() const {
    int count = m_layout ? m_layout->lineCount() : 0;
    for (const Frozen& part : m_frozen)
        count += part.lines;
    return count;
}

qreal InlineTextLayout::layout(qreal width) {
    if (!m_layout)
        build();
    if (width == m_width)
        return m_height;
    // Kept lines serve only the width they were laid out at.
    if (!m_frozen.empty() && width != m_frozenWidth)
        collapse();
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
    qreal y = m_frozen.empty() ? 0 : m_frozenBottom;
    for (size_t i = 0; i < lines.size(); ++i) {
        QTextLine& line = lines[i];
        const auto [ascent, descent] = extent(line);
        if (i > 0 || !m_frozen.empty())
            y += m_options.lineSpacing;
        line.setPosition(QPointF(0, y + ascent - line.ascent()));
        y += ascent + descent;
    }
    m_height = qCeil(y);
    const std::optional<qreal> before = rememberHeight(width, m_height);
    for (qreal& estimated : m_estimatedAt) {
        if (estimated == width) {
            estimated = 0;
            if (!before || *before != m_height)
                m_heightCorrected = true;
        }
    }
    return m_height;
}

std::optional<qreal> InlineTextLayout::rememberHeight(qreal width, qreal height) {
    for (auto& [w, h] : m_heights)
        if (w == width)
            return std::exchange(h, height);
    m_heights[m_nextHeight] = {width, height};
    m_nextHeight = (m_nextHeight + 1) % m_heights.size();
    return std::nullopt;
}

namespace {

// A font's line metrics and the advances of the words measured in it so far.
struct MeasuredFont {
    QFont font;
    QFontMetricsF metrics;
    qreal space;
    struct Hash {
        using is_transparent = void;
        size_t operator()(QStringView word) const { return qHash(word); }
    };
    struct Equal {
        using is_transparent = void;
        bool operator()(QStringView a, QStringView b) const { return a == b; }
    };
    std::unordered_map<QString, qreal, Hash, Equal> words;

    explicit MeasuredFont(const QFont& f) : font(f), metrics(f), space(metrics.horizontalAdvance(u' ')) {}
    qreal advance(QStringView word) {
        auto it = words.find(word);
        if (it == words.end()) {
            // The word list of a long session stays small next to its texts; start again past a bound.
            if (words.size() > 20000)
                words.clear();
            it = words.emplace(word.toString(), metrics.horizontalAdvance(word.toString())).first;
        }
        return it->second;
    }
};

MeasuredFont& measuredFont(const QFont& font) {
    thread_local std::vector<std::unique_ptr<MeasuredFont>> fonts;
    for (const auto& f : fonts)
        if (f->font == font)
            return *f;
    if (fonts.size() >= 32)
        fonts.clear();
    fonts.push_back(std::make_unique<MeasuredFont>(font));
    return *fonts.back();
}

// Characters the app's text faces have and that lay out one after another: no fallback face changes
// the line's height, no tab or control character its width.
bool plainCharacter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x20 && u < 0x7F) || (u >= 0xA0 && u < 0x250 && u != 0xAD) || (u >= 0x2010 && u <= 0x2027) ||
           (u >= 0x2030 && u <= 0x205E);
}

} // namespace

const std::optional<InlineTextLayout::OneLine>& InlineTextLayout::oneLine() const {
    if (m_oneLine)
        return *m_oneLine;
    m_oneLine.emplace();
    if (!m_formulas.empty() || m_hardBreaks || m_text.text.isEmpty() || m_text.formats.isEmpty())
        return *m_oneLine;
    const QString& text = m_text.text;
    if (!std::all_of(text.cbegin(), text.cend(), plainCharacter))
        return *m_oneLine;
    // Every character is in a run, as the inline reader makes them.
    qsizetype covered = 0;
    qreal advance = 0, ascent = 0, descent = 0;
    for (const auto& range : m_text.formats) {
        if (range.start != covered)
            return *m_oneLine;
        covered = range.start + range.length;
        MeasuredFont& font = measuredFont(range.format.font());
        ascent = qMax(ascent, font.metrics.ascent());
        descent = qMax(descent, font.metrics.descent());
        const QStringView run = QStringView(text).mid(range.start, range.length);
        for (qsizetype at = 0; at < run.size();) {
            const qsizetype space = run.indexOf(u' ', at);
            const qsizetype end = space < 0 ? run.size() : space;
            if (end > at)
                advance += font.advance(run.mid(at, end - at));
            if (space < 0)
                break;
            advance += font.space;
            at = space + 1;
        }
    }
    if (covered != text.size())
        return *m_oneLine;
    // Words measured apart may kern or join a little differently side by side: keep a margin.
    *m_oneLine = OneLine{qreal(qCeil(advance * 1.01 + 2)), qreal(qCeil(ascent + descent))};
    return *m_oneLine;
}

std::optional<qreal> InlineTextLayout::oneLineHeight(qreal width) const {
    const std::optional<OneLine>& line = oneLine();
    if (!line || line->width > width)
        return std::nullopt;
    return line->height;
}

qreal InlineTextLayout::preferredWidth() {
    if (m_naturalWidth)
        return *m_naturalWidth;
    if (const std::optional<OneLine>& line = oneLine())
        return line->width;
    return naturalWidth();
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
    // A short text is measured without being shaped: a streamed one changes with every piece, and is
    // shaped when drawn.
    if (width > 0 && width < noWrapWidth) {
        if (const std::optional<qreal> height = oneLineHeight(width)) {
            rememberHeight(width, *height);
            auto slot = std::find(m_estimatedAt.begin(), m_estimatedAt.end(), width);
            if (slot == m_estimatedAt.end())
                slot = std::find(m_estimatedAt.begin(), m_estimatedAt.end(), qreal(0));
            *(slot == m_estimatedAt.end() ? m_estimatedAt.begin() : slot) = width;
            return *height;
        }
    }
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
    if (m_width > 0 && m_frozen.empty() && m_layout->lineCount() == 1 &&
        m_layout->lineAt(0).textLength() == m_text.text.size())
        m_linesUnwrapped = true;
    // Text without hard breaks wrapped at the width shown is one line when nothing wraps: as wide as
    // its lines' advances together (a point more each, so that it surely fits), as high as its
    // tallest ascent and deepest descent. A growing paragraph then needs no second layout.
    if (!m_linesUnwrapped && m_width > 0 && !m_hardBreaks) {
        qreal advance = 0, ascent = 0, descent = 0;
        forEachLine([&](const QTextLayout&, const QTextLine& line, qsizetype) {
            const auto [a, d] = extent(line);
            advance += line.horizontalAdvance() + 1;
            ascent = qMax(ascent, a);
            descent = qMax(descent, d);
        });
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
    if (!m_frozen.empty()) {
        const QTextLine line = m_frozen.front().layout->lineAt(0);
        return line.y() + line.ascent();
    }
    if (!m_layout || m_layout->lineCount() == 0)
        return 0;
    const QTextLine line = m_layout->lineAt(0);
    return line.y() + line.ascent();
}

void InlineTextLayout::draw(QPainter* painter, const QPointF& origin, int selectionStart, int selectionEnd,
                            const QColor& selectionColor) const {
    if (!m_layout)
        return;
    // The selection in the text of a layout that starts at `offset`.
    const auto selectionIn = [&](qsizetype offset) {
        QList<QTextLayout::FormatRange> selections;
        const int from = std::max(0, selectionStart - int(offset));
        const int to = selectionEnd - int(offset);
        if (to > from) {
            QTextCharFormat f;
            f.setBackground(selectionColor);
            selections.append({from, to - from, f});
        }
        return selections;
    };
    for (const Frozen& part : m_frozen) {
        // Only the kept lines, down to where the next line, laid out again in a later layout, starts.
        const QTextLine first = part.layout->lineAt(0);
        const qreal bottom = part.layout->lineAt(part.lines).y();
        const QRectF clip(origin.x() - noWrapWidth, origin.y() + first.y(), 2 * noWrapWidth, bottom - first.y());
        painter->save();
        painter->setClipRect(clip, Qt::IntersectClip);
        part.layout->draw(painter, origin, selectionIn(part.offset), clip);
        painter->restore();
    }
    m_layout->draw(painter, origin, selectionIn(m_tailOffset));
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
    const int count = lineCount();
    int index = 0;
    std::optional<int> cursor;
    forEachLine([&](const QTextLayout&, const QTextLine& line, qsizetype offset) {
        if (!cursor && (point.y() < line.y() + line.height() || index == count - 1))
            cursor = int(offset) + line.xToCursor(point.x());
        ++index;
    });
    return cursor.value_or(0);
}

QString InlineTextLayout::anchorAt(const QPointF& point) const {
    std::optional<int> pos;
    forEachLine([&](const QTextLayout&, const QTextLine& line, qsizetype offset) {
        if (pos || point.y() < line.y() || point.y() >= line.y() + line.height())
            return;
        pos = point.x() < line.x() || point.x() > line.x() + line.naturalTextWidth()
                  ? -1
                  : int(offset) + line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
    });
    if (!pos || *pos < 0)
        return {};
    for (const auto& range : m_text.formats)
        if (*pos >= range.start && *pos < range.start + range.length && range.format.isAnchor())
            return range.format.anchorHref();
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

std::pair<int, int> InlineTextLayout::wordAround(const QString& text, int position) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(position);
    const qsizetype start = finder.isAtBoundary() && (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
                                ? position
                                : finder.toPreviousBoundary();
    finder.setPosition(position);
    const qsizetype end = finder.toNextBoundary();
    if (start >= 0 && end > start && end <= text.size())
        return {int(start), int(end)};
    return {position, position};
}

} // namespace quorlai
