/*
 * Supplies the analytics sink that drops its events, so a session can call track() without a null
 * check.
 */
#include "agent/session/AgentRunAnalytics.h"

namespace quorlai {

namespace {

class NoAnalytics : public AgentRunAnalytics {
public:
    void track(const QString&, const Properties&) override {}
};

} // namespace

std::shared_ptr<AgentRunAnalytics> AgentRunAnalytics::none() {
    return std::make_shared<NoAnalytics>();
}

} // namespace quorlai
