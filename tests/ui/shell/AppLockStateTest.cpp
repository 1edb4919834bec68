#include "app/AppLock.h"
#include "start/UserDefaults.h"

#include <QGuiApplication>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace {

// Moves this process (single-threaded: a child just forked) into a new time namespace whose boot clock,
// the one that counts suspend, is `slept` ahead of its monotonic one: to the process the machine has just
// woken from a sleep that long. Without root, inside a user namespace of its own.
bool wakeAfterSleeping(std::chrono::seconds slept) {
    if (::unshare(CLONE_NEWTIME) != 0 && (::unshare(CLONE_NEWUSER) != 0 || ::unshare(CLONE_NEWTIME) != 0))
        return false;
    const QByteArray offsets = "boottime " + QByteArray::number(qint64(slept.count())) + " 0\n";
    const int offsetsFile = ::open("/proc/self/timens_offsets", O_WRONLY | O_CLOEXEC);
    const bool written = offsetsFile >= 0 && ::write(offsetsFile, offsets.constData(),
                                                     size_t(offsets.size())) == ssize_t(offsets.size());
    if (offsetsFile >= 0)
        ::close(offsetsFile);
    const int ns = ::open("/proc/self/ns/time_for_children", O_RDONLY | O_CLOEXEC);
    return written && ns >= 0 && ::setns(ns, CLONE_NEWTIME) == 0;
}

} // namespace

// The lock's own clock counts the time the machine slept: a sleep longer than the lock delay locks the app
// when it wakes, as long a stretch awake would. The sleep happens in a child process whose clocks move as
// waking from suspend moves them.
TEST(AppLockStateTest, ASleepLongerThanTheLockDelayLocksAtWake) {
    UserDefaults::useTemporaryFileForTesting();
    UserDefaults::setValue(AppLock::enabledKey, true);
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(app);
    enum Outcome { unlocked = 0, locked = 1, noSleep = 2 };
    const struct {
        std::chrono::seconds sleep;
        Outcome outcome;
    } cases[] = {{AppLock::lockAfter - 60s, unlocked}, {AppLock::lockAfter + 60s, locked}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sleep.count()) + " s asleep");
        AppLock lock(std::make_shared<NoAuthenticator>(), true);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Q_EMIT app->applicationStateChanged(Qt::ApplicationInactive);
            if (!wakeAfterSleeping(c.sleep))
                ::_exit(noSleep);
            Q_EMIT app->applicationStateChanged(Qt::ApplicationActive);
            ::_exit(lock.isLocked() ? locked : unlocked);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        ASSERT_NE(WEXITSTATUS(status), noSleep) << "the child could not make a time namespace to sleep in";
        EXPECT_EQ(WEXITSTATUS(status), c.outcome);
    }
}
