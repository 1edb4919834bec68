#pragma once

#include "agent/config/ProjectTrustStore.h"
#include "agent/session/AgentConversation.h"
#include "agent/session/AgentRunLoop.h"
#include "agent/session/AgentSession.h"
#include "agent/session/CodingSessionStore.h"
#include "agent/session/WithTimeBudget.h"
#include "api/APIClient.h"
#include "api/CookieStore.h"
#include "api/SessionCookies.h"
#include "api/UserResponse.h"
#include "base/Launch.h"
#include "start/UserDefaults.h"
#include "support/DevServer.h"
#include "support/ServiceHooks.h"
#include "support/TestUtil.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace quorlai::test {

inline constexpr auto kAgentDemoEmail = "agent@example.com";
inline constexpr auto kAgentDemoPassword = "correct horse battery";

// Works through its constructor: as a base class of the fixture it is built before the fixture's
// members, so the variable is set by the time the server member is constructed.
struct AgentDemoPassword {
    AgentDemoPassword() { qputenv("QUORLAI_DEMO_PASSWORD", kAgentDemoPassword); }
};

inline void writeText(const QString& path, const QByteArray& text) {
    // QFile does not create folders, so missing parents are made first. Opening with WriteOnly
    // truncates, so a second call replaces the earlier text.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
}

// A file that is missing or cannot be opened reads as empty, the same as a file with no content.
inline QByteArray readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs git in `folder` with a fixed author; its output, trimmed.
inline QString git(const QString& folder, const QStringList& args) {
    QProcess process;
    process.setWorkingDirectory(folder);
    // The -c options must stand before the subcommand to be read as git's own. They give commits
    // an identity for this one process, so the tests neither need nor change the machine's git
    // configuration.
    process.start(QStringLiteral("git"),
                  QStringList{"-c", "user.email=t@example.com", "-c", "user.name=T"} + args);
    process.waitForFinished(30000);
    // Standard error and the exit code are not part of the result, so a failed command shows only
    // as whatever it printed to standard output.
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// A repository on branch main with one commit.
inline void makeRepository(const QString& folder) {
    git(folder, {"init", "-q", "-b", "main"});
    writeText(folder + "/README.md", "# Demo\n");
    git(folder, {"add", "-A"});
    git(folder, {"commit", "-q", "-m", "start"});
}

inline nlohmann::json textEvent(const std::string& text) {
    return {{"type", "text"}, {"delta", text}};
}

// The arguments are dumped to text, so they travel as a JSON string inside the JSON event: an
// object with path a.txt becomes the string "{\"path\":\"a.txt\"}". Callers pass plain objects and
// must not dump them first.
inline nlohmann::json callsEvent(std::vector<std::tuple<std::string, std::string, nlohmann::json>> calls) {
    nlohmann::json list = nlohmann::json::array();
    for (auto& [id, name, arguments] : calls)
        list.push_back({{"id", id}, {"name", name}, {"arguments", arguments.dump()}});
    return {{"type", "tool_calls"}, {"toolCalls", list}};
}

inline nlohmann::json writeCall(const std::string& id, const std::string& path, const std::string& content) {
    return callsEvent({{id, "write_file", {{"path", path}, {"content", content}}}});
}

// A saved session of `project`, last changed `secondsAfter` seconds after a fixed moment.
inline CodingSessionSnapshot archivedSession(const QString& project, const QString& title, int secondsAfter) {
    CodingSessionSnapshot snapshot;
    snapshot.id = QUuid::createUuid();
    snapshot.projectPath = project;
    snapshot.title = title;
    snapshot.placeholderTitle = title;
    // With a fixed base, the order of sessions depends on secondsAfter alone and not on when the
    // test runs: 60 gives 1700000060, later than 0.
    snapshot.updatedAt = QDateTime::fromSecsSinceEpoch(1700000000 + secondsAfter, Qt::UTC);
    return snapshot;
}

// A signed-in stand-in service, a project folder, and sessions made against them.
class AgentSessionTest : public ::testing::Test, private AgentDemoPassword {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with a null
        // client or service.
        ASSERT_TRUE(server.isRunning());
        UserDefaults::useTemporaryFileForTesting();
        {
            std::lock_guard lock(sessionCookieLock());
            // Switched off ahead of the login below, and under the lock.
            sessionCookiePersistenceEnabled = false;
        }
        client = std::make_unique<APIClient>(server.baseUrl(), cookies);
        // Waits for the login to finish, since the service made next sends its requests through
        // this same client.
        run(client->send<LoginResponse>(client->makeRequest(
            "/api/auth/login", "POST",
            nlohmann::json{{"email", kAgentDemoEmail}, {"password", kAgentDemoPassword}})));
        service = std::make_unique<AgentService>(client.get());
        project = QDir(temp.path()).filePath(QStringLiteral("project"));
        home = QDir(temp.path()).filePath(QStringLiteral("home/.quorlai"));
        data = QDir(temp.path()).filePath(QStringLiteral("data"));
        QDir().mkpath(project);
        QDir().mkpath(home);
        QDir().mkpath(data);
        trust = std::make_unique<ProjectTrustStore>(QDir(temp.path()).filePath(QStringLiteral("trust.json")));
    }

    // Sessions go first, while the service, the trust store and the members of a derived fixture
    // still exist.
    void TearDown() override { sessions.clear(); }

    // An empty folder means the fixture's project. The fixture keeps ownership, so the returned
    // pointer is good until TearDown; each session sits behind its own unique_ptr, so adding more
    // does not move it.
    AgentSession* makeSession(const QString& folder = {},
                              std::shared_ptr<AgentRunAnalytics> analytics = nullptr) {
        auto session = std::make_unique<AgentSession>(
            QUuid::createUuid(), service.get(), ToolRegistry::standard(true),
            WorkspaceScope(folder.isEmpty() ? project : folder), QStringLiteral("Session 1"),
            std::move(analytics), ProjectConfigLoader(home), trust.get(), snapshotStores, true, data,
            AgentSession::Defaults{});
        session->checkpointBudgetSeconds = 30;
        sessions.push_back(std::move(session));
        return sessions.back().get();
    }

    // Sessions as the application's store makes them, against this fixture's service and folders.
    CodingSessionStore::SessionFactory storeFactory() {
        // Sessions made here are not added to the fixture's list: whoever calls the factory owns
        // the result and must destroy it before the fixture goes.
        return [this](const QUuid& id, const WorkspaceScope& scope, const QString& title) {
            return new AgentSession(id, service.get(), ToolRegistry::standard(true), scope, title, nullptr,
                                    ProjectConfigLoader(home), trust.get(), snapshotStores, true, data,
                                    AgentSession::Defaults{});
        };
    }

    void script(const nlohmann::json& turns) {
        hooks.call("POST", "/__test/agent/script", {{"turns", turns}});
    }
    nlohmann::json turns() { return hooks.call("GET", "/__test/agent/turns"); }

    // The scope passed is the fixture's project, even for a session that makeSession built on
    // another folder.
    void send(AgentSession* session, const QString& prompt) {
        session->send(prompt, 7, QStringLiteral("demo-model"), WorkspaceScope(project));
    }

    // A run of many steps takes the default wait per few steps; pass a longer one for it.
    bool finished(AgentSession* session, int timeoutMs = 20000) {
        // This is also true at once for a session that has not started a run, so call it after
        // send.
        return waitUntil([&] { return !session->runner().isRunning(); }, timeoutMs);
    }

    // The pointers lead into the session's own timeline and are not copies, so read them before
    // the conversation changes again. Items of other kinds give null from as and are skipped; the
    // order is the timeline's.
    template <typename T> std::vector<const T*> items(AgentSession* session) {
        std::vector<const T*> result;
        for (const auto& item : session->conversation().timeline())
            if (const T* value = item.as<T>())
                result.push_back(value);
        return result;
    }

    std::vector<QString> notices(AgentSession* session) {
        std::vector<QString> result;
        for (const auto* notice : items<AgentTimelineItem::Notice>(session))
            result.push_back(notice->text);
        return result;
    }

    // The order of the members matters: hooks is built from server, the client uses cookies, and
    // the service points to the client. Destruction runs in reverse, so each goes before what it
    // uses.
    DevServer server{{"--demo-email", kAgentDemoEmail}};
    ServiceHooks hooks{server};
    CookieStore cookies;
    std::unique_ptr<APIClient> client;
    std::unique_ptr<AgentService> service;
    QTemporaryDir temp;
    QString project;
    QString home;
    QString data;
    std::unique_ptr<ProjectTrustStore> trust;
    SnapshotStoreRegistry snapshotStores;
    std::vector<std::unique_ptr<AgentSession>> sessions;
};

} // namespace quorlai::test
