/*
 * Maps pids to the children launched under them, so that those still running can be listed or
 * killed together. Entries are weak and do not keep a child alive; liveProcesses turns them into
 * owning pointers, which killAll holds across both of its signals.
 */
#include "agent/process/ChildProcessRegistry.h"

#include "agent/process/ChildProcess.h"

#include <csignal>
#include <unistd.h>

namespace quorlai {

ChildProcessRegistry& ChildProcessRegistry::shared() {
    static auto* registry = new ChildProcessRegistry;
    return *registry;
}

void ChildProcessRegistry::add(const std::shared_ptr<ChildProcess>& child) {
    std::lock_guard lock(m_mutex);
    m_live[child->pid()] = child;
}

// Leaves an entry whose object is alive and is not `child`: the pid may have been reused by a
// newer child. A null `child` thus removes expired entries only.
void ChildProcessRegistry::remove(pid_t pid, const ChildProcess* child) {
    std::lock_guard lock(m_mutex);
    const auto entry = m_live.find(pid);
    if (entry == m_live.end())
        return;
    const auto current = entry->second.lock();
    if (!current || current.get() == child)
        m_live.erase(entry);
}

std::vector<std::shared_ptr<ChildProcess>> ChildProcessRegistry::liveProcesses() const {
    std::vector<std::shared_ptr<ChildProcess>> result;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [pid, weak] : m_live) {
            if (auto child = weak.lock())
                result.push_back(std::move(child));
        }
    }
    // Each child's own lock is taken only after the table's is released.
    std::erase_if(result, [](const auto& child) { return !child->isRunning(); });
    return result;
}

// Blocks the caller for 0.3 seconds between the two signals, unless no SIGTERM could be sent.
void ChildProcessRegistry::killAll() {
    const auto children = liveProcesses();
    bool signalled = false;
    for (const auto& child : children)
        signalled = child->signalGroup(SIGTERM) || signalled;
    if (!signalled)
        return;
    ::usleep(300000);
    for (const auto& child : children)
        child->signalGroup(SIGKILL);
}

} // namespace quorlai
