#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace quorlai {

// The risky things a shell command does, as notes for its approval text. They only inform: no rule
// refuses, delays or approves a command.
class RiskRules {
public:
    RiskRules() = delete;

    struct Rule {
        std::function<bool(const QString&)> test;
        QString note;
    };

    // The fixed, ordered table.
    static const std::vector<Rule>& rules();

    // The notes of every rule that holds for the trimmed command, in table order, without repeats;
    // none for a blank command.
    static QStringList notes(const QString& command);

    // Whether `word` occurs as a command word: after the start, white space, ";", "&", "|", "(" or
    // a backtick, and before the end, white space, ";", "&", "|", ")" or a backtick.
    static bool containsWord(const QString& command, const QString& word);

    // Whether output is redirected into a file other than /dev/null (descriptor duplications such
    // as 2>&1 do not count).
    static bool hasFileRedirection(const QString& command);

    // Whether the command joins, pipes, substitutes or redirects: ";", "&", "|", a backtick, "$(",
    // ">", "<" or a line break. Such a command is more than its first word, so a remembered
    // "allow always" for that word must not cover it.
    static bool hasShellControlSyntax(const QString& command);
};

} // namespace quorlai
