/*
 * Decides which paths of a project are skipped, using a fixed list of names and the lines of a
 * .gitignore text. Loading decodes the file and hands its lines to the parser, which turns each
 * usable line into a rule and a prepared glob. These sit at the same index of two parallel
 * vectors, so both must grow together. A query splits its path into components, checks them
 * against the fixed names, then runs the rules in file order so that a later one overrides an
 * earlier one.
 */
#include "agent/workspace/IgnoreRules.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QVarLengthArray>
#include <algorithm>
#include <cstring>
#include <fnmatch.h>
#include <string_view>

namespace quorlai {

namespace {

// Views, so that a name is compared by its length first without measuring these.
constexpr std::string_view alwaysIgnoredNames[] = {
    ".git",          ".svn",        ".hg",      "node_modules", ".npm-cache",  ".build",        "build",
    "DerivedData",   ".swiftpm",    "dist",     "out",          ".next",       ".nuxt",         ".turbo",
    ".parcel-cache", "__pycache__", ".venv",    "venv",         ".mypy_cache", ".pytest_cache", ".ruff_cache",
    "vendor",        "Pods",        "Carthage", ".gradle",      "target",      ".terraform",    ".DS_Store"};

QString trimmedSpacesAndTabs(const QString& line) {
    qsizetype start = 0;
    qsizetype end = line.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(line[start]))
        ++start;
    while (end > start && blank(line[end - 1]))
        --end;
    return line.mid(start, end - start);
}

} // namespace

bool globMatches(const QString& pattern, const QString& subject) {
    return GlobPattern(pattern).matches(subject);
}

// Sorts a pattern by the cheapest comparison that can decide it: "build" is literal, "*.log" is a
// suffix, "*.[ch]" is general. A backslash counts as special because fnmatch reads it as an
// escape, so comparing its bytes directly would give another answer.
GlobPattern::Step GlobPattern::step(const QString& pattern, int flags) {
    Step result{pattern.toUtf8(), flags, Step::Kind::general};
    const auto special = [](char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; };
    const QByteArray& bytes = result.pattern;
    if (std::none_of(bytes.begin(), bytes.end(), special))
        result.kind = Step::Kind::literal;
    else if (bytes.startsWith('*') && std::none_of(bytes.begin() + 1, bytes.end(), special))
        result.kind = Step::Kind::suffix;
    return result;
}

GlobPattern::GlobPattern(const QString& pattern) {
    if (pattern.contains(QLatin1String("**"))) {
        QString collapsed = pattern;
        collapsed.replace(QLatin1String("/**/"), QLatin1String("/"));
        if (collapsed != pattern)
            m_steps.push_back(step(collapsed, FNM_PATHNAME));
        QString starred = pattern;
        starred.replace(QLatin1String("**"), QLatin1String("*"));
        m_steps.push_back(step(starred, 0));
    } else {
        m_steps.push_back(step(pattern, FNM_PATHNAME));
    }
}

bool GlobPattern::Step::matches(const char* subject, qsizetype size) const {
    switch (kind) {
    case Kind::literal:
        return size == pattern.size() && std::memcmp(subject, pattern.constData(), size_t(size)) == 0;
    case Kind::suffix: {
        // "*" and a plain text: what the star takes must not hold "/" under FNM_PATHNAME.
        const qsizetype suffix = pattern.size() - 1;
        // The length test must come first, or the compared range would begin before the subject.
        // For "*.log" and "a.log" the suffix is 4 bytes of 5, which leaves "a" to the star; ".log"
        // alone matches too, with an empty star.
        if (size < suffix || std::memcmp(subject + size - suffix, pattern.constData() + 1, size_t(suffix)) != 0)
            return false;
        return !(flags & FNM_PATHNAME) || !std::memchr(subject, '/', size_t(size - suffix));
    }
    case Kind::general:
        break;
    }
    // fnmatch takes no length and reads up to the NUL, which is why callers must end the subject
    // at `size`.
    return ::fnmatch(pattern.constData(), subject, flags) == 0;
}

bool GlobPattern::matches(const char* subject, qsizetype size) const {
    return std::any_of(m_steps.begin(), m_steps.end(), [&](const Step& s) { return s.matches(subject, size); });
}

bool GlobPattern::matches(const QString& subject) const {
    const QByteArray bytes = subject.toUtf8();
    return matches(bytes.constData(), bytes.size());
}

bool IgnoreRules::isAlwaysIgnoredName(const QString& name) {
    const QByteArray bytes = name.toUtf8();
    return isAlwaysIgnoredName(bytes.constData(), bytes.size());
}

bool IgnoreRules::isAlwaysIgnoredName(const char* name, qsizetype size) {
    const std::string_view subject(name, size_t(size));
    return std::any_of(std::begin(alwaysIgnoredNames), std::end(alwaysIgnoredNames),
                       [&](std::string_view ignored) { return ignored == subject; });
}

IgnoreRules IgnoreRules::load(const QString& root) {
    QFile file(root + QStringLiteral("/.gitignore"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    // The decoder does its work when its result is converted to QString, so the error state can
    // only be asked for after that. One invalid sequence discards the rules of the whole file.
    if (decoder.hasError())
        return {};
    // "\r\n" counts as two breaks here; the empty line between them is dropped by parse.
    static const QRegularExpression lineBreak(
        QStringLiteral("[\\n\\r\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}]"));
    return parse(text.split(lineBreak));
}

// The markers are peeled off in a fixed order: "!", a leading backslash, the trailing "/", then
// the leading "/". So "!/dist/" becomes the pattern "dist" with all three flags set.
IgnoreRules IgnoreRules::parse(const QStringList& lines) {
    IgnoreRules result;
    for (const QString& raw : lines) {
        QString line = trimmedSpacesAndTabs(raw);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        Rule rule;
        if (line.startsWith(QLatin1Char('!'))) {
            rule.isNegation = true;
            line.remove(0, 1);
        }
        // Comes after the tests for "#" and "!", so "\#notes" and "\!notes" become the plain
        // patterns "#notes" and "!notes".
        if (line.startsWith(QLatin1Char('\\')))
            line.remove(0, 1);
        if (line.endsWith(QLatin1Char('/'))) {
            rule.directoryOnly = true;
            line.chop(1);
        }
        if (line.startsWith(QLatin1Char('/'))) {
            rule.isAnchored = true;
            line.remove(0, 1);
        } else {
            // A "/" in the middle ties the pattern to the root, as in "src/gen". The trailing "/"
            // is already gone, so "gen/" stays unanchored and can match at any depth.
            const qsizetype slash = line.indexOf(QLatin1Char('/'));
            rule.isAnchored = slash >= 0 && slash < line.size() - 1;
        }
        // Lines such as "/" or "!" leave nothing to match. They are skipped before either vector
        // grows.
        if (line.isEmpty())
            continue;
        rule.pattern = line;
        result.m_globs.emplace_back(line);
        result.m_rules.push_back(std::move(rule));
    }
    return result;
}

bool IgnoreRules::matchesAncestor(const QString& pattern, bool isAnchored, const QStringList& components) {
    const qsizetype count = components.size();
    // Stops before the full path, which is not its own ancestor: for a, b, c the anchored subjects
    // are "a" and "a/b", the others "a" and "b".
    for (qsizetype k = 1; k < count; ++k) {
        const QString subject = isAnchored ? components.mid(0, k).join(QLatin1Char('/')) : components[k - 1];
        if (globMatches(pattern, subject))
            return true;
    }
    return false;
}

bool IgnoreRules::isIgnored(const QString& relativePath, bool isDirectory) const {
    // The temporary UTF-8 array lives until the whole return expression is done, so the view into
    // it holds for the call.
    return isIgnored(QByteArrayView(relativePath.toUtf8()), isDirectory);
}

bool IgnoreRules::isIgnored(QByteArrayView bytes, bool isDirectory) const {
    // The components joined by "/" in one UTF-8 buffer; a component or a leading part of the path is
    // matched in place, with a NUL written over the "/" that ends it for the time of the match.
    // Kept on the stack: the walks and the file tree ask for every entry of large folders.
    QVarLengthArray<char, 512> joined;
    QVarLengthArray<qsizetype, 32> starts;
    QVarLengthArray<qsizetype, 32> ends;
    {
        joined.reserve(bytes.size() + 1);
        qsizetype at = 0;
        // Empty components vanish: "src//a.txt/" becomes "src/a.txt" with starts 0, 4 and ends 3,
        // 9.
        while (at <= bytes.size()) {
            qsizetype slash = bytes.indexOf('/', at);
            if (slash < 0)
                slash = bytes.size();
            if (slash > at) {
                if (!joined.isEmpty())
                    joined.append('/');
                starts.append(joined.size());
                joined.append(bytes.constData() + at, slash - at);
                ends.append(joined.size());
            }
            at = slash + 1;
        }
    }
    const qsizetype joinedSize = joined.size();
    joined.append('\0'); // the place a match of the whole path writes its end to
    const auto count = qsizetype(starts.size());
    if (count == 0)
        return false;
    for (qsizetype i = 0; i < count; ++i) {
        if (isAlwaysIgnoredName(joined.constData() + starts[i], ends[i] - starts[i]))
            return true;
    }
    // Taken after the last append, since growing the buffer could move it.
    char* const data = joined.data();
    const auto matchesPart = [&](const GlobPattern& glob, qsizetype start, qsizetype end) {
        const char saved = data[end];
        data[end] = '\0';
        const bool result = glob.matches(data + start, end - start);
        // Later rules read the same buffer, so the overwritten byte has to be put back.
        data[end] = saved;
        return result;
    };
    const auto component = [&](const GlobPattern& glob, qsizetype i) { return matchesPart(glob, starts[i], ends[i]); };
    // Whether a proper ancestor matches: the first k components (anchored) or the k-th alone.
    const auto ancestorMatches = [&](const GlobPattern& glob, bool isAnchored) {
        for (qsizetype k = 1; k < count; ++k) {
            if (isAnchored ? matchesPart(glob, 0, ends[k - 1]) : component(glob, k - 1))
                return true;
        }
        return false;
    };
    bool ignored = false;
    for (size_t r = 0; r < m_rules.size(); ++r) {
        const Rule& rule = m_rules[r];
        const GlobPattern& glob = m_globs[r];
        bool applies = false;
        // A rule like "logs/" does not apply to a file named "logs", but it does to the file
        // "logs/a.txt", through its ancestor.
        const bool onlyAncestors = rule.directoryOnly && !isDirectory;
        if (onlyAncestors && !ancestorMatches(glob, rule.isAnchored))
            continue;
        if (!rule.isAnchored) {
            const qsizetype tested = onlyAncestors ? count - 1 : count;
            for (qsizetype i = 0; i < tested && !applies; ++i)
                applies = component(glob, i);
        } else {
            applies = matchesPart(glob, 0, joinedSize) || ancestorMatches(glob, true);
        }
        // With "*.log" followed by "!keep.log", the path "keep.log" is first ignored and then
        // included again, so the loop must not stop at the first hit.
        if (applies)
            ignored = !rule.isNegation;
    }
    return ignored;
}

} // namespace quorlai
