/*
 * Joins the boot clock's two fields into one count: 2 s and 5 ns give 2000000005.
 */
#include "platform/SuspendAwareClock.h"

#include <time.h>

namespace quorlai {

std::chrono::nanoseconds suspendAwareNow() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

} // namespace quorlai
