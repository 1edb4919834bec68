/*
 * Keeps the facts about each theme in one constant table and answers the queries from it. Lookups
 * by theme index the table with the enum's value, while lookups by stored text or family scan it
 * from the top. The lists therefore come out in table order. Two small mappings stand apart from
 * the table: the older appearance setting to a theme, and a family to its text.
 */
#include "start/AppTheme.h"

namespace quorlai::apptheme {

namespace {

// The texts point to string literals, so a row owns nothing and stays valid for the whole run.
struct Row {
    AppTheme theme;
    const char* raw;
    const char* name;
    const char* subtitle;
    ThemeFamily family;
};

// Needs exactly one row for each AppTheme, in the order of the enum, because row() uses the enum's
// value as the index. For example, nord has the value 14 and must be the fifteenth row. A row out
// of place would give one theme the texts and family of another.
const Row rows[] = {
    {AppTheme::system, "system", "System", "Follows your desktop appearance", ThemeFamily::system},
    {AppTheme::quorlaiLight, "quorlaiLight", "QuorlAI Light", "The QuorlAI look, light", ThemeFamily::light},
    {AppTheme::quorlaiDark, "quorlaiDark", "QuorlAI Dark", "The default QuorlAI look", ThemeFamily::dark},
    {AppTheme::xcodeLight, "xcodeLight", "Xcode Light", "Xcode's default theme", ThemeFamily::light},
    {AppTheme::xcodeDark, "xcodeDark", "Xcode Dark", "Xcode's default theme", ThemeFamily::dark},
    {AppTheme::githubLight, "githubLight", "GitHub Light", "GitHub's editor theme", ThemeFamily::light},
    {AppTheme::githubDark, "githubDark", "GitHub Dark", "GitHub's editor theme", ThemeFamily::dark},
    {AppTheme::vsCodeDarkPlus, "vsCodeDarkPlus", "VS Code Dark+", "Visual Studio Code's default dark",
     ThemeFamily::dark},
    {AppTheme::oneLight, "oneLight", "Atom One Light", "Atom's One theme", ThemeFamily::light},
    {AppTheme::oneDark, "oneDark", "Atom One Dark", "Atom's One theme", ThemeFamily::dark},
    {AppTheme::dracula, "dracula", "Dracula", "The Dracula theme", ThemeFamily::dark},
    {AppTheme::monokai, "monokai", "Monokai", "Sublime Text's Monokai", ThemeFamily::dark},
    {AppTheme::solarizedLight, "solarizedLight", "Solarized Light", "Ethan Schoonover's Solarized",
     ThemeFamily::light},
    {AppTheme::solarizedDark, "solarizedDark", "Solarized Dark", "Ethan Schoonover's Solarized",
     ThemeFamily::dark},
    {AppTheme::nord, "nord", "Nord", "Arctic, north-bluish", ThemeFamily::dark},
    {AppTheme::gruvboxDark, "gruvboxDark", "Gruvbox Dark", "Retro groove, warm contrast", ThemeFamily::dark},
    {AppTheme::tokyoNight, "tokyoNight", "Tokyo Night", "Neon night, muted blues", ThemeFamily::dark},
    {AppTheme::nightOwl, "nightOwl", "Night Owl", "Tuned for late-night work", ThemeFamily::dark},
    {AppTheme::catppuccinMocha, "catppuccinMocha", "Catppuccin Mocha", "Catppuccin's warmest dark",
     ThemeFamily::dark},
};

// The index is not checked, so `theme` must be one of the enum's named values.
const Row& row(AppTheme theme) { return rows[static_cast<int>(theme)]; }

} // namespace

const QList<AppTheme>& allCases() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid between calls.
    static const QList<AppTheme> all = [] {
        QList<AppTheme> list;
        for (const auto& r : rows)
            list << r.theme;
        return list;
    }();
    return all;
}

QString rawValue(AppTheme theme) { return QString::fromLatin1(row(theme).raw); }

// The reverse of rawValue. The match is exact and case-sensitive: "nord" finds its theme, while
// "Nord" or an empty text gives nullopt.
std::optional<AppTheme> fromRawValue(const QString& raw) {
    for (const auto& r : rows)
        if (raw == QLatin1String(r.raw))
            return r.theme;
    return std::nullopt;
}

QString displayName(AppTheme theme) { return QString::fromUtf8(row(theme).name); }
QString subtitle(AppTheme theme) { return QString::fromUtf8(row(theme).subtitle); }
ThemeFamily family(AppTheme theme) { return row(theme).family; }

// Asking for the system family gives a list with the one system theme; the light and dark families
// do not include it.
QList<AppTheme> themes(ThemeFamily f) {
    QList<AppTheme> list;
    for (const auto& r : rows)
        if (r.family == f)
            list << r.theme;
    return list;
}

// Unknown text gives nullopt instead of a default, which leaves the choice to the caller.
std::optional<AppTheme> fromLegacyAppearance(const QString& appearance) {
    if (appearance == u"system")
        return AppTheme::system;
    if (appearance == u"light")
        return AppTheme::quorlaiLight;
    if (appearance == u"dark")
        return AppTheme::quorlaiDark;
    return std::nullopt;
}

// Dark leaves the switch for the last return, so every path returns a text.
QString familyRawValue(ThemeFamily f) {
    switch (f) {
    case ThemeFamily::system:
        return QStringLiteral("system");
    case ThemeFamily::light:
        return QStringLiteral("light");
    case ThemeFamily::dark:
        break;
    }
    return QStringLiteral("dark");
}

} // namespace quorlai::apptheme
