#pragma once

#include <QCoro/QCoroTask>
#include <QUrl>

namespace quorlai {

// Hands an address or a local file to the desktop's opener (xdg-open) and says whether something took
// it. QDesktopServices only reports that the opener started: without a handler for the type it fails
// later, on stderr, and the user sees nothing.
class DesktopOpener {
public:
    DesktopOpener() = delete;

    // False when the opener is missing or ends with an error; true when it succeeds or is still running
    // after a short wait (some desktops keep it running as long as the application it started).
    static QCoro::Task<bool> open(QUrl url);
};

} // namespace quorlai
