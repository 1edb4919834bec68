#pragma once

#include <QString>
#include <QStringList>
#include <memory>

struct URegularExpression;

namespace quorlai {

// One ICU regular expression, compiled with no options ("$" at the end of the text, "\b" a word
// boundary), for the patterns whose exact syntax the agent's rules are written in. Not shared
// between threads.
class IcuRegex {
public:
    explicit IcuRegex(const QString& pattern);
    ~IcuRegex();
    IcuRegex(const IcuRegex&) = delete;
    IcuRegex& operator=(const IcuRegex&) = delete;

    bool isValid() const { return m_regex != nullptr; }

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
};

} // namespace quorlai
