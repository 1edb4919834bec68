/*
 * Turns child exits, pipe data and expired delays into callbacks on one detached thread built
 * around an epoll set. Callers on other threads queue timers and polled exits under m_mutex and
 * then wake the loop through an eventfd, while a pidfd goes straight into the epoll set. Each turn
 * of the loop handles ready descriptors, then due timers, then polled exits. Callbacks therefore
 * run one at a time, and a slow one holds up the rest.
 */
#include "agent/process/ChildProcessMonitor.h"

#include "agent/process/ChildProcess.h"
#include "agent/process/ChildProcessRegistry.h"
#include "agent/process/CommandGroup.h"

#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quorlai {

namespace {

// With chunksPerWake at 8, one wake reads at most 8 * 16384 = 131072 bytes from a pipe.
constexpr int chunkSize = 16384;
// A busy pipe yields after this many chunks so the other watches get their turn.
constexpr int chunksPerWake = 8;
// How often exits are polled where pidfds are not available.
constexpr int pollIntervalMs = 20;

// Gives -1 both when the kernel refuses and when the headers lack the call, so watchExit needs
// just one fallback, polling.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    Q_UNUSED(pid);
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

// Touched only on the monitor thread: the watch while its read lasts, null afterwards.
struct ChildProcessMonitor::OutputHandle {
    Watch* watch = nullptr;
};

// What an epoll entry points to, through a raw pointer, so a watch must leave the epoll set before
// it is deleted. `exit` is filled for exit watches; `onChunk`, `onEnd` and `handle` for output
// watches. The `new Watch{...}` expressions fill the fields by position, so a new or moved field
// means changing them too.
struct ChildProcessMonitor::Watch {
    enum class Kind { wake, exit, output };
    Kind kind;
    int fd = -1;
    Exit exit;
    std::function<void(QByteArrayView)> onChunk;
    std::function<void()> onEnd;
    std::shared_ptr<OutputHandle> handle;
};

ChildProcessMonitor& ChildProcessMonitor::shared() {
    // Never destroyed: its thread runs until the process ends.
    static auto* monitor = new ChildProcessMonitor;
    return *monitor;
}

ChildProcessMonitor::ChildProcessMonitor() {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epoll < 0 || m_wakeFd < 0)
        qFatal("ChildProcessMonitor: cannot create the watch descriptors: %s", std::strerror(errno));
    m_wakeWatch = new Watch{Watch::Kind::wake, m_wakeFd, {}, {}, {}, {}};
    add(m_wakeWatch);
    m_commandGroupRoot = m_commandGroupRootMade.get_future().share();
    // Started last: run() uses the descriptors, the wake watch and the promise without further
    // synchronization.
    std::thread([this] { run(); }).detach();
}

// Level-triggered, as EPOLLET is not set: a pipe that still holds data is reported again on the
// next wait, which is what lets handle() stop reading part-way.
void ChildProcessMonitor::add(Watch* watch) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = watch;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, watch->fd, &event) != 0)
        qFatal("ChildProcessMonitor: cannot watch a descriptor: %s", std::strerror(errno));
}

// Wakes add up in the eventfd's counter, so several before the loop gets there cost one turn. The
// write can fail on a full counter without harm, since the descriptor is then readable anyway.
void ChildProcessMonitor::wake() {
    const quint64 one = 1;
    [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof one);
}

void ChildProcessMonitor::watchExit(const std::shared_ptr<ChildProcess>& child, bool launcher,
                                    bool adopting) {
    // Holds the child weakly, so watching does not keep the object alive; the pid is copied
    // because reap needs it after the object is gone.
    Exit exit{child->pid(), child, launcher, adopting};
    const int pidfd = openPidfd(child->pid());
    if (pidfd >= 0) {
        // A pidfd of a child that already exited reads as ready at once, so no exit is missed.
        add(new Watch{Watch::Kind::exit, pidfd, std::move(exit), {}, {}, {}});
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_polled.push_back(std::move(exit));
    }
    // The loop may be asleep with no timeout, chosen while m_polled was empty.
    wake();
}

void ChildProcessMonitor::adoptOrphans() {
    std::lock_guard lock(m_adoptionMutex);
    // Only the first and last holder change the flag: with two overlapping launchers the count
    // goes 0, 1, 2, 1, 0, and the flag is set at the first step and cleared at the last.
    if (m_adopting++ == 0)
        ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

void ChildProcessMonitor::stopAdoptingOrphans() {
    std::lock_guard lock(m_adoptionMutex);
    if (--m_adopting == 0)
        ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}

bool ChildProcessMonitor::adoptsOrphans() const {
    std::lock_guard lock(m_adoptionMutex);
    return m_adopting > 0;
}

std::shared_ptr<ChildProcessMonitor::OutputHandle>
ChildProcessMonitor::watchOutput(int fd, std::function<void(QByteArrayView)> onChunk,
                                 std::function<void()> onEnd) {
    auto handle = std::make_shared<OutputHandle>();
    auto* watch = new Watch{Watch::Kind::output, fd, {}, std::move(onChunk), std::move(onEnd), handle};
    // Registered on the monitor thread, so the handle is only ever touched there.
    schedule(std::chrono::steady_clock::duration::zero(), [this, watch] {
        watch->handle->watch = watch;
        add(watch);
    });
    return handle;
}

void ChildProcessMonitor::endOutput(const std::shared_ptr<OutputHandle>& handle) {
    // Queued behind the registration that watchOutput scheduled, so even an immediate call finds
    // the watch in place. A null watch means that the read has already ended.
    schedule(std::chrono::steady_clock::duration::zero(), [this, handle] {
        if (handle->watch)
            finishOutput(handle->watch);
    });
}

// Frees the watch, so callers must not touch it afterwards. The handle is cleared first, which
// turns a later endOutput into a no-op, and `onEnd` is moved out because it runs after the delete.
void ChildProcessMonitor::finishOutput(Watch* watch) {
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, watch->fd, nullptr);
    ::close(watch->fd);
    watch->handle->watch = nullptr;
    auto onEnd = std::move(watch->onEnd);
    delete watch;
    onEnd();
}

void ChildProcessMonitor::schedule(std::chrono::steady_clock::duration delay, std::function<void()> action) {
    {
        std::lock_guard lock(m_mutex);
        // The time is taken under the lock, and equal keys keep their insertion order, so actions
        // with the same delay run in the order they were scheduled.
        m_timers.emplace(std::chrono::steady_clock::now() + delay, std::move(action));
    }
    wake();
}

void ChildProcessMonitor::reap(const Exit& exit) {
    if (auto process = exit.child.lock()) {
        process->handleExit();
    } else {
        // Nobody holds the child any more: still end its group and collect it.
        ::kill(-exit.pid, SIGKILL);
        int status = 0;
        while (::waitpid(exit.pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Must come before stopAdoptingOrphans below, so that the orphans are collected while this
        // launcher still counts as adopting.
        if (exit.launcher && adoptsOrphans())
            ChildProcess::endOrphans();
        ChildProcessRegistry::shared().remove(exit.pid, nullptr);
    }
    if (exit.adopting)
        stopAdoptingOrphans();
}

void ChildProcessMonitor::handle(Watch* watch, unsigned events) {
    switch (watch->kind) {
    case Watch::Kind::wake: {
        quint64 count = 0;
        [[maybe_unused]] const auto read = ::read(m_wakeFd, &count, sizeof count);
        return;
    }
    case Watch::Kind::exit:
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, watch->fd, nullptr);
        ::close(watch->fd);
        reap(watch->exit);
        delete watch;
        return;
    case Watch::Kind::output: {
        Q_UNUSED(events);
        char buffer[chunkSize];
        // An interrupted read uses up a round too. `buffer` is overwritten by the next round, so
        // `onChunk` must copy whatever it wants to keep.
        for (int round = 0; round < chunksPerWake; ++round) {
            const ssize_t count = ::read(watch->fd, buffer, sizeof buffer);
            if (count > 0) {
                watch->onChunk(QByteArrayView(buffer, count));
                continue;
            }
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            // End of file, or a read error that ends the read early.
            finishOutput(watch);
            return;
        }
        return;
    }
    }
}

// Moves the due actions out under the lock and runs them without it, because an action may call
// schedule, which takes the same mutex. What it adds waits for the next turn, even with no delay.
void ChildProcessMonitor::runDueTimers() {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(m_mutex);
        const auto now = std::chrono::steady_clock::now();
        while (!m_timers.empty() && m_timers.begin()->first <= now) {
            due.push_back(std::move(m_timers.begin()->second));
            m_timers.erase(m_timers.begin());
        }
    }
    for (auto& action : due)
        action();
}

void ChildProcessMonitor::pollExits() {
    std::vector<Exit> exited;
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_polled, [&](const Exit& entry) {
            siginfo_t info{};
            // WNOWAIT leaves the child for handleExit to reap.
            if (::waitid(P_PID, id_t(entry.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
                exited.push_back(entry); // gone already: let the reap report -1
                return true;
            }
            // With WNOHANG, waitid also succeeds when the child is still running and leaves si_pid
            // at 0.
            if (info.si_pid != entry.pid)
                return false;
            exited.push_back(entry);
            return true;
        });
    }
    for (const Exit& exit : exited)
        reap(exit);
}

void ChildProcessMonitor::run() {
    // Signals belong to the application's own threads.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    // Off the caller's thread: it may move this process, and clears what ended instances of the
    // app left.
    const QString root = CommandGroup::prepareRoot();
    // Published before the leftovers are cleared, so callers of commandGroupRoot do not wait for
    // that cleanup.
    m_commandGroupRootMade.set_value(root);
    CommandGroup::removeLeftovers(root);

    epoll_event events[32];
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard lock(m_mutex);
            if (!m_timers.empty()) {
                // Rounded up: 0.4 ms left becomes 1 ms, where rounding down to 0 would spin until
                // the timer is due. An overdue timer is clamped to 0, and one beyond a minute just
                // costs an extra turn.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    m_timers.begin()->first - std::chrono::steady_clock::now());
                timeout = int(std::clamp<qint64>(left.count(), 0, 60000));
            }
            // No timer (-1) gives 20 ms, a timer in 5 ms keeps 5, and one in 500 ms is cut to 20.
            if (!m_polled.empty())
                timeout = timeout < 0 ? pollIntervalMs : std::min(timeout, pollIntervalMs);
        }
        const int count = ::epoll_wait(m_epoll, events, 32, timeout);
        for (int i = 0; i < count; ++i)
            handle(static_cast<Watch*>(events[i].data.ptr), events[i].events);
        runDueTimers();
        pollExits();
    }
}

} // namespace quorlai
