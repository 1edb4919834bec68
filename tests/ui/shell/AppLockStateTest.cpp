#include "app/AppLock.h"
#include "platform/UserDefaults.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

using namespace quorlai;
using namespace std::chrono_literals;

namespace {

class NoAuthenticator : public DeviceOwnerAuthenticator {
public:
    DeviceOwnerMethod availableMethod() override { return {}; }
    QCoro::Task<DeviceOwnerAuthResult> authenticate(QString) override { co_return DeviceOwnerAuthResult{}; }
};

} // namespace

// The lock follows the application's own state changes (this test program is a GUI application),
// reading the time from its clock at each change.
TEST(AppLockStateTest, FollowsTheApplicationStateOnItsClock) {
    UserDefaults::useTemporaryFileForTesting();
    UserDefaults::setValue(AppLock::enabledKey, true);
    AppLock::Instant now = 0s;
    AppLock lock(std::make_shared<NoAuthenticator>(), true, [&] { return now; });
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(app);

    now = 1000s;
    Q_EMIT app->applicationStateChanged(Qt::ApplicationInactive);
    now = 1200s;
    Q_EMIT app->applicationStateChanged(Qt::ApplicationHidden);
    EXPECT_EQ(lock.backgroundedAt(), 1000s);
    now = 1300s;
    Q_EMIT app->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_FALSE(lock.isLocked());
    EXPECT_FALSE(lock.backgroundedAt());

    Q_EMIT app->applicationStateChanged(Qt::ApplicationInactive);
    now = 1601s;
    Q_EMIT app->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(lock.isLocked());
}
