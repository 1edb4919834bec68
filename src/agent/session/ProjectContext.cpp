/*
 * Loads a project's configuration off the GUI thread, settles whether its hooks and MCP servers
 * may run, and starts, moves and stops those servers. A load sets the outside-sandbox flag, then
 * the configuration, then trust; a server start reads that trust, so it belongs after a load.
 * Server statuses come back through applyMCPStatuses, which also words what the run waits for. The
 * member coroutines hold a QPointer to the context and test it after a wait before using members
 * again, because the context can be destroyed while they are suspended.
 */
#include "agent/session/ProjectContext.h"

#include "agent/config/ProjectTrustStore.h"
#include "agent/mcp/MCPManager.h"
#include "agent/session/AgentTimelineItem.h"
#include "agent/session/SessionState.h"
#include "agent/tools/ProjectProgramSandbox.h"
#include "base/Background.h"
#include "base/Error.h"
#include "base/Launch.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QScopeGuard>

namespace quorlai {

ProjectContext::ProjectContext(ProjectConfigLoader loader, ProjectTrustStore* trustStore, SessionState& state,
                               Session session, QObject* parent)
    : QObject(parent), m_projectLoader(std::move(loader)), m_trustStore(trustStore), m_state(state),
      m_session(std::move(session)) {}

void ProjectContext::setProjectConfig(const ProjectConfig& config) {
    if (m_projectConfig == config)
        return;
    m_projectConfig = config;
    Q_EMIT projectConfigChanged();
}

// Trust has no signal of its own: a load that changes both configuration and trust emits
// projectConfigChanged twice, and both are current only at the second.
void ProjectContext::setProjectTrusted(bool trusted) {
    if (m_projectTrusted == trusted)
        return;
    m_projectTrusted = trusted;
    Q_EMIT projectConfigChanged();
}

void ProjectContext::setSelectedAgentName(std::optional<QString> name) {
    if (m_selectedAgentName == name)
        return;
    m_selectedAgentName = std::move(name);
    Q_EMIT selectedAgentNameChanged();
    Q_EMIT persistenceDidChange();
}

// Only hooks and servers defined by the project count, so a project with neither needs no trust
// whatever the flag says.
bool ProjectContext::needsProjectTrust() const {
    return (!m_projectConfig.projectHooks().empty() || !m_projectConfig.projectMCPServers().empty()) &&
           !m_projectTrusted;
}

// Project configuration and trust.

QCoro::Task<ProjectConfig> ProjectContext::loadProjectConfig(WorkspaceScope scope) {
    QPointer<ProjectContext> self(this);
    // Loader and root are copied so that the background lambda owns what it reads and never
    // touches the context from another thread.
    const ProjectConfigLoader loader = m_projectLoader;
    const QString root = scope.root();
    // Where the sandbox cannot run the project's hooks and servers start outside it: trust covers
    // what they run.
    const bool pinNamedFiles = !co_await projectProgramSandboxed(m_state.sandbox());
    if (!self)
        throw CancelledError();
    // Stores the new answer and compares it with the old one in a single step, so listeners hear
    // of it only when it flips.
    if (std::exchange(m_programsOutside, pinNamedFiles) != pinNamedFiles)
        Q_EMIT projectConfigChanged();
    // Built in its own statement: g++ 12 mishandles capturing lambdas inside a co_await expression.
    auto load = runInBackground([loader, root, pinNamedFiles] { return loader.load(root, pinNamedFiles); });
    ProjectConfig config = co_await std::move(load);
    if (!self)
        throw CancelledError();
    setProjectConfig(config);
    // With no project hooks or servers there is nothing to trust, and the flag stays true without
    // asking the store.
    bool trusted = true;
    if (!config.projectHooks().empty() || !config.projectMCPServers().empty()) {
        const auto& projectScope = m_state.scope();
        // Trust is kept under the project's own root even when a worktree is loaded: with the
        // project at /p and the worktree at /w, the lookup uses /p. A missing store counts as
        // untrusted.
        const QString key = projectScope ? projectScope->root() : scope.root();
        trusted = m_trustStore && m_trustStore->isTrusted(config, key);
    }
    setProjectTrusted(trusted);
    co_return config;
}

void ProjectContext::noteAgentChange(const QString& change) {
    const auto& projectScope = m_state.scope();
    if (!m_programsOutside || !m_trustStore || !projectScope ||
        (m_projectConfig.projectHooks().empty() && m_projectConfig.projectMCPServers().empty()))
        return;
    // The stored trust goes first, so a later load finds it withdrawn too; the flag is then
    // cleared directly, without waiting for a load.
    m_trustStore->withdrawTrust(projectScope->root(), change);
    setProjectTrusted(false);
}

std::function<QStringList()> ProjectContext::changesSinceTrust() const {
    const auto& projectScope = m_state.scope();
    if (!m_trustStore || !projectScope)
        return {};
    // Captures the store and a copy of the root, not the context, so the function can outlive the
    // context but not the store. The list is read at each call, so it includes changes made after
    // this function was handed out.
    return [store = m_trustStore, key = projectScope->root()] { return store->changesSinceTrust(key); };
}

// Shows at most one trust notice per call, preferring the one that lists the agent's changes, and
// independently one on the instruction budget. Keys in m_shownConfigNotices keep a notice from
// repeating for as long as this context lives.
void ProjectContext::announceUntrustedProjectConfig(const ProjectConfig& config) {
    const qsizetype hooks = qsizetype(config.projectHooks().size());
    const qsizetype servers = qsizetype(config.projectMCPServers().size());
    // The first call gives a function, which is empty without a store or project folder and must
    // be tested before the second pair of parentheses runs it.
    const QStringList changes = changesSinceTrust() ? changesSinceTrust()() : QStringList();
    if ((hooks > 0 || servers > 0) && !m_projectTrusted && !changes.isEmpty()) {
        // The key holds the whole change list, so one more change gives a new notice while the
        // same list stays quiet.
        const QString key = QStringLiteral("changed:") + changes.join(u'\n');
        if (!m_shownConfigNotices.contains(key)) {
            m_shownConfigNotices.insert(key);
            m_session.appendNotice(
                QStringLiteral("The agent changed this project since you trusted it (") +
                    changes.join(QStringLiteral("; ")) +
                    QStringLiteral("). Its hooks and MCP servers run outside the sandbox here, "
                                   "so they stay off until you trust the project again from "
                                   "Project context in the toolbar."),
                false);
        }
    } else if ((hooks > 0 || servers > 0) && !m_projectTrusted) {
        const QString key = QStringLiteral("trust:") + config.projectFingerprint;
        if (!m_shownConfigNotices.contains(key)) {
            m_shownConfigNotices.insert(key);
            // Zero counts are left out: 2 hooks and 1 server read "2 hooks and 1 MCP server", 0
            // hooks and 1 server just "1 MCP server".
            QStringList parts;
            if (hooks > 0)
                parts << QString::number(hooks) +
                             (hooks == 1 ? QStringLiteral(" hook") : QStringLiteral(" hooks"));
            if (servers > 0)
                parts << QString::number(servers) +
                             (servers == 1 ? QStringLiteral(" MCP server") : QStringLiteral(" MCP servers"));
            m_session.appendNotice(
                QStringLiteral("This project defines ") + parts.join(QStringLiteral(" and ")) +
                    QStringLiteral(
                        ". They stay off until you trust them from Project context in the toolbar."),
                false);
        }
    }
    if (const auto summary = config.instructions.budgetSummary()) {
        const QString key = QStringLiteral("budget:") + *summary;
        if (!m_shownConfigNotices.contains(key)) {
            m_shownConfigNotices.insert(key);
            m_session.appendNotice(*summary + QStringLiteral("."), false);
        }
    }
}

QCoro::Task<ProjectConfig> ProjectContext::reloadProjectConfig() {
    const auto scope = m_session.effectiveScope();
    if (!scope)
        co_return ProjectConfig(m_projectConfig); // a copy: QCoro moves a returned lvalue out
    co_return co_await loadProjectConfig(*scope);
}

QCoro::Task<> ProjectContext::trustProject() {
    QPointer<ProjectContext> self(this);
    const auto scope = m_session.effectiveScope();
    const auto& projectScope = m_state.scope();
    if (!projectScope || !scope || !m_trustStore)
        co_return;
    // The fingerprint of the configuration the user was shown: when the files changed since, the user
    // is asked again instead of trusting what they never saw.
    const QString shown = m_projectConfig.projectFingerprint;
    const ProjectConfig config = co_await loadProjectConfig(*scope);
    if (!self)
        co_return;
    // The load above has already made the new configuration current, so after a mismatch the next
    // call compares against that one.
    if (config.projectFingerprint != shown)
        co_return;
    ProjectTrustStore* store = m_trustStore;
    const QString key = projectScope->root();
    const QString fingerprint = config.projectFingerprint;
    auto save = runInBackground([store, key, fingerprint] { store->trust(key, fingerprint); });
    co_await std::move(save);
    if (!self)
        co_return;
    // Loads once more so that m_projectTrusted is set from the store's answer and not assumed from
    // the save.
    co_await loadProjectConfig(*scope);
}

void ProjectContext::selectAgent(const std::optional<QString>& name) {
    // The name is kept even when no such agent exists, it sets no mode, or its mode is refused
    // below.
    setSelectedAgentName(name);
    const auto agent = m_projectConfig.agent(name);
    if (!agent || !agent->permissionMode)
        return;
    // A project's agent never raises what the agent may do unasked, trusted or not: the mode is the
    // user's to raise.
    const AgentPermissionMode mode = *agent->permissionMode;
    // Modes are ranked by their enum values, so their order matters here. With the session at 1, a
    // project agent asking for 2 gets only the notice, while one asking for 0 or 1 is applied;
    // agents of other origins are applied either way.
    if (agent->origin == ProjectConfigOrigin::project && int(mode) > int(m_state.permissionMode())) {
        m_session.appendNotice(QStringLiteral("Agent ") + agent->name + QStringLiteral(" asks for ") +
                                   titleOf(mode) +
                                   QStringLiteral("; switch the mode yourself if you want that."),
                               false);
        return;
    }
    m_state.setPermissionMode(mode);
}

// MCP servers.

QCoro::Task<> ProjectContext::startMCPServers(ProjectConfig config, QString workingFolder) {
    QPointer<ProjectContext> self(this);
    const auto runnable = config.runnableMCPServers(m_projectTrusted);
    std::vector<std::pair<MCPServerConfig, MCPServerStatus::State>> shown;
    // Servers that may not run are still handed to the manager, matched by name, so that they
    // appear in its statuses with the reason they are off.
    for (const MCPServerConfig& server : config.mcpServers) {
        const bool runs = std::any_of(runnable.begin(), runnable.end(), [&](const MCPServerConfig& other) {
            return other.name == server.name;
        });
        if (!runs)
            shown.emplace_back(server, m_projectTrusted ? MCPServerStatus::State::disabled()
                                                        : MCPServerStatus::State::untrusted());
    }
    // An existing manager goes on even with both lists empty, so that it is told none of its
    // servers are wanted any more.
    if (runnable.empty() && shown.empty() && !m_mcpManager)
        co_return;
    // The servers run in the session's effective folder: a manager made for another folder (the
    // project before a worktree, or a discarded worktree) is stopped and replaced.
    if (m_mcpManager && m_mcpFolder != workingFolder) {
        // Taken out of the member before the wait, so that statuses the old manager reports while
        // stopping fail the owner check below.
        std::shared_ptr<MCPManager> old = std::exchange(m_mcpManager, nullptr);
        co_await old->stopAll();
        if (!self)
            co_return;
    }
    if (!m_mcpManager) {
        if (!m_httpSession)
            m_httpSession = new QNetworkAccessManager(this);
        m_mcpManager = std::make_shared<MCPManager>(workingFolder, m_httpSession);
        m_mcpManager->setStartupTimeout(m_mcpStartupTimeout);
        m_mcpFolder = workingFolder;
        QPointer<ProjectContext> weak(this);
        // A bare pointer used only for comparison; a shared_ptr held in the manager's own callback
        // would keep the manager alive forever.
        const MCPManager* owner = m_mcpManager.get();
        m_mcpManager->setOnChange([weak, owner](std::vector<MCPServerStatus> statuses) {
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
    // Set on each start, also for a reused manager, and before configure, which starts servers
    // under these settings.
    m_mcpManager->setSandbox(m_state.sandbox(), m_session.extraWritableRoots());
    m_mcpManager->setChangesSinceTrust(changesSinceTrust());
    // Keeps the manager alive through the wait if stopMCPServers drops the member meanwhile.
    std::shared_ptr<MCPManager> manager = m_mcpManager;
    // Each start takes a new number, so an older one cannot end a newer one's wait: if start 2
    // begins while 1 waits, 1 finds m_mcpWait at 2 and leaves the text, and 2 clears it. The guard
    // also runs when configure throws.
    const quint64 wait = m_mcpWait = ++m_mcpWaitCount;
    const auto waited = qScopeGuard([self, wait] {
        if (self && self->m_mcpWait == wait) {
            self->m_mcpWait = 0;
            self->setRunActivity({});
        }
    });
    co_await manager->configure(runnable, shown);
    if (!self)
        co_return;
    applyMCPStatuses(manager->statuses());
}

QCoro::Task<> ProjectContext::followFolder() {
    QPointer<ProjectContext> self(this);
    const ProjectConfig config = co_await reloadProjectConfig();
    if (!self)
        co_return;
    // Only moves servers already started; without a manager, a folder change starts none. The
    // scope is asked for again because it may have changed during the load.
    if (m_mcpManager && m_session.effectiveScope())
        co_await startMCPServers(config, m_session.effectiveScope()->root());
}

void ProjectContext::skipMCPServer(const QString& name) {
    if (m_mcpManager)
        m_mcpManager->skip(name);
}

// Names the first starting server in list order; when none is starting, clears both the text and
// the server name.
void ProjectContext::showMCPWait(const std::vector<MCPServerStatus>& statuses) {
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

void ProjectContext::setRunActivity(QString text, std::optional<QString> startingServer) {
    if (m_runActivity == text && m_startingMCPServer == startingServer)
        return;
    m_runActivity = std::move(text);
    m_startingMCPServer = std::move(startingServer);
    Q_EMIT runActivityChanged();
}

void ProjectContext::restartMCPServer(const QString& name) {
    std::shared_ptr<MCPManager> manager = m_mcpManager;
    if (!manager)
        return;
    QPointer<ProjectContext> self(this);
    // The values are passed as parameters because those are copied into the coroutine, whereas
    // captures would die with the temporary lambda at the end of this statement.
    launch([](QPointer<ProjectContext> session, std::shared_ptr<MCPManager> mcp,
              QString server) -> QCoro::Task<> {
        co_await mcp->restart(server);
        if (session)
            session->applyMCPStatuses(mcp->statuses());
    }(self, manager, name));
}

void ProjectContext::applyMCPStatuses(std::vector<MCPServerStatus> statuses) {
    // Comes before the equality check, so a new wait gets its text even when the statuses are the
    // same as last time.
    if (m_mcpWait != 0)
        showMCPWait(statuses);
    if (m_mcpStatuses == statuses)
        return;
    m_mcpStatuses = std::move(statuses);
    Q_EMIT mcpStatusesChanged();
}

void ProjectContext::stopMCPServers() {
    // The member is emptied at once, and the coroutine's parameter owns the manager until stopAll
    // ends, even if the context is gone by then.
    if (std::shared_ptr<MCPManager> manager = std::exchange(m_mcpManager, nullptr))
        launch([](std::shared_ptr<MCPManager> mcp) -> QCoro::Task<> { co_await mcp->stopAll(); }(manager));
}

} // namespace quorlai
