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

private:
    struct Canned {
        std::string method;
        std::string path;
        Reply reply;
    };

    Reply respondNext(const Call& call);
    Reply requests();
    Reply googleToken(const Call& call);
    Reply chatStream(const Call& call);
    Reply chatReply(const Call& call);

    State& m_state;
    Csrf& m_csrf;
    std::mutex m_mutex;
    std::deque<Json> m_requests;
    std::vector<Canned> m_canned;
};

} // namespace devserver
