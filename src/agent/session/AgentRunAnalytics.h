#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <memory>
#include <utility>

namespace quorlai {

// Where the session sends "agent_run_started" and "agent_run_finished". The application installs its
// analytics service as the shared sink; without one nothing leaves the process.
class AgentRunAnalytics {
public:
    using Properties = QList<std::pair<QString, QVariant>>;
    virtual ~AgentRunAnalytics() = default;
    virtual void track(const QString& event, const Properties& properties) = 0;

    static std::shared_ptr<AgentRunAnalytics> shared();
    static void setShared(std::shared_ptr<AgentRunAnalytics> analytics);
};

} // namespace quorlai
