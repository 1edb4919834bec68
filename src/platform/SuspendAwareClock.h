#pragma once

#include <chrono>

namespace quorlai {

// Time since boot including time spent suspended (CLOCK_BOOTTIME), so a laptop that slept through
// the night counts the night.
std::chrono::nanoseconds suspendAwareNow();

} // namespace quorlai
