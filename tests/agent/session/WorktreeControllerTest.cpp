/*
 * Drives a WorktreeController over a temporary project folder and checks what it publishes:
 * pending edits, the folder in force, the extra writable roots and the messages of refused git
 * actions. The stub supplies the session state, the snapshot stores and a set of callbacks. Each
 * test builds the stub before the controller, which therefore dies first. Tests change the stub's
 * flags between calls and read the outcome from signals, notices and getters. Coroutines started
 * with launch are awaited with waitUntil when they must do real work, and checked at once when a
 * refusal is expected.
 */
#include "agent/session/WorktreeController.h"

#include "agent/session/SessionState.h"
#include "base/Launch.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorlai;
using namespace quorlai::test;

namespace {

// A session as the controller sees it: a project folder and a record of what it was told.
struct GitSessionStub {
    // Must stay above state, whose initialiser reads the folder's path: members are built in the
    // order they are declared.
    QTemporaryDir folder;
    SessionState state{WorkspaceScope(resolvingSymlinks(folder.path())), QStringLiteral("Title"), {}};
    bool running = false;
    bool otherRuns = false;
    QStringList notices;
    SnapshotStoreRegistry snapshotStores;

    // The callbacks capture this and read the flags when they are called, so a test can change
    // running or otherRuns after the controller is built. The stub must stay in place for as long
    // as a controller may call them.
    WorktreeController::Session view() {
        return {.key = QStringLiteral("KEY"),
                .dataDirectory = folder.filePath(QStringLiteral("data")),
                .isRunning = [this] { return running; },
                .checkpointBudgetSeconds = [] { return 30.0; },
                .appendNotice = [this](const QString& text, bool) { notices << text; },
                .setRunActivity = [](const QString&) {},
                .folderChanged = []() -> QCoro::Task<> { co_return; },
                .otherSessionRunsIn = [this](const QString&) { return otherRuns; }};
    }
};

// A file that cannot be opened gives the same empty string as an empty file, so compare with text
// that is not empty.
QString fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

TEST(WorktreeController, ReviewListComesBackWithHunksAndReverts) {
    GitSessionStub session;
    WorktreeController git(session.state, session.view(), session.snapshotStores);
    const QString path = QDir(session.state.scope()->root()).filePath(QStringLiteral("a.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ONE\ntwo\n");
    file.close();
    // The disk already holds the text of after, as if the edit had just been applied; before is
    // what a revert has to put back.
    PendingEdit edit;
    edit.id = QUuid::createUuid();
    edit.path = QStringLiteral("a.txt");
    edit.absolutePath = path;
    edit.before = QStringLiteral("one\ntwo\n");
    edit.after = QStringLiteral("ONE\ntwo\n");
    int published = 0;
    QObject::connect(&git, &WorktreeController::pendingEditsChanged, [&] { ++published; });

    // Saved edits come back with their hunks, worked out again.
    launch(git.restorePendingEdits({edit}));
    ASSERT_TRUE(waitUntil([&] { return git.pendingEdits().size() == 1; }));
    EXPECT_FALSE(git.pendingEdits().front().hunks.isEmpty());
    EXPECT_EQ(git.checkpoints()->edits().size(), 1);

    // Restoring may have published too, so the count is taken here and the revert alone is held to
    // one signal.
    const int before = published;

    launch(git.revertPendingEdit(git.pendingEdits().front()));
    ASSERT_TRUE(waitUntil([&] { return git.pendingEdits().isEmpty(); }));
    EXPECT_EQ(fileText(path), QStringLiteral("one\ntwo\n"));
    EXPECT_EQ(session.notices, QStringList{QStringLiteral("Reverted a.txt.")});
    EXPECT_EQ(published, before + 1);
}

TEST(WorktreeController, AWorktreeMovesTheFolderAndOpensItsGitFolder) {
    GitSessionStub session;
    WorktreeController git(session.state, session.view(), session.snapshotStores);
    EXPECT_EQ(git.effectiveScope()->root(), session.state.scope()->root());
    EXPECT_TRUE(git.extraWritableRoots().isEmpty());
    int changes = 0;
    QObject::connect(&git, &WorktreeController::worktreeChanged, [&] { ++changes; });
    const QString tree = QDir(session.state.scope()->root()).filePath(QStringLiteral("tree"));
    ASSERT_TRUE(QDir().mkpath(tree));
    WorktreeSessionState state{session.state.scope()->root(), tree,         QStringLiteral("agent/x"),
                               QStringLiteral("abc"),         std::nullopt, std::nullopt};
    git.setWorktree(state);
    // Setting an equal state again must stay silent: changes is 1 after two calls.
    git.setWorktree(state);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(git.effectiveScope()->root(), tree);
    // With no gitCommonDir in the state, the writable root is .git under the project root, not
    // under the worktree. Once gitCommonDir is set, it takes the place of that root.
    EXPECT_EQ(git.extraWritableRoots(),
              QStringList{QDir(session.state.scope()->root()).filePath(QStringLiteral(".git"))});
    state.gitCommonDir = QStringLiteral("/elsewhere/.git");
    git.setWorktree(state);
    EXPECT_EQ(git.extraWritableRoots(), QStringList{QStringLiteral("/elsewhere/.git")});
    git.renewCheckpoints();
    EXPECT_EQ(git.checkpoints()->projectRoot(), tree);
}

TEST(WorktreeController, RefusesToPullTheFolderFromUnderARun) {
    GitSessionStub session;
    WorktreeController git(session.state, session.view(), session.snapshotStores);
    const QString tree = QDir(session.state.scope()->root()).filePath(QStringLiteral("tree"));
    ASSERT_TRUE(QDir().mkpath(tree));
    const WorktreeSessionState state{session.state.scope()->root(), tree,         QStringLiteral("agent/x"),
                                     QStringLiteral("abc"),         std::nullopt, std::nullopt};
    git.setWorktree(state);

    // A run in this session must block both calls below. The results are read straight after
    // launch, so the refusal has to come before the coroutines first wait for anything.
    session.running = true;
    bool acted = false;
    launch(git.performGitAction(QStringLiteral("x"), [&](WorktreeSession) -> QCoro::Task<> {
        acted = true;
        co_return;
    }));
    launch(git.discardWorktree(WorktreeSession(state, session.folder.filePath(QStringLiteral("data")))));
    ASSERT_TRUE(git.gitActionMessage());
    EXPECT_EQ(git.gitActionMessage()->title, QStringLiteral("Could not discard the worktree"));
    EXPECT_FALSE(acted);
    EXPECT_TRUE(git.worktree());
    // Cleared so that the next message can come only from restoreCheckpoint.
    git.clearGitActionMessage();

    session.running = false;
    // This session is idle now, so the refusal rests on the other session alone.
    session.otherRuns = true;
    launch(git.restoreCheckpoint(ProjectSnapshot{}));
    ASSERT_TRUE(git.gitActionMessage());
    EXPECT_EQ(git.gitActionMessage()->title, QStringLiteral("Could not restore the checkpoint"));
    EXPECT_FALSE(git.isPerformingGitAction());
}
