/*
 * Names the themes and their families, and declares the functions that turn them into stored text,
 * display text and lists, and back.
 */
#pragma once

#include "start/StartExport.h"

#include <QList>
#include <QString>
#include <optional>

namespace quorlai {

enum class ThemeFamily { system, light, dark };

// The order matters: the values index the table in AppTheme.cpp, so a new theme goes in the same
// place in both.
enum class AppTheme {
    system,
    quorlaiLight,
    quorlaiDark,
    xcodeLight,
    xcodeDark,
    githubLight,
    githubDark,
    vsCodeDarkPlus,
    oneLight,
    oneDark,
    dracula,
    monokai,
    solarizedLight,
    solarizedDark,
    nord,
    gruvboxDark,
    tokyoNight,
    nightOwl,
    catppuccinMocha,
};

namespace apptheme {

const QList<AppTheme>& allCases();
QUORLAI_START_EXPORT QString rawValue(AppTheme theme);
// Gives nullopt for text that no theme uses.
std::optional<AppTheme> fromRawValue(const QString& raw);
QUORLAI_START_EXPORT QString displayName(AppTheme theme);
QUORLAI_START_EXPORT QString subtitle(AppTheme theme);
ThemeFamily family(AppTheme theme);
QUORLAI_START_EXPORT QList<AppTheme> themes(ThemeFamily family);
std::optional<AppTheme> fromLegacyAppearance(const QString& appearance);
QString familyRawValue(ThemeFamily family);

} // namespace apptheme
} // namespace quorlai
