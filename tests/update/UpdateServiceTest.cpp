#include "update/UpdateService.h"

#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

namespace quorlai {
namespace {

TEST(UpdateServiceTest, RequiredUpdateIsRestoredOnlyWhileNewer) {
    UserDefaults::useTemporaryFileForTesting();
    const RequiredUpdateRecord record{"1.2.0", "https://example.com/QuorlAI.dmg", std::nullopt};
    UserDefaults::setValue(UpdateService::requiredUpdateKey, record.encoded());
    EXPECT_EQ(UpdateService(QStringLiteral("1.1.9")).requiredUpdate(), record);
    EXPECT_FALSE(UpdateService(QStringLiteral("1.2")).requiredUpdate());
    // A record that is no longer newer is forgotten.
    EXPECT_FALSE(UserDefaults::contains(UpdateService::requiredUpdateKey));
    UserDefaults::setValue(UpdateService::requiredUpdateKey, QByteArray("not json"));
    EXPECT_FALSE(UpdateService(QStringLiteral("1.0")).requiredUpdate());

    EXPECT_TRUE(isNewerVersion("1.10", "1.9"));
    EXPECT_TRUE(isNewerVersion("2", "1.9.9"));
    EXPECT_FALSE(isNewerVersion("1.0", "1"));
    EXPECT_FALSE(isNewerVersion("1.2", "x"));
}

} // namespace
} // namespace quorlai
