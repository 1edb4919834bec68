#pragma once

#include "agent/config/ProjectTrustStore.h"
#include "agent/history/SnapshotStoreRegistry.h"
#include "agent/session/AgentConversation.h"
#include "agent/session/AgentService.h"
#include "agent/session/AgentSession.h"
#include "agent/session/ApprovalQueue.h"
#include "agent/session/CodingSessionStore.h"
#include "agent/session/SessionState.h"
#include "agent/workspace/WorkspaceService.h"
#include "api/APIClient.h"
#include "api/CookieStore.h"
#include "api/SessionCookies.h"
#include "api/UserResponse.h"
#include "app/AnalyticsEvent.h"
#include "chat/ChatService.h"
#include "cloud/CloudAvailability.h"
#include "cloud/CloudNavigation.h"
#include "cloud/SyncedSessionService.h"
#include "platform/DesktopFiles.h"
#include "platform/FolderChooser.h"
#include "start/ThemeManager.h"
#include "start/UserDefaults.h"
#include "support/DevServer.h"
#include "support/Screenshot.h"
#include "support/ServiceHooks.h"
#include "support/TestUtil.h"
#include "ui/history/CodingHistoryView.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace quorlai::test {

inline constexpr auto kHistoryEmail = "history@example.com";
inline constexpr auto kHistoryPassword = "correct horse battery";

// A base class rather than a member: bases are constructed before members, so the variable is
// already in the environment when the fixture's `server` member is constructed.
struct HistoryPasswordEnvironment {
    HistoryPasswordEnvironment() { qputenv("QUORLAI_DEMO_PASSWORD", kHistoryPassword); }
};

// The answer is taken by value, so the coroutine's frame owns its copy and the caller's pair may
// change or go away before the task is awaited.
inline QCoro::Task<std::pair<int, QByteArray>> probeAnswer(std::pair<int, QByteArray> answer) {
    co_return answer;
}

// A signed-in stand-in service, project folders in a temporary folder, a session store saving there,
// and the coding sidebar over them.
class CodingSidebarTest : public ::testing::Test, private HistoryPasswordEnvironment {
protected:
    void SetUp() override {
        // A fatal failure here ends SetUp and skips the test body, but TearDown still runs; its
        // resets are harmless on pointers that were never filled.
        ASSERT_TRUE(server.isRunning()) << "the stand-in service did not start";
        UserDefaults::useTemporaryFileForTesting();
        {
            // The flag is changed under its lock, and the inner block releases that lock before
            // the sign-in below.
            std::lock_guard lock(sessionCookieLock());
            sessionCookiePersistenceEnabled = false;
        }
        client = std::make_unique<APIClient>(server.baseUrl(), cookies);
        // Signs in with the same address that seedConversations later names, so seeded
        // conversations belong to the account this client uses.
        run(client->send<LoginResponse>(
            client->makeRequest("/api/auth/login", "POST",
                                nlohmann::json{{"email", kHistoryEmail}, {"password", kHistoryPassword}})));
        chat = std::make_unique<ChatService>(*client);
        synced = std::make_unique<SyncedSessionService>(*client);
        agentService = std::make_unique<AgentService>(client.get());
        home = QDir(temp.path()).filePath("home/.quorlai");
        data = QDir(temp.path()).filePath("data");
        QDir().mkpath(home);
        QDir().mkpath(data);
        trust = std::make_unique<ProjectTrustStore>(QDir(temp.path()).filePath("trust.json"));
        // The factory captures `this` and reads `home`, `data`, `trust` and `agentService` each
        // time a session is made. They must be filled before the first session is created and must
        // outlive the store's use of the factory.
        store = std::make_unique<CodingSessionStore>(
            [this](const QUuid& id, const WorkspaceScope& scope, const QString& title) {
                return new AgentSession(id, agentService.get(), ToolRegistry::standard(true), scope, title,
                                        nullptr, ProjectConfigLoader(home), trust.get(), snapshotStores, true,
                                        data, AgentSession::Defaults{});
            },
            CodingSessionArchive(QDir(temp.path()).filePath("coding-sessions.json")), nullptr);
        // Loading finishes through the event loop, so the wait keeps events running and a test
        // starts with a loaded store.
        ASSERT_TRUE(QTest::qWaitFor([this] { return store->isLoaded(); }, 10000));
        workspace = std::make_unique<WorkspaceService>();
        // Both handlers read or write fixture members when they are called, so a test can fill
        // `chosen` after SetUp. Until then the chooser returns an empty list.
        FolderChooser::setHandlerForTesting([this](const FolderChoiceRequest&) { return chosen; });
        DesktopFiles::setHandlerForTesting([this](const QUrl& url) {
            revealed << url.toLocalFile();
            return true;
        });
        // The lambda keeps the address of `probe`, not a copy: a test that assigns `probe` later
        // changes what the next probe answers.
        availability = std::make_unique<CloudAvailability>(
            *client, cloud, [answer = &probe](CancellationToken) { return probeAnswer(*answer); });
    }

    void TearDown() override {
        // The view was given a reference to the store, so it has to go first.
        view.reset();
        store.reset();
        // The handlers are static and capture this fixture, so they are replaced with empty ones
        // before it is destroyed.
        FolderChooser::setHandlerForTesting({});
        DesktopFiles::setHandlerForTesting({});
    }

    QString makeProject(const QString& name) {
        const QString path = QDir(temp.path()).filePath(name);
        QDir().mkpath(path);
        return path;
    }

    WorkspaceScope openProject(const QString& name) { return workspace->addProject(makeProject(name)); }

    // A session of `project` with a title, a run status, a plan of `total` tasks of which `done` are
    // completed, and, when `history` is set, one prompt in its timeline.
    AgentSession* addSession(const WorkspaceScope& project, const QString& title,
                             AgentRunStatus status = AgentRunStatus::idle, int done = 0, int total = 0,
                             bool history = false) {
        // The content is set by editing a snapshot and restoring it. With `done` 2 and `total` 3,
        // tasks 1 and 2 are completed and task 3 is pending. The status is set after the restore,
        // so it replaces whatever status the restore left.
        AgentSession* session = store->createSession(project.root());
        CodingSessionSnapshot snapshot = *session->makeSnapshot();
        snapshot.title = title;
        for (int i = 0; i < total; ++i)
            snapshot.tasks.push_back(
                toJson(AgentTask{i + 1, QStringLiteral("Task %1").arg(i + 1),
                                 i < done ? AgentTask::State::completed : AgentTask::State::pending}));
        if (history)
            snapshot.timeline.push_back(
                toJson(AgentTimelineItem{AgentTimelineItem::UserPrompt{"prompt-1", "Fix the failing test"}}));
        session->restore(snapshot);
        session->setStatus(status);
        return session;
    }

    // A session whose run waits for the user to approve a file write: running, needing attention.
    AgentSession* addWaitingSession(const WorkspaceScope& project, const QString& title) {
        AgentSession* session = addSession(project, title);
        // Ask mode has to be set before the send below, so that the scripted write stops for
        // approval.
        session->state().setPermissionMode(AgentPermissionMode::ask);
        const nlohmann::json write = {
            {"id", "w1"}, {"name", "write_file"}, {"arguments", R"({"path":"a.txt","content":"x"})"}};
        const nlohmann::json turn = nlohmann::json::array(
            {nlohmann::json{{"type", "tool_calls"}, {"toolCalls", nlohmann::json::array({write})}},
             nlohmann::json{{"type", "done"}, {"finishReason", "tool_calls"}}});
        // The script is posted before the prompt is sent, so the turn is waiting when the run asks
        // for it.
        hooks.call("POST", "/__test/agent/script", nlohmann::json{{"turns", nlohmann::json::array({turn})}});
        session->send("Write a file", 7, "demo-model", WorkspaceScope(project.root()));
        EXPECT_TRUE(QTest::qWaitFor([session] { return session->approvals().pending().has_value(); }, 20000));
        return session;
    }

    CodingHistoryView& showSidebar(ThemeManager& themeManager, QSize size = {300, 720}) {
        view = std::make_unique<CodingHistoryView>(*store, *workspace, cloud, *availability, *chat,
                                                   themeManager);
        // The sink is attached before the view is shown, so events raised while showing are
        // recorded too. The returned reference lasts until the next call or TearDown.
        view->setEventSink([this](const AnalyticsEvent& event) { events.push_back(event); });
        view->resize(size);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return *view;
    }

    // Stores coding (or chat) conversations for the account; their ids, in the order given.
    std::vector<QString> seedConversations(nlohmann::json sessions) {
        // A braced list of one conversation arrives as that conversation itself.
        if (sessions.is_object())
            sessions = nlohmann::json::array({sessions});
        // The answer is kept: looping over a part of the temporary would read it after its end.
        const nlohmann::json answer =
            hooks.call("POST", "/__test/synced-sessions", {{"email", kHistoryEmail}, {"sessions", sessions}});
        std::vector<QString> ids;
        for (const auto& id : answer.value("ids", nlohmann::json::array()))
            ids.push_back(QString::number(id.get<std::int64_t>()));
        // An answer without "ids" yields an empty list and fails here, with the whole answer
        // printed.
        EXPECT_EQ(ids.size(), sessions.size()) << answer.dump();
        return ids;
    }

    template <typename Predicate> static bool waitFor(Predicate predicate, int timeoutMs = 10000) {
        return QTest::qWaitFor(predicate, timeoutMs);
    }

    // Declaration order matters: `hooks` is built from `server` and the client uses `cookies`.
    // Destruction runs in reverse, so the server outlives its users.
    DevServer server{{"--demo-email", kHistoryEmail}};
    ServiceHooks hooks{server};
    CookieStore cookies;
    std::unique_ptr<APIClient> client;
    std::unique_ptr<ChatService> chat;
    std::unique_ptr<SyncedSessionService> synced;
    std::unique_ptr<AgentService> agentService;
    QTemporaryDir temp;
    QString home;
    QString data;
    std::unique_ptr<ProjectTrustStore> trust;
    SnapshotStoreRegistry snapshotStores;
    std::unique_ptr<CodingSessionStore> store;
    std::unique_ptr<WorkspaceService> workspace;
    CloudNavigation cloud;
    std::pair<int, QByteArray> probe{404, QByteArray()};
    std::unique_ptr<CloudAvailability> availability;
    ThemeManager theme{[] { return false; }};
    std::unique_ptr<CodingHistoryView> view;
    QStringList chosen;
    QStringList revealed;
    std::vector<AnalyticsEvent> events;
};

} // namespace quorlai::test
