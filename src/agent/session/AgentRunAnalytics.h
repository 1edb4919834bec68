#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <memory>
#include <utility>

namespace quorlai {

// Where the session sends "agent_run_started" and "agent_run_finished". The app's sessions are given one
// over its analytics service where the app is composed.
class AgentRunAnalytics {
public:
    using Properties = QList<std::pair<QString, QVariant>>;
    virtual ~AgentRunAnalytics() = default;
    virtual void track(const QString& event, const Properties& properties) = 0;

    // Sends nothing: for a session made without analytics.
    static std::shared_ptr<AgentRunAnalytics> none();
};

} // namespace quorlai
