#pragma once

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <chrono>

namespace quorlai {

// How long the store waits before it tries a failed request again.
inline constexpr int retryDelayMs = 300;

inline QCoro::Task<> retryPause() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(retryDelayMs));
}

} // namespace quorlai
