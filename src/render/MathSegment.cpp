#include "render/MathSegment.h"

#include "render/MarkdownText.h"

#include <QTextBoundaryFinder>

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

std::vector<MathSegment> MathSegment::split(const QString& text) {
    std::vector<MathSegment> out;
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
    const auto source = [&](qsizetype from, qsizetype count) {
        return QStringView(text).mid(start[from], start[from + count] - start[from]);
    };
    const QStringView c(clusters);
    const qsizetype n = c.size();
    QString buffer;
    auto flush = [&] {
        if (!buffer.isEmpty()) {
            out.push_back(makeText(buffer));
            buffer.clear();
        }
    };
    qsizetype i = 0;
    while (i < n) {
        const QChar ch = c[i];
        if (ch == u'`') {
            qsizetype e = i;
            while (e < n && c[e] == u'`')
                ++e;
            const qsizetype r = e - i;
            if (const auto k = findClosingBackticks(c, e, r)) {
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
                                    flush();
                                    out.push_back(makeMath(body, source(i, j + 2 - i).toString()));
                                    i = j + 2;
                                    done = true;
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
                buffer += u'$';
                i += 2;
            } else if (isAsciiPunctuation(next)) {
                buffer += source(i, 2);
                i += 2;
            } else {
                buffer += source(i, 1);
                ++i;
            }
        } else if (ch == u'$' && i + 1 < n && c[i + 1] == u'$') {
            const auto k = findClosingDoubleDollar(c, i + 2);
            const QString body = k ? trimFormula(source(i + 2, *k - i - 2)) : QString();
            if (k && !body.isEmpty()) {
                flush();
                out.push_back(makeMath(body, source(i, *k + 2 - i).toString()));
                i = *k + 2;
            } else {
                buffer += QStringLiteral("$$");
                i += 2;
            }
        } else if (ch == u'$') {
            if (const auto k = findClosingDollar(c, i)) {
                flush();
                out.push_back(makeMath(source(i + 1, *k - i - 1).toString(), source(i, *k + 1 - i).toString()));
                i = *k + 1;
            } else {
                buffer += source(i, 1);
                ++i;
            }
        } else {
            buffer += source(i, 1);
            ++i;
        }
    }
    flush();
    return out;
}

bool MathSegment::containsMath(const QString& text) {
    if (!text.contains(u'$') && !text.contains(u"\\(") && !text.contains(u"\\["))
        return false;
    for (const auto& s : split(text))
        if (s.kind == Kind::math)
            return true;
    return false;
}

} // namespace quorlai
