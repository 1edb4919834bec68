/*
 * Checks what the update service learns from one request to the server: its state, the known
 * version, the required flag, the stored default, the alerts and the lock count. Most of the work
 * is a table of replies fed to a single service in order, so that each row starts from what the
 * rows before it left. Further tests cover addresses that fail, the replaced base address, the
 * prompt for an untrusted download, and the repeating automatic checks with their cancellation.
 * The recording hooks and the options come from the shared fixture.
 */
#include "update/UpdateFixture.h"

#include "support/Wait.h"

#include <gtest/gtest.h>

namespace quorlai::test {
namespace {

// Used both when the server cannot be reached and when its reply lacks a needed field such as
// isRequired.
const QString connectionMessage = "Could not check for updates. Please check your connection and try again.";
const QString unexpectedLocation = "The update server offered a download from an unexpected location. Retry "
                                   "shortly or download the latest version from quorlai.com.";

// Replies of the service to a check from the menu (not silent), one after another on one updater.
TEST_F(UpdateTest, EachCheckPublishesWhatItLearned) {
    // One service serves the whole table, so rows cannot be reordered or removed without adjusting
    // the expectations that follow them.
    auto service = makeService(options());
    const QString trusted = downloadAddress("QuorlAI-2.0.tar.gz");
    const std::string untrusted = "https://downloads.example.com/QuorlAI-2.0.tar.gz";
    // In a row, alerts holds just what that check raised, while locks is the running total since
    // the start of the test.
    const struct {
        const char* name;
        int status;
        std::string body;
        UpdateState state;
        std::optional<QString> latest;
        bool required;
        QStringList alerts;
        int locks;
    } cases[] = {
        {"same version", 200, R"({"latestVersion":"1.0.0","downloadURL":"x","isRequired":false})",
         UpdateState::upToDate(), std::nullopt, false,
         {"You're up to date!: QuorlAI 1.0.0 is already the latest version."}, 0},
        {"shorter equal version", 200, R"({"latestVersion":"1.0","downloadURL":"x","isRequired":true})",
         UpdateState::upToDate(), std::nullopt, false,
         {"You're up to date!: QuorlAI 1.0.0 is already the latest version."}, 0},
        {"required", 200,
         R"({"latestVersion":"2.0","downloadURL":")" + trusted.toStdString() + R"(","isRequired":true})",
         UpdateState::available("2.0"), "2.0", true, {}, 1},
        {"required again", 200,
         R"({"latestVersion":"2.0","downloadURL":")" + trusted.toStdString() + R"(","isRequired":true})",
         UpdateState::available("2.0"), "2.0", true, {}, 1},
        {"failure while required", 500, "{}", UpdateState::error("Could not reach the update server."), "2.0",
         true, {}, 1},
        {"no longer required", 200,
         R"({"latestVersion":"2.0","downloadURL":")" + trusted.toStdString() + R"(","isRequired":false})",
         UpdateState::available("2.0"), "2.0", false, {}, 1},
        {"required from elsewhere", 200,
         R"({"latestVersion":"2.1","downloadURL":")" + untrusted + R"(","isRequired":true})",
         UpdateState::error(unexpectedLocation), "2.1", true, {}, 2},
        {"optional from elsewhere", 200,
         R"({"latestVersion":"2.1","downloadURL":")" + untrusted + R"(","isRequired":false})",
         UpdateState::error(unexpectedLocation), "2.1", false, {"Update Unavailable: " + unexpectedLocation}, 2},
        {"without isRequired", 200, R"({"latestVersion":"2.0","downloadURL":"x"})",
         UpdateState::error(connectionMessage), "2.1", false, {"Update Check Failed: " + connectionMessage}, 2},
        {"server error", 503, "{}", UpdateState::error("Could not reach the update server."), "2.1", false,
         {"Update Check Failed: Could not reach the update server."}, 2},
        {"bad version", 200, R"({"latestVersion":"2..0","downloadURL":"x","isRequired":true})",
         UpdateState::error("The update server returned invalid release information."), "2.1", false,
         {"Update Check Failed: The update server returned invalid release information."}, 2},
    };
    // Example of the lock count: the first required 2.0 raises it from 0 to 1, the repeated one
    // leaves it at 1, and after an optional reply has lifted the requirement, a required 2.1
    // raises it to 2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's list keeps growing across checks; without this a row would also see the
        // alerts of earlier rows.
        alerts.clear();
        hooks.respondNext("GET", "/api/v1/app/update-check", c.status, c.body);
        // The argument false means not silent, so failures and the up-to-date result show as
        // alerts unless an update is required.
        test::run(service->checkForUpdates(false));
        EXPECT_EQ(service->state(), c.state) << service->state().message.toStdString();
        // A failed check does not forget an earlier offer: after the reply without isRequired,
        // which names 2.0, the known version is still 2.1. A reply of 1.0 counts as equal to the
        // running 1.0.0 and leaves no version, even when marked required.
        EXPECT_EQ(service->latestVersion(), c.latest);
        EXPECT_EQ(service->updateAvailable(), c.latest.has_value());
        EXPECT_EQ(service->requiredUpdate().has_value(), c.required);
        // The stored key has to exist exactly while an update is required: it stays through the
        // failed check with status 500 and goes once 2.0 comes back as optional.
        EXPECT_EQ(UserDefaults::contains(UpdateService::requiredUpdateKey), c.required);
        EXPECT_EQ(alerts, c.alerts);
        EXPECT_EQ(locks, c.locks);
    }
    // A required update survives a restart while it is still newer.
    UpdateService restarted(options());
    // The second service gets no reply from the server, so what it knows can come only from the
    // stored defaults.
    EXPECT_EQ(restarted.requiredUpdate(), service->requiredUpdate());
}

// Both rows end in an error state and one alert, but with different texts: an address that cannot
// be used is told apart from a server that does not answer.
TEST_F(UpdateTest, AnUnreachableServiceOrAddressFailsTheCheck) {
    const struct {
        QString base;
        QString message;
    } cases[] = {
        {"not a url", "Invalid update URL."},
        // A port nothing listens on.
        {"http://127.0.0.1:1", connectionMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base.toStdString());
        alerts.clear();
        // Each row takes fresh options and a fresh service, so no version or state carries over
        // from the row before.
        UpdateServiceOptions o = options();
        o.baseURL = c.base;
        auto service = makeService(std::move(o));
        test::run(service->checkForUpdates(false));
        EXPECT_EQ(service->state(), UpdateState::error(c.message));
        EXPECT_EQ(alerts, QStringList({"Update Check Failed: " + c.message}));
        // No reply was read, so there is no version to offer.
        EXPECT_FALSE(service->updateAvailable());
    }
}

// A service made without a base address asks the test's address, never the built-in one.
TEST_F(UpdateTest, TheTestAddressReplacesTheBuiltInOne) {
    // This setting is static, shared by every service in the process, and so has to be undone
    // within the test.
    UpdateService::setBaseURLForTesting(server.baseUrl());
    UpdateServiceOptions o = options();
    // An address in the options would take the place of the one under test, so it is emptied here.
    o.baseURL.reset();
    auto service = makeService(std::move(o));
    // Cleared before the check runs. The request still reaches the test server, which shows that
    // the address is taken when the service is constructed.
    UpdateService::setBaseURLForTesting(std::nullopt);
    hooks.respondNext("GET", "/api/v1/app/update-check", 200,
                      R"({"latestVersion":"1.0.0","downloadURL":"x","isRequired":false})");
    test::run(service->checkForUpdates(false));
    EXPECT_EQ(service->state(), UpdateState::upToDate());
    // The state alone could come from elsewhere; the recorded request shows that this server was
    // asked.
    EXPECT_EQ(hooks.requests("GET", "/api/v1/app/update-check").size(), 1u);
}

// The prompt offers installing only with a trusted download; without one there is only "OK".
TEST_F(UpdateTest, ThePromptOffersInstallingOnlyATrustedDownload) {
    auto service = makeService(options());
    hooks.respondNext("GET", "/api/v1/app/update-check", 200,
                      R"({"latestVersion":"2.0","downloadURL":"https://downloads.example.com/x.tar.gz",)"
                      R"("releaseNotes":"","isRequired":false})");
    // A silent check raises no alert, but the unexpected address still becomes the error state,
    // which the last line finds unchanged.
    test::run(service->checkForUpdates(true));
    // The presenter will answer yes, as if the user had accepted although no install was offered.
    acceptPrompt = true;
    test::run(service->presentUpdateAvailableAlert());
    ASSERT_EQ(prompts.size(), 1);
    EXPECT_FALSE(prompts[0].canInstall);
    // Empty notes from the server count as no notes, so the prompt has nothing to show for them.
    EXPECT_FALSE(prompts[0].releaseNotes);
    // Accepting anyway starts nothing.
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(service->state(), UpdateState::error(unexpectedLocation));
}

// The automatic checks repeat after each wait until the application cancels them; between checks no
// coroutine waits, so a service that ends between checks leaves nothing behind.
TEST_F(UpdateTest, AutomaticChecksRepeatUntilCancelled) {
    UpdateServiceOptions o = options();
    // A short wait lets several rounds pass within the test's time limits.
    o.checkIntervalMs = 10;
    auto service = makeService(std::move(o));
    const auto checks = [&] { return hooks.requests("GET", "/api/v1/app/update-check").size(); };
    service->startAutomaticChecks();
    // The second start must not add a loop of its own: only one task is cancelled below, and a
    // second loop would go on sending requests.
    service->startAutomaticChecks();
    ASSERT_TRUE(waitUntil([&] { return checks() >= 3; })) << "the checks repeat";
    // A reference to the service's own handle, so the reset below empties the service's member and
    // not a copy.
    auto& task = service->automaticChecksTask();
    ASSERT_TRUE(task);
    task->cancel();
    task.reset();
    // A check already on its way may still land; none starts after it.
    ASSERT_TRUE(waitUntil([&] { return !service->state().isBusy(); }));
    // Counted only after the running check has ended, otherwise its late request would look like a
    // new one.
    const auto settled = checks();
    // Here the wait is expected to time out: 300 ms is room for about thirty rounds of 10 ms, and
    // not one may start.
    EXPECT_FALSE(waitUntil([&] { return checks() > settled; }, 300)) << "a check started after the cancel";

    // Ended between two checks without a cancel: the leak check at exit finds nothing waiting.
    o = options();
    // Assigning the new service destroys the cancelled one. These options leave the interval at
    // its default instead of 10 ms.
    service = makeService(std::move(o));
    service->startAutomaticChecks();
    // Both conditions are needed: the service is also not busy before its first check has begun.
    ASSERT_TRUE(waitUntil([&] { return checks() > settled && !service->state().isBusy(); }));
    service.reset();
}

} // namespace
} // namespace quorlai::test
