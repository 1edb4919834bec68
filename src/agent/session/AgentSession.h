#pragma once

#include "agent/config/ProjectConfigLoader.h"
#include "agent/history/CodingSessionSnapshot.h"
#include "agent/session/AgentRunStatus.h"
#include "agent/tools/ToolRegistry.h"
#include "agent/workspace/WorkspaceScope.h"

#include <QObject>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace quorlai {

class AgentConversation;
class AgentRunAnalytics;
class AgentRunLoop;
class AgentService;
class ApprovalQueue;
class ProjectContext;
class ProjectTrustStore;
class PromptQueue;
class SessionState;
class SnapshotStoreRegistry;
class WorktreeController;

// One local coding session in one project folder: its conversation with the model, the runs that
// call tools on the user's machine, approvals, plan, queue, worktree and checkpoints. GUI thread only.
// Each part is its own object that the session wires together and hands out: screens take the part
// they show and follow its signals. What the session keeps itself is what spans its parts: sending
// and continuing, the run's status, the draft, reset and its saved form.
class AgentSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)

public:
    // The user defaults of the four switches, which the session reads but does not own.
    struct Defaults {
        bool sandboxCommands = false;
        bool sandboxAllowNetwork = true;
        bool assistedApprovals = false;
        bool useWorktree = false;
        // Reads the Code page's switches (agent/config/CodeSettingKeys.h) from the user defaults.
        static Defaults fromUserDefaults();
    };

    double checkpointBudgetSeconds = 30; // shorter in tests

    // `analytics` none: the runs are reported nowhere.
    AgentSession(QUuid id, AgentService* service, ToolRegistry registry, std::optional<WorkspaceScope> scope,
                 QString title, std::shared_ptr<AgentRunAnalytics> analytics,
                 ProjectConfigLoader projectLoader, ProjectTrustStore* trustStore,
                 SnapshotStoreRegistry& snapshotStores, bool subagentsEnabled, QString dataDirectory,
                 std::optional<Defaults> defaults = std::nullopt, QObject* parent = nullptr);
    ~AgentSession() override;

    // The parts.
    SessionState& state() const;
    AgentConversation& conversation() const;
    AgentRunLoop& runner() const;
    WorktreeController& git() const;
    ApprovalQueue& approvals() const;
    PromptQueue& prompts() const;
    ProjectContext& project() const;

    // Identity and published state.
    const QUuid& id() const { return m_id; }
    std::optional<qint64> conversationId() const { return m_conversationId; }
    const QString& placeholderTitle() const { return m_placeholderTitle; }
    const QString& draft() const { return m_draft; }
    void setDraft(const QString& draft);
    AgentRunStatus status() const { return m_status; }
    void setStatus(AgentRunStatus status);
    const QString& dataDirectory() const { return m_dataDirectory; }
    const std::optional<QString>& lastModel() const { return m_lastModel; }
    const ToolRegistry& registry() const;

    // Derived values.
    std::optional<AgentStatusBadge> statusBadge() const;
    bool canToggleWorktree() const;

    // A failure that ends the run: the last error, a failed status and an error row.
    void reportFailure(const QString& message);

    // Run control.
    void send(const QString& prompt, qint64 conversationId, const QString& model, const WorkspaceScope& scope,
              const QString& source = QStringLiteral("prompt"));
    bool runNextQueuedPrompt();
    void continueRun();
    void reset();

    // Whether `command` only reads, within the session's folder.
    bool isReadOnlyCommandRequest(const QString& command, const QString& workingDirectory) const;

    // Plan.
    void recordPlan(std::vector<AgentTask> tasks);

    // The run stops and the MCP servers end.
    void shutdown();

    // Asked before a restore; the coding-session store installs it.
    std::function<bool(const QString& folder, const AgentSession* excluding)> otherRunningSessionCheck;

    // Persistence.
    std::optional<CodingSessionSnapshot> makeSnapshot() const;
    void restore(const CodingSessionSnapshot& snapshot);

Q_SIGNALS:
    void activityDidChange();
    void persistenceDidChange();

    void conversationIdChanged();
    void draftChanged();
    void statusChanged();

private:
    struct Parts;

    QUuid m_id;
    std::optional<qint64> m_conversationId;
    QString m_placeholderTitle;
    QString m_draft;
    AgentRunStatus m_status = AgentRunStatus::idle;
    QString m_dataDirectory;
    std::optional<QString> m_lastModel;
    std::unique_ptr<Parts> m_parts;
};

} // namespace quorlai
