/*
 * Tests the settings store behind the static UserDefaults functions: where its file lies, that a
 * redirect for testing starts with an empty file, and that keys and values survive being written
 * to disk. The store is shared by the whole process, so a redirect in one test stays in force for
 * later ones.
 */
#include "start/UserDefaults.h"

#include "PlatformTestSupport.h"

#include <QFileInfo>
#include <QStandardPaths>

using namespace quorlai;

// Runs first: once a test redirects the defaults, the default file is no longer in use.
TEST(UserDefaults, LiveInAnIniFileUnderTheConfigFolderUntilRedirected) {
    EXPECT_EQ(UserDefaults::settings().format(), QSettings::IniFormat);
    const QString defaultFile = UserDefaults::settings().fileName();
    EXPECT_EQ(defaultFile, QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                               QStringLiteral("/QuorlAI/QuorlAI.ini"));
    // Goes to the real default file, to show below that a redirected store does not see it.
    UserDefaults::setValue("leftBehind", true);

    UserDefaults::useTemporaryFileForTesting();
    const QString first = UserDefaults::settings().fileName();
    EXPECT_NE(first, defaultFile);
    EXPECT_FALSE(UserDefaults::contains("leftBehind"));
    UserDefaults::setValue("onlyInFirst", 1);

    // Each redirect starts from an empty file.
    UserDefaults::useTemporaryFileForTesting();
    EXPECT_NE(UserDefaults::settings().fileName(), first);
    EXPECT_TRUE(UserDefaults::settings().allKeys().isEmpty());
}

TEST(UserDefaults, KeepsKeysAndValuesAsGiven) {
    UserDefaults::useTemporaryFileForTesting();
    const std::vector<std::pair<QString, QVariant>> cases = {
        {"selectedModelId", QStringLiteral("model-large")},
        {"agent.fullAuto", true},
        {"sidebarWidth", 280},
        {"fontScale", 1.25},
        {"Key With Spaces", QStringLiteral("value, with = signs; and \"quotes\"")},
        {"recentWorkspaces", QStringList{"/home/a b", "/tmp/ü"}},
        {"emptyText", QString()},
    };
    for (const auto& [key, value] : cases)
        UserDefaults::setValue(key, value);
    // QSettings may delay its writes; without sync() the separate reader could miss them.
    UserDefaults::settings().sync();
    ASSERT_EQ(UserDefaults::settings().status(), QSettings::NoError);

    // Read back through a separate reader of the same file, so the values really went to disk.
    QSettings reader(UserDefaults::settings().fileName(), QSettings::IniFormat);
    for (const auto& [key, value] : cases) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_TRUE(UserDefaults::contains(key));
        EXPECT_TRUE(reader.contains(key));
        // Compared as text, since an INI file keeps no types: the number 280 comes back as "280".
        EXPECT_EQ(UserDefaults::value(key).toString(), value.toString());
        EXPECT_EQ(reader.value(key).toString(), value.toString());
    }
    // Needs its own check: toString() on a list of two entries is empty, so the loop would not
    // notice wrong ones.
    EXPECT_EQ(reader.value("recentWorkspaces").toStringList(), (QStringList{"/home/a b", "/tmp/ü"}));
    // Keys are case-sensitive.
    EXPECT_FALSE(UserDefaults::contains("selectedmodelid"));

    UserDefaults::remove("agent.fullAuto");
    EXPECT_FALSE(UserDefaults::contains("agent.fullAuto"));
    // The fallback shows that the stored value is gone, not merely set to false.
    EXPECT_EQ(UserDefaults::value("agent.fullAuto", QStringLiteral("fallback")).toString(), "fallback");
    EXPECT_TRUE(UserDefaults::contains("selectedModelId"));
}
