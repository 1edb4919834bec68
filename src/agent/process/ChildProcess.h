#pragma once

#include "agent/process/ChildProcessMonitor.h"
#include "base/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QProcessEnvironment>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace quorlai {

class CappedBuffer;
class CommandGroup;

// How ChildProcess::spawn starts a child, past its pipes.
struct ChildProcessExtras {
    // The child runs under a small launcher (a copy of this process that runs nothing else)
    // which every orphan of the child's comes back to, and which stops whatever the child
    // started, detached ones included, when the child ends or is stopped, or when this
    // process is gone. pid() is then the launcher's; signals go to the child's group through
    // it. Where this process's cgroup allows, the launcher and all below it share a cgroup of
    // their own, killed as a whole at the end, so that nothing escapes by killing the launcher.
    // Elsewhere this process takes in what a killed launcher leaves, and ends it with the launcher.
    // The child stays in this process's namespaces: it sees and signals the user's processes.
    bool followDescendants = false;
    // Bytes the child reads from descriptor 3 (to its end), when not empty.
    QByteArray descriptorThree;
    // Descriptors the child gets, in order, from 4 on (from 3 when descriptorThree is empty).
    // The caller keeps and closes its own. Not with followDescendants.
    std::vector<int> passed;
    // Where this process's cgroup allows, the child is born in a cgroup of its own with memory and
    // task limits, which everything it starts shares and which is killed as a whole when the child
    // ends, is killed, or its handle is dropped. Implied by followDescendants.
    bool ownGroup = false;
};

// One program the client launched: commands, hooks, git, MCP servers. The child leads a process
// group of its own, and every stop signals that whole group. Exits are watched off the GUI thread
// (a pidfd per child); only this child's pid is ever reaped. All members may be called from any
// thread; the awaiting ones resume on the caller's thread, which needs an event loop.
class ChildProcess : public std::enable_shared_from_this<ChildProcess> {
    struct Private {};

public:
    class SpawnError : public Error {
    public:
        // "Could not start <path>: <the C library's message for the error>"
        SpawnError(QString path, int errorNumber);
        const QString& path() const { return m_path; }
        int errorNumber() const { return m_errorNumber; }

    private:
        QString m_path;
        int m_errorNumber;
    };

    // Starts `executable` (an absolute path: PATH is not searched) with exactly `arguments` and
    // `environment`, in `workingDirectory`, with three fresh pipes. Signals are at their defaults
    // and unblocked in the child, which inherits no other descriptor. With `mergeStandardError`
    // the child's standard error goes into its standard output. Throws SpawnError.
    static std::shared_ptr<ChildProcess> spawn(const QString& executable, const QStringList& arguments,
                                               const QProcessEnvironment& environment,
                                               const QString& workingDirectory, bool mergeStandardError,
                                               const ChildProcessExtras& extras = {});

    ChildProcess(Private, pid_t pid, int input, int output, int error, int launcherControl);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Also the id of the child's process group (of the launcher's, which leads a group of its own,
    // for a followed child).
    pid_t pid() const { return m_pid; }
    // Absent while the child runs: the exit code, or 128 plus the signal that ended it, or -1 when
    // it could not be reaped.
    std::optional<int> exitStatus() const;
    bool isRunning() const { return !exitStatus().has_value(); }

    // The exit status, once the child has been reaped; any number of callers, before or after.
    QCoro::Task<int> waitForExit();
    QFuture<int> exitFuture() const { return m_exited.future(); }

    // Closes standard input and sends SIGTERM to the group; SIGKILL follows after `graceSeconds`
    // when the child still runs. Nothing happens once the child has exited.
    void terminate(double graceSeconds);
    void closeStandardInput();

    // Writes all of `data` to standard input from a thread of its own (a child that does not read
    // never blocks the caller), then closes it when asked. False when the input was closed or the
    // child stopped reading; such a failure never raises SIGPIPE in this process.
    QCoro::Task<bool> writeStandardInput(QByteArray data, bool closeAfterwards);

    // Read a pipe to its end (or its first read error), concurrently with waitForExit: the child
    // never blocks on a full pipe, whatever the buffer keeps. Each stream can be read once.
    QCoro::Task<> drainStandardOutput(std::shared_ptr<CappedBuffer> buffer);
    QCoro::Task<> drainStandardError(std::shared_ptr<CappedBuffer> buffer);
    // The same with each chunk handed to `onChunk` as it arrives, on the reader's thread.
    QCoro::Task<> readStandardOutput(std::function<void(QByteArrayView)> onChunk);
    QCoro::Task<> readStandardError(std::function<void(QByteArrayView)> onChunk);

    // Ends the reads of both pipes now, as if they had reached their end: for a pipe that a
    // process which left the child's group still holds open after the child exited.
    void endOutputReads();

    // Sends `signal` to the child's process group, only while the child has not been reaped (so a
    // reused pid is never signalled). A followed child's launcher passes it on while its child
    // runs; SIGKILL there also ends everything the child started. True when it was sent.
    bool signalGroup(int signal);

    // Reaps the child once it has exited: kills what it left in its group, stores the status and
    // resumes the waiters. Called by the exit watch.
    void handleExit();

    // Kills and reaps what launchers that were killed left with this process while it took their
    // orphans in (ChildProcessMonitor::adoptOrphans): its children that carry the mark a launcher
    // gives its command, and nothing else. Blocks until they are gone; called by the exit watch.
    static void endOrphans();

private:
    QCoro::Task<> readStream(int* descriptor, std::function<void(QByteArrayView)> onChunk);
    bool writeAll(const QByteArray& data);

    const pid_t m_pid;

    mutable std::mutex m_mutex; // guards m_exitStatus; the reap happens under it
    std::optional<int> m_exitStatus;
    QPromise<int> m_exited;

    std::mutex m_inputMutex;  // guards m_input against a close during a write
    std::mutex m_writerMutex; // keeps whole writes apart
    int m_input = -1;         // write end of standard input, non-blocking

    std::mutex m_outputMutex; // guards handing the read ends to their readers, and the reads
    int m_output = -1;
    int m_error = -1;
    int m_launcherControl = -1; // a followed child's launcher reads signals from it; -1 otherwise
    // A followed child's own process group, killed directly when the launcher cannot be relied on
    // (the command may have stopped or killed it); 0 otherwise. Its id stays taken while any
    // member lives, and nothing is sent once the launcher is reaped.
    pid_t m_commandGroup = 0;
    std::shared_ptr<CommandGroup> m_group; // the child's own cgroup until its end; null without
    std::vector<std::shared_ptr<ChildProcessMonitor::OutputHandle>> m_reads;
};

} // namespace quorlai
