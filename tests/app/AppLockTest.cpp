#include "app/AppLock.h"

#include "platform/PamDeviceOwnerAuthenticator.h"
#include "platform/PlatformTestSupport.h"
#include "start/UserDefaults.h"
#include "support/TestUtil.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace quorlai;
using namespace std::chrono_literals;

namespace {

// Answers the password prompt from the test: a password, or a cancel.
class ScriptedPrompt : public DevicePasswordPrompt {
public:
    std::optional<QString> answer;
    int asked = 0;
    QString lastReason;

    QCoro::Task<std::optional<SecretBytes>> askPassword(QString reason) override {
        ++asked;
        lastReason = reason;
        if (!answer)
            co_return std::nullopt;
        QString text = *answer;
        co_return SecretBytes::takeText(text);
    }
};

// Refuses every check; the lock's timing never asks it.
class UnusedAuthenticator : public DeviceOwnerAuthenticator {
public:
    DeviceOwnerMethod availableMethod() override { return {}; }
    QCoro::Task<DeviceOwnerAuthResult> authenticate(QString) override { co_return DeviceOwnerAuthResult{}; }
};

class AppLockTest : public ::testing::Test {
protected:
    void SetUp() override { UserDefaults::useTemporaryFileForTesting(); }
    static void setEnabled(bool enabled) { UserDefaults::setValue(AppLock::enabledKey, enabled); }
};

} // namespace

TEST_F(AppLockTest, LocksOnlyAfterMoreThanFiveMinutesInactiveWithTheLockOn) {
    struct Case {
        bool enabled;
        AppLock::Instant inactive;
        bool locks;
    };
    const std::vector<Case> cases = {
        {true, 299s, false}, {true, 300s, false},   {true, 300s + 1ns, true},
        {true, 301s, true},  {false, 3600s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.inactive.count()) + " ns, enabled " + std::to_string(c.enabled));
        setEnabled(c.enabled);
        AppLock lock(std::make_shared<UnusedAuthenticator>(), false);
        const AppLock::Instant start = 1000s;
        lock.handleWillResignActive(start);
        EXPECT_EQ(lock.backgroundedAt(), start);
        lock.handleDidBecomeActive(start + c.inactive);
        EXPECT_EQ(lock.isLocked(), c.locks);
        EXPECT_FALSE(lock.backgroundedAt());
    }
}

TEST_F(AppLockTest, MeasuresTheWholeInactiveStretchAndNeverUnlocksOnActivation) {
    setEnabled(true);
    AppLock lock(std::make_shared<UnusedAuthenticator>(), false);
    QSignalSpy lockedChanged(&lock, &AppLock::isLockedChanged);

    // A becoming active with nothing before it changes nothing.
    lock.handleDidBecomeActive(5000s);
    EXPECT_FALSE(lock.isLocked());

    // Resigning twice: the time counts from the first.
    lock.handleWillResignActive(100s);
    lock.handleWillResignActive(350s);
    EXPECT_EQ(lock.backgroundedAt(), 100s);
    lock.handleDidBecomeActive(401s);
    EXPECT_TRUE(lock.isLocked());
    EXPECT_EQ(lockedChanged.size(), 1);

    // A short stretch afterwards does not unlock.
    lock.handleWillResignActive(500s);
    lock.handleDidBecomeActive(501s);
    EXPECT_TRUE(lock.isLocked());

    // Switching the lock on after a long stretch does not lock until the next one.
    setEnabled(false);
    lock.setLocked(false);
    lock.handleWillResignActive(1000s);
    lock.handleDidBecomeActive(9000s);
    setEnabled(true);
    lock.handleDidBecomeActive(9001s);
    EXPECT_FALSE(lock.isLocked());
}

TEST_F(AppLockTest, WithoutAGuiApplicationThereIsNothingToObserve) {
    // This test program has no GUI application; the lock stays usable (the ui tests drive the real one).
    AppLock lock(std::make_shared<UnusedAuthenticator>(), true, [] { return AppLock::Instant(7s); });
    setEnabled(true);
    lock.handleWillResignActive(0s);
    lock.handleDidBecomeActive(301s);
    EXPECT_TRUE(lock.isLocked());
}

// Through real PAM: pam_wrapper loads a test service whose passwords pam_matrix reads from a file
// that the test writes. Run by the "app_lock" CTest entry, which sets the environment up.
class AppLockPamTest : public AppLockTest {
protected:
    void SetUp() override {
        AppLockTest::SetUp();
        if (qEnvironmentVariable("PAM_WRAPPER") != u"1" ||
            qEnvironmentVariableIsEmpty("QUORLAI_PAM_TEST_SERVICE"))
            GTEST_SKIP() << "needs pam_wrapper (ctest -L app runs it so)";
        ASSERT_TRUE(m_dir.isValid());
        m_service = qEnvironmentVariable("QUORLAI_PAM_TEST_SERVICE");
        const QString user = PamDeviceOwnerAuthenticator::currentUserName();
        ASSERT_FALSE(user.isEmpty());
        const QString passdb = m_dir.filePath("passdb");
        QFile file(passdb);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write((user + QStringLiteral(":correct horse ü:") + m_service + u'\n').toUtf8());
        file.close();
        m_environment.set("PAM_MATRIX_PASSWD", passdb);
    }

    QTemporaryDir m_dir;
    test::ScopedEnvironment m_environment;
    QString m_service;
    ScriptedPrompt m_prompt;
};

TEST_F(AppLockPamTest, UnlocksOnlyWithTheOwnersPassword) {
    AppLock lock(std::make_shared<PamDeviceOwnerAuthenticator>(m_service, m_prompt), false);
    lock.setLocked(true);

    m_prompt.answer = QStringLiteral("wrong");
    auto result = test::run(lock.unlock());
    EXPECT_EQ(result.kind, AppLock::UnlockResult::Kind::notUnlocked);
    EXPECT_EQ(result.message, "That password is not correct. Try again.");
    EXPECT_TRUE(lock.isLocked());
    EXPECT_EQ(m_prompt.lastReason, "Unlock QuorlAI to see your conversations");

    // Cancelling the prompt leaves no message and the lock in place.
    m_prompt.answer.reset();
    result = test::run(lock.unlock());
    EXPECT_EQ(result.kind, AppLock::UnlockResult::Kind::notUnlocked);
    EXPECT_FALSE(result.message);
    EXPECT_TRUE(lock.isLocked());

    m_prompt.answer = QStringLiteral("correct horse ü");
    result = test::run(lock.unlock());
    EXPECT_EQ(result.kind, AppLock::UnlockResult::Kind::unlocked);
    EXPECT_FALSE(result.message);
    EXPECT_FALSE(lock.isLocked());
    EXPECT_EQ(m_prompt.asked, 3);
}

TEST_F(AppLockPamTest, AnAccountTheServiceRefusesDoesNotUnlock) {
    // pam_matrix's account check allows the user only on the service named in its line.
    QFile file(qEnvironmentVariable("PAM_MATRIX_PASSWD"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write((PamDeviceOwnerAuthenticator::currentUserName() + QStringLiteral(":pw:some-other-service\n"))
                   .toUtf8());
    file.close();

    AppLock lock(std::make_shared<PamDeviceOwnerAuthenticator>(m_service, m_prompt), false);
    lock.setLocked(true);
    m_prompt.answer = QStringLiteral("pw");
    const auto result = test::run(lock.unlock());
    EXPECT_EQ(result.kind, AppLock::UnlockResult::Kind::notUnlocked);
    EXPECT_TRUE(result.message);
    EXPECT_TRUE(lock.isLocked());
}
