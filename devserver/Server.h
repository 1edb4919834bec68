#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <memory>
#include <string>

namespace devserver {

struct Options {
    int port = 8787; // 0: any free port
    bool testHooks = false;
    // When set, a verified account with this e-mail and password exists from the start.
    std::string demoEmail;
    std::string demoPassword;
    // The agent's scripted turns (a JSON list); null: the built-in responder answers every turn.
    nlohmann::json agentScript;
    // When set (with a demo account), the demo account's sessions are kept in this file (mode 0600)
    // across restarts, so that a signed-in app finds its session again.
    std::string demoSessionFile;
    // Receives every log line; unset, lines go to the standard output.
    std::function<void(const std::string& line)> log;
    // Time source of code expiry; unset, the steady clock.
    std::function<std::chrono::steady_clock::time_point()> clock;
};

// The stand-in service on 127.0.0.1. run() serves until stop() is called from another thread.
class Server {
public:
    // Throws std::invalid_argument when the demo account cannot be made from the options.
    explicit Server(Options options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and serves; onListening gets the bound port before the first request is taken.
    // False when the port cannot be bound.
    bool run(const std::function<void(int port)>& onListening = {});
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace devserver
