/*
 * Builds JSON replies, picks the handler for a request and reads and writes cookies. Router keeps
 * exact paths in a map and paths with named segments in a list; the longer find tries the map with
 * the path, then the list with the raw path, and hands back the named values. StreamHold and
 * holdFrom work as a pair: the callback from holdFrom blocks a streamed reply until release is
 * called from another thread.
 */
#include "Http.h"

namespace devserver {

std::string Call::cookie(const std::string& name) const {
    auto it = cookies.find(name);
    return it == cookies.end() ? std::string() : it->second;
}

std::string Call::param(const std::string& key) const {
    return request.get_param_value(key);
}

std::string Call::text(const char* key) const {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

std::string Call::pathParam(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

Reply Reply::json(int status, const Json& value) {
    Reply reply;
    reply.status = status;
    // Names and e-mails come back as sent; a stray invalid byte must not turn the reply into a 500.
    reply.body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    reply.contentType = "application/json";
    return reply;
}

Reply Reply::error(int status, std::string_view code, std::string_view message) {
    return json(status, Json{{"error", code}, {"message", message}});
}

Reply Reply::notFound() {
    return json(404, Json{{"message", "Not found"}});
}

Reply Reply::notAuthenticated() {
    return error(401, "NOT_AUTHENTICATED", "Not authenticated");
}

void StreamHold::release() {
    {
        // The flag changes under the mutex the waiters hold while they test it, so none can miss
        // the change between its test and its wait. Nothing here closes the gate again, so later
        // chunks pass at once.
        std::lock_guard lock(mutex);
        open = true;
    }
    released.notify_all();
}

std::function<bool(std::size_t, httplib::DataSink&)> holdFrom(std::shared_ptr<StreamHold> hold, std::size_t at) {
    // The callback owns a share of the gate, which therefore outlives the stream. With `at` 2,
    // chunks 0 and 1 pass freely and chunk 2 is the first to wait.
    return [hold = std::move(hold), at](std::size_t next, httplib::DataSink& sink) {
        if (next < at)
            return true;
        std::unique_lock lock(hold->mutex);
        while (!hold->open) {
            if (!sink.is_writable())
                return false;
            // The wait gives up the mutex, so release can take it, and ends after 50 ms at the
            // latest, so a client that has gone away is noticed without a release.
            hold->released.wait_for(lock, std::chrono::milliseconds(50));
        }
        return true;
    };
}

namespace {

std::vector<std::string> splitPath(std::string_view path) {
    std::vector<std::string> segments;
    // Starting at 1 skips the leading slash. "/runs/7" gives "runs" and "7"; "/runs/" gives "runs"
    // and an empty segment, so a trailing slash changes the segment count.
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        segments.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return segments;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' without two hex digits after it is copied as it stands. "%2F" becomes 2 * 16 + 15
        // = 47, which is '/'; a '+' stays a plus.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

void Router::add(std::string method, std::string path, Handler handler) {
    // Adding an exact route twice replaces the first handler, while a repeated pattern is appended
    // and the earlier one keeps winning.
    if (path.find("/:") != std::string::npos)
        m_patterns.push_back({std::move(method), splitPath(path), std::move(handler)});
    else
        m_routes[{std::move(method), std::move(path)}] = std::move(handler);
}

const Handler* Router::find(const std::string& method, const std::string& path) const {
    auto it = m_routes.find({method == "HEAD" ? std::string("GET") : method, path});
    return it == m_routes.end() ? nullptr : &it->second;
}

const Handler* Router::find(const std::string& method, const std::string& path, const std::string& rawPath,
                            std::map<std::string, std::string>& params) const {
    if (const Handler* exact = find(method, path))
        return exact;
    const std::string wanted = method == "HEAD" ? std::string("GET") : method;
    // Splitting comes before decoding: "a%2Fb" stays one segment and only its value becomes "a/b".
    const std::vector<std::string> segments = splitPath(rawPath);
    for (const Pattern& pattern : m_patterns) {
        if (pattern.method != wanted || pattern.segments.size() != segments.size())
            continue;
        std::map<std::string, std::string> found;
        bool matches = true;
        for (std::size_t i = 0; i < segments.size() && matches; ++i) {
            const std::string& expected = pattern.segments[i];
            // A named segment takes any text but an empty one. The comma expression stores the
            // decoded value under the name without its colon, then yields true.
            if (expected.starts_with(':'))
                matches =
                    !segments[i].empty() && (found[expected.substr(1)] = percentDecode(segments[i]), true);
            else
                matches = expected == segments[i];
        }
        if (matches) {
            // The caller's map is written only on a full match, so values from a half-matched
            // pattern never reach it; an exact match leaves it untouched.
            params = std::move(found);
            return &pattern.handler;
        }
    }
    return nullptr;
}

std::map<std::string, std::string> parseCookies(const httplib::Request& request) {
    std::map<std::string, std::string> cookies;
    const std::size_t count = request.get_header_value_count("Cookie");
    for (std::size_t i = 0; i < count; ++i) {
        const std::string value = request.get_header_value("Cookie", i);
        std::string_view header = value;
        while (!header.empty()) {
            const std::size_t end = std::min(header.find(';'), header.size());
            std::string_view pair = header.substr(0, end);
            // Without a further ';', end + 1 would lie past the end of the view, which
            // remove_prefix does not allow; the min stops at its size.
            header.remove_prefix(std::min(end + 1, header.size()));
            while (!pair.empty() && pair.front() == ' ')
                pair.remove_prefix(1);
            // Only the first '=' splits, so "a=b=c" gives "a" the value "b=c".
            const std::size_t eq = pair.find('=');
            if (eq == std::string_view::npos || eq == 0)
                continue;
            // The first of two cookies with one name is the more specific one; keep it.
            cookies.emplace(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
        }
    }
    return cookies;
}

bool isStateChanging(std::string_view method) {
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

std::string cookieHeader(std::string_view name, std::string_view value, std::optional<long> maxAge) {
    std::string header = std::string(name) + "=" + std::string(value) + "; Path=/; HttpOnly; SameSite=Lax";
    // Tests whether an age was given, not its value: 0 is still written and makes the browser drop
    // the cookie, while no age leaves a session cookie.
    if (maxAge)
        header += "; Max-Age=" + std::to_string(*maxAge);
    return header;
}

} // namespace devserver
