/*
 * Finds a module file in fixed folders relative to the running executable and loads it for the
 * life of the process. Both public loaders start the file read-ahead first, while the preload
 * thread skips it. The app's module is handed out only after its entry symbol resolves and its
 * version matches.
 */
#include "start/ProgramModule.h"

#include "launch/ProgramEntry.h"
#include "start/AppModule.h"
#include "start/ModuleReadAhead.h"

#include <QFileInfo>
#include <QLibrary>
#include <QStringList>
#include <memory>

namespace quorlai {

namespace {

QLibrary* loadModule(const QString& fileName, QString* error, bool readAhead) {
    // The link resolves to the real executable and the last path part is dropped: /opt/q/bin/app
    // gives /opt/q/bin. Each entry of programFolders is appended as it stands, so it must bring
    // its own slashes.
    const QString folder =
        QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
    QStringList tried;
    for (const char* within : launch::programFolders) {
        const QString path = folder + QLatin1String(within) + fileName;
        if (!QFileInfo::exists(path))
            continue;
        if (readAhead)
            readModuleAhead(path);
        auto* library = new QLibrary(path);
        library->setLoadHints(QLibrary::PreventUnloadHint | QLibrary::ResolveAllSymbolsHint);
        if (library->load())
            return library;
        // A copy that exists but fails to load does not end the search; its reason is reported
        // only if no later folder succeeds.
        tried << library->errorString();
        delete library;
    }
    if (tried.isEmpty())
        tried << QStringLiteral("%1 is not installed beside %2").arg(fileName, folder);
    *error = tried.join(QStringLiteral("; "));
    return nullptr;
}

} // namespace

QLibrary* loadProgramModule(const QString& fileName, QString* error) {
    return loadModule(fileName, error, true);
}

// m_thread is declared last, so the lock, condition and flag exist before the thread touches them.
ModulePreload::ModulePreload(const QString& fileName, std::function<void()> then)
    : m_thread([this, fileName, then = std::move(then)] {
          // The launcher has read it ahead; the load stays in the process once its QLibrary is gone.
          QString error;
          const std::unique_ptr<QLibrary> library(loadModule(fileName, &error, false));
          {
              std::lock_guard lock(m_lock);
              // Set after a failed load too, or wait() would block forever.
              m_loaded = true;
          }
          m_loadedChanged.notify_all();
          if (library && then)
              then();
      }) {}

ModulePreload::~ModulePreload() {
    if (m_thread.joinable())
        m_thread.join();
}

void ModulePreload::wait() {
    std::unique_lock lock(m_lock);
    // The predicate covers a load that finished before this call, as well as spurious wakeups.
    m_loadedChanged.wait(lock, [this] { return m_loaded; });
}

AppModule* loadAppModule(const QString& fileName, QString* error) {
    // The module stays loaded without its QLibrary.
    const std::unique_ptr<QLibrary> library(loadProgramModule(fileName, error));
    if (!library)
        return nullptr;
    const auto entry = reinterpret_cast<QuorlaiAppModuleEntry>(library->resolve(QUORLAI_APP_MODULE_ENTRY));
    if (!entry) {
        *error = library->errorString();
        return nullptr;
    }
    AppModule* module = entry();
    if (module->version() != AppModule::currentVersion) {
        *error = QStringLiteral("%1 is version %2 of the app's module, this program needs version %3")
                     .arg(library->fileName())
                     .arg(module->version())
                     .arg(AppModule::currentVersion);
        return nullptr;
    }
    return module;
}

} // namespace quorlai
