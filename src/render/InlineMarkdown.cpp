#include "render/InlineMarkdown.h"

#include "render/MarkdownText.h"
#include "render/SyntaxHighlighter.h"

#include <algorithm>

namespace quorlai {

namespace {

// A piece's text is `length` characters of the parse's arena from `start` (a delimiter keeps its whole run
// there), so that a text of many pieces costs one allocation per output run, not one per piece.
struct Piece {
    qsizetype start = 0;
    qsizetype length = 0;
    int emphasis = 0;
    int strong = 0;
    bool code = false;
    bool strikethrough = false;
    QString link;
    bool delimiter = false;
    QChar delimChar;
    int count = 0;
    bool canOpen = false;
    bool canClose = false;
    int originalCount = 0;
};

// Characters that may start inline syntax; runs of any others are copied as one piece.
bool mayStartSyntax(QChar c) {
    switch (c.unicode()) {
    case u'\\':
    case u'`':
    case u'[':
    case u'<':
    case u'*':
    case u'_':
    case u'~':
        return true;
    default:
        return false;
    }
}

// ASCII first: there the Unicode classes are exactly the ASCII punctuation.
bool isPunct(QChar c) {
    if (c.unicode() < 0x80)
        return markdowntext::isAsciiPunctuation(c);
    return c.isPunct() || c.isSymbol();
}

bool isWhiteSpace(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x80)
        return u == u' ' || (u >= 0x09 && u <= 0x0D);
    return markdowntext::isWhiteSpace(c);
}

void processEmphasis(std::vector<Piece>& pieces) {
    for (size_t closer = 0; closer < pieces.size(); ++closer) {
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

// Every piece's characters, appended in order; kept between calls on a thread so its buffer is reused.
QString& arena() {
    thread_local QString text;
    return text;
}

void parseInto(const QString& s, std::vector<Piece>& out, const QString& link);

// Takes the arena's characters from `start` on as a plain piece; they follow the last piece directly.
void pushText(std::vector<Piece>& out, qsizetype start, const QString& link) {
    const qsizetype length = arena().size() - start;
    if (length == 0)
        return;
    if (!out.empty()) {
        Piece& last = out.back();
        if (!last.delimiter && !last.code && last.link == link && last.emphasis == 0 && last.strong == 0 &&
            !last.strikethrough && last.start + last.length == start) {
            last.length += length;
            return;
        }
    }
    Piece p;
    p.start = start;
    p.length = length;
    p.link = link;
    out.push_back(std::move(p));
}

// The index of the "]" that closes the "[" at `open`, or -1.
qsizetype closingBracket(const QString& s, qsizetype open) {
    int depth = 0;
    for (qsizetype k = open; k < s.size(); ++k) {
        const QChar c = s[k];
        if (c == u'\\') {
            ++k;
        } else if (c == u'`') {
            qsizetype e = k;
            while (e < s.size() && s[e] == u'`')
                ++e;
            const qsizetype close = s.indexOf(QString(e - k, u'`'), e);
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

void parseInto(const QString& s, std::vector<Piece>& out, const QString& link) {
    const qsizetype n = s.size();
    QString& buffer = arena();
    qsizetype pending = buffer.size(); // where the plain text not yet in a piece begins
    auto flush = [&] {
        pushText(out, pending, link);
        pending = buffer.size();
    };
    // A piece of its own made of the given characters.
    auto pushPiece = [&](Piece p, QStringView text) {
        p.start = buffer.size();
        p.length = text.size();
        buffer += text;
        out.push_back(std::move(p));
        pending = buffer.size();
    };
    qsizetype i = 0;
    while (i < n) {
        const QChar c = s[i];
        if (c == u'\\' && i + 1 < n && markdowntext::isAsciiPunctuation(s[i + 1])) {
            buffer += s[i + 1];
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
                buffer += s.mid(i, run);
                i = e;
                continue;
            }
            QString code = s.mid(e, close - e);
            code.replace(u'\n', u' ');
            if (code.size() >= 2 && code.startsWith(u' ') && code.endsWith(u' ') && !code.trimmed().isEmpty())
                code = code.mid(1, code.size() - 2);
            flush();
            Piece p;
            p.code = true;
            p.link = link;
            pushPiece(std::move(p), code);
            i = close + run;
        } else if (c == u'[' && link.isEmpty()) {
            const qsizetype close = closingBracket(s, i);
            if (close > i && close + 1 < n && s[close + 1] == u'(') {
                const qsizetype end = s.indexOf(u')', close + 2);
                if (end > 0) {
                    QString target = s.mid(close + 2, end - close - 2).trimmed();
                    if (const qsizetype space = target.indexOf(u' '); space >= 0)
                        target = target.left(space); // a title after the address plays no part
                    if (target.startsWith(u'<') && target.endsWith(u'>'))
                        target = target.mid(1, target.size() - 2);
                    flush();
                    std::vector<Piece> inner;
                    parseInto(s.mid(i + 1, close - i - 1), inner, target.isEmpty() ? QStringLiteral("#") : target);
                    processEmphasis(inner);
                    for (auto& piece : inner) {
                        if (piece.delimiter) {
                            piece.length = piece.count; // the run's characters are all alike
                            piece.delimiter = false;
                        }
                        out.push_back(std::move(piece));
                    }
                    pending = buffer.size();
                    i = end + 1;
                    continue;
                }
            }
            buffer += c;
            ++i;
        } else if (c == u'<' && link.isEmpty()) {
            const qsizetype end = s.indexOf(u'>', i + 1);
            const QString inner = end > i ? s.mid(i + 1, end - i - 1) : QString();
            const bool autolink = !inner.isEmpty() && !inner.contains(u' ') &&
                                  (inner.startsWith(u"http://") || inner.startsWith(u"https://") ||
                                   inner.startsWith(u"mailto:") || (inner.contains(u'@') && !inner.contains(u':')));
            if (autolink) {
                flush();
                Piece p;
                p.link = inner.contains(u':') ? inner : QStringLiteral("mailto:") + inner;
                pushPiece(std::move(p), inner);
                i = end + 1;
            } else {
                buffer += c;
                ++i;
            }
        } else if (c == u'*' || c == u'_' || (c == u'~' && i + 1 < n && s[i + 1] == u'~')) {
            qsizetype e = i;
            while (e < n && s[e] == c)
                ++e;
            const int count = int(e - i);
            const QChar before = i > 0 ? s[i - 1] : QChar(u' ');
            const QChar after = e < n ? s[e] : QChar(u' ');
            const bool beforeSpace = isWhiteSpace(before);
            const bool afterSpace = isWhiteSpace(after);
            const bool leftFlanking = !afterSpace && (!isPunct(after) || beforeSpace || isPunct(before));
            const bool rightFlanking = !beforeSpace && (!isPunct(before) || afterSpace || isPunct(after));
            flush();
            Piece p;
            p.delimiter = true;
            p.delimChar = c;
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
            pushPiece(std::move(p), QStringView(s).mid(i, count));
            i = e;
        } else {
            qsizetype end = i + 1;
            while (end < n && !mayStartSyntax(s[end]))
                ++end;
            buffer += QStringView(s).mid(i, end - i);
            i = end;
        }
    }
    flush();
}

} // namespace

std::vector<InlineMarkdown::Run> InlineMarkdown::parse(const QString& text) {
    // Most texts of a reply (cells, items, short lines) hold no inline syntax: one plain run.
    if (std::none_of(text.cbegin(), text.cend(), mayStartSyntax)) {
        if (text.isEmpty())
            return {};
        return {Run{text}};
    }
    // Kept between calls on a thread, so a reply's many short texts reuse one buffer of pieces.
    thread_local std::vector<Piece> pieces;
    pieces.clear();
    QString& chars = arena();
    chars.truncate(0);
    parseInto(text, pieces, QString());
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
    processEmphasis(pieces);

    // Neighbouring pieces of one style make one run; its characters are gathered as spans of the arena.
    thread_local std::vector<std::pair<qsizetype, qsizetype>> spans;
    std::vector<Run> runs;
    const Piece* style = nullptr;
    qsizetype total = 0;
    auto finishRun = [&] {
        if (!style)
            return;
        Run run;
        run.text.reserve(total);
        for (const auto& [start, length] : spans)
            run.text += QStringView(chars).mid(start, length);
        run.emphasis = style->emphasis;
        run.strong = style->strong;
        run.code = style->code;
        run.strikethrough = style->strikethrough;
        run.link = style->link;
        runs.push_back(std::move(run));
        spans.clear();
        total = 0;
    };
    spans.clear();
    for (const Piece& piece : pieces) {
        const qsizetype length = piece.delimiter ? piece.count : piece.length;
        if (length <= 0)
            continue;
        if (!style || style->emphasis != piece.emphasis || style->strong != piece.strong || style->code != piece.code ||
            style->strikethrough != piece.strikethrough || style->link != piece.link) {
            finishRun();
            style = &piece;
        }
        if (!spans.empty() && spans.back().first + spans.back().second == piece.start)
            spans.back().second += length;
        else
            spans.emplace_back(piece.start, length);
        total += length;
    }
    finishRun();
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
