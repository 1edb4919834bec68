#pragma once

#include "start/InstanceLock.h"
#include "start/MainWindow.h"
#include "start/SecretServiceRead.h"

#include <QStringList>
#include <memory>

class QObject;

namespace quorlai {

// What the program hands the app's module: the window it has shown, the instance lock it holds, the links
// it was started with and the read of the kept session it started.
struct AppStart {
    std::unique_ptr<MainWindow> window;
    InstanceLock lock;
    QStringList links;
    QFuture<SecretServiceItem> keptSession;
};

// The app's module as the program sees it. An update or a broken install can pair a program with another
// build's module, so the program reads the module's version before anything else and refuses one that is
// not its own. Raise `currentVersion` with any change to this class or to AppStart.
class AppModule {
public:
    static constexpr int currentVersion = 2;

    // Not virtual and the first member: any program reads it, whatever the module's table of functions.
    int version() const { return m_version; }

    // Builds the app into the shown window and returns what the program deletes before the application
    // object.
    virtual QObject* buildApp(AppStart& start) = 0;
    // Hands a later copy's links to the running one; says whether they arrived.
    virtual bool handOverLinks(InstanceLock& lock, const QStringList& links) = 0;

protected:
    explicit AppModule(int version = currentVersion) : m_version(version) {}
    ~AppModule() = default;

private:
    const int m_version;
};

} // namespace quorlai

// The module's one entry, looked up by name when it loads; the module keeps what it returns.
#define QUORLAI_APP_MODULE_ENTRY "quorlai_app_module"
using QuorlaiAppModuleEntry = quorlai::AppModule* (*)();
