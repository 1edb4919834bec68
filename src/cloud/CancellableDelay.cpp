/*
 * Waits on a single-shot timer that a cancellation restarts at zero, so a full wait and a
 * cancelled one both end in the same timeout signal.
 */
#include "cloud/CancellableDelay.h"

#include <QCoro/QCoroSignal>
#include <QTimer>

namespace quorlai {

QCoro::Task<> waitUnlessCancelled(std::chrono::milliseconds delay, CancellationToken cancel) {
    if (cancel.isCancelled())
        co_return;
    QTimer wait;
    wait.setSingleShot(true);
    CancellationRegistration stop(cancel, [&wait] { wait.start(0); });
    wait.start(int(delay.count()));
    co_await qCoro(&wait, &QTimer::timeout);
}

} // namespace quorlai
