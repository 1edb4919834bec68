/*
 * Takes batches of analytics events over HTTP, checks them and keeps the latest ones in memory,
 * where the test routes can list or clear them. A batch is checked in full before its first event
 * is stored, so it is accepted whole or not at all. The handlers share the kept events under a
 * mutex of their own, apart from the state's lock.
 */
#include "AnalyticsApi.h"

namespace devserver {

void AnalyticsApi::install(Router& router) {
    // The handlers capture this object by plain pointer, so it must outlive the router.
    router.add("POST", "/analytics/events", [this](const Call& call) { return ingest(call); });
}

void AnalyticsApi::installTestHooks(Router& testRouter) {
    testRouter.add("GET", "/__test/analytics", [this](const Call&) {
        std::lock_guard lock(m_mutex);
        return Reply::json(200, Json{{"events", m_events}});
    });
    testRouter.add("POST", "/__test/analytics/clear", [this](const Call&) {
        std::lock_guard lock(m_mutex);
        m_events.clear();
        return Reply::json(200, Json{{"success", true}});
    });
}

Reply AnalyticsApi::ingest(const Call& call) {
    const Json& body = call.body;
    const auto token = body.find("token");
    const auto events = body.find("events");
    if (token == body.end() || !token->is_string() || token->get<std::string>().empty())
        return Reply::error(401, "INVALID_TOKEN", "A project token is required");
    if (events == body.end() || !events->is_array())
        return Reply::error(400, "BAD_REQUEST", "\"events\" must be an array");
    for (const Json& event : *events) {
        // On a value that is not an object, find returns end, so it can run ahead of the is_object
        // test.
        const auto name = event.find("event");
        const auto properties = event.find("properties");
        if (!event.is_object() || name == event.end() || !name->is_string() || properties == event.end() ||
            !properties->is_object())
            return Reply::error(400, "BAD_REQUEST", "Each event needs a name and properties");
    }
    {
        std::lock_guard lock(m_mutex);
        for (const Json& event : *events)
            m_events.push_back(
                Json{{"token", *token}, {"event", event["event"]}, {"properties", event["properties"]}});
        // The oldest entries go first: 990 kept and 30 new make 1020, so the first 20 are dropped.
        if (m_events.size() > kKeptEvents)
            m_events.erase(m_events.begin(), m_events.end() - kKeptEvents);
    }
    // The token is not logged.
    m_state.log("devserver: analytics: accepted " + std::to_string(events->size()) + " events");
    return Reply::json(200, Json{{"accepted", events->size()}});
}

} // namespace devserver
