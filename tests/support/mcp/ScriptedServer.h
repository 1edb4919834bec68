#pragma once

#include "agent/mcp/MCPStdioTransport.h"
#include "base/Error.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QEventLoop>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

namespace quorlai::test {

inline QString sourceDirectory() {
    return qEnvironmentVariable("QUORLAI_SOURCE_DIR");
}

// Our own scripted MCP stand-in; its modes are listed at the top of the script.
inline QString scriptedServerPath() {
    return sourceDirectory() + QStringLiteral("/tests/support/mcp/scripted-server.mjs");
}

// The MCP reference server from npm.
inline QString referenceServerPath() {
    return sourceDirectory() +
           QStringLiteral(
               "/third_party/web/node_modules/@modelcontextprotocol/server-everything/dist/index.js");
}

// A transport that runs the scripted server with `arguments` (the mode first) through node.
inline std::shared_ptr<MCPStdioTransport> scriptedTransport(const QStringList& arguments,
                                                            std::map<QString, QString> env = {}) {
    return std::make_shared<MCPStdioTransport>(QStringLiteral("node"),
                                               QStringList{scriptedServerPath()} + arguments, std::move(env),
                                               MCPStdioTransport::Placement{});
}

inline QCoro::Task<> awaitFuture(QFuture<void> future) {
    co_await future;
}

// The sentence of the Error that `action` throws.
inline QString errorText(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return error.message();
    }
    return QStringLiteral("(no error)");
}

// Runs the event loop until `done` holds; false when it still does not after a generous minute,
// which only guards against a hanging test.
inline bool waitUntil(const std::function<bool()>& done) {
    bool expired = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&expired] { expired = true; });
    guard.start(60000);
    while (!done() && !expired)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

} // namespace quorlai::test
