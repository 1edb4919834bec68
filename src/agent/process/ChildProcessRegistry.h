#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <vector>

namespace quorlai {

class ChildProcess;

// Every live child the client started, so that quitting ends them all. Holds the children weakly:
// the table never keeps a child object alive.
class ChildProcessRegistry {
public:
    static ChildProcessRegistry& shared();

    // Called by ChildProcess::spawn.
    void add(const std::shared_ptr<ChildProcess>& child);
    // Drops the entry of `pid` when it belongs to `child` or to a child object that is gone.
    void remove(pid_t pid, const ChildProcess* child);

    // The children whose objects still exist and that have not been reaped yet.
    std::vector<std::shared_ptr<ChildProcess>> liveProcesses() const;

    // At quit: SIGTERM to the group of every live child, 300 ms, then SIGKILL to those still
    // running. Returns at once when nothing was signalled. Blocks the calling thread meanwhile.
    void killAll();

private:
    mutable std::mutex m_mutex;
    std::map<pid_t, std::weak_ptr<ChildProcess>> m_live;
};

} // namespace quorlai
