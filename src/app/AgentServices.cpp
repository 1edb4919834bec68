/*
 * Builds the coding agent's services and joins them to the app's analytics and notifications
 * through two adapters. A run reported by name passes through AnalyticsServiceSink, which looks
 * its values up in the property list and makes a typed event of them; approval notices pass
 * straight on to the notification service. The session store and the workspace service start out
 * null and are made by their accessors, without a lock, so calls belong on one thread. Sessions
 * come from a factory that borrows this object's members.
 */
#include "app/AgentServices.h"

#include "agent/config/ProjectTrustStore.h"
#include "agent/history/CodingSessionArchive.h"
#include "agent/session/AgentRunAnalytics.h"
#include "agent/session/AgentSession.h"
#include "agent/tools/CommandSandbox.h"
#include "agent/workspace/WorkspaceService.h"
#include "app/AnalyticsService.h"
#include "app/CloudRunNotifications.h"
#include "app/NotificationService.h"
#include "cloud/CloudRunWatcher.h"
#include "platform/AppDataFolder.h"

#include <QDir>
#include <QtConcurrent/QtConcurrentRun>

namespace quorlai {

namespace {

// Walks the list in order and returns the first match. A missing name gives an invalid QVariant,
// which the callers' conversions turn into an empty string, 0 or false.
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

    // Maps the two run events to their typed form and drops other names. A finished run that
    // carries just step_count 4 becomes an event with an empty outcome, 4 steps and zeros for the
    // rest. A name misspelt here yields such a default and no error.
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

AgentServices::Places AgentServices::Places::application() {
    return {.sessionArchive = CodingSessionArchive::defaultFileURL(),
            .projectTrust = ProjectTrustStore::defaultFileURL(),
            .userConfig = QDir::home().filePath(QStringLiteral(".quorlai")),
            .data = appDataDirectory()};
}

AgentServices::AgentServices(APIClient& api, OnFirstUse<AnalyticsService> analytics,
                             OnFirstUse<NotificationService> notifications, Places places)
    : m_places(std::move(places)), m_agent(&api),
      m_runAnalytics(std::make_shared<AnalyticsServiceSink>(std::move(analytics))),
      m_notifier(std::make_shared<NotificationsOnFirstUse>(std::move(notifications))) {}

// Defaulted here, where ProjectTrustStore is a complete type: the header just declares it, and
// unique_ptr needs the full type to delete it.
AgentServices::~AgentServices() = default;

CodingSessionStore& AgentServices::codingSessions() {
    if (!m_sessions) {
        // Made before the store, because the factory hands m_trust.get() to the sessions it makes.
        // The header declares m_trust ahead of m_sessions, so on destruction the store goes first.
        m_trust = std::make_unique<ProjectTrustStore>(m_places.projectTrust);
        m_sessions = std::make_unique<CodingSessionStore>(
            sessionFactory(), CodingSessionArchive(m_places.sessionArchive), m_notifier);
    }
    return *m_sessions;
}

WorkspaceService& AgentServices::workspaces() {
    if (!m_workspaces)
        m_workspaces = std::make_unique<WorkspaceService>();
    return *m_workspaces;
}

CodingSessionStore::SessionFactory AgentServices::sessionFactory() {
    // The lambda keeps this and reads the members at the moment a session is made, so it must not
    // be called after this object is gone. Deleted copying, which also rules out moves, keeps the
    // captured address valid.
    return [this](const QUuid& id, const WorkspaceScope& scope, const QString& title) {
        return new AgentSession(id, &m_agent, ToolRegistry::standard(true), scope, title, m_runAnalytics,
                                ProjectConfigLoader(m_places.userConfig), m_trust.get(), m_snapshotStores,
                                true, m_places.data);
    };
}

// The check runs on the global thread pool and its future is dropped, so launch doesn't wait for
// it.
void installAgentServices(const AppServices& services) {
    services.cloudRuns.setNotifier(std::make_shared<CloudRunNotifications>(services.notifications));
    // A sandboxed command the app did not see end (it was killed meanwhile) is checked now, before
    // the user's git meets what it left.
    (void)QtConcurrent::run([] { CommandSandbox::finishInterruptedRuns(); });
}

void startLoadingCodingSessions(const AppServices& services) {
    // The returned store is ignored; the call is made for its side effect of creating it.
    services.codingSessions();
}

} // namespace quorlai
