#pragma once

#include <QString>
#include <QUrl>
#include <condition_variable>
#include <functional>
#include <httplib.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorlai::test {

// A loopback HTTP server in this process on a free port. Every request is recorded; the test decides
// the answer through one responder that it may replace between requests.
class HttpTestServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::string body;
        httplib::Headers headers;

        // The header's value; empty when absent. Names compare without regard to case.
        std::string header(const std::string& name) const {
            const auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
        bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
    };
    using Responder = std::function<void(const httplib::Request&, httplib::Response&)>;

    HttpTestServer() {
        const auto respond = [this](const httplib::Request& request, httplib::Response& response) {
            Responder responder;
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back({request.method, request.path, request.body, request.headers});
                responder = m_responder;
            }
            if (responder)
                responder(request, response);
        };
        // One request per connection, so that stopping does not wait out idle keep-alive connections.
        m_server.set_keep_alive_max_count(1);
        m_server.Post(".*", respond);
        m_server.Delete(".*", respond);
        m_server.Get(".*", respond);
        // Bound and listening on return: connections queue until the accept loop runs.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() is a no-op until the accept loop runs, which would leave the destructor waiting forever.
        while (!m_server.is_running())
            std::this_thread::yield();
    }

    ~HttpTestServer() {
        release();
        m_server.stop();
        m_thread.join();
    }
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    int port() const { return m_port; }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QUrl url(const QString& path = QStringLiteral("/mcp")) const { return QUrl(origin() + path); }

    void respond(Responder responder) {
        std::lock_guard lock(m_mutex);
        m_responder = std::move(responder);
    }

    std::vector<Request> requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    // For a reply the server keeps open: blocks the server's worker until the test is over, so that it
    // ends cleanly whether or not the client is still reading.
    void holdOpen() {
        std::unique_lock lock(m_mutex);
        m_released.wait(lock, [this] { return m_isReleased; });
    }
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_isReleased = true;
        }
        m_released.notify_all();
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = -1;
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_isReleased = false;
    Responder m_responder;
    std::vector<Request> m_requests;
};

} // namespace quorlai::test
