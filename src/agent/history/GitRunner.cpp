#include "agent/history/GitRunner.h"

#include "agent/process/CappedBuffer.h"
#include "agent/process/ChildProcess.h"
#include "base/Text.h"

#include <QFileInfo>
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

// "-c" settings that empty every filter and merge driver the configuration defines, so that a
// clean, smudge or merge program named by a repository never runs for us.
QStringList driverOverrides(const QByteArray& configListing) {
    QStringList settings;
    for (const QByteArray& record : configListing.split('\0')) {
        const QString key = QString::fromUtf8(record.left(record.indexOf('\n')));
        const qsizetype lastDot = key.lastIndexOf(QLatin1Char('.'));
        if (lastDot <= 0)
            continue;
        settings.append(key + QLatin1Char('='));
        if (key.startsWith(QLatin1String("filter.")))
            settings.append(key.left(lastDot) + QStringLiteral(".required=false"));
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

QCoro::Task<GitResult> runGitWithOptions(QStringList hiddenOptions, QStringList args,
                                         QString workingDirectory, GitEnvironment overrides,
                                         std::optional<QByteArray> input, bool allowFailure) {
    QStringList fullArgs = hardeningOptions();
    fullArgs += hiddenOptions;
    const auto [leading, subcommand] = splitSubcommand(args);
    if (!runsNoDrivers(subcommand)) {
        QStringList query = fullArgs + leading;
        query += {QStringLiteral("config"), QStringLiteral("--null"), QStringLiteral("--get-regexp"),
                  QStringLiteral("^(filter\\..+\\.(clean|smudge|process)|merge\\..+\\.driver)$")};
        const GitResult drivers = co_await runCapturedProgram(gitExecutablePath(), query, workingDirectory,
                                                              gitEnvironment(overrides));
        fullArgs += driverOverrides(drivers.stdoutBytes);
    }
    fullArgs += args;
    GitResult result = co_await runCapturedProgram(gitExecutablePath(), fullArgs, workingDirectory,
                                                   gitEnvironment(overrides), std::move(input));
    if (result.code != 0 && !allowFailure)
        throw GitError(args, std::move(result));
    co_return result;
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
