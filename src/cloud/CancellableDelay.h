#pragma once

#include "base/CancellationToken.h"

#include <QCoro/QCoroTask>
#include <chrono>

namespace quorlai {

// Waits on the event loop; a cancellation ends the wait early (it does not throw).
QCoro::Task<> waitUnlessCancelled(std::chrono::milliseconds delay, CancellationToken cancel);

} // namespace quorlai
