#include "render/MathSegment.h"

#include "render/MarkdownText.h"

#include <QTextBoundaryFinder>
#include <unicode/uchar.h>

namespace quorlai {

using namespace markdowntext;

namespace {

QStringView trimmedHorizontal(QStringView s) {
    qsizetype a = 0, b = s.size();
    while (a < b && isHorizontalSpace(s[a]))
        ++a;
    while (b > a && isHorizontalSpace(s[b - 1]))
        --b;
    return s.mid(a, b - a);
}

void appendLine(QString& text, QStringView line, bool first) {
    if (!first)
        text += u'\n';
    text += line;
}

} // namespace

// Works on views of the lines: a reply is parsed after every streamed chunk, so nothing is copied until a
// formula is found.
std::optional<std::pair<DisplayMath, qsizetype>> DisplayMath::parse(std::span<const QStringView> lines, qsizetype i) {
    const auto n = qsizetype(lines.size());
    if (i < 0 || i >= n)
        return std::nullopt;
    const QStringView t = trimmedHorizontal(lines[size_t(i)]);
    QStringView opener, closer;
    if (t.startsWith(u"$$")) {
        opener = closer = u"$$";
    } else if (t.startsWith(u"\\[")) {
        opener = u"\\[";
        closer = u"\\]";
    } else {
        return std::nullopt;
    }

    QString body;
    QString source = lines[size_t(i)].toString();
    qsizetype next = n;
    if (t == opener) {
        bool first = true;
        for (qsizetype k = i + 1; k < n; ++k) {
            const QStringView line = lines[size_t(k)];
            const QStringView lt = trimmedHorizontal(line);
            appendLine(source, line, false);
            if (lt.endsWith(closer)) {
                appendLine(body, lt.left(lt.size() - 2), first);
                next = k + 1;
                break;
            }
            appendLine(body, line, first);
            first = false;
        }
    } else {
        const QStringView rest = t.mid(2);
        if (rest.endsWith(closer)) {
            const QStringView inner = rest.left(rest.size() - 2);
            if (inner.contains(opener) || inner.contains(closer))
                return std::nullopt;
            body = inner.toString();
            source = t.toString();
            next = i + 1;
        } else {
            if (rest.contains(closer) || i == n - 1)
                return std::nullopt;
            body = rest.toString();
            bool closed = false;
            for (qsizetype k = i + 1; k < n; ++k) {
                const QStringView line = lines[size_t(k)];
                const QStringView lt = trimmedHorizontal(line);
                if (lt.isEmpty())
                    return std::nullopt;
                if (lt.endsWith(closer)) {
                    const QStringView last = lt.left(lt.size() - 2);
                    if (last.contains(closer))
                        return std::nullopt;
                    appendLine(body, last, false);
                    appendLine(source, line, false);
                    next = k + 1;
                    closed = true;
                    break;
                }
                if (line.contains(closer))
                    return std::nullopt;
                appendLine(body, line, false);
                appendLine(source, line, false);
            }
            if (!closed)
                return std::nullopt;
        }
    }
    const QString latex = trimFormula(body);
    if (latex.isEmpty())
        return std::nullopt;
    return std::make_pair(DisplayMath{latex, source}, next);
}

std::optional<std::pair<DisplayMath, qsizetype>> DisplayMath::parse(const QStringList& lines, qsizetype i) {
    std::vector<QStringView> views(lines.cbegin(), lines.cend());
    return parse(std::span<const QStringView>(views), i);
}

bool DisplayMath::opensBlock(QStringView line) {
    const QStringView t = trimmedHorizontal(line);
    if (!t.startsWith(u"$$") && !t.startsWith(u"\\["))
        return false;
    if (t == u"$$" || t == u"\\[")
        return true;
    return parse(std::span<const QStringView>(&line, 1), 0).has_value();
}

std::optional<qsizetype> MathSegment::findClosingBackticks(QStringView c, qsizetype start, qsizetype run) {
    qsizetype k = start;
    const qsizetype n = c.size();
    while (k < n) {
        if (c[k] != u'`') {
            ++k;
            continue;
        }
        qsizetype e = k;
        while (e < n && c[e] == u'`')
            ++e;
        if (e - k == run)
            return k;
        k = e;
    }
    return std::nullopt;
}

std::optional<qsizetype> MathSegment::findClosingDoubleDollar(QStringView c, qsizetype s) {
    const qsizetype n = c.size();
    if (s + 1 >= n)
        return std::nullopt;
    qsizetype k = s;
    bool found = false;
    while (k + 1 < n) {
        if (c[k] == u'\\') {
            k += 2;
        } else if (c[k] == u'$') {
            found = true;
            break;
        } else {
            ++k;
        }
    }
    if (!found || c[k + 1] != u'$')
        return std::nullopt;
    if (k + 2 < n && isAsciiDigit(c[k + 2]))
        return std::nullopt;
    return k;
}

std::optional<qsizetype> MathSegment::findClosingDollar(QStringView c, qsizetype i) {
    const qsizetype n = c.size();
    if (i + 1 >= n || isWhiteSpace(c[i + 1]) || c[i + 1] == u'$')
        return std::nullopt;
    qsizetype k = i + 1;
    while (true) {
        if (k >= n)
            return std::nullopt;
        if (c[k] == u'\\')
            k += 2;
        else if (c[k] == u'$')
            break;
        else
            ++k;
    }
    if (isWhiteSpace(c[k - 1]))
        return std::nullopt;
    if (k + 1 < n && isAsciiDigit(c[k + 1]))
        return std::nullopt;
    return k;
}

namespace {

// The characters the splitter tells apart from the rest.
bool readBySplitter(QChar c) {
    return isAsciiPunctuation(c) || isAsciiDigit(c) || isWhiteSpace(c);
}

// Whether every code unit the splitter tells apart is a user-perceived character of its own, so that
// it can read the code units as they are: no CR (CR LF is one character), and no code point that joins
// its neighbour into one character (a combining or spacing mark, a joiner, a prefix) next to one.
// Cheaper than segmenting: text below U+0300 holds no joiner at all.
bool unitsAreCharacters(QStringView text) {
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x300) {
            if (u == u'\r')
                return false;
            continue;
        }
        char32_t codePoint = u;
        qsizetype length = 1;
        if (QChar::isHighSurrogate(u) && i + 1 < n && text[i + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(u, text[i + 1].unicode());
            length = 2;
        }
        const auto kind = UGraphemeClusterBreak(u_getIntPropertyValue(UChar32(codePoint), UCHAR_GRAPHEME_CLUSTER_BREAK));
        if (kind == U_GCB_EXTEND || kind == U_GCB_ZWJ || kind == U_GCB_SPACING_MARK || kind == U_GCB_PREPEND) {
            if ((i > 0 && readBySplitter(text[i - 1])) || (i + length < n && readBySplitter(text[i + length])))
                return false;
        }
        i += length - 1;
    }
    return true;
}

// The text pieces of a split; when only asked whether there is a formula, nothing is kept. Pieces that
// follow each other in the text are kept as one view, copied only when the piece ends or something else
// comes between, so a text without formulas comes back as itself, not copied.
class TextBuffer {
public:
    TextBuffer(const QString& whole, bool keep) : m_whole(whole), m_keep(keep) {}
    TextBuffer& operator+=(QStringView text) {
        if (!m_keep || text.isEmpty())
            return *this;
        if (m_copied) {
            m_text += text;
        } else if (m_view.isEmpty()) {
            m_view = text;
        } else if (m_view.data() + m_view.size() == text.data()) {
            m_view = QStringView(m_view.data(), m_view.size() + text.size());
        } else {
            m_text.reserve(m_view.size() + text.size() + 16);
            m_text += m_view;
            m_text += text;
            m_copied = true;
        }
        return *this;
    }
    void flushInto(std::vector<MathSegment>& out) {
        if (m_copied) {
            out.push_back(MathSegment::makeText(m_text));
            m_text.clear();
            m_copied = false;
        } else if (!m_view.isEmpty()) {
            const bool whole = m_view.data() == m_whole.constData() && m_view.size() == m_whole.size();
            out.push_back(MathSegment::makeText(whole ? m_whole : m_view.toString()));
        }
        m_view = {};
    }

private:
    const QString& m_whole;
    bool m_keep;
    bool m_copied = false;
    QStringView m_view;
    QString m_text;
};

// What a split gives: every piece; nothing unless there is a formula; only the first formula.
enum class SplitMode { all, ifMath, firstOnly };

// The splitter over `c`, one entry per user-perceived character; `source(from, count)` gives the text of
// `count` of them. The first-only mode stops at the first formula and keeps no text.
template <typename Source>
std::vector<MathSegment> splitCharacters(const QString& whole, QStringView c, const Source& source, SplitMode mode) {
    std::vector<MathSegment> out;
    const qsizetype n = c.size();
    const bool firstOnly = mode == SplitMode::firstOnly;
    TextBuffer buffer(whole, !firstOnly);
    auto flush = [&] { buffer.flushInto(out); };
    auto formula = [&](const QString& latex, QStringView written) {
        flush();
        out.push_back(MathSegment::makeMath(latex, firstOnly ? QString() : written.toString()));
        return firstOnly;
    };
    qsizetype i = 0;
    while (i < n) {
        const QChar ch = c[i];
        if (ch == u'`') {
            qsizetype e = i;
            while (e < n && c[e] == u'`')
                ++e;
            const qsizetype r = e - i;
            if (const auto k = MathSegment::findClosingBackticks(c, e, r)) {
                buffer += source(i, *k + r - i);
                i = *k + r;
            } else {
                buffer += source(i, r);
                i = e;
            }
        } else if (ch == u'\\') {
            if (i + 1 >= n) {
                buffer += source(i, 1);
                ++i;
                continue;
            }
            const QChar next = c[i + 1];
            if (next == u'(' || next == u'[') {
                const QChar closeBracket = next == u'(' ? u')' : u']';
                bool done = false;
                if (i + 3 < n) {
                    qsizetype j = i + 2;
                    while (j + 1 < n) {
                        if (c[j] == u'\\') {
                            if (c[j + 1] == closeBracket) {
                                const QString body = trimFormula(source(i + 2, j - i - 2));
                                if (!body.isEmpty()) {
                                    const qsizetype from = i;
                                    i = j + 2;
                                    done = true;
                                    if (formula(body, source(from, j + 2 - from)))
                                        return out;
                                }
                                break;
                            }
                            j += 2;
                        } else {
                            ++j;
                        }
                    }
                }
                if (!done) {
                    buffer += source(i, 2);
                    i += 2;
                }
            } else if (next == u'$') {
                buffer += source(i + 1, 1);
                i += 2;
            } else if (isAsciiPunctuation(next)) {
                buffer += source(i, 2);
                i += 2;
            } else {
                buffer += source(i, 1);
                ++i;
            }
        } else if (ch == u'$' && i + 1 < n && c[i + 1] == u'$') {
            const auto k = MathSegment::findClosingDoubleDollar(c, i + 2);
            const QString body = k ? trimFormula(source(i + 2, *k - i - 2)) : QString();
            if (k && !body.isEmpty()) {
                const qsizetype from = i;
                i = *k + 2;
                if (formula(body, source(from, *k + 2 - from)))
                    return out;
            } else {
                buffer += source(i, 2);
                i += 2;
            }
        } else if (ch == u'$') {
            if (const auto k = MathSegment::findClosingDollar(c, i)) {
                const qsizetype from = i;
                i = *k + 1;
                if (formula(source(from + 1, *k - from - 1).toString(), source(from, *k + 1 - from)))
                    return out;
            } else {
                buffer += source(i, 1);
                ++i;
            }
        } else {
            // Plain text up to the next character the splitter reads, in one piece.
            qsizetype e = i + 1;
            while (e < n && c[e] != u'`' && c[e] != u'\\' && c[e] != u'$')
                ++e;
            buffer += source(i, e - i);
            i = e;
        }
    }
    // Text pieces are only flushed before a formula: none yet means there is none.
    if (mode != SplitMode::ifMath || !out.empty())
        flush();
    return out;
}

std::vector<MathSegment> splitText(const QString& text, SplitMode mode) {
    if (unitsAreCharacters(text)) {
        const QStringView view(text);
        return splitCharacters(text, view, [&](qsizetype from, qsizetype count) { return view.mid(from, count); },
                               mode);
    }
    // The splitter reads user-perceived characters: each grapheme cluster stands for one character of
    // `c`, itself when it is one code unit, else a stand-in that is no delimiter ("$" with a combining
    // mark is not a dollar). `start` maps cluster positions back to the text.
    QString clusters;
    std::vector<qsizetype> start{0};
    {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) {
            const qsizetype length = end - start.back();
            const QStringView cluster = QStringView(text).mid(start.back(), length);
            clusters += length == 1 ? cluster[0] : cluster == u"\r\n" ? QChar(u'\n') : QChar(0xFFFC);
            start.push_back(end);
        }
    }
    return splitCharacters(
        text, QStringView(clusters),
        [&](qsizetype from, qsizetype count) {
            return QStringView(text).mid(start[size_t(from)], start[size_t(from + count)] - start[size_t(from)]);
        },
        mode);
}

// Formulas open only at "$", "\(" or "\["; a text without any comes out of a split as it went in.
bool mayHoldMath(const QString& text) {
    if (text.contains(u'$'))
        return true;
    for (qsizetype at = text.indexOf(u'\\'); at >= 0 && at + 1 < text.size(); at = text.indexOf(u'\\', at + 1))
        if (text[at + 1] == u'(' || text[at + 1] == u'[')
            return true;
    return false;
}

} // namespace

std::vector<MathSegment> MathSegment::split(const QString& text) {
    if (!mayHoldMath(text))
        return text.isEmpty() ? std::vector<MathSegment>() : std::vector<MathSegment>{makeText(text)};
    return splitText(text, SplitMode::all);
}

std::vector<MathSegment> MathSegment::splitIfMath(const QString& text) {
    return mayHoldMath(text) ? splitText(text, SplitMode::ifMath) : std::vector<MathSegment>();
}

bool MathSegment::containsMath(const QString& text) {
    // Most texts hold no delimiter at all: two scans for single characters tell.
    if (!mayHoldMath(text))
        return false;
    const std::vector<MathSegment> first = splitText(text, SplitMode::firstOnly);
    return !first.empty() && first.back().kind == Kind::math;
}

} // namespace quorlai
