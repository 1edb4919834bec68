/*
 * Checks colour parsing, the rules and contrast of the palettes, the table of themes, and the
 * manager that picks a theme from the stored settings and publishes its palette. The settings and
 * the current palette are shared by the whole process, so each manager test begins with a
 * temporary settings file. A manager settles its theme when it is constructed, so the tests store
 * values before they make one.
 */
#include "start/UserDefaults.h"
#include "start/ThemeManager.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace quorlai;

namespace {

TEST(ThemePaletteTest, ColorFromHex) {
    for (const char* white : {"FFF", "#FFF", "FFFFFF", "#ffffff", "FFFFFFFF", "#FFFFFFFF"})
        EXPECT_EQ(colorFromHex(QString(white)), QColor::fromRgbF(1, 1, 1, 1)) << white;
    // The last two of eight digits are the alpha: 80 is 128 of 255, about 0.502.
    const QColor halfBlack = colorFromHex(u"00000080");
    EXPECT_EQ(halfBlack.rgb() & 0xFFFFFF, 0u);
    EXPECT_NEAR(halfBlack.alphaF(), 128.0 / 255.0, 1e-6);
    // Text of a wrong length or with a character that is no hex digit gives opaque magenta, not an
    // invalid colour.
    const QColor magenta = QColor::fromRgbF(1, 0, 1, 1);
    for (const char* bad : {"FFFFF", "FFFFFG", "#", ""})
        EXPECT_EQ(colorFromHex(QString(bad)), magenta) << bad;
    EXPECT_EQ(colorFromHex(u"6c8a42"), colorFromHex(u"6C8A42"));
}

TEST(ThemePaletteTest, PalettesFollowTheirRules) {
    // The flag for a dark desktop counts only for the system theme. The right-hand sides pass the
    // opposite flag to show that a fixed theme ignores it.
    EXPECT_EQ(ThemePalette::forTheme(AppTheme::system, true), ThemePalette::forTheme(AppTheme::quorlaiDark, false));
    EXPECT_EQ(ThemePalette::forTheme(AppTheme::system, false), ThemePalette::forTheme(AppTheme::quorlaiLight, true));
    EXPECT_EQ(ThemePalette::forTheme(AppTheme::dracula, true), ThemePalette::forTheme(AppTheme::dracula, false));
    // The app's own themes are left out because the light one pairs a light window with dark code
    // blocks, which breaks the last rule of this loop.
    for (AppTheme theme : apptheme::allCases()) {
        if (theme == AppTheme::system || theme == AppTheme::quorlaiLight || theme == AppTheme::quorlaiDark)
            continue;
        const ThemePalette p = ThemePalette::forTheme(theme, false);
        EXPECT_EQ(p.destructive, p.error);
        EXPECT_EQ(p.focusRing, p.accent);
        EXPECT_EQ(p.userMessageBackground, p.backgroundSecondary);
        EXPECT_EQ(p.isDark, apptheme::family(theme) == ThemeFamily::dark);
        EXPECT_EQ(p.syntax.isDarkBackground, p.isDark);
    }
    const ThemePalette light = ThemePalette::quorlai(false);
    EXPECT_FALSE(light.isDark);
    EXPECT_TRUE(light.syntax.isDarkBackground);
    EXPECT_EQ(light.syntax.background, colorFromHex(u"#09090B"));
    // The brand green, only as much darker as text on white needs.
    EXPECT_NEAR(light.accent.hslHueF(), colorFromHex(u"#6C8A42").hslHueF(), 0.01);
    // Black would pass the lower bound with a contrast of 21, so the upper bound is what catches
    // an accent darkened too far.
    EXPECT_GE(contrastRatio(light.accent, Qt::white), 4.5);
    EXPECT_LT(contrastRatio(light.accent, Qt::white), 7.0);
    EXPECT_EQ(SyntaxPalette::quorlai().keyword, SyntaxPalette::oneDark().keyword);
    // A fixed theme is the same on either desktop, its accent of its own hue.
    EXPECT_EQ(ThemePalette::forTheme(AppTheme::nord, false).accent, ThemePalette::forTheme(AppTheme::nord, true).accent);
    EXPECT_NEAR(ThemePalette::forTheme(AppTheme::nord, false).accent.hslHueF(), colorFromHex(u"88C0D0").hslHueF(), 0.01);
    EXPECT_EQ(SyntaxPalette::catppuccinMocha().literal, colorFromHex(u"89DCEB"));
}

// Every theme's secondary, tertiary, accent and status text reads at WCAG AA on each of its grounds.
TEST(ThemePaletteTest, TextColoursReadOnEveryGround) {
    for (AppTheme theme : apptheme::allCases()) {
        for (const bool systemDark : {false, true}) {
            const ThemePalette p = ThemePalette::forTheme(theme, systemDark);
            SCOPED_TRACE(apptheme::rawValue(theme).toStdString() + (systemDark ? " on a dark desktop" : ""));
            // The secondary and tertiary grounds are blended onto the window colour first, since
            // contrast has to be measured between the colours as they are seen.
            for (const QColor& ground : {p.backgroundPrimary, over(p.backgroundSecondary, p.backgroundPrimary),
                                         over(p.backgroundTertiary, p.backgroundPrimary)}) {
                for (const auto& [name, text] : {std::pair{"secondary", p.textSecondary}, {"tertiary", p.textTertiary},
                                                 {"success", p.success}, {"warning", p.warning}, {"error", p.error},
                                                 {"info", p.info}})
                    EXPECT_GE(contrastRatio(over(text, ground), ground), 4.5) << name << " on " << ground.name().toStdString();
                // A dark theme keeps its accent for the fills of primary buttons; links sit on the window.
                if (!p.isDark) {
                    EXPECT_GE(contrastRatio(p.accent, ground), 4.5) << "accent on " << ground.name().toStdString();
                }
            }
            EXPECT_GE(contrastRatio(p.accent, p.backgroundPrimary), 4.5) << "accent on the window";
        }
    }
}

TEST(AppThemeTest, TableAndFamilies) {
    // The 19 cases are 5 light themes, 13 dark ones and the system theme, so adding a theme means
    // changing these counts.
    EXPECT_EQ(apptheme::allCases().size(), 19);
    EXPECT_EQ(apptheme::themes(ThemeFamily::light),
              (QList<AppTheme>{AppTheme::quorlaiLight, AppTheme::xcodeLight, AppTheme::githubLight, AppTheme::oneLight,
                               AppTheme::solarizedLight}));
    EXPECT_EQ(apptheme::themes(ThemeFamily::dark).size(), 13);
    EXPECT_EQ(apptheme::fromRawValue("vsCodeDarkPlus"), AppTheme::vsCodeDarkPlus);
    // Raw values are what the settings store, and they match only in their exact case.
    EXPECT_EQ(apptheme::fromRawValue("VSCodeDarkPlus"), std::nullopt);
    EXPECT_EQ(apptheme::displayName(AppTheme::vsCodeDarkPlus), "VS Code Dark+");
    EXPECT_EQ(apptheme::fromLegacyAppearance("Dark"), std::nullopt);
}

// Gives each test its own settings and a desktop that can be switched between light and dark. The
// reader captures this fixture and looks at m_systemDark on each call, so a manager must not
// outlive the fixture.
class ThemeManagerTest : public ::testing::Test {
protected:
    void SetUp() override { UserDefaults::useTemporaryFileForTesting(); }
    bool m_systemDark = false;
    ThemeManager::SystemIsDark reader() {
        return [this] { return m_systemDark; };
    }
};

TEST_F(ThemeManagerTest, FirstRunStoresQuorlaiDark) {
    ThemeManager manager(reader());
    EXPECT_EQ(manager.theme(), AppTheme::quorlaiDark);
    // The choice of the first run is written back, so the next start finds a stored theme.
    EXPECT_EQ(UserDefaults::value("appTheme").toString(), "quorlaiDark");
    EXPECT_EQ(manager.palette(), ThemePalette::quorlai(true));
    EXPECT_EQ(ThemePalette::current(), manager.palette());
}

TEST_F(ThemeManagerTest, ExistingInstallationFollowsTheSystem) {
    // Either key alone marks an installation that was used before, which gets the system theme
    // instead of the first-run one.
    for (const char* key : {"selectedModelId", "NSWindow Frame main"}) {
        // The first pass stored "appTheme", which would decide the theme of the second pass before
        // its own key mattered.
        UserDefaults::useTemporaryFileForTesting();
        UserDefaults::setValue(key, "x");
        m_systemDark = false;
        ThemeManager manager(reader());
        EXPECT_EQ(manager.theme(), AppTheme::system) << key;
        EXPECT_EQ(UserDefaults::value("appTheme").toString(), "system");
        m_systemDark = true;
        // The manager is not told of the change; refreshPalette makes it read the desktop setting
        // again.
        manager.refreshPalette();
        EXPECT_EQ(manager.palette(), ThemePalette::quorlai(true));
    }
}

// The desktop's setting is read over D-Bus: a theme of its own never asks for it, the system theme does.
TEST_F(ThemeManagerTest, OnlyTheSystemThemeReadsTheDesktopSetting) {
    int reads = 0;
    const auto counting = [&reads] {
        ++reads;
        return true;
    };
    ThemeManager manager(counting);
    manager.refreshPalette();
    EXPECT_EQ(reads, 0) << "the first-run theme is the app's own";
    manager.setTheme(AppTheme::system);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(manager.palette(), ThemePalette::quorlai(true));
    // Counts from here, so only a read caused by leaving the system theme would show.
    reads = 0;
    manager.setTheme(AppTheme::githubLight);
    EXPECT_EQ(reads, 0);
}

TEST_F(ThemeManagerTest, StoredValuesAndLegacyAppearance) {
    // An unknown stored name falls back to the system theme, and the stored text is left as it
    // was.
    UserDefaults::setValue("appTheme", "mauve");
    EXPECT_EQ(ThemeManager(reader()).theme(), AppTheme::system);
    EXPECT_EQ(UserDefaults::value("appTheme").toString(), "mauve");

    UserDefaults::useTemporaryFileForTesting();
    // The older key is honoured without writing "appTheme", unlike the first run.
    UserDefaults::setValue("appAppearance", "dark");
    EXPECT_EQ(ThemeManager(reader()).theme(), AppTheme::quorlaiDark);
    EXPECT_FALSE(UserDefaults::contains("appTheme"));

    UserDefaults::useTemporaryFileForTesting();
    // With a capital this is no legacy value. Both ways lead to quorlaiDark, so only the written
    // "appTheme" tells the first-run rule from the legacy one.
    UserDefaults::setValue("appAppearance", "Dark");
    EXPECT_EQ(ThemeManager(reader()).theme(), AppTheme::quorlaiDark); // first-run rule
    EXPECT_EQ(UserDefaults::value("appTheme").toString(), "quorlaiDark");
}

TEST_F(ThemeManagerTest, SettingTheThemeWritesAndRepublishes) {
    ThemeManager manager(reader());
    QSignalSpy palettes(&manager, &ThemeManager::paletteChanged);
    // This theme is already in effect from the first run, so setting it again must not announce a
    // new palette.
    manager.setTheme(AppTheme::quorlaiDark);
    EXPECT_EQ(palettes.count(), 0);
    manager.setTheme(AppTheme::solarizedLight);
    EXPECT_EQ(palettes.count(), 1);
    EXPECT_EQ(UserDefaults::value("appTheme").toString(), "solarizedLight");
    // Three answers are possible: true or false for a theme with a fixed side, and nullopt when
    // the desktop decides.
    EXPECT_EQ(manager.forcedDark(), false);
    m_systemDark = true;
    manager.refreshPalette();
    EXPECT_EQ(manager.palette(), ThemePalette::forTheme(AppTheme::solarizedLight, false));
    manager.setTheme(AppTheme::system);
    EXPECT_EQ(manager.forcedDark(), std::nullopt);
    // The desktop was switched to dark above, and choosing the system theme picks that up without
    // another refresh.
    EXPECT_EQ(manager.palette(), ThemePalette::quorlai(true));
    EXPECT_EQ(ThemeManager::currentPalette(), manager.palette());
}

} // namespace
