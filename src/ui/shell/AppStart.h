#pragma once

#include "start/InstanceLock.h"
#include "start/MainWindow.h"

#include <QStringList>
#include <memory>

class QObject;

namespace quorlai {

// What the program hands the app's module: the window it has shown, the instance lock it holds and the
// links it was started with.
struct AppStart {
    std::unique_ptr<MainWindow> window;
    InstanceLock lock;
    QStringList links;
};

// The module's entry points, looked up by name. The first builds the app into the shown window and returns
// what the program deletes before the application object; the second hands a later copy's links to the
// running one and says whether they arrived.
using BuildApp = QObject* (*)(AppStart& start);
using HandOverLinks = bool (*)(InstanceLock& lock, const QStringList& links);
inline constexpr auto buildAppEntry = "quorlai_build_app";
inline constexpr auto handOverLinksEntry = "quorlai_hand_over_links";

} // namespace quorlai
