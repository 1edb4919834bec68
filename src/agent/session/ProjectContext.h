#pragma once

#include "agent/config/AgentPermissionMode.h"
#include "agent/config/ProjectConfig.h"
#include "agent/config/ProjectConfigLoader.h"
#include "agent/mcp/MCPServerStatus.h"
#include "agent/tools/CommandSandbox.h"
#include "agent/workspace/WorkspaceScope.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace quorlai {

class MCPManager;
class ProjectTrustStore;
class SessionState;

// What a coding session knows of its project: the configuration (instructions, skills, agents,
// hooks), whether the user trusts it, the chosen agent, and the MCP servers it runs. GUI thread only.
class ProjectContext : public QObject {
    Q_OBJECT

public:
    // What the context reads and tells of the session it serves besides its shared state, whose
    // project folder names the trust.
    struct Session {
        // The worktree's folder when there is one, else the project's.
        std::function<std::optional<WorkspaceScope>()> effectiveScope;
        std::function<void(const QString& text, bool isError)> appendNotice;
        // The folders the command sandbox may write besides the project.
        std::function<QStringList()> extraWritableRoots;
    };

    ProjectContext(ProjectConfigLoader loader, ProjectTrustStore* trustStore, SessionState& state,
                   Session session, QObject* parent = nullptr);

    const ProjectConfig& projectConfig() const { return m_projectConfig; }
    bool projectTrusted() const { return m_projectTrusted; }
    bool needsProjectTrust() const;
    // The sandbox cannot run here: the project's hooks and servers start outside it, in an empty
    // folder of the app's. Known once the configuration was loaded.
    bool programsOutsideSandbox() const { return m_programsOutside; }
    const std::optional<QString>& selectedAgentName() const { return m_selectedAgentName; }
    void setSelectedAgentName(std::optional<QString> name);

    // Reads the files off the GUI thread.
    QCoro::Task<ProjectConfig> loadProjectConfig(WorkspaceScope scope);
    void announceUntrustedProjectConfig(const ProjectConfig& config);
    QCoro::Task<ProjectConfig> reloadProjectConfig();
    QCoro::Task<> trustProject();
    void selectAgent(const std::optional<QString>& name);
    // The agent changed the project (`change`, as its tool call's summary says). Where the sandbox
    // cannot run, the project's hooks and servers start outside it: its trust is withdrawn, and
    // they start again only once the user trusts it again.
    void noteAgentChange(const QString& change);
    // What the agent changed since the user trusted the project, read when a hook or server starts.
    std::function<QStringList()> changesSinceTrust() const;

    // MCP servers.
    const std::vector<MCPServerStatus>& mcpStatuses() const { return m_mcpStatuses; }
    std::shared_ptr<MCPManager> mcpManager() const { return m_mcpManager; }
    QCoro::Task<> startMCPServers(ProjectConfig config, QString workingFolder);
    // The session's folder changed (a worktree made or discarded): the configuration is read again
    // and running servers move to the new folder.
    QCoro::Task<> followFolder();
    void restartMCPServer(const QString& name);
    void skipMCPServer(const QString& name);
    void stopMCPServers();
    void applyMCPStatuses(std::vector<MCPServerStatus> statuses);
    void setMCPStartupTimeout(double seconds) { m_mcpStartupTimeout = seconds; }

    // What the run waits for before it can take a step; empty while it waits for nothing in particular.
    const QString& runActivity() const { return m_runActivity; }
    const std::optional<QString>& startingMCPServer() const { return m_startingMCPServer; }
    void setRunActivity(QString text, std::optional<QString> startingServer = std::nullopt);

Q_SIGNALS:
    void projectConfigChanged();
    void selectedAgentNameChanged();
    void mcpStatusesChanged();
    void runActivityChanged();
    void persistenceDidChange();

private:
    void setProjectConfig(const ProjectConfig& config);
    void setProjectTrusted(bool trusted);
    void showMCPWait(const std::vector<MCPServerStatus>& statuses);

    ProjectConfigLoader m_projectLoader;
    ProjectTrustStore* m_trustStore;
    SessionState& m_state;
    Session m_session;
    ProjectConfig m_projectConfig = ProjectConfig::empty();
    bool m_projectTrusted = true;
    // The project's hooks and servers start outside the sandbox: it cannot run here.
    bool m_programsOutside = false;
    QSet<QString> m_shownConfigNotices;
    std::optional<QString> m_selectedAgentName;
    std::shared_ptr<MCPManager> m_mcpManager;
    QString m_mcpFolder;
    QNetworkAccessManager* m_httpSession = nullptr;
    double m_mcpStartupTimeout = 30;
    std::vector<MCPServerStatus> m_mcpStatuses;
    // The latest start of MCP servers, while it is waited for (0 when none): until it ends, their
    // statuses say what the run waits for.
    quint64 m_mcpWait = 0;
    quint64 m_mcpWaitCount = 0;
    QString m_runActivity;
    std::optional<QString> m_startingMCPServer;
};

} // namespace quorlai
