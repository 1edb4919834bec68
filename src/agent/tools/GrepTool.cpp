#include "agent/tools/GrepTool.h"

#include "agent/tools/ProjectWalk.h"
#include "agent/workspace/BeneathRoot.h"
#include "agent/tools/ReadFileTool.h"
#include "base/Background.h"
#include "base/IcuRegex.h"
#include "base/JitRegex.h"
#include "base/Text.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unicode/uregex.h>
#include <unistd.h>
#include <vector>

namespace quorlai {

namespace {

ToolError backtracksOnLine(qsizetype number, const QString& path) {
    return ToolError::invalidArgument(
        QStringLiteral("pattern"),
        QStringLiteral("takes too long to match (it backtracks too much on line %1 of %2). Simplify the expression.")
            .arg(QString::number(number), path));
}

ToolError backtracksInAll() {
    return ToolError::invalidArgument(
        QStringLiteral("pattern"),
        QStringLiteral("takes too long to match (matching took over %1 s in all: it backtracks on many lines). "
                       "Simplify the expression or pass include.")
            .arg(QString::number(GrepTool::callTimeLimit / 1000)));
}

QString trimmedSpacesAndTabs(QStringView line) {
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    if (line.endsWith(QLatin1Char('\r'))) // the CR of a CR LF line end is no part of the text
        line.chop(1);
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && blank(line[start]))
        ++start;
    while (end > start && blank(line[end - 1]))
        --end;
    return line.mid(start, end - start).toString();
}

struct Search {
    QStringList entries;
    int filesSearched = 0;
    int filesWithMatches = 0;
};

// The pattern in ICU, compiled once per call with the options the tool documents, matched against one
// line at a time without copying it.
class IcuLineMatcher {
public:
    IcuLineMatcher(const QString& pattern, bool caseSensitive) {
        // IcuRegex gives the error sentence of a pattern that does not compile.
        const IcuRegex check(pattern, IcuRegex::Options{!caseSensitive, GrepTool::matchTimeLimit});
        if (!check.isValid())
            throw ToolError::invalidArgument(
                QStringLiteral("pattern"),
                QStringLiteral("not a valid regular expression (%1)").arg(check.errorDescription()));
        UParseError parseError{};
        UErrorCode status = U_ZERO_ERROR;
        m_regex = uregex_open(reinterpret_cast<const UChar*>(pattern.utf16()), int32_t(pattern.size()),
                              caseSensitive ? 0 : UREGEX_CASE_INSENSITIVE, &parseError, &status);
        status = U_ZERO_ERROR;
        uregex_setTimeLimit(m_regex, GrepTool::matchTimeLimit, &status);
    }
    ~IcuLineMatcher() { uregex_close(m_regex); }
    IcuLineMatcher(const IcuLineMatcher&) = delete;
    IcuLineMatcher& operator=(const IcuLineMatcher&) = delete;

    JitRegex::Match match(QStringView line) {
        UErrorCode status = U_ZERO_ERROR;
        uregex_setText(m_regex, reinterpret_cast<const UChar*>(line.utf16()), int32_t(line.size()), &status);
        const bool found = U_SUCCESS(status) && uregex_find(m_regex, 0, &status);
        if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW)
            return JitRegex::Match::tooSlow;
        return found && U_SUCCESS(status) ? JitRegex::Match::found : JitRegex::Match::notFound;
    }

private:
    URegularExpression* m_regex = nullptr;
};

// --- literals every match must contain --------------------------------------------------------------
//
// Most patterns hold plain text that any match must contain ("fetchUser", "handle" in
// "handle\w+Event"). A file, or a line, without that text cannot match, so most files are passed over
// on their bytes, before decoding. The analysis is conservative: any construct it does not know
// gives no literals, and the file is then searched line by line.

bool isAscii(QChar c) { return c.unicode() < 0x80; }

bool isAsciiAlphanumeric(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// One clause: a matching line holds at least one of these UTF-8 texts. Without case sensitivity they
// are ASCII and in lower case.
using Clause = std::vector<QByteArray>;

class LiteralAnalysis {
public:
    LiteralAnalysis(QStringView pattern, bool caseSensitive) : m_pattern(pattern), m_caseSensitive(caseSensitive) {}

    // The clauses every match fulfils; empty when the pattern is not understood or holds no literal.
    std::vector<Clause> clauses() {
        if (m_pattern.contains(QLatin1String("\\Q")))
            return {};
        std::vector<Clause> result = alternation();
        if (!m_ok || m_index != m_pattern.size())
            return {};
        return result;
    }

private:
    static qsizetype shortest(const Clause& clause) {
        qsizetype length = clause.empty() ? 0 : clause.front().size();
        for (const QByteArray& literal : clause)
            length = std::min(length, literal.size());
        return length;
    }

    std::vector<Clause> alternation() {
        std::vector<std::vector<Clause>> branches{sequence()};
        while (m_ok && m_index < m_pattern.size() && m_pattern[m_index] == QLatin1Char('|')) {
            ++m_index;
            branches.push_back(sequence());
        }
        if (branches.size() == 1)
            return std::move(branches.front());
        // Any one branch matches: the best clause of each, united.
        Clause united;
        for (const std::vector<Clause>& branch : branches) {
            if (branch.empty())
                return {};
            const Clause& best = *std::max_element(branch.begin(), branch.end(), [](const Clause& a, const Clause& b) {
                return shortest(a) < shortest(b);
            });
            united.insert(united.end(), best.begin(), best.end());
        }
        return {united};
    }

    // Skips a bracketed set; ICU sets nest.
    void skipSet() {
        ++m_index;
        const auto opensOddly = [&] {
            if (m_index < m_pattern.size() && m_pattern[m_index] == QLatin1Char('^'))
                ++m_index;
            return m_index >= m_pattern.size() || m_pattern[m_index] == QLatin1Char(']');
        };
        if (opensOddly()) {
            m_ok = false;
            return;
        }
        int depth = 1;
        while (m_index < m_pattern.size()) {
            const QChar c = m_pattern[m_index];
            if (c == QLatin1Char('\\')) {
                m_index += 2;
            } else if (c == QLatin1Char('[')) {
                ++depth;
                ++m_index;
                if (opensOddly()) {
                    m_ok = false;
                    return;
                }
            } else if (c == QLatin1Char(']')) {
                ++m_index;
                if (--depth == 0)
                    return;
            } else {
                ++m_index;
            }
        }
        m_ok = false;
    }

    // After a backslash: the escaped literal character, or nothing for a class or an assertion.
    std::optional<QString> escape() {
        if (m_index + 1 >= m_pattern.size()) {
            m_ok = false;
            return std::nullopt;
        }
        const QChar e = m_pattern[m_index + 1];
        if (isAscii(e) && !isAsciiAlphanumeric(e)) {
            m_index += 2;
            return QString(e);
        }
        static const QLatin1String simple("aAbBdDefGhHnrRsStvVwWXZz");
        static const QLatin1String braced("pPNx");
        if (simple.contains(e)) {
            m_index += 2;
        } else if (braced.contains(e) && m_index + 2 < m_pattern.size() && m_pattern[m_index + 2] == QLatin1Char('{')) {
            const qsizetype close = m_pattern.indexOf(QLatin1Char('}'), m_index + 3);
            if (close < 0)
                m_ok = false;
            m_index = close + 1;
        } else {
            m_ok = false; // back references, \x41, \u, \c, octal: not worth knowing here
        }
        return std::nullopt;
    }

    // A quantifier after an atom: its minimum count (1 without one) and whether it repeats.
    std::pair<int, bool> quantifier() {
        if (m_index >= m_pattern.size())
            return {1, false};
        const QChar q = m_pattern[m_index];
        std::pair<int, bool> result{1, false};
        if (q == QLatin1Char('?') || q == QLatin1Char('*')) {
            ++m_index;
            result = {0, true};
        } else if (q == QLatin1Char('+')) {
            ++m_index;
            result = {1, true};
        } else if (q == QLatin1Char('{')) {
            qsizetype at = m_index + 1;
            int minimum = 0;
            bool digits = false;
            while (at < m_pattern.size() && m_pattern[at].isDigit() && isAscii(m_pattern[at])) {
                minimum = std::min(minimum * 10 + (m_pattern[at].unicode() - '0'), 1000000);
                digits = true;
                ++at;
            }
            while (at < m_pattern.size() && (m_pattern[at] == QLatin1Char(',') ||
                                             (m_pattern[at].isDigit() && isAscii(m_pattern[at]))))
                ++at;
            if (!digits || at >= m_pattern.size() || m_pattern[at] != QLatin1Char('}')) {
                m_ok = false;
                return result;
            }
            const bool exactlyOne = m_pattern.sliced(m_index, at + 1 - m_index) == QLatin1String("{1}");
            m_index = at + 1;
            result = {minimum, !exactlyOne};
        } else {
            return result;
        }
        if (m_index < m_pattern.size() && (m_pattern[m_index] == QLatin1Char('?') || m_pattern[m_index] == QLatin1Char('+')))
            ++m_index; // lazy or possessive
        return result;
    }

    std::vector<Clause> sequence() {
        std::vector<Clause> clauses;
        QString run;
        const auto flush = [&] {
            if (!run.isEmpty())
                clauses.push_back({m_caseSensitive ? run.toUtf8() : run.toLower().toLatin1()});
            run.clear();
        };
        while (m_ok && m_index < m_pattern.size()) {
            const QChar c = m_pattern[m_index];
            if (c == QLatin1Char('|') || c == QLatin1Char(')'))
                break;
            std::optional<QString> literal;
            std::vector<Clause> inner;
            if (c == QLatin1Char('(')) {
                ++m_index;
                if (m_index < m_pattern.size() && m_pattern[m_index] == QLatin1Char('?')) {
                    if (m_index + 1 >= m_pattern.size() || m_pattern[m_index + 1] != QLatin1Char(':')) {
                        m_ok = false; // look-around, flags, named or atomic groups
                        break;
                    }
                    m_index += 2;
                }
                inner = alternation();
                if (!m_ok || m_index >= m_pattern.size() || m_pattern[m_index] != QLatin1Char(')')) {
                    m_ok = false;
                    break;
                }
                ++m_index;
            } else if (c == QLatin1Char('[')) {
                skipSet();
            } else if (c == QLatin1Char('.') || c == QLatin1Char('^') || c == QLatin1Char('$')) {
                ++m_index;
            } else if (c == QLatin1Char('\\')) {
                literal = escape();
            } else if (c == QLatin1Char('*') || c == QLatin1Char('+') || c == QLatin1Char('?') ||
                       c == QLatin1Char('{') || c == QLatin1Char('}') || c == QLatin1Char(']')) {
                m_ok = false;
            } else if (c.isHighSurrogate() && m_index + 1 < m_pattern.size() && m_pattern[m_index + 1].isLowSurrogate()) {
                literal = m_pattern.sliced(m_index, 2).toString();
                m_index += 2;
            } else if (c.isSurrogate()) {
                m_ok = false;
            } else {
                literal = QString(c);
                ++m_index;
            }
            if (!m_ok)
                break;
            const auto [minimum, repeats] = quantifier();
            if (!m_ok)
                break;
            if (literal && minimum > 0 && (m_caseSensitive || isAscii(literal->front()))) {
                run += *literal;
                if (repeats)
                    flush();
                continue;
            }
            // Anything else ends the current run of text; a required group adds its own clauses.
            flush();
            if (minimum > 0)
                clauses.insert(clauses.end(), inner.begin(), inner.end());
        }
        flush();
        return clauses;
    }

    QStringView m_pattern;
    bool m_caseSensitive;
    qsizetype m_index = 0;
    bool m_ok = true;
};

// --- byte searches ----------------------------------------------------------------------------------

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// A rough rank of how common a byte is in source text: the rarest byte of a literal is looked for.
int commonness(char c) {
    static const char* const order = "e tarniosl_cdupmhgfbyvwkxjqz";
    const char* at = c != 0 ? std::strchr(order, asciiLower(c)) : nullptr;
    return at ? int(std::strlen(order) - (at - order)) : 12; // other bytes: about as common as "c"
}

// Finds one literal in bytes, exactly or without ASCII case.
class LiteralFinder {
public:
    LiteralFinder(QByteArray literal, bool caseSensitive)
        : m_literal(std::move(literal)), m_caseSensitive(caseSensitive) {
        for (qsizetype i = 1; i < m_literal.size(); ++i) {
            if (commonness(m_literal[i]) < commonness(m_literal[m_probe]))
                m_probe = i;
        }
        m_probeLower = asciiLower(m_literal[m_probe]);
        m_probeUpper = m_probeLower >= 'a' && m_probeLower <= 'z' ? char(m_probeLower - 32) : m_probeLower;
    }

    qsizetype size() const { return m_literal.size(); }

    // The first occurrence at or after `from` that ends by `end`, or -1.
    qsizetype find(const char* data, qsizetype from, qsizetype end) const {
        const qsizetype n = m_literal.size();
        if (end - from < n)
            return -1;
        if (m_caseSensitive) {
            const void* at = ::memmem(data + from, size_t(end - from), m_literal.constData(), size_t(n));
            return at ? static_cast<const char*>(at) - data : -1;
        }
        const char* literal = m_literal.constData();
        const char* const last = data + (end - n + m_probe); // the last place the probe byte can be
        const auto next = [&](const char* at, char byte) {
            return at > last ? nullptr : static_cast<const char*>(std::memchr(at, byte, size_t(last + 1 - at)));
        };
        // The next place of each case of the probe byte; only the one just passed is looked up again.
        const char* lower = next(data + from + m_probe, m_probeLower);
        const char* upper = m_probeUpper == m_probeLower ? nullptr : next(data + from + m_probe, m_probeUpper);
        for (;;) {
            const char* hit = !lower ? upper : !upper ? lower : std::min(lower, upper);
            if (!hit)
                return -1;
            const qsizetype start = (hit - data) - m_probe;
            qsizetype k = 0;
            while (k < n && asciiLower(data[start + k]) == literal[k])
                ++k;
            if (k == n)
                return start;
            if (hit == lower)
                lower = next(hit + 1, m_probeLower);
            else
                upper = next(hit + 1, m_probeUpper);
        }
    }

private:
    QByteArray m_literal;
    bool m_caseSensitive;
    qsizetype m_probe = 0;
    char m_probeLower = 0;
    char m_probeUpper = 0;
};

// Where the run of ASCII bytes that begins at `from` ends, eight bytes at a time.
qsizetype asciiPrefix(const char* data, qsizetype from, qsizetype size) {
    qsizetype i = from;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        if (word & 0x8080808080808080ULL)
            break;
    }
    while (i < size && static_cast<unsigned char>(data[i]) < 0x80)
        ++i;
    return i;
}

// Whether valid UTF-8 holds one of the code points whose case folding holds ASCII characters ("ſ"
// folds to "s", "ß" to "ss", the Kelvin sign to "k"): a search without case can match those where
// the ASCII bytes are absent.
bool holdsFoldingIntoAscii(const char* data, qsizetype size) {
    for (qsizetype i = 0; i < size; ++i) {
        const auto lead = static_cast<unsigned char>(data[i]);
        if (lead < 0x80) {
            i = asciiPrefix(data, i, size) - 1;
            continue;
        }
        char32_t codePoint = 0;
        int length = 1;
        if (lead < 0xE0) {
            codePoint = lead & 0x1F;
            length = 2;
        } else if (lead < 0xF0) {
            codePoint = lead & 0x0F;
            length = 3;
        } else {
            codePoint = lead & 0x07;
            length = 4;
        }
        for (int k = 1; k < length && i + k < size; ++k)
            codePoint = (codePoint << 6) | (static_cast<unsigned char>(data[i + k]) & 0x3F);
        if (GrepTool::mayFoldToAscii(codePoint))
            return true;
        i += length - 1;
    }
    return false;
}

// --- one call ---------------------------------------------------------------------------------------

class FileSearch {
public:
    FileSearch(const QString& pattern, bool caseSensitive, const CancellationToken& cancellation)
        : m_icu(pattern, caseSensitive), m_jit(JitRegex::fromIcuPattern(pattern, !caseSensitive)),
          m_caseSensitive(caseSensitive), m_cancellation(cancellation) {
        std::vector<Clause> clauses = LiteralAnalysis(pattern, caseSensitive).clauses();
        // The clause with the longest literals is looked for in whole files, the others in the lines
        // found.
        std::stable_sort(clauses.begin(), clauses.end(), [](const Clause& a, const Clause& b) {
            const auto shortest = [](const Clause& clause) {
                qsizetype length = clause.front().size();
                for (const QByteArray& literal : clause)
                    length = std::min(length, literal.size());
                return std::pair(clause.size() == 1, length);
            };
            return shortest(a) > shortest(b);
        });
        for (const Clause& clause : clauses) {
            std::vector<LiteralFinder> finders;
            for (const QByteArray& literal : clause) {
                if (literal.isEmpty()) {
                    finders.clear();
                    break;
                }
                finders.emplace_back(literal, caseSensitive);
            }
            if (!finders.empty())
                m_clauses.push_back(std::move(finders));
        }
        m_buffer.resize(size_t(ReadFileTool::readLimit) + 1);
        m_clock.start();
    }

    Search& result() { return m_search; }

    // Answers whether the walk goes on.
    bool searchFile(const QString& path, const QString& relativePath) {
        m_cancellation.throwIfCancelled();
        const qsizetype size = read(path);
        if (size < 0)
            return true; // large, binary and unreadable files are left out silently
        const QByteArrayView bytes(m_buffer.data(), size);
        // Source files are mostly plain ASCII, which is valid UTF-8 and folds into nothing else.
        const qsizetype ascii = asciiPrefix(bytes.data(), 0, size);
        if (ascii < size && !bytes.sliced(ascii).isValidUtf8())
            return true;
        ++m_search.filesSearched;
        m_path = &relativePath;
        m_matched = false;
        m_fileStart = m_clock.nsecsElapsed();
        if (!m_clauses.empty() &&
            (m_caseSensitive || ascii == size || !holdsFoldingIntoAscii(bytes.data() + ascii, size - ascii)))
            searchCandidateLines(bytes);
        else
            searchEveryLine(bytes);
        m_matchNanoseconds += m_clock.nsecsElapsed() - m_fileStart;
        if (m_matched)
            ++m_search.filesWithMatches;
        return m_search.entries.size() < GrepTool::maxMatches;
    }

private:
    // The file's bytes into the buffer, as ReadFileTool.readText reads them: -1 for what is not a
    // regular file, cannot be read or is larger than the read limit.
    qsizetype read(const QString& path) {
        // A link swapped in after the walk saw a plain file fails here instead of being followed.
        const int fd = BeneathRoot::openWithoutLinks(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            return -1;
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > ReadFileTool::readLimit) {
            ::close(fd);
            return -1;
        }
        qsizetype total = 0;
        const auto capacity = qsizetype(m_buffer.size());
        while (total < capacity) {
            const ssize_t count = ::read(fd, m_buffer.data() + total, size_t(capacity - total));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0) {
                ::close(fd);
                return -1;
            }
            if (count == 0)
                break;
            total += count;
        }
        ::close(fd);
        return total > ReadFileTool::readLimit ? -1 : total;
    }

    // Only the time spent matching counts towards the call's limit: reading many files is no fault of
    // the pattern.
    void checkMatchTime() {
        if (m_matchNanoseconds + m_clock.nsecsElapsed() - m_fileStart > GrepTool::callTimeLimit * 1'000'000LL)
            throw backtracksInAll();
    }

    // Whether the compiled matcher answers as ICU would on this line: always on ASCII; beyond it not
    // where word characters count or where a character folds into several without case.
    bool jitReads(QByteArrayView line) const {
        if (!m_jit)
            return false;
        const qsizetype ascii = asciiPrefix(line.data(), 0, line.size());
        return ascii == line.size() ||
               (!m_jit->usesWordClasses() &&
                (!m_jit->ignoresCase() || !holdsFoldingIntoAscii(line.data() + ascii, line.size() - ascii)));
    }

    // Tests the line of `bytes` from `start` to `end` (its line feed excluded); answers whether the
    // search of this file goes on.
    bool testLine(QByteArrayView bytes, qsizetype start, qsizetype end, qsizetype number) {
        const bool first = start == 0;
        const QByteArrayView raw = bytes.sliced(start, end - start);
        std::optional<QStringView> decoded;
        JitRegex::Match match;
        // Decoding drops the byte order mark of the file's first line only.
        const QByteArrayView text = first && raw.startsWith("\xEF\xBB\xBF") ? raw.sliced(3) : raw;
        if (jitReads(text)) {
            match = m_jit->match(text.data(), size_t(text.size()));
            if ((++m_linesTested & 15) == 0)
                checkMatchTime();
        } else {
            decoded = decodeLine(raw, first);
            match = m_icu.match(*decoded);
            checkMatchTime();
        }
        if (match == JitRegex::Match::tooSlow)
            throw backtracksOnLine(number, *m_path);
        if (match == JitRegex::Match::notFound)
            return true;
        m_matched = true;
        QString shown = trimmedSpacesAndTabs(decoded ? *decoded : decodeLine(raw, first));
        if (text::graphemeCount(shown) > GrepTool::maxLineLength)
            shown = text::graphemePrefix(shown, GrepTool::maxLineLength) + QStringLiteral("…");
        m_search.entries.append(*m_path + QLatin1Char(':') + QString::number(number) + QStringLiteral(": ") +
                                shown);
        return m_search.entries.size() < GrepTool::maxMatches;
    }

    // Decoded as a whole file decodes: only the file's first line loses a byte order mark.
    QStringView decodeLine(QByteArrayView bytes, bool first) {
        m_line.resize(bytes.size());
        QStringDecoder& decoder = first ? m_firstLineDecoder : m_lineDecoder;
        const QChar* end = decoder.appendToBuffer(m_line.data(), bytes);
        return QStringView(m_line.constData(), end - m_line.constData());
    }

    void searchEveryLine(QByteArrayView bytes) {
        const char* data = bytes.data();
        const qsizetype size = bytes.size();
        qsizetype start = 0;
        for (qsizetype number = 1;; ++number) {
            m_cancellation.throwIfCancelled();
            const void* feed = std::memchr(data + start, '\n', size_t(size - start));
            const qsizetype end = feed ? static_cast<const char*>(feed) - data : size;
            if (!testLine(bytes, start, end, number) || !feed)
                return;
            start = end + 1;
        }
    }

    bool lineHoldsClause(const char* data, qsizetype start, qsizetype end, const std::vector<LiteralFinder>& clause) {
        return std::any_of(clause.begin(), clause.end(),
                           [&](const LiteralFinder& finder) { return finder.find(data, start, end) >= 0; });
    }

    // Only the lines that hold every clause's text are decoded and tested.
    void searchCandidateLines(QByteArrayView bytes) {
        const char* data = bytes.data();
        const qsizetype size = bytes.size();
        const std::vector<LiteralFinder>& anchor = m_clauses.front();
        std::vector<qsizetype> next(anchor.size(), -2); // the next occurrence of each literal; -2 unknown
        qsizetype from = 0;
        qsizetype counted = 0; // line breaks before this offset are counted in `number`
        qsizetype number = 1;
        while (from < size) {
            qsizetype hit = -1;
            for (size_t k = 0; k < anchor.size(); ++k) {
                if (next[k] == -2 || (next[k] >= 0 && next[k] < from))
                    next[k] = anchor[k].find(data, from, size);
                if (next[k] >= 0 && (hit < 0 || next[k] < hit))
                    hit = next[k];
            }
            if (hit < 0)
                return;
            const void* before = hit > from ? ::memrchr(data + from, '\n', size_t(hit - from)) : nullptr;
            const qsizetype lineStart = before ? static_cast<const char*>(before) - data + 1 : from;
            const void* after = std::memchr(data + hit, '\n', size_t(size - hit));
            const qsizetype lineEnd = after ? static_cast<const char*>(after) - data : size;
            number += std::count(data + counted, data + lineStart, '\n');
            counted = lineStart;
            from = lineEnd + 1;
            m_cancellation.throwIfCancelled();
            bool candidate = true;
            for (size_t c = 1; c < m_clauses.size() && candidate; ++c)
                candidate = lineHoldsClause(data, lineStart, lineEnd, m_clauses[c]);
            if (!candidate)
                continue;
            if (!testLine(bytes, lineStart, lineEnd, number))
                return;
        }
    }

    IcuLineMatcher m_icu;
    std::unique_ptr<JitRegex> m_jit;
    bool m_caseSensitive;
    const CancellationToken& m_cancellation;
    std::vector<std::vector<LiteralFinder>> m_clauses;
    std::vector<char> m_buffer;
    QString m_line;
    QStringDecoder m_firstLineDecoder{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless};
    QStringDecoder m_lineDecoder{QStringDecoder::Utf8,
                                 QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom};
    QElapsedTimer m_clock;
    qint64 m_fileStart = 0;
    qint64 m_matchNanoseconds = 0;
    quint32 m_linesTested = 0;
    Search m_search;
    const QString* m_path = nullptr;
    bool m_matched = false;
};

} // namespace

bool GrepTool::mayFoldToAscii(char32_t codePoint) {
    // Every code point above ASCII whose full case folding holds an ASCII character.
    static constexpr char32_t folding[] = {0x00DF, 0x0130, 0x0149, 0x017F, 0x01F0, 0x1E96, 0x1E97,
                                           0x1E98, 0x1E99, 0x1E9A, 0x1E9E, 0x212A, 0xFB00, 0xFB01,
                                           0xFB02, 0xFB03, 0xFB04, 0xFB05, 0xFB06};
    return std::binary_search(std::begin(folding), std::end(folding), codePoint);
}

JSONValue GrepTool::parameters() const {
    return JSONValue::objectSchema(
        {{QStringLiteral("pattern"),
          JSONValue::object(
              {{"type", "string"}, {"description", "Regular expression to search for (ICU syntax)."}})},
         {QStringLiteral("include"),
          JSONValue::object(
              {{"type", "string"},
               {"description", "Optional glob limiting which files are searched, e.g. '*.swift'."}})},
         {QStringLiteral("case_sensitive"),
          JSONValue::object({{"type", "boolean"},
                             {"description", "Whether the search is case sensitive. Defaults to false."}})}},
        {QStringLiteral("pattern")});
}

QCoro::Task<ToolOutput> GrepTool::execute(JSONValue arguments, ToolContext context) {
    const std::optional<QString> pattern = argumentText(arguments, QStringLiteral("pattern"));
    if (!pattern || pattern->isEmpty())
        throw ToolError::missingArgument(QStringLiteral("pattern"));
    const std::optional<QString> include = argumentText(arguments, QStringLiteral("include"));
    const bool caseSensitive = argumentBool(arguments, QStringLiteral("case_sensitive")).value_or(false);

    auto work = [pattern = *pattern, include, caseSensitive, scope = context.scope,
                 cancellation = context.cancellation]() {
        FileSearch search(pattern, caseSensitive, cancellation);
        const IgnoreRules rules = IgnoreRules::load(scope.root());
        const std::optional<GlobPattern> includeGlob =
            include ? std::optional<GlobPattern>(*include) : std::nullopt;
        walkProjectFiles(scope, rules, [&](const QString& path, const QString& relativePath) {
            if (includeGlob &&
                !includeGlob->matches(relativePath.sliced(relativePath.lastIndexOf(QLatin1Char('/')) + 1)) &&
                !includeGlob->matches(relativePath)) {
                cancellation.throwIfCancelled();
                return true;
            }
            return search.searchFile(path, relativePath);
        });
        return std::move(search.result());
    };
    const Search search = co_await runInBackground(std::move(work));

    if (search.entries.isEmpty()) {
        co_return ToolOutput{QStringLiteral("No matches for /%1/ in %2 files searched.")
                                 .arg(*pattern, QString::number(search.filesSearched)),
                             QStringLiteral("grep '%1' — no matches").arg(*pattern), std::nullopt,
                             std::nullopt};
    }
    QString content = search.entries.join(QLatin1Char('\n'));
    if (search.entries.size() >= maxMatches) {
        content += QStringLiteral("\n... stopped at %1 matches. Narrow the pattern or pass include.")
                       .arg(QString::number(maxMatches));
    }
    const qsizetype count = search.entries.size();
    const QString summary =
        QStringLiteral("grep '%1' — %2 %3 in %4 %5")
            .arg(*pattern, QString::number(count),
                 count == 1 ? QStringLiteral("match") : QStringLiteral("matches"),
                 QString::number(search.filesWithMatches),
                 search.filesWithMatches == 1 ? QStringLiteral("file") : QStringLiteral("files"));
    co_return ToolOutput{content, summary, std::nullopt, std::nullopt};
}

} // namespace quorlai
