/*
 * Checks when the analytics service passes calls on to its destination, and what its events look
 * like. The consent tests build the service over a temporary settings file and a recording
 * destination, then compare the recorded calls as a list, so order and repeats count as well as
 * content. Consent is an answer stored together with a version, and tests that start from a stored
 * answer write it before they make the service. The event test needs no service and compares names
 * and properties with literals.
 */
#include "app/AnalyticsService.h"

#include "app/ProductAnalyticsDestination.h"
#include "support/DevServer.h"
#include "support/ServiceHooks.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorlai;

namespace {

// What the service asked of its destination, one line per call.
class RecordingDestination : public AnalyticsDestination {
public:
    void start(const QString& token) override { calls << QStringLiteral("start:") + token; }
    void identify(const QString& userId) override { calls << QStringLiteral("identify:") + userId; }
    void reset() override { calls << QStringLiteral("reset"); }
    void track(const QString& event, const AnalyticsProperties& properties) override {
        calls << QStringLiteral("track:") + event;
        tracked.push_back(properties);
    }
    void optIn() override { calls << QStringLiteral("optIn"); }
    void optOut() override { calls << QStringLiteral("optOut"); }
    void flush() override { calls << QStringLiteral("flush"); }

    QStringList calls;
    std::vector<AnalyticsProperties> tracked;
};

class AnalyticsConsentTest : public ::testing::Test {
protected:
    // Each call makes a new service over the same settings and destination, much like another
    // launch: stored consent carries over, while what the earlier service held in memory does not.
    // The recorded calls go on growing until a test clears them.
    std::unique_ptr<AnalyticsService> make(const QString& token = QStringLiteral("tok")) {
        return std::make_unique<AnalyticsService>(defaults, token, destination);
    }
    void storeConsent(const QVariant& consent, const QVariant& version) {
        // An invalid QVariant leaves its key unset, so a case can tell a missing answer from a
        // stored false.
        if (consent.isValid())
            defaults.setValue(AnalyticsService::consentKey, consent);
        if (version.isValid())
            defaults.setValue(AnalyticsService::consentVersionKey, version);
    }

    QTemporaryDir folder;
    // Declared after the folder because its path comes from there. It is also destroyed first, so
    // QSettings can still write its file while the folder exists.
    QSettings defaults{folder.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat};
    std::shared_ptr<RecordingDestination> destination = std::make_shared<RecordingDestination>();
};

} // namespace

TEST_F(AnalyticsConsentTest, AFreshInstallSendsNothingAndNeverStartsTheClient) {
    auto service = make();
    EXPECT_FALSE(service->isEnabled());
    // None of these five calls may reach the destination without consent, not even the reset and
    // flush that signing out brings when consent is given.
    service->start();
    service->identify(QStringLiteral("u1"));
    service->track(AnalyticsEvent::chatShared());
    service->signedOut();
    service->flushAtQuit();
    EXPECT_TRUE(destination->calls.isEmpty()) << destination->calls.join(u',').toStdString();
    EXPECT_FALSE(service->isInitialized());
}

TEST_F(AnalyticsConsentTest, OnlyAnAnswerUnderTheCurrentVersionCounts) {
    struct Case {
        QVariant consent;
        QVariant version;
        bool enabled;
    };
    // Only a yes under version 1 enables the service. A yes under version 0 or without a version
    // does not count, and a version without an answer is no consent.
    const std::vector<Case> cases{
        {true, 1, true},   {true, 0, false},       {true, QVariant(), false},
        {false, 1, false}, {QVariant(), 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.consent.toString().toStdString() + "/" + c.version.toString().toStdString());
        // The cases share one settings file; without this, a value from the case before would
        // remain where this one stores nothing.
        defaults.clear();
        storeConsent(c.consent, c.version);
        EXPECT_EQ(make()->isEnabled(), c.enabled);
    }
    defaults.clear();
    storeConsent(true, 0);
    auto service = make();
    QSignalSpy changed(service.get(), &AnalyticsService::isEnabledChanged);
    // The stored yes was given under version 0, so the service starts out disabled. Granting is
    // thus a real change: it signals once and stores version 1.
    service->setConsent(true);
    EXPECT_TRUE(service->isEnabled());
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(defaults.value(AnalyticsService::consentVersionKey).toInt(), 1);
    EXPECT_TRUE(defaults.value(AnalyticsService::consentKey).toBool());
}

TEST_F(AnalyticsConsentTest, AnUnusableTokenSendsNothingEvenWithConsent) {
    // Consent and token are separate conditions. With an empty token, a blank one or one still in
    // the form of a $(...) variable, the answer is stored and isEnabled is true, yet no call goes
    // out.
    for (const QString& token : {QString(), QStringLiteral(" \n"), QStringLiteral("$(ANALYTICS_TOKEN)")}) {
        SCOPED_TRACE(token.toStdString());
        defaults.clear();
        destination->calls.clear();
        auto service = make(token);
        service->setConsent(true, QStringLiteral("u1"));
        service->start();
        service->track(AnalyticsEvent::chatShared());
        EXPECT_TRUE(service->isEnabled());
        EXPECT_TRUE(defaults.value(AnalyticsService::consentKey).toBool());
        EXPECT_TRUE(destination->calls.isEmpty()) << destination->calls.join(u',').toStdString();
    }
}

TEST_F(AnalyticsConsentTest, GrantingIdentifiesEachDistinctTrimmedUserOnce) {
    // The token is trimmed to "tok" before the start. The first grant gives start, optIn and
    // identify for the trimmed "u1"; the second grant and the repeated "u1" add nothing. A blank
    // or absent id is ignored, so the next call recorded is the one for "u2".
    auto service = make(QStringLiteral("  tok\n"));
    service->setConsent(true, QStringLiteral(" u1 "));
    service->setConsent(true, QStringLiteral("u1"));
    service->identify(QStringLiteral("u1"));
    service->identify(QStringLiteral("   "));
    service->identify(std::nullopt);
    service->identify(QStringLiteral("u2"));
    EXPECT_EQ(destination->calls, (QStringList{"start:tok", "optIn", "identify:u1", "identify:u2"}));
    EXPECT_EQ(service->identifiedUserID(), QStringLiteral("u2"));
}

TEST_F(AnalyticsConsentTest, LaunchStartsOnceAndSendsAppOpened) {
    storeConsent(true, 1);
    auto service = make();
    service->start();
    service->track(AnalyticsEvent::conversationDeleted());
    // The consent was already stored, so the client starts without an optIn. start sends
    // app_opened itself, and the later event does not start the client again.
    EXPECT_EQ(destination->calls,
              (QStringList{"start:tok", "track:app_opened", "track:conversation_deleted"}));
}

TEST_F(AnalyticsConsentTest, WithdrawingBeforeTheClientStartedOnlyStoresTheAnswer) {
    storeConsent(true, 1);
    auto service = make();
    service->setConsent(false);
    EXPECT_FALSE(service->isEnabled());
    EXPECT_FALSE(defaults.value(AnalyticsService::consentKey).toBool());
    // The client never started in this run, so there is nothing to opt out of or reset, and the
    // change stays in the settings.
    EXPECT_TRUE(destination->calls.isEmpty());
}

TEST_F(AnalyticsConsentTest, SignOutAndQuitFollowTheConsent) {
    storeConsent(true, 1);
    auto service = make();
    service->start(QStringLiteral("u1"));
    service->signedOut();
    EXPECT_FALSE(service->identifiedUserID());
    service->flushAtQuit();
    // The user is identified before app_opened is sent. Signing out tracks its event and flushes
    // before the reset, so the event goes out while the identity still stands. The last flush is
    // the one at quit.
    EXPECT_EQ(destination->calls, (QStringList{"start:tok", "identify:u1", "track:app_opened",
                                               "track:signed_out", "flush", "reset", "flush"}));

    destination->calls.clear();
    // The reset at sign-out forgot "u1", so the same id is passed on once more. Withdrawing then
    // gives optOut and reset, and the three calls after it add nothing although the client stays
    // initialized.
    service->identify(QStringLiteral("u1"));
    service->setConsent(false);
    service->track(AnalyticsEvent::chatShared());
    service->signedOut();
    service->flushAtQuit();
    EXPECT_TRUE(service->isInitialized());
    EXPECT_EQ(destination->calls, (QStringList{"identify:u1", "optOut", "reset"}));

    // Granted again: opted in and the user identified again, since withdrawal forgot the id.
    destination->calls.clear();
    // Dropped, since consent is still withdrawn. The identify recorded below comes from the grant,
    // and there is no second start because the client is already initialized.
    service->identify(QStringLiteral("u1"));
    service->setConsent(true, QStringLiteral("u1"));
    EXPECT_EQ(destination->calls, (QStringList{"optIn", "identify:u1"}));
}

TEST(AnalyticsEventTest, NamesAndProperties) {
    // Fixes the model, the created conversation and the duration, so that only effort and
    // attachment count vary.
    const auto chat = [](std::optional<QString> effort, int attachments) {
        return AnalyticsEvent::chatResponseCompleted(QStringLiteral("m"), effort, attachments, true, 1200);
    };
    EXPECT_EQ(chat(std::nullopt, 0).name(), QStringLiteral("chat_response_completed"));
    // has_attachments follows from the count: 0 gives false and, below, 1 gives true. Without an
    // effort the reasoning_effort key is left out entirely, which makes five properties here and
    // six with "high".
    EXPECT_EQ(chat(std::nullopt, 0).properties(), (AnalyticsProperties{{"model", "m"},
                                                                       {"attachment_count", 0},
                                                                       {"has_attachments", false},
                                                                       {"created_conversation", true},
                                                                       {"duration_ms", qint64(1200)}}));
    const AnalyticsProperties withEffort = chat(QStringLiteral("high"), 1).properties();
    EXPECT_EQ(withEffort.size(), 6);
    EXPECT_EQ(withEffort.value("has_attachments"), AnalyticsValue(true));
    EXPECT_EQ(withEffort.value("reasoning_effort"), AnalyticsValue("high"));

    struct Case {
        AnalyticsEvent event;
        const char* name;
        AnalyticsProperties properties;
    };
    // Names and keys are spelled out as literals, so a renamed event or property fails here. An
    // empty feedback type is still sent as an empty string, unlike an absent effort, whose key is
    // dropped.
    const std::vector<Case> cases{
        {AnalyticsEvent::appOpened(), "app_opened", {}},
        {AnalyticsEvent::signInCompleted("google"), "sign_in_completed", {{"method", "google"}}},
        {AnalyticsEvent::signUpSubmitted("email"), "sign_up_submitted", {{"method", "email"}}},
        {AnalyticsEvent::emailVerified(), "email_verified", {}},
        {AnalyticsEvent::conversationInstructionsUpdated(false),
         "conversation_instructions_updated",
         {{"is_set", false}}},
        {AnalyticsEvent::conversationDeleted(), "conversation_deleted", {}},
        {AnalyticsEvent::chatShared(), "chat_shared", {}},
        {AnalyticsEvent::modelSelected("m", "code"), "model_selected", {{"model", "m"}, {"surface", "code"}}},
        {AnalyticsEvent::reasoningEffortSelected("low"), "reasoning_effort_selected", {{"effort", "low"}}},
        {AnalyticsEvent::agentRunStarted("m", "fullAuto", "queue", true),
         "agent_run_started",
         {{"model", "m"}, {"permission_mode", "fullAuto"}, {"source", "queue"}, {"has_budget", true}}},
        {AnalyticsEvent::agentRunFinished("step_limit", 50, 61, 3, 9000),
         "agent_run_finished",
         {{"outcome", "step_limit"},
          {"step_count", 50},
          {"tool_call_count", 61},
          {"edit_count", 3},
          {"duration_ms", qint64(9000)}}},
        {AnalyticsEvent::workspaceOpened(2, "picker"),
         "workspace_opened",
         {{"count", 2}, {"source", "picker"}}},
        {AnalyticsEvent::feedbackSubmitted("", false),
         "feedback_submitted",
         {{"type", ""}, {"has_rating", false}}},
        {AnalyticsEvent::featureRequestSubmitted(), "feature_request_submitted", {}},
        {AnalyticsEvent::updateStarted(true), "update_started", {{"required", true}}},
        {AnalyticsEvent::updateInstallHandoff(false), "update_install_handoff", {{"required", false}}},
    };
    for (const Case& c : cases) {
        // All cases fail on the same two lines, so the trace tells which event it was.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.event.name(), QString::fromLatin1(c.name));
        EXPECT_EQ(c.event.properties(), c.properties);
    }
}
