#include "agent/workspace/WorkspaceService.h"
#include "app/AnalyticsService.h"
#include "app/AppLock.h"
#include "app/ModelSelection.h"
#include "chat/ReasoningEffortPreferences.h"
#include "cloud/CloudNavigation.h"
#include "start/ThemeManager.h"

#include <gtest/gtest.h>

namespace quorlai {
namespace {

// The first theme reads these keys before their owners load: a key renamed by its owner alone would
// make every existing installation look new.
TEST(InstallationKeys, TheFirstThemeLooksForTheKeysTheirOwnersWrite) {
    const QStringList owned{QString::fromLatin1(ModelSelection::selectedModelKey),
                            QString::fromLatin1(ModelSelection::selectedAgentModelKey),
                            CloudNavigation::selectedSurfaceKey,
                            WorkspaceService::bookmarksKey,
                            WorkspaceService::legacyBookmarkKey,
                            WorkspaceService::recentsKey,
                            AnalyticsService::consentKey,
                            AppLock::enabledKey.key(),
                            QString::fromLatin1(ReasoningEffortPreferences::storageKey)};
    for (const QString& key : owned)
        EXPECT_TRUE(ThemeManager::existingInstallationKeys().contains(key)) << qPrintable(key);
    EXPECT_EQ(ThemeManager::existingInstallationKeys().size(), owned.size());
}

} // namespace
} // namespace quorlai
