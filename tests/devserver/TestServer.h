#pragma once

#include "Server.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The HTTP client lives in TestServer.cpp: the header-only library behind it costs every test source that
// includes it most of its compile time.
namespace devserver::test {

using Json = nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The service in this process on a free port, with its log kept in memory and a clock the test can move.
class TestServer {
public:
    explicit TestServer(bool testHooks = true);
    ~TestServer();

    int port() const { return m_port; }
    void advanceClock(std::chrono::minutes by) { m_skew = m_skew.load() + by; }

    std::vector<std::string> lines();

    // The latest code printed for the address; kind is "verification" or "password reset".
    std::string code(const std::string& kind, const std::string& email);

private:
    std::unique_ptr<Server> m_server;
    std::thread m_thread;
    int m_port = -1;
    std::atomic<std::chrono::steady_clock::duration> m_skew{};
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

struct Answer {
    int status = 0; // 0: no answer
    std::string body;
    Json json;
    std::vector<std::string> setCookies;
    Headers headers;
    // The first value of a response header (names compared without case), empty when absent.
    std::string header(const std::string& name) const;
};

// One GET with exactly the headers given: no cookies, no token.
Answer fetch(int port, const std::string& path, const Headers& headers = {});

// A client that keeps cookies and sends the CSRF token the way the app does.
class Browser {
public:
    explicit Browser(int port);
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    std::map<std::string, std::string> cookies;
    std::string csrfToken;

    Answer get(const std::string& path) { return fetchWith(path, headers(false)); }

    // POST, PUT, PATCH or DELETE with the cached CSRF token (fetched when none is cached).
    Answer send(const std::string& method, const std::string& path, const Json& body = Json::object());

    Answer sendRaw(const std::string& method, const std::string& path, const std::string& body, const Headers& h);

    void fetchCsrfToken() { csrfToken = get("/api/csrf-token").json.value("csrfToken", ""); }

    Headers headers(bool withToken) const;

private:
    Answer fetchWith(const std::string& path, const Headers& h);
    Answer keepCookies(Answer answer);

    int m_port;
};

} // namespace devserver::test
