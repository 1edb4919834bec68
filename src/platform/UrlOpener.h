#pragma once

#include <QCoro/QCoroTask>
#include <QUrl>
#include <functional>

namespace quorlai {

// Hands web addresses to the desktop (the user's browser), or to a test's handler.
class UrlOpener {
public:
    UrlOpener() = delete;

    // Whether the address was handed over; it does not tell whether a browser showed it.
    static bool open(const QUrl& url);
    // Whether something on the desktop took the address, for the places that tell the user otherwise.
    static QCoro::Task<bool> openChecked(QUrl url);

    // Until reset with an empty function, open() and openChecked() call the handler instead of the desktop.
    static void setHandlerForTesting(std::function<bool(const QUrl&)> handler);
};

} // namespace quorlai
