#pragma once

#include "agent/tools/NestedRepositories.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>

namespace quorlai {

class SandboxStart;

// What the check after a sandboxed run needs: the walk made as it started (the nested
// repositories, every folder's times), and the note in the app's data folder that marks the
// run unchecked until then. Dropped unchecked (its owner went away during the run), the check
// is made in the background.
struct SandboxRunCheck {
    struct State;
    std::shared_ptr<State> state;
    // The run's start, which holds its network stack until the run is checked.
    std::shared_ptr<SandboxStart> start;

    // The check of a run about to start in `writableRoots`, walked as `walk`: notes the run as
    // unchecked.
    static SandboxRunCheck begin(std::shared_ptr<const NestedRepositories::Snapshot> walk,
                                 QStringList writableRoots);

    // The run did not start: nothing to check, and its note goes.
    void cancel();

    // Disarms every nested repository of the run's writable roots that was not there (or not the
    // same) when the run started, then drops the run's note. The walk runs in the background and
    // lists only what changed.
    static QCoro::Task<> finish(SandboxRunCheck check);

    // The checks of runs whose end an earlier run of the app did not see, done now from their
    // notes: blocking.
    static void finishInterruptedRuns();
};

} // namespace quorlai
