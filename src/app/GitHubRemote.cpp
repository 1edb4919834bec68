/*
 * Finds the GitHub repository a local folder belongs to and prefills a cloud task with it.
 * gitHubRepoFullName runs git in the folder and hands its output to parseGitHubRemote, which
 * reduces the address to "owner/name". A run that fails or times out gives an empty result, which
 * sendTaskToCloud turns into a note for the user.
 */
#include "app/GitHubRemote.h"

#include "agent/history/GitRunner.h"
#include "agent/process/CappedBuffer.h"
#include "agent/process/ChildProcess.h"
#include "agent/process/ChildProcessRun.h"
#include "cloud/CloudNavigation.h"

#include <QPointer>

#include <QStandardPaths>
#include <QUrl>

namespace quorlai {
namespace {

bool isHost(const QString& host) { return host.toLower() == QLatin1String(gitHubHost); }

bool isNamePart(const QString& part) {
    if (part.isEmpty() || part == u"." || part == u"..")
        return false;
    // Whole code points are tested, because a letter outside the basic plane would otherwise
    // arrive as two surrogates and fail.
    for (const char32_t c : part.toUcs4()) {
        if (!QChar::isLetterOrNumber(c) && c != U'-' && c != U'_' && c != U'.')
            return false;
    }
    return true;
}

std::optional<QString> pathOf(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    static const QStringList schemes{"https", "http", "ssh", "git", "git+ssh"};
    if (url.isValid() && schemes.contains(scheme)) {
        if (!isHost(url.host()))
            return std::nullopt;
        return url.path(QUrl::FullyDecoded);
    }
    const qsizetype colon = text.indexOf(u':');
    // An address with "://" that gets this far has an unlisted scheme or did not parse, and is not
    // tried as the scp form.
    if (colon < 0 || text.contains(QLatin1String("://")))
        return std::nullopt;
    const QStringList pieces = text.left(colon).split(u'@', Qt::SkipEmptyParts);
    const QString host = pieces.isEmpty() ? text.left(colon) : pieces.last();
    if (!isHost(host))
        return std::nullopt;
    return text.mid(colon + 1);
}

} // namespace

std::optional<QString> parseGitHubRemote(const QString& remote) {
    const QString text = remote.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    std::optional<QString> path = pathOf(text);
    if (!path)
        return std::nullopt;
    QString clean = *path;
    // Slashes go before the suffix, since ".git" is only found at the very end: "/owner/name.git/"
    // becomes "owner/name.git" and then "owner/name".
    while (clean.startsWith(u'/'))
        clean.remove(0, 1);
    while (clean.endsWith(u'/'))
        clean.chop(1);
    if (clean.endsWith(QLatin1String(".git")))
        clean.chop(4);
    // Empty parts are kept, so "owner//name" has three parts and is refused.
    const QStringList parts = clean.split(u'/');
    if (parts.size() != 2 || !isNamePart(parts[0]) || !isNamePart(parts[1]))
        return std::nullopt;
    return parts[0] + u'/' + parts[1];
}

QCoro::Task<std::optional<QString>> gitHubRepoFullName(QString folder, CancellationToken cancel,
                                                       std::chrono::milliseconds timeLimit) {
    QString git = QStandardPaths::findExecutable(QStringLiteral("git"));
    if (git.isEmpty())
        git = gitExecutablePath();
    std::shared_ptr<ChildProcess> child;
    try {
        child = ChildProcess::spawn(git, {QStringLiteral("remote"), QStringLiteral("get-url"), QStringLiteral("origin")},
                                    gitEnvironment(), folder, false);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    // A child that reads its input then meets the end of it instead of waiting.
    child->closeStandardInput();
    auto output = std::make_shared<CappedBuffer>(kGitOutputCap);
    auto error = std::make_shared<CappedBuffer>(kGitOutputCap);
    ChildProcessRunResult result;
    try {
        result = co_await followChildProcess(child, output, error, double(timeLimit.count()) / 1000.0, 1.0,
                                             std::move(cancel), 0.5);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    if (result.timedOut || result.exitStatus != 0)
        co_return std::nullopt;
    co_return parseGitHubRemote(output->text());
}

QCoro::Task<> sendTaskToCloud(QString folder, QString prompt, CloudNavigation& navigation, CancellationToken cancel) {
    QPointer<CloudNavigation> guard(&navigation);
    // The token is copied into the call, so it can still be asked after the wait.
    const std::optional<QString> repo = co_await gitHubRepoFullName(std::move(folder), cancel);
    // The navigation object may be destroyed while git runs. The reference may be used only once
    // the guard has shown that it still exists.
    if (!guard || cancel.isCancelled())
        co_return;
    CloudTaskPrefill prefill;
    prefill.repoFullName = repo;
    prefill.prompt = std::move(prompt);
    if (!repo)
        prefill.note = QString::fromLatin1(noRemoteNote);
    navigation.startNewTask(prefill);
}

} // namespace quorlai
