#pragma once

#include "agent/config/ProjectConfigOrigin.h"
#include "agent/mcp/MCPTransport.h"
#include "agent/tools/CommandSandbox.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace quorlai {

class ChildProcess;

// An MCP server run as a local program through the user's login shell, one JSON message per line on
// its standard input and output. start(), send() and close() are called on the main thread (the
// writes wait their turn in a SerialQueue); the message callback runs on the pipe reader's thread.
class MCPStdioTransport : public MCPTransport {
public:
    // A longer line is dropped (up to its line feed) rather than kept in memory.
    static constexpr qsizetype maxLineBytes = qsizetype(64) << 20;
    // The latest standard error kept for the exit message.
    static constexpr qsizetype stderrTailBytes = 16384;

    // Where the server starts. A user's own server starts in an empty folder of the app's, never in
    // the project (a module or package a command left there would run in its place). A project's
    // server starts inside the command sandbox, in the project, whenever the sandbox can run here
    // (whatever its switch says); where it cannot, in that empty folder, only when the project files
    // its command line names are those trusted (`namedFilesDigest`), those names made absolute.
    struct Placement {
        ProjectConfigOrigin origin = ProjectConfigOrigin::user;
        QString projectRoot;
        CommandSandboxSettings sandbox;
        QStringList extraWritableRoots;
        std::optional<QString> namedFilesDigest;
        // What the agent changed in the project since the user trusted it: a start outside the
        // sandbox is refused after any change.
        std::function<QStringList()> changesSinceTrust;
    };

    MCPStdioTransport(QString command, QStringList args, std::map<QString, QString> env, Placement placement);
    // Stops a server that was never closed: the transport owns it.
    ~MCPStdioTransport() override;
    MCPStdioTransport(const MCPStdioTransport&) = delete;
    MCPStdioTransport& operator=(const MCPStdioTransport&) = delete;

    QCoro::Task<> start(MessageHandler onMessage, CloseHandler onClose) override;
    QCoro::Task<> send(JSONValue message) override;
    QCoro::Task<> close() override;

    // Finishes once the started server has exited and its end was handled (reported, or not after
    // close()).
    QFuture<void> whenServerEnded() const;

    // The complete lines once `chunk` of standard output is added, without their line ends; blank
    // lines are left out and the unfinished rest is kept for the next chunk.
    std::vector<QByteArray> takeLines(QByteArrayView chunk);
    // "The server exited (code <status>)" and ": " with the last five lines of `stderrText`, or ".".
    static QString exitMessage(int status, const QString& stderrText);
    // Compact JSON and one line feed.
    static QByteArray encodeMessageLine(const JSONValue& message);

private:
    struct State;

    // Follows the server's output to its end, then reports its exit unless the connection was
    // closed first. Runs on the thread that started the transport.
    // A sandboxed server's folders are checked after its exit, as after a command (`sandboxCheck`).
    static QCoro::Task<> followServer(std::shared_ptr<ChildProcess> child, std::weak_ptr<State> weak,
                                      QCoro::Task<> readingErrors,
                                      std::function<void(QByteArrayView)> onOutput, CloseHandler onClose,
                                      std::optional<CommandSandbox::RunCheck> sandboxCheck);

    QString m_command;
    QStringList m_args;
    std::map<QString, QString> m_env;
    Placement m_placement;
    // Shared with the pipe readers (weakly) and with sends in flight.
    std::shared_ptr<State> m_state;
};

} // namespace quorlai
