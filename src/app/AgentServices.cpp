#include "app/AgentServices.h"

#include "agent/history/CodingSessionStore.h"
#include "agent/session/AgentRunAnalytics.h"
#include "app/AnalyticsService.h"
#include "app/CloudRunNotifications.h"
#include "app/NotificationService.h"
#include "cloud/CloudRunWatcher.h"

namespace quorlai {

namespace {

QVariant property(const AgentRunAnalytics::Properties& properties, const QString& name) {
    for (const auto& [key, value] : properties) {
        if (key == name)
            return value;
    }
    return {};
}

// The agent reports its runs by name; the analytics service takes typed events.
class AnalyticsServiceSink : public AgentRunAnalytics {
public:
    void track(const QString& event, const Properties& p) override {
        if (event == QLatin1String("agent_run_started")) {
            AnalyticsService::shared().track(AnalyticsEvent::agentRunStarted(
                property(p, QStringLiteral("model")).toString(),
                property(p, QStringLiteral("permission_mode")).toString(),
                property(p, QStringLiteral("source")).toString(), property(p, QStringLiteral("has_budget")).toBool()));
        } else if (event == QLatin1String("agent_run_finished")) {
            AnalyticsService::shared().track(AnalyticsEvent::agentRunFinished(
                property(p, QStringLiteral("outcome")).toString(), property(p, QStringLiteral("step_count")).toInt(),
                property(p, QStringLiteral("tool_call_count")).toInt(),
                property(p, QStringLiteral("edit_count")).toInt(),
                property(p, QStringLiteral("duration_ms")).toLongLong()));
        }
    }
};

} // namespace

void installAgentServices() {
    AgentRunAnalytics::setShared(std::make_shared<AnalyticsServiceSink>());
    // The notification service lives for the whole process.
    CodingSessionStore::setSharedNotifier(
        std::shared_ptr<CodingActionNotifying>(&NotificationService::shared(), [](CodingActionNotifying*) {}));
    CloudRunWatcher::shared().setNotifier(std::make_shared<CloudRunNotifications>(NotificationService::shared()));
    // Made now, so that the archive is read in the background while the window comes up.
    CodingSessionStore::shared();
}

} // namespace quorlai
