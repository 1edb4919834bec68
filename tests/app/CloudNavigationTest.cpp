/*
 * Checks how CloudNavigation moves between a stored place and a newly opened run. Path, task
 * prefill and synced session are set first; showCloud() and then openRun() act on that same state,
 * so the order of the calls matters to the counts at the end.
 */
#include "cloud/CloudNavigation.h"

#include "start/UserDefaults.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace quorlai;

TEST(CloudNavigationTest, ShowingTheCloudKeepsItsPlaceAndOpeningARunReplacesIt) {
    // Comes first because showing the cloud writes the selected surface to the user defaults,
    // which must not be the real ones.
    UserDefaults::useTemporaryFileForTesting();
    CloudNavigation navigation;
    const QList<CloudNavigation::Route> path{CloudNavigation::Route::run(QStringLiteral("r1")),
                                             CloudNavigation::Route::diff(QStringLiteral("r1"))};
    const CloudTaskPrefill prefill{
        QUuid::createUuid(), QStringLiteral("acme/app"), QStringLiteral("Fix it"), {}};
    navigation.setPath(path);
    navigation.setNewTask(prefill);
    navigation.setSyncedSession(SyncedSessionRef{QStringLiteral("c1"), QStringLiteral("Chat")});
    QSignalSpy surface(&navigation, &CloudNavigation::codeSurfaceSelected);
    QSignalSpy showing(&navigation, &CloudNavigation::isShowingCloudChanged);

    navigation.showCloud();
    EXPECT_TRUE(navigation.isShowingCloud());
    EXPECT_EQ(navigation.path(), path);
    EXPECT_EQ(navigation.newTask(), prefill);
    EXPECT_FALSE(navigation.syncedSession());
    EXPECT_EQ(UserDefaults::value(CloudNavigation::selectedSurfaceKey).toString(), QStringLiteral("code"));

    navigation.openRun(QStringLiteral("r2"));
    EXPECT_EQ(navigation.path(),
              QList<CloudNavigation::Route>{CloudNavigation::Route::run(QStringLiteral("r2"))});
    EXPECT_FALSE(navigation.newTask());
    // Both calls select the code surface, but only the first changes whether the cloud is showing.
    EXPECT_EQ(surface.size(), 2);
    EXPECT_EQ(showing.size(), 1);
}
