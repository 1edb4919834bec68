#pragma once

#include "Server.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <httplib.h>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace devserver::test {

using Json = nlohmann::json;

// The service in this process on a free port, with its log kept in memory and a clock the test can move.
class TestServer {
public:
    explicit TestServer(bool testHooks = true) {
        Options options;
        options.port = 0;
        options.testHooks = testHooks;
        options.log = [this](const std::string& line) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
        };
        options.clock = [this] { return std::chrono::steady_clock::now() + m_skew.load(); };
        m_server = std::make_unique<Server>(options);
        std::promise<int> bound;
        std::future<int> port = bound.get_future();
        m_thread = std::thread([this, &bound] {
            bool reported = false;
            const bool ok = m_server->run([&](int p) {
                reported = true;
                bound.set_value(p);
            });
            if (!ok && !reported)
                bound.set_value(-1);
        });
        m_port = port.get();
    }

    ~TestServer() {
        m_server->stop();
        m_thread.join();
    }

    int port() const { return m_port; }
    void advanceClock(std::chrono::minutes by) { m_skew = m_skew.load() + by; }

    std::vector<std::string> lines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

    // The latest code printed for the address; kind is "verification" or "password reset".
    std::string code(const std::string& kind, const std::string& email) {
        const std::regex pattern("devserver: " + kind + " code for " + email + ": ([0-9]{6})");
        std::string found;
        for (const std::string& line : lines())
            if (std::smatch m; std::regex_match(line, m, pattern))
                found = m[1];
        return found;
    }

private:
    std::unique_ptr<Server> m_server;
    std::thread m_thread;
    int m_port = -1;
    std::atomic<std::chrono::steady_clock::duration> m_skew{};
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

struct Answer {
    int status = 0;
    std::string body;
    Json json;
    std::vector<std::string> setCookies;
};

// A client that keeps cookies and sends the CSRF token the way the app does.
class Browser {
public:
    explicit Browser(int port) : m_client("127.0.0.1", port) {}

    std::map<std::string, std::string> cookies;
    std::string csrfToken;

    Answer get(const std::string& path) { return take(m_client.Get(path, headers(false))); }

    // POST, PUT, PATCH or DELETE with the cached CSRF token (fetched when none is cached).
    Answer send(const std::string& method, const std::string& path, const Json& body = Json::object()) {
        if (csrfToken.empty())
            fetchCsrfToken();
        return sendRaw(method, path, body.dump(), headers(true));
    }

    Answer sendRaw(const std::string& method, const std::string& path, const std::string& body,
                   const httplib::Headers& h) {
        const char* type = "application/json";
        if (method == "POST")
            return take(m_client.Post(path, h, body, type));
        if (method == "PUT")
            return take(m_client.Put(path, h, body, type));
        if (method == "PATCH")
            return take(m_client.Patch(path, h, body, type));
        return take(m_client.Delete(path, h, body, type));
    }

    void fetchCsrfToken() { csrfToken = get("/api/csrf-token").json.value("csrfToken", ""); }

    httplib::Headers headers(bool withToken) const {
        httplib::Headers h;
        std::string cookie;
        for (const auto& [name, value] : cookies)
            cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
        if (!cookie.empty())
            h.emplace("Cookie", cookie);
        if (withToken && !csrfToken.empty())
            h.emplace("x-csrf-token", csrfToken);
        return h;
    }

private:
    Answer take(const httplib::Result& result) {
        Answer answer;
        if (!result)
            return answer;
        answer.status = result->status;
        answer.body = result->body;
        answer.json = Json::parse(result->body, nullptr, false);
        for (std::size_t i = 0; i < result->get_header_value_count("Set-Cookie"); ++i) {
            const std::string header = result->get_header_value("Set-Cookie", i);
            answer.setCookies.push_back(header);
            const std::size_t eq = header.find('=');
            const std::string name = header.substr(0, eq);
            const std::string value = header.substr(eq + 1, header.find(';') - eq - 1);
            if (header.find("Max-Age=0") != std::string::npos)
                cookies.erase(name);
            else
                cookies[name] = value;
        }
        return answer;
    }

    httplib::Client m_client;
};

} // namespace devserver::test
