#include "agent/history/GitRunner.h"

#include "base/Text.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <cerrno>
#include <memory>
#include <mutex>

namespace quorlai {
namespace {

// One child process whose end (exit or failure to start) can be awaited once.
class CapturedChild : public QProcess {
    Q_OBJECT
public:
    explicit CapturedChild(qsizetype cap) : m_cap(cap) {
        connect(this, &QProcess::readyReadStandardOutput, this, [this] { take(QProcess::StandardOutput); });
        connect(this, &QProcess::readyReadStandardError, this, [this] { take(QProcess::StandardError); });
        connect(this, &QProcess::finished, this, [this] { end(); });
        connect(this, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) {
                m_failedToStart = true;
                end();
            }
        });
    }

    bool ended() const { return m_ended; }
    bool failedToStart() const { return m_failedToStart; }
    QByteArray out;
    QByteArray err;

    void takeAll() {
        take(QProcess::StandardOutput);
        take(QProcess::StandardError);
    }

Q_SIGNALS:
    void done();

private:
    void take(QProcess::ProcessChannel channel) {
        setReadChannel(channel);
        QByteArray& buffer = channel == QProcess::StandardOutput ? out : err;
        while (bytesAvailable() > 0) {
            const QByteArray chunk = read(16384);
            if (chunk.isEmpty())
                break;
            const qsizetype room = m_cap - buffer.size();
            if (room > 0)
                buffer.append(chunk.left(room));
        }
    }
    void end() {
        if (m_ended)
            return;
        m_ended = true;
        Q_EMIT done();
    }

    qsizetype m_cap;
    bool m_ended = false;
    bool m_failedToStart = false;
};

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
    for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
                             "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_COMMON_DIR", "GIT_PREFIX"})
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

    auto child = std::make_unique<CapturedChild>(outputCap);
    child->setProgram(program);
    child->setArguments(args);
    child->setProcessEnvironment(environment);
    child->setWorkingDirectory(workingDirectory);
    child->start(QIODevice::ReadWrite);
    if (input && !input->isEmpty())
        child->write(*input);
    child->closeWriteChannel();

    if (!child->ended())
        co_await qCoro(child.get(), &CapturedChild::done);
    if (child->failedToStart())
        throw ProgramStartError(program, child->errorString());
    child->takeAll();

    GitResult result;
    // A child ended by a signal reports 128 plus the signal, like a shell does.
    result.code = child->exitStatus() == QProcess::CrashExit ? 128 + child->exitCode() : child->exitCode();
    result.stdoutBytes = std::move(child->out);
    result.stderrBytes = std::move(child->err);
    co_return result;
}

QCoro::Task<GitResult> runGitWithOptions(QStringList hiddenOptions, QStringList args,
                                         QString workingDirectory, GitEnvironment overrides,
                                         std::optional<QByteArray> input, bool allowFailure) {
    // A repository of the user's could name a file-system monitor program; never start it.
    QStringList fullArgs{QStringLiteral("-c"), QStringLiteral("core.fsmonitor=false")};
    fullArgs += hiddenOptions;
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

#include "GitRunner.moc"
