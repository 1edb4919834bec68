/*
 * Runs git to give an agent session its own branch and worktree, and to bring the work back from
 * there. create() makes both and returns a state that the other steps work from. Work leaves as a
 * patch laid on the main checkout, as a merge there, or as a push that a pull request can follow.
 * The patch is built through a temporary index, so what is staged in the worktree stays as it was,
 * while merge and push first commit pending changes. discard() belongs at the end, since the other
 * steps need the worktree folder.
 */
#include "agent/history/WorktreeSession.h"

#include "agent/process/LoginShell.h"
#include "agent/tools/CommandSandbox.h"
#include "agent/workspace/WorkspaceScope.h"
#include "base/Text.h"
#include "platform/AppDataFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

namespace quorlai {
namespace {

// Git ends its output with a newline, which has to go before an id or path can serve as an
// argument to the next command.
QString trimmedGitOutput(const GitResult& result) {
    return text::trimmed(result.stdoutText());
}

bool isUrlPathAllowed(char32_t c) {
    // The test for c < 128 must come before the cast to char. Without it U+012D would be cut down
    // to 0x2D and pass as a plain dash.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c < 128 && std::string_view("-_.!~*'()").find(char(c)) != std::string_view::npos);
}

// Walks whole code points, so a surrogate pair is never split, and writes a refused one as its
// UTF-8 bytes: "é" becomes "%C3%A9". The cast to uchar keeps bytes above 127 from turning
// negative, and the padding makes a newline "%0A" rather than "%A".
QString percentEncode(const QString& text, bool (*allowed)(char32_t)) {
    QString out;
    for (const char32_t c : text.toUcs4()) {
        if (allowed(c)) {
            out += QString::fromUcs4(&c, 1);
            continue;
        }
        for (const char byte : QString::fromUcs4(&c, 1).toUtf8())
            out += QLatin1Char('%') +
                   QString::number(uchar(byte), 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    return out;
}

// Letters, digits and marks of any script pass unencoded here, unlike in isUrlPathAllowed(). The
// space passes only so that form() can turn it into a plus afterwards.
bool isFormAllowed(char32_t c) {
    if (c == '*' || c == '-' || c == '.' || c == '_' || c == ' ')
        return true;
    return QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

// A real plus is already "%2B" by the time spaces are replaced, so the two stay distinct: "a+b c"
// gives "a%2Bb+c".
QString form(const QString& text) {
    return percentEncode(text, isFormAllowed).replace(QLatin1Char(' '), QLatin1Char('+'));
}

QString enc(const QString& text) {
    return percentEncode(text, isUrlPathAllowed);
}

// Deletes a folder when the scope ends, whichever way it ends.
struct FolderRemover {
    QString path;
    ~FolderRemover() { QDir(path).removeRecursively(); }
};

// Git refuses to commit without a name and an e-mail address; its own text speaks of files the
// user has never heard of, so the merge says what to set instead.
bool lacksIdentity(const QString& gitText) {
    // Phrases from git's English messages, compared without regard to case. One match is enough.
    for (const char* sign : {"Please tell me who you are", "empty ident name", "identity unknown",
                             "unable to auto-detect email address", "auto-detection is disabled"})
        if (gitText.contains(QLatin1String(sign), Qt::CaseInsensitive))
            return true;
    return false;
}

const QString identityMessage = QStringLiteral(
    "Git needs your name and e-mail address to record the merge. Set them in a terminal with "
    "git config --global user.name \"Your Name\" and git config --global user.email \"you@example.com\", "
    "then merge again.");

} // namespace

// Turns free text into lower-case ASCII letters, digits and single dashes, at most 40 characters
// long. "Café Menu!" decomposes to "e" plus an accent, loses the accent, becomes "cafe-menu-" and
// ends as "cafe-menu". Text with no usable character, such as "!!!", gives "session".
QString worktreeBranchSlug(const QString& text) {
    QString folded;
    for (const char32_t c : text.normalized(QString::NormalizationForm_KD).toUcs4()) {
        // Combining accents are dropped before the dash rule below sees them; otherwise every
        // accented letter would be followed by a dash.
        if (c >= 0x300 && c <= 0x36f)
            continue;
        folded += QString::fromUcs4(&c, 1);
    }
    folded = folded.toLower();
    QString slug;
    bool lastWasSeparator = false;
    for (const char32_t c : folded.toUcs4()) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            slug += QChar(char16_t(c));
            lastWasSeparator = false;
        } else if (!lastWasSeparator) {
            slug += QLatin1Char('-');
            lastWasSeparator = true;
        }
    }
    while (slug.startsWith(QLatin1Char('-')))
        slug.remove(0, 1);
    while (slug.endsWith(QLatin1Char('-')))
        slug.chop(1);
    // The cut can fall just after a word and leave a dash at the end, so the end is trimmed a
    // second time.
    slug.truncate(40);
    while (slug.endsWith(QLatin1Char('-')))
        slug.chop(1);
    return slug.isEmpty() ? QStringLiteral("session") : slug;
}

// Replaces each code point outside the kept set with one underscore, so the name can hold no path
// separator. Leading dots collapse into a single underscore: "..a/b" becomes "_a_b", and ".."
// becomes "_", so the result can neither be hidden nor point at a parent folder.
QString worktreeFolderName(const QString& text) {
    QString name;
    for (const char32_t c : text.toUcs4()) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_';
        name += keep ? QChar(char16_t(c)) : QLatin1Char('_');
    }
    if (name.startsWith(QLatin1Char('.'))) {
        while (name.startsWith(QLatin1Char('.')))
            name.remove(0, 1);
        name.prepend(QLatin1Char('_'));
    }
    return name.isEmpty() ? QStringLiteral("session") : name;
}

// Encodes piece by piece because enc() would also encode the slashes: "feature/a b" becomes
// "feature/a%20b".
QString percentEncodedPath(const QString& text) {
    QStringList pieces = text.split(QLatin1Char('/'));
    for (QString& piece : pieces)
        piece = enc(piece);
    return pieces.join(QLatin1Char('/'));
}

// Lists the paths that git's index holds as conflicted. The -z output keeps unusual file names
// unquoted. An error gives an empty list, so callers must also look at the exit code of the
// command they ran before.
QCoro::Task<QStringList> unmergedPaths(QString folder) {
    try {
        const GitResult result = co_await runGit(gitArgs("diff", "--name-only", "--diff-filter=U", "-z"),
                                                 folder, {}, std::nullopt, true);
        co_return nulSeparatedRecords(result.stdoutText());
    } catch (const Error&) {
        co_return QStringList();
    }
}

// Asks the login shell rather than this process's own PATH, because openPullRequest() starts gh
// through that same shell. A shell that cannot be run counts as no gh, which leads to the compare
// page.
QCoro::Task<bool> ghIsAvailable() {
    try {
        const GitResult result = co_await runCapturedProgram(
            loginShellPath(), gitArgs("-l", "-c", "command -v gh >/dev/null 2>&1"), QDir::tempPath(),
            QProcessEnvironment::systemEnvironment());
        co_return result.code == 0;
    } catch (const Error&) {
        co_return false;
    }
}

// Takes the state as given and runs no git, which is why discard() checks the path again before it
// deletes anything.
WorktreeSession::WorktreeSession(WorktreeSessionState state, QString dataDirectory)
    : m_state(std::move(state)), m_dataDirectory(std::move(dataDirectory)) {}

// The project folder may lie below the top of its repository: the top level is looked up first,
// and the later commands run there. Failures are thrown, and the state is filled in only once the
// worktree exists.
QCoro::Task<WorktreeSessionState> WorktreeSession::create(QString projectFolder, QString dataDirectory,
                                                          QString folderNameSource,
                                                          QString branchNameSource) {
    const GitResult top = co_await runGit(gitArgs("rev-parse", "--show-toplevel"), projectFolder);
    const QString repoRoot = resolvedFolderPath(trimmedGitOutput(top));

    // Fails in a repository without commits, where there is nothing for the new branch to start
    // from. Failure is allowed so that it can be reported as its own error.
    const GitResult head = co_await runGit(gitArgs("rev-parse", "--verify", "-q", "HEAD^{commit}"), repoRoot,
                                           {}, std::nullopt, true);
    if (head.code != 0)
        throw WorktreeError::noCommits();
    const QString baseCommit = trimmedGitOutput(head);

    // With a detached HEAD this command fails and baseBranch stays empty. changedFiles() then
    // counts from the base commit, and openPullRequest() falls back to "main" if the caller names
    // no base.
    const GitResult symbolic =
        co_await runGit(gitArgs("symbolic-ref", "--short", "-q", "HEAD"), repoRoot, {}, std::nullopt, true);
    std::optional<QString> baseBranch;
    if (symbolic.code == 0 && !trimmedGitOutput(symbolic).isEmpty())
        baseBranch = trimmedGitOutput(symbolic);

    // The absolute format is asked for because git may otherwise answer with a path relative to
    // the folder it ran in, which would mean nothing once stored.
    const GitResult common =
        co_await runGit(gitArgs("rev-parse", "--path-format=absolute", "--git-common-dir"), repoRoot);
    const QString commonDir = trimmedGitOutput(common);

    const QString parent = dataDirectory + QStringLiteral("/worktrees/") + projectKey(repoRoot);
    // Only the parent is made here; git creates the worktree folder itself.
    if (!QDir().mkpath(parent))
        throw Error(QStringLiteral("Could not create the folder ") + parent);
    const QString folder = parent + QLatin1Char('/') + worktreeFolderName(folderNameSource);

    const QString slug = worktreeBranchSlug(branchNameSource);
    static const QRegularExpression branchExists(QStringLiteral("a branch named .* already exists"),
                                                 QRegularExpression::CaseInsensitiveOption);
    const QString prefix = QString::fromLatin1(worktreeBranchPrefix);
    QString branch = prefix + slug + QLatin1Char('-') + randomHex(3);
    // Makes at most three attempts, with retries at 0, 1 and 2, each with a new random ending.
    // Only a branch name already in use is worth another try; any other failure, such as a folder
    // that is already occupied, is thrown at once.
    for (int retries = 0;; ++retries) {
        const GitResult added =
            co_await runGit(gitArgs("worktree", "add", "-q", "-b", branch, folder, baseCommit), repoRoot, {},
                            std::nullopt, true);
        if (added.code == 0)
            break;
        if (!branchExists.match(added.stderrText()).hasMatch() || retries == 2)
            throw WorktreeError::addFailed(text::trimmed(added.stderrText()));
        branch = prefix + slug + QLatin1Char('-') + randomHex(3);
    }

    WorktreeSessionState state;
    state.repoRoot = repoRoot;
    state.path = resolvedFolderPath(folder);
    state.branch = branch;
    state.baseCommit = baseCommit;
    state.baseBranch = baseBranch;
    state.gitCommonDir = resolvedFolderPath(commonDir);
    co_return state;
}

// Builds the web page for a new pull request from a remote's address, or gives nothing when the
// address or host is not recognised. Only host and path are taken from a full URL, so a user name,
// password or port does not reach the result, and the page is always https.
std::optional<QString> WorktreeSession::compareURL(const QString& remoteURL, const QString& base,
                                                   const QString& branch) {
    const QString t = text::trimmed(remoteURL);
    QString host;
    QString path;
    static const QRegularExpression scheme(QStringLiteral("^[a-zA-Z][a-zA-Z0-9+.-]*://"));
    // The short form needs a colon before any slash and no slash right after it. A local path such
    // as "/srv/repo" or "C:/repo" is therefore refused.
    static const QRegularExpression shortForm(QStringLiteral("^(?:[^@/]+@)?[^:/]+:(?!/).+$"));
    if (scheme.match(t).hasMatch()) {
        const QUrl url(t);
        if (!url.isValid() || url.host().isEmpty())
            return std::nullopt;
        host = url.host();
        path = url.path(QUrl::FullyDecoded);
    } else {
        if (!shortForm.match(t).hasMatch())
            return std::nullopt;
        QString s = t;
        // An "@" ends a user name only if no slash or colon comes before it. In "host:team/a@b" it
        // belongs to the path and is left alone.
        const qsizetype at = s.indexOf(QLatin1Char('@'));
        if (at >= 0) {
            const QString user = s.left(at);
            if (!user.contains(QLatin1Char('/')) && !user.contains(QLatin1Char(':')))
                s = s.mid(at + 1);
        }
        const qsizetype colon = s.indexOf(QLatin1Char(':'));
        if (colon < 0)
            return std::nullopt;
        host = s.left(colon);
        path = s.mid(colon + 1);
    }
    // Slashes go before the suffix, since ".git/" would not match ".git": "/owner/repo.git/"
    // becomes "owner/repo".
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path.endsWith(QLatin1String(".git")))
        path.chop(4);
    // Without a slash there is no owner and repository pair to build a page from.
    if (!path.contains(QLatin1Char('/')))
        return std::nullopt;

    // The lower-case copy is for comparing only; the link keeps the host as it was parsed. Hosts
    // that merely begin with "github." or "gitlab." get the same page layout as the public
    // services.
    const QString h = host.toLower();
    const QString prefix = QStringLiteral("https://") + host + QLatin1Char('/') + path;
    if (h == QLatin1String("github.com") || h.startsWith(QLatin1String("github.")))
        return prefix + QStringLiteral("/compare/") + percentEncodedPath(base) + QStringLiteral("...") +
               percentEncodedPath(branch) + QStringLiteral("?expand=1");
    if (h == QLatin1String("gitlab.com") || h.startsWith(QLatin1String("gitlab.")))
        return prefix + QStringLiteral("/-/merge_requests/new?") +
               form(QStringLiteral("merge_request[source_branch]")) + QLatin1Char('=') + form(branch) +
               QLatin1Char('&') + form(QStringLiteral("merge_request[target_branch]")) + QLatin1Char('=') +
               form(base);
    // Here the branch sits in the query, so enc() is used on the whole name and a slash becomes
    // "%2F", unlike in the compare path above.
    if (h == QLatin1String("bitbucket.org"))
        return prefix + QStringLiteral("/pull-requests/new?source=") + enc(branch) +
               QStringLiteral("&dest=") + enc(base);
    return std::nullopt;
}

// Pushes first, because a pull request needs the branch on the remote; uncommitted work is
// committed with the title as its message. The base is the caller's choice, then the branch noted
// at creation, then "main". With gh the request is created at once; without it the outcome holds a
// page for the user to finish.
QCoro::Task<PullRequestOutcome> WorktreeSession::openPullRequest(QString title, QString body,
                                                                 std::optional<QString> baseBranch,
                                                                 QString remote) const {
    co_await push(remote, title);
    const QString base = baseBranch ? *baseBranch : m_state.baseBranch.value_or(QStringLiteral("main"));

    PullRequestOutcome outcome;
    if (co_await ghIsAvailable()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Nobody can answer a question from gh here, so it must fail instead of waiting for input.
        environment.insert(QStringLiteral("GH_PROMPT_DISABLED"), QStringLiteral("1"));
        // The shell only replaces itself with gh; every value travels as its own argument.
        const QStringList args = gitArgs("-l", "-c", "exec \"$0\" \"$@\"", "gh", "pr", "create", "--head",
                                         m_state.branch, "--base", base, "--title", title, "--body", body);
        GitResult result = co_await runCapturedProgram(loginShellPath(), args, m_state.path, environment);
        if (result.code != 0) {
            // The trimmed or stand-by text is put back into the result before the error takes it
            // over, so the error never carries an empty stderr.
            QString detail = text::trimmed(result.stderrText());
            if (detail.isEmpty())
                detail = QStringLiteral("gh pr create failed");
            result.stderrBytes = detail.toUtf8();
            throw GitError(gitArgs("gh", "pr", "create"), std::move(result));
        }
        // gh may print other lines first, so the last non-empty one is taken as the address. No
        // output leaves the address unset, though the request was created.
        const QStringList lines =
            text::trimmed(result.stdoutText()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (!lines.isEmpty())
            outcome.url = lines.last();
        outcome.isComparePage = false;
        co_return outcome;
    }

    // A remote without a readable address is no failure at this point: the push has already
    // succeeded, and only the link stays unset.
    outcome.isComparePage = true;
    const GitResult remoteURL =
        co_await runGit(gitArgs("remote", "get-url", remote), m_state.path, {}, std::nullopt, true);
    if (remoteURL.code == 0)
        outcome.url = compareURL(remoteURL.stdoutText(), base, m_state.branch);
    co_return outcome;
}

GitWorkTree WorktreeSession::workTree() const {
    // The repository's git folders as first seen: the worktree's ".git" file is the agent's to rewrite.
    return GitWorkTree{m_state.path, false, CommandSandbox::sessionGitFolders(m_state.repoRoot)};
}

// Names the user's own checkout as the tree to work on, for the apply, merge and abort commands,
// which change files there.
GitWorkTree WorktreeSession::mainCheckout() const {
    return GitWorkTree{m_state.repoRoot, true, CommandSandbox::sessionGitFolders(m_state.repoRoot)};
}

// Writes the worktree's present files, untracked ones included but ignored ones not, as a git tree
// and returns its id. All staging happens in an index of its own in a temporary folder, so no
// commit is made and the real index does not change.
QCoro::Task<QString> WorktreeSession::currentTree() const {
    const QString folder = QDir::tempPath() + QStringLiteral("/vaveruror-index-") +
                           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (!QDir().mkpath(folder))
        throw Error(QStringLiteral("Could not create the folder ") + folder);
    // Has to be a named object: it lives until the function ends, so the index is there for every
    // command below and the folder goes even when one of them throws.
    const FolderRemover remover{folder};
    const GitEnvironment overrides{{QStringLiteral("GIT_INDEX_FILE"), folder + QStringLiteral("/index")}};
    // Starting from HEAD matters for tracked files that an ignore rule also matches. With an empty
    // index "add" would skip them, and the diff would show them as deleted.
    co_await runGit(gitArgs("read-tree", "HEAD"), m_state.path, overrides);
    GitWorkTree worktree = workTree();
    // The temporary index lies outside the worktree, and "add" has to write to it.
    worktree.writableFolders.append(folder);
    co_await runGitOnWorkTree(std::move(worktree), gitArgs("add", "-A"), m_state.path, overrides);
    const GitResult tree = co_await runGit(gitArgs("write-tree"), m_state.path, overrides);
    co_return trimmedGitOutput(tree);
}

// Compares the base commit with the present files, so committed and uncommitted work end up in one
// patch. Full blob ids let "apply --3way" find the original versions, and external diff and text
// conversion are off because their output could not be applied.
QCoro::Task<QByteArray> WorktreeSession::binaryDiff() const {
    const QString tree = co_await currentTree();
    const GitResult diff =
        co_await runGit(gitArgs("diff", "--binary", "--full-index", "--no-color", "--no-ext-diff",
                                "--no-textconv", m_state.baseCommit, tree),
                        m_state.path);
    co_return diff.stdoutBytes;
}

QCoro::Task<QStringList> WorktreeSession::changedFiles() const {
    const QString tree = co_await currentTree();
    // Counted from where the branch last met its base: once merged, the merged work is no longer a change.
    QString from = m_state.baseCommit;
    // If the session's commit B has been merged into the base branch, the merge base is B and only
    // later work is listed. Without a base branch, or when git finds no common commit, the base
    // commit stays the starting point.
    if (m_state.baseBranch) {
        const GitResult met = co_await runGit(gitArgs("merge-base", "HEAD", *m_state.baseBranch),
                                              m_state.path, {}, std::nullopt, true);
        if (met.code == 0 && !trimmedGitOutput(met).isEmpty())
            from = trimmedGitOutput(met);
    }
    const GitResult diff = co_await runGit(gitArgs("diff", "--name-only", "-z", from, tree), m_state.path);
    co_return nulSeparatedRecords(diff.stdoutText());
}

// Lays the session's changes on the main checkout without committing them. Conflicts and a failed
// apply come back in the result with succeeded left unset; errors while building the patch are
// thrown.
QCoro::Task<WorktreeApplyResult> WorktreeSession::applyToMainCheckout() const {
    WorktreeApplyResult result;
    const QByteArray patch = co_await binaryDiff();
    if (patch.trimmed().isEmpty()) {
        result.succeeded = true;
        result.message = QStringLiteral("No changes to apply.");
        co_return result;
    }
    result.changedFiles = co_await changedFiles();
    // The patch goes to git as the bytes git produced: binary and non-UTF-8 files stay intact.
    const GitResult applied = co_await runGitOnWorkTree(
        mainCheckout(), gitArgs("apply", "--3way", "--binary", "--whitespace=nowarn", "-"), m_state.repoRoot,
        {}, patch, true);
    // Conflicts are looked at before the exit code, because a three-way apply with conflicts exits
    // with an error although it has written files. Paths the session did not change are left out:
    // they were in conflict for some other reason.
    const QStringList unmerged = co_await unmergedPaths(m_state.repoRoot);
    for (const QString& path : unmerged) {
        if (result.changedFiles.contains(path))
            result.conflicts.append(path);
    }
    if (!result.conflicts.isEmpty()) {
        result.message = QStringLiteral("Applied with conflicts in ") +
                         result.conflicts.join(QStringLiteral(", ")) +
                         QStringLiteral(". Resolve the conflict markers in the main checkout.");
    } else if (applied.code == 0) {
        result.succeeded = true;
        const qsizetype count = result.changedFiles.size();
        result.message = QStringLiteral("Applied changes to ") + QString::number(count) +
                         (count == 1 ? QStringLiteral(" file.") : QStringLiteral(" files."));
    } else {
        QString detail = text::trimmed(applied.stderrText());
        if (detail.isEmpty())
            detail = QStringLiteral("git apply failed");
        result.message = QStringLiteral("Could not apply the changes: ") + detail;
    }
    co_return result;
}

// Stages everything in the worktree's real index and returns the new commit's id, or nothing when
// there was no change. A failed commit throws, and mergeIntoBase() relies on that to spot a
// missing name or e-mail address.
QCoro::Task<std::optional<QString>> WorktreeSession::commitPendingChanges(QString message) const {
    co_await runGitOnWorkTree(workTree(), gitArgs("add", "-A"), m_state.path);
    const GitResult staged = co_await runGit(gitArgs("diff", "--cached", "--quiet", "--no-ext-diff"),
                                             m_state.path, {}, std::nullopt, true);
    // Exit code 0 means the index equals HEAD, where "commit" would fail for lack of changes. A
    // difference gives a non-zero code, so failure has to be allowed above.
    if (staged.code == 0)
        co_return std::nullopt;
    // Commit hooks of the project are skipped, so they can neither stop nor alter this commit.
    co_await runGit(gitArgs("commit", "--no-verify", "-q", "-m", message), m_state.path);
    const GitResult head = co_await runGit(gitArgs("rev-parse", "HEAD"), m_state.path);
    co_return trimmedGitOutput(head);
}

// Commits pending work, then merges the session's branch into whatever the main checkout has
// checked out at that moment. A merge that stops on conflicts is rolled back, unlike
// applyToMainCheckout(), which leaves the markers for the user.
QCoro::Task<WorktreeMergeResult> WorktreeSession::mergeIntoBase(QString message) const {
    std::optional<QString> refusal;
    try {
        co_await commitPendingChanges(message);
    } catch (const GitError& error) {
        // Only a missing identity becomes an ordinary result; other git errors go on to the
        // caller. Nothing has been merged yet in either case.
        if (!lacksIdentity(error.result().stderrText()))
            throw;
        refusal = identityMessage;
    }
    if (refusal) {
        WorktreeMergeResult refused;
        refused.message = *refusal;
        co_return refused;
    }
    // A merge the user left unfinished is theirs: it is never aborted or reported as ours.
    const GitResult before = co_await runGit(gitArgs("rev-parse", "-q", "--verify", "MERGE_HEAD"),
                                             m_state.repoRoot, {}, std::nullopt, true);
    const bool userMergeInProgress = before.code == 0;

    const GitResult merged =
        co_await runGitOnWorkTree(mainCheckout(), gitArgs("merge", "--no-edit", "--no-ff", m_state.branch),
                                  m_state.repoRoot, {}, std::nullopt, true);
    WorktreeMergeResult result;
    if (merged.code == 0) {
        result.succeeded = true;
        // Exit code 0 also covers a branch with nothing new, which counts as success but gets its
        // own message.
        result.message =
            merged.stdoutText().contains(QLatin1String("Already up to date"), Qt::CaseInsensitive)
                ? QStringLiteral("Already up to date.")
                : QStringLiteral("Merged ") + m_state.branch + QLatin1Char('.');
        co_return result;
    }

    QStringList unmerged;
    if (!userMergeInProgress) {
        // MERGE_HEAD present now but not before means this merge stopped halfway. If it is still
        // absent, git refused before starting, for example over local changes, and there is
        // nothing to abort.
        const GitResult after = co_await runGit(gitArgs("rev-parse", "-q", "--verify", "MERGE_HEAD"),
                                                m_state.repoRoot, {}, std::nullopt, true);
        if (after.code == 0) {
            // Must be read before the abort, which clears the conflicted entries from the index.
            unmerged = co_await unmergedPaths(m_state.repoRoot);
            try {
                co_await runGitOnWorkTree(mainCheckout(), gitArgs("merge", "--abort"), m_state.repoRoot, {},
                                          std::nullopt, true);
            } catch (const Error& error) {
                qWarning("WorktreeSession: could not abort the merge: %s", error.what());
            }
        }
    }
    // Git reports merge conflicts on stdout, so that text is used when stderr is empty.
    QString detail = text::trimmed(merged.stderrText());
    if (detail.isEmpty())
        detail = text::trimmed(merged.stdoutText());
    // Checked again because the merge commit needs an identity too, and the first check saw
    // nothing if there was no pending work to commit.
    if (lacksIdentity(detail)) {
        result.message = identityMessage;
    } else if (!unmerged.isEmpty()) {
        result.conflicts = unmerged;
        result.message = QStringLiteral("Merge conflicts in ") + unmerged.join(QStringLiteral(", ")) +
                         QStringLiteral("; the merge was aborted.");
    } else {
        result.message = QStringLiteral("Merge failed: ") + detail;
    }
    co_return result;
}

// Naming the branch on both sides keeps the remote name equal to the local one, whatever the
// user's push settings say. A failure throws, so openPullRequest() stops there.
QCoro::Task<void> WorktreeSession::push(QString remote, QString message) const {
    co_await commitPendingChanges(message);
    co_await runGit(gitArgs("push", "-u", remote, m_state.branch + QLatin1Char(':') + m_state.branch),
                    m_state.path);
}

// Removes the worktree and its branch, including work that was never merged. Git errors are
// swallowed, so a half-removed session can be discarded again.
QCoro::Task<void> WorktreeSession::discard() const {
    QString folder = m_state.path;
    // The size check keeps a path of "/" from becoming empty.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    // Only a folder the app made itself is deleted: a saved state naming any other folder (edited by
    // hand or damaged) must never remove the user's files.
    const QString worktreesRoot = resolvedFolderPath(m_dataDirectory + QStringLiteral("/worktrees"));
    const QString resolved = resolvedFolderPath(folder);
    // The worktrees folder itself does not count as ours: deleting it would take the worktrees of
    // every project with it.
    const bool ours = resolved != worktreesRoot && pathIsWithin(resolved, worktreesRoot);
    if (!ours)
        qWarning("WorktreeSession: not deleting %s: it is outside the app's worktrees folder",
                 qPrintable(folder));

    // Wraps each git step by itself, so that an error in one does not keep the later ones from
    // running.
    auto attempt = [](QCoro::Task<GitResult> task) -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (const Error&) {
        }
    };
    if (ours) {
        // Git goes first so that it can drop its own record of the worktree; the plain delete then
        // clears whatever is left if git failed.
        co_await attempt(runGit(gitArgs("worktree", "remove", "--force", folder), m_state.repoRoot, {},
                                std::nullopt, true));
        QDir(resolved).removeRecursively();
    }
    // Drops records of worktrees whose folder is gone. It comes before the branch is deleted
    // because git refuses to delete a branch that a recorded worktree still has checked out.
    co_await attempt(runGit(gitArgs("worktree", "prune"), m_state.repoRoot, {}, std::nullopt, true));
    // Only a branch the app made for its own worktree goes with it; the user's branches stay.
    if (ours && m_state.branch.startsWith(QString::fromLatin1(worktreeBranchPrefix)))
        co_await attempt(
            runGit(gitArgs("branch", "-D", "--", m_state.branch), m_state.repoRoot, {}, std::nullopt, true));
}

} // namespace quorlai
