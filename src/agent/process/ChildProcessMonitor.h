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
    // else directly, so no zombie is left behind.
    void watchExit(const std::shared_ptr<ChildProcess>& child);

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

    ChildProcessMonitor();
    void run();
    void wake();
    void add(Watch* watch);
    void handle(Watch* watch, unsigned events);
    void finishOutput(Watch* watch);
    void runDueTimers();
    void pollExits();
    static void reap(pid_t pid, const std::weak_ptr<ChildProcess>& child);

    std::promise<QString> m_commandGroupRootMade;
    std::shared_future<QString> m_commandGroupRoot;
    int m_epoll = -1;
    int m_wakeFd = -1;
    // The epoll entry refers to it too, but only this pointer keeps it visibly owned.
    Watch* m_wakeWatch = nullptr;

    std::mutex m_mutex; // guards the two tables below
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_timers;
    std::vector<std::pair<pid_t, std::weak_ptr<ChildProcess>>> m_polled;
};

} // namespace quorlai
