#pragma once

#include "agent/mcp/MCPTransport.h"
#include "api/APIClient.h"
#include "api/JSONValue.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace quorlai {

// An MCP server reached over HTTP: every message is one POST whose reply is a JSON body or an event
// stream. Used from the thread of `session` (the GUI thread in the app); the message handler is called
// from send() before it returns. Redirects are followed only within the same origin, because the
// configured headers may carry credentials.
class MCPHTTPTransport : public MCPTransport {
public:
    static constexpr int requestTimeoutMs = 300'000;
    // A failed reply's body is read up to the first byte past this many.
    static constexpr qsizetype errorBodyLimit = 2048;

    MCPHTTPTransport(QUrl url, std::map<QString, QString> headers, QNetworkAccessManager* session);

    // Keeps the message handler; this transport has no connection of its own, so it never reports a
    // close. Never throws.
    QCoro::Task<> start(MessageHandler onMessage, CloseHandler onClose) override;
    // Posts the message and delivers every message of the reply. Throws MCPError for a refused or
    // malformed reply and APIError when no reply arrives or reading it fails.
    QCoro::Task<> send(JSONValue message) override;
    // Deletes the server's session when one is known; errors are ignored.
    QCoro::Task<> close() override;
    void setNegotiatedVersion(const QString& version) override;

    // The request for `method` ("POST" or "DELETE"): the configured headers with their environment
    // references expanded, then the MCP headers.
    APIRequest makeRequest(const QByteArray& method) const;

    std::optional<QString> sessionID() const;

private:
    // The reader of one event-stream reply.
    struct EventStream {
        QByteArray line;
        QStringList dataLines;
        std::optional<QString> expectedKey;
        MessageHandler onMessage;
    };

    // Each returns true once the awaited reply has been delivered.
    static QCoro::Task<bool> readEventStream(QNetworkReply* reply, EventStream& stream);
    static bool processEventLine(EventStream& stream, QString line);
    static bool dispatchEvent(EventStream& stream);

    // Shared with running sends, so that a send outliving the transport touches nothing freed.
    struct State {
        std::mutex lock;
        std::optional<QString> sessionID;
        std::optional<QString> negotiatedVersion;
        MessageHandler onMessage;
    };

    QUrl m_url;
    std::map<QString, QString> m_headers;
    QNetworkAccessManager* m_session;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace quorlai
