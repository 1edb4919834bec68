#include "agent/process/ChildProcess.h"

#include "agent/process/CappedBuffer.h"
#include "agent/process/ChildProcessMonitor.h"
#include "agent/process/ChildProcessRegistry.h"
#include "agent/process/CommandGroup.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quorlai {

namespace {

void closeQuietly(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Keeps pipe ends off descriptors 0 to 2, so that placing them there in the child can never
// overwrite another pipe end (the application may run with a standard stream closed).
int aboveStandardStreams(int fd) {
    if (fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

struct Pipe {
    int read = -1;
    int write = -1;

    int open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return errno;
        read = aboveStandardStreams(fds[0]);
        write = aboveStandardStreams(fds[1]);
        return read < 0 || write < 0 ? EMFILE : 0;
    }
    void close() {
        closeQuietly(read);
        closeQuietly(write);
    }
};

void setNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// argv and envp as NULL-terminated arrays over storage that outlives the spawn.
struct CStrings {
    std::vector<QByteArray> storage;
    std::vector<char*> pointers;

    explicit CStrings(const QStringList& texts) {
        storage.reserve(texts.size());
        for (const QString& text : texts)
            storage.push_back(text.toLocal8Bit());
        for (QByteArray& bytes : storage)
            pointers.push_back(bytes.data());
        pointers.push_back(nullptr);
    }
};

// Puts `bytes` into a pipe whose read end the child gets as descriptor 3. The bytes fit in the
// pipe's buffer, so the write never waits for a reader. -1 on failure.
int descriptorThreeSource(const QByteArray& bytes) {
    int fds[2];
    if (bytes.size() > 60000 || ::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const bool written = ::write(fds[1], bytes.constData(), size_t(bytes.size())) == bytes.size();
    ::close(fds[1]);
    // Never descriptor 3 itself, so that placing it there is a real dup2 that clears close-on-exec.
    const int read = ::fcntl(fds[0], F_DUPFD_CLOEXEC, 4);
    ::close(fds[0]);
    if (!written && read >= 0) {
        ::close(read);
        return -1;
    }
    return read;
}

// What the launcher and its child need, all made before the fork: after it, in a copy of a
// process with other threads, only async-signal-safe calls are made and nothing is allocated.
struct LaunchPlan {
    const char* path;
    char* const* argv;
    char* const* envp;
    const char* directory;
    int input, output, error; // the child's ends of its three pipes
    int extra;                // becomes descriptor 3 of the child, or -1
    int status;               // close-on-exec: an errno is written here when starting fails
    int control;              // the launcher reads signal numbers from here; its end means stop
    int group;                // the command's cgroup.procs, which the launcher enters; or -1
    const int* passed;        // placed from 4 on (from 3 without `extra`), each above all those places
    int passedCount;
    bool marked = false; // a launcher's command runs under `mark` (see launcherMark)
    rlimit mark{};
};

void writeErrno(int fd, int error) {
    [[maybe_unused]] const ssize_t written = ::write(fd, &error, sizeof error);
}

void closeAllBut(int kept) {
    if (kept > 0)
        ::close_range(0, unsigned(kept - 1), 0);
    ::close_range(unsigned(kept + 1), ~0U, 0);
}

[[noreturn]] void execCommand(const LaunchPlan& plan) {
    ::dup2(plan.input, 0);
    ::dup2(plan.output, 1);
    ::dup2(plan.error, 2);
    const int firstPassed = plan.extra >= 0 ? 4 : 3;
    const int firstFree = firstPassed + plan.passedCount;
    int status = plan.status;
    if (status < firstFree)
        status = ::fcntl(status, F_DUPFD_CLOEXEC, firstFree);
    if (plan.extra >= 0)
        ::dup2(plan.extra, 3);
    for (int index = 0; index < plan.passedCount; ++index)
        ::dup2(plan.passed[index], firstPassed + index);
    if (status > firstFree)
        ::close_range(unsigned(firstFree), unsigned(status - 1), 0);
    ::close_range(unsigned(status + 1), ~0U, 0);
    if (::chdir(plan.directory) != 0) {
        writeErrno(status, errno);
        ::_exit(127);
    }
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.path, plan.argv, plan.envp);
    writeErrno(status, errno);
    ::_exit(127);
}

// Calls `onNumber` with each number in `text`; a number cut off at its end counts only when `complete`.
template <typename OnNumber>
void parseEach(const char* text, ssize_t size, bool complete, OnNumber&& onNumber) {
    long number = -1;
    for (ssize_t i = 0; i < size; ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            number = (number < 0 ? 0 : number * 10) + (text[i] - '0');
        } else {
            if (number > 0)
                onNumber(number);
            number = -1;
        }
    }
    if (complete && number > 0)
        onNumber(number);
}

// Writes the decimal digits of `number` (> 0) at `at`; how many. Async-signal-safe.
int writeDigits(char* at, long number) {
    char reversed[24];
    int length = 0;
    for (; number > 0 && length < 20; number /= 10)
        reversed[length++] = char('0' + number % 10);
    for (int i = 0; i < length; ++i)
        at[i] = reversed[length - 1 - i];
    return length;
}

// The parent of `pid` as its /proc stat tells, or -1. Async-signal-safe.
long parentOf(long pid) {
    char stat[64] = "/proc/";
    int end = 6 + writeDigits(stat + 6, pid);
    for (const char c : "/stat")
        stat[end++] = c;
    const int file = ::open(stat, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return -1;
    char text[512];
    const ssize_t got = ::read(file, text, sizeof text);
    ::close(file);
    // "pid (name) state ppid ...": the name may hold anything, so read after its last ')'.
    ssize_t close = -1;
    for (ssize_t i = 0; i < got; ++i) {
        if (text[i] == ')')
            close = i;
    }
    if (close < 0 || close + 4 >= got)
        return -1;
    // Only that field: later ones may not fit in a long.
    ssize_t fieldEnd = close + 4;
    while (fieldEnd < got && text[fieldEnd] != ' ')
        ++fieldEnd;
    long parent = -1;
    parseEach(text + close + 4, fieldEnd - close - 4, true, [&](long value) { parent = value; });
    return parent;
}

// Calls `onChild` with each child of `parent` that the process table lists. Async-signal-safe and
// allocates nothing: the launcher calls it too.
template <typename OnChild> void forEachChildInTable(pid_t parent, OnChild&& onChild) {
    const int table = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (table < 0)
        return;
    alignas(8) char entries[8192];
    for (;;) {
        const long size = ::syscall(SYS_getdents64, table, entries, sizeof entries);
        if (size <= 0)
            break;
        for (long offset = 0; offset < size;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(entries + offset);
            offset += entry->d_reclen;
            int length = 0;
            while (entry->d_name[length] >= '0' && entry->d_name[length] <= '9' && length < 20)
                ++length;
            if (length == 0 || entry->d_name[length] != '\0')
                continue;
            long pid = 0;
            parseEach(entry->d_name, length, true, [&](long value) { pid = value; });
            if (pid > 0 && parentOf(pid) == parent)
                onChild(pid_t(pid));
        }
    }
    ::close(table);
}

// Sends SIGKILL to every child of this (single-threaded) process, as the kernel lists them, or
// from the process table where it does not. How many took it: a child that changed its user (a
// set-user-ID program) cannot be signalled.
int killChildren(pid_t self) {
    int signalled = 0;
    const auto killOne = [&signalled](long pid) {
        if (::kill(pid_t(pid), SIGKILL) == 0)
            ++signalled;
    };
    char path[64] = "/proc/self/task/";
    int at = 16 + writeDigits(path + 16, self);
    for (const char c : "/children")
        path[at++] = c;

    const int list = ::open(path, O_RDONLY | O_CLOEXEC);
    if (list >= 0) {
        char text[8192];
        const ssize_t size = ::read(list, text, sizeof text);
        ::close(list);
        // A full buffer may end inside a number: that one waits for the next round.
        if (size >= 0) {
            parseEach(text, size, size < ssize_t(sizeof text), killOne);
            return signalled;
        }
    }
    forEachChildInTable(self, killOne);
    return signalled;
}

// Kills and reaps every process left under this one until none is: killing one hands its own
// children to this process, the subreaper. Children it cannot signal are left (to init, once
// this process ends) rather than waited for. `commandStatus` gets the command's wait status if
// it is reaped here.
void endEverything(pid_t self, pid_t command, int* commandStatus) {
    for (;;) {
        const bool signalled = killChildren(self) > 0;
        int raw = 0;
        const pid_t reaped = ::waitpid(-1, &raw, signalled ? 0 : WNOHANG);
        if (reaped < 0 && errno == EINTR)
            continue;
        if (reaped <= 0)
            return;
        if (reaped == command)
            *commandStatus = raw;
    }
}

[[noreturn]] void runLauncher(const LaunchPlan& plan) {
    ::setpgid(0, 0);
    // Into the command's own cgroup before the command exists: all it ever starts is born inside.
    if (plan.group >= 0) {
        [[maybe_unused]] const ssize_t moved = ::write(plan.group, "0", 1);
        ::close(plan.group);
    }
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    ::prctl(PR_SET_NAME, "quorlai-launch", 0, 0, 0);
    // Orphans of the command's come back here instead of to init.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
        writeErrno(plan.status, errno);
        ::_exit(127);
    }
    // A bare clone: the command's side only execs, and glibc's fork handlers are not needed.
    const pid_t command = pid_t(::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr));
    if (command == 0) {
        ::setpgid(0, 0);
        // The mark (launcherMark), before anything of the command's runs, so that nothing it starts
        // is ever without it. Here, not in the launcher: a live launcher never looks like an orphan.
        if (plan.marked && ::setrlimit(RLIMIT_RTTIME, &plan.mark) != 0) {
            writeErrno(plan.status, errno);
            ::_exit(127);
        }
        // The app learns the command's group before the command runs: it can then end it without
        // the launcher, which the command may stop or kill.
        const auto group = static_cast<int32_t>(::syscall(SYS_getpid));
        [[maybe_unused]] const ssize_t told = ::send(plan.control, &group, sizeof group, MSG_NOSIGNAL);
        execCommand(plan);
    }
    if (command < 0) {
        writeErrno(plan.status, errno);
        ::_exit(127);
    }
    // Also here, so that no signal for the command's group comes before the group exists.
    ::setpgid(command, command);
    closeAllBut(plan.control);

    sigset_t watched;
    sigemptyset(&watched);
    for (const int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaddset(&watched, signal);
    const int signals = ::signalfd(-1, &watched, SFD_CLOEXEC);
    const pid_t self = ::getpid();
    int status = 0;
    bool running = signals >= 0;
    const auto pass = [&](int signal) {
        if (running)
            ::kill(-command, signal);
    };
    while (running) {
        pollfd waits[2] = {{signals, POLLIN, 0}, {plan.control, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0)
            continue;
        if (waits[0].revents) {
            signalfd_siginfo info{};
            if (::read(signals, &info, sizeof info) == ssize_t(sizeof info) && info.ssi_signo != SIGCHLD)
                pass(int(info.ssi_signo));
            int raw = 0;
            for (pid_t reaped; (reaped = ::waitpid(-1, &raw, WNOHANG)) > 0;) {
                if (reaped == command) {
                    status = raw;
                    running = false;
                }
            }
        }
        if (running && waits[1].revents) {
            unsigned char asked[16];
            const ssize_t size = ::read(plan.control, asked, sizeof asked);
            if (size < 0 && errno == EINTR)
                continue;
            // The app is gone, or its handle on this child: nothing follows the command any more.
            if (size <= 0)
                break;
            for (ssize_t i = 0; i < size && running; ++i) {
                pass(asked[i]);
                if (asked[i] == SIGKILL)
                    running = false;
            }
        }
    }
    endEverything(self, command, &status);
    ::_exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
}

// What the child wrote to `status` when it could not start its program, or 0 once it did (its copy
// of the pipe closes on exec). Closes the pipe.
int execFailure(Pipe& status) {
    int failure = 0;
    ssize_t got;
    do {
        got = ::read(status.read, &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    status.close();
    return got == ssize_t(sizeof failure) ? failure : 0;
}

void reap(pid_t child) {
    int ignored;
    while (::waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
    }
}

// Starts the launcher; its pid, or throws SpawnError. `control` gets the app's end of the
// launcher's control socket, `commandGroup` the command's process group (0 when not known).
pid_t startLauncher(const QString& executable, LaunchPlan plan, int* control, pid_t* commandGroup) {
    Pipe status;
    int sockets[2];
    if (const int failure = status.open())
        throw ChildProcess::SpawnError(executable, failure);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        const int failure = errno;
        status.close();
        throw ChildProcess::SpawnError(executable, failure);
    }
    int controlRead = aboveStandardStreams(sockets[1]);
    plan.status = status.write;
    plan.control = controlRead;
    const pid_t launcher = ::fork();
    if (launcher == 0)
        runLauncher(plan);
    const int forkFailure = errno;
    closeQuietly(status.write);
    closeQuietly(controlRead);
    if (launcher < 0) {
        status.close();
        ::close(sockets[0]);
        throw ChildProcess::SpawnError(executable, forkFailure);
    }
    if (const int failure = execFailure(status)) {
        ::close(sockets[0]);
        reap(launcher);
        throw ChildProcess::SpawnError(executable, failure);
    }
    // The command's group, which the command sent before it started.
    int32_t group = 0;
    ssize_t got;
    do {
        got = ::recv(sockets[0], &group, sizeof group, MSG_WAITALL);
    } while (got < 0 && errno == EINTR);
    *commandGroup = got == ssize_t(sizeof group) ? pid_t(group) : 0;
    *control = sockets[0];
    return launcher;
}

// Starts the child as posix_spawn would, but inside its cgroup from the start, so that all it
// starts is born there. 0, or the errno of what failed.
int startInGroup(const LaunchPlan& plan, pid_t* pid) {
    Pipe status;
    if (const int failure = status.open())
        return failure;
    LaunchPlan placed = plan;
    placed.status = status.write;
    // A signal between the fork and the reset of the handlers would run the app's handler in the child.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    // vfork, as posix_spawn does: copying the app's page tables would cost the caller milliseconds.
    // The child shares this memory until its exec and only makes system calls meanwhile.
    const pid_t child = ::vfork();
    if (child == 0) {
        ::setpgid(0, 0);
        [[maybe_unused]] const ssize_t moved = ::write(placed.group, "0", 1);
        execCommand(placed);
    }
    const int forkFailure = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    closeQuietly(status.write);
    if (child < 0) {
        status.close();
        return forkFailure;
    }
    if (const int failure = execFailure(status)) {
        reap(child);
        return failure;
    }
    *pid = child;
    return 0;
}

// posix_spawn, for a child without a cgroup of its own. 0, or the errno of what failed.
int startPlain(const LaunchPlan& plan, pid_t* pid) {
    const int firstPassed = plan.extra >= 0 ? 4 : 3;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, plan.input, 0);
    posix_spawn_file_actions_adddup2(&actions, plan.output, 1);
    posix_spawn_file_actions_adddup2(&actions, plan.error, 2);
    if (plan.extra >= 0)
        posix_spawn_file_actions_adddup2(&actions, plan.extra, 3);
    for (int index = 0; index < plan.passedCount; ++index)
        posix_spawn_file_actions_adddup2(&actions, plan.passed[index], firstPassed + index);
    posix_spawn_file_actions_addchdir_np(&actions, plan.directory);
    // Nothing of the application's but the three pipes (and the descriptors asked for) reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, firstPassed + plan.passedCount);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attributes, &mask);

    const int failure = ::posix_spawn(pid, plan.path, &actions, &attributes, plan.argv, plan.envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return failure;
}

// A launcher's command, and so everything it ever starts, runs with a hard RLIMIT_RTTIME one below
// this process's: limits pass through fork and exec, and only a privileged process raises a hard
// limit, so nothing the command starts can shed the mark. The limit only bounds real-time scheduled
// processes, which commands are not. Absent where this process's own hard limit leaves no room.
std::optional<rlimit> launcherMark() {
    rlimit own{};
    if (::getrlimit(RLIMIT_RTTIME, &own) != 0 || own.rlim_max == 0)
        return std::nullopt;
    return rlimit{std::min(own.rlim_cur, own.rlim_max - 1), own.rlim_max - 1};
}

// The hard RLIMIT_RTTIME of `pid`: /proc/<pid>/limits, which anyone may read, so a set-user-ID
// program's too. Absent when it cannot be read.
std::optional<rlim_t> hardRealtimeLimit(pid_t pid) {
    QFile file(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    static constexpr QByteArrayView name = "Max realtime timeout";
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.startsWith(name))
            continue;
        // The soft limit, the hard one, the unit.
        const QList<QByteArray> fields = line.mid(name.size()).simplified().split(' ');
        if (fields.size() < 2)
            return std::nullopt;
        if (fields[1] == "unlimited")
            return RLIM_INFINITY;
        bool number = false;
        const qulonglong value = fields[1].toULongLong(&number);
        return number ? std::optional<rlim_t>(rlim_t(value)) : std::nullopt;
    }
    return std::nullopt;
}

// Kills and reaps `pid` when it is a marked child of this process; true when it did. The pidfd
// holds on to the process listed: while the kill through it finds that process unreaped, what was
// read about `pid` meanwhile was its own, not that of another process that took the number over.
bool endIfMarkedChild(pid_t pid, rlim_t ownLimit) {
    int handle = -1;
#ifdef SYS_pidfd_open
    handle = int(::syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0 && errno != ENOSYS)
        return false;
#endif
    const std::optional<rlim_t> limit = hardRealtimeLimit(pid);
    bool killed = false;
    if (limit && *limit < ownLimit && parentOf(pid) == ::getpid()) {
#ifdef SYS_pidfd_send_signal
        if (handle >= 0)
            killed = ::syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0) == 0;
        else
#endif
            killed = ::kill(pid, SIGKILL) == 0;
    }
    if (handle >= 0)
        ::close(handle);
    if (killed)
        reap(pid);
    return killed;
}

// Removes a killed group once its members are gone, which takes the kernel a moment. One still
// populated after the last try is left for the next start of the app.
void removeWhenEmpty(std::shared_ptr<CommandGroup> group, int attempt = 0) {
    if (group->remove() || attempt >= 12)
        return;
    ChildProcessMonitor::shared().schedule(std::chrono::milliseconds(5 << attempt),
                                           [group, attempt] { removeWhenEmpty(group, attempt + 1); });
}

} // namespace

void ChildProcess::endOrphans() {
    rlimit own{};
    if (::getrlimit(RLIMIT_RTTIME, &own) != 0)
        return;
    const pid_t self = ::getpid();
    // Only marked children, and only those: a QProcess's child is Qt's to reap. A live launcher
    // takes in its own command's orphans, so a marked child of this process is one whose launcher
    // is gone. Killing one hands its own children here: again until none is left.
    for (;;) {
        std::vector<pid_t> children;
        forEachChildInTable(self, [&children](pid_t pid) { children.push_back(pid); });
        bool ended = false;
        for (const pid_t pid : children)
            ended = endIfMarkedChild(pid, own.rlim_max) || ended;
        if (!ended)
            return;
    }
}

ChildProcess::SpawnError::SpawnError(QString path, int errorNumber)
    : Error(QStringLiteral("Could not start %1: %2")
                .arg(path, QString::fromLocal8Bit(std::strerror(errorNumber)))),
      m_path(std::move(path)), m_errorNumber(errorNumber) {}

std::shared_ptr<ChildProcess> ChildProcess::spawn(const QString& executable, const QStringList& arguments,
                                                  const QProcessEnvironment& environment,
                                                  const QString& workingDirectory, bool mergeStandardError,
                                                  const ChildProcessExtras& extras) {
    Pipe input, output, error;
    for (Pipe* pipe : {&input, &output, &error}) {
        if (const int failure = pipe->open()) {
            input.close();
            output.close();
            error.close();
            throw SpawnError(executable, failure);
        }
    }
    int extra = -1;
    if (!extras.descriptorThree.isEmpty()) {
        extra = descriptorThreeSource(extras.descriptorThree);
        if (extra < 0) {
            input.close();
            output.close();
            error.close();
            throw SpawnError(executable, EMFILE);
        }
    }

    CStrings argv(QStringList{executable} + arguments);
    CStrings envp(environment.toStringList());
    const QByteArray path = executable.toLocal8Bit();
    const QByteArray directory = workingDirectory.toLocal8Bit();
    const auto planFor = [&](const CommandGroup* group, const std::vector<int>& passed) {
        return LaunchPlan{path.constData(),
                          argv.pointers.data(),
                          envp.pointers.data(),
                          directory.constData(),
                          input.read,
                          output.write,
                          mergeStandardError ? output.write : error.write,
                          extra,
                          -1,
                          -1,
                          group ? group->procsDescriptor() : -1,
                          passed.data(),
                          int(passed.size())};
    };

    if (extras.followDescendants) {
        ChildProcessMonitor& monitor = ChildProcessMonitor::shared();
        auto group = CommandGroup::create(monitor.commandGroupRoot());
        LaunchPlan plan = planFor(group.get(), {});
        const std::optional<rlimit> mark = launcherMark();
        plan.marked = mark.has_value();
        plan.mark = mark.value_or(rlimit{});
        // Without a cgroup to kill, what the command leaves by killing its launcher comes here
        // instead of to init, to be ended when the launcher's exit is handled.
        const bool adopting = !group && mark;
        if (adopting)
            monitor.adoptOrphans();
        int control = -1;
        pid_t launcher = 0;
        pid_t commandGroup = 0;
        try {
            launcher = startLauncher(executable, plan, &control, &commandGroup);
        } catch (const SpawnError&) {
            if (adopting)
                monitor.stopAdoptingOrphans();
            if (group)
                removeWhenEmpty(std::move(group));
            input.close();
            output.close();
            error.close();
            closeQuietly(extra);
            throw;
        }
        closeQuietly(input.read);
        closeQuietly(output.write);
        closeQuietly(error.write);
        closeQuietly(extra);
        setNonBlocking(input.write);
        setNonBlocking(output.read);
        setNonBlocking(error.read);
        auto child = std::make_shared<ChildProcess>(Private{}, launcher, input.write, output.read, error.read,
                                                    control);
        child->m_commandGroup = commandGroup;
        if (group) {
            group->closeProcsDescriptor();
            child->m_group = std::move(group);
        }
        ChildProcessRegistry::shared().add(child);
        monitor.watchExit(child, true, adopting);
        return child;
    }

    // Copies of the passed descriptors above every place they go to: a dup2 onto a descriptor
    // that is still to be placed would lose it, and one onto itself would keep close-on-exec.
    const int firstPassed = extra >= 0 ? 4 : 3;
    std::vector<int> passed;
    for (const int descriptor : extras.passed) {
        const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, firstPassed + int(extras.passed.size()));
        if (copy < 0) {
            const int failure = errno;
            for (int& made : passed)
                closeQuietly(made);
            input.close();
            output.close();
            error.close();
            closeQuietly(extra);
            throw SpawnError(executable, failure);
        }
        passed.push_back(copy);
    }

    auto group =
        extras.ownGroup ? CommandGroup::create(ChildProcessMonitor::shared().commandGroupRoot()) : nullptr;
    const LaunchPlan plan = planFor(group.get(), passed);
    pid_t pid = 0;
    const int failure = group ? startInGroup(plan, &pid) : startPlain(plan, &pid);

    closeQuietly(input.read);
    closeQuietly(output.write);
    closeQuietly(error.write);
    closeQuietly(extra);
    for (int& copy : passed)
        closeQuietly(copy);
    if (group)
        group->closeProcsDescriptor();
    if (failure != 0) {
        if (group)
            removeWhenEmpty(std::move(group));
        input.close();
        output.close();
        error.close();
        throw SpawnError(executable, failure);
    }

    setNonBlocking(input.write);
    setNonBlocking(output.read);
    setNonBlocking(error.read);
    auto child = std::make_shared<ChildProcess>(Private{}, pid, input.write, output.read, error.read, -1);
    child->m_group = std::move(group);
    ChildProcessRegistry::shared().add(child);
    ChildProcessMonitor::shared().watchExit(child);
    return child;
}

ChildProcess::ChildProcess(Private, pid_t pid, int input, int output, int error, int launcherControl)
    : m_pid(pid), m_input(input), m_output(output), m_error(error), m_launcherControl(launcherControl) {
    m_exited.start();
}

ChildProcess::~ChildProcess() {
    // Let go while it runs: its launcher ends what it can, the group the rest.
    if (m_group) {
        m_group->killMembers();
        removeWhenEmpty(std::move(m_group));
    }
    closeQuietly(m_input);
    closeQuietly(m_output);
    closeQuietly(m_error);
    closeQuietly(m_launcherControl);
}

std::optional<int> ChildProcess::exitStatus() const {
    std::lock_guard lock(m_mutex);
    return m_exitStatus;
}

QCoro::Task<int> ChildProcess::waitForExit() {
    const auto self = shared_from_this();
    QFuture<int> future = m_exited.future();
    co_return co_await future;
}

bool ChildProcess::signalGroup(int signal) {
    std::lock_guard lock(m_mutex);
    if (m_exitStatus)
        return false;
    if (m_launcherControl >= 0) {
        // A launcher the command stopped passes nothing on: it goes on first. A kill does not wait
        // for it at all: the command's group goes at once, and the launcher ends what is left. One
        // that is kept from doing so (stopped again and again) is killed itself a moment later.
        ::kill(m_pid, SIGCONT);
        if (signal == SIGKILL) {
            if (m_group)
                m_group->killMembers();
            if (m_commandGroup > 0)
                ::kill(-m_commandGroup, SIGKILL);
            std::weak_ptr<ChildProcess> weak = weak_from_this();
            ChildProcessMonitor::shared().schedule(std::chrono::seconds(2), [weak] {
                if (auto child = weak.lock()) {
                    std::lock_guard lock(child->m_mutex);
                    if (!child->m_exitStatus)
                        ::kill(child->m_pid, SIGKILL);
                }
            });
        }
        const unsigned char number = static_cast<unsigned char>(signal);
        return ::send(m_launcherControl, &number, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
    }
    // And what left the child's group, whoever became its parent.
    if (signal == SIGKILL && m_group)
        m_group->killMembers();
    return ::kill(-m_pid, signal) == 0;
}

void ChildProcess::terminate(double graceSeconds) {
    if (!isRunning())
        return;
    closeStandardInput();
    signalGroup(SIGTERM);
    std::weak_ptr<ChildProcess> weak = weak_from_this();
    const auto grace = std::chrono::duration<double>(std::max(graceSeconds, 0.0));
    ChildProcessMonitor::shared().schedule(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(grace), [weak] {
            if (auto child = weak.lock())
                child->signalGroup(SIGKILL);
        });
}

void ChildProcess::closeStandardInput() {
    std::lock_guard lock(m_inputMutex);
    closeQuietly(m_input);
}

void ChildProcess::handleExit() {
    int status = -1;
    std::shared_ptr<CommandGroup> group;
    {
        std::lock_guard lock(m_mutex);
        if (m_exitStatus)
            return;
        // Whatever the child left running in its group goes with it, so the pipes reach their end;
        // and a launcher killed before its command leaves that command's group behind.
        ::kill(-m_pid, SIGKILL);
        if (m_commandGroup > 0)
            ::kill(-m_commandGroup, SIGKILL);
        // And what left both groups, whoever became its parent.
        group = std::move(m_group);
        if (group)
            group->killMembers();
        int raw = 0;
        pid_t reaped;
        do {
            reaped = ::waitpid(m_pid, &raw, 0);
        } while (reaped < 0 && errno == EINTR);
        if (reaped == m_pid)
            status = WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
        m_exitStatus = status;
    }
    // A launcher that was killed left the command's orphans here, where they are taken in: they end
    // before the end is reported. m_launcherControl stays open until this object goes.
    if (m_launcherControl >= 0 && ChildProcessMonitor::shared().adoptsOrphans())
        endOrphans();
    if (group)
        removeWhenEmpty(std::move(group));
    ChildProcessRegistry::shared().remove(m_pid, this);
    m_exited.addResult(status);
    m_exited.finish();
}

bool ChildProcess::writeAll(const QByteArray& data) {
    std::lock_guard writer(m_writerMutex);
    // A child that closed its input answers with EPIPE; the SIGPIPE that comes with it stays
    // blocked in this thread and is taken back below, so it never reaches the application.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);

    bool ok = true;
    qsizetype offset = 0;
    while (offset < data.size()) {
        int fd;
        ssize_t written;
        int failure = 0;
        {
            std::lock_guard lock(m_inputMutex);
            fd = m_input;
            if (fd < 0) {
                ok = false;
                break;
            }
            written = ::write(fd, data.constData() + offset, size_t(data.size() - offset));
            if (written < 0)
                failure = errno;
        }
        if (written > 0) {
            offset += written;
            continue;
        }
        if (failure == EINTR)
            continue;
        if (failure == EAGAIN || failure == EWOULDBLOCK) {
            // The child has not read yet. A close meanwhile is seen at the next write.
            pollfd waiting{fd, POLLOUT, 0};
            ::poll(&waiting, 1, 100);
            continue;
        }
        if (failure == EPIPE) {
            const timespec now{0, 0};
            ::sigtimedwait(&pipeSignal, nullptr, &now);
        }
        ok = false;
        break;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

QCoro::Task<bool> ChildProcess::writeStandardInput(QByteArray data, bool closeAfterwards) {
    auto self = shared_from_this();
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> future = promise->future();
    std::thread([self, data = std::move(data), closeAfterwards, promise] {
        const bool ok = self->writeAll(data);
        if (closeAfterwards)
            self->closeStandardInput();
        promise->addResult(ok);
        promise->finish();
    }).detach();
    co_return co_await future;
}

QCoro::Task<> ChildProcess::readStream(int* descriptor, std::function<void(QByteArrayView)> onChunk) {
    const auto self = shared_from_this();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    {
        std::lock_guard lock(m_outputMutex);
        const int fd = std::exchange(*descriptor, -1);
        if (fd < 0)
            co_return;
        std::function<void()> onEnd = [promise] { promise->finish(); };
        m_reads.push_back(
            ChildProcessMonitor::shared().watchOutput(fd, std::move(onChunk), std::move(onEnd)));
    }
    co_await future;
}

void ChildProcess::endOutputReads() {
    std::lock_guard lock(m_outputMutex);
    closeQuietly(m_output);
    closeQuietly(m_error);
    for (const auto& read : m_reads)
        ChildProcessMonitor::shared().endOutput(read);
}

QCoro::Task<> ChildProcess::readStandardOutput(std::function<void(QByteArrayView)> onChunk) {
    return readStream(&m_output, std::move(onChunk));
}

QCoro::Task<> ChildProcess::readStandardError(std::function<void(QByteArrayView)> onChunk) {
    return readStream(&m_error, std::move(onChunk));
}

QCoro::Task<> ChildProcess::drainStandardOutput(std::shared_ptr<CappedBuffer> buffer) {
    return readStandardOutput([buffer](QByteArrayView chunk) { buffer->append(chunk); });
}

QCoro::Task<> ChildProcess::drainStandardError(std::shared_ptr<CappedBuffer> buffer) {
    return readStandardError([buffer](QByteArrayView chunk) { buffer->append(chunk); });
}

} // namespace quorlai
