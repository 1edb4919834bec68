/*
 * Runs the server on a thread of the test process and gives the tests a small HTTP client for it.
 * The TestServer constructor waits until the server has reported its port or failed to start. A
 * Browser request builds its headers from the cookie map, goes out through httplib, is copied into
 * an Answer and finally updates the cookie map for the next request. The log lines are shared
 * between threads under a mutex, the clock offset through an atomic.
 */
#include "TestServer.h"

#include <future>
#include <httplib.h>
#include <regex>
#include <strings.h>

namespace devserver::test {

TestServer::TestServer(bool testHooks) {
    Options options;
    // Port 0 lets the system pick a free one; the real number comes back through the callback
    // given to run().
    options.port = 0;
    options.testHooks = testHooks;
    options.log = [this](const std::string& line) {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
    };
    // After advanceClock(10 min) the server reads a time ten minutes ahead of the real steady
    // clock.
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
        // A promise takes only one value, so -1 is set only if the port was never reported.
        // Without it a failed start would leave the constructor waiting forever.
        if (!ok && !reported)
            bound.set_value(-1);
    });
    m_port = port.get();
}

TestServer::~TestServer() {
    // The thread must be joined before the members go: its callbacks use them, and destroying a
    // joinable std::thread ends the process.
    m_server->stop();
    m_thread.join();
}

std::vector<std::string> TestServer::lines() {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::string TestServer::code(const std::string& kind, const std::string& email) {
    const std::regex pattern("devserver: " + kind + " code for " + email + ": ([0-9]{6})");
    std::string found;
    // Runs through all lines without stopping, so a later code overwrites an earlier one; with no
    // match the result stays empty.
    for (const std::string& line : lines())
        if (std::smatch m; std::regex_match(line, m, pattern))
            found = m[1];
    return found;
}

std::string Answer::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    return {};
}

namespace {

httplib::Headers toHttplib(const Headers& headers) {
    httplib::Headers h;
    for (const auto& [name, value] : headers)
        h.emplace(name, value);
    return h;
}

Answer take(const httplib::Result& result) {
    Answer answer;
    if (!result)
        return answer;
    answer.status = result->status;
    answer.body = result->body;
    // With exceptions off, a body that is not JSON, such as an HTML page, gives a discarded value
    // instead of throwing.
    answer.json = Json::parse(result->body, nullptr, false);
    for (const auto& [name, value] : result->headers) {
        answer.headers.emplace_back(name, value);
        if (strcasecmp(name.c_str(), "Set-Cookie") == 0)
            answer.setCookies.push_back(value);
    }
    return answer;
}

} // namespace

Answer fetch(int port, const std::string& path, const Headers& headers) {
    httplib::Client client("127.0.0.1", port);
    return take(client.Get(path, toHttplib(headers)));
}

Browser::Browser(int port) : m_port(port) {}
Browser::~Browser() = default;

Answer Browser::send(const std::string& method, const std::string& path, const Json& body) {
    if (csrfToken.empty())
        fetchCsrfToken();
    return sendRaw(method, path, body.dump(), headers(true));
}

Answer Browser::sendRaw(const std::string& method, const std::string& path, const std::string& body,
                        const Headers& headers) {
    httplib::Client client("127.0.0.1", m_port);
    const httplib::Headers h = toHttplib(headers);
    const char* type = "application/json";
    if (method == "POST")
        return keepCookies(take(client.Post(path, h, body, type)));
    if (method == "PUT")
        return keepCookies(take(client.Put(path, h, body, type)));
    if (method == "PATCH")
        return keepCookies(take(client.Patch(path, h, body, type)));
    // Any method not named above ends up here and is sent as DELETE.
    return keepCookies(take(client.Delete(path, h, body, type)));
}

Answer Browser::fetchWith(const std::string& path, const Headers& h) {
    return keepCookies(fetch(m_port, path, h));
}

Headers Browser::headers(bool withToken) const {
    Headers h;
    std::string cookie;
    // Joins the cookies in name order, for example "__csrf=abc; token=xyz".
    for (const auto& [name, value] : cookies)
        cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
    if (!cookie.empty())
        h.emplace_back("Cookie", cookie);
    if (withToken && !csrfToken.empty())
        h.emplace_back("x-csrf-token", csrfToken);
    return h;
}

Answer Browser::keepCookies(Answer answer) {
    for (const std::string& header : answer.setCookies) {
        const std::size_t eq = header.find('=');
        const std::string name = header.substr(0, eq);
        // For "__csrf=abc; Path=/" the '=' is at 6 and the ';' at 10, so 10 - 6 - 1 = 3 characters
        // are taken. Without a ';' the count becomes huge and substr stops at the end of the text.
        const std::string value = header.substr(eq + 1, header.find(';') - eq - 1);
        if (header.find("Max-Age=0") != std::string::npos)
            cookies.erase(name);
        else
            cookies[name] = value;
    }
    return answer;
}

} // namespace devserver::test
