#pragma once

#include <condition_variable>
#include <functional>
#include <httplib.h>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devserver {

using Json = nlohmann::json;

// One incoming request as the route handlers see it: the body already read as a JSON object.
struct Call {
    const httplib::Request& request;
    Json body = Json::object();
    std::map<std::string, std::string> cookies;
    // Values of the ":name" segments of a pattern route, percent-decoded.
    std::map<std::string, std::string> params;

    const std::string& method() const { return request.method; }
    const std::string& path() const { return request.path; }
    std::string cookie(const std::string& name) const;
    std::string param(const std::string& key) const;
    // A string field of the body; a missing field or one of another type reads as empty.
    std::string text(const char* key) const;
    std::string pathParam(const std::string& name) const;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string contentType;
    std::vector<std::string> setCookies;
    std::vector<std::pair<std::string, std::string>> headers;
    // A streamed body: sent chunk by chunk (chunked transfer encoding), `chunkDelayMs` apart.
    std::vector<std::string> chunks;
    int chunkDelayMs = 0;
    // Called before chunk `next` is written; false drops the connection.
    std::function<bool(std::size_t next, httplib::DataSink& sink)> beforeChunk;

    static Reply json(int status, const Json& value);
    // A failed reply the client can show: always "message", and "error" as a short code.
    static Reply error(int status, std::string_view code, std::string_view message);
    static Reply notFound();
    static Reply notAuthenticated();
};

// A gate a test opens to let held streams go on.
struct StreamHold {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;

    void release();
};

// A `beforeChunk` that writes nothing from chunk `at` on until `hold` is released or the client goes away.
std::function<bool(std::size_t, httplib::DataSink&)> holdFrom(std::shared_ptr<StreamHold> hold, std::size_t at);

using Handler = std::function<Reply(const Call&)>;

// Method + path dispatch; HEAD is served by the GET handler. A path with ":name" segments is a pattern
// whose segments are matched one by one on the raw (still encoded) path, so "%2F" stays in its segment.
class Router {
public:
    void add(std::string method, std::string path, Handler handler);
    // Exact paths first, then patterns in the order they were added.
    const Handler* find(const std::string& method, const std::string& path, const std::string& rawPath,
                        std::map<std::string, std::string>& params) const;
    const Handler* find(const std::string& method, const std::string& path) const;

private:
    struct Pattern {
        std::string method;
        std::vector<std::string> segments;
        Handler handler;
    };
    std::map<std::pair<std::string, std::string>, Handler> m_routes;
    std::vector<Pattern> m_patterns;
};

std::string percentDecode(std::string_view text);

std::map<std::string, std::string> parseCookies(const httplib::Request& request);
bool isStateChanging(std::string_view method);

// Set-Cookie value for a cookie the client must not read from script.
std::string cookieHeader(std::string_view name, std::string_view value, std::optional<long> maxAge = {});

} // namespace devserver
