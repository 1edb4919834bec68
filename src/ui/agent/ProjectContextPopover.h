#pragma once

#include "agent/config/ProjectConfig.h"
#include "agent/mcp/MCPServerStatus.h"

#include <QFrame>
#include <QPointer>
#include <functional>
#include <vector>

class QVBoxLayout;

namespace quorlai {

class AgentSession;

// What the configuration loader found for a session's project: instruction files with their share of
// the budget, skills, agents, hooks, MCP servers with their live state, and the problems met. Offers
// the way to trust the project while its hooks and servers are held back.
class ProjectContextPopover : public QFrame {
    Q_OBJECT

public:
    struct Status {
        QString text;
        bool on = false;
        // The server's reported start failed: "Retry" is offered.
        bool canRetry = false;
        friend bool operator==(const Status&, const Status&) = default;
    };

    ProjectContextPopover(AgentSession& session, std::function<void()> onReviewTrust,
                          QWidget* parent = nullptr);

    static QString sizeText(const InstructionFile& file);
    static Status hookStatus(const HookDefinition& hook, bool projectTrusted);
    static Status serverStatus(const MCPServerConfig& server, const std::vector<MCPServerStatus>& statuses,
                               bool projectTrusted);

    void reviewTrust();
    void retry(const QString& serverName);

    QSize sizeHint() const override { return {420, 460}; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    QPointer<AgentSession> m_session;
    std::function<void()> m_onReviewTrust;
    QWidget* m_content = nullptr;
};

} // namespace quorlai
