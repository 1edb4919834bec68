#pragma once

#include <functional>
#include <string>

namespace devserver {

struct Options {
    int port = 8787;
    bool testHooks = false;
};

// Runs the service until stop() is called; onListening receives the bound port.
class Server {
public:
    explicit Server(Options options);
    ~Server();
    bool run(const std::function<void(int port)>& onListening);
    void stop();

private:
    struct Impl;
    Impl* m_impl;
};

} // namespace devserver
