#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace quorlai {

class ChildProcess;

// What happens between bubblewrap's set-up and the command's start. bubblewrap tells the pid of the
// sandbox's first process (its info descriptor) and holds it (its block descriptor) until this
// lets it go, so that the command starts with its limits and, when the network is on, with the
// user-mode network stack attached to the sandbox's own network namespace. The host's network
// namespace, its loopback and its abstract sockets are never the sandbox's.
class SandboxStart {
    struct Private {};

public:
    // The highest number of processes one sandboxed command may have at once.
    static constexpr rlim_t processLimit = 1024;

    // Pipes for one run; nullptr when they cannot be made.
    static std::shared_ptr<SandboxStart> make(bool network);

    SandboxStart(Private, bool network, int infoRead, int infoWrite, int blockRead, int blockWrite);
    ~SandboxStart();
    SandboxStart(const SandboxStart&) = delete;
    SandboxStart& operator=(const SandboxStart&) = delete;

    // bubblewrap's info and block descriptors, to pass to it as 4 and 5.
    std::vector<int> passedDescriptors() const { return {m_infoWrite, m_blockRead}; }
    static QStringList bubblewrapOptions();

    // Once bubblewrap was spawned: limits the sandbox, attaches its network, then lets the command
    // start. When that fails the sandbox is ended and the sentence for the user thrown as
    // CommandSandboxUnavailable: nothing ran.
    QCoro::Task<> release(std::shared_ptr<ChildProcess> bubblewrap);

    // Why the network cannot be given: no user-mode network stack is installed.
    static QString missingStackMessage();
    // After the run: ends the network stack and waits for it.
    QCoro::Task<> end();

    // The user-mode network stack's program, when one is installed in a standard place.
    static std::optional<QString> networkStackPath();
    // Uses `path` as the network stack (an empty text: none installed) until reset with nullopt.
    static void setNetworkStackPathForTesting(std::optional<QString> path);

private:
    // Off the GUI thread: the sentence of what failed, empty when the command may start.
    QString prepare(pid_t bubblewrap);
    QString attachNetwork(pid_t sandbox);

    const bool m_network;
    int m_infoRead;
    int m_infoWrite;
    int m_blockRead;
    int m_blockWrite;
    int m_stackExit = -1; // the stack ends when this closes
    std::shared_ptr<ChildProcess> m_stack;
};

} // namespace quorlai
