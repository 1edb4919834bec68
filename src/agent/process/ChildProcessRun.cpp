#include "agent/process/ChildProcessRun.h"

#include "agent/process/CappedBuffer.h"
#include "agent/process/ChildProcess.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

namespace quorlai {

QCoro::Task<ChildProcessRunResult> followChildProcess(std::shared_ptr<ChildProcess> child,
                                                      std::shared_ptr<CappedBuffer> output,
                                                      std::shared_ptr<CappedBuffer> error,
                                                      double timeLimitSeconds, double timeoutGrace,
                                                      CancellationToken cancellation, double cancelGrace) {
    ChildProcessRunResult result;

    // The timer lives on this coroutine's thread, so the flag needs no lock.
    QTimer timeLimit;
    timeLimit.setSingleShot(true);
    bool* timedOut = &result.timedOut;
    QObject::connect(&timeLimit, &QTimer::timeout, [child, timedOut, timeoutGrace] {
        if (!child->isRunning())
            return;
        *timedOut = true;
        child->terminate(timeoutGrace);
    });
    timeLimit.start(int(std::clamp(std::ceil(timeLimitSeconds * 1000.0), 0.0, 24.0 * 3600 * 1000)));

    // A process that left the child's group may hold the pipes open after the child's exit: the
    // reads end when the time limit passes or Stop comes, whichever is first.
    bool exitedFlag = false;
    bool* exited = &exitedFlag;
    QObject::connect(&timeLimit, &QTimer::timeout, [child, exited] {
        if (*exited)
            child->endOutputReads();
    });
    const CancellationRegistration stop(cancellation, [child, cancelGrace] {
        child->terminate(cancelGrace);
        if (!child->isRunning())
            child->endOutputReads();
    });

    auto drainOutput = child->drainStandardOutput(output);
    auto drainError = child->drainStandardError(error);
    result.exitStatus = co_await child->waitForExit();
    exitedFlag = true;
    if (!timeLimit.isActive() || cancellation.isCancelled())
        child->endOutputReads();
    co_await std::move(drainOutput);
    co_await std::move(drainError);
    timeLimit.stop();
    co_return result;
}

} // namespace quorlai
