/*
 * Links one coding session to its project on disk: configuration and trust, MCP servers,
 * checkpoints, pending edits and the worktree. Most methods are coroutines that hold the session
 * through a QPointer and look at it again after a wait, because the session can be destroyed while
 * they are suspended. A configuration load stores the config and the trust flag first; the
 * untrusted notice and the MCP start then read that flag. Restoring and the worktree actions share
 * one busy flag, raised before their first wait, so a second action is turned away. Moving into or
 * out of a worktree reloads the configuration and, if a server manager exists, starts its servers
 * again in the new folder.
 */
#include "agent/session/AgentSession.h"

#include "agent/config/ProjectTrustStore.h"
#include "agent/history/GitRunner.h"
#include "agent/history/SnapshotStoreRegistry.h"
#include "agent/mcp/MCPManager.h"
#include "agent/session/AgentSessionRunState.h"
#include "agent/session/WithTimeBudget.h"
#include "base/Background.h"
#include "base/Launch.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QScopeGuard>
#include <QUrl>

namespace quorlai {

// Project configuration and trust.

QCoro::Task<ProjectConfig> AgentSession::loadProjectConfig(WorkspaceScope scope) {
    // Reads the configuration on a background thread, then stores it and works out its trust flag
    // back in the session. trustProject and reloadProjectConfig both go through here, so the two
    // values are set together.
    QPointer<AgentSession> self(this);
    // The worker gets copies of the loader and the root, so it touches no session member while the
    // session may change or go away.
    const ProjectConfigLoader loader = m_projectLoader;
    const QString root = scope.root();
    // With the sandbox off the project's hooks and servers start outside it: trust covers what they run.
    const bool pinNamedFiles = !m_sandboxCommands;
    // Built in its own statement: g++ 12 mishandles capturing lambdas inside a co_await expression.
    auto load = runInBackground([loader, root, pinNamedFiles] { return loader.load(root, pinNamedFiles); });
    ProjectConfig config = co_await std::move(load);
    // Throwing also ends the callers that await this load, such as trustProject, before they go on
    // with a destroyed session.
    if (!self)
        throw CancelledError();
    setProjectConfig(config);
    // A project that defines neither hooks nor MCP servers has nothing to approve and counts as
    // trusted without asking the store.
    bool trusted = true;
    if (!config.projectHooks().empty() || !config.projectMCPServers().empty()) {
        // Trust is looked up under the session's own project folder even when the configuration
        // was loaded from another scope, such as a worktree. trustProject saves under the same
        // key, so the two must stay alike.
        const QString key = m_scope ? m_scope->root() : scope.root();
        // Without a trust store the answer is false, so the project's hooks and servers stay off.
        trusted = m_trustStore && m_trustStore->isTrusted(config, key);
    }
    setProjectTrusted(trusted);
    co_return config;
}

// Reads the trust flag that loadProjectConfig sets, so it has to run after a load. One hook and
// two servers give "This project defines 1 hook and 2 MCP servers", followed by where to trust
// them.
void AgentSession::announceUntrustedProjectConfig(const ProjectConfig& config) {
    const qsizetype hooks = qsizetype(config.projectHooks().size());
    const qsizetype servers = qsizetype(config.projectMCPServers().size());
    if ((hooks > 0 || servers > 0) && !m_projectTrusted) {
        // The fingerprint is part of the key: the same configuration is announced once in this
        // session, and a changed one is announced again.
        const QString key = QStringLiteral("trust:") + config.projectFingerprint;
        if (!m_shownConfigNotices.contains(key)) {
            m_shownConfigNotices.insert(key);
            QStringList parts;
            if (hooks > 0)
                parts << QString::number(hooks) + (hooks == 1 ? QStringLiteral(" hook") : QStringLiteral(" hooks"));
            if (servers > 0)
                parts << QString::number(servers) +
                             (servers == 1 ? QStringLiteral(" MCP server") : QStringLiteral(" MCP servers"));
            appendNotice(QStringLiteral("This project defines ") + parts.join(QStringLiteral(" and ")) +
                             QStringLiteral(". They stay off until you trust them from Project context in the toolbar."),
                         false);
        }
    }
    if (const auto summary = config.instructions.budgetSummary()) {
        // The summary text itself is the key, so the notice returns only when its wording changes.
        // The prefixes keep the budget and trust keys apart in the one set.
        const QString key = QStringLiteral("budget:") + *summary;
        if (!m_shownConfigNotices.contains(key)) {
            m_shownConfigNotices.insert(key);
            appendNotice(*summary + QStringLiteral("."), false);
        }
    }
}

QCoro::Task<ProjectConfig> AgentSession::reloadProjectConfig() {
    // Without a folder there is nothing to read, and the caller gets the configuration that was
    // loaded last.
    const auto scope = effectiveScope();
    if (!scope)
        co_return ProjectConfig(m_projectConfig); // a copy: QCoro moves a returned lvalue out
    co_return co_await loadProjectConfig(*scope);
}

QCoro::Task<> AgentSession::trustProject() {
    // Loads the configuration twice: once to compare it with what the user saw, and once after
    // saving so that the trust flag is worked out from the updated store.
    QPointer<AgentSession> self(this);
    const auto scope = effectiveScope();
    if (!m_scope || !scope || !m_trustStore)
        co_return;
    // The fingerprint of the configuration the user was shown: when the files changed since, the user
    // is asked again instead of trusting what they never saw.
    const QString shown = m_projectConfig.projectFingerprint;
    const ProjectConfig config = co_await loadProjectConfig(*scope);
    if (!self)
        co_return;
    // The load above has already stored the new configuration, so a later call compares against
    // that one.
    if (config.projectFingerprint != shown)
        co_return;
    // The worker holds only the store pointer and two strings, so the save can finish after the
    // session is gone. The store itself has to outlive the save.
    ProjectTrustStore* store = m_trustStore;
    const QString key = m_scope->root();
    const QString fingerprint = config.projectFingerprint;
    auto save = runInBackground([store, key, fingerprint] { store->trust(key, fingerprint); });
    co_await std::move(save);
    if (!self)
        co_return;
    co_await loadProjectConfig(*scope);
}

void AgentSession::selectAgent(const std::optional<QString>& name) {
    // The name is kept even if no such agent exists or its mode is turned down below; only the
    // permission mode depends on those checks.
    setSelectedAgentName(name);
    const auto agent = m_projectConfig.agent(name);
    if (!agent || !agent->permissionMode)
        return;
    // A project's agent never raises what the agent may do unasked, trusted or not: the mode is the
    // user's to raise.
    const AgentPermissionMode mode = *agent->permissionMode;
    // The comparison relies on the enum's values rising with what the agent may do unasked. A
    // project agent can therefore lower the mode or keep it, while agents of another origin may
    // also raise it.
    if (agent->origin == ProjectConfigOrigin::project && int(mode) > int(m_permissionMode)) {
        appendNotice(QStringLiteral("Agent ") + agent->name + QStringLiteral(" asks for ") + titleOf(mode) +
                         QStringLiteral("; switch the mode yourself if you want that."),
                     false);
        return;
    }
    setPermissionMode(mode);
}

// MCP servers.

QCoro::Task<> AgentSession::startMCPServers(ProjectConfig config, QString workingFolder) {
    // Starts the servers that may run now and passes the others along with a status for display.
    // The trust flag must already belong to this config, since it decides which servers are
    // runnable.
    QPointer<AgentSession> self(this);
    const auto runnable = config.runnableMCPServers(m_projectTrusted);
    std::vector<std::pair<MCPServerConfig, MCPServerStatus::State>> shown;
    for (const MCPServerConfig& server : config.mcpServers) {
        // Servers are matched by name. One that is missing from the runnable list is shown as
        // disabled in a trusted project and as untrusted otherwise.
        const bool runs = std::any_of(runnable.begin(), runnable.end(),
                                      [&](const MCPServerConfig& other) { return other.name == server.name; });
        if (!runs)
            shown.emplace_back(server, m_projectTrusted ? MCPServerStatus::State::disabled()
                                                        : MCPServerStatus::State::untrusted());
    }
    // An existing manager goes on even with two empty lists, so it still learns that the
    // configuration no longer has any servers.
    if (runnable.empty() && shown.empty() && !m_mcpManager)
        co_return;
    // The servers run in the session's effective folder: a manager made for another folder (the
    // project before a worktree, or a discarded worktree) is stopped and replaced.
    if (m_mcpManager && m_mcpFolder != workingFolder) {
        // The member is emptied before the wait, so status changes sent while the old servers stop
        // fail the owner check below, and a shutdown in the meantime does not stop the same
        // manager twice.
        std::shared_ptr<MCPManager> old = std::exchange(m_mcpManager, nullptr);
        co_await old->stopAll();
        if (!self)
            co_return;
    }
    if (!m_mcpManager) {
        // The network manager is a child of the session and is kept when the MCP manager is
        // replaced.
        if (!m_httpSession)
            m_httpSession = new QNetworkAccessManager(this);
        m_mcpManager = std::make_shared<MCPManager>(workingFolder, m_httpSession);
        m_mcpManager->setStartupTimeout(m_mcpStartupTimeout);
        m_mcpFolder = workingFolder;
        QPointer<AgentSession> weak(this);
        // This pointer is only compared, never followed. Capturing the shared pointer instead
        // would make the manager own itself through its callback.
        const MCPManager* owner = m_mcpManager.get();
        m_mcpManager->setOnChange([weak, owner](std::vector<MCPServerStatus> statuses) {
            // The change is queued to the application's thread, so the session is looked up and
            // updated there, whichever thread the manager reports from.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weak, owner, statuses] {
                    // A replaced manager's last words (its servers stopping) must not cover the new one's.
                    if (weak && weak->m_mcpManager.get() == owner)
                        weak->applyMCPStatuses(statuses);
                },
                Qt::QueuedConnection);
        });
    }
    // Set on each start and not just on creation, because the sandbox switches may have changed
    // since the manager was made.
    m_mcpManager->setSandbox(CommandSandboxSettings{m_sandboxCommands, m_sandboxAllowNetwork},
                             extraWritableRoots());
    // The local reference keeps this manager alive through the wait, even if a shutdown or another
    // start takes it out of the member.
    std::shared_ptr<MCPManager> manager = m_mcpManager;
    // Each start takes its own number, and zero means that nobody waits. If start 1 is still
    // waiting when start 2 begins, the member holds 2, so the end of start 1 leaves the activity
    // text of start 2 alone.
    const quint64 wait = m_mcpWait = ++m_mcpWaitCount;
    // The guard runs on each way out, exceptions included. It also runs after the last
    // applyMCPStatuses call, which may still set a waiting text.
    const auto waited = qScopeGuard([self, wait] {
        if (self && self->m_mcpWait == wait) {
            self->m_mcpWait = 0;
            self->setRunActivity({});
        }
    });
    co_await manager->configure(runnable, shown);
    if (!self)
        co_return;
    // Takes the statuses directly, so the result is in place when this task ends and does not
    // depend on a queued change.
    applyMCPStatuses(manager->statuses());
}

void AgentSession::skipMCPServer(const QString& name) {
    if (m_mcpManager)
        m_mcpManager->skip(name);
}

void AgentSession::showMCPWait(const std::vector<MCPServerStatus>& statuses) {
    // Names just the first server that is still starting. With two starting, the second appears
    // once the first has left that state, and the text is cleared when none is left.
    for (const MCPServerStatus& status : statuses) {
        if (status.state.kind == MCPServerStatus::State::Kind::starting) {
            setRunActivity(QStringLiteral("Starting MCP server \u201C") + status.name +
                               QStringLiteral("\u201D\u2026"),
                           status.name);
            return;
        }
    }
    setRunActivity({});
}

void AgentSession::setRunActivity(QString text, std::optional<QString> startingServer) {
    // Both values must match to skip the signal: the same text with another server is still a
    // change.
    if (m_runActivity == text && m_startingMCPServer == startingServer)
        return;
    m_runActivity = std::move(text);
    m_startingMCPServer = std::move(startingServer);
    Q_EMIT runActivityChanged();
}

void AgentSession::restartMCPServer(const QString& name) {
    std::shared_ptr<MCPManager> manager = m_mcpManager;
    if (!manager)
        return;
    QPointer<AgentSession> self(this);
    // The session, manager and name are passed as parameters because a coroutine copies its
    // parameters into its frame. Captures would live in the temporary lambda, which is gone before
    // the restart finishes.
    launch([](QPointer<AgentSession> session, std::shared_ptr<MCPManager> mcp, QString server) -> QCoro::Task<> {
        co_await mcp->restart(server);
        if (session)
            session->applyMCPStatuses(mcp->statuses());
    }(self, manager, name));
}

void AgentSession::applyMCPStatuses(std::vector<MCPServerStatus> statuses) {
    // Comes before the equality check, so the waiting text is right even when a new wait begins
    // with the same statuses as before. A restart outside a wait does not touch the activity text.
    if (m_mcpWait != 0)
        showMCPWait(statuses);
    if (m_mcpStatuses == statuses)
        return;
    m_mcpStatuses = std::move(statuses);
    Q_EMIT mcpStatusesChanged();
}

void AgentSession::shutdown() {
    // The run is stopped before its servers are taken away. The manager then moves into the
    // launched task, which keeps it alive until its servers have stopped, even if the session is
    // destroyed first.
    stop();
    if (std::shared_ptr<MCPManager> manager = std::exchange(m_mcpManager, nullptr))
        launch([](std::shared_ptr<MCPManager> mcp) -> QCoro::Task<> { co_await mcp->stopAll(); }(manager));
}

// Checkpoints and pending edits.

std::shared_ptr<SnapshotStore> AgentSession::snapshotStoreForProject() {
    // Returns null when there is no folder or the folder is refused; callers then do without
    // checkpoints.
    const auto scope = effectiveScope();
    if (!scope)
        return nullptr;
    // Symlinks are resolved first, so two paths to the same folder find the same store. A cached
    // store for another folder, such as the project before a worktree, is not reused.
    const QString folder = resolvingSymlinks(scope->root());
    if (m_snapshotStoreCache && m_snapshotStoreCache->projectRoot() == folder)
        return m_snapshotStoreCache;
    if (isRefusedFolder(folder, QDir::homePath()))
        return nullptr;
    m_snapshotStoreCache = SnapshotStoreRegistry::shared().store(folder, m_dataDirectory);
    return m_snapshotStoreCache;
}

QCoro::Task<> AgentSession::refreshProjectSnapshots() {
    QPointer<AgentSession> self(this);
    std::shared_ptr<SnapshotStore> store = snapshotStoreForProject();
    if (!store) {
        if (!m_projectSnapshots.isEmpty()) {
            m_projectSnapshots.clear();
            Q_EMIT gitStateChanged();
        }
        co_return;
    }
    // A failed read keeps the list already shown, since an error does not mean that the
    // checkpoints are gone.
    try {
        QList<ProjectSnapshot> snapshots = co_await store->snapshots();
        if (self && m_projectSnapshots != snapshots) {
            m_projectSnapshots = std::move(snapshots);
            Q_EMIT gitStateChanged();
        }
    } catch (const std::exception&) {
    }
}

QCoro::Task<> AgentSession::restoreCheckpoint(ProjectSnapshot snapshot) {
    QPointer<AgentSession> self(this);
    // The busy flag is raised further down before the first wait, so a second restore started
    // meanwhile ends here.
    if (m_isRunning || m_isPerformingGitAction)
        co_return;
    std::shared_ptr<SnapshotStore> store = snapshotStoreForProject();
    if (!store)
        co_return;
    // A restore rewrites files in the whole folder, so it is refused while another session runs
    // there. The check gets this session as well, to leave it out.
    if (otherRunningSessionCheck && otherRunningSessionCheck(store->projectRoot(), this)) {
        setGitActionMessage(QStringLiteral("Could not restore the checkpoint"),
                            QStringLiteral("Another session is running in this folder. Stop it or wait for it to "
                                           "finish, then restore."));
        co_return;
    }
    setPerformingGitAction(true);
    SnapshotRestoreResult result;
    // The error is carried out of the handlers because C++ does not allow co_await inside a catch
    // block, and the failure path has to await a refresh.
    std::optional<QString> failure;
    try {
        SnapshotRestoreResult restored = co_await store->restore(snapshot.id);
        result = std::move(restored);
    } catch (const Error& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (failure) {
        setGitActionMessage(QStringLiteral("Could not restore the checkpoint"), *failure);
        co_await refreshProjectSnapshots();
        if (self)
            setPerformingGitAction(false);
        co_return;
    }
    if (!self)
        co_return;
    // The old store's edits describe files from before the restore. Replacing it also makes a
    // revert that is still waiting drop its result, because it compares its store with the member.
    m_checkpoints = newCheckpointStore();
    setPendingEdits({});
    const qsizetype deleted = result.deleted.size();
    QString notice = QStringLiteral("Restored the checkpoint \u201C") + snapshot.label + QStringLiteral("\u201D");
    // With nothing deleted the sentence just ends; one file gives "; deleted 1 file created
    // since." and three give "; deleted 3 files created since."
    notice += deleted == 0 ? QStringLiteral(".")
                           : QStringLiteral("; deleted %1 file%2 created since.").arg(deleted).arg(deleted == 1 ? "" : "s");
    notice += QStringLiteral(" The state before it is saved as a checkpoint.");
    appendNotice(notice, false);
    co_await refreshWorktreeChangedFileCount();
    if (!self)
        co_return;
    co_await refreshProjectSnapshots();
    if (self)
        setPerformingGitAction(false);
}

QCoro::Task<> AgentSession::revertPendingEdit(PendingEdit edit) {
    QPointer<AgentSession> self(this);
    // Held locally so the store survives the wait and can be compared with the member afterwards.
    std::shared_ptr<SessionCheckpointStore> store = m_checkpoints;
    try {
        // Only the change the user looked at is reverted: a file the agent changed again meanwhile,
        // or one reverted already, is left alone.
        co_await store->revertReviewed(edit);
    } catch (const Error& error) {
        if (self)
            setLastError(error.message());
        co_return;
    }
    // If the store was replaced meanwhile, by a restore or a discarded worktree, its edits must
    // not overwrite the new list.
    if (!self || store != m_checkpoints)
        co_return;
    setPendingEdits(store->consolidatedEdits());
    appendNotice(QStringLiteral("Reverted ") + edit.path + QStringLiteral("."), false);
}

QCoro::Task<> AgentSession::keepSelectedHunks(PendingEdit edit, QSet<int> hunkIds) {
    QPointer<AgentSession> self(this);
    // Counts the edit's own hunks, so ids that do not belong to it have no effect.
    qsizetype kept = 0;
    for (const DiffHunk& hunk : edit.hunks)
        kept += hunkIds.contains(hunk.id) ? 1 : 0;
    const qsizetype total = edit.hunks.size();
    // Keeping nothing is a full revert. An edit without hunks also lands here, whatever ids were
    // passed.
    if (kept == 0) {
        co_await revertPendingEdit(edit);
        co_return;
    }
    std::shared_ptr<SessionCheckpointStore> store = m_checkpoints;
    if (kept == total) {
        setPendingEdits(store->consolidatedEdits());
        co_return;
    }
    try {
        // The store refuses when the file no longer holds the agent's version of it.
        co_await store->keepReviewedHunks(edit, hunkIds);
    } catch (const Error& error) {
        if (self)
            setLastError(QStringLiteral("Could not update ") + edit.path + QStringLiteral(": ") + error.message());
        co_return;
    }
    if (!self || store != m_checkpoints)
        co_return;
    setPendingEdits(store->consolidatedEdits());
    // Reached only with some hunks kept and some not: one of three gives "Kept 1 of 3 changes" and
    // "reverted 2".
    appendNotice(QStringLiteral("Kept %1 of %2 change%3 in %4; reverted %5.")
                     .arg(kept)
                     .arg(total)
                     .arg(total == 1 ? QString() : QStringLiteral("s"))
                     .arg(edit.path)
                     .arg(total - kept),
                 false);
}

// Worktree actions.

QCoro::Task<> AgentSession::refreshWorktreeChangedFileCount() {
    QPointer<AgentSession> self(this);
    // Without a worktree the count goes back to zero, and the signal is sent only if it was
    // something else. A failed git call below keeps the last count.
    if (!m_worktree) {
        if (m_worktreeChangedFileCount != 0) {
            m_worktreeChangedFileCount = 0;
            Q_EMIT gitStateChanged();
        }
        co_return;
    }
    try {
        const QStringList files = co_await WorktreeSession(*m_worktree, m_dataDirectory).changedFiles();
        if (self && m_worktreeChangedFileCount != files.size()) {
            m_worktreeChangedFileCount = int(files.size());
            Q_EMIT gitStateChanged();
        }
    } catch (const std::exception&) {
    }
}

QCoro::Task<> AgentSession::refreshGitStatus() {
    QPointer<AgentSession> self(this);
    // A yes is remembered, while a no is asked again on the next refresh, so a repository created
    // later is noticed.
    if (!m_projectIsGitRepo && m_scope) {
        const bool inside = co_await gitIsInsideWorkTree(m_scope->root());
        if (!self)
            co_return;
        m_projectIsGitRepo = inside;
        Q_EMIT gitStateChanged();
    }
    co_await refreshWorktreeChangedFileCount();
    if (self)
        co_await refreshProjectSnapshots();
}

QCoro::Task<> AgentSession::performGitAction(QString failureTitle, WorktreeAction action) {
    QPointer<AgentSession> self(this);
    // The action must not check the busy flag itself, since it runs while that flag is up.
    // discardWorktree does check it and raises it on its own, so it would refuse if run through
    // here.
    if (!m_worktree || m_isRunning || m_isPerformingGitAction)
        co_return;
    setPerformingGitAction(true);
    try {
        co_await action(WorktreeSession(*m_worktree, m_dataDirectory));
    } catch (const Error& error) {
        if (self)
            setGitActionMessage(failureTitle, error.message());
    } catch (const std::exception& error) {
        if (self)
            setGitActionMessage(failureTitle, QString::fromUtf8(error.what()));
    }
    if (!self)
        co_return;
    // The count is refreshed after a failure too, because an action may have changed files before
    // it failed. The busy flag stays up until the new count is in.
    co_await refreshWorktreeChangedFileCount();
    if (self)
        setPerformingGitAction(false);
}

QCoro::Task<> AgentSession::applyWorktreeChanges(WorktreeSession worktree) {
    QPointer<AgentSession> self(this);
    const WorktreeApplyResult result = co_await worktree.applyToMainCheckout();
    if (!self)
        co_return;
    if (result.succeeded)
        appendNotice(result.message, false);
    else
        setGitActionMessage(result.conflicts.isEmpty() ? QStringLiteral("Could not apply the changes")
                                                       : QStringLiteral("Applied with conflicts"),
                            result.message);
}

QCoro::Task<> AgentSession::mergeWorktreeBranch(WorktreeSession worktree) {
    QPointer<AgentSession> self(this);
    const WorktreeMergeResult result = co_await worktree.mergeIntoBase(QStringLiteral("VaverUror: ") + m_title);
    if (!self)
        co_return;
    if (result.succeeded)
        appendNotice(result.message, false);
    else
        setGitActionMessage(QStringLiteral("Merge aborted"), result.message);
}

QCoro::Task<> AgentSession::pushAndOpenPullRequest(WorktreeSession worktree,
                                                   std::shared_ptr<std::optional<QString>> address) {
    QPointer<AgentSession> self(this);
    const QString branch = worktree.state().branch;
    const PullRequestOutcome outcome =
        co_await worktree.openPullRequest(m_title, QString(), std::nullopt, QStringLiteral("origin"));
    if (!self)
        co_return;
    // An address counts only if it parses strictly and names a scheme, so a bare path is treated
    // like no address at all. The push has already happened by then, which is why the message
    // still reports it.
    const bool valid = outcome.url && QUrl(*outcome.url, QUrl::StrictMode).isValid() &&
                       !QUrl(*outcome.url).scheme().isEmpty();
    if (!valid) {
        setGitActionMessage(QStringLiteral("Branch pushed"),
                            QStringLiteral("Pushed ") + branch +
                                QStringLiteral(", but the remote host is not GitHub, GitLab or Bitbucket, so there is "
                                               "no pull request page to open."));
        co_return;
    }
    appendNotice(outcome.isComparePage
                     ? QStringLiteral("Pushed ") + branch + QStringLiteral(". Opening the compare page.")
                     : QStringLiteral("Opened pull request ") + *outcome.url + QStringLiteral("."),
                 false);
    // The caller shares this slot and may pass none. It is filled only with an address that passed
    // the check above.
    if (address)
        *address = outcome.url;
}

QCoro::Task<> AgentSession::discardWorktree(WorktreeSession worktree) {
    QPointer<AgentSession> self(this);
    if (m_isRunning || m_isPerformingGitAction) {
        setGitActionMessage(QStringLiteral("Could not discard the worktree"),
                            QStringLiteral("Stop the run or wait for the git action to finish, then discard."));
        co_return;
    }
    setPerformingGitAction(true);
    const QString branch = worktree.state().branch;
    // The exception is dropped because the folder check below decides the outcome: what counts is
    // whether the worktree is still on disk.
    try {
        co_await worktree.discard();
    } catch (const std::exception&) {
    }
    if (!self)
        co_return;
    // A worktree folder that is still there was not discarded: say so and keep the session on it,
    // so nothing points away from a branch that may still hold the work.
    if (QFileInfo::exists(worktree.state().path)) {
        setPerformingGitAction(false);
        setGitActionMessage(QStringLiteral("Could not discard the worktree"),
                            QStringLiteral("The worktree folder ") + worktree.state().path +
                                QStringLiteral(" could not be removed. The branch and its worktree are kept."));
        co_return;
    }
    // The worktree is cleared before the reload, so the configuration is read from the project
    // folder. The snapshot cache, edit store and pending edits belonged to the removed folder and
    // go with it.
    setWorktree(std::nullopt);
    setUseWorktree(false);
    m_snapshotStoreCache.reset();
    m_checkpoints = newCheckpointStore();
    setPendingEdits({});
    const ProjectConfig config = co_await reloadProjectConfig();
    if (!self)
        co_return;
    // Servers are started only if a manager exists already. Its folder was the worktree, so
    // startMCPServers replaces it with one for the project folder.
    if (m_mcpManager && m_scope)
        co_await startMCPServers(config, m_scope->root());
    if (!self)
        co_return;
    appendNotice(QStringLiteral("Discarded branch ") + branch + QStringLiteral(" and its worktree."), false);
    setPerformingGitAction(false);
}

// Run preparation.

QCoro::Task<> AgentSession::prepareWorktree(QString prompt) {
    QPointer<AgentSession> self(this);
    // The run is held so that, after each git call, it can be checked against the session's
    // current one.
    RunPtr run = m_run;
    if (!m_useWorktree || m_worktree || !m_scope || !run || run->cancel.isCancelled())
        co_return;
    const WorkspaceScope scope = *m_scope;
    const bool inside = co_await gitIsInsideWorkTree(scope.root());
    if (!self)
        co_return;
    m_projectIsGitRepo = inside;
    Q_EMIT gitStateChanged();
    // The run may have been stopped or replaced during the git check, and a worktree must not be
    // created for it then.
    if (!inside || !isCurrent(run) || run->cancel.isCancelled())
        co_return;
    try {
        WorktreeSessionState state = co_await WorktreeSession::create(
            scope.root(), m_dataDirectory, m_id.toString(QUuid::WithoutBraces).toUpper(), prompt);
        if (!self)
            co_return;
        // Set before the reload, so the configuration and the servers come from the worktree and
        // not from the project folder.
        setWorktree(state);
        const ProjectConfig config = co_await reloadProjectConfig();
        if (!self)
            co_return;
        if (m_mcpManager)
            co_await startMCPServers(config, effectiveScope()->root());
        if (!self)
            co_return;
        appendNotice(QStringLiteral("Working on branch ") + state.branch +
                         QStringLiteral(" in a separate worktree. Use the Branch menu to apply, merge or open a pull "
                                        "request."),
                     false);
    } catch (const Error& error) {
        if (!self)
            co_return;
        // Switching the option off keeps the next run from trying again; this one carries on in
        // the project folder.
        setUseWorktree(false);
        appendNotice(QStringLiteral("Could not create a worktree, so this session works in the project folder: ") +
                         error.message(),
                     true);
    }
}

QCoro::Task<> AgentSession::recordCheckpoint(QString label) {
    QPointer<AgentSession> self(this);
    RunPtr run = m_run;
    std::shared_ptr<SnapshotStore> store = snapshotStoreForProject();
    if (!store || !run || run->cancel.isCancelled())
        co_return;
    setRunActivity(QStringLiteral("Recording a checkpoint\u2026"));
    // Clears the activity text on each way out, including the early returns and a failed snapshot.
    const auto recorded = qScopeGuard([self] {
        if (self)
            self->setRunActivity({});
    });
    const SnapshotEligibility eligibility = co_await store->checkEligibility();
    if (!self)
        co_return;
    if (eligibility == SnapshotEligibility::tooLarge) {
        // Too large, failed and too slow share this one flag, so the user gets a single notice
        // until a checkpoint succeeds.
        if (!m_snapshotFailureNoticeShown) {
            m_snapshotFailureNoticeShown = true;
            appendNotice(QStringLiteral("Checkpoints are off for this folder: it is too large to snapshot. Open a "
                                        "git repository or a smaller folder."),
                         false);
        }
        co_return;
    }
    std::optional<QString> id;
    try {
        // The snapshot goes on in the background when the budget runs out or the run is stopped.
        auto race = withTimeBudget<QString>(
            checkpointBudgetSeconds, [store, label]() { return store->snapshot(label, true, true); },
            run->cancel.token());
        std::optional<QString> made = co_await std::move(race);
        id = std::move(made);
    } catch (const Error& error) {
        if (self && !m_snapshotFailureNoticeShown) {
            m_snapshotFailureNoticeShown = true;
            appendNotice(QStringLiteral("Could not record a checkpoint: ") + error.message(), true);
        }
        co_return;
    }
    // No id means that the budget ran out or the run was stopped. A stopped run leaves here, so a
    // missing id further down can only mean the time limit.
    if (!self || run->cancel.isCancelled())
        co_return;
    if (id) {
        // A success arms the notice again, so a later failure is reported.
        m_snapshotFailureNoticeShown = false;
        co_await refreshProjectSnapshots();
        co_return;
    }
    if (!m_snapshotFailureNoticeShown) {
        m_snapshotFailureNoticeShown = true;
        // The limit is cut to whole seconds for the text: 30 reads as 30, and 2.5 would read as 2.
        appendNotice(QStringLiteral("Skipped the checkpoint for this run: recording it took longer than %1 seconds. "
                                    "It keeps going in the background.")
                         .arg(int(checkpointBudgetSeconds)),
                     false);
    }
}

} // namespace quorlai
