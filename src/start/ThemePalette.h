#pragma once

#include "start/StartExport.h"

#include <QColor>
#include <QString>
#include <optional>

namespace quorlai {

enum class AppTheme;

// A colour from "#RGB", "#RRGGBB" or "#RRGGBBAA" (the "#" optional); anything else is opaque magenta.
QColor colorFromHex(QStringView hex);

struct SyntaxPalette {
    QColor background;
    QColor plain;
    QColor keyword;
    QColor string;
    QColor number;
    QColor comment;
    QColor type;
    QColor literal;
    bool isDarkBackground = false;
    std::optional<QColor> borderOverride;

    bool operator==(const SyntaxPalette&) const = default;

    static const SyntaxPalette& quorlai();
    static const SyntaxPalette& xcodeLight();
    static const SyntaxPalette& xcodeDark();
    static const SyntaxPalette& githubLight();
    static const SyntaxPalette& githubDark();
    static const SyntaxPalette& vsCodeDarkPlus();
    static const SyntaxPalette& oneLight();
    static const SyntaxPalette& oneDark();
    static const SyntaxPalette& dracula();
    static const SyntaxPalette& monokai();
    static const SyntaxPalette& solarizedLight();
    static const SyntaxPalette& solarizedDark();
    static const SyntaxPalette& nord();
    static const SyntaxPalette& gruvboxDark();
    static const SyntaxPalette& tokyoNight();
    static const SyntaxPalette& nightOwl();
    static const SyntaxPalette& catppuccinMocha();
};

// The app's own design tokens for one appearance.
struct QuorlAITokens {
    struct Mode {
        QString background, card, foreground, muted, mutedForeground, border, destructive, accent;
        bool operator==(const Mode&) const = default;
    };
    static const Mode light;
    static const Mode dark;
};

struct QUORLAI_START_EXPORT ThemePalette {
    QColor backgroundPrimary;
    QColor backgroundSecondary;
    QColor backgroundTertiary;
    QColor textPrimary;
    QColor textSecondary;
    QColor textTertiary;
    QColor accent;
    QColor accentSecondary;
    QColor controlBackground;
    QColor borderPrimary;
    QColor borderSecondary;
    QColor success;
    QColor warning;
    QColor error;
    QColor destructive;
    QColor info;
    QColor focusRing;
    QColor userMessageBackground;
    QColor assistantMessageBackground;
    QColor messageHover;
    SyntaxPalette syntax;
    bool isDark = false;

    bool operator==(const ThemePalette&) const = default;

    static ThemePalette forTheme(AppTheme theme, bool systemIsDark);
    static ThemePalette quorlai(bool isDark);

    // The process-wide copy of the current palette (main thread), kept by ThemeManager.
    static const ThemePalette& current();
    static void setCurrent(const ThemePalette& palette);
};

// A colour at an opacity, for the "X at opacity p" of the palettes.
QUORLAI_START_EXPORT QColor withOpacity(const QColor& color, qreal opacity);

// `top` drawn over an opaque `ground`, as one opaque colour.
QColor over(const QColor& top, const QColor& ground);

// The WCAG contrast ratio of two opaque colours, from 1 to 21.
QUORLAI_START_EXPORT qreal contrastRatio(const QColor& a, const QColor& b);

} // namespace quorlai
