#include "app/AgentServices.h"

#include "agent/session/AgentRunAnalytics.h"
#include "agent/session/CodingSessionStore.h"
#include "agent/tools/CommandSandbox.h"
#include "app/AnalyticsService.h"
#include "app/AppServices.h"
#include "app/CloudRunNotifications.h"
#include "app/NotificationService.h"
#include "cloud/CloudRunWatcher.h"

#include <QtConcurrent/QtConcurrentRun>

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
    explicit AnalyticsServiceSink(OnFirstUse<AnalyticsService> analytics)
        : m_analytics(std::move(analytics)) {}

    void track(const QString& event, const Properties& p) override {
        if (event == QLatin1String("agent_run_started")) {
            m_analytics().track(
                AnalyticsEvent::agentRunStarted(property(p, QStringLiteral("model")).toString(),
                                                property(p, QStringLiteral("permission_mode")).toString(),
                                                property(p, QStringLiteral("source")).toString(),
                                                property(p, QStringLiteral("has_budget")).toBool()));
        } else if (event == QLatin1String("agent_run_finished")) {
            m_analytics().track(
                AnalyticsEvent::agentRunFinished(property(p, QStringLiteral("outcome")).toString(),
                                                 property(p, QStringLiteral("step_count")).toInt(),
                                                 property(p, QStringLiteral("tool_call_count")).toInt(),
                                                 property(p, QStringLiteral("edit_count")).toInt(),
                                                 property(p, QStringLiteral("duration_ms")).toLongLong()));
        }
    }

private:
    OnFirstUse<AnalyticsService> m_analytics;
};

// The notification service connects to the session bus as it is made: it is made at the first notice, not
// before the window's first frame.
class NotificationsOnFirstUse : public CodingActionNotifying {
public:
    explicit NotificationsOnFirstUse(OnFirstUse<NotificationService> notifications)
        : m_notifications(std::move(notifications)) {}

    void requestAuthorizationIfNeeded() override { m_notifications().requestAuthorizationIfNeeded(); }
    void postApprovalNotification(const QUuid& sessionId, const QString& sessionTitle,
                                  const QString& projectName, const ApprovalRequest& request) override {
        m_notifications().postApprovalNotification(sessionId, sessionTitle, projectName, request);
    }

private:
    OnFirstUse<NotificationService> m_notifications;
};

} // namespace

void installAgentServices(const AppServices& services) {
    AgentRunAnalytics::setShared(std::make_shared<AnalyticsServiceSink>(services.analytics));
    CodingSessionStore::setSharedNotifier(std::make_shared<NotificationsOnFirstUse>(services.notifications));
    services.cloudRuns.setNotifier(std::make_shared<CloudRunNotifications>(services.notifications));
    // A sandboxed command the app did not see end (it was killed meanwhile) is checked now, before
    // the user's git meets what it left.
    (void)QtConcurrent::run([] { CommandSandbox::finishInterruptedRuns(); });
}

void startLoadingCodingSessions(const AppServices& services) {
    services.codingSessions();
}

} // namespace quorlai
