#include "render/InlineMarkdown.h"

#include "render/MarkdownText.h"
#include "render/SyntaxHighlighter.h"

#include <algorithm>
#include <cstdint>

namespace quorlai {

namespace {

// A piece's text is a view into the parsed text, or into the arena for a code span whose line breaks became
// spaces (a delimiter keeps its whole run), so that a text of many pieces costs one allocation per output
// run, not one per piece.
struct Piece {
    const QChar* data = nullptr;
    qsizetype length = 0;
    int link = 0; // 1 + the index of its address in the parse's links; 0 for none
    int emphasis = 0;
    int strong = 0;
    int count = 0;
    int originalCount = 0;
    char16_t delimChar = 0;
    bool code = false;
    bool strikethrough = false;
    bool delimiter = false;
    bool canOpen = false;
    bool canClose = false;
};

// Characters that may start inline syntax: \ ` [ < * _ ~. Runs of any others are taken as one piece.
constexpr std::uint64_t syntaxLow = std::uint64_t(1) << u'<' | std::uint64_t(1) << u'*';
constexpr std::uint64_t syntaxHigh = std::uint64_t(1) << (u'\\' - 64) | std::uint64_t(1) << (u'`' - 64) |
                                     std::uint64_t(1) << (u'[' - 64) | std::uint64_t(1) << (u'_' - 64) |
                                     std::uint64_t(1) << (u'~' - 64);

bool mayStartSyntax(QChar c) {
    const char16_t u = c.unicode();
    if (u >= 128)
        return false;
    return (((u < 64 ? syntaxLow : syntaxHigh) >> (u & 63)) & 1) != 0;
}

// ASCII first: there the Unicode classes are exactly the ASCII punctuation.
bool isPunct(QChar c) {
    if (c.unicode() < 0x80)
        return markdowntext::isAsciiPunctuation(c);
    return c.isPunct() || c.isSymbol();
}

bool isInlineWhiteSpace(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x80)
        return u == u' ' || (u >= 0x09 && u <= 0x0D);
    return markdowntext::isWhiteSpace(c);
}

void processEmphasis(Piece* pieces, std::size_t size) {
    for (size_t closer = 0; closer < size; ++closer) {
        Piece& c = pieces[closer];
        if (!c.delimiter || !c.canClose || c.count == 0)
            continue;
        bool matched = true;
        while (matched && c.count > 0) {
            matched = false;
            for (size_t o = closer; o-- > 0;) {
                Piece& open = pieces[o];
                if (!open.delimiter || !open.canOpen || open.count == 0 || open.delimChar != c.delimChar)
                    continue;
                // The "multiple of 3" rule keeps "*a**b*" sensible.
                if ((open.canClose || c.canOpen) && (open.originalCount + c.originalCount) % 3 == 0 &&
                    !(open.originalCount % 3 == 0 && c.originalCount % 3 == 0))
                    continue;
                const int use = (open.count >= 2 && c.count >= 2) ? 2 : 1;
                for (size_t k = o + 1; k < closer; ++k) {
                    if (use == 2)
                        ++pieces[k].strong;
                    else
                        ++pieces[k].emphasis;
                }
                open.count -= use;
                c.count -= use;
                // Delimiters between the pair can no longer match anything.
                for (size_t k = o + 1; k < closer; ++k)
                    if (pieces[k].delimiter)
                        pieces[k].canOpen = pieces[k].canClose = false;
                matched = true;
                break;
            }
        }
    }
}

// What one parse collects; kept between calls on a thread so that its buffers are reused.
struct ParseState {
    std::vector<Piece> pieces;
    // Link addresses, in order of appearance.
    std::vector<QString> links;
    // Code spans whose line breaks became spaces; reserved to the text's length before a parse, so
    // that views into it stay valid while it grows.
    QString arena;
};

ParseState& parseState() {
    thread_local ParseState state;
    return state;
}

// Plain text; it joins the last piece when that is plain text of the same link and ends where it begins.
void addText(std::vector<Piece>& out, QStringView text, int link) {
    if (text.isEmpty())
        return;
    if (!out.empty()) {
        Piece& last = out.back();
        if (!last.delimiter && !last.code && last.link == link && last.emphasis == 0 && last.strong == 0 &&
            !last.strikethrough && last.data + last.length == text.data()) {
            last.length += text.size();
            return;
        }
    }
    Piece p;
    p.data = text.data();
    p.length = text.size();
    p.link = link;
    out.push_back(p);
}

// The first index from `from` on where `count` backticks follow each other, or -1.
qsizetype findBackticks(QStringView s, qsizetype from, qsizetype count) {
    qsizetype run = 0;
    for (qsizetype k = from; k < s.size(); ++k) {
        run = s[k] == u'`' ? run + 1 : 0;
        if (run == count)
            return k + 1 - count;
    }
    return -1;
}

// The index of the "]" that closes the "[" at `open`, or -1.
qsizetype closingBracket(QStringView s, qsizetype open) {
    int depth = 0;
    for (qsizetype k = open; k < s.size(); ++k) {
        const QChar c = s[k];
        if (c == u'\\') {
            ++k;
        } else if (c == u'`') {
            qsizetype e = k;
            while (e < s.size() && s[e] == u'`')
                ++e;
            const qsizetype close = findBackticks(s, e, e - k);
            if (close >= 0)
                k = close + (e - k) - 1;
            else
                k = e - 1;
        } else if (c == u'[') {
            ++depth;
        } else if (c == u']') {
            if (--depth == 0)
                return k;
        }
    }
    return -1;
}

// The ')' that closes the "(address title)" of a link whose '(' is at `open`, or -1 when there is none.
// Parentheses in an address nest (wiki pages have them); one in <...> or in a quoted title is text.
qsizetype linkTargetEnd(QStringView s, qsizetype open) {
    const qsizetype n = s.size();
    qsizetype k = open + 1;
    const auto skipSpace = [&] {
        while (k < n && s[k].isSpace())
            ++k;
    };
    skipSpace();
    if (k < n && s[k] == u'<') {
        for (++k; k < n && s[k] != u'>' && s[k] != u'\n'; ++k)
            if (s[k] == u'\\')
                ++k;
        if (k >= n || s[k] != u'>')
            return -1;
        ++k;
    } else {
        int depth = 0;
        for (; k < n && !s[k].isSpace(); ++k) {
            if (s[k] == u'\\') {
                ++k;
            } else if (s[k] == u'(') {
                ++depth;
            } else if (s[k] == u')') {
                if (depth == 0)
                    return k;
                --depth;
            }
        }
        if (depth != 0)
            return -1;
    }
    skipSpace();
    if (k < n && (s[k] == u'"' || s[k] == u'\'' || s[k] == u'(')) {
        const QChar close = s[k] == u'(' ? QChar(u')') : s[k];
        for (++k; k < n && s[k] != close; ++k)
            if (s[k] == u'\\')
                ++k;
        if (k >= n)
            return -1;
        ++k;
        skipSpace();
    }
    return k < n && s[k] == u')' ? k : -1;
}

void parseInto(QStringView s, ParseState& state, int link) {
    std::vector<Piece>& out = state.pieces;
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = s[i];
        if (c == u'\\' && i + 1 < n && markdowntext::isAsciiPunctuation(s[i + 1])) {
            addText(out, s.mid(i + 1, 1), link);
            i += 2;
        } else if (c == u'`') {
            qsizetype e = i;
            while (e < n && s[e] == u'`')
                ++e;
            const qsizetype run = e - i;
            qsizetype k = e;
            qsizetype close = -1;
            while (k < n) {
                if (s[k] != u'`') {
                    ++k;
                    continue;
                }
                qsizetype ke = k;
                while (ke < n && s[ke] == u'`')
                    ++ke;
                if (ke - k == run) {
                    close = k;
                    break;
                }
                k = ke;
            }
            if (close < 0) {
                addText(out, s.mid(i, run), link);
                i = e;
                continue;
            }
            QStringView code = s.mid(e, close - e);
            // Line breaks count as the spaces they become.
            const auto space = [](QChar ch) { return ch == u' ' || ch == u'\n'; };
            if (code.size() >= 2 && space(code.front()) && space(code.back()) && !code.trimmed().isEmpty())
                code = code.mid(1, code.size() - 2);
            if (code.contains(u'\n')) {
                const qsizetype at = state.arena.size();
                state.arena += code;
                std::replace(state.arena.begin() + at, state.arena.end(), QChar(u'\n'), QChar(u' '));
                code = QStringView(state.arena).mid(at);
            }
            Piece p;
            p.code = true;
            p.link = link;
            p.data = code.data();
            p.length = code.size();
            out.push_back(p);
            i = close + run;
        } else if (c == u'[' && link == 0) {
            const qsizetype close = closingBracket(s, i);
            if (close > i && close + 1 < n && s[close + 1] == u'(') {
                const qsizetype end = linkTargetEnd(s, close + 1);
                if (end > 0) {
                    QStringView target = s.mid(close + 2, end - close - 2).trimmed();
                    if (target.startsWith(u'<')) {
                        target = target.mid(1, target.indexOf(u'>') - 1);
                    } else {
                        // A title after the address plays no part.
                        const auto space =
                            std::find_if(target.begin(), target.end(), [](QChar c) { return c.isSpace(); });
                        target = target.left(space - target.begin());
                    }
                    state.links.push_back(target.isEmpty() ? QStringLiteral("#") : target.toString());
                    const std::size_t first = out.size();
                    parseInto(s.mid(i + 1, close - i - 1), state, int(state.links.size()));
                    processEmphasis(out.data() + first, out.size() - first);
                    for (std::size_t k = first; k < out.size(); ++k) {
                        Piece& piece = out[k];
                        if (piece.delimiter) {
                            piece.length = piece.count; // the run's characters are all alike
                            piece.delimiter = false;
                        }
                    }
                    i = end + 1;
                    continue;
                }
            }
            addText(out, s.mid(i, 1), link);
            ++i;
        } else if (c == u'<' && link == 0) {
            const qsizetype end = s.indexOf(u'>', i + 1);
            const QStringView inner = end > i ? s.mid(i + 1, end - i - 1) : QStringView();
            const bool autolink = !inner.isEmpty() && !inner.contains(u' ') &&
                                  (inner.startsWith(u"http://") || inner.startsWith(u"https://") ||
                                   inner.startsWith(u"mailto:") || (inner.contains(u'@') && !inner.contains(u':')));
            if (autolink) {
                state.links.push_back(inner.contains(u':') ? inner.toString() : QStringLiteral("mailto:") + inner.toString());
                Piece p;
                p.link = int(state.links.size());
                p.data = inner.data();
                p.length = inner.size();
                out.push_back(p);
                i = end + 1;
            } else {
                addText(out, s.mid(i, 1), link);
                ++i;
            }
        } else if (c == u'*' || c == u'_' || (c == u'~' && i + 1 < n && s[i + 1] == u'~')) {
            qsizetype e = i;
            while (e < n && s[e] == c)
                ++e;
            const int count = int(e - i);
            const QChar before = i > 0 ? s[i - 1] : QChar(u' ');
            const QChar after = e < n ? s[e] : QChar(u' ');
            const bool beforeSpace = isInlineWhiteSpace(before);
            const bool afterSpace = isInlineWhiteSpace(after);
            const bool leftFlanking = !afterSpace && (!isPunct(after) || beforeSpace || isPunct(before));
            const bool rightFlanking = !beforeSpace && (!isPunct(before) || afterSpace || isPunct(after));
            Piece p;
            p.delimiter = true;
            p.delimChar = c.unicode();
            p.count = p.originalCount = count;
            if (c == u'_') {
                p.canOpen = leftFlanking && (!rightFlanking || isPunct(before));
                p.canClose = rightFlanking && (!leftFlanking || isPunct(after));
            } else {
                p.canOpen = leftFlanking;
                p.canClose = rightFlanking;
            }
            if (c == u'~' && count != 2)
                p.canOpen = p.canClose = false;
            p.link = link;
            p.data = s.data() + i;
            p.length = count;
            out.push_back(p);
            i = e;
        } else {
            qsizetype end = i + 1;
            while (end < n && !mayStartSyntax(s[end]))
                ++end;
            addText(out, s.mid(i, end - i), link);
            i = end;
        }
    }
}

bool sameLink(const std::vector<QString>& links, int a, int b) {
    return a == b || (a != 0 && b != 0 && links[size_t(a - 1)] == links[size_t(b - 1)]);
}

} // namespace

std::vector<InlineMarkdown::Run> InlineMarkdown::parse(const QString& text) {
    // Most texts of a reply (cells, items, short lines) hold no inline syntax: one plain run.
    if (std::none_of(text.cbegin(), text.cend(), mayStartSyntax)) {
        if (text.isEmpty())
            return {};
        return {Run{text}};
    }
    ParseState& state = parseState();
    std::vector<Piece>& pieces = state.pieces;
    pieces.clear();
    state.links.clear();
    state.arena.truncate(0);
    state.arena.reserve(text.size());
    parseInto(text, state, 0);
    // Strikethrough pairs first, then emphasis; "~~" shares the pairing machinery by flag.
    for (size_t closer = 0; closer < pieces.size(); ++closer) {
        Piece& c = pieces[closer];
        if (!c.delimiter || c.delimChar != u'~' || !c.canClose || c.count == 0)
            continue;
        for (size_t o = closer; o-- > 0;) {
            Piece& open = pieces[o];
            if (open.delimiter && open.delimChar == u'~' && open.canOpen && open.count == 2) {
                for (size_t k = o + 1; k < closer; ++k)
                    pieces[k].strikethrough = true;
                open.count = c.count = 0;
                break;
            }
        }
    }
    processEmphasis(pieces.data(), pieces.size());

    // Neighbouring pieces of one style make one run; its characters are gathered from their views.
    const auto length = [](const Piece& piece) { return piece.delimiter ? qsizetype(piece.count) : piece.length; };
    const auto sameStyle = [&](const Piece& a, const Piece& b) {
        return a.emphasis == b.emphasis && a.strong == b.strong && a.code == b.code &&
               a.strikethrough == b.strikethrough && sameLink(state.links, a.link, b.link);
    };
    std::vector<Run> runs;
    std::size_t from = 0;
    while (from < pieces.size()) {
        if (length(pieces[from]) <= 0) {
            ++from;
            continue;
        }
        const Piece& style = pieces[from];
        qsizetype total = 0;
        std::size_t to = from;
        for (; to < pieces.size(); ++to) {
            if (length(pieces[to]) <= 0)
                continue;
            if (!sameStyle(style, pieces[to]))
                break;
            total += length(pieces[to]);
        }
        Run run;
        run.text.reserve(total);
        for (std::size_t k = from; k < to; ++k)
            if (length(pieces[k]) > 0)
                run.text.append(pieces[k].data, length(pieces[k]));
        run.emphasis = style.emphasis;
        run.strong = style.strong;
        run.code = style.code;
        run.strikethrough = style.strikethrough;
        if (style.link != 0)
            run.link = state.links[size_t(style.link - 1)];
        runs.push_back(std::move(run));
        from = to;
    }
    return runs;
}

namespace {

// The format of a run before its link: made once per style and shared (copies of a format share its
// data), since setting a font on a format is much of the cost of a streamed paragraph.
struct RunStyle {
    AppFonts::Family family;
    AppFonts::Weight weight;
    qreal fontSize;
    bool code, bold, italic, strikethrough;
    QColor text, codeBackground;

    bool operator==(const RunStyle&) const = default;
};

QTextCharFormat runFormat(const RunStyle& style) {
    thread_local std::vector<std::pair<RunStyle, QTextCharFormat>> made;
    for (const auto& [key, format] : made)
        if (key == style)
            return format;
    QTextCharFormat f;
    if (style.code) {
        f.setFont(SyntaxHighlighter::codeFont(style.fontSize * 0.875));
        f.setForeground(style.text);
        f.setBackground(style.codeBackground);
    } else {
        QFont font = AppFonts::font(style.family, style.bold ? AppFonts::Weight::bold : style.weight, style.fontSize);
        font.setItalic(style.italic);
        f.setFont(font);
    }
    if (style.strikethrough)
        f.setFontStrikeOut(true);
    // A handful of styles are in use at a time; themes and sizes change rarely.
    if (made.size() >= 64)
        made.clear();
    made.emplace_back(style, f);
    return f;
}

} // namespace

StyledText InlineMarkdown::attributedString(const QString& text, AppFonts::Family family, qreal fontSize,
                                            AppFonts::Weight weight, const ThemePalette& palette) {
    StyledText out;
    for (const auto& run : parse(text)) {
        QTextCharFormat f = runFormat({family, weight, fontSize, run.code, run.strong > 0, run.emphasis > 0,
                                       run.strikethrough, palette.textPrimary, palette.controlBackground});
        if (!run.link.isEmpty()) {
            f.setForeground(palette.accent);
            f.setFontUnderline(true);
            f.setAnchor(true);
            f.setAnchorHref(run.link);
        }
        out.append(run.text, f);
    }
    return out;
}

} // namespace quorlai
