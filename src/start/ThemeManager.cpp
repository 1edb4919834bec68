/*
 * Turns the chosen theme into a palette and hands it to the whole process. A theme comes from the
 * stored settings or from setTheme(), ThemePalette::forTheme() makes its colours, and publish()
 * puts them in the shared current palette and the application's QPalette before it tells
 * PaletteNotifier's listeners. The desktop's setting is asked for only while the theme follows it,
 * and a change there comes back in through refreshPalette().
 */
#include "start/ThemeManager.h"

#include "base/SettingKey.h"
#include "start/SystemAppearance.h"
#include "start/UserDefaults.h"

#include <QGuiApplication>

namespace quorlai {

namespace {
const QString themeKey = QStringLiteral("appTheme");
const QString appearanceKey = QStringLiteral("appAppearance");
} // namespace

ThemeManager::ThemeManager(SystemIsDark systemIsDark, QObject* parent) : QObject(parent) {
    if (systemIsDark) {
        m_systemIsDark = std::move(systemIsDark);
    } else {
        // The desktop's setting comes over D-Bus, which is first asked when a theme follows it: a start
        // with a theme of its own does not wait on the bus before its first frame.
        m_systemIsDark = [this] {
            // The reader runs at each refresh, so the flag keeps the connection to a single one.
            // It stays in place when a fixed theme is chosen later, which is why the handler
            // checks the theme first.
            if (!m_followsSystem) {
                m_followsSystem = true;
                connect(&SystemAppearance::shared(), &SystemAppearance::isDarkChanged, this, [this] {
                    if (m_theme == AppTheme::system)
                        refreshPalette();
                });
            }
            return SystemAppearance::shared().isDark();
        };
    }
    // A stored choice wins. Otherwise an installation that already has settings follows the
    // desktop, and a fresh one starts dark.
    if (const auto stored = storedTheme()) {
        m_theme = *stored;
    } else {
        m_theme = isExistingInstallation() ? AppTheme::system : AppTheme::quorlaiDark;
        // Written at once, so that the next start finds a theme: settings saved meanwhile could
        // otherwise make a fresh installation look like an existing one.
        UserDefaults::setValue(themeKey, apptheme::rawValue(m_theme));
    }
    // No paletteChanged here, as nothing can be connected to this object while it is being
    // constructed.
    m_palette = ThemePalette::forTheme(m_theme, desktopIsDark());
    publish();
}

ThemeManager& ThemeManager::shared() {
    static auto* instance = new ThemeManager;
    return *instance;
}

void ThemeManager::setTheme(AppTheme theme) {
    if (theme == m_theme)
        return;
    m_theme = theme;
    // Handlers of themeChanged see the new theme but still the old palette; paletteChanged follows
    // once refreshPalette() has replaced it.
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

bool ThemeManager::desktopIsDark() const {
    // The order matters: a fixed theme stops at the first test, so the reader, and with it the
    // bus, is not touched.
    return apptheme::family(m_theme) == ThemeFamily::system && m_systemIsDark();
}

void ThemeManager::refreshPalette() {
    // Not compared with the old palette, so both change signals go out even when the colours are
    // equal.
    m_palette = ThemePalette::forTheme(m_theme, desktopIsDark());
    publish();
    Q_EMIT paletteChanged();
}

// Popups, menus and combo box lists are windows of their own: they take the application's palette,
// not their parent's, so the application palette has to be the theme's.
void ThemeManager::publish() {
    ThemePalette::setCurrent(m_palette);
    // Only a GUI application has a palette to set; with a plain QCoreApplication or none the cast
    // gives null and this step is skipped.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::setPalette(applicationPalette(m_palette));
    Q_EMIT PaletteNotifier::shared().changed();
}

PaletteNotifier& PaletteNotifier::shared() {
    static auto* instance = new PaletteNotifier;
    return *instance;
}

QPalette applicationPalette(const ThemePalette& theme) {
    // Translucent theme colours are flattened over what lies behind them, so the roles built with
    // over() are opaque.
    const QColor window = theme.backgroundPrimary;
    // Fields and lists stand out from the window: a raised fill in dark, the card colour in light.
    const QColor base = theme.isDark ? over(theme.controlBackground, window) : over(theme.backgroundTertiary, window);
    const QColor button = over(theme.controlBackground, window);
    const QColor text = theme.textPrimary;
    const QColor faint = over(theme.textTertiary, base);
    const QColor highlight = theme.accent;
    // Selected text takes whichever of the text and window colours contrasts more with the accent.
    // In gruvboxDark the accent gives about 1.2:1 with the text and 8.7:1 with the window, so the
    // window colour is used.
    const QColor onHighlight = contrastRatio(text, highlight) >= contrastRatio(window, highlight) ? text : window;
    const QColor border = over(theme.borderPrimary, window);
    const QColor disabled = over(withOpacity(theme.textSecondary, 0.7), window);

    QPalette p;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, over(theme.backgroundSecondary, window));
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::PlaceholderText, faint);
        p.setColor(group, QPalette::Button, button);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::BrightText, theme.isDark ? QColor(Qt::white) : QColor(Qt::black));
        p.setColor(group, QPalette::Highlight, highlight);
        p.setColor(group, QPalette::HighlightedText, onHighlight);
        p.setColor(group, QPalette::Link, theme.accent);
        p.setColor(group, QPalette::LinkVisited, theme.accentSecondary);
        p.setColor(group, QPalette::ToolTipBase, over(theme.backgroundTertiary, window));
        p.setColor(group, QPalette::ToolTipText, text);
        // The bevel shades Qt's styles draw frames and separators with.
        p.setColor(group, QPalette::Light, theme.isDark ? button.lighter(130) : QColor(Qt::white));
        p.setColor(group, QPalette::Midlight, theme.isDark ? button.lighter(115) : button);
        p.setColor(group, QPalette::Mid, border);
        p.setColor(group, QPalette::Dark, theme.isDark ? border.lighter(130) : border.darker(130));
        p.setColor(group, QPalette::Shadow, theme.isDark ? QColor(Qt::black) : border.darker(160));
    }
    // Has to follow the loop, which fills the disabled group with the same colours as the others.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText})
        p.setColor(QPalette::Disabled, role, disabled);
    p.setColor(QPalette::Disabled, QPalette::Highlight, over(withOpacity(highlight, 0.5), window));
    return p;
}

std::optional<AppTheme> ThemeManager::storedTheme() {
    const QVariant theme = UserDefaults::value(themeKey);
    // An unknown stored name still counts as a choice and gives `system`, so it does not lead to
    // the first-start default.
    if (theme.isValid())
        return apptheme::fromRawValue(theme.toString()).value_or(AppTheme::system);
    // The older key is read only when no theme is stored. The constructor does not copy its result
    // to "appTheme"; setTheme() does that at the next change.
    const QVariant appearance = UserDefaults::value(appearanceKey);
    if (appearance.isValid())
        return apptheme::fromLegacyAppearance(appearance.toString());
    return std::nullopt;
}

const QSet<QString>& ThemeManager::existingInstallationKeys() {
    static const QSet<QString> keys = [] {
        QSet<QString> names;
        for (const char* name : settingnames::existingInstallation)
            names.insert(QString::fromLatin1(name));
        return names;
    }();
    return keys;
}

bool ThemeManager::isExistingInstallation() {
    const QStringList keys = UserDefaults::settings().allKeys();
    // One match is enough. Window frame keys are matched by their prefix, because the rest of the
    // key varies.
    for (const auto& key : keys)
        if (existingInstallationKeys().contains(key) || key.startsWith(u"NSWindow Frame "))
            return true;
    return false;
}

} // namespace quorlai
