#pragma once

#include "api/APIClient.h"
#include "api/AuthService.h"
#include "api/CookieStore.h"
#include "api/SessionCookies.h"
#include "app/AccountSession.h"
#include "app/AppState.h"
#include "chat/ChatService.h"
#include "chat/UserService.h"
#include "platform/SecretStore.h"
#include "start/UserDefaults.h"
#include "support/DevServer.h"
#include "support/ServiceHooks.h"
#include "support/TestServices.h"
#include "support/TestUtil.h"
#include "update/UpdateService.h"

#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace quorlai::test {

// Used both to start the service and to sign in, so the two sides agree on the account.
inline constexpr auto kStoreEmail = "store@example.com";
inline constexpr auto kStorePassword = "correct horse battery";

// A base class rather than a member: bases are constructed before members, so the password is in
// the environment before the server member starts.
struct StorePasswordEnvironment {
    StorePasswordEnvironment() { qputenv("QUORLAI_DEMO_PASSWORD", kStorePassword); }
};

// A fresh stand-in service with a demo account, empty cookies, no saved session, fresh user defaults,
// and the store's services pointed at the stand-in. Analytics events are collected in `events`.
class StoreTest : public ::testing::Test, private StorePasswordEnvironment {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.isRunning()) << "the stand-in service did not start";
        UserDefaults::useTemporaryFileForTesting();
        {
            // The inner scope releases the lock before the flush below runs.
            std::lock_guard lock(sessionCookieLock());
            sessionCookiePersistenceEnabled = true;
        }
        // Flushing comes before the removal, since a session write still waiting at that point
        // could put the item back.
        run(SessionCookies::flush());
        run(SecretStore::shared().remove(SessionCookies::keychainService, SessionCookies::keychainAccount));
        // The launch's update check asks the stand-in, never the built-in address.
        UpdateService::setBaseURLForTesting(server.baseUrl());
        client = std::make_unique<APIClient>(server.baseUrl(), cookies);
        auth = std::make_unique<AuthService>(*client);
        chat = std::make_unique<ChatService>(*client);
        user = std::make_unique<UserService>(*client);
    }

    void TearDown() override {
        // The store and the services go while the clients they use still exist. The event list is
        // the last member and would be destroyed first, so the store must not be left to the
        // destructor.
        state.reset();
        app.reset();
        run(SessionCookies::flush());
    }

    // The application's services over the test's clients, made on first use.
    TestServices& appServices(const QString& webBaseURL = QStringLiteral("https://quorlai.example")) {
        // The address counts on the first call only; later calls return the same object whatever
        // they pass.
        if (!app)
            app = std::make_unique<TestServices>(*client, *auth, *chat, *user, webBaseURL);
        return *app;
    }

    // The clients are passed as plain pointers and stay owned by the fixture. An identify call
    // without an id is recorded as "identify:-".
    AppStateServices services() {
        AppStateServices s;
        s.api = client.get();
        s.auth = auth.get();
        s.chat = chat.get();
        s.user = user.get();
        s.identify = [this](const std::optional<QString>& id) { events << "identify:" + id.value_or("-"); };
        s.signedOut = [this] { events << "signed_out"; };
        s.track = [this](const AnalyticsEvent& event) { events << event.name(); };
        s.resetCodingSessions = [this] { events << "coding_reset"; };
        s.accountSignedIn = [this](const QString& id) { events << "account:" + id; };
        s.resetCloudRuns = [this] { events << "cloud_runs_reset"; };
        return s;
    }

    // A second call destroys the earlier store, so references to it must not be used afterwards.
    AppState& makeState() {
        state = std::make_unique<AppState>(services());
        return *state;
    }

    // Signs the demo account in through the client, which leaves its session cookie in the client's store.
    void signIn() { run(auth->login(kStoreEmail, kStorePassword)); }

    // The store signed in with its user and lists loaded.
    AppState& signedInState() {
        // The cookie has to be in the store before loadUser() asks the service for the user.
        signIn();
        AppState& s = makeState();
        s.account().setIsLoggedIn(true);
        // EXPECT, because ASSERT macros return without a value and can't be used in a function
        // that returns one.
        EXPECT_TRUE(run(s.account().loadUser(3)));
        return s;
    }

    Conversation createOnService(const QString& title) {
        return run(chat->createConversation(title, ConversationKind::chat));
    }

    static QStringList ids(const std::vector<Conversation>& list) {
        QStringList result;
        for (const Conversation& c : list)
            result << c.id;
        return result;
    }

    QString tokenCookie() const {
        for (const QNetworkCookie& cookie : cookies.cookies()) {
            if (cookie.name() == "token")
                return QString::fromUtf8(cookie.value());
        }
        return {};
    }

    // Runs the event loop while it waits, so replies can arrive; the result is false if the time
    // runs out.
    template <typename Predicate> static bool waitFor(Predicate predicate, int timeoutMs = 10000) {
        return QTest::qWaitFor(predicate, timeoutMs);
    }

    // Members are built in this order: the hooks need the server, and the cookie store must
    // outlive the client that uses it.
    DevServer server{{"--demo-email", kStoreEmail}};
    ServiceHooks hooks{server};
    CookieStore cookies;
    std::unique_ptr<APIClient> client;
    std::unique_ptr<AuthService> auth;
    std::unique_ptr<ChatService> chat;
    std::unique_ptr<UserService> user;
    std::unique_ptr<TestServices> app;
    std::unique_ptr<AppState> state;
    QStringList events;
};

} // namespace quorlai::test
