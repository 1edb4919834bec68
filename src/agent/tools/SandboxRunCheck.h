#pragma once

#include "agent/tools/NestedRepositories.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>

namespace quorlai {

class SandboxStart;

// What the check after a sandboxed run needs: the walk made as it started (every folder's times),
// the repositories as the last check left them (those of that walk before any check), and the
// note in the app's data folder that marks the run unchecked until then. Dropped unchecked (its
// owner went away during the run), the check is made in the background.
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

    // Disarms every nested repository of the run's writable roots that is not as the last check
    // left it (or, before any check, as the run found it), then drops the run's note. The walk
    // runs in the background and lists only what changed.
    static QCoro::Task<> finish(SandboxRunCheck check);

    // After a run outside the sandbox that may write repositories (an approved git write): disarms
    // every nested repository that is not as the last check left it. The walk runs in the
    // background.
    static QCoro::Task<> checkAfterOutsideRun(QStringList writableRoots);

    // The checks of runs whose end an earlier run of the app did not see, done now from their
    // notes: blocking.
    static void finishInterruptedRuns();
};

} // namespace quorlai
