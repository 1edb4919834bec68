#include "agent/history/GitRunner.h"

#include "agent/process/CappedBuffer.h"
#include "agent/process/ChildProcess.h"
#include "agent/tools/CommandSandbox.h"
#include "base/Text.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

namespace quorlai {
namespace {

int startErrorNumber(const QString& program, const QString& workingDirectory) {
    const QFileInfo info(program);
    if (!info.exists())
        return ENOENT;
    if (!info.isExecutable() || info.isDir())
        return EACCES;
    const QFileInfo folder(workingDirectory);
    if (!folder.exists())
        return ENOENT;
    if (!folder.isDir())
        return ENOTDIR;
    return 0;
}

// Settings that make git start programs named by the repository's configuration (or stray global
// ones) where our runs have no use for them. Given on the command line, they win over every file.
const QStringList& hardeningOptions() {
    static const QStringList options = [] {
        QStringList list;
        for (const char* setting :
             {"core.hooksPath=/dev/null", "core.fsmonitor=false", "commit.gpgSign=false", "tag.gpgSign=false",
              "log.showSignature=false", "merge.verifySignatures=false", "gc.auto=0",
              "maintenance.auto=false", "protocol.ext.allow=never"}) {
            list += {QStringLiteral("-c"), QString::fromLatin1(setting)};
        }
        return list;
    }();
    return options;
}

// Subcommands that never run a filter or merge driver; every other one is run with the
// repository's drivers switched off.
bool runsNoDrivers(const QString& subcommand) {
    // Only commands that never look at the work tree: even write-tree cleans racy files again.
    static const QStringList quiet = {
        QStringLiteral("rev-parse"), QStringLiteral("config"),       QStringLiteral("log"),
        QStringLiteral("ls-tree"),   QStringLiteral("commit-tree"),  QStringLiteral("update-ref"),
        QStringLiteral("rev-list"),  QStringLiteral("symbolic-ref"), QStringLiteral("prune"),
        QStringLiteral("repack"),    QStringLiteral("init"),         QStringLiteral("remote"),
        QStringLiteral("branch"),    QStringLiteral("push"),         QStringLiteral("for-each-ref")};
    return quiet.contains(subcommand);
}

// The global options in front of the subcommand (such as --git-dir=), and the subcommand.
std::pair<QStringList, QString> splitSubcommand(const QStringList& args) {
    QStringList leading;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("-c") || arg == QLatin1String("-C")) {
            leading += args.mid(i, 2);
            ++i;
            continue;
        }
        if (!arg.startsWith(QLatin1Char('-')))
            return {leading, arg};
        leading.append(arg);
    }
    return {leading, QString()};
}

// "-c" settings that switch off every filter and merge driver the configuration defines, so that
// a clean, smudge or merge program named by a repository never runs for us.
QStringList driverOverrides(const QByteArray& configListing) {
    QStringList settings;
    for (const QByteArray& record : configListing.split('\0')) {
        const QString key = QString::fromUtf8(record.left(record.indexOf('\n')));
        const qsizetype lastDot = key.lastIndexOf(QLatin1Char('.'));
        if (lastDot <= 0)
            continue;
        if (key.startsWith(QLatin1String("filter."))) {
            settings.append(key + QLatin1Char('='));
            settings.append(key.left(lastDot) + QStringLiteral(".required=false"));
        } else {
            // An empty merge driver makes git give up on the whole merge; "false" reports a conflict.
            settings.append(key + QStringLiteral("=false"));
        }
    }
    settings.removeDuplicates();
    QStringList overrides;
    for (const QString& setting : std::as_const(settings))
        overrides += {QStringLiteral("-c"), setting};
    return overrides;
}

} // namespace

QString findGitExecutable(const QStringList& candidates) {
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return candidate;
    }
    return candidates.isEmpty() ? QStringLiteral("/usr/bin/git") : candidates.last();
}

QString gitExecutablePath() {
    static std::once_flag once;
    static QString path;
    std::call_once(once, [] {
        path = findGitExecutable({QStringLiteral("/usr/local/bin/git"), QStringLiteral("/usr/bin/git"),
                                  QStringLiteral("/bin/git")});
        if (!QFileInfo(path).isExecutable())
            path = QStringLiteral("/usr/bin/git");
    });
    return path;
}

QProcessEnvironment gitEnvironment(const GitEnvironment& overrides) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
          "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_COMMON_DIR", "GIT_PREFIX", "GIT_EXTERNAL_DIFF"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    environment.insert(QStringLiteral("GIT_PAGER"), QStringLiteral("cat"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
        environment.insert(it.key(), it.value());
    return environment;
}

QCoro::Task<GitResult> runCapturedProgram(QString program, QStringList args, QString workingDirectory,
                                          QProcessEnvironment environment, std::optional<QByteArray> input,
                                          qsizetype outputCap) {
    if (const int error = startErrorNumber(program, workingDirectory))
        throw ProgramStartError(program, error);

    // A child of the registry: its own process group, ended with the app at quit.
    std::shared_ptr<ChildProcess> child;
    try {
        child = ChildProcess::spawn(program, args, environment, workingDirectory, false);
    } catch (const ChildProcess::SpawnError& error) {
        throw ProgramStartError(program, error.errorNumber());
    }
    auto output = std::make_shared<CappedBuffer>(outputCap);
    auto errors = std::make_shared<CappedBuffer>(outputCap);
    auto drainOutput = child->drainStandardOutput(output);
    auto drainErrors = child->drainStandardError(errors);
    if (input && !input->isEmpty())
        co_await child->writeStandardInput(*input, true); // a failed write only means git stopped reading
    else
        child->closeStandardInput();
    co_await std::move(drainOutput);
    co_await std::move(drainErrors);

    GitResult result;
    result.code = co_await child->waitForExit();
    result.stdoutBytes = output->data();
    result.stderrBytes = errors->data();
    co_return result;
}

namespace {

// The user's global settings that decide which files git takes in from a tree, how it stores them, and who
// commits a merge. The sandbox hides the files they are kept in (tokens can sit beside them), so they go on
// the command line.
const char* const carriedSettings =
    "^(core\\.(excludesfile|attributesfile|autocrlf|eol|safecrlf|filemode|symlinks|ignorecase|"
    "precomposeunicode|bigfilethreshold|checkroundtripencoding)|safe\\.directory|user\\.(name|email))$";

struct CarriedSettings {
    QStringList options;
    QStringList files;
};

QString expandedHomePath(const QString& value, const QString& home) {
    if (value.startsWith(QLatin1String("~/")))
        return home + value.mid(1);
    return value;
}

QCoro::Task<CarriedSettings> carriedSettingsFor(QString workingDirectory, QProcessEnvironment environment) {
    // Built in its own statement: g++ 12 mishandles braced lists inside a co_await expression.
    const QStringList query = gitArgs("config", "--global", "--null", "--get-regexp", carriedSettings);
    const GitResult listed =
        co_await runCapturedProgram(gitExecutablePath(), query, workingDirectory, environment);
    const QString home = environment.value(QStringLiteral("HOME"), QDir::homePath());
    QString xdg = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
    if (xdg.isEmpty())
        xdg = home + QStringLiteral("/.config");
    // Where git looks when no file is named.
    QHash<QString, QString> files{
        {QStringLiteral("core.excludesfile"), xdg + QStringLiteral("/git/ignore")},
        {QStringLiteral("core.attributesfile"), xdg + QStringLiteral("/git/attributes")}};
    QSet<QString> named;
    CarriedSettings carried;
    for (const QByteArray& record : listed.stdoutBytes.split('\0')) {
        const qsizetype newline = record.indexOf('\n');
        if (newline <= 0)
            continue;
        const QString key = QString::fromUtf8(record.left(newline));
        QString value = QString::fromUtf8(record.mid(newline + 1));
        if (files.contains(key)) {
            value = expandedHomePath(value, home);
            if (!value.startsWith(QLatin1Char('/')))
                continue;
            files.insert(key, value);
            named.insert(key);
        }
        carried.options += {QStringLiteral("-c"), key + QLatin1Char('=') + value};
    }
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!QFileInfo(it.value()).isFile())
            continue;
        carried.files.append(it.value());
        if (!named.contains(it.key()))
            carried.options += {QStringLiteral("-c"), it.key() + QLatin1Char('=') + it.value()};
    }
    co_return carried;
}

QCoro::Task<GitResult> runGitIn(std::optional<GitWorkTree> tree, QStringList hiddenOptions, QStringList args,
                                QString workingDirectory, GitEnvironment overrides,
                                std::optional<QByteArray> input, bool allowFailure) {
    const QProcessEnvironment environment = gitEnvironment(overrides);
    QStringList fullArgs = hardeningOptions();
    fullArgs += hiddenOptions;
    const auto [leading, subcommand] = splitSubcommand(args);
    if (!runsNoDrivers(subcommand)) {
        QStringList query = fullArgs + leading;
        query += {QStringLiteral("config"), QStringLiteral("--null"), QStringLiteral("--get-regexp"),
                  QStringLiteral("^(filter\\..+\\.(clean|smudge|process)|merge\\..+\\.driver)$")};
        const GitResult drivers =
            co_await runCapturedProgram(gitExecutablePath(), query, workingDirectory, environment);
        fullArgs += driverOverrides(drivers.stdoutBytes);
    }
    QString program = gitExecutablePath();
    if (tree && !co_await CommandSandbox::unavailableReason(false)) {
        const CarriedSettings carried = co_await carriedSettingsFor(workingDirectory, environment);
        // Ahead of the hardening options: those win.
        fullArgs = carried.options + fullArgs;
        fullArgs.prepend(program);
        fullArgs = gitSandboxArguments(*tree, carried.files, workingDirectory) + fullArgs;
        program = *CommandSandbox::bubblewrapPath();
    }
    fullArgs += args;
    GitResult result =
        co_await runCapturedProgram(program, fullArgs, workingDirectory, environment, std::move(input));
    if (result.code != 0 && !allowFailure)
        throw GitError(args, std::move(result));
    co_return result;
}

} // namespace

QStringList gitSandboxArguments(const GitWorkTree& tree, const QStringList& readableFiles,
                                const QString& workingDirectory) {
    // Nothing is there but what git runs on: the system's programs, libraries and settings read-only, a fresh
    // /dev and /proc and a small /tmp, then the tree and its places. Whatever else a link in the tree names
    // is not there.
    QStringList arguments = CommandSandbox::isolationArguments();
    for (const char* name : {"/usr", "/etc", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
        const QFileInfo info(QString::fromLatin1(name));
        if (info.isSymLink()) // a merged /usr's links
            arguments << QStringLiteral("--symlink") << info.symLinkTarget() << info.filePath();
        else if (info.isDir())
            arguments << QStringLiteral("--ro-bind") << info.filePath() << info.filePath();
    }
    arguments << QStringLiteral("--dev") << QStringLiteral("/dev") << QStringLiteral("--proc")
              << QStringLiteral("/proc") << QStringLiteral("--size") << QString::number(16 << 20)
              << QStringLiteral("--tmpfs") << QStringLiteral("/tmp");
    // Each place at the path git is given and at its resolved one; outer folders before inner ones.
    std::vector<std::pair<QString, QStringList>> binds;
    const auto bind = [&binds](const QString& path, const char* option) {
        const QString given = CommandSandbox::normalizedPath(path);
        const QString target = CommandSandbox::resolvedPath(given);
        if (!QFileInfo::exists(target))
            return;
        for (const QString& at : {target, given}) {
            if (std::none_of(binds.cbegin(), binds.cend(), [&](const auto& b) { return b.first == at; }))
                binds.emplace_back(at, QStringList{QString::fromLatin1(option), target, at});
        }
    };
    bind(tree.path, tree.writesFiles ? "--bind" : "--ro-bind");
    for (const QString& folder : tree.writableFolders)
        bind(folder, "--bind");
    for (const QString& file : readableFiles)
        bind(file, "--ro-bind");
    std::stable_sort(binds.begin(), binds.end(),
                     [](const auto& a, const auto& b) { return a.first.size() < b.first.size(); });
    for (const auto& entry : binds)
        arguments += entry.second;
    // The global settings that matter came on the command line; their file is not read.
    arguments << QStringLiteral("--setenv") << QStringLiteral("GIT_CONFIG_GLOBAL")
              << QStringLiteral("/dev/null") << QStringLiteral("--chdir")
              << CommandSandbox::normalizedPath(workingDirectory) << QStringLiteral("--");
    return arguments;
}

QCoro::Task<GitResult> runGitOnWorkTree(GitWorkTree tree, QStringList args, QString workingDirectory,
                                        GitEnvironment overrides, std::optional<QByteArray> input,
                                        bool allowFailure) {
    co_return co_await runGitIn(std::move(tree), {}, std::move(args), std::move(workingDirectory),
                                std::move(overrides), std::move(input), allowFailure);
}

QCoro::Task<GitResult> runGitWithOptions(QStringList hiddenOptions, QStringList args,
                                         QString workingDirectory, GitEnvironment overrides,
                                         std::optional<QByteArray> input, bool allowFailure) {
    co_return co_await runGitIn(std::nullopt, std::move(hiddenOptions), std::move(args),
                                std::move(workingDirectory), std::move(overrides), std::move(input),
                                allowFailure);
}

QCoro::Task<GitResult> runGit(QStringList args, QString workingDirectory, GitEnvironment overrides,
                              std::optional<QByteArray> input, bool allowFailure) {
    co_return co_await runGitWithOptions({}, std::move(args), std::move(workingDirectory),
                                         std::move(overrides), std::move(input), allowFailure);
}

QCoro::Task<bool> gitIsInsideWorkTree(QString folder) {
    try {
        const GitResult result =
            co_await runGit(gitArgs("rev-parse", "--is-inside-work-tree"), folder, {}, std::nullopt, true);
        co_return result.code == 0 && text::trimmed(result.stdoutText()) == QLatin1String("true");
    } catch (const Error&) {
        co_return false;
    }
}

QStringList nulSeparatedRecords(const QString& text) {
    return text.split(QChar(0), Qt::SkipEmptyParts);
}

} // namespace quorlai
