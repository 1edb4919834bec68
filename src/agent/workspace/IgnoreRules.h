#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <vector>

namespace quorlai {

// Glob match with fnmatch: "*" and "?" stay within one component unless the pattern holds "**",
// which is tried first with "/**/" reduced to "/" (component-aware) and then with "**" reduced to
// "*" across components. Case-sensitive; backslash escapes apply; leading dots are not special.
bool globMatches(const QString& pattern, const QString& subject);

// globMatches with the pattern prepared once, for matching many subjects: plain names and "*.ext"
// are compared directly, the rest goes to fnmatch.
class GlobPattern {
public:
    explicit GlobPattern(const QString& pattern);

    bool matches(const QString& subject) const;
    // `subject` is UTF-8 and ends with a NUL at `size`.
    bool matches(const char* subject, qsizetype size) const;

private:
    struct Step {
        enum class Kind { literal, suffix, general };
        QByteArray pattern;
        int flags = 0;
        Kind kind = Kind::general;
        bool matches(const char* subject, qsizetype size) const;
    };
    static Step step(const QString& pattern, int flags);
    std::vector<Step> m_steps; // any one matching is a match
};

// The paths of a project that listings and searches skip: a fixed set of tool, cache and build
// folder names, and what the project's root .gitignore excludes.
class IgnoreRules {
public:
    // Reads <root>/.gitignore fresh; a missing or unreadable file gives no rules. Never fails.
    static IgnoreRules load(const QString& root);
    static IgnoreRules parse(const QStringList& lines);

    // `relativePath` is "/"-separated below the project root. The last rule that applies decides,
    // but an always-ignored name anywhere in the path cannot be re-included.
    bool isIgnored(const QString& relativePath, bool isDirectory) const;
    // The same with the path in UTF-8, as a folder listing reads it.
    bool isIgnored(QByteArrayView relativePath, bool isDirectory) const;

    static bool isAlwaysIgnoredName(const QString& name);

    struct Rule {
        QString pattern;
        bool isNegation = false;
        bool directoryOnly = false;
        bool isAnchored = false;

        friend bool operator==(const Rule&, const Rule&) = default;
    };
    const std::vector<Rule>& rules() const { return m_rules; }

    // Whether a proper ancestor folder of the path (given as components) matches the pattern.
    static bool matchesAncestor(const QString& pattern, bool isAnchored, const QStringList& components);

private:
    static bool isAlwaysIgnoredName(const char* name, qsizetype size);

    std::vector<Rule> m_rules;
    std::vector<GlobPattern> m_globs; // the rules' patterns, prepared
};

} // namespace quorlai
