#pragma once

#include "base/CancellationToken.h"

#include <QCoro/QCoroTask>
#include <memory>

namespace quorlai {

class CappedBuffer;
class ChildProcess;

struct ChildProcessRunResult {
    int exitStatus = -1;
    bool timedOut = false; // the time limit fired while the child still ran
};

// Follows a started child to its end: drains both pipes into the buffers while waiting for the
// exit, terminates the child (with `timeoutGrace` before SIGKILL) when `timeLimitSeconds` pass,
// and with `cancelGrace` when `cancellation` fires. A child that finished first is never marked
// as timed out. The reads of the pipes never outlast the time limit or a Stop.
QCoro::Task<ChildProcessRunResult> followChildProcess(std::shared_ptr<ChildProcess> child,
                                                      std::shared_ptr<CappedBuffer> output,
                                                      std::shared_ptr<CappedBuffer> error,
                                                      double timeLimitSeconds, double timeoutGrace,
                                                      CancellationToken cancellation, double cancelGrace);

} // namespace quorlai
