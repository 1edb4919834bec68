#pragma once

#include <QByteArrayView>
#include <QString>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace quorlai {

class ChildProcess;

// The one thread that watches child processes: their exits (a pidfd each, or, where the kernel
// refuses pidfds, a WNOWAIT poll of exactly those pids), their output pipes and the delayed kills.
// Nothing here ever waits for a pid it did not start.
class ChildProcessMonitor {
public:
    static ChildProcessMonitor& shared();

    // Reaps the child when it exits: through ChildProcess::handleExit while the object exists,
    // else directly, so no zombie is left behind. For a followed child's `launcher`, ends what was
    // taken in from it too; `adopting` gives back its adoptOrphans once that is done.
    void watchExit(const std::shared_ptr<ChildProcess>& child, bool launcher = false, bool adopting = false);

    // While a launcher whose command has no cgroup runs, this process is the subreaper of what that
    // launcher leaves when it is killed, instead of init: taken before the launcher starts, given
    // back when its exit has been handled. Off when none runs, so that what other programs started
    // from the app (a browser) leave goes to init as usual.
    void adoptOrphans();
    void stopAdoptingOrphans();
    bool adoptsOrphans() const;

    // Reads the non-blocking descriptor `fd`, which this call takes over, until end of file or a
    // read error, handing each chunk to `onChunk`; then closes it and calls `onEnd`. Both run on
    // the monitor thread.
    // The returned handle ends the read early through endOutput.
    struct OutputHandle;
    std::shared_ptr<OutputHandle> watchOutput(int fd, std::function<void(QByteArrayView)> onChunk,
                                              std::function<void()> onEnd);

    // Stops a read as if the pipe had ended (closes it and calls its `onEnd`), unless it ended
    // already: for a pipe still held open by a process that left the child's group.
    void endOutput(const std::shared_ptr<OutputHandle>& handle);

    // Runs `action` on the monitor thread once `delay` has passed.
    void schedule(std::chrono::steady_clock::duration delay, std::function<void()> action);

    // Where children get cgroups of their own (CommandGroup); empty where they cannot. Set up on
    // the monitor thread as it starts: the first call may wait for that.
    const QString& commandGroupRoot() const { return m_commandGroupRoot.get(); }

private:
    struct Watch;
    // A child's exit to handle, as watchExit was told.
    struct Exit {
        pid_t pid = 0;
        std::weak_ptr<ChildProcess> child;
        bool launcher = false;
        bool adopting = false;
    };

    ChildProcessMonitor();
    void run();
    void wake();
    void add(Watch* watch);
    void handle(Watch* watch, unsigned events);
    void finishOutput(Watch* watch);
    void runDueTimers();
    void pollExits();
    void reap(const Exit& exit);

    std::promise<QString> m_commandGroupRootMade;
    std::shared_future<QString> m_commandGroupRoot;
    int m_epoll = -1;
    int m_wakeFd = -1;
    // The epoll entry refers to it too, but only this pointer keeps it visibly owned.
    Watch* m_wakeWatch = nullptr;

    std::mutex m_mutex; // guards the two tables below
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_timers;
    std::vector<Exit> m_polled;

    // Guards the count and the subreaper flag it decides, so that a start and the last end agree.
    mutable std::mutex m_adoptionMutex;
    int m_adopting = 0;
};

} // namespace quorlai
