#include "agent/tools/ReadOnlyCommandClassifier.h"

#include "agent/tools/RiskRules.h"
#include "agent/workspace/WorkspaceScope.h"
#include "base/Text.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <map>
#include <sys/stat.h>
#include <utility>

namespace quorlai {

namespace {

// The options each program may carry. Only what is known to leave files alone, run nothing else
// and stay on this side of symbolic links is listed; any other option makes the command count as
// one that may write (tree -R and -o write files, find -exec runs programs, rg --pre and -z start
// helpers, -L follows links out of the project).
struct ProgramOptions {
    // Letters allowed in a short-option cluster such as -la; digits are always allowed there.
    QString shortLetters;
    QSet<QString> longOptions;
    // find: whole single-dash words such as -name instead of letter clusters.
    QSet<QString> words;
};

QSet<QString> set(std::initializer_list<const char*> items) {
    QSet<QString> result;
    for (const char* item : items)
        result.insert(QString::fromLatin1(item));
    return result;
}

const std::map<QString, ProgramOptions>& programs() {
    static const std::map<QString, ProgramOptions> table = [] {
        const auto headTailLong =
            set({"--bytes", "--lines", "--quiet", "--silent", "--verbose", "--zero-terminated"});
        std::map<QString, ProgramOptions> t;
        t[QStringLiteral("ls")] = {QStringLiteral("aAbBcCdfFgGhiklmnopqQrRsStuUvxXZ1"),
                                   set({"--all",
                                        "--almost-all",
                                        "--human-readable",
                                        "--si",
                                        "--recursive",
                                        "--reverse",
                                        "--classify",
                                        "--directory",
                                        "--inode",
                                        "--numeric-uid-gid",
                                        "--size",
                                        "--literal",
                                        "--quote-name",
                                        "--escape",
                                        "--full-time",
                                        "--group-directories-first",
                                        "--no-group",
                                        "--color",
                                        "--author",
                                        "--ignore-backups",
                                        "--hide-control-chars",
                                        "--show-control-chars",
                                        "--context"}),
                                   {}};
        t[QStringLiteral("cat")] = {QStringLiteral("AbeEnstTuv"),
                                    set({"--number", "--number-nonblank", "--show-all", "--show-ends",
                                         "--show-tabs", "--squeeze-blank", "--show-nonprinting"}),
                                    {}};
        // tail -f never ends, so it is left to the user as well.
        t[QStringLiteral("head")] = {QStringLiteral("cnqvz"), headTailLong, {}};
        t[QStringLiteral("tail")] = {QStringLiteral("cnqvz"), headTailLong, {}};
        t[QStringLiteral("wc")] = {QStringLiteral("cmlLw"),
                                   set({"--bytes", "--chars", "--lines", "--words", "--max-line-length"}),
                                   {}};
        t[QStringLiteral("pwd")] = {QStringLiteral("LP"), set({"--logical", "--physical"}), {}};
        t[QStringLiteral("echo")] = {QStringLiteral("neE"), {}, {}};
        t[QStringLiteral("which")] = {QStringLiteral("as"), {}, {}};
        t[QStringLiteral("tree")] = {
            QStringLiteral("adfixpsughDFqNvrtcCnASJXLPIQU"),
            set({"--noreport", "--dirsfirst", "--du", "--prune", "--gitignore", "--matchdirs",
                 "--ignore-case", "--filelimit", "--si", "--inodes", "--device"}),
            {}};
        t[QStringLiteral("rg")] = {QStringLiteral("isSwxvclnNoquUFPaABCegtTmMjEr0bpHf"),
                                   set({"--ignore-case",
                                        "--smart-case",
                                        "--case-sensitive",
                                        "--word-regexp",
                                        "--line-regexp",
                                        "--invert-match",
                                        "--count",
                                        "--count-matches",
                                        "--files",
                                        "--files-with-matches",
                                        "--files-without-match",
                                        "--line-number",
                                        "--no-line-number",
                                        "--only-matching",
                                        "--quiet",
                                        "--hidden",
                                        "--no-ignore",
                                        "--no-ignore-vcs",
                                        "--no-ignore-parent",
                                        "--no-ignore-dot",
                                        "--fixed-strings",
                                        "--multiline",
                                        "--type",
                                        "--type-not",
                                        "--glob",
                                        "--iglob",
                                        "--max-count",
                                        "--max-depth",
                                        "--context",
                                        "--before-context",
                                        "--after-context",
                                        "--heading",
                                        "--no-heading",
                                        "--color",
                                        "--json",
                                        "--vimgrep",
                                        "--column",
                                        "--stats",
                                        "--trim",
                                        "--text",
                                        "--binary",
                                        "--no-messages",
                                        "--null",
                                        "--regexp",
                                        "--with-filename",
                                        "--no-filename",
                                        "--pcre2",
                                        "--byte-offset",
                                        "--pretty",
                                        "--max-columns",
                                        "--one-file-system",
                                        "--type-list",
                                        "--sort",
                                        "--sortr",
                                        "--replace",
                                        "--passthru",
                                        "--unrestricted",
                                        "--file"}),
                                   {}};
        t[QStringLiteral("grep")] = {QStringLiteral("iyvwxclLoqsnhHbZzrEFGPefABCmaIdDTU"),
                                     set({"--ignore-case",
                                          "--no-ignore-case",
                                          "--invert-match",
                                          "--word-regexp",
                                          "--line-regexp",
                                          "--count",
                                          "--files-with-matches",
                                          "--files-without-match",
                                          "--only-matching",
                                          "--quiet",
                                          "--silent",
                                          "--no-messages",
                                          "--line-number",
                                          "--no-filename",
                                          "--with-filename",
                                          "--byte-offset",
                                          "--null",
                                          "--null-data",
                                          "--recursive",
                                          "--extended-regexp",
                                          "--fixed-strings",
                                          "--basic-regexp",
                                          "--perl-regexp",
                                          "--regexp",
                                          "--file",
                                          "--after-context",
                                          "--before-context",
                                          "--context",
                                          "--max-count",
                                          "--text",
                                          "--color",
                                          "--colour",
                                          "--initial-tab",
                                          "--binary",
                                          "--line-buffered"}),
                                     {}};
        // file -C writes a compiled magic file, -p rewrites access times, -z and -L reach beyond
        // the named file.
        t[QStringLiteral("file")] = {
            QStringLiteral("bikhNnrsE0e"),
            set({"--brief", "--mime", "--mime-type", "--mime-encoding", "--keep-going", "--no-dereference",
                 "--no-pad", "--no-buffer", "--raw", "--special-files", "--extension", "--print0"}),
            {}};
        t[QStringLiteral("stat")] = {QStringLiteral("ft"), set({"--file-system", "--terse"}), {}};
        t[QStringLiteral("du")] = {
            QStringLiteral("abchkmsxSl0dPt"),
            set({"--all", "--apparent-size", "--bytes", "--total", "--human-readable", "--si", "--summarize",
                 "--one-file-system", "--separate-dirs", "--count-links", "--null", "--max-depth",
                 "--no-dereference", "--threshold"}),
            {}};
        t[QStringLiteral("df")] = {
            QStringLiteral("ahHiklPTtx"),
            set({"--all", "--human-readable", "--si", "--inodes", "--local", "--portability", "--print-type",
                 "--total", "--type", "--exclude-type"}),
            {}};
        t[QStringLiteral("find")] = {{},
                                     {},
                                     set({"-name",
                                          "-iname",
                                          "-path",
                                          "-ipath",
                                          "-wholename",
                                          "-iwholename",
                                          "-type",
                                          "-maxdepth",
                                          "-mindepth",
                                          "-size",
                                          "-empty",
                                          "-newer",
                                          "-mtime",
                                          "-mmin",
                                          "-atime",
                                          "-amin",
                                          "-ctime",
                                          "-cmin",
                                          "-used",
                                          "-perm",
                                          "-user",
                                          "-group",
                                          "-uid",
                                          "-gid",
                                          "-nouser",
                                          "-nogroup",
                                          "-links",
                                          "-inum",
                                          "-samefile",
                                          "-readable",
                                          "-writable",
                                          "-executable",
                                          "-regex",
                                          "-iregex",
                                          "-regextype",
                                          "-lname",
                                          "-ilname",
                                          "-fstype",
                                          "-print",
                                          "-print0",
                                          "-ls",
                                          "-prune",
                                          "-quit",
                                          "-true",
                                          "-false",
                                          "-not",
                                          "-and",
                                          "-or",
                                          "-a",
                                          "-o",
                                          "-depth",
                                          "-xdev",
                                          "-mount",
                                          "-noleaf",
                                          "-daystart",
                                          "-P",
                                          "-ignore_readdir_race",
                                          "-noignore_readdir_race"})};
        return t;
    }();
    return table;
}

const QString forbiddenCharacters = QStringLiteral(";&|><`$\n\r\\(){}=[]*?~!#^%");

bool isSafeByte(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
           QStringView(u"_./:@,+-").contains(c);
}

bool isDigits(QStringView text) {
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (!c.isDigit() || c.unicode() > 127)
            return false;
    }
    return true;
}

bool optionIsHarmless(const ProgramOptions& options, const QString& option) {
    static const QSet<QString> everywhere = set({"--", "--help", "--version"});
    if (everywhere.contains(option))
        return true;
    if (!options.words.isEmpty()) {
        if (options.words.contains(option))
            return true;
        // A numeric value of a find test, as in -mtime -7 or -size -10k.
        QStringView value = QStringView(option).mid(1);
        if (!value.isEmpty() && value.back().isLetter())
            value.chop(1);
        return isDigits(value);
    }
    if (option.startsWith(QLatin1String("--")))
        return options.longOptions.contains(option);
    if (option.size() < 2)
        return false;
    for (const QChar c : QStringView(option).mid(1)) {
        if (!(c.unicode() < 128 && c.isDigit()) && !options.shortLetters.contains(c))
            return false;
    }
    return true;
}

bool pathStaysInside(const QString& argument, const WorkspaceScope& scope, const QString& workingDirectory) {
    if (argument.startsWith(QLatin1Char('/')))
        return false;
    if (argument.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return false;
    QString directory;
    try {
        directory = scope.resolve(workingDirectory);
    } catch (const WorkspaceScopeError&) {
        return false;
    }
    const QString resolved = resolvingSymlinks(directory + QLatin1Char('/') + argument);
    if (!pathIsWithin(resolved, scope.root()))
        return false;
    struct stat info {};
    if (::lstat(QFile::encodeName(resolved).constData(), &info) != 0)
        return true; // nothing there yet: nothing to leak
    return !S_ISLNK(info.st_mode);
}

// Splits a command line into the words of each command: letters, digits and "_./:@,+-=%", and
// single or double quotes around the same characters and spaces. Anything the shell would expand,
// escape or glob gives nothing. `joined` also takes commands joined by "&&", ";" or line breaks, and
// quotes around any text but, in double quotes, "$", backtick and backslash. `afterAnd` gets, for
// each command, whether "&&" joined it to the one before.
std::optional<std::vector<QStringList>> commandWords(const QString& line, bool joined,
                                                     std::vector<bool>* afterAnd = nullptr) {
    std::vector<QStringList> commands(1);
    std::vector<bool> joins{false};
    QString word;
    bool inWord = false;
    bool endsWithAnd = false;
    QChar quote;
    const auto plain = [](QChar c) {
        return isSafeByte(c) || c == QLatin1Char('=') || c == QLatin1Char('%');
    };
    const auto endWord = [&] {
        if (inWord)
            commands.back().append(std::exchange(word, QString()));
        inWord = false;
    };
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (!quote.isNull()) {
            const bool expands = quote == QLatin1Char('"') &&
                                 (c == QLatin1Char('$') || c == QLatin1Char('`') || c == QLatin1Char('\\'));
            if (c == quote)
                quote = QChar();
            else if (joined ? !expands : (c == QLatin1Char(' ') || plain(c)))
                word += c;
            else
                return std::nullopt;
            continue;
        }
        const bool joinsWithAnd =
            joined && c == QLatin1Char('&') && i + 1 < line.size() && line[i + 1] == QLatin1Char('&');
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            endWord();
        } else if (joinsWithAnd || (joined && (c == QLatin1Char(';') || c == QLatin1Char('\n')))) {
            endWord();
            if (commands.back().isEmpty())
                return std::nullopt;
            commands.emplace_back();
            joins.push_back(joinsWithAnd);
            endsWithAnd = joinsWithAnd;
            if (joinsWithAnd)
                ++i;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            inWord = true;
        } else if (plain(c)) {
            word += c;
            inWord = true;
        } else {
            return std::nullopt;
        }
    }
    endWord();
    if (!quote.isNull())
        return std::nullopt;
    // A trailing ";" or line break ends the last command; a trailing "&&" waits for one.
    if (commands.back().isEmpty() && commands.size() > 1 && !endsWithAnd) {
        commands.pop_back();
        joins.pop_back();
    }
    if (joined && commands.back().isEmpty())
        return std::nullopt;
    if (afterAnd)
        *afterAnd = std::move(joins);
    return commands;
}

// The words of one command of plain words.
std::optional<QStringList> plainWords(const QString& command) {
    std::optional<std::vector<QStringList>> commands = commandWords(command, false);
    if (!commands)
        return std::nullopt;
    return commands->front();
}

// Options that make a program run another one or write somewhere else. Long names match their
// abbreviations too (git and GNU tools accept any unambiguous prefix).
struct DangerousOptions {
    QSet<QString> longNames;
    QString shortLetters;
    // For tools that take no abbreviations ("--target" is not "--target-dir").
    bool wholeLongNames = false;
};

bool longOptionIsAmong(const QString& word, const QSet<QString>& names) {
    const QString name = word.section(QLatin1Char('='), 0, 0);
    if (name.size() <= 2)
        return false;
    for (const QString& dangerous : names) {
        if (dangerous.startsWith(name))
            return true;
    }
    return false;
}

bool hasDangerousOption(const QStringList& arguments, const DangerousOptions& options) {
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--"))
            break;
        if (argument.startsWith(QLatin1String("--"))) {
            if (options.wholeLongNames ? options.longNames.contains(argument.section(QLatin1Char('='), 0, 0))
                                       : longOptionIsAmong(argument, options.longNames))
                return true;
        } else if (argument.startsWith(QLatin1Char('-'))) {
            for (const QChar c : QStringView(argument).mid(1)) {
                if (options.shortLetters.contains(c))
                    return true;
            }
        }
    }
    return false;
}

// The arguments that are not options.
QStringList operandsOf(const QStringList& arguments) {
    QStringList operands;
    for (const QString& argument : arguments) {
        if (!argument.startsWith(QLatin1Char('-')))
            operands.append(argument);
    }
    return operands;
}

// Whether git branch or tag makes, moves or deletes one rather than listing them.
bool branchOrTagWrites(const QStringList& rest) {
    const bool listing = rest.contains(QStringLiteral("--list")) || rest.contains(QStringLiteral("-l")) ||
                         rest.contains(QStringLiteral("--show-current"));
    return !operandsOf(rest).isEmpty() && !listing;
}

// Whether git stash changes the stash or the work tree rather than showing it.
bool stashWrites(const QStringList& rest) {
    const QStringList operands = operandsOf(rest);
    return operands.isEmpty() ||
           (operands.first() != QLatin1String("list") && operands.first() != QLatin1String("show"));
}

// git: only harmless global options before the subcommand (-c, -C, --git-dir, --exec-path and the
// rest can run any program or reach another repository), and only subcommands that read, with none
// of the options that write a file, read one outside the repository or run a configured program. A
// subcommand missing here (an alias from the repository's configuration among them) is asked.
bool gitRunsOnlyItself(const QStringList& arguments) {
    static const QSet<QString> harmlessGlobal =
        set({"--no-pager", "-P", "--no-optional-locks", "--literal-pathspecs", "--glob-pathspecs",
             "--noglob-pathspecs", "--icase-pathspecs", "--no-replace-objects", "--version"});
    static const QSet<QString> readingCommands =
        set({"status",    "log",       "diff",        "show",      "blame",       "annotate",  "shortlog",
             "describe",  "rev-parse", "rev-list",    "ls-files",  "ls-tree",     "cat-file",  "grep",
             "whatchanged", "name-rev", "merge-base", "for-each-ref", "show-ref", "show-branch",
             "check-ignore", "check-attr", "diff-tree", "diff-files", "diff-index", "range-diff",
             "count-objects", "version", "branch", "tag", "remote", "stash", "reflog"});
    static const QSet<QString> refusedLong = set({"--output",
                                                  "--output-directory",
                                                  "--exec",
                                                  "--ext-diff",
                                                  "--textconv",
                                                  "--filters",
                                                  "--open-files-in-pager",
                                                  "--no-index",
                                                  "--contents",
                                                  "--config",
                                                  "--config-env",
                                                  "--git-dir",
                                                  "--work-tree",
                                                  "--exec-path",
                                                  "--edit-description",
                                                  "--set-upstream-to",
                                                  "--unset-upstream",
                                                  "--delete",
                                                  "--move",
                                                  "--copy",
                                                  "--force",
                                                  "--create-reflog",
                                                  "--track",
                                                  "--annotate",
                                                  "--sign",
                                                  "--local-user",
                                                  "--file",
                                                  "--message",
                                                  "--verify",
                                                  "--batch-command"});
    static const std::map<QString, QString> refusedShort{
        {QStringLiteral("grep"), QStringLiteral("Of")},
        {QStringLiteral("blame"), QStringLiteral("S")},
        {QStringLiteral("branch"), QStringLiteral("dDmMcCftu")},
        {QStringLiteral("tag"), QStringLiteral("dfasumFv")},
        {QStringLiteral("show-ref"), QStringLiteral("")}};

    qsizetype index = 0;
    while (index < arguments.size() && arguments[index].startsWith(QLatin1Char('-'))) {
        if (!harmlessGlobal.contains(arguments[index]))
            return false;
        ++index;
    }
    if (index == arguments.size())
        return true;
    const QString& subcommand = arguments[index];
    if (!readingCommands.contains(subcommand))
        return false;
    const QStringList rest = arguments.mid(index + 1);
    const QStringList operands = operandsOf(rest);
    // Those that also write: only their listing forms.
    if (subcommand == QLatin1String("branch") || subcommand == QLatin1String("tag")) {
        if (branchOrTagWrites(rest))
            return false;
    } else if (subcommand == QLatin1String("remote")) {
        if (!operands.isEmpty() && operands.first() != QLatin1String("get-url"))
            return false;
    } else if (subcommand == QLatin1String("stash")) {
        if (stashWrites(rest))
            return false;
    } else if (subcommand == QLatin1String("reflog")) {
        if (!operands.isEmpty() && operands.first() != QLatin1String("show"))
            return false;
    }
    const auto letters = refusedShort.find(subcommand);
    const DangerousOptions dangerous{refusedLong,
                                     letters == refusedShort.end() ? QString() : letters->second};
    return !hasDangerousOption(rest, dangerous);
}

// Whether a git invocation's subcommand, given its arguments, writes the repository's files: its
// index, objects, refs or configuration. Absent for a subcommand not known here (an alias among
// them), or an option that runs another program.
std::optional<bool> gitSubcommandWrites(const QString& subcommand, const QStringList& rest) {
    static const QSet<QString> writing =
        set({"add", "am", "checkout", "cherry-pick", "commit", "fetch", "merge", "mv", "pull", "rebase",
             "reset", "revert", "rm", "switch", "update-index", "update-ref"});
    static const QSet<QString> reading = set({"status", "diff", "log", "show"});
    static const QSet<QString> running = set({"--exec", "--upload-pack", "--receive-pack", "--config"});
    for (const QString& argument : rest) {
        if (argument == QLatin1String("--"))
            break;
        if (longOptionIsAmong(argument, running) ||
            (subcommand == QLatin1String("rebase") && argument.startsWith(QLatin1String("-x"))))
            return std::nullopt;
    }
    if (writing.contains(subcommand))
        return true;
    if (reading.contains(subcommand))
        return false;
    if (subcommand == QLatin1String("branch") || subcommand == QLatin1String("tag"))
        return branchOrTagWrites(rest);
    if (subcommand == QLatin1String("stash"))
        return stashWrites(rest);
    if (subcommand == QLatin1String("restore"))
        return rest.contains(QStringLiteral("--staged")) || rest.contains(QStringLiteral("-S"));
    return std::nullopt;
}

// The simple commands of a command line, each as its own text: split at ";", "&&", "||", "|",
// line breaks and the parentheses and braces of subshells and groups, with redirections left out
// and comments dropped. Quotes, "$(...)" and backticks stay within their word. Absent for what
// cannot be split with confidence: an open quote or parenthesis, a here-document, a command sent
// to the background, or a line that ends waiting for one more command.
std::optional<QStringList> simpleCommands(const QString& line) {
    QStringList commands;
    QString current;
    QString word;
    bool waiting = false;
    const auto endWord = [&] {
        if (!word.isEmpty())
            current += (current.isEmpty() ? QString() : QStringLiteral(" ")) + std::exchange(word, QString());
    };
    const auto endCommand = [&] {
        endWord();
        static const QSet<QString> keywords =
            set({"{", "}", "!", "if", "then", "else", "elif", "fi", "do", "done", "while", "until"});
        QString trimmed = text::trimmed(current);
        // Reserved words that open or close a group lead into the command they hold.
        for (;;) {
            const qsizetype space = trimmed.indexOf(QLatin1Char(' '));
            const QString first = space < 0 ? trimmed : trimmed.left(space);
            if (first.isEmpty() || !keywords.contains(first))
                break;
            trimmed = space < 0 ? QString() : text::trimmed(trimmed.mid(space + 1));
        }
        if (!trimmed.isEmpty())
            commands.append(trimmed);
        current.clear();
    };
    // Copies a quoted text or substitution starting at `i` into the word; false when it never ends.
    const auto takeEnclosed = [&](qsizetype& i) {
        const QChar open = line[i];
        if (open == QLatin1Char('\'') || open == QLatin1Char('"') || open == QLatin1Char('`')) {
            word += open;
            for (++i; i < line.size(); ++i) {
                word += line[i];
                if (line[i] == QLatin1Char('\\') && open != QLatin1Char('\'') && i + 1 < line.size())
                    word += line[++i];
                else if (line[i] == open)
                    return true;
            }
            return false;
        }
        // "$(": to its matching parenthesis.
        int depth = 0;
        for (; i < line.size(); ++i) {
            word += line[i];
            if (line[i] == QLatin1Char('('))
                ++depth;
            else if (line[i] == QLatin1Char(')') && --depth == 0)
                return true;
        }
        return false;
    };
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        const QChar next = i + 1 < line.size() ? line[i + 1] : QChar();
        if (c == QLatin1Char('\\')) {
            word += c;
            if (i + 1 < line.size())
                word += line[++i];
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`') ||
            (c == QLatin1Char('$') && next == QLatin1Char('('))) {
            if (!takeEnclosed(i))
                return std::nullopt;
            waiting = false;
            continue;
        }
        if (c == QLatin1Char('#') && word.isEmpty()) {
            while (i + 1 < line.size() && line[i + 1] != QLatin1Char('\n'))
                ++i;
            continue;
        }
        const bool redirection = c == QLatin1Char('>') || c == QLatin1Char('<') ||
                                 (c == QLatin1Char('&') && next == QLatin1Char('>'));
        if (redirection) {
            if (c == QLatin1Char('<') && next == QLatin1Char('<'))
                return std::nullopt;
            // A descriptor number before it belongs to the operator.
            if (isDigits(word))
                word.clear();
            endWord();
            while (i + 1 < line.size() && QStringView(u"<>&|").contains(line[i + 1]))
                ++i;
            while (i + 1 < line.size() &&
                   (line[i + 1] == QLatin1Char(' ') || line[i + 1] == QLatin1Char('\t')))
                ++i;
            // The target word is left out with the operator.
            while (i + 1 < line.size() && !QStringView(u" \t\n;&|()").contains(line[i + 1]))
                ++i;
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            endWord();
        } else if (c == QLatin1Char(';') || c == QLatin1Char('\n') || c == QLatin1Char('|') ||
                   c == QLatin1Char('(') || c == QLatin1Char(')') || c == QLatin1Char('&')) {
            const bool doubled = (c == QLatin1Char('&') || c == QLatin1Char('|')) && next == c;
            if (c == QLatin1Char('&') && !doubled)
                return std::nullopt; // in the background: it would outlive the approval's run
            endCommand();
            waiting = doubled || c == QLatin1Char('|') || c == QLatin1Char('(');
            if (doubled)
                ++i;
        } else {
            word += c;
            waiting = false;
        }
    }
    endCommand();
    if (waiting)
        return std::nullopt;
    return commands;
}

} // namespace

namespace {

// Programs that run no other program and at most make empty files or folders, whatever the
// arguments; with the programs the read-only check knows, git's reading forms and tar's
// non-running forms, the only ones an "allow always" answer covers whole.
const QSet<QString>& selfContainedPrograms() {
    static const QSet<QString> names =
        set({"diff",     "cmp",      "comm",  "basename", "dirname", "realpath",  "readlink",  "date",
             "true",     "false",    "mkdir", "touch",    "nproc",   "whoami",    "id",        "uname",
             "hostname", "printenv", "cksum", "md5sum",   "sha1sum", "sha256sum", "sha512sum", "b2sum"});
    return names;
}

// Build tools whose subcommands are built in, with the subcommands an answer may cover and the
// options that make them run or build something else (another manifest, a runner or wrapper from
// configuration given on the line). The key names program and subcommand; a project's own scripts
// ("npm run", make targets) and runners of any program ("poetry run", "cargo run") get none.
struct BuiltInSubcommands {
    QSet<QString> subcommands;
    DangerousOptions refused;
};

const std::map<QString, BuiltInSubcommands>& builtInSubcommands() {
    static const std::map<QString, BuiltInSubcommands> table{
        {QStringLiteral("cargo"),
         {set({"build", "check", "test", "clippy", "fmt", "doc", "bench", "tree", "metadata"}),
          {set({"--config", "--manifest-path", "--target-dir", "--artifact-dir", "--out-dir"}),
           QStringLiteral("ZC"), true}}},
    };
    return table;
}

bool isSystemProgramPath(const QString& program) {
    const QString folder = program.section(QLatin1Char('/'), 0, -2);
    return folder == QLatin1String("/usr/bin") || folder == QLatin1String("/bin") ||
           folder == QLatin1String("/usr/local/bin");
}

} // namespace

std::optional<QString> alwaysAllowProgram(const QString& command) {
    const std::optional<QStringList> words = plainWords(command);
    if (!words || words->isEmpty())
        return std::nullopt;
    const QString& program = words->first();
    // "NAME=value program" hands the program an environment of the model's choosing; a program
    // named by a path outside the system's folders is whatever a write left there.
    if (program.contains(QLatin1Char('=')) || program.startsWith(QLatin1Char('-')) ||
        (program.contains(QLatin1Char('/')) && !isSystemProgramPath(program)))
        return std::nullopt;
    const QString name = program.section(QLatin1Char('/'), -1);
    if (name.isEmpty())
        return std::nullopt;
    const QStringList arguments = words->mid(1);

    if (name == QLatin1String("git"))
        return gitRunsOnlyItself(arguments) ? std::optional(program) : std::nullopt;
    if (name == QLatin1String("tar")) {
        // -C and absolute names write wherever they say.
        if (hasDangerousOption(
                arguments, {set({"--to-command", "--use-compress-program", "--checkpoint-action",
                                 "--info-script", "--new-volume-script", "--rsh-command", "--rmt-command",
                                 "--directory", "--absolute-names"}),
                            QStringLiteral("IFCP")}))
            return std::nullopt;
        // The old form bundles the letters without a dash: "tar xCf dir a.tar".
        if (!arguments.isEmpty() && !arguments.first().startsWith(QLatin1Char('-')) &&
            arguments.first().contains(QRegularExpression(QStringLiteral("[CPIF]"))))
            return std::nullopt;
        return program;
    }
    if (const auto known = programs().find(name); known != programs().end()) {
        // The programs the read-only check knows: every option must be one of their harmless ones
        // (find -exec and -delete, rg --pre, tree -o, file -C are not).
        for (const QString& argument : arguments) {
            if (argument == QLatin1String("--"))
                break;
            if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-"))
                continue;
            const QString option = argument.startsWith(QLatin1String("--"))
                                       ? argument.section(QLatin1Char('='), 0, 0)
                                       : argument;
            if (!optionIsHarmless(known->second, option))
                return std::nullopt;
        }
        return program;
    }
    if (selfContainedPrograms().contains(name))
        return program;
    if (const auto tool = builtInSubcommands().find(name); tool != builtInSubcommands().end()) {
        // The subcommand comes first: options before it ("+toolchain", "--config") choose what runs.
        if (arguments.isEmpty() || !tool->second.subcommands.contains(arguments.first()) ||
            hasDangerousOption(arguments.mid(1), tool->second.refused))
            return std::nullopt;
        return program + QLatin1Char(' ') + arguments.first();
    }
    return std::nullopt;
}

bool isReadOnlyCommand(const QString& command, const QString& root, const QString& workingDirectory) {
    if (text::trimmed(command).isEmpty())
        return false;
    for (const QChar c : command) {
        if (forbiddenCharacters.contains(c))
            return false;
    }

    QStringList words;
    for (QString word : command.split(QRegularExpression(QStringLiteral("[ \t]+")), Qt::SkipEmptyParts)) {
        if (word.size() >= 2 && (word.front() == QLatin1Char('\'') || word.front() == QLatin1Char('"')) &&
            word.back() == word.front())
            word = word.mid(1, word.size() - 2);
        if (word.isEmpty())
            return false;
        for (const QChar c : word) {
            if (!isSafeByte(c))
                return false;
        }
        words.append(word);
    }
    if (words.isEmpty())
        return false;
    const auto program = programs().find(words.first());
    if (program == programs().end())
        return false;

    const WorkspaceScope scope(root);
    try {
        scope.resolve(workingDirectory);
    } catch (const WorkspaceScopeError&) {
        return false;
    }

    for (const QString& argument : words.mid(1)) {
        if (argument.startsWith(QLatin1Char('-'))) {
            if (argument.contains(QLatin1Char('/')) || !optionIsHarmless(program->second, argument))
                return false;
            // A letter that takes a value takes the rest of its cluster (grep -fFILE): whichever
            // letter that is, the rest must stay inside as a path would.
            if (!argument.startsWith(QLatin1String("--")) && program->second.words.isEmpty()) {
                for (qsizetype start = 2; start < argument.size(); ++start) {
                    if (!pathStaysInside(argument.mid(start), scope, workingDirectory))
                        return false;
                }
            }
        } else if (!pathStaysInside(argument, scope, workingDirectory)) {
            return false;
        }
    }
    return true;
}

std::optional<std::vector<GitInvocation>> gitInvocations(const QString& command) {
    std::vector<bool> afterAnd;
    const std::optional<std::vector<QStringList>> commands = commandWords(command, true, &afterAnd);
    if (!commands)
        return std::nullopt;
    std::vector<GitInvocation> invocations;
    for (size_t i = 0; i < commands->size(); ++i) {
        const QStringList& words = (*commands)[i];
        if (words.first().section(QLatin1Char('/'), -1) != QLatin1String("git"))
            return std::nullopt;
        invocations.push_back(GitInvocation{words.mid(1), afterAnd[i]});
    }
    return invocations;
}

QStringList gitRepositoryWrites(const QString& command) {
    const std::optional<QStringList> commands = simpleCommands(command);
    if (!commands)
        return {};
    static const QSet<QString> changesFolder = set({"cd", "pushd", "popd"});
    QStringList writes;
    for (const QString& simple : *commands) {
        // Quoted text may hold anything but an expansion.
        const std::optional<std::vector<QStringList>> parsed = commandWords(simple, true);
        const std::optional<QStringList> words =
            parsed && parsed->size() == 1 ? std::optional(parsed->front()) : std::nullopt;
        const bool isGit = words && words->first().section(QLatin1Char('/'), -1) == QLatin1String("git");
        if (!isGit) {
            // Git hidden in another program's words, or run from another folder, cannot be told apart
            // from the project's.
            if (RiskRules::containsWord(simple, QStringLiteral("git")) ||
                (words && changesFolder.contains(words->first())))
                return {};
            continue;
        }
        // Global options could reach another repository or run a program: none but the pager's.
        qsizetype index = 1;
        while (index < words->size() &&
               (words->at(index) == QLatin1String("--no-pager") || words->at(index) == QLatin1String("-P")))
            ++index;
        if (index == words->size())
            return {};
        const QString& subcommand = words->at(index);
        const std::optional<bool> writesFiles = gitSubcommandWrites(subcommand, words->mid(index + 1));
        if (!writesFiles)
            return {};
        if (*writesFiles && !writes.contains(subcommand))
            writes.append(subcommand);
    }
    return writes;
}

} // namespace quorlai
