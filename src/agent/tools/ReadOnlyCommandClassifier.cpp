#include "agent/tools/ReadOnlyCommandClassifier.h"

#include "agent/workspace/WorkspaceScope.h"
#include "base/Text.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <map>
#include <sys/stat.h>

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

} // namespace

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
        } else if (!pathStaysInside(argument, scope, workingDirectory)) {
            return false;
        }
    }
    return true;
}

} // namespace quorlai
