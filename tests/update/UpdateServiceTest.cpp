/*
 * Tests that a required update saved in the user defaults comes back when an UpdateService is
 * constructed, and is erased once it is unusable. The services share one temporary store, so the
 * order of the steps matters.
 */
#include "update/UpdateService.h"

#include "start/UserDefaults.h"

#include <gtest/gtest.h>

namespace quorlai {
namespace {

TEST(UpdateServiceTest, RequiredUpdateIsRestoredOnlyWhileNewer) {
    UserDefaults::useTemporaryFileForTesting();
    const RequiredUpdateRecord record{"1.2.0", "https://updates.quorlai.com/QuorlAI.tar.gz", "Notes"};
    UserDefaults::setValue(UpdateService::requiredUpdateKey, record.encoded());
    {
        UpdateService restored(QStringLiteral("1.1.9"));
        EXPECT_EQ(restored.requiredUpdate(), record);
        EXPECT_EQ(restored.state(), UpdateState::available("1.2.0"));
        EXPECT_EQ(restored.latestVersion(), "1.2.0");
        EXPECT_TRUE(restored.updateAvailable());
        EXPECT_TRUE(restored.hasTrustedDownload());
    }
    // Missing parts count as zero, so 1.2 equals the recorded 1.2.0 and the record is not newer.
    EXPECT_FALSE(UpdateService(QStringLiteral("1.2")).requiredUpdate());
    // A record that is no longer newer (the update was installed) is forgotten.
    EXPECT_FALSE(UserDefaults::contains(UpdateService::requiredUpdateKey));
    // An unreadable record is dropped in the same way.
    UserDefaults::setValue(UpdateService::requiredUpdateKey, QByteArray("not json"));
    EXPECT_FALSE(UpdateService(QStringLiteral("1.0")).requiredUpdate());
    EXPECT_FALSE(UserDefaults::contains(UpdateService::requiredUpdateKey));
}

} // namespace
} // namespace quorlai
