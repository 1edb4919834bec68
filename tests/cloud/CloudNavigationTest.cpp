/*
 * Checks which surface, path and new-task form CloudNavigation holds after each way of moving
 * around, and what a sign-out clears. Each test starts with a fresh navigation object, makes a few
 * calls on it and reads the state back. The order of calls matters, because opening a run closes
 * the form and starting a task empties the path.
 */
#include "api/CookieStore.h"
#include "cloud/CloudAvailability.h"
#include "cloud/CloudNavigation.h"
#include "start/UserDefaults.h"

#include <gtest/gtest.h>

namespace quorlai {
namespace {

using Route = CloudNavigation::Route;

class CloudNavigationTest : public ::testing::Test {
protected:
    // Opening a run stores the selected surface in the user defaults, so these must point to a
    // temporary file before a test navigates.
    void SetUp() override { UserDefaults::useTemporaryFileForTesting(); }
    CloudNavigation nav;
};

TEST_F(CloudNavigationTest, OpenRunClosesTheFormAndLeavesOnlyThatRun) {
    nav.startNewTask(CloudTaskPrefill{});
    ASSERT_TRUE(nav.newTask());
    nav.openRun("a");
    nav.openRun("b");
    EXPECT_FALSE(nav.newTask());
    EXPECT_EQ(nav.path(), QList<Route>{Route::run("b")});
    EXPECT_TRUE(nav.isShowingCloud());
    EXPECT_EQ(UserDefaults::value(CloudNavigation::selectedSurfaceKey).toString(), "code");
}

TEST_F(CloudNavigationTest, SyncedSessionHidesTheWorkspaceWhichComesBackWhereItWas) {
    nav.openRun("a");
    // setNewTask puts the form beside the existing path; startNewTask would empty the path that
    // this test expects to find again.
    nav.setPath({Route::run("a"), Route::diff("a")});
    nav.setNewTask(CloudTaskPrefill{});
    nav.showSyncedSession({"s1", "Session"});
    EXPECT_FALSE(nav.isShowingCloud());
    EXPECT_EQ(nav.syncedSession()->id, "s1");
    EXPECT_EQ(nav.path().size(), 2);
    EXPECT_TRUE(nav.newTask());
    nav.showCloud();
    EXPECT_TRUE(nav.isShowingCloud());
    EXPECT_FALSE(nav.syncedSession());
    EXPECT_EQ(nav.path(), (QList<Route>{Route::run("a"), Route::diff("a")}));
}

TEST_F(CloudNavigationTest, StartNewTaskEmptiesThePathAndEveryPrefillIsItsOwn) {
    nav.openRun("a");
    const CloudTaskPrefill first{QUuid::createUuid(), QString("o/r"), "do it", std::nullopt};
    CloudTaskPrefill second = first;
    // Only the id differs now, so the inequality below rests on it alone.
    second.id = QUuid::createUuid();
    nav.startNewTask(first);
    EXPECT_TRUE(nav.path().isEmpty());
    EXPECT_EQ(nav.newTask(), first);
    EXPECT_NE(first, second);
}

// Signing out drops the open run and the new-task draft of the availability's navigation.
TEST_F(CloudNavigationTest, SignOutClearsPathAndDraft) {
    nav.openRun("a");
    nav.startNewTask(CloudTaskPrefill{QUuid::createUuid(), std::nullopt, "draft", std::nullopt});
    // startNewTask has just emptied the path, so it is filled again to give reset both a path and
    // a draft to clear.
    nav.setPath({Route::run("a")});
    // Nothing is sent: the probe is the test's and the client has no service behind it.
    CookieStore cookies;
    APIClient api(QStringLiteral("http://127.0.0.1:9"), cookies);
    CloudAvailability availability(api, nav,
                                   [](CancellationToken) -> QCoro::Task<std::pair<int, QByteArray>> {
                                       co_return std::pair{200, QByteArray("{}")};
                                   });
    availability.reset();
    EXPECT_TRUE(nav.path().isEmpty());
    EXPECT_FALSE(nav.newTask());
    EXPECT_FALSE(nav.isShowingCloud());
}

} // namespace
} // namespace quorlai
