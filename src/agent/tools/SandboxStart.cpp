#include "agent/tools/SandboxStart.h"

#include "agent/process/ChildProcess.h"
#include "agent/tools/CommandSandbox.h"
#include "base/Background.h"

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/nsfs.h>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace quorlai {

namespace {

// How long bubblewrap and the network stack may take to say they are ready.
constexpr int readyMilliseconds = 10000;

std::mutex testingPathMutex;
std::optional<QString> testingPath;

void closeQuietly(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Reads until `done` says the bytes are enough, the writer closes, or the time is up.
QByteArray readUntil(int fd, const std::function<bool(const QByteArray&)>& done) {
    QByteArray bytes;
    while (!done(bytes)) {
        pollfd watched{fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, readyMilliseconds);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[512];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.append(buffer, got);
    }
    return bytes;
}

bool writeText(const QByteArray& path, const char* text) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const size_t length = std::strlen(text);
    const bool written = ::write(fd, text, length) == ssize_t(length);
    ::close(fd);
    return written;
}

// The command, not the app, is what the kernel ends when memory runs out: a command's pages in a
// tmpfs or its processes count against no one else. Children inherit it.
bool limit(pid_t pid, bool processes) {
    if (!writeText("/proc/" + QByteArray::number(pid) + "/oom_score_adj", "1000"))
        return false;
    if (!processes)
        return true;
    // Counted per user namespace: the sandbox's own processes, not all of the user's. (Root is
    // not held by it.)
    rlimit current{};
    if (::prlimit(pid, RLIMIT_NPROC, nullptr, &current) != 0)
        return false;
    const rlimit lowered{std::min(current.rlim_cur, SandboxStart::processLimit),
                         std::min(current.rlim_max, SandboxStart::processLimit)};
    return ::prlimit(pid, RLIMIT_NPROC, &lowered, nullptr) == 0;
}

} // namespace

QString SandboxStart::missingStackMessage() {
    return QStringLiteral(
        "The command sandbox's network needs slirp4netns, which is not installed, so nothing "
        "was run. Install the slirp4netns package or turn the sandbox's network off.");
}

std::optional<QString> SandboxStart::networkStackPath() {
    {
        std::lock_guard lock(testingPathMutex);
        if (testingPath)
            return testingPath->isEmpty() ? std::nullopt : testingPath;
    }
    for (const char* candidate : {"/usr/bin/slirp4netns", "/usr/local/bin/slirp4netns", "/bin/slirp4netns"}) {
        const QFileInfo info(QString::fromLatin1(candidate));
        if (info.isFile() && info.isExecutable())
            return info.filePath();
    }
    return std::nullopt;
}

void SandboxStart::setNetworkStackPathForTesting(std::optional<QString> path) {
    std::lock_guard lock(testingPathMutex);
    testingPath = std::move(path);
}

std::shared_ptr<SandboxStart> SandboxStart::make(bool network) {
    int info[2];
    int block[2];
    if (::pipe2(info, O_CLOEXEC) != 0)
        return nullptr;
    // A socket pair, not a pipe: the go-ahead to a bubblewrap that already ended must not raise
    // SIGPIPE in the app.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, block) != 0) {
        ::close(info[0]);
        ::close(info[1]);
        return nullptr;
    }
    return std::make_shared<SandboxStart>(Private{}, network, info[0], info[1], block[0], block[1]);
}

SandboxStart::SandboxStart(Private, bool network, int infoRead, int infoWrite, int blockRead, int blockWrite)
    : m_network(network), m_infoRead(infoRead), m_infoWrite(infoWrite), m_blockRead(blockRead),
      m_blockWrite(blockWrite) {}

SandboxStart::~SandboxStart() {
    closeQuietly(m_infoRead);
    closeQuietly(m_infoWrite);
    closeQuietly(m_blockRead);
    closeQuietly(m_blockWrite);
    // The stack ends when its exit descriptor closes; the signal is for one that does not.
    closeQuietly(m_stackExit);
    if (m_stack)
        m_stack->terminate(2);
}

QStringList SandboxStart::bubblewrapOptions() {
    return {QStringLiteral("--info-fd"), QStringLiteral("4"), QStringLiteral("--block-fd"),
            QStringLiteral("5")};
}

QCoro::Task<> SandboxStart::release(std::shared_ptr<ChildProcess> bubblewrap) {
    // bubblewrap has its ends now: the info pipe ends when it closes its own.
    closeQuietly(m_infoWrite);
    closeQuietly(m_blockRead);
    const pid_t pid = bubblewrap->pid();
    auto preparing = runInBackground([this, pid] { return prepare(pid); });
    const QString failure = co_await std::move(preparing);
    if (failure.isEmpty())
        co_return;
    bubblewrap->terminate(0);
    throw CommandSandboxUnavailable(failure);
}

QCoro::Task<> SandboxStart::end() {
    closeQuietly(m_stackExit);
    if (std::shared_ptr<ChildProcess> stack = std::exchange(m_stack, nullptr)) {
        stack->terminate(2);
        co_await stack->waitForExit();
    }
}

QString SandboxStart::prepare(pid_t bubblewrap) {
    static const QRegularExpression childPid(QStringLiteral("\"child-pid\"\\s*:\\s*([0-9]+)"));
    const QByteArray info = readUntil(m_infoRead, [](const QByteArray& bytes) {
        return childPid.match(QString::fromUtf8(bytes)).hasMatch() && bytes.contains('}');
    });
    const QRegularExpressionMatch match = childPid.match(QString::fromUtf8(info));
    if (!match.hasMatch())
        return QStringLiteral("The command sandbox could not be set up, so nothing was run.");
    const pid_t sandbox = pid_t(match.captured(1).toLong());
    if (!limit(bubblewrap, false) || !limit(sandbox, true))
        return QStringLiteral(
            "The command sandbox could not limit the command's memory use and processes, so "
            "nothing was run.");
    if (m_network) {
        if (const QString failure = attachNetwork(sandbox); !failure.isEmpty())
            return failure;
    }
    const bool released = ::send(m_blockWrite, "1", 1, MSG_NOSIGNAL) == 1;
    closeQuietly(m_blockWrite);
    return released ? QString()
                    : QStringLiteral("The command sandbox could not be set up, so nothing was run.");
}

namespace {

// bubblewrap brings the sandbox's loopback up as it starts, racing anything else that configures
// the namespace: the stack waits until the loopback's routes show. False when the sandbox ended
// or the time is up.
bool loopbackIsUp(pid_t sandbox) {
    const QByteArray routes = "/proc/" + QByteArray::number(sandbox) + "/net/fib_trie";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(readyMilliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        QFile table(QString::fromLatin1(routes));
        if (!table.open(QIODevice::ReadOnly))
            return false;
        if (table.readAll().contains("127.0.0.1"))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace

QString SandboxStart::attachNetwork(pid_t sandbox) {
    const std::optional<QString> stack = networkStackPath();
    if (!stack)
        return missingStackMessage();
    const QString failed =
        QStringLiteral("The command sandbox's network could not be set up, so nothing was run.");
    if (!loopbackIsUp(sandbox))
        return failed;
    int namespaceFd =
        ::open(("/proc/" + QByteArray::number(sandbox) + "/ns/net").constData(), O_RDONLY | O_CLOEXEC);
    if (namespaceFd < 0)
        return failed;
    // Without root, bubblewrap's namespace belongs to a user namespace of its own, which the
    // stack must enter to configure it; as root there is none to enter.
    int ownerFd = ::ioctl(namespaceFd, NS_GET_USERNS);
    if (ownerFd >= 0) {
        struct stat owner {};
        struct stat own {};
        if (::fstat(ownerFd, &owner) != 0 || ::stat("/proc/self/ns/user", &own) != 0 ||
            (owner.st_ino == own.st_ino && owner.st_dev == own.st_dev))
            closeQuietly(ownerFd);
    }
    int ready[2] = {-1, -1};
    int exit[2] = {-1, -1};
    const auto closeAll = [&] {
        for (int* fd : {&namespaceFd, &ownerFd, &ready[0], &ready[1], &exit[0], &exit[1]})
            closeQuietly(*fd);
    };
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(exit, O_CLOEXEC) != 0) {
        closeAll();
        return failed;
    }
    // The host's loopback stays out of reach (10.0.2.2 is refused); names resolve through the
    // stack's own resolver at 10.0.2.3.
    QStringList arguments{QStringLiteral("--configure"),
                          QStringLiteral("--mtu=65520"),
                          QStringLiteral("--disable-host-loopback"),
                          QStringLiteral("--enable-seccomp"),
                          QStringLiteral("--ready-fd=3"),
                          QStringLiteral("--exit-fd=4")};
    ChildProcessExtras extras;
    extras.passed = {ready[1], exit[0], namespaceFd};
    if (ownerFd >= 0) {
        extras.passed.push_back(ownerFd);
        arguments << QStringLiteral("--userns-path=/proc/self/fd/6");
    }
    arguments << QStringLiteral("--netns-type=path") << QStringLiteral("/proc/self/fd/5")
              << QStringLiteral("tap0");
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    try {
        m_stack = ChildProcess::spawn(*stack, arguments, environment, QStringLiteral("/"), true, extras);
    } catch (const ChildProcess::SpawnError&) {
        closeAll();
        return failed;
    }
    m_stack->closeStandardInput();
    closeQuietly(ready[1]);
    closeQuietly(exit[0]);
    closeQuietly(namespaceFd);
    closeQuietly(ownerFd);
    m_stackExit = exit[1];
    exit[1] = -1;
    const QByteArray said = readUntil(ready[0], [](const QByteArray& bytes) { return !bytes.isEmpty(); });
    closeAll();
    return said == "1" ? QString() : failed;
}

} // namespace quorlai
