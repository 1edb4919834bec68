#pragma once

#include "start/DesktopEntry.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace quorlai {

// The desktop entry that makes the desktop open quorlai: links with this program. It lives in
// $XDG_DATA_HOME/applications (by default ~/.local/share/applications).
inline constexpr auto urlSchemeHandlerFileName = "quorlai-url-handler.desktop";

// The entry's text for the program at `executablePath`.
QString urlSchemeHandlerDesktopEntry(const QString& executablePath);

// Writes the entry when its text differs from the file's, then makes it the default handler of the
// scheme (xdg-mime) unless the entry was unchanged and the user's mimeapps.list already names it. Returns
// whether both steps succeeded; failures are logged. An installed copy's own entry already declares the
// scheme, so nothing is written for it.
QCoro::Task<bool> installUrlSchemeHandler(QString executablePath);

} // namespace quorlai
