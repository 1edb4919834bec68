#pragma once

#include <QString>
#include <QStringList>
#include <memory>

struct URegularExpression;

namespace quorlai {

// One ICU regular expression ("$" at the end of the text, "\b" a word boundary), for the patterns
// whose exact syntax matters, the model's own among them. Not shared between threads.
class IcuRegex {
public:
    struct Options {
        bool caseInsensitive = false;
        // In ICU's match steps; 0 is no limit. Bounds what a backtracking pattern can cost.
        int timeLimit = 0;
    };
    enum class Match { found, notFound, tooSlow };

    explicit IcuRegex(const QString& pattern) : IcuRegex(pattern, Options{}) {}
    IcuRegex(const QString& pattern, Options options);
    ~IcuRegex();
    IcuRegex(const IcuRegex&) = delete;
    IcuRegex& operator=(const IcuRegex&) = delete;

    bool isValid() const { return m_regex != nullptr; }
    // Why the pattern did not compile: ICU's error name and the offset where it stopped.
    const QString& errorDescription() const { return m_error; }

    // Whether the pattern matches anywhere in the text, or that the time limit ran out first.
    Match match(const QString& text);
    // Whether the pattern matches anywhere in the text; false for a pattern that did not compile.
    bool search(const QString& text);
    // The text of capture group `group` of every match, in order; empty for a group that took no
    // part in its match.
    QStringList groupOfEachMatch(const QString& text, int group);
    // The text with every match replaced; unchanged for a pattern that did not compile.
    QString replacingAll(const QString& text, const QString& replacement);

private:
    struct Closer {
        void operator()(URegularExpression* regex) const;
    };
    std::unique_ptr<URegularExpression, Closer> m_regex;
    QString m_error;
};

} // namespace quorlai
