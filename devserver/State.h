#pragma once

#include "Accounts.h"
#include "ChatStore.h"

#include <functional>
#include <mutex>
#include <string>

namespace devserver {

using LogSink = std::function<void(const std::string& line)>;

// What the route handlers share; handlers run on the server's thread pool, so take `mutex` first.
struct State {
    State(Clock clock, LogSink sink) : accounts(std::move(clock)), log(std::move(sink)) {}

    std::mutex mutex;
    Accounts accounts;
    ChatStore chat;
    LogSink log;
};

} // namespace devserver
