#include "agent/session/AgentRunAnalytics.h"

#include <mutex>

namespace quorlai {

namespace {

class NoAnalytics : public AgentRunAnalytics {
public:
    void track(const QString&, const Properties&) override {}
};

std::mutex& lock() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<AgentRunAnalytics>& slot() {
    static std::shared_ptr<AgentRunAnalytics> analytics = std::make_shared<NoAnalytics>();
    return analytics;
}

} // namespace

std::shared_ptr<AgentRunAnalytics> AgentRunAnalytics::shared() {
    std::lock_guard guard(lock());
    return slot();
}

void AgentRunAnalytics::setShared(std::shared_ptr<AgentRunAnalytics> analytics) {
    std::lock_guard guard(lock());
    slot() = analytics ? std::move(analytics) : std::make_shared<NoAnalytics>();
}

} // namespace quorlai
