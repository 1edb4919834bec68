/*
 * Runs the development server from the command line until a signal stops it. The arguments fill
 * the options, then the main thread blocks in run() while a second thread waits for SIGINT or
 * SIGTERM and calls stop(). The two threads share the ended flag, by which the waiter learns
 * whether run() has returned in time. The exit status is 2 for bad arguments, 1 when the server
 * fails and 0 after a stop.
 */
#include "Server.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace {

int usage(const char* problem) {
    std::fprintf(stderr,
                 "devserver: %s\n"
                 "usage: quorlai-devserver [--port N] [--test-hooks] [--demo-email E] [--demo-session-file F]\n"
                 "                         [--agent-script FILE]\n"
                 "  --demo-email takes the password from QUORLAI_DEMO_PASSWORD\n",
                 problem);
    return 2;
}

// Accepts digits only and writes port only on success. The five-digit limit keeps value at 99999
// or less, so it cannot overflow before the range check: "65535" passes, "70000" does not.
bool parsePort(std::string_view text, int& port) {
    if (text.empty() || text.size() > 5)
        return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value > 65535)
        return false;
    port = value;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    devserver::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port") {
            if (i + 1 >= argc || !parsePort(argv[++i], options.port))
                return usage("--port needs a number from 0 to 65535");
        } else if (arg == "--test-hooks") {
            options.testHooks = true;
        } else if (arg == "--agent-script") {
            if (i + 1 >= argc)
                return usage("--agent-script needs a file");
            std::ifstream file(argv[++i]);
            // With exceptions turned off, a missing or malformed file yields a discarded value,
            // which the array check below rejects.
            options.agentScript = nlohmann::json::parse(file, nullptr, false);
            if (!options.agentScript.is_array())
                return usage("--agent-script needs a JSON file holding a list of turns");
        } else if (arg == "--demo-email") {
            if (i + 1 >= argc)
                return usage("--demo-email needs an address");
            options.demoEmail = argv[++i];
        } else if (arg == "--demo-session-file") {
            if (i + 1 >= argc)
                return usage("--demo-session-file needs a path");
            options.demoSessionFile = argv[++i];
        } else {
            return usage(("unknown argument " + std::string(arg)).c_str());
        }
    }
    // Checked after the loop, once the last --demo-email has settled the address.
    if (!options.demoEmail.empty()) {
        const char* password = std::getenv("QUORLAI_DEMO_PASSWORD");
        if (!password || !*password)
            return usage("--demo-email needs the password in QUORLAI_DEMO_PASSWORD");
        options.demoPassword = password;
    }

    // Signals are taken by one waiting thread; every other thread, httplib's pool included, has them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Must come before the server is made, because new threads inherit the mask of the thread that
    // starts them, and sigwait needs these signals blocked.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        devserver::Server server(options);
        std::mutex endMutex;
        std::condition_variable endChanged;
        bool ended = false;
        std::thread waiter([&] {
            int signal = 0;
            sigwait(&signals, &signal);
            server.stop();
            // run() returns once every connection's handler has; a stream the client still holds open (a
            // held or live reply) would keep a stopped service, and whoever waits for it, for good.
            std::unique_lock lock(endMutex);
            // The predicate is tested before waiting, so a notification sent earlier is not
            // missed.
            if (!endChanged.wait_for(lock, std::chrono::milliseconds(500), [&] { return ended; })) {
                // _Exit runs no destructors and need not flush streams, hence the explicit flush.
                std::fflush(nullptr);
                std::_Exit(0);
            }
        });
        const bool ok = server.run();
        {
            // Must be set before the waiter is woken below; otherwise it could time out and exit
            // with 0 although listening failed.
            std::lock_guard lock(endMutex);
            ended = true;
        }
        endChanged.notify_all();
        if (!ok)
            std::fprintf(stderr, "devserver: cannot listen on 127.0.0.1:%d\n", options.port);
        // Release the waiter when run() ended without a signal.
        pthread_kill(waiter.native_handle(), SIGTERM);
        // The waiter uses the server, mutex and flag by reference, so it has to finish before they
        // are destroyed.
        waiter.join();
        return ok ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "devserver: %s\n", error.what());
        return 1;
    }
}
