#pragma once

#include "start/StartExport.h"

#include <QString>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class QLibrary;

namespace quorlai {

class AppModule;

// Loads one of the program's modules (the app's, MathJax's) from beside the program's folder: lib/quorlai in
// an installed tree (bin/ and lib/quorlai/, also the build folder's layout), lib/ inside an unpacked update's
// folder; never anywhere a setting or the environment names. The module stays loaded for the process, and
// every symbol it needs is bound as it loads, so that one the program or a library lacks stops it there.
// Null, with the reason in `error`, when it is not there or does not load.
QUORLAI_START_EXPORT QLibrary* loadProgramModule(const QString& fileName, QString* error);

// Loads a module on a thread of its own while the GUI thread paints the first frame: the loader's binding and
// the initialisers of the module and its libraries then cost that thread nothing. `then` runs on the same
// thread once the module is loaded, beside whatever the GUI thread goes on to do; the destructor waits for
// it. loadAppModule still takes the module's entry on the GUI thread, after wait(). A load that fails here
// fails again there, with its reason.
class ModulePreload {
public:
    explicit ModulePreload(const QString& fileName, std::function<void()> then = {});
    ModulePreload(const ModulePreload&) = delete;
    ModulePreload& operator=(const ModulePreload&) = delete;
    ~ModulePreload();
    // Until the load has finished; `then` may still be running.
    void wait();

private:
    std::mutex m_lock;
    std::condition_variable m_loadedChanged;
    bool m_loaded = false;
    std::thread m_thread;
};

// Loads the app's module and checks its version (start/AppModule.h); null, with the reason in `error`, when
// it is missing, does not load or was built for another program.
AppModule* loadAppModule(const QString& fileName, QString* error);

} // namespace quorlai
