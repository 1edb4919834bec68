/*
 * Checks sessions that let work go on in a separate git worktree on a branch of its own, and the
 * ways that work gets back or away: applying a diff to the main checkout, merging, pushing with a
 * pull request, or discarding. A session is created from a repository, and all later calls work
 * from the saved state it returns, together with the data folder. The tests then change the
 * worktree, the main checkout or both, and look at git and the files afterwards. The naming tests
 * at the top need no repository and check tables of inputs and results.
 */
#include "agent/history/WorktreeSession.h"

#include "platform/AppDataFolder.h"
#include "agent/history/HistoryTestSupport.h"

using namespace quorlai;
using namespace quorlai::test;

namespace {

// Sets up one repository on branch main and the data folder under which the worktrees are made.
class WorktreeSessionTest : public GitTestCase {
protected:
    void SetUp() override {
        GitTestCase::SetUp();
        m_repo = makeRepository(QStringLiteral("repo"));
        m_data = path(QStringLiteral("data"));
    }

    // The session id is fixed, and the worktree's folder is named after it. A test that wants a
    // second session must therefore discard the first one, whatever prompt it passes; a second
    // call without that fails, which CreateFailures relies on.
    WorktreeSession create(const QString& prompt = QStringLiteral("Fix the login page!")) {
        const WorktreeSessionState state = run(WorktreeSession::create(
            m_repo, m_data, QStringLiteral("5A1B2C3D-0000-4000-8000-000000000001"), prompt));
        // Builds the session from state and data folder alone, the way a saved session is taken up
        // again.
        return WorktreeSession(state, m_data);
    }

    QString m_repo;
    QString m_data;
};

} // namespace

TEST(WorktreeNamingTest, BranchSlugs) {
    // Letters are split from their accents and full-width forms become plain ones, so é gives e.
    // What has no such plain form is dropped, and if nothing remains the slug is "session". The
    // long prompt loses its last word and leaves no hyphen at the end.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("Fix the login page!"), QStringLiteral("fix-the-login-page")},
        {QStringLiteral("Cr\u00e8me br\u00fbl\u00e9e"), QStringLiteral("creme-brulee")},
        {QStringLiteral("\uff21\uff22\uff23"), QStringLiteral("abc")},
        {QStringLiteral("\u00df"), QStringLiteral("session")},
        {QStringLiteral("\u65e5\u672c\u8a9e"), QStringLiteral("session")},
        {QString(), QStringLiteral("session")},
        {QStringLiteral("--a  b--"), QStringLiteral("a-b")},
        {QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bbbb"),
         QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(worktreeBranchSlug(input), expected) << input.toStdString();
}

TEST(WorktreeNamingTest, FolderNames) {
    // A run of dots at the start becomes a single underscore, so a name can be neither hidden nor
    // "..". Other characters outside the plain set turn into one underscore each, without joining
    // accents first: the single character é gives "_", but e followed by a combining accent gives
    // "e_".
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral(".env"), QStringLiteral("_env")},
        {QStringLiteral("...x"), QStringLiteral("_x")},
        {QStringLiteral("..."), QStringLiteral("_")},
        {QStringLiteral("a b/c"), QStringLiteral("a_b_c")},
        {QStringLiteral("\u00e9"), QStringLiteral("_")},
        {QStringLiteral("e\u0301"), QStringLiteral("e_")},
        {QString(), QStringLiteral("session")},
        {QStringLiteral("5A1B2C3D-0000-4000-8000-000000000001"),
         QStringLiteral("5A1B2C3D-0000-4000-8000-000000000001")},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(worktreeFolderName(input), expected) << input.toStdString();
}

TEST(WorktreeNamingTest, CompareLinks) {
    const QString branch = QStringLiteral("vaveruror/x-123abc");
    const QString main = QStringLiteral("main");
    // GitHub takes the branches in the path, where a slash stays and a blank becomes %20. GitLab
    // and Bitbucket take them in the query, where a slash becomes %2F, and for GitLab a blank
    // becomes a plus sign. One lowercase ".git" is removed from the end, so repo.git.git keeps one
    // and repo.GIT stays whole.
    const std::vector<std::tuple<QString, QString, std::optional<QString>>> cases = {
        {QStringLiteral("git@github.com:owner/repo.git"), main,
         QStringLiteral("https://github.com/owner/repo/compare/main...vaveruror/x-123abc?expand=1")},
        {QStringLiteral("ssh://git@github.com:22/owner/repo.git/\n"), main,
         QStringLiteral("https://github.com/owner/repo/compare/main...vaveruror/x-123abc?expand=1")},
        {QStringLiteral("https://gitlab.example.org/group/sub/repo.git"), main,
         QStringLiteral("https://gitlab.example.org/group/sub/repo/-/merge_requests/"
                        "new?merge_request%5Bsource_branch%5D="
                        "vaveruror%2Fx-123abc&merge_request%5Btarget_branch%5D=main")},
        {QStringLiteral("git@bitbucket.org:team/repo.git"), main,
         QStringLiteral(
             "https://bitbucket.org/team/repo/pull-requests/new?source=vaveruror%2Fx-123abc&dest=main")},
        {QStringLiteral("git@bitbucket.example.com:team/repo.git"), main, std::nullopt},
        {QStringLiteral("git@github.com:owner/repo.git"), QStringLiteral("my base"),
         QStringLiteral("https://github.com/owner/repo/compare/my%20base...vaveruror/x-123abc?expand=1")},
        {QStringLiteral("https://gitlab.com/o/r"), QStringLiteral("my base"),
         QStringLiteral("https://gitlab.com/o/r/-/merge_requests/new?merge_request%5Bsource_branch%5D="
                        "vaveruror%2Fx-123abc&merge_request%5Btarget_branch%5D=my+base")},
        {QStringLiteral("git@github.com:owner/repo.git.git"), main,
         QStringLiteral("https://github.com/owner/repo.git/compare/main...vaveruror/x-123abc?expand=1")},
        {QStringLiteral("git@github.com:owner/repo.GIT"), main,
         QStringLiteral("https://github.com/owner/repo.GIT/compare/main...vaveruror/x-123abc?expand=1")},
        {QStringLiteral("git@github.com:repo.git"), main, std::nullopt},
        {QStringLiteral("us:er@github.com:owner/repo"), main, std::nullopt},
        {QStringLiteral("/srv/git/repo.git"), main, std::nullopt},
    };
    // No link is the answer for a local path, for a remote without an owner, for a colon in the
    // user part and for a Bitbucket host other than bitbucket.org. GitLab also works under another
    // host name and with nested groups.
    for (const auto& [remote, base, expected] : cases)
        EXPECT_EQ(WorktreeSession::compareURL(remote, base, branch), expected) << remote.toStdString();
}

TEST_F(WorktreeSessionTest, CreateFromASubfolder) {
    QDir().mkpath(m_repo + QStringLiteral("/sub"));
    // The third argument is the session id. As ".hidden" it shows that the folder name goes
    // through the same clean-up as in the naming test and ends up as "_hidden".
    const WorktreeSessionState state = run(WorktreeSession::create(
        m_repo + QStringLiteral("/sub"), m_data, QStringLiteral(".hidden"), QStringLiteral("Fix it")));
    // The session belongs to the top of the repository, not to the subfolder it was started from.
    EXPECT_EQ(state.repoRoot, m_repo);
    EXPECT_EQ(state.path,
              m_data + QStringLiteral("/worktrees/") + projectKey(m_repo) + QStringLiteral("/_hidden"));
    // Six hex digits follow the slug, so the branch name is not fixed by the prompt alone.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^vaveruror/fix-it-[0-9a-f]{6}$")).match(state.branch).hasMatch());
    EXPECT_EQ(state.baseCommit, sh(QStringLiteral("git rev-parse HEAD"), m_repo));
    EXPECT_EQ(state.baseBranch, QStringLiteral("main"));
    EXPECT_EQ(state.gitCommonDir, m_repo + QStringLiteral("/.git"));
    EXPECT_EQ(readFile(state.path + QStringLiteral("/README")), QByteArray("hello\n"));

    EXPECT_EQ(WorktreeSessionState::fromJson(state.toJson()), state);
}

TEST_F(WorktreeSessionTest, DetachedHeadStateAndJson) {
    sh(QStringLiteral("git checkout -q --detach HEAD"), m_repo);
    const WorktreeSessionState state = create().state();
    EXPECT_FALSE(state.baseBranch.has_value());
    // A missing base branch is left out of the JSON instead of being written as null.
    EXPECT_FALSE(state.toJson().contains("baseBranch"));

    nlohmann::json json = state.toJson();
    json.erase("gitCommonDir");
    // Reading is more lenient than writing: a null and a missing key both mean no value. The
    // branch has no such fallback, so without it reading throws.
    json["baseBranch"] = nullptr;
    const WorktreeSessionState read = WorktreeSessionState::fromJson(json);
    EXPECT_FALSE(read.gitCommonDir.has_value());
    EXPECT_FALSE(read.baseBranch.has_value());
    json.erase("branch");
    EXPECT_ANY_THROW(WorktreeSessionState::fromJson(json));
}

TEST_F(WorktreeSessionTest, CreateFailures) {
    const QString empty = path(QStringLiteral("empty"));
    QDir().mkpath(empty);
    sh(QStringLiteral("git init -q"), empty);
    try {
        // There is no HEAD commit to start from, and the message says so in plain words instead of
        // passing on git's own text.
        run(WorktreeSession::create(empty, m_data, QStringLiteral("a"), QStringLiteral("b")));
        FAIL();
    } catch (const WorktreeError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral(
                      "The repository has no commits yet, so a worktree session cannot start from HEAD."));
    }
    const QString outside = path(QStringLiteral("outside"));
    QDir().mkpath(outside);
    try {
        run(WorktreeSession::create(outside, m_data, QStringLiteral("a"), QStringLiteral("b")));
        FAIL();
    } catch (const GitError& error) {
        // Outside a repository the first git call fails, and its error comes through unchanged,
        // with the command and git's exit status 128.
        EXPECT_TRUE(
            error.message().startsWith(QStringLiteral("git rev-parse --show-toplevel failed (128): fatal:")));
    }
    // A folder already at the worktree's place is not retried.
    create();
    // Same session id, hence the same folder as the call just before.
    try {
        create();
        FAIL();
    } catch (const WorktreeError& error) {
        EXPECT_EQ(error.kind(), WorktreeError::Kind::addFailed);
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("git worktree add failed: ")))
            << error.message().toStdString();
    }
}

TEST_F(WorktreeSessionTest, ChangesAreListedAndAppliedWithoutTouchingTheWorktreeIndex) {
    // Committed before the session starts, so that deleting old.txt and ignoring *.log count
    // against the base commit.
    writeFile(m_repo + QStringLiteral("/old.txt"), "old\n");
    writeFile(m_repo + QStringLiteral("/.gitignore"), "*.log\n");
    sh(QStringLiteral("git add -A && git commit -q -m more"), m_repo);
    const WorktreeSession worktree = create();
    const QString wt = worktree.state().path;

    EXPECT_TRUE(run(worktree.changedFiles()).isEmpty());
    EXPECT_TRUE(run(worktree.binaryDiff()).isEmpty());
    // An empty diff is answered with a message of its own and not handed to git.
    EXPECT_EQ(run(worktree.applyToMainCheckout()).message, QStringLiteral("No changes to apply."));

    // The length is given because the data starts with a zero byte, where a C string would end.
    const QByteArray binary("\x00\xff\xfe\x01 binary \x80", 12);
    writeFile(wt + QStringLiteral("/README"), "hello\nworld\n");
    writeFile(wt + QStringLiteral("/new.txt"), "new\n");
    writeFile(wt + QStringLiteral("/image.bin"), binary);
    writeFile(wt + QStringLiteral("/debug.log"), "ignored\n");
    QFile::remove(wt + QStringLiteral("/old.txt"));
    // One file is committed on the branch while the others stay uncommitted, untracked or deleted.
    // The listing compares against the base commit, so it must find all of these kinds.
    sh(QStringLiteral("git add image.bin && git commit -q -m 'committed on the branch'"), wt);
    // Taken before the listing and the apply, as the state that both must leave behind.
    const QString statusBefore = sh(QStringLiteral("git status --porcelain"), wt);

    // In path order, with the ignored debug.log missing.
    const QStringList expected{QStringLiteral("README"), QStringLiteral("image.bin"),
                               QStringLiteral("new.txt"), QStringLiteral("old.txt")};
    EXPECT_EQ(run(worktree.changedFiles()), expected);
    const WorktreeApplyResult result = run(worktree.applyToMainCheckout());
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(result.changedFiles, expected);
    EXPECT_EQ(result.message, QStringLiteral("Applied changes to 4 files."));
    EXPECT_EQ(readFile(m_repo + QStringLiteral("/README")), QByteArray("hello\nworld\n"));
    EXPECT_EQ(readFile(m_repo + QStringLiteral("/image.bin")), binary);
    EXPECT_EQ(readFile(m_repo + QStringLiteral("/new.txt")), QByteArray("new\n"));
    EXPECT_FALSE(QFile::exists(m_repo + QStringLiteral("/old.txt")));
    EXPECT_FALSE(QFile::exists(m_repo + QStringLiteral("/debug.log")));
    // To show new files in a diff, git needs them in an index. Had the worktree's own index been
    // used, new.txt would have changed from untracked to added here.
    EXPECT_EQ(sh(QStringLiteral("git status --porcelain"), wt), statusBefore);
    // The separate index is a temporary file, and it must be gone once the calls are done.
    EXPECT_TRUE(QDir::temp().entryList({QStringLiteral("vaveruror-index-*")}).isEmpty());
}

TEST_F(WorktreeSessionTest, ApplyReportsConflictsInTheSessionsFilesOnly) {
    writeFile(m_repo + QStringLiteral("/other.txt"), "base\n");
    sh(QStringLiteral("git add -A && git commit -q -m other"), m_repo);
    const WorktreeSession worktree = create();
    writeFile(worktree.state().path + QStringLiteral("/README"), "from the session\n");
    // Both sides now change the same line of README, and the user's side is committed, so the main
    // checkout is clean when the changes are applied.
    writeFile(m_repo + QStringLiteral("/README"), "from the user\n");
    sh(QStringLiteral("git commit -q -am moved"), m_repo);

    const WorktreeApplyResult result = run(worktree.applyToMainCheckout());
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.conflicts, QStringList{QStringLiteral("README")});
    EXPECT_EQ(result.message,
              QStringLiteral(
                  "Applied with conflicts in README. Resolve the conflict markers in the main checkout."));
    // Unlike a merge, which is undone on conflict, applying leaves the markers in the main
    // checkout for the user to resolve.
    EXPECT_TRUE(readFile(m_repo + QStringLiteral("/README")).contains("<<<<<<<"));
}

TEST_F(WorktreeSessionTest, CommitMergeAndConflicts) {
    // This hook rejects every commit it is run for, so the commits and the merge below can succeed
    // only if hooks are bypassed.
    writeFile(m_repo + QStringLiteral("/.git/hooks/pre-commit"), "#!/bin/sh\nexit 1\n");
    QFile::setPermissions(m_repo + QStringLiteral("/.git/hooks/pre-commit"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const WorktreeSession worktree = create();
    // With nothing pending there is no commit and no value, not an empty commit.
    EXPECT_EQ(run(worktree.commitPendingChanges(QStringLiteral("nothing"))), std::nullopt);
    EXPECT_EQ(run(worktree.mergeIntoBase(QStringLiteral("m"))).message,
              QStringLiteral("Already up to date."));

    writeFile(worktree.state().path + QStringLiteral("/feature.txt"), "feature\n");
    const std::optional<QString> commit = run(worktree.commitPendingChanges(QStringLiteral("Add feature")));
    ASSERT_TRUE(commit.has_value());
    // Looked up from the main checkout: a worktree shares its objects with the repository it
    // belongs to.
    EXPECT_EQ(sh(QStringLiteral("git log -1 --format=%s ") + *commit, m_repo), QStringLiteral("Add feature"));

    const WorktreeMergeResult merged = run(worktree.mergeIntoBase(QStringLiteral("VaverUror: x")));
    EXPECT_TRUE(merged.succeeded);
    EXPECT_EQ(merged.message, QStringLiteral("Merged ") + worktree.state().branch + QLatin1Char('.'));
    // Two parents mean a real merge commit. The base branch had not moved, so git could have
    // fast-forwarded, and then the given message would have been lost.
    EXPECT_EQ(sh(QStringLiteral("git log -1 --format=%P"), m_repo).split(QLatin1Char(' ')).size(), 2);
    EXPECT_TRUE(run(worktree.changedFiles()).isEmpty()) << "merged work is no longer a change";

    // Left uncommitted on purpose: the merge has to commit pending work on the session's branch
    // first, or it would find nothing to merge and no conflict.
    writeFile(worktree.state().path + QStringLiteral("/README"), "session\n");
    writeFile(m_repo + QStringLiteral("/README"), "user\n");
    // The test's own commit has to get past the rejecting hook.
    sh(QStringLiteral("git commit -q --no-verify -am user"), m_repo);
    const WorktreeMergeResult conflict = run(worktree.mergeIntoBase(QStringLiteral("VaverUror: y")));
    EXPECT_FALSE(conflict.succeeded);
    EXPECT_EQ(conflict.conflicts, QStringList{QStringLiteral("README")});
    EXPECT_EQ(conflict.message, QStringLiteral("Merge conflicts in README; the merge was aborted."));
    // The conflict list is collected, then the merge is aborted, so the main checkout is back at
    // the user's commit without markers.
    EXPECT_FALSE(QFile::exists(m_repo + QStringLiteral("/.git/MERGE_HEAD")));
    EXPECT_EQ(readFile(m_repo + QStringLiteral("/README")), QByteArray("user\n"));
}

TEST_F(WorktreeSessionTest, AMergeTheUserLeftOpenIsNeverAborted) {
    const WorktreeSession worktree = create();
    // Branch side and main each rewrite README, so merging them stops with a conflict. That merge
    // exits with an error, which the trailing "|| true" hides from the helper.
    sh(QStringLiteral(
           "git checkout -q -b side && echo side > README && git commit -q -am side && git checkout -q main "
           "&& "
           "echo main > README && git commit -q -am main && (git merge side >/dev/null 2>&1 || true)"),
       m_repo);
    ASSERT_TRUE(QFile::exists(m_repo + QStringLiteral("/.git/MERGE_HEAD")));
    // Gives the session something to merge, so the call does not end early as already up to date.
    writeFile(worktree.state().path + QStringLiteral("/feature.txt"), "feature\n");
    const WorktreeMergeResult result = run(worktree.mergeIntoBase(QStringLiteral("m")));
    EXPECT_FALSE(result.succeeded);
    // README is in conflict, but from the user's merge. It must not be reported as the session's
    // conflict, nor may the failure lead to an abort that throws away the user's open merge.
    EXPECT_TRUE(result.conflicts.isEmpty());
    EXPECT_TRUE(result.message.startsWith(QStringLiteral("Merge failed: "))) << result.message.toStdString();
    EXPECT_TRUE(QFile::exists(m_repo + QStringLiteral("/.git/MERGE_HEAD")));
    EXPECT_TRUE(readFile(m_repo + QStringLiteral("/README")).contains("<<<<<<<"));
}

// Without a name and e-mail address git cannot commit: the merge says what to set, not git's own text,
// whether the session's changes or the merge commit need it.
TEST_F(WorktreeSessionTest, AMergeWithoutAGitIdentitySaysWhatToSet) {
    const WorktreeSession worktree = create();
    writeFile(worktree.state().path + QStringLiteral("/feature.txt"), "feature\n");
    // Committed while an identity is still configured, so the second round has work on the branch
    // and needs the identity for the merge commit alone.
    sh(QStringLiteral("git add -A && git commit -q -m feature"), worktree.state().path);
    // Replaces the global configuration. useConfigOnly keeps git from making up an identity from
    // the login and host name, which would let the commits succeed on some machines.
    writeFile(path(QStringLiteral("home/.gitconfig")),
              "[user]\n\tuseConfigOnly = true\n[init]\n\tdefaultBranch = main\n");
    // The first round fails while committing the session's pending file, the second only at the
    // merge commit.
    for (const bool pending : {true, false}) {
        SCOPED_TRACE(pending ? "with pending changes" : "with only the merge commit to make");
        if (pending)
            writeFile(worktree.state().path + QStringLiteral("/more.txt"), "more\n");
        else
            QFile::remove(worktree.state().path + QStringLiteral("/more.txt"));
        const WorktreeMergeResult result = run(worktree.mergeIntoBase(QStringLiteral("m")));
        EXPECT_FALSE(result.succeeded);
        EXPECT_TRUE(result.message.contains(QStringLiteral("git config --global user.name")))
            << result.message.toStdString();
        EXPECT_TRUE(result.message.contains(QStringLiteral("user.email")));
        // A merge that stops for lack of an identity has already begun, so it must be cleaned up
        // as well.
        EXPECT_FALSE(QFile::exists(m_repo + QStringLiteral("/.git/MERGE_HEAD")));
    }
}

TEST_F(WorktreeSessionTest, MergeRefusedBeforeStarting) {
    const WorktreeSession worktree = create();
    writeFile(worktree.state().path + QStringLiteral("/README"), "session\n");
    // An uncommitted edit to a file the merge would change: git refuses before it starts, so there
    // are no conflicts to list and nothing to abort, and git's own reason is passed on.
    writeFile(m_repo + QStringLiteral("/README"), "uncommitted\n");
    const WorktreeMergeResult result = run(worktree.mergeIntoBase(QStringLiteral("m")));
    EXPECT_FALSE(result.succeeded);
    EXPECT_TRUE(result.conflicts.isEmpty());
    EXPECT_TRUE(result.message.startsWith(QStringLiteral("Merge failed: error:")))
        << result.message.toStdString();
    EXPECT_EQ(readFile(m_repo + QStringLiteral("/README")), QByteArray("uncommitted\n"));
}

TEST_F(WorktreeSessionTest, PushAndPullRequests) {
    const QString origin = path(QStringLiteral("origin.git"));
    sh(QStringLiteral("git init -q --bare ") + origin, m_root);
    // The remote is a plain path, for which compareURL has no web page.
    sh(QStringLiteral("git remote add origin ") + origin, m_repo);
    const WorktreeSession worktree = create();
    const QString branch = worktree.state().branch;

    writeFile(worktree.state().path + QStringLiteral("/a.txt"), "a\n");
    try {
        // The remote does not exist, so the push fails, but the pending file has been committed by
        // then. That commit stays, as the log check shows.
        run(worktree.push(QStringLiteral("nowhere"), QStringLiteral("msg")));
        FAIL();
    } catch (const GitError& error) {
        // Source and target branch are both spelled out, so the user's push settings cannot choose
        // another target.
        EXPECT_EQ(error.args(), gitArgs("push", "-u", "nowhere", branch + QLatin1Char(':') + branch));
    }
    EXPECT_EQ(sh(QStringLiteral("git log -1 --format=%s"), worktree.state().path), QStringLiteral("msg"));

    // A login shell that cannot find gh: the branch is pushed and the local remote has no page.
    writeFile(path(QStringLiteral("bin/shell")),
              "#!/bin/sh\nshift\nPATH=" + path(QStringLiteral("bin")).toUtf8() +
                  ":/usr/bin:/bin exec /bin/sh \"$@\"\n");
    // The script drops its first argument, puts the test's bin folder at the front of PATH and
    // hands the rest to /bin/sh. A gh placed in that folder later is therefore found first.
    QFile::setPermissions(path(QStringLiteral("bin/shell")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_env.set("SHELL", path(QStringLiteral("bin/shell")).toUtf8());
    writeFile(worktree.state().path + QStringLiteral("/b.txt"), "b\n");
    PullRequestOutcome outcome = run(
        worktree.openPullRequest(QStringLiteral("Title"), QString(), std::nullopt, QStringLiteral("origin")));
    // No address and the flag set: the branch was pushed, but no pull request was created.
    EXPECT_EQ(outcome, (PullRequestOutcome{std::nullopt, true}));
    // The title also serves as the message of the commit made for the pending file.
    EXPECT_EQ(sh(QStringLiteral("git --git-dir=") + origin + QStringLiteral(" log -1 --format=%s ") + branch,
                 m_root),
              QStringLiteral("Title"));

    // A fake gh: it records its arguments and prints the address last.
    writeFile(path(QStringLiteral("bin/gh")),
              "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + path(QStringLiteral("gh-args")).toUtf8() +
                  "\necho Creating pull request\necho https://example.invalid/pr/7\n");
    QFile::setPermissions(path(QStringLiteral("bin/gh")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The call passes through a shell, so quotes and $(...) in the title must arrive as plain
    // text, in one argument. The recorded arguments, one on each line, show that they do.
    outcome = run(worktree.openPullRequest(QStringLiteral("A \"quoted\" $(title)"), QStringLiteral("Body"),
                                           QStringLiteral("dev"), QStringLiteral("origin")));
    // The script prints another line before the address, so only the last line may be taken as the
    // result.
    EXPECT_EQ(outcome, (PullRequestOutcome{QStringLiteral("https://example.invalid/pr/7"), false}));
    EXPECT_EQ(readFile(path(QStringLiteral("gh-args"))),
              ("pr\ncreate\n--head\n" + branch.toUtf8() +
               "\n--base\ndev\n--title\nA \"quoted\" $(title)\n--body\nBody\n"));

    writeFile(path(QStringLiteral("bin/gh")), "#!/bin/sh\necho boom >&2\nexit 1\n");
    try {
        run(worktree.openPullRequest(QStringLiteral("T"), QString(), std::nullopt, QStringLiteral("origin")));
        FAIL();
    } catch (const GitError& error) {
        // The exit status and the error output of gh are reported in the same form as a failed git
        // command, hence the leading "git".
        EXPECT_EQ(error.message(), QStringLiteral("git gh pr create failed (1): boom"));
    }
}

TEST_F(WorktreeSessionTest, DiscardRemovesOnlyTheAppsOwnFolders) {
    const WorktreeSession worktree = create();
    // Folder, worktree registration and branch must all go; a leftover registration would still
    // show in git's worktree list.
    run(worktree.discard());
    EXPECT_FALSE(QFileInfo::exists(worktree.state().path));
    EXPECT_FALSE(sh(QStringLiteral("git worktree list"), m_repo).contains(worktree.state().path));
    EXPECT_TRUE(sh(QStringLiteral("git branch --list ") + worktree.state().branch, m_repo).isEmpty());
    run(worktree.discard()); // already gone: no failure

    // A saved state that names a folder outside the app's worktrees folder never deletes it.
    WorktreeSessionState forged = create(QStringLiteral("second")).state();
    const QString userFolder = path(QStringLiteral("precious"));
    writeFile(userFolder + QStringLiteral("/work.txt"), "mine\n");
    forged.path = userFolder;
    run(WorktreeSession(forged, m_data).discard());
    EXPECT_EQ(readFile(userFolder + QStringLiteral("/work.txt")), QByteArray("mine\n"));
    // As text this path starts with the worktrees folder, but resolved it is the user's
    // repository. A check of the mere prefix would let it through.
    forged.path = m_data + QStringLiteral("/worktrees/../../repo");
    run(WorktreeSession(forged, m_data).discard());
    EXPECT_TRUE(QFileInfo::exists(m_repo + QStringLiteral("/README")));
}

TEST_F(WorktreeSessionTest, DiscardDeletesOnlyTheAppsOwnBranches) {
    sh(QStringLiteral("git branch feature && git branch vaveruror/kept-123456"), m_repo);
    // The name serves as an exact pattern, so empty output means that there is no such branch.
    auto branchExists = [&](const QString& branch) {
        return !sh(QStringLiteral("git branch --list ") + branch, m_repo).isEmpty();
    };
    // A state inside the worktrees folder that names a branch of the user's.
    WorktreeSessionState userBranch = create(QStringLiteral("first")).state();
    userBranch.branch = QStringLiteral("feature");
    run(WorktreeSession(userBranch, m_data).discard());
    // Folder and branch are judged separately: the folder is the app's own and goes, while the
    // branch lacks the app's prefix and stays.
    EXPECT_FALSE(QFileInfo::exists(userBranch.path));
    EXPECT_TRUE(branchExists(QStringLiteral("feature")));

    // An app branch named by a state whose folder lies outside the worktrees folder.
    WorktreeSessionState outside = userBranch;
    outside.branch = QStringLiteral("vaveruror/kept-123456");
    outside.path = path(QStringLiteral("elsewhere"));
    // The folder has to exist, so that its being outside, and not its absence, decides.
    QDir().mkpath(outside.path);
    run(WorktreeSession(outside, m_data).discard());
    // The prefix alone is not enough either: a branch is deleted only if the state's folder also
    // lies under the worktrees folder.
    EXPECT_TRUE(branchExists(QStringLiteral("vaveruror/kept-123456")));
}

// A command wrote hooks and drivers into the project's repository; none of them may run when the app
// works with it (outside any sandbox).
TEST_F(WorktreeSessionTest, AHostileRepositorysHooksAndDriversNeverRun) {
    writeFile(m_repo + QStringLiteral("/.gitattributes"), "*.txt filter=evil diff=evil merge=evil\n");
    writeFile(m_repo + QStringLiteral("/a.txt"), "one\ntwo\nthree\n");
    // Committed before the hooks and drivers are configured, so the set-up itself triggers none of
    // them.
    sh(QStringLiteral("git add -A && git commit -q -m attributes"), m_repo);

    const QString markers = path(QStringLiteral("markers"));
    QDir().mkpath(markers);
    // Each program leaves a file with its own name in the markers folder and then passes its input
    // through, so git would carry on normally and only the marker would tell.
    auto program = [&](const char* name) {
        return QStringLiteral("sh -c 'touch %1/%2; cat'").arg(markers, QString::fromLatin1(name));
    };
    for (const char* hook :
         {"post-checkout", "pre-commit", "prepare-commit-msg", "commit-msg", "post-commit", "post-merge",
          "pre-merge-commit", "reference-transaction", "post-index-change", "pre-push", "pre-auto-gc"}) {
        const QString file = m_repo + QStringLiteral("/.git/hooks/") + QString::fromLatin1(hook);
        writeFile(file, ("#!/bin/sh\ntouch " + markers + "/" + hook + "\n").toUtf8());
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // With filter.evil.required set, git fails when the filter gives no result, so it is not
    // enough to blank the filter commands: the requirement has to be lifted too. Signing is
    // switched on so that each commit would call the gpg program.
    const std::vector<std::pair<const char*, QString>> settings = {
        {"filter.evil.clean", program("clean")},
        {"filter.evil.smudge", program("smudge")},
        {"filter.evil.required", QStringLiteral("true")},
        {"diff.evil.textconv", program("textconv")},
        {"diff.evil.command", program("diff")},
        {"diff.external", program("external")},
        {"merge.evil.driver", program("merge")},
        {"commit.gpgSign", QStringLiteral("true")},
        {"gpg.program", program("gpg")},
        {"core.fsmonitor", program("fsmonitor")}};
    for (const auto& [key, value] : settings)
        sh(QStringLiteral("git config %1 \"%2\"").arg(QString::fromLatin1(key), value), m_repo);

    const WorktreeSession worktree = create();
    const QString wt = worktree.state().path;
    // The calls from here on cover the occasions for the programs in turn: checkout for smudge,
    // listing and diff for clean and the diff programs, commit and merge for hooks and signing.
    EXPECT_EQ(readFile(wt + QStringLiteral("/a.txt")), QByteArray("one\ntwo\nthree\n"));
    writeFile(wt + QStringLiteral("/a.txt"), "one\ntwo\nthree\nfour\n");
    EXPECT_EQ(run(worktree.changedFiles()), QStringList{QStringLiteral("a.txt")});
    EXPECT_TRUE(run(worktree.binaryDiff()).contains("+four"));
    EXPECT_TRUE(run(worktree.commitPendingChanges(QStringLiteral("four"))).has_value());
    EXPECT_TRUE(run(worktree.mergeIntoBase(QStringLiteral("four"))).succeeded);
    EXPECT_EQ(readFile(m_repo + QStringLiteral("/a.txt")), QByteArray("one\ntwo\nthree\nfour\n"));
    // Also frees the folder, which the second session needs because it has the same id.
    run(worktree.discard());

    // A conflicting merge of such a file is reported as a conflict, without the merge program.
    const WorktreeSession second = create(QStringLiteral("second"));
    writeFile(second.state().path + QStringLiteral("/a.txt"), "theirs\n");
    writeFile(m_repo + QStringLiteral("/a.txt"), "ours\n");
    // The test's own commit must not leave a marker either, so it turns off hooks, the file
    // monitor, signing and the filter on the command line.
    sh(QStringLiteral("git -c core.hooksPath=/dev/null -c core.fsmonitor=false -c commit.gpgSign=false "
                      "-c filter.evil.clean= -c filter.evil.required=false commit -q -am ours"),
       m_repo);
    const WorktreeMergeResult conflict = run(second.mergeIntoBase(QStringLiteral("theirs")));
    EXPECT_FALSE(conflict.succeeded);
    // Both sides changed a.txt, and with the merge program disabled git still has to report an
    // ordinary conflict.
    EXPECT_EQ(conflict.conflicts, QStringList{QStringLiteral("a.txt")});
    EXPECT_EQ(readFile(m_repo + QStringLiteral("/a.txt")), QByteArray("ours\n"));

    // Checked once at the end, for everything above. On failure the list names the programs that
    // ran.
    EXPECT_EQ(QDir(markers).entryList(QDir::Files), QStringList());
}
