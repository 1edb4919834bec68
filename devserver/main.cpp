#include "Server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    devserver::Options options;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--port") && i + 1 < argc)
            options.port = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--test-hooks"))
            options.testHooks = true;
    }
    devserver::Server server(options);
    bool ok = server.run([](int port) {
        std::printf("devserver: listening on http://127.0.0.1:%d\n", port);
        std::fflush(stdout);
    });
    return ok ? 0 : 1;
}
