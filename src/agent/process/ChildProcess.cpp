#include "agent/process/ChildProcess.h"

#include "agent/process/CappedBuffer.h"
#include "agent/process/ChildProcessMonitor.h"
#include "agent/process/ChildProcessRegistry.h"

#include <QCoro/QCoroFuture>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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

} // namespace

ChildProcess::SpawnError::SpawnError(QString path, int errorNumber)
    : Error(QStringLiteral("Could not start %1: %2")
                .arg(path, QString::fromLocal8Bit(std::strerror(errorNumber)))),
      m_path(std::move(path)), m_errorNumber(errorNumber) {}

std::shared_ptr<ChildProcess> ChildProcess::spawn(const QString& executable, const QStringList& arguments,
                                                  const QProcessEnvironment& environment,
                                                  const QString& workingDirectory, bool mergeStandardError) {
    Pipe input, output, error;
    for (Pipe* pipe : {&input, &output, &error}) {
        if (const int failure = pipe->open()) {
            input.close();
            output.close();
            error.close();
            throw SpawnError(executable, failure);
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.read, 0);
    posix_spawn_file_actions_adddup2(&actions, output.write, 1);
    posix_spawn_file_actions_adddup2(&actions, mergeStandardError ? output.write : error.write, 2);
    const QByteArray directory = workingDirectory.toLocal8Bit();
    posix_spawn_file_actions_addchdir_np(&actions, directory.constData());
    // Nothing of the application's but the three pipes reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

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

    CStrings argv(QStringList{executable} + arguments);
    CStrings envp(environment.toStringList());
    const QByteArray path = executable.toLocal8Bit();

    pid_t pid = 0;
    const int failure = ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv.pointers.data(),
                                      envp.pointers.data());

    closeQuietly(input.read);
    closeQuietly(output.write);
    closeQuietly(error.write);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failure != 0) {
        input.close();
        output.close();
        error.close();
        throw SpawnError(executable, failure);
    }

    setNonBlocking(input.write);
    setNonBlocking(output.read);
    setNonBlocking(error.read);
    auto child = std::make_shared<ChildProcess>(Private{}, pid, input.write, output.read, error.read);
    ChildProcessRegistry::shared().add(child);
    ChildProcessMonitor::shared().watchExit(child);
    return child;
}

ChildProcess::ChildProcess(Private, pid_t pid, int input, int output, int error)
    : m_pid(pid), m_input(input), m_output(output), m_error(error) {
    m_exited.start();
}

ChildProcess::~ChildProcess() {
    closeQuietly(m_input);
    closeQuietly(m_output);
    closeQuietly(m_error);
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
    {
        std::lock_guard lock(m_mutex);
        if (m_exitStatus)
            return;
        // Whatever the child left running in its group goes with it, so the pipes reach their end.
        ::kill(-m_pid, SIGKILL);
        int raw = 0;
        pid_t reaped;
        do {
            reaped = ::waitpid(m_pid, &raw, 0);
        } while (reaped < 0 && errno == EINTR);
        if (reaped == m_pid)
            status = WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
        m_exitStatus = status;
    }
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
