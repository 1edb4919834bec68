#pragma once

#include "agent/config/AgentPermissionMode.h"
#include "agent/config/CommandSandboxSettings.h"
#include "agent/workspace/WorkspaceScope.h"

#include <QObject>
#include <QString>
#include <optional>

namespace quorlai {

// What every part of a coding session reads and may change: the project folder, the title, how
// much the agent may do without asking, the four switches and the last error. The parts hold it by
// reference and follow its signals. GUI thread only.
class SessionState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(bool sandboxCommands READ sandboxCommands WRITE setSandboxCommands NOTIFY switchesChanged)
    Q_PROPERTY(
        bool sandboxAllowNetwork READ sandboxAllowNetwork WRITE setSandboxAllowNetwork NOTIFY switchesChanged)
    Q_PROPERTY(
        bool assistedApprovals READ assistedApprovals WRITE setAssistedApprovals NOTIFY switchesChanged)
    Q_PROPERTY(bool useWorktree READ useWorktree WRITE setUseWorktree NOTIFY switchesChanged)

public:
    struct Switches {
        bool sandboxCommands = false;
        bool sandboxAllowNetwork = true;
        bool assistedApprovals = false;
        bool useWorktree = false;
    };

    SessionState(std::optional<WorkspaceScope> scope, QString title, Switches switches,
                 QObject* parent = nullptr);

    // The project folder; a session opened without one takes the folder of its first prompt.
    const std::optional<WorkspaceScope>& scope() const { return m_scope; }
    void setScope(std::optional<WorkspaceScope> scope);
    const QString& title() const { return m_title; }
    void setTitle(const QString& title);
    AgentPermissionMode permissionMode() const { return m_permissionMode; }
    void setPermissionMode(AgentPermissionMode mode);

    bool sandboxCommands() const { return m_switches.sandboxCommands; }
    bool sandboxAllowNetwork() const { return m_switches.sandboxAllowNetwork; }
    bool assistedApprovals() const { return m_switches.assistedApprovals; }
    bool useWorktree() const { return m_switches.useWorktree; }
    void setSandboxCommands(bool value) { setSwitch(m_switches.sandboxCommands, value); }
    void setSandboxAllowNetwork(bool value) { setSwitch(m_switches.sandboxAllowNetwork, value); }
    void setAssistedApprovals(bool value) { setSwitch(m_switches.assistedApprovals, value); }
    void setUseWorktree(bool value) { setSwitch(m_switches.useWorktree, value); }
    // The command sandbox as the two switches set it.
    CommandSandboxSettings sandbox() const {
        return {m_switches.sandboxCommands, m_switches.sandboxAllowNetwork};
    }

    // What went wrong last; none once a new run starts.
    const std::optional<QString>& lastError() const { return m_lastError; }
    void setLastError(std::optional<QString> error);

Q_SIGNALS:
    void scopeChanged();
    void titleChanged();
    void permissionModeChanged();
    void switchesChanged();
    void lastErrorChanged();

private:
    void setSwitch(bool& field, bool value);

    std::optional<WorkspaceScope> m_scope;
    QString m_title;
    AgentPermissionMode m_permissionMode = AgentPermissionMode::acceptEdits;
    Switches m_switches;
    std::optional<QString> m_lastError;
};

} // namespace quorlai
