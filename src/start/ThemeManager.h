#pragma once

#include "start/AppTheme.h"
#include "start/StartExport.h"
#include "start/ThemePalette.h"

#include <QObject>
#include <QPalette>
#include <QSet>
#include <functional>
#include <optional>

namespace quorlai {

// The one owner of the chosen theme and its palette (main thread). The choice lives in the user
// defaults under "appTheme"; the palette follows the desktop's dark-mode setting while the theme is
// `system`.
class QUORLAI_START_EXPORT ThemeManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(quorlai::AppTheme theme READ theme WRITE setTheme NOTIFY themeChanged)
    Q_PROPERTY(quorlai::ThemePalette palette READ palette NOTIFY paletteChanged)

public:
    using SystemIsDark = std::function<bool()>;

    // A manager reading the desktop setting through SystemAppearance; tests pass their own reader.
    explicit ThemeManager(SystemIsDark systemIsDark = {}, QObject* parent = nullptr);

    static ThemeManager& shared();
    // The process-wide current palette, as views read it outside a theme-aware parent.
    static const ThemePalette& currentPalette() { return ThemePalette::current(); }

    AppTheme theme() const { return m_theme; }
    void setTheme(AppTheme theme);
    const ThemePalette& palette() const { return m_palette; }
    // The colour scheme the window should use: dark, light, or none (follow the desktop).
    std::optional<bool> forcedDark() const;

    void refreshPalette();

    static std::optional<AppTheme> storedTheme();
    static bool isExistingInstallation();
    static const QSet<QString>& existingInstallationKeys();

Q_SIGNALS:
    void themeChanged();
    void paletteChanged();

private:
    void publish();
    // The desktop's setting, read only while the theme follows it.
    bool desktopIsDark() const;

    SystemIsDark m_systemIsDark;
    bool m_followsSystem = false;
    AppTheme m_theme = AppTheme::system;
    ThemePalette m_palette;
};

// The Qt palette of a theme: what the application, and so its popups, menus, item views and plain
// controls, draw with.
QPalette applicationPalette(const ThemePalette& palette);

// Says when the process-wide palette changed, for views that keep colours of their own (style
// sheets, cached brushes) without a ThemeManager at hand.
class QUORLAI_START_EXPORT PaletteNotifier : public QObject {
    Q_OBJECT

public:
    static PaletteNotifier& shared();

Q_SIGNALS:
    void changed();
};

} // namespace quorlai
