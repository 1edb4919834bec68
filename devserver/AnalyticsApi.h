#pragma once

#include "Http.h"
#include "State.h"

#include <mutex>
#include <vector>

namespace devserver {

// The product-analytics ingestion endpoint: POST /analytics/events with {"token", "events"}. Accepted
// events are kept in memory; GET /__test/analytics lists them and POST /__test/analytics/clear forgets
// them.
class AnalyticsApi {
public:
    static constexpr std::size_t kKeptEvents = 1000;

    explicit AnalyticsApi(State& state) : m_state(state) {}

    void install(Router& router);
    void installTestHooks(Router& testRouter);

private:
    Reply ingest(const Call& call);

    State& m_state;
    std::mutex m_mutex;
    // Each entry: the batch's token and one event as sent.
    std::vector<Json> m_events;
};

} // namespace devserver
