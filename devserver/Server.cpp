/*
 * Runs a local HTTP service for a client app and turns the Reply values of its route handlers into
 * httplib responses. Requests enter through serve(), which calls dispatch(): in test mode that
 * records the request and looks for a canned reply, then come the CSRF check, the body parse and
 * the lookup in one of two routers. The handlers share one State, guarded by its mutex. The
 * constructor makes the demo account, restores its sessions and installs the routes; run() then
 * binds and blocks until stop(), which the destructor calls too.
 */
#include "Server.h"

#include "AccountPlan.h"
#include "AccountSupportApi.h"
#include "AnalyticsApi.h"
#include "AgentApi.h"
#include "AuthApi.h"
#include "ChatApi.h"
#include "CloudApi.h"
#include "Csrf.h"
#include "Http.h"
#include "State.h"
#include "SyncedSessionsApi.h"
#include "TestHooks.h"
#include "Text.h"
#include "UpdateApi.h"
#include "UsageTeamsApi.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace devserver {

struct Server::Impl {
    // The clock is read from the options member, since o has been moved from by then. That works
    // because options is declared, and so initialised, before state.
    explicit Impl(Options o)
        : options(std::move(o)),
          state(
              options.clock ? options.clock : [] { return std::chrono::steady_clock::now(); },
              [this](const std::string& line) { log(line); }),
          hooks(state, csrf), analytics(state) {}

    // The mutex keeps lines from different pool threads whole and lets options.log run on one
    // thread at a time. A callback that logs through the server again would deadlock here.
    void log(const std::string& line) {
        std::lock_guard lock(logMutex);
        if (options.log) {
            options.log(line);
        } else {
            std::fputs((line + "\n").c_str(), stdout);
            std::fflush(stdout);
        }
    }

    void install() {
        // The cookie travels in Set-Cookie and its token in the JSON. State-changing /api/
        // requests must bring both back, the token in the Csrf::kHeader header, or dispatch()
        // answers 403.
        api.add("GET", "/api/csrf-token", [this](const Call& call) {
            auto [cookie, token] = csrf.issue(call.cookie(Csrf::kCookie));
            Reply reply = Reply::json(200, Json{{"csrfToken", token}});
            reply.setCookies.push_back(cookieHeader(Csrf::kCookie, cookie));
            return reply;
        });
        addAuthRoutes(api, state);
        addChatRoutes(api, state);
        addCloudRoutes(api, testRoutes, state, options.testHooks);
        addAccountSupportRoutes(api, testRoutes, state, options.testHooks);
        analytics.install(api);
        agent.addRoutes(api);
        updates.install(api);
        addUsageAndTeamRoutes(api, testRoutes, state, options.testHooks);
        if (!options.agentScript.is_null())
            agent.setScript(options.agentScript);
        // The demo streams at a readable pace; tests get every chunk at once unless they ask otherwise.
        state.chat.stream.delayMs = options.testHooks ? 0 : 30;
        // With test hooks off these routes are never added, and dispatch() also answers 404 for a
        // /__test/ path before it looks at testRoutes.
        if (options.testHooks) {
            hooks.install(testRoutes);
            addAccountTestRoutes(testRoutes, state);
            analytics.installTestHooks(testRoutes);
            agent.addTestRoutes(testRoutes);
            updates.installTestHooks(testRoutes);
            addSyncedSessionTestRoutes(testRoutes, state);
        }

        // httplib's own patterns match everything, so that dispatch() alone decides on routes,
        // 404s and checks.
        auto entry = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
        http.Get(".*", entry);
        http.Post(".*", entry);
        http.Put(".*", entry);
        http.Patch(".*", entry);
        http.Delete(".*", entry);
        http.Options(".*", entry);
        // A request with neither Content-Length nor chunked encoding has no body (Qt sends a body-less
        // custom-verb request so), but httplib would wait for the connection to close: serve it right away.
        http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
                return httplib::Server::HandlerResponse::Unhandled;
            // Handled tells httplib that the response is complete, so it neither reads a body nor
            // routes the request to serve() a second time.
            serve(req, res);
            return httplib::Server::HandlerResponse::Handled;
        });
        http.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
            log("devserver: " + printable(req.method) + " " + printable(req.path) + " " +
                std::to_string(res.status));
        });
        // httplib's default also sets SO_REUSEPORT, which lets a second server share the port unnoticed.
        http.set_socket_options([](socket_t sock) {
            // SO_REUSEADDR lets a restarted server bind its port again while old connections are
            // still in TIME_WAIT.
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        // One request per connection: an idle keep-alive connection would hold up stop() for seconds.
        http.set_keep_alive_max_count(1);
    }

    // The order matters: a delay is claimed on arrival, the reply is computed next, and only then
    // does the thread sleep. A held-back reply thus shows the state at arrival, and a later
    // request can be answered first.
    void serve(const httplib::Request& req, httplib::Response& res) {
        const int delayMs = options.testHooks && !req.path.starts_with("/__test/") ? hooks.takeDelay(req) : 0;
        Reply reply;
        try {
            reply = dispatch(req);
        } catch (const std::exception&) {
            // Handlers may throw on odd input, as nlohmann's value() does when a field has the
            // wrong type. The client gets a plain 500 without the exception's text.
            reply = Reply::error(500, "INTERNAL", "Internal error");
        }
        if (delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        // Runs before the response goes out, so a session started by this request is handed to the
        // file before the client learns of it.
        keepDemoSessions();
        res.status = reply.status;
        // httplib's set_header adds to a multimap, so several Set-Cookie lines stand side by side.
        for (const std::string& cookie : reply.setCookies)
            res.set_header("Set-Cookie", cookie);
        for (const auto& [name, value] : reply.headers)
            res.set_header(name, value);
        if (!reply.chunks.empty()) {
            // The provider runs after serve() has returned, so it must own what it sends. The
            // shared pointer spares copying the chunks whenever httplib copies the callable.
            auto chunks = std::make_shared<std::vector<std::string>>(std::move(reply.chunks));
            const int delayMs = reply.chunkDelayMs;
            res.set_chunked_content_provider(
                reply.contentType,
                [chunks, delayMs, before = reply.beforeChunk, next = std::size_t(0)](std::size_t,
                                                                                    httplib::DataSink& sink) mutable {
                    // Each call sends one chunk. With 3 chunks, calls with next at 0, 1 and 2
                    // write, and the fourth ends the stream.
                    if (next == chunks->size()) {
                        sink.done();
                        return true;
                    }
                    // The callback gets the index of the chunk about to go out and may block or
                    // write to the sink itself. When it returns false, the stream is broken off
                    // without a proper end.
                    if (before && !before(next, sink))
                        return false;
                    // No pause comes before the first chunk: 10 chunks with a delay of 30 ms take
                    // 9 pauses, 270 ms.
                    if (next > 0 && delayMs > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                    const std::string& chunk = (*chunks)[next++];
                    return sink.write(chunk.data(), chunk.size());
                });
        } else if (gzipped(req, reply)) {
            // gzipped() has already replaced reply.body with compressed bytes, so this header must
            // go with it.
            res.set_header("Content-Encoding", "gzip");
            res.set_header("Vary", "Accept-Encoding");
            // With a parameter the type is not one httplib compresses again.
            res.set_content(reply.body, "application/json; charset=utf-8");
        } else if (reply.contentType == "application/json") {
            // Below gzip's threshold a reply goes out as it is, as a web server sends it: httplib would
            // brotli it at its slowest level, a few milliseconds of setting up for a few bytes.
            res.set_content(reply.body, "application/json; charset=utf-8");
        } else if (!reply.body.empty() || !reply.contentType.empty()) {
            res.set_content(reply.body, reply.contentType.c_str());
        }
    }

    // A large JSON reply goes out compressed as a web server would send it, at gzip's usual level: httplib's
    // own choice, brotli at its slowest level, spent a third of a second on a long conversation.
    static bool gzipped(const httplib::Request& req, Reply& reply) {
        constexpr std::size_t smallest = 1024;
        if (reply.contentType != "application/json" || reply.body.size() < smallest ||
            req.get_header_value("Accept-Encoding").find("gzip") == std::string::npos)
            return false;
        // Zeroing leaves the allocator fields null, which makes zlib use its default allocators.
        z_stream stream{};
        // 16 over the window bits: a gzip header and trailer.
        if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        // deflateBound() gives the worst-case size for a single pass, so one deflate() call with
        // Z_FINISH can take all the input. It has to follow deflateInit2(), whose settings it
        // depends on.
        std::string out(deflateBound(&stream, uLong(reply.body.size())), '\0');
        stream.next_in = reinterpret_cast<Bytef*>(reply.body.data());
        stream.avail_in = uInt(reply.body.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = uInt(out.size());
        const int result = deflate(&stream, Z_FINISH);
        out.resize(stream.total_out);
        deflateEnd(&stream);
        if (result != Z_STREAM_END)
            return false;
        // The body is replaced only on success. On every false return it is untouched, and serve()
        // sends it uncompressed.
        reply.body = std::move(out);
        return true;
    }

    // Reads one token per line and attaches each to the demo account. A file that does not exist
    // yet yields no lines. It needs demoId, so the constructor calls it after creating the
    // account.
    void restoreDemoSessions() {
        if (options.demoSessionFile.empty() || demoId == 0)
            return;
        std::ifstream in(options.demoSessionFile);
        std::lock_guard lock(state.mutex);
        for (std::string token; std::getline(in, token);)
            state.accounts.adoptSession(token, demoId);
        // Taken as the baseline, so that the first reply does not rewrite an unchanged file.
        keptSessions = state.accounts.sessionsOf(demoId);
    }

    // Called for each reply, but writes only when the session list has changed. The list is copied
    // under the state's mutex and written under sessionFileMutex alone, so a slow disk does not
    // hold up the handlers.
    void keepDemoSessions() {
        if (options.demoSessionFile.empty() || demoId == 0)
            return;
        std::vector<std::string> sessions;
        {
            std::lock_guard lock(state.mutex);
            sessions = state.accounts.sessionsOf(demoId);
        }
        std::lock_guard lock(sessionFileMutex);
        if (sessions == keptSessions)
            return;
        keptSessions = sessions;
        // The mode given to open() counts only when the file is created; fchmod() narrows one that
        // already exists with wider rights.
        const int fd =
            ::open(options.demoSessionFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        ::fchmod(fd, 0600);
        std::string text;
        for (const std::string& token : sessions)
            text += token + "\n";
        [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
        ::close(fd);
    }

    // A canned reply is returned before the CSRF and body checks, so a test can queue an answer
    // for a request that would otherwise be refused.
    Reply dispatch(const httplib::Request& req) {
        const bool testPath = req.path.starts_with("/__test/");
        if (testPath && !options.testHooks)
            return Reply::notFound();
        if (options.testHooks && !testPath) {
            // Recording comes first, so requests answered by a canned reply or refused further
            // down are listed as well.
            hooks.record(req);
            if (auto canned = hooks.takeCanned(req.method, req.path))
                return std::move(*canned);
        }

        // The body starts as an empty object, so handlers can look up fields even when the request
        // had none.
        Call call{req, Json::object(), parseCookies(req)};
        const bool underApi = req.path.starts_with("/api/");
        if (underApi && isStateChanging(req.method) &&
            !csrf.accepts(call.cookie(Csrf::kCookie), req.get_header_value(Csrf::kHeader)))
            return Reply::error(403, "EBADCSRFTOKEN", "invalid csrf token");
        // A multipart body is read by httplib into req.files; only other bodies must be JSON objects.
        if (!req.body.empty() && !req.is_multipart_form_data()) {
            // With exceptions off, malformed text gives a discarded value, which is not an object.
            // So both "{" and the valid JSON "[1]" end in the 400 below.
            call.body = Json::parse(req.body, nullptr, false);
            if (!call.body.is_object())
                return Reply::error(400, "BAD_REQUEST", "The request body must be a JSON object");
        }
        const Router& routes = testPath ? testRoutes : api;
        // req.path is percent-decoded, while this keeps the encoding: for "/api/a%2Fb?x=1" the raw
        // path is "/api/a%2Fb" and req.path is "/api/a/b".
        const std::string rawPath = req.target.substr(0, req.target.find('?'));
        if (const Handler* handler = routes.find(req.method, req.path, rawPath, call.params))
            return (*handler)(call);
        return Reply::notFound();
    }

    // Members are built in this order, and it matters: the state's log sink uses options and
    // logMutex, and hooks, analytics and agent are constructed from state, hooks from csrf too.
    Options options;
    std::mutex logMutex;
    Csrf csrf;
    State state;
    TestHooks hooks;
    AnalyticsApi analytics;
    AgentApi agent{state};
    UpdateApi updates;
    Router api;
    Router testRoutes;
    httplib::Server http;

    // Stays 0 without a demo account, which turns session keeping off. It is set before any
    // request runs, so it is read without a lock.
    std::int64_t demoId = 0;
    std::mutex sessionFileMutex;
    std::vector<std::string> keptSessions;

    // Guards stopRequested and makes run()'s check of it and the setting of serving one step, so
    // stop() cannot slip in between.
    std::mutex runMutex;
    // Never reset: once stopped, a server does not serve again, and a later run() returns true
    // without accepting requests.
    bool stopRequested = false;
    std::atomic<bool> serving = false;
};

Server::Server(Options options) : m_impl(std::make_unique<Impl>(std::move(options))) {
    const Options& o = m_impl->options;
    if (!o.demoEmail.empty()) {
        if (!isPlausibleEmail(o.demoEmail))
            throw std::invalid_argument("the demo e-mail address is not valid");
        if (codePointCount(o.demoPassword) < 8)
            throw std::invalid_argument("the demo password must have at least 8 characters");
        // No lock is needed for the accounts yet, because no request can arrive before run().
        m_impl->demoId =
            m_impl->state.accounts.create({o.demoEmail, o.demoPassword, "Demo User", "Demo", "User", true})
                .id;
        m_impl->restoreDemoSessions();
    }
    m_impl->install();
}

// A thread inside run() must have returned before the object goes, because run() still uses m_impl
// after listening ends.
Server::~Server() {
    stop();
}

bool Server::run(const std::function<void(int)>& onListening) {
    httplib::Server& http = m_impl->http;
    int port = m_impl->options.port;
    if (port == 0)
        port = http.bind_to_any_port("127.0.0.1");
    else if (!http.bind_to_port("127.0.0.1", port))
        port = -1;
    if (port < 0)
        return false;
    m_impl->log("devserver: listening on http://127.0.0.1:" + std::to_string(port));
    if (onListening)
        onListening(port);
    {
        // A stop() that came earlier, even from onListening, is noticed here. It counts as a
        // normal end, hence true.
        std::lock_guard lock(m_impl->runMutex);
        if (m_impl->stopRequested)
            return true;
        m_impl->serving = true;
    }
    const bool ok = http.listen_after_bind();
    m_impl->serving = false;
    return ok;
}

// If run() has not reached its check, serving is false, the wait is skipped and run() sees the
// flag. If it has passed the check, this waits until httplib accepts connections, or until
// listening has failed and serving is false again.
void Server::stop() {
    {
        std::lock_guard lock(m_impl->runMutex);
        m_impl->stopRequested = true;
    }
    // httplib ignores stop() until its accept loop has begun; that moment follows run()'s check closely.
    while (m_impl->serving && !m_impl->http.is_running())
        std::this_thread::yield();
    m_impl->http.stop();
}

} // namespace devserver
