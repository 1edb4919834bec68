/*
 * Builds the colours of each theme and keeps the process-wide current palette. forTheme() looks in
 * a cache and on a miss calls buildPalette(), which fills a palette from hex values through
 * quorlai() or fixedPalette(). Both end with two passes of makeTextLegible(), which shifts the
 * lightness of text, accent and status colours until they contrast enough with the grounds they
 * are drawn on. The hex values are therefore starting points, not always the final colours.
 * current() and setCurrent() share one stored copy, which has no lock of its own, unlike the
 * cache.
 */
#include "start/ThemePalette.h"

#include "start/AppTheme.h"
#include "start/FieldBorder.h"
#include "start/SystemAppearance.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace quorlai {

QColor colorFromHex(QStringView hex) {
    static const QColor fallback = QColor::fromRgbF(1, 0, 1, 1);
    if (hex.startsWith(u'#'))
        hex = hex.mid(1);
    bool ok = false;
    const quint64 value = hex.toULongLong(&ok, 16);
    if (hex.isEmpty() || !ok)
        return fallback;
    // The number parser accepts more than digits: "0x12AB" is six characters long and parses, so
    // without this check it would pass as an RRGGBB colour.
    for (QChar c : hex)
        if (!isxdigit(c.toLatin1()) || c.unicode() > 0x7f)
            return fallback;
    switch (hex.size()) {
    case 3:
        // One digit spans the whole range when divided by 15: "F80" gives 15/15, 8/15 and 0, the
        // same colour as "FF8800", since 8/15 equals 136/255.
        return QColor::fromRgbF(float((value >> 8) & 0xF) / 15.f, float((value >> 4) & 0xF) / 15.f,
                                float(value & 0xF) / 15.f, 1.f);
    case 6:
        return QColor::fromRgbF(float((value >> 16) & 0xFF) / 255.f, float((value >> 8) & 0xFF) / 255.f,
                                float(value & 0xFF) / 255.f, 1.f);
    case 8:
        // Alpha is the last pair here, while QColor's own eight-digit names put it first.
        // "FF000080" is red at 128/255, about half opaque.
        return QColor::fromRgbF(float((value >> 24) & 0xFF) / 255.f, float((value >> 16) & 0xFF) / 255.f,
                                float((value >> 8) & 0xFF) / 255.f, float(value & 0xFF) / 255.f);
    default:
        return fallback;
    }
}

QColor withOpacity(const QColor& color, qreal opacity) {
    QColor c = color;
    // Multiplies the alpha the colour already has: 0.5 applied to a half-transparent colour gives
    // 0.25.
    c.setAlphaF(float(color.alphaF() * opacity));
    return c;
}

QColor over(const QColor& top, const QColor& ground) {
    // The alpha of the ground is ignored, so it has to be opaque already. White at 0.1 over black
    // gives 0.1 in each channel.
    const float a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + ground.redF() * (1 - a), top.greenF() * a + ground.greenF() * (1 - a),
                            top.blueF() * a + ground.blueF() * (1 - a));
}

namespace {

qreal relativeLuminance(const QColor& c) {
    // Undoes the sRGB curve of a channel before weighting, as WCAG defines it. Alpha plays no
    // part, so translucent colours must be flattened with over() first.
    auto channel = [](qreal v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

qreal luminanceRatio(qreal la, qreal lb) {
    // The lighter one goes on top, so the order of the arguments does not matter. White on black
    // gives 1.05 / 0.05 = 21, and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

qreal contrastRatio(const QColor& a, const QColor& b) {
    return luminanceRatio(relativeLuminance(a), relativeLuminance(b));
}

namespace {

// The nearest opaque colour of the same hue that stands out by `needed` (by default WCAG AA's 4.5:1 for
// text, with a little room for rounding) on each of `grounds`: only its lightness moves, away from the
// grounds.
QColor legibleOn(const QColor& color, const QList<QColor>& grounds, bool darkGrounds, qreal needed = 4.7) {
    // A translucent colour is flattened over the first ground, so the list must not be empty and
    // should start with the ground the colour mainly lies on. The result is opaque even when no
    // step is needed.
    QColor c = over(color, grounds.front());
    float hue = 0, saturation = 0, lightness = 0;
    // A grey has no hue and reports -1, which fromHslF() accepts, so greys stay grey.
    c.getHslF(&hue, &saturation, &lightness);
    // The grounds stay put while the colour moves: each is measured once, not at every step (this runs
    // before the first frame).
    std::vector<qreal> groundLuminances;
    for (const QColor& ground : grounds)
        groundLuminances.push_back(relativeLuminance(ground));
    // 200 steps of 0.005 cover the whole lightness range. If even white or black does not reach
    // the ratio, the loop ends there and that colour is returned without an error.
    for (int step = 0; step < 200; ++step) {
        // Starts at the highest possible ratio, so that the first ground measured replaces it.
        qreal worst = 21;
        const qreal luminance = relativeLuminance(c);
        for (qreal ground : groundLuminances)
            worst = std::min(worst, luminanceRatio(luminance, ground));
        if (worst >= needed)
            break;
        lightness = std::clamp(lightness + (darkGrounds ? 0.005f : -0.005f), 0.f, 1.f);
        // Back to RGB like the rest of the palette: QColor values in different colour models
        // compare as unequal, even when they look the same.
        c = QColor::fromHslF(hue, saturation, lightness).toRgb();
    }
    return c;
}

// The grounds text and controls sit on everywhere: the window, the sidebar, cards and control fills.
QList<QColor> neutralGrounds(const ThemePalette& p) {
    // The window comes first because legibleOn() flattens translucent colours over the first
    // entry.
    return {p.backgroundPrimary, over(p.backgroundSecondary, p.backgroundPrimary),
            over(p.backgroundTertiary, p.backgroundPrimary), over(p.controlBackground, p.backgroundPrimary)};
}

// Secondary and tertiary text stay readable wherever the app puts text: the window, the sidebar, cards,
// control fills and tinted rows. The accent and status colours are text too (links, tabs, errors, badges).
void makeTextLegible(ThemePalette& p) {
    // Needs a palette with its backgrounds, accents, status colours and isDark already set. isDark
    // decides the direction: text gets lighter in a dark theme and darker in a light one.
    const QColor sidebar = over(p.backgroundSecondary, p.backgroundPrimary);
    const QList<QColor> neutral = neutralGrounds(p);
    // The two grounds a tinted row or chip gives: the colour at 18% over the window and over the
    // sidebar. They are computed from the colour as it is at the time of the call.
    auto tints = [&](const QColor& c) {
        return QList<QColor>{over(withOpacity(c, 0.18), p.backgroundPrimary), over(withOpacity(c, 0.18), sidebar)};
    };
    // Secondary text also sits in status chips and banners; a status colour on a selected row or its own tint.
    QList<QColor> anyTint = neutral;
    // Four neutral grounds and two tints for each of five colours make 14 grounds, and the least
    // favourable one decides how far the text moves.
    for (const QColor& c : {p.accent, p.success, p.warning, p.error, p.info})
        anyTint << tints(c);
    p.textSecondary = legibleOn(p.textSecondary, anyTint, p.isDark);
    p.textTertiary = legibleOn(p.textTertiary, anyTint, p.isDark);
    // Compared before error and accent move, since afterwards they would differ. In the light
    // quorlai palette destructive equals error and follows it; in the dark one it is a colour of
    // its own and stays as set. The quorlai focus ring also differs from the accent and is not
    // moved.
    const bool destructiveIsError = p.destructive == p.error;
    const bool focusIsAccent = p.focusRing == p.accent;
    // Runs before the accent is adjusted, so the selected-row tint used here is that of the old
    // accent; the callers' second pass measures against the new one.
    for (QColor ThemePalette::*status :
         {&ThemePalette::success, &ThemePalette::warning, &ThemePalette::error, &ThemePalette::info})
        p.*status = legibleOn(p.*status, neutral + tints(p.accent) + tints(p.*status), p.isDark);
    // A dark theme's accent is also the fill of primary buttons, which a lighter accent would fade: there
    // it reads on the window, where links are.
    p.accent = legibleOn(p.accent, p.isDark ? QList<QColor>{p.backgroundPrimary} : neutral + tints(p.accent), p.isDark);
    if (destructiveIsError)
        p.destructive = p.error;
    if (focusIsAccent)
        p.focusRing = p.accent;
}

} // namespace

// Computed on every call and not stored: borderPrimary keeps its fainter value for whatever else
// draws with it.
QColor fieldBorder(const ThemePalette& palette) {
    // Non-text contrast (3:1, with room for rounding): the one line that marks a field.
    return legibleOn(palette.borderPrimary, neutralGrounds(palette), palette.isDark, 3.1);
}

namespace {

// The values go into SyntaxPalette by position, so the arguments must keep the order of its
// fields. Two swapped colours would still compile.
SyntaxPalette makeSyntax(const char* bg, const char* plain, const char* keyword, const char* string,
                         const char* number, const char* comment, const char* type, const char* literal,
                         bool dark) {
    auto c = [](const char* h) { return colorFromHex(QString::fromLatin1(h)); };
    return {c(bg), c(plain), c(keyword), c(string), c(number), c(comment), c(type), c(literal), dark, std::nullopt};
}

// The raw colours of one theme, filled by position: three backgrounds, two text colours, two
// accents, the border, then the four status colours. Reordering the fields would silently change
// every row in buildPalette().
struct Base {
    const char *bg1, *bg2, *bg3, *text1, *text2, *accent, *accent2, *border, *success, *warning, *error, *info;
};

ThemePalette fixedPalette(const Base& b, const SyntaxPalette& syntax, bool dark) {
    auto c = [](const char* h) { return colorFromHex(QString::fromLatin1(h)); };
    ThemePalette p;
    p.backgroundPrimary = c(b.bg1);
    p.backgroundSecondary = c(b.bg2);
    p.backgroundTertiary = c(b.bg3);
    p.textPrimary = c(b.text1);
    p.textSecondary = c(b.text2);
    // The fainter roles are derived by opacity. This one does not stay translucent:
    // makeTextLegible() flattens it and then moves it until it can be read.
    p.textTertiary = withOpacity(p.textSecondary, 0.65);
    p.accent = c(b.accent);
    p.accentSecondary = c(b.accent2);
    // A faint wash of the text colour. In xcodeLight, 6% of #1D1D1F over white gives about 241 of
    // 255 in each channel.
    p.controlBackground = withOpacity(p.textPrimary, dark ? 0.1 : 0.06);
    p.borderPrimary = c(b.border);
    p.borderSecondary = withOpacity(p.borderPrimary, 0.55);
    p.success = c(b.success);
    p.warning = c(b.warning);
    p.error = c(b.error);
    // Set equal to error, as focusRing is to the accent below, so that makeTextLegible() sees the
    // match and keeps each pair together.
    p.destructive = p.error;
    p.info = c(b.info);
    p.focusRing = p.accent;
    p.userMessageBackground = p.backgroundSecondary;
    // Taken from the accent as given, before the legibility passes, and not recomputed when they
    // move it.
    p.assistantMessageBackground = withOpacity(p.accent, 0.1);
    p.messageHover = withOpacity(p.textPrimary, 0.05);
    p.syntax = syntax;
    // Must be set before the passes, which read it to choose between lightening and darkening.
    p.isDark = dark;
    // Twice: the tints under text are of the colours the first pass moved.
    makeTextLegible(p);
    makeTextLegible(p);
    return p;
}

// Empty until the first current() or setCurrent(). As a local static it is constructed on first
// use, so it does not depend on the order in which global objects are set up.
std::optional<ThemePalette>& currentStorage() {
    static std::optional<ThemePalette> current;
    return current;
}

} // namespace

// Defines one accessor of SyntaxPalette whose palette is built on the first call and then shared.
// Each name needs a matching declaration in the class.
#define QUORLAI_SYNTAX(name, ...)                                                                            \
    const SyntaxPalette& SyntaxPalette::name() {                                                             \
        static const SyntaxPalette palette = makeSyntax(__VA_ARGS__);                                        \
        return palette;                                                                                      \
    }

// Each row gives background, plain, keyword, string, number, comment, type and literal, then
// whether the background is dark.
QUORLAI_SYNTAX(xcodeLight, "FFFFFF", "1D1D1F", "9B2393", "C41A16", "1C00CF", "5D6C79", "0B4F79", "9B2393", false)
QUORLAI_SYNTAX(xcodeDark, "1F1F24", "DFDFE0", "FF7AB2", "FF8170", "D9C97C", "6C7986", "ACF2E4", "FF7AB2", true)
QUORLAI_SYNTAX(githubLight, "FFFFFF", "24292F", "CF222E", "0A3069", "0550AE", "6E7781", "953800", "0550AE", false)
QUORLAI_SYNTAX(githubDark, "0D1117", "C9D1D9", "FF7B72", "A5D6FF", "79C0FF", "8B949E", "FFA657", "79C0FF", true)
QUORLAI_SYNTAX(vsCodeDarkPlus, "1E1E1E", "D4D4D4", "C586C0", "CE9178", "B5CEA8", "6A9955", "4EC9B0", "569CD6",
               true)
QUORLAI_SYNTAX(oneLight, "FAFAFA", "383A42", "A626A4", "50A14F", "986801", "A0A1A7", "C18401", "0184BC", false)
QUORLAI_SYNTAX(oneDark, "282C34", "ABB2BF", "C678DD", "98C379", "D19A66", "5C6370", "E5C07B", "56B6C2", true)
QUORLAI_SYNTAX(dracula, "282A36", "F8F8F2", "FF79C6", "F1FA8C", "BD93F9", "6272A4", "8BE9FD", "BD93F9", true)
QUORLAI_SYNTAX(monokai, "272822", "F8F8F2", "F92672", "E6DB74", "AE81FF", "75715E", "66D9EF", "AE81FF", true)
QUORLAI_SYNTAX(solarizedLight, "FDF6E3", "657B83", "859900", "2AA198", "D33682", "93A1A1", "B58900", "6C71C4",
               false)
QUORLAI_SYNTAX(solarizedDark, "002B36", "839496", "859900", "2AA198", "D33682", "586E75", "B58900", "6C71C4",
               true)
QUORLAI_SYNTAX(nord, "2E3440", "D8DEE9", "81A1C1", "A3BE8C", "B48EAD", "616E88", "8FBCBB", "81A1C1", true)
QUORLAI_SYNTAX(gruvboxDark, "282828", "EBDBB2", "FB4934", "B8BB26", "D3869B", "928374", "FABD2F", "8EC07C", true)
QUORLAI_SYNTAX(tokyoNight, "1A1B26", "C0CAF5", "BB9AF7", "9ECE6A", "FF9E64", "565F89", "2AC3DE", "FF9E64", true)
QUORLAI_SYNTAX(nightOwl, "011627", "D6DEEB", "C792EA", "ECC48D", "F78C6C", "637777", "FFCB8B", "82AAFF", true)
QUORLAI_SYNTAX(catppuccinMocha, "1E1E2E", "CDD6F4", "CBA6F7", "A6E3A1", "FAB387", "6C7086", "F9E2AF", "89DCEB",
               true)

#undef QUORLAI_SYNTAX

const SyntaxPalette& SyntaxPalette::quorlai() {
    static const SyntaxPalette palette = [] {
        // Works on a copy, so oneDark() itself keeps its own background and has no border
        // override.
        SyntaxPalette p = oneDark();
        p.background = colorFromHex(u"#09090B");
        p.isDarkBackground = true;
        p.borderOverride = colorFromHex(u"#27272A");
        return p;
    }();
    return palette;
}

// Filled by position in the order of Mode's fields. These are global QStrings set up at program
// start, so quorlai() must not be called from the initialiser of a global in another source file.
const QuorlAITokens::Mode QuorlAITokens::light{"#FFFFFF", "#FFFFFF", "#09090B", "#F3F4F6",
                                               "#6B7280", "#E5E7EB", "#EF4444", "#FCEACF"};
const QuorlAITokens::Mode QuorlAITokens::dark{"#030712", "#030712", "#F9FAFB", "#1F2937",
                                              "#9CA3AF", "#1F2937", "#7F1D1D", "#1F2937"};

ThemePalette ThemePalette::quorlai(bool isDark) {
    const auto& m = isDark ? QuorlAITokens::dark : QuorlAITokens::light;
    ThemePalette p;
    p.backgroundPrimary = colorFromHex(m.background);
    p.backgroundSecondary = colorFromHex(m.muted);
    p.backgroundTertiary = colorFromHex(m.card);
    p.textPrimary = colorFromHex(m.foreground);
    p.textSecondary = colorFromHex(m.mutedForeground);
    p.textTertiary = withOpacity(colorFromHex(m.mutedForeground), 0.75);
    // The accents, status colours and focus ring start out the same in both modes; only the passes
    // at the end make them differ, because the grounds do.
    p.accent = colorFromHex(u"#6C8A42");
    p.accentSecondary = colorFromHex(u"#556B2F");
    p.controlBackground = colorFromHex(m.muted);
    p.borderPrimary = colorFromHex(m.border);
    p.borderSecondary = withOpacity(colorFromHex(m.border), 0.6);
    p.success = colorFromHex(u"#16A34A");
    p.warning = colorFromHex(u"#F59E0B");
    p.error = colorFromHex(u"#EF4444");
    p.destructive = colorFromHex(m.destructive);
    p.info = colorFromHex(u"#3B82F6");
    p.focusRing = colorFromHex(u"#849E3D");
    // Mixed from the accent's starting value, so it stays the same when the passes move the
    // accent.
    p.userMessageBackground = withOpacity(colorFromHex(u"#6C8A42"), 0.2);
    p.assistantMessageBackground = colorFromHex(m.card);
    p.messageHover = withOpacity(colorFromHex(m.foreground), 0.05);
    // The code colours are the dark set in both modes, so code keeps a dark background even in the
    // light palette.
    p.syntax = SyntaxPalette::quorlai();
    p.isDark = isDark;
    // Twice: the tints under text are of the colours the first pass moved.
    makeTextLegible(p);
    makeTextLegible(p);
    return p;
}

namespace {

ThemePalette buildPalette(AppTheme theme, bool systemIsDark) {
    using P = ThemePalette;
    // Only `system` looks at systemIsDark. There is no default label, so a compiler that checks
    // enum switches can point out a theme added without a palette.
    switch (theme) {
    case AppTheme::system:
        return P::quorlai(systemIsDark);
    case AppTheme::quorlaiLight:
        return P::quorlai(false);
    case AppTheme::quorlaiDark:
        return P::quorlai(true);
    case AppTheme::xcodeLight:
        // On white, #007AFF reaches only about 4.0:1, below the 4.7 asked for, so the passes
        // darken the accent of this theme.
        return fixedPalette({"FFFFFF", "F5F5F7", "FFFFFF", "1D1D1F", "6E6E73", "007AFF", "0056D6", "D6D6DA", "28A745",
                             "B7791F", "D93025", "007AFF"},
                            SyntaxPalette::xcodeLight(), false);
    case AppTheme::xcodeDark:
        // In a dark theme the accent is measured on the window alone: #0A84FF on #1F1F24 gives
        // about 4.5:1, so it is lightened slightly.
        return fixedPalette({"1F1F24", "292A2F", "17171B", "DFDFE0", "9A9AA0", "0A84FF", "409CFF", "3A3A3F", "32D74B",
                             "FFD60A", "FF453A", "64D2FF"},
                            SyntaxPalette::xcodeDark(), true);
    case AppTheme::githubLight:
        return fixedPalette({"FFFFFF", "F6F8FA", "FFFFFF", "1F2328", "656D76", "0969DA", "0550AE", "D0D7DE", "1A7F37",
                             "9A6700", "CF222E", "0969DA"},
                            SyntaxPalette::githubLight(), false);
    case AppTheme::githubDark:
        return fixedPalette({"0D1117", "161B22", "010409", "E6EDF3", "8B949E", "58A6FF", "1F6FEB", "30363D", "3FB950",
                             "D29922", "F85149", "58A6FF"},
                            SyntaxPalette::githubDark(), true);
    case AppTheme::vsCodeDarkPlus:
        return fixedPalette({"1E1E1E", "252526", "1B1B1B", "CCCCCC", "9D9D9D", "3794FF", "007ACC", "3C3C3C", "89D185",
                             "CCA700", "F14C4C", "3794FF"},
                            SyntaxPalette::vsCodeDarkPlus(), true);
    case AppTheme::oneLight:
        return fixedPalette({"FAFAFA", "EAEAEB", "FFFFFF", "383A42", "696C77", "4078F2", "2E63CC", "D3D3D6", "50A14F",
                             "986801", "E45649", "0184BC"},
                            SyntaxPalette::oneLight(), false);
    case AppTheme::oneDark:
        return fixedPalette({"282C34", "21252B", "2C313A", "ABB2BF", "828997", "61AFEF", "C678DD", "3E4451", "98C379",
                             "E5C07B", "E06C75", "56B6C2"},
                            SyntaxPalette::oneDark(), true);
    case AppTheme::dracula:
        return fixedPalette({"282A36", "21222C", "343746", "F8F8F2", "A5ABC4", "BD93F9", "FF79C6", "44475A", "50FA7B",
                             "FFB86C", "FF5555", "8BE9FD"},
                            SyntaxPalette::dracula(), true);
    case AppTheme::monokai:
        // Accent and success start from the same colour here but are measured on different
        // grounds, so they may end up apart; only destructive and focusRing are kept equal to
        // their source.
        return fixedPalette({"272822", "1E1F1C", "34352F", "F8F8F2", "A59F85", "A6E22E", "F92672", "49483E", "A6E22E",
                             "E6DB74", "F92672", "66D9EF"},
                            SyntaxPalette::monokai(), true);
    case AppTheme::solarizedLight:
        return fixedPalette({"FDF6E3", "EEE8D5", "FFFDF6", "586E75", "7B8E96", "268BD2", "2AA198", "D8D0BA", "859900",
                             "B58900", "DC322F", "268BD2"},
                            SyntaxPalette::solarizedLight(), false);
    case AppTheme::solarizedDark:
        return fixedPalette({"002B36", "073642", "00212B", "93A1A1", "7A8E8E", "268BD2", "2AA198", "0F4A57", "859900",
                             "B58900", "DC322F", "268BD2"},
                            SyntaxPalette::solarizedDark(), true);
    case AppTheme::nord:
        return fixedPalette({"2E3440", "3B4252", "434C5E", "ECEFF4", "AEB8C8", "88C0D0", "5E81AC", "4C566A", "A3BE8C",
                             "EBCB8B", "BF616A", "81A1C1"},
                            SyntaxPalette::nord(), true);
    case AppTheme::gruvboxDark:
        return fixedPalette({"282828", "32302F", "3C3836", "EBDBB2", "BDAE93", "FABD2F", "FE8019", "504945", "B8BB26",
                             "FABD2F", "FB4934", "83A598"},
                            SyntaxPalette::gruvboxDark(), true);
    case AppTheme::tokyoNight:
        return fixedPalette({"1A1B26", "16161E", "24283B", "C0CAF5", "9AA5CE", "7AA2F7", "BB9AF7", "292E42", "9ECE6A",
                             "E0AF68", "F7768E", "7DCFFF"},
                            SyntaxPalette::tokyoNight(), true);
    case AppTheme::nightOwl:
        return fixedPalette({"011627", "01111D", "0B2942", "D6DEEB", "93A1B1", "7FDBCA", "82AAFF", "1D3B53", "ADDB67",
                             "ECC48D", "EF5350", "82AAFF"},
                            SyntaxPalette::nightOwl(), true);
    // Leaves the switch for the return below it, which also gives a value outside the enum a
    // complete palette.
    case AppTheme::catppuccinMocha:
        break;
    }
    return fixedPalette({"1E1E2E", "181825", "313244", "CDD6F4", "A6ADC8", "CBA6F7", "89B4FA", "45475A", "A6E3A1",
                         "F9E2AF", "F38BA8", "89DCEB"},
                        SyntaxPalette::catppuccinMocha(), true);
}

} // namespace

ThemePalette ThemePalette::forTheme(AppTheme theme, bool systemIsDark) {
    // Each palette is built once: making its text legible measures contrast against every ground, and the
    // window asks for the palette several times as it starts.
    static QMutex lock;
    static QHash<std::pair<int, bool>, ThemePalette> built;
    // The flag is dropped for fixed themes, so oneDark asked for with true or false shares one
    // entry, while `system` has one for light and one for dark.
    const std::pair key{int(theme), theme == AppTheme::system && systemIsDark};
    // Held while a missing palette is built, so two threads do not build the same one. The mutex
    // is not recursive, so buildPalette() must not call forTheme().
    QMutexLocker locked(&lock);
    auto found = built.constFind(key);
    if (found == built.cend())
        found = built.insert(key, buildPalette(theme, systemIsDark));
    // Returned as a copy, made while the lock is still held, because a later insert may move the
    // entries of the hash.
    return *found;
}

const ThemePalette& ThemePalette::current() {
    auto& storage = currentStorage();
    // Before anything is published, this falls back to the system theme, and asking
    // SystemAppearance starts its D-Bus request. The result is kept and does not follow the
    // desktop until setCurrent() replaces it.
    if (!storage)
        storage = forTheme(AppTheme::system, SystemAppearance::shared().isDark());
    return *storage;
}

// Signals nothing by itself; ThemeManager::publish() calls it first and then notifies, so
// listeners read the new palette. References returned by current() show the new colours too.
void ThemePalette::setCurrent(const ThemePalette& palette) { currentStorage() = palette; }

} // namespace quorlai
