#include "render/InlineMarkdown.h"

#include "render/MarkdownText.h"
#include "render/SyntaxHighlighter.h"

#include <algorithm>

namespace quorlai {

namespace {

struct Piece {
    InlineMarkdown::Run run;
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
                        ++pieces[k].run.strong;
                    else
                        ++pieces[k].run.emphasis;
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

void parseInto(const QString& s, std::vector<Piece>& out, const QString& link);

void pushText(std::vector<Piece>& out, const QString& text, const QString& link) {
    if (text.isEmpty())
        return;
    if (!out.empty() && !out.back().delimiter && !out.back().run.code && out.back().run.link == link &&
        out.back().run.emphasis == 0 && out.back().run.strong == 0 && !out.back().run.strikethrough) {
        out.back().run.text += text;
        return;
    }
    Piece p;
    p.run.text = text;
    p.run.link = link;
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
    QString buffer;
    auto flush = [&] {
        pushText(out, buffer, link);
        buffer.clear();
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
            p.run.text = code;
            p.run.code = true;
            p.run.link = link;
            out.push_back(std::move(p));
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
                            piece.run.text = QString(piece.count, piece.delimChar);
                            piece.delimiter = false;
                        }
                        out.push_back(std::move(piece));
                    }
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
                p.run.text = inner;
                p.run.link = inner.contains(u':') ? inner : QStringLiteral("mailto:") + inner;
                out.push_back(std::move(p));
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
            p.run.link = link;
            out.push_back(std::move(p));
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
                    pieces[k].run.strikethrough = true;
                open.count = c.count = 0;
                break;
            }
        }
    }
    processEmphasis(pieces);
    std::vector<Run> runs;
    runs.reserve(pieces.size());
    for (auto& piece : pieces) {
        Run run = std::move(piece.run);
        if (piece.delimiter) {
            if (piece.count == 0)
                continue;
            run.text = QString(piece.count, piece.delimChar);
        }
        if (run.text.isEmpty())
            continue;
        if (!runs.empty() && runs.back().emphasis == run.emphasis && runs.back().strong == run.strong &&
            runs.back().code == run.code && runs.back().strikethrough == run.strikethrough &&
            runs.back().link == run.link) {
            runs.back().text += run.text;
        } else {
            runs.push_back(std::move(run));
        }
    }
    return runs;
}

StyledText InlineMarkdown::attributedString(const QString& text, AppFonts::Family family, qreal fontSize,
                                            AppFonts::Weight weight, const ThemePalette& palette) {
    StyledText out;
    for (const auto& run : parse(text)) {
        QTextCharFormat f;
        if (run.code) {
            f.setFont(SyntaxHighlighter::codeFont(fontSize * 0.875));
            f.setForeground(palette.textPrimary);
            f.setBackground(palette.controlBackground);
        } else {
            const bool bold = run.strong > 0;
            QFont font = AppFonts::font(family, bold ? AppFonts::Weight::bold : weight, fontSize);
            font.setItalic(run.emphasis > 0);
            f.setFont(font);
        }
        if (run.strikethrough)
            f.setFontStrikeOut(true);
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
