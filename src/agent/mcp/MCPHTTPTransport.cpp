/*
 * Carries MCP messages over HTTP, one POST for each send(), and passes what comes back, whether a
 * JSON body or an event stream, to the handler given to start(). If the sent message has an id
 * that yields a key, send() returns normally just when a response with that key was seen, and
 * throws otherwise. The session id and the negotiated version sit in a shared state behind a lock,
 * and makeRequest() adds them to later requests. start() has to come before send(), or the
 * messages have no handler to go to.
 */
#include "agent/mcp/MCPHTTPTransport.h"

#include "agent/config/EnvironmentReferences.h"
#include "agent/mcp/JsonRpcId.h"
#include "agent/mcp/MCPError.h"
#include "agent/mcp/MCPMessage.h"
#include "api/APIError.h"
#include "api/ReplyHead.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcessEnvironment>
#include <array>
#include <coroutine>

namespace quorlai {
namespace {

// Resumes the awaiting coroutine at the reply's next sign of progress: its headers, more data, its
// end or its deletion. Ready at once when the reply is already over.
class ReplyProgress {
public:
    explicit ReplyProgress(QPointer<QNetworkReply> reply) : m_reply(std::move(reply)) {}

    // A reply that is finished or deleted may send no further signal, so suspending on it could
    // wait forever.
    bool await_ready() const { return !m_reply || m_reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> handle) {
        // Shared because each connection keeps its own copy of the lambda: all copies must see the
        // same flag, and the same array, which is filled after the lambda is made.
        auto connections = std::make_shared<std::array<QMetaObject::Connection, 4>>();
        auto resumed = std::make_shared<bool>(false);
        const auto resume = [handle, connections, resumed] {
            // Whichever signal comes first wins; the others must not resume a running coroutine.
            if (*resumed)
                return;
            *resumed = true;
            // Dropped before resuming, since the coroutine may wait on the same reply again, with
            // connections of its own.
            for (QMetaObject::Connection& connection : *connections)
                QObject::disconnect(connection);
            handle.resume();
        };
        QNetworkReply* reply = m_reply.data();
        (*connections)[0] = QObject::connect(reply, &QNetworkReply::metaDataChanged, resume);
        (*connections)[1] = QObject::connect(reply, &QIODevice::readyRead, resume);
        (*connections)[2] = QObject::connect(reply, &QNetworkReply::finished, resume);
        (*connections)[3] = QObject::connect(reply, &QObject::destroyed, resume);
    }
    // Gives no result: deletion wakes the coroutine too, so the waiter has to check its pointer
    // before it touches the reply.
    void await_resume() const {}

private:
    QPointer<QNetworkReply> m_reply;
};

// Owns a reply for one exchange: an unfinished reply is aborted when the exchange ends early, unless it
// is left to drain (a body nobody needs, so the connection can be reused).
class ReplyHandle {
public:
    explicit ReplyHandle(QNetworkReply* reply) : m_reply(reply) {}
    ~ReplyHandle() {
        QNetworkReply* reply = m_reply.data();
        if (!reply)
            return;
        if (!reply->isFinished()) {
            if (m_drain) {
                // The handle is gone by the time the body ends, so the reply is set to delete
                // itself then.
                QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
                return;
            }
            abortUnlessEnded(*reply);
        }
        // Not a plain delete: the coroutine is resumed from the reply's own signals, so this
        // destructor can run while the reply is still emitting one.
        reply->deleteLater();
    }
    ReplyHandle(const ReplyHandle&) = delete;
    ReplyHandle& operator=(const ReplyHandle&) = delete;

    QNetworkReply* get() const { return m_reply.data(); }
    QNetworkReply* operator->() const { return m_reply.data(); }
    explicit operator bool() const { return !m_reply.isNull(); }
    const QPointer<QNetworkReply>& pointer() const { return m_reply; }
    void drain() { m_drain = true; }

private:
    QPointer<QNetworkReply> m_reply;
    bool m_drain = false;
};

bool hasStatus(QNetworkReply* reply) {
    // The attribute is missing when no HTTP response head came, for instance after a failed
    // connection.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

APIError networkFailure(const QNetworkReply& reply) {
    // The transfer time-out surfaces as a cancelled operation; nothing else aborts a reply we still read.
    if (reply.error() == QNetworkReply::TimeoutError ||
        reply.error() == QNetworkReply::OperationCanceledError)
        return APIError::timeout();
    return APIError::networkError(reply.errorString());
}

// A batch is delivered element by element; anything else is one message.
std::vector<JSONValue> messagesOf(JSONValue value) {
    // An empty batch gives no messages, so a request answered by one counts as unanswered.
    if (JSONValue::Array* batch = value.array())
        return std::move(*batch);
    return {std::move(value)};
}

// A server request may reuse our id; only a response ends the wait.
bool answers(const JSONValue& message, const QString& key) {
    const MCPMessage decoded = MCPMessage::decode(message);
    return decoded.kind == MCPMessage::Kind::response && decoded.key == key;
}

} // namespace

MCPHTTPTransport::MCPHTTPTransport(QUrl url, std::map<QString, QString> headers,
                                   QNetworkAccessManager* session)
    : m_url(std::move(url)), m_headers(std::move(headers)), m_session(session) {}

QCoro::Task<> MCPHTTPTransport::start(MessageHandler onMessage, CloseHandler onClose) {
    // There is no lasting connection whose end could be reported; a failed exchange shows up as an
    // exception from send().
    Q_UNUSED(onClose);
    std::lock_guard lock(m_state->lock);
    m_state->onMessage = std::move(onMessage);
    co_return;
}

void MCPHTTPTransport::setNegotiatedVersion(const QString& version) {
    std::lock_guard lock(m_state->lock);
    m_state->negotiatedVersion = version;
}

std::optional<QString> MCPHTTPTransport::sessionID() const {
    std::lock_guard lock(m_state->lock);
    return m_state->sessionID;
}

APIRequest MCPHTTPTransport::makeRequest(const QByteArray& method) const {
    APIRequest result;
    result.method = method;
    result.request.setUrl(m_url);
    result.request.setTransferTimeout(requestTimeoutMs);
    // The configured headers may carry credentials: never let a redirect take them elsewhere.
    result.request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::SameOriginRedirectPolicy);
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // References are expanded anew for each request, and the configured values stay unexpanded in
    // m_headers.
    for (const auto& [name, value] : m_headers)
        result.request.setRawHeader(name.toUtf8(), expandEnvironmentReferences(value, environment).toUtf8());
    // Set after the configured headers because setRawHeader() replaces an earlier value of the
    // same name: a configured Accept or Content-Type does not override these.
    result.request.setRawHeader("Content-Type", "application/json");
    result.request.setRawHeader("Accept", "application/json, text/event-stream");
    std::lock_guard lock(m_state->lock);
    if (m_state->sessionID)
        result.request.setRawHeader("Mcp-Session-Id", m_state->sessionID->toLatin1());
    if (m_state->negotiatedVersion)
        result.request.setRawHeader("MCP-Protocol-Version", m_state->negotiatedVersion->toUtf8());
    return result;
}

QCoro::Task<> MCPHTTPTransport::send(JSONValue message) {
    // Only locals from here on: the transport may be gone once the request is under way.
    const std::shared_ptr<State> state = m_state;
    // Stays empty for a notification, which has no id; then an empty or reply-less answer is no
    // error.
    std::optional<QString> expectedKey;
    if (const JSONValue* id = message.find(QStringLiteral("id")))
        expectedKey = jsonRPCIdKey(*id);
    const APIRequest request = makeRequest("POST");
    const QByteArray body = QByteArray::fromStdString(message.toJson().dump());
    ReplyHandle reply(m_session->sendCustomRequest(request.request, request.method, body));

    // Waits for the head and not for the end, because an event stream can stay open long after its
    // headers.
    while (reply && !hasFinalResponseHead(*reply.get()))
        co_await ReplyProgress(reply.pointer());
    // The reply object was deleted while we waited.
    if (!reply)
        throw CancelledError();
    if (!hasStatus(reply.get())) {
        if (reply->error() != QNetworkReply::NoError)
            throw networkFailure(*reply.get());
        throw MCPError::invalidResponse(QStringLiteral("not an HTTP response"));
    }

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray sessionID = reply->rawHeader("Mcp-Session-Id");
    MessageHandler onMessage;
    {
        // The session id is stored before the status is judged, so one sent with an error status
        // is kept too. The handler is copied out so that messages are delivered without holding
        // the lock.
        std::lock_guard lock(state->lock);
        if (!sessionID.isEmpty())
            state->sessionID = QString::fromLatin1(sessionID);
        onMessage = state->onMessage;
    }

    if (status < 200 || status > 299) {
        QByteArray collected;
        for (;;) {
            // Asks for one byte beyond the limit to tell a longer body from one that just fits.
            // Once errorBodyLimit + 1 bytes are in, the loop stops, and leaving send() aborts the
            // rest.
            collected += reply->read(errorBodyLimit + 1 - collected.size());
            if (collected.size() > errorBodyLimit || reply->isFinished())
                break;
            co_await ReplyProgress(reply.pointer());
            // The status is known already, so the error is still thrown with the part of the body
            // that was read.
            if (!reply)
                break;
        }
        throw MCPError::http(status, QString::fromUtf8(collected));
    }
    if (status == 202 || status == 204) {
        reply.drain();
        // Nothing else will bring the reply to a request: it fails now instead of waiting for Stop.
        if (expectedKey)
            throw MCPError::invalidResponse(QStringLiteral("the server accepted the request without replying"));
        co_return;
    }

    // Media types ignore case and may carry parameters such as a charset, hence the lower case and
    // the search for a part of the value.
    const QString contentType = QString::fromLatin1(reply->rawHeader("Content-Type")).toLower();
    if (contentType.contains(QLatin1String("text/event-stream"))) {
        EventStream stream{{}, {}, expectedKey, onMessage};
        const bool answered = co_await readEventStream(reply.get(), stream);
        // Nothing else will bring the reply: the request fails now instead of waiting for Stop.
        if (expectedKey && !answered)
            throw MCPError::invalidResponse(
                QStringLiteral("the server ended the reply stream without a reply"));
        co_return;
    }

    QByteArray bytes;
    for (;;) {
        // Read before the check for the end, so the last bytes are taken in the same pass that
        // leaves the loop.
        bytes += reply->readAll();
        if (reply->isFinished())
            break;
        co_await ReplyProgress(reply.pointer());
        if (!reply)
            throw CancelledError();
    }
    if (reply->error() != QNetworkReply::NoError)
        throw networkFailure(*reply.get());
    if (bytes.isEmpty()) {
        if (expectedKey)
            throw MCPError::invalidResponse(QStringLiteral("the server sent an empty reply"));
        co_return;
    }
    std::optional<JSONValue> value = JSONValue::decode(bytes);
    if (!value)
        throw MCPError::invalidResponse(QStringLiteral("body is not JSON"));
    bool answered = false;
    for (JSONValue& each : messagesOf(std::move(*value))) {
        // Tested before the message is moved into the handler. The whole batch is delivered, even
        // after the awaited response was found.
        answered = answered || (expectedKey && answers(each, *expectedKey));
        if (onMessage)
            onMessage(std::move(each));
    }
    // The messages have already been delivered by now; the exception just ends the wait of the
    // request that got no answer.
    if (expectedKey && !answered)
        throw MCPError::invalidResponse(QStringLiteral("the server's reply answers another request"));
}

QCoro::Task<bool> MCPHTTPTransport::readEventStream(QNetworkReply* reply, EventStream& stream) {
    // The caller owns the reply and it may be deleted during a wait, which the raw pointer would
    // not show.
    const QPointer<QNetworkReply> guard(reply);
    for (;;) {
        const QByteArray chunk = reply->readAll();
        qsizetype from = 0;
        for (qsizetype end = chunk.indexOf('\n'); end >= 0; end = chunk.indexOf('\n', from)) {
            // Lines are collected as bytes and decoded when complete, so a UTF-8 character split
            // between two chunks stays whole. If "ab\ncd" and then "e\n" arrive, the lines are
            // "ab" and "cde".
            stream.line += QByteArrayView(chunk).sliced(from, end - from);
            from = end + 1;
            QString line = QString::fromUtf8(stream.line);
            stream.line.clear();
            // The rest of the reply is not read once the awaited reply is in.
            if (processEventLine(stream, std::move(line)))
                co_return true;
        }
        stream.line += QByteArrayView(chunk).sliced(from);
        if (reply->isFinished())
            break;
        co_await ReplyProgress(guard);
        if (!guard)
            throw CancelledError();
    }
    // Checked after the loop, so the complete lines that came before a network failure have been
    // processed.
    if (reply->error() != QNetworkReply::NoError)
        throw networkFailure(*reply);
    // The last line may lack its line feed, so it is processed here.
    if (!stream.line.isEmpty()) {
        QString line = QString::fromUtf8(stream.line);
        stream.line.clear();
        if (processEventLine(stream, std::move(line)))
            co_return true;
    }
    // The stream may also end without the blank line that closes an event; the data gathered so
    // far is delivered as one.
    co_return dispatchEvent(stream);
}

// Returns true just when a blank line completes an event that holds the awaited response; other
// lines merely add to the event or are passed over.
bool MCPHTTPTransport::processEventLine(EventStream& stream, QString line) {
    // Lines are split at the line feed, so one ending in CR LF still has its carriage return.
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    if (line.isEmpty())
        return dispatchEvent(stream);
    // In an event stream a line that starts with a colon is a comment, often sent to keep the
    // connection open.
    if (line.startsWith(QLatin1Char(':')))
        return false;
    if (line.startsWith(QLatin1String("data:"))) {
        // Skips the five characters of "data:" and then at most one space, so "data:  x" gives "
        // x". Other fields, such as "event:" or "id:", are ignored.
        QStringView data = QStringView(line).sliced(5);
        if (data.startsWith(QLatin1Char(' ')))
            data = data.sliced(1);
        stream.dataLines.append(data.toString());
    }
    return false;
}

bool MCPHTTPTransport::dispatchEvent(EventStream& stream) {
    // Blank lines with no data before them, such as those after a comment, deliver nothing.
    if (stream.dataLines.isEmpty())
        return false;
    // The data lines of one event form a single text joined by line feeds: "data: {" and "data: }"
    // decode as one empty object.
    const std::optional<JSONValue> value =
        JSONValue::decode(stream.dataLines.join(QLatin1Char('\n')).toUtf8());
    // Cleared before the result is checked, so the data of an unreadable event does not run into
    // the next one. Such an event is skipped and reading goes on.
    stream.dataLines.clear();
    if (!value)
        return false;
    bool delivered = false;
    for (JSONValue& message : messagesOf(*value)) {
        // Tested before the message is moved away below; the rest of a batch is still delivered
        // after a match.
        if (stream.expectedKey && answers(message, *stream.expectedKey))
            delivered = true;
        if (stream.onMessage)
            stream.onMessage(std::move(message));
    }
    return delivered;
}

QCoro::Task<> MCPHTTPTransport::close() {
    // Without a session id from the server there is no session to end, and no request is sent.
    if (!sessionID())
        co_return;
    const APIRequest request = makeRequest("DELETE");
    ReplyHandle reply(m_session->sendCustomRequest(request.request, request.method));
    // The server forgets the session on its own in the end; any failure here is ignored.
    while (reply && !reply->isFinished())
        co_await ReplyProgress(reply.pointer());
}

} // namespace quorlai
