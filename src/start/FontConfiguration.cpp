#include "start/FontConfiguration.h"

#include <QtGlobal>
#include <condition_variable>
#include <mutex>
#include <thread>

#if defined(Q_OS_LINUX)
#include <dlfcn.h>
#endif

namespace quorlai {
namespace {

// Never destroyed: the reading thread is detached and may still signal while statics go away.
struct Loading {
    std::mutex lock;
    std::condition_variable finished;
    bool started = false;
    bool done = false;
};

Loading& loading() {
    static auto* state = new Loading;
    return *state;
}

using Init = int (*)();

// Looked up by the caller, not the worker: the loader's lock is often held by the application object's
// plugins while the worker runs, and closing the handle there waited milliseconds for it. Qt's font
// database links fontconfig already, so the library is only looked up, never loaded here, and the
// reference is kept.
Init configurationLoader() {
#if defined(Q_OS_LINUX)
    void* library = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_NOLOAD);
    return library ? reinterpret_cast<Init>(dlsym(library, "FcInit")) : nullptr;
#else
    return nullptr;
#endif
}

} // namespace

void startLoadingFontConfiguration() {
    Loading& state = loading();
    {
        std::lock_guard lock(state.lock);
        if (state.started)
            return;
        state.started = true;
    }
    // A thread of its own: the pool's first worker took milliseconds longer to start, and this read is
    // the longest step on the way to the first frame.
    std::thread([&state, init = configurationLoader()] {
        if (init)
            init();
        {
            std::lock_guard lock(state.lock);
            state.done = true;
        }
        state.finished.notify_all();
    }).detach();
}

void waitForFontConfiguration() {
    Loading& state = loading();
    std::unique_lock lock(state.lock);
    if (state.started)
        state.finished.wait(lock, [&state] { return state.done; });
}

} // namespace quorlai
