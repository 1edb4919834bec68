/*
 * Checks that switching the application lock off waits for the device owner's confirmation. The
 * fake authenticator suspends on a held reply, so the test can look at the page while the question
 * is open and then let the answer through.
 */
#include "app/settings/GeneralSettings.h"

#include "app/AppLock.h"
#include "app/settings/PendingReply.h"
#include "start/UserDefaults.h"

#include <gtest/gtest.h>

namespace quorlai::test {
namespace {

// The owner's check, answered when the test says.
class HeldAuthenticator : public DeviceOwnerAuthenticator {
public:
    DeviceOwnerAuthResult answer{DeviceOwnerAuthResult::Status::success, std::nullopt};
    int asked = 0;
    PendingReply reply;
    DeviceOwnerMethod availableMethod() override {
        return {DeviceOwnerMethod::Kind::label, QStringLiteral("pw")};
    }
    QCoro::Task<DeviceOwnerAuthResult> authenticate(QString) override {
        // Counted before the wait, so a question that is still open shows up too.
        ++asked;
        co_await reply.wait();
        co_return answer;
    }
};

TEST(GeneralSettings, TheLockGoesOffOnlyOnceTheOwnerConfirms) {
    UserDefaults::useTemporaryFileForTesting();
    auto authenticator = std::make_shared<HeldAuthenticator>();
    AppLock lock(authenticator, false);
    GeneralSettings page(lock);
    EXPECT_FALSE(page.isAppLockEnabled()); // nothing stored: off
    page.setAppLockEnabled(true);
    ASSERT_TRUE(page.isAppLockEnabled());
    lock.setLocked(true);

    page.setAppLockEnabled(false);
    EXPECT_TRUE(page.state().isConfirmingAppLockOff);
    page.setAppLockEnabled(false); // a second click while asked asks nothing more
    EXPECT_EQ(authenticator->asked, 1);
    EXPECT_TRUE(page.isAppLockEnabled());
    // Resumes the waiting check inside this call, so the results can be tested right after it. The
    // confirmation also unlocks the lock that was set above.
    authenticator->reply.arrive();
    EXPECT_FALSE(page.state().isConfirmingAppLockOff);
    EXPECT_FALSE(page.isAppLockEnabled());
    EXPECT_FALSE(lock.isLocked());
}

} // namespace
} // namespace quorlai::test
