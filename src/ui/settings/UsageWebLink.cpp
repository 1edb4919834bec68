/*
 * Checks web addresses and opens them from a link-styled button. The constructor takes its address
 * as given, so the http and https check happens only in address().
 */
#include "ui/settings/UsageWebLink.h"

#include "platform/UrlOpener.h"
#include "render/Symbols.h"
#include "ui/kit/KitStyle.h"

#include <QIcon>
#include <QPixmap>

namespace quorlai {

std::optional<QUrl> UsageWebLink::address(const QString& base, const QString& path) {
    const QUrl url(base + path, QUrl::StrictMode);
    // A valid QUrl may still be relative: an empty base with "/usage" parses, but has no host or
    // scheme, so the result is none.
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return std::nullopt;
    return url;
}

UsageWebLink::UsageWebLink(const QString& title, QUrl url, qreal fontSize, QWidget* parent, const QString& symbol)
    : QPushButton(title, parent), m_url(std::move(url)) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    setFont(interFont(AppFontWeights::regular, fontSize));
    setFlat(true);
    // Inside a QDialog a push button becomes auto-default, and Enter pressed elsewhere in the
    // dialog could then open the browser.
    setAutoDefault(false);
    setDefault(false);
    setCursor(Qt::PointingHandCursor);
    setToolTip(m_url.toString());
    if (!symbol.isEmpty()) {
        setIcon(QIcon(QPixmap::fromImage(Symbols::image(symbol, palette.accent, fontSize))));
        setIconSize(QSize(int(fontSize), int(fontSize)));
    }
    setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; color: %1; text-align: left; }"
                                 "QPushButton:hover { text-decoration: underline; }")
                      .arg(cssColor(palette.accent)));
    connect(this, &QPushButton::clicked, this, [this] { UrlOpener::open(m_url); });
}

} // namespace quorlai
