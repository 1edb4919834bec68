/*
 * Runs fontconfig's initialisation once on a worker thread, so that start-up can go on meanwhile.
 * startLoadingFontConfiguration launches it, and waitForFontConfiguration blocks until it is done,
 * or returns at once if it was never started.
 */
#include "platform/FontConfiguration.h"

#include <QFuture>
#include <QMutex>
#include <QtConcurrent/QtConcurrentRun>

#if defined(Q_OS_LINUX)
#include <dlfcn.h>
#endif

namespace quorlai {
namespace {

QMutex loadingLock;
bool started = false;
QFuture<void> loading;

void loadConfiguration() {
#if defined(Q_OS_LINUX)
    // Qt's font database links fontconfig already, so the library is only looked up, never loaded here.
    void* library = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (!library)
        return;
    using Init = int (*)();
    if (auto init = reinterpret_cast<Init>(dlsym(library, "FcInit")))
        init();
    // Gives back the reference that the successful dlopen took, even with RTLD_NOLOAD.
    dlclose(library);
#endif
}

} // namespace

void startLoadingFontConfiguration() {
    QMutexLocker lock(&loadingLock);
    if (started)
        return;
    started = true;
    loading = QtConcurrent::run(loadConfiguration);
}

void waitForFontConfiguration() {
    QFuture<void> running;
    {
        QMutexLocker lock(&loadingLock);
        if (!started)
            return;
        // The future is copied under the lock but awaited outside it, so other callers are not
        // held up.
        running = loading;
    }
    running.waitForFinished();
}

} // namespace quorlai
