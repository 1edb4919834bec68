#pragma once

#include "agent/history/SnapshotStoreRegistry.h"
#include "agent/session/AgentService.h"
#include "agent/session/CodingSessionStore.h"
#include "app/AppServices.h"

#include <memory>

namespace quorlai {

class AgentRunAnalytics;
class ProjectTrustStore;

// The coding agent's services, made once where the app is composed and kept while it runs: the client of
// model turns over the app's API client, the projects the user trusts, one checkpoint store per folder for
// all the sessions in it, where runs are reported, and over them the coding sessions and the open project
// folders. Those two are made at their first use: the sessions read their archive, the folders their
// recents. GUI thread.
class AgentServices {
public:
    // Where the agent keeps its files.
    struct Places {
        QString sessionArchive;
        QString projectTrust;
        // The user's own agents, skills and instructions.
        QString userConfig;
        // Checkpoints and worktrees.
        QString data;
        // The app's own.
        static Places application();
    };

    AgentServices(APIClient& api, OnFirstUse<AnalyticsService> analytics,
                  OnFirstUse<NotificationService> notifications, Places places = Places::application());
    ~AgentServices();
    AgentServices(const AgentServices&) = delete;
    AgentServices& operator=(const AgentServices&) = delete;

    AgentService& agent() { return m_agent; }
    CodingSessionStore& codingSessions();
    WorkspaceService& workspaces();

private:
    // A session as the app makes one: the standard tools, the user's configuration and these services.
    CodingSessionStore::SessionFactory sessionFactory();

    Places m_places;
    AgentService m_agent;
    SnapshotStoreRegistry m_snapshotStores;
    std::shared_ptr<AgentRunAnalytics> m_runAnalytics;
    std::shared_ptr<CodingActionNotifying> m_notifier;
    std::unique_ptr<ProjectTrustStore> m_trust;
    std::unique_ptr<WorkspaceService> m_workspaces;
    std::unique_ptr<CodingSessionStore> m_sessions;
};

// Hands the cloud run watcher the application's notifications and checks what an interrupted sandboxed
// command left; called once at launch.
void installAgentServices(const AppServices& services);

// Starts reading the saved coding sessions in the background; called once the window has painted (a
// screen that needs them earlier starts the read itself).
void startLoadingCodingSessions(const AppServices& services);

} // namespace quorlai
