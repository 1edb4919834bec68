/*
 * Holds the chosen app theme and the palette worked out from it, and publishes that palette as the
 * current one. At construction the theme comes from the stored settings or, failing that, from
 * whether earlier use has left settings behind. After that the palette is rebuilt when the theme
 * is set to another value or, while the theme is system, when the system's dark mode changes.
 */
#include "render/ThemeManager.h"

#include "platform/UserDefaults.h"
#include "render/SystemAppearance.h"

namespace quorlai {

namespace {
const QString themeKey = QStringLiteral("appTheme");
const QString appearanceKey = QStringLiteral("appAppearance");
} // namespace

ThemeManager::ThemeManager(SystemIsDark systemIsDark, QObject* parent) : QObject(parent) {
    // A function passed in replaces the system query and also leaves out the signal connection, so
    // a later change in its answer does not refresh the palette by itself.
    if (systemIsDark) {
        m_systemIsDark = std::move(systemIsDark);
    } else {
        m_systemIsDark = [] { return SystemAppearance::shared().isDark(); };
        connect(&SystemAppearance::shared(), &SystemAppearance::isDarkChanged, this, [this] {
            if (m_theme == AppTheme::system)
                refreshPalette();
        });
    }
    if (const auto stored = storedTheme()) {
        m_theme = *stored;
    } else {
        m_theme = isExistingInstallation() ? AppTheme::system : AppTheme::quorlaiDark;
        // Saved at once, so that later starts find a stored theme and do not decide again.
        UserDefaults::setValue(themeKey, apptheme::rawValue(m_theme));
    }
    m_palette = ThemePalette::forTheme(m_theme, m_systemIsDark());
    ThemePalette::setCurrent(m_palette);
}

ThemeManager& ThemeManager::shared() {
    static auto* instance = new ThemeManager;
    return *instance;
}

void ThemeManager::setTheme(AppTheme theme) {
    if (theme == m_theme)
        return;
    m_theme = theme;
    // Sent before the palette is rebuilt: a directly connected slot still finds the old palette
    // here and has to wait for paletteChanged to get the new one.
    Q_EMIT themeChanged();
    UserDefaults::setValue(themeKey, apptheme::rawValue(theme));
    refreshPalette();
}

std::optional<bool> ThemeManager::forcedDark() const {
    switch (apptheme::family(m_theme)) {
    case ThemeFamily::light:
        return false;
    case ThemeFamily::dark:
        return true;
    case ThemeFamily::system:
        break;
    }
    return std::nullopt;
}

void ThemeManager::refreshPalette() {
    m_palette = ThemePalette::forTheme(m_theme, m_systemIsDark());
    ThemePalette::setCurrent(m_palette);
    Q_EMIT paletteChanged();
}

std::optional<AppTheme> ThemeManager::storedTheme() {
    const QVariant theme = UserDefaults::value(themeKey);
    // A stored value that is not recognised gives system rather than nothing, so it is not taken
    // for a first start.
    if (theme.isValid())
        return apptheme::fromRawValue(theme.toString()).value_or(AppTheme::system);
    const QVariant appearance = UserDefaults::value(appearanceKey);
    if (appearance.isValid())
        return apptheme::fromLegacyAppearance(appearance.toString());
    return std::nullopt;
}

const QSet<QString>& ThemeManager::existingInstallationKeys() {
    static const QSet<QString> keys{"selectedModelId",  "selectedAgentModelId", "selectedSurface",
                                    "workspace.bookmarks", "workspace.bookmark", "workspace.recents",
                                    "analyticsConsent", "appLockEnabled",       "reasoningEffortByModel"};
    return keys;
}

bool ThemeManager::isExistingInstallation() {
    const QStringList keys = UserDefaults::settings().allKeys();
    for (const auto& key : keys)
        if (existingInstallationKeys().contains(key) || key.startsWith(u"NSWindow Frame "))
            return true;
    return false;
}

} // namespace quorlai
