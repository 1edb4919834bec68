/*
 * Judges a shell command by its text alone, running regular expressions over it and turning the
 * hits into warning sentences. A table pairs tests with notes; it is built on first use and then
 * shared unchanged by later calls. notes trims the command, walks the table in order and collects
 * what holds. containsWord and hasFileRedirection are public queries that also serve as tests in
 * the table, while hasShellControlSyntax is a separate character scan that does not consult it.
 */
#include "agent/tools/RiskRules.h"

#include "base/IcuRegex.h"
#include "base/Text.h"

#include <initializer_list>

namespace quorlai {

namespace {

// Where a command word starts: the start, white space or a separator, then an optional folder
// path, so that "/bin/rm" is rm.
const char* const commandStart = "(^|[\\s;&|(`])(?:[^\\s;&|()`<>]*/)?";

bool matches(const QString& pattern, const QString& text) {
    return IcuRegex(pattern).search(text);
}

// A pattern whose "@" stands for commandStart.
std::function<bool(const QString&)> pattern(const char* source) {
    // The replacement touches each "@" in the source, so a pattern given here cannot look for a
    // literal "@".
    const QString compiled = QString::fromUtf8(source).replace(QLatin1Char('@'), QLatin1String(commandStart));
    // Captured by value, because the returned function outlives this call.
    return [compiled](const QString& text) { return matches(compiled, text); };
}

// Holds as soon as one source matches. Sources are used as written: "@" is not expanded here,
// unlike in pattern().
std::function<bool(const QString&)> anyOf(std::initializer_list<const char*> sources) {
    QStringList patterns;
    // Copied into a list the lambda can own, since the array behind an initializer_list ends with
    // the caller's expression.
    for (const char* source : sources)
        patterns.append(QString::fromUtf8(source));
    return [patterns](const QString& text) {
        for (const QString& each : patterns) {
            if (matches(each, text))
                return true;
        }
        return false;
    };
}

// rm with a recursive or forcing option anywhere among its arguments (rm -v -rf build).
bool forcedRemove(const QString& text) {
    // The lookahead keeps "rmdir" out, and the class without ";", "&", "|" and line breaks keeps
    // the option within the same command: "rm a; ls -r" does not match.
    return matches(
        QLatin1String(commandStart) +
            QStringLiteral(
                "rm(?=\\s)[^;&|\\n]*\\s(-[a-zA-Z]*[rRf][a-zA-Z]*|--recursive|--force)(?=$|[\\s;&|)])"),
        text);
}

// A plain rm: the command word without a recursive or forcing option.
bool plainRemove(const QString& text) {
    if (!matches(QLatin1String(commandStart) + QStringLiteral("rm(?=$|[\\s;&|)`])"), text))
        return false;
    // Judged over the whole text, so "rm a; rm -rf b" gets the stronger note alone.
    return !forcedRemove(text);
}

bool severalCommands(const QString& text) {
    // "make 2>&1" becomes "make " and then matches nothing, while "make & ls" still matches. A
    // single "|" does not count either, so "ls | wc" is not several commands.
    const QString withoutDuplications = IcuRegex(QStringLiteral("\\d?>&\\d")).replacingAll(text, QString());
    // "&>" and ">&" redirect into a file; only a lone "&" sends a command to the background.
    return matches(QStringLiteral(";|&&|\\|\\||(^|[^&<>])&($|[^&>])"), withoutDuplications);
}

std::vector<RiskRules::Rule> buildRules() {
    using Rule = RiskRules::Rule;
    // Order here is the order of the notes shown, and several rules may hold at once: "git push
    // --force" gets the force-push note, then the plain push note.
    return {
        Rule{[](const QString& text) { return RiskRules::containsWord(text, QStringLiteral("sudo")); },
             QStringLiteral("Runs with administrator privileges (sudo).")},
        Rule{forcedRemove, QStringLiteral("Deletes files recursively or without confirmation (rm -r / -f).")},
        Rule{plainRemove, QStringLiteral("Deletes files (rm).")},
        Rule{pattern("\\b(curl|wget)\\b[^|]*\\|\\s*(sudo\\s+)?(sh|bash|zsh|fish|python3?|node|perl|ruby)\\b"),
             QStringLiteral("Pipes a download straight into an interpreter.")},
        Rule{pattern("\\bgit\\s+push\\b[^;&|]*(\\s--force(-with-lease)?\\b|\\s-[a-zA-Z]*f\\b|\\s\\+\\S)"),
             QStringLiteral("Force-pushes, which can overwrite history on the remote.")},
        Rule{pattern("\\bgit\\s+push\\b"), QStringLiteral("Pushes to a git remote.")},
        Rule{anyOf({"\\bgit\\s+reset\\s+[^;&|]*--hard\\b", "\\bgit\\s+clean\\b[^;&|]*\\s-[a-zA-Z]*f",
                    "\\bgit\\s+checkout\\s+(--\\s+)?\\.(\\s|$)", "\\bgit\\s+restore\\b",
                    "\\bgit\\s+stash\\s+(drop|clear)\\b"}),
             QStringLiteral("Discards uncommitted changes.")},
        Rule{pattern("\\bgit\\s+branch\\s+[^;&|]*-D\\b"), QStringLiteral("Force-deletes a git branch.")},
        Rule{[](const QString& text) { return RiskRules::hasFileRedirection(text); },
             QStringLiteral("Writes to a file with shell redirection.")},
        Rule{pattern("@(chmod|chown|chgrp)\\s"), QStringLiteral("Changes file permissions or ownership.")},
        Rule{anyOf({"\\b(npm|pnpm|yarn|bun)\\s+(i|install|add|ci)\\b",
                    "\\b(pip3?|pipx|uv\\s+pip)\\s+install\\b",
                    "\\b(brew|apt|apt-get|dnf|yum|pacman|gem|cargo)\\s+(install|add|-S)\\b",
                    "\\bgo\\s+install\\b"}),
             QStringLiteral("Installs packages, which can run their install scripts.")},
        Rule{anyOf({"\\b(npm|pnpm|yarn|cargo|gem|twine)\\s+publish\\b", "\\btwine\\s+upload\\b"}),
             QStringLiteral("Publishes a package.")},
        Rule{pattern("@(dd|mkfs(\\.\\w+)?|diskutil|fdisk|parted)\\s"),
             QStringLiteral("Writes directly to a disk or device.")},
        Rule{pattern("@(kill|pkill|killall)\\s"), QStringLiteral("Stops running processes.")},
        Rule{pattern("@(shutdown|reboot|halt)\\b"), QStringLiteral("Shuts down or restarts the machine.")},
        Rule{pattern("@eval\\s"), QStringLiteral("Evaluates dynamically built code (eval).")},
        Rule{pattern("`|\\$\\("), QStringLiteral("Uses command substitution.")},
        Rule{severalCommands, QStringLiteral("Runs several commands in one line.")},
        Rule{pattern("@(curl|wget|ssh|scp|rsync|nc|ncat|telnet|ftp|sftp)\\s"),
             QStringLiteral("Makes network connections.")},
    };
}

} // namespace

const std::vector<RiskRules::Rule>& RiskRules::rules() {
    // Built once, on the first call; the returned reference stays valid afterwards.
    static const std::vector<Rule> table = buildRules();
    return table;
}

QStringList RiskRules::notes(const QString& command) {
    const QString trimmed = text::trimmed(command);
    QStringList result;
    if (trimmed.isEmpty())
        return result;
    for (const Rule& rule : rules()) {
        if (rule.test(trimmed) && !result.contains(rule.note))
            result.append(rule.note);
    }
    return result;
}

// The word goes into the pattern unescaped, so it must be free of regex characters. For "sudo",
// "/usr/bin/sudo ls" matches through the optional folder path, but "sudoedit x" does not.
bool RiskRules::containsWord(const QString& command, const QString& word) {
    return matches(QLatin1String(commandStart) + word + QStringLiteral("(?=$|[\\s;&|)`])"), command);
}

bool RiskRules::hasFileRedirection(const QString& command) {
    // An output redirection: "N>", ">>", "&>", "&>>" or ">&", then its target. ">&N" and ">&-"
    // duplicate or close a descriptor; "&>" and ">& file" write a file.
    IcuRegex redirection(QStringLiteral("(?:^|[^<>&0-9])(?:\\d+|&)?>>?(&?)\\s*([^\\s;&|<>]*)"));
    // Both lists come from the same pattern over the same text, so equal indexes describe the same
    // redirection.
    const QStringList ampersands = redirection.groupOfEachMatch(command, 1);
    const QStringList targets = redirection.groupOfEachMatch(command, 2);
    for (qsizetype index = 0; index < targets.size(); ++index) {
        const QString& target = targets[index];
        // The "&" decides: "2>&1" gives "&" and "1", a duplication, but ">1" gives an empty group
        // and "1", a file named 1.
        const bool duplication =
            index < ampersands.size() && !ampersands[index].isEmpty() &&
            (target == QLatin1String("-") || IcuRegex(QStringLiteral("^\\d+-?$")).search(target));
        // A harmless redirection does not end the loop, since a later one may write: "make
        // 2>/dev/null >log" passes over the first target and returns true at "log".
        if (!duplication && target != QLatin1String("/dev/null"))
            return true;
    }
    return false;
}

// Quotes are not interpreted, so a ";" inside a quoted argument counts too.
bool RiskRules::hasShellControlSyntax(const QString& command) {
    for (const QChar c : command) {
        switch (c.unicode()) {
        case ';':
        case '&':
        case '|':
        case '`':
        case '>':
        case '<':
        case '\n':
        case '\r':
            return true;
        default:
            break;
        }
    }
    // A "$" by itself is no control syntax: "echo $HOME" gives false, "echo $(date)" true.
    return command.contains(QLatin1String("$("));
}

} // namespace quorlai
