#pragma once

#include "agent/config/ProjectConfig.h"
#include "agent/config/ProjectConfigLoader.h"
#include "agent/mcp/MCPServerStatus.h"
#include "base/SettingKey.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <map>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QVBoxLayout;
class QAbstractButton;
class QScrollArea;

namespace quorlai {

class CodingSessionStore;
class ThemeManager;

// The Code tab of the settings: the defaults new agent sessions take (sandbox, network, assisted
// approvals, worktree) and what the user-level configuration folder (~/.quorlai) holds, with a
// check of each MCP server and ways to open the MCP file, show the folder and read it again.
class CodeSettingsView : public QWidget {
    Q_OBJECT

public:
    // The outcome of the last check of one server, with the definition it checked.
    struct Probe {
        MCPServerConfig config;
        MCPServerStatus::State state;
        quint64 serial = 0;
    };

    // `sessions` (none: no live states) is read for the servers running sessions report; `loader`
    // reads the user folder.
    // `theme` (none: not followed) rebuilds the tab when the palette changes.
    CodeSettingsView(CodingSessionStore* sessions, ProjectConfigLoader loader, ThemeManager* theme = nullptr,
                     QWidget* parent = nullptr);

    const ProjectConfig& config() const { return m_config; }
    std::optional<MCPServerStatus::State> probeState(const QString& name) const;
    bool isReloading() const { return m_reloading > 0; }

    // Reads the user folder again, off the GUI thread; the last reload started wins. A check result
    // whose server definition changed or went away is dropped.
    void reload();
    QCoro::Task<> reloadNow();
    void openMCPFile();
    void revealUserFolder();
    void checkServer(const MCPServerConfig& server);

    // The user-level servers and hooks of `config`, in its order.
    static std::vector<MCPServerConfig> userMCPServers(const ProjectConfig& config);
    static std::vector<HookDefinition> userHooks(const ProjectConfig& config);
    // A server's row status from its own flag, what sessions report for it and the last check here.
    static QString statusText(const MCPServerConfig& server, const std::vector<std::vector<MCPServerStatus>>& sessions,
                              const std::optional<MCPServerStatus::State>& probe);
    // "<n> instruction file(s), <m> skills, <k> agents" for the user-level items of `config`.
    static QString instructionsSummary(const ProjectConfig& config);
    // The sandbox note for a machine with or without bubblewrap.
    static QString sandboxNote(bool bubblewrapAvailable);
    // Whether the bubblewrap the command sandbox uses is installed.
    static bool bubblewrapAvailable();

Q_SIGNALS:
    void configChanged();
    void statusesChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct ServerRow {
        MCPServerConfig config;
        QLabel* status = nullptr;
        QAbstractButton* check = nullptr;
    };

    // Stores a finished check unless a reload or a newer check has overtaken it.
    static QCoro::Task<> finishCheck(QPointer<CodeSettingsView> view, MCPServerConfig config, quint64 serial);
    void build();
    QWidget* buildSafetySection(QWidget* parent);
    void rebuildConfigSections();
    void updateStatuses();
    void watchSessions();
    std::vector<std::vector<MCPServerStatus>> sessionStatuses() const;
    QCheckBox* addToggle(QVBoxLayout* column, const QString& title, const SettingKey<bool>& key,
                         const QString& objectName);
    void updateSandboxNote();

    QPointer<CodingSessionStore> m_sessions;
    ProjectConfigLoader m_loader;
    ProjectConfig m_config;
    std::map<QString, Probe> m_probes;
    quint64 m_probeSerial = 0;
    quint64 m_reloadGeneration = 0;
    int m_reloading = 0;
    bool m_appeared = false;
    std::vector<QMetaObject::Connection> m_sessionConnections;

    QCheckBox* m_sandbox = nullptr;
    QCheckBox* m_network = nullptr;
    QLabel* m_sandboxNote = nullptr;
    QVBoxLayout* m_sections = nullptr;
    std::vector<QPointer<QWidget>> m_configSections;
    QScrollArea* m_scroll = nullptr;
    std::vector<ServerRow> m_serverRows;
};

} // namespace quorlai
