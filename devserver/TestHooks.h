#pragma once

#include "Csrf.h"
#include "Http.h"
#include "State.h"

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

// Endpoints under /__test/ that let the client's tests look inside and steer the service.
class TestHooks {
public:
    static constexpr std::size_t kKeptRequests = 200;

    TestHooks(State& state, Csrf& csrf) : m_state(state), m_csrf(csrf) {}

    void install(Router& router);
    // Keeps the request for GET /__test/requests.
    void record(const httplib::Request& request);
    // The canned reply queued for this request, if any; it is used once.
    std::optional<Reply> takeCanned(const std::string& method, const std::string& path);
    // How long to hold back the reply to this request (0: not at all); a delay is used once.
    int takeDelay(const httplib::Request& request);

private:
    struct Canned {
        std::string method;
        std::string path;
        Reply reply;
    };

    struct Delay {
        std::string method;
        std::string path;
        std::string targetContains;
        int delayMs = 0;
    };

    Reply respondNext(const Call& call);
    Reply delayNext(const Call& call);
    Reply requests();
    Reply googleToken(const Call& call);
    Reply lastCode(const Call& call);
    Reply chatStream(const Call& call);
    Reply chatReply(const Call& call);

    State& m_state;
    Csrf& m_csrf;
    std::mutex m_mutex;
    std::deque<Json> m_requests;
    std::vector<Canned> m_canned;
    std::vector<Delay> m_delays;
};

} // namespace devserver
