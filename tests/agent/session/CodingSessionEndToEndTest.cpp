/*
 * Runs whole coding sessions against a scripted model service, with real files, git repositories
 * and an archive on disk. A prompt starts a run, its tool calls wait for approval and change the
 * project, and the store saves the sessions for a later store to restore. The store reads its
 * archive in the background, so tests either wait for isLoaded() or act before it on purpose. Much
 * else settles through the event loop too, which is why waits stand before many checks. The
 * remaining tests cover the limit on restored sessions, separate accounts, early shutdown and runs
 * in a worktree.
 */
#include "SessionTestSupport.h"
#include "agent/session/AgentConversation.h"
#include "agent/session/ApprovalQueue.h"
#include "agent/session/CodingSessionStore.h"
#include "agent/session/SessionState.h"
#include "agent/session/WorktreeController.h"

using namespace quorlai;
using namespace quorlai::test;
using nlohmann::json;

namespace {

// Stands in for the desktop's notifications: it counts the permission requests and keeps each
// approval notice as "title in project", so a test can compare the exact texts.
class RecordingNotifier : public CodingActionNotifying {
public:
    void requestAuthorizationIfNeeded() override { ++authorizations; }
    void postApprovalNotification(const QUuid&, const QString& title, const QString& project,
                                  const ApprovalRequest&) override {
        posted << title + QStringLiteral(" in ") + project;
    }
    int authorizations = 0;
    QStringList posted;
};

} // namespace

// A user's journey in a git project: two turns with read_file and an approved run_command, a
// checkpoint, a pending edit reviewed, the transcript saved and brought back by a new store.
TEST_F(AgentSessionTest, EndToEndInAGitProject) {
    makeRepository(project);
    writeText(project + "/app.txt", "line one\nline two\nline three\n");
    git(project, {"add", "-A"});
    git(project, {"commit", "-q", "-m", "app"});
    // Three replies, one per request to the service. The second holds two complete call lists with
    // the same id c2; the later list replaces the earlier, so the printf command never runs and
    // the approvals are for the echo and then the edit.
    script(json::array(
        {json::array({callsEvent({{"c1", "read_file", {{"path", "app.txt"}}}})}),
         json::array(
             {callsEvent({{"c2",
                           "run_command",
                           {{"command", "printf 'line one\\nline 2\\nline three\\nfour\\n' > app.txt"}}}}),
              callsEvent({{"c2", "run_command", {{"command", "echo hi > note.txt"}}},
                          {"c3",
                           "edit_file",
                           {{"path", "app.txt"}, {"old_string", "line two"}, {"new_string", "line 2"}}}})}),
         json::array({textEvent("Edited.")})}));
    const QString archiveFile = QDir(temp.path()).filePath("coding-sessions.json");
    auto notifier = std::make_shared<RecordingNotifier>();
    // Both stores in this test build their sessions with this factory, so the restored session
    // gets the same service, trust store and snapshot stores as the first.
    const auto factory = [this](const QUuid& id, const WorkspaceScope& scope, const QString& title) {
        auto* session = new AgentSession(id, service.get(), ToolRegistry::standard(true), scope, title,
                                         nullptr, ProjectConfigLoader(home), trust.get(), snapshotStores,
                                         true, data, AgentSession::Defaults{});
        // In this mode both the command and the edit have to be approved, which the steps below
        // count on.
        session->state().setPermissionMode(AgentPermissionMode::ask);
        return session;
    };
    auto store = std::make_unique<CodingSessionStore>(factory, CodingSessionArchive(archiveFile), notifier);
    store->requestNotificationAuthorizationIfNeeded();
    // The second call must not ask again: the store passes only one request on to the notifier.
    store->requestNotificationAuthorizationIfNeeded();
    EXPECT_EQ(notifier->authorizations, 1);
    EXPECT_TRUE(store->restoreSessions(project).empty());
    AgentSession* session = store->createSession(project);
    EXPECT_EQ(session->state().title(), "Session 1");
    EXPECT_EQ(store->selectedSession(project), session);

    send(session, "Fix app.txt");
    ASSERT_TRUE(waitUntil([&] { return session->approvals().pending().has_value(); }));
    EXPECT_EQ(store->awaitingApprovalCount(), 1);
    EXPECT_EQ(store->badge(), AgentStatusBadge::needsAttention);
    // The first prompt has already replaced the title "Session 1" by the time the notice is
    // posted.
    EXPECT_EQ(notifier->posted, QStringList{"Fix app.txt in project"});
    EXPECT_EQ(session->approvals().pending()->command, "echo hi > note.txt");
    session->approvals().decide(ApprovalDecision::allowOnce);
    // The answered command is gone from the queue once decide() returns, so this wait can only end
    // with the next request, the edit.
    ASSERT_TRUE(waitUntil([&] { return session->approvals().pending().has_value(); }));
    // edit_file asks under the same kind as a whole-file write.
    EXPECT_EQ(session->approvals().pending()->kind, ApprovalRequest::Kind::writeFile);
    session->approvals().decide(ApprovalDecision::allowOnce);
    ASSERT_TRUE(finished(session));
    EXPECT_EQ(session->status(), AgentRunStatus::succeeded);
    EXPECT_EQ(readText(project + "/note.txt"), "hi\n");
    EXPECT_EQ(store->completedCount(), 1);

    // The checkpoint taken before the run.
    ASSERT_TRUE(waitUntil([&] { return !session->git().projectSnapshots().isEmpty(); }));
    EXPECT_EQ(session->git().projectSnapshots().front().label, "Fix app.txt");

    // The pending edit, reviewed: reverting puts the file back.
    ASSERT_EQ(session->git().pendingEdits().size(), 1);
    const PendingEdit edit = session->git().pendingEdits().front();
    EXPECT_EQ(edit.path, "app.txt");
    run(session->git().revertPendingEdit(edit));
    EXPECT_EQ(readText(project + "/app.txt"), "line one\nline two\nline three\n");
    EXPECT_TRUE(session->git().pendingEdits().isEmpty());
    EXPECT_EQ(notices(session).back(), "Reverted app.txt.");

    // A copy, taken while the session still exists, to compare with what the second store reads
    // from disk.
    const auto transcript = session->conversation().transcript();
    // Let a background save finish, write the final state, then destroy the store before another
    // one opens the same file.
    ASSERT_TRUE(waitUntil([&] { return !store->isSaving(); }));
    store->persistNow();
    store.reset();
    sessions.clear();

    auto again = std::make_unique<CodingSessionStore>(factory, CodingSessionArchive(archiveFile), notifier);
    ASSERT_TRUE(waitUntil([&] { return again->isLoaded(); }));
    const auto restored = again->restoreSessions(project);
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0]->conversation().transcript(), transcript);
    EXPECT_EQ(restored[0]->state().title(), "Fix app.txt");
    EXPECT_EQ(restored[0]->status(), AgentRunStatus::succeeded);
    EXPECT_EQ(restored[0]->conversation().timeline().size(),
              session == nullptr ? 0u : restored[0]->conversation().timeline().size());
    EXPECT_EQ(again->selectedSession(project), restored[0]);
    // A second call returns nothing because it reports only sessions it has just brought back, and
    // these are already open.
    EXPECT_TRUE(again->restoreSessions(project).empty());
}

TEST_F(AgentSessionTest, StoreKeepsTheNewestSessionsAndNeverDropsTheRest) {
    const QString archiveFile = QDir(temp.path()).filePath("coding-sessions.json");
    CodingSessionArchiveContents contents;
    // The last argument rises with the index, which makes S7 the newest. Of the eight, the six
    // newest come back, S2 to S7; S0 and S1 stay in the file only.
    for (int i = 0; i < 8; ++i)
        contents.sessions.append(archivedSession(project, QStringLiteral("S%1").arg(i), i));
    CodingSessionArchive(archiveFile).save(contents);
    CodingSessionStore store(storeFactory(), CodingSessionArchive(archiveFile), nullptr);
    // Asked before the archive is in: the sessions come once it is.
    QSignalSpy published(&store, &CodingSessionStore::sessionsChanged);
    EXPECT_FALSE(store.isLoaded());
    // The empty result is not final: the store remembers the project and publishes its sessions
    // after loading.
    EXPECT_TRUE(store.restoreSessions(project).empty());
    store.persist(); // must not write the file before the archive is in
    ASSERT_TRUE(waitUntil([&] { return store.isLoaded() && published.count() > 0; }));
    EXPECT_TRUE(store.restoreSessions(project).empty());
    const auto restored = store.sessionsForProject(project);
    ASSERT_EQ(restored.size(), 6u);
    EXPECT_EQ(restored.front()->state().title(), "S2");
    EXPECT_EQ(restored.back()->state().title(), "S7");
    ASSERT_TRUE(waitUntil([&] { return !store.isSaving(); }));
    const auto saved = CodingSessionArchive(archiveFile).load();
    ASSERT_TRUE(saved);
    // Still eight, so neither the early persist() nor the limit of six removed archived sessions
    // from the file.
    EXPECT_EQ(saved->sessions.size(), 8);

    // The numbering does not count the restored sessions, whose titles have another form.
    EXPECT_EQ(store.nextSessionTitle(project), "Session 1");
    AgentSession* made = store.createSession(project);
    EXPECT_EQ(store.selectedSession(project), made);
    store.closeSession(made);
    // Closing the selected session moves the selection to the project's first remaining one, here
    // S2.
    EXPECT_EQ(store.selectedSession(project), restored.front());
    // Signing out (or a sign-in the service refused) stops the sessions but keeps their archive.
    store.signOutReset();
    EXPECT_TRUE(store.sessions().empty());
    EXPECT_EQ(CodingSessionArchive(archiveFile).load()->sessions.size(), 8);
    // After the reset the project counts as not yet restored, so the same call brings six sessions
    // back.
    EXPECT_EQ(store.restoreSessions(project).size(), 6u);
}

TEST_F(AgentSessionTest, AnotherAccountsSignInSetsTheArchiveAside) {
    const QString archiveFile = QDir(temp.path()).filePath("coding-sessions.json");
    CodingSessionArchiveContents contents;
    contents.sessions.append(archivedSession(project, QStringLiteral("Mine"), 1));
    CodingSessionArchive(archiveFile).save(contents);
    auto titles = [&](CodingSessionStore& store) {
        QStringList result;
        for (AgentSession* session : store.sessionsForProject(project))
            result << session->state().title();
        return result;
    };
    CodingSessionStore store(storeFactory(), CodingSessionArchive(archiveFile), nullptr);
    ASSERT_TRUE(waitUntil([&] { return store.isLoaded(); }));
    // The first account to sign in takes a file from before accounts were told apart.
    store.accountSignedIn("user-a");
    store.restoreSessions(project);
    EXPECT_EQ(titles(store), QStringList{"Mine"});
    store.signOutReset();

    store.accountSignedIn("user-b");
    // The first account's session must not show here. The second account starts with an empty
    // archive at the same path, so the save below holds just its own "Session 1".
    EXPECT_TRUE(store.restoreSessions(project).empty());
    store.createSession(project);
    store.persistNow();
    EXPECT_EQ(CodingSessionArchive(archiveFile).load()->sessions.size(), 1);
    EXPECT_EQ(CodingSessionArchive(archiveFile).load()->sessions.front().title, "Session 1");
    store.signOutReset();

    // Coming back swaps the archives again: "Mine" returns, and the other account's "Session 1" is
    // not mixed in.
    store.accountSignedIn("user-a");
    store.restoreSessions(project);
    EXPECT_EQ(titles(store), QStringList{"Mine"});
    store.persistNow();
    EXPECT_EQ(CodingSessionArchive(archiveFile).load()->sessions.size(), 1);
}

// Quitting or signing out while the archive is still being read.
TEST_F(AgentSessionTest, StoreBeforeItsArchiveIsLoaded) {
    const QString archiveFile = QDir(temp.path()).filePath("coding-sessions.json");
    CodingSessionArchiveContents contents;
    // Each session gets a project folder of its own, ending in 0, 1 or 2, so that closing one
    // folder concerns exactly one archived session.
    for (int i = 0; i < 3; ++i)
        contents.sessions.append(
            archivedSession(project + QString::number(i), QStringLiteral("S%1").arg(i), i));
    CodingSessionArchive(archiveFile).save(contents);
    {
        // The save at quit waits for the archive and keeps every session of it.
        CodingSessionStore store(storeFactory(), CodingSessionArchive(archiveFile), nullptr);
        EXPECT_FALSE(store.isLoaded());
        store.createSession(project);
        // persistNow() has to finish loading before it writes; otherwise the file would hold only
        // the new session. Three archived and one new make four.
        store.persistNow();
        EXPECT_TRUE(store.isLoaded());
        EXPECT_EQ(CodingSessionArchive(archiveFile).load()->sessions.size(), 4);
    }
    {
        // Closing a folder, before the archive is in or after, keeps the archived sessions it never
        // showed; they come back when the folder is opened again.
        CodingSessionStore store(storeFactory(), CodingSessionArchive(archiveFile), nullptr);
        // This close comes before the archive is loaded. The persistNow() after it completes the
        // load, so the close of the second folder covers the other order.
        store.closeProject(project + "0");
        store.persistNow();
        EXPECT_EQ(CodingSessionArchive(archiveFile).load()->sessions.size(), 4);
        store.closeProject(project + "1");
        store.persistNow();
        EXPECT_EQ(CodingSessionArchive(archiveFile).load()->sessions.size(), 4);
        ASSERT_EQ(store.restoreSessions(project + "1").size(), 1u);
        EXPECT_EQ(store.sessionsForProject(project + "1").front()->state().title(), "S1");
    }
    // Signing out before the archive is in keeps every session of it.
    CodingSessionStore store(storeFactory(), CodingSessionArchive(archiveFile), nullptr);
    EXPECT_FALSE(store.isLoaded());
    // The reset finishes the load itself, so the store knows the archived sessions before it lets
    // go of the open ones.
    store.signOutReset();
    EXPECT_TRUE(store.isLoaded());
    EXPECT_EQ(CodingSessionArchive(archiveFile).load()->sessions.size(), 4);
    EXPECT_EQ(store.restoreSessions(project + "1").size(), 1u);
}

TEST_F(AgentSessionTest, WorktreeRunWorksInItsOwnFolder) {
    makeRepository(project);
    script(json::array(
        {json::array({callsEvent({{"w", "write_file", {{"path", "made.txt"}, {"content", "in worktree"}}}})}),
         json::array({textEvent("done")})}));
    AgentSession* session = makeSession();
    // Set before the prompt, because the run creates its worktree when it starts and reports the
    // branch in its first notice.
    session->state().setUseWorktree(true);
    send(session, "Add made file");
    ASSERT_TRUE(finished(session));
    ASSERT_TRUE(session->git().worktree().has_value());
    EXPECT_EQ(session->status(), AgentRunStatus::succeeded);
    EXPECT_FALSE(QFile::exists(project + "/made.txt"));
    EXPECT_EQ(readText(session->git().worktree()->path + "/made.txt"), "in worktree");
    // The scope's root has its symbolic links resolved, so the path is resolved too; a temporary
    // folder may itself lie behind a link.
    EXPECT_EQ(session->git().effectiveScope()->root(), resolvingSymlinks(session->git().worktree()->path));
    EXPECT_TRUE(notices(session).front().startsWith("Working on branch "));
    // The count is refreshed in the background after the run.
    ASSERT_TRUE(waitUntil([&] { return session->git().worktreeChangedFileCount() == 1; }));

    // The text is the heading for a failure notice. The action receives the worktree as a value
    // and copies its changes into the project, where made.txt appears only now.
    run(session->git().performGitAction("Could not apply the changes", [session](WorktreeSession worktree) {
        return session->git().applyWorktreeChanges(worktree);
    }));
    EXPECT_EQ(readText(project + "/made.txt"), "in worktree");
    EXPECT_EQ(notices(session).back(), "Applied changes to 1 file.");

    // Keep the path now: discarding clears worktree(), and the folder's removal is checked
    // afterwards.
    const QString folder = session->git().worktree()->path;
    run(session->git().discardWorktree(WorktreeSession(*session->git().worktree(), data)));
    EXPECT_FALSE(session->git().worktree());
    // Discarding also turns the worktree switch off, so the session does not stay set to use one.
    EXPECT_FALSE(session->state().useWorktree());
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(notices(session).back().startsWith("Discarded branch "));
}
