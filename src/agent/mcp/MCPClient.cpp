/*
 * Sends JSON-RPC requests over a transport and hands the replies to the coroutines waiting for
 * them. request() files a slot in m_pending under the request's id, sends the message in the
 * background and awaits the slot's future. A reply, a time-out, a cancellation, a failed send or a
 * close takes the slot out of the map, and whichever comes first decides the outcome. Transport
 * callbacks and cancellations reach this state through post(), which queues them on the client's
 * thread. initialize() has to come first, because it starts the transport and gives it its
 * handlers.
 */
#include "agent/mcp/MCPClient.h"

#include "agent/mcp/MCPError.h"
#include "agent/mcp/MCPMessage.h"
#include "start/BuildInfo.h"

#include <QCoro/QCoroFuture>
#include <QMetaObject>
#include <QPromise>
#include <QTimer>
#include <QtGlobal>
#include <algorithm>
#include <climits>
#include <cmath>

namespace quorlai {

namespace {

const QString protocolVersion = QStringLiteral("2025-06-18");

// Replies to the server and notices are best effort.
QCoro::Task<> sendIgnoringFailure(std::shared_ptr<MCPTransport> transport, JSONValue message) {
    try {
        co_await transport->send(std::move(message));
    } catch (...) {
    }
}

QString clientVersion() {
    if (const auto info = BuildInfo::infoDictionary()) {
        const QVariant version = info->value(QLatin1String(BuildInfo::versionKey));
        // A build entry that is not a string is treated like a missing one, so the handshake still
        // names some version.
        if (version.typeId() == QMetaType::QString)
            return version.toString();
    }
    return QStringLiteral("1.0");
}

bool isNonEmptyObject(const JSONValue& value) {
    return value.object() && !value.object()->empty();
}

// Rounds up so that a short time limit does not become zero: 0.0004 s is 0.4 ms and gives 1. The
// negated test also sends NaN to 0, and the cap is applied before the cast because converting a
// double beyond the int range is undefined.
int timerMilliseconds(double seconds) {
    if (!(seconds > 0))
        return 0;
    return int(std::min(std::ceil(seconds * 1000.0), double(INT_MAX)));
}

} // namespace

// Resumes its request through a future, so the request never continues inside the code that
// answered it; resolve() and fail() after the first have no effect.
struct MCPClient::Pending {
    QPromise<JSONValue> promise;
    bool done = false;

    Pending() { promise.start(); }
    void resolve(JSONValue result) {
        if (std::exchange(done, true))
            return;
        promise.addResult(std::move(result));
        promise.finish();
    }
    void fail(std::exception_ptr error) {
        if (std::exchange(done, true))
            return;
        // The exception is stored in the future and thrown again where request() awaits it.
        promise.setException(std::move(error));
        promise.finish();
    }
};

// The last reference to the context may be dropped by another thread inside post(). deleteLater()
// may be called from any thread and leaves the deletion to the object's own one.
MCPClient::MCPClient(QString serverName, std::shared_ptr<MCPTransport> transport)
    : m_serverName(std::move(serverName)), m_transport(std::move(transport)),
      m_context(new QObject, [](QObject* context) { context->deleteLater(); }) {}

MCPClient::~MCPClient() = default;

void MCPClient::post(const std::weak_ptr<QObject>& context, const std::weak_ptr<MCPClient>& client,
                     std::function<void(MCPClient&)> work) {
    // The strong reference keeps the context alive until the call is queued, even if the client
    // goes away meanwhile.
    const std::shared_ptr<QObject> target = context.lock();
    if (!target)
        return;
    // Queued even when the caller is already on the client's thread, so the work does not run
    // inside the transport code that reported something. The client is looked up again when the
    // work runs, since it may have been destroyed in between.
    QMetaObject::invokeMethod(
        target.get(),
        [client, work = std::move(work)] {
            if (const auto self = client.lock())
                work(*self);
        },
        Qt::QueuedConnection);
}

QCoro::Task<> MCPClient::initialize(double timeoutSeconds) {
    // Keeps the client alive across the suspensions below, even if the caller drops its own
    // reference.
    const auto self = shared_from_this();
    const std::weak_ptr<MCPClient> weak = self;
    const std::weak_ptr<QObject> context = m_context;
    // The handlers hold the client weakly: the client owns the transport and the transport keeps
    // the handlers, so a strong reference would close a cycle and neither would be freed.
    MCPTransport::MessageHandler onMessage = [weak, context](JSONValue message) {
        post(context, weak,
             [message = std::move(message)](MCPClient& client) { client.handleMessage(message); });
    };
    MCPTransport::CloseHandler onClose = [weak, context](QString reason) {
        post(context, weak,
             [reason = std::move(reason)](MCPClient& client) { client.transportClosed(reason); });
    };
    const std::shared_ptr<MCPTransport> transport = m_transport;
    co_await transport->start(std::move(onMessage), std::move(onClose));

    JSONValue params = JSONValue::object({
        {QStringLiteral("protocolVersion"), protocolVersion},
        {QStringLiteral("capabilities"), JSONValue(JSONValue::Object{})},
        {QStringLiteral("clientInfo"),
         JSONValue::object({{QStringLiteral("name"), QStringLiteral("VaverUror")},
                            {QStringLiteral("version"), clientVersion()}})},
    });
    const JSONValue result =
        co_await request(QStringLiteral("initialize"), std::move(params), timeoutSeconds);

    // Clears what an earlier handshake stored, so a reply without "serverInfo" leaves none.
    m_serverInfo.reset();
    // A result that is empty, not an object or without a string "protocolVersion" counts as
    // agreement to the version offered.
    QString negotiated = protocolVersion;
    if (isNonEmptyObject(result)) {
        if (const JSONValue* info = result.find(QStringLiteral("serverInfo")))
            m_serverInfo = *info;
        if (const JSONValue* version = result.find(QStringLiteral("protocolVersion")))
            negotiated = version->stringValue().value_or(protocolVersion);
    }
    // Set before the notification, so that the transport already knows the version when it sends
    // that message; the HTTP transport puts it in a header.
    transport->setNegotiatedVersion(negotiated);
    co_await notify(QStringLiteral("notifications/initialized"));
}

QCoro::Task<std::vector<MCPToolInfo>> MCPClient::listTools(double timeoutSeconds) {
    const auto self = shared_from_this();
    std::vector<MCPToolInfo> tools;
    JSONValue params = JSONValue(JSONValue::Object{});
    for (int page = 0;; ++page) {
        const JSONValue result = co_await request(QStringLiteral("tools/list"), params, timeoutSeconds);
        if (const JSONValue* list = result.find(QStringLiteral("tools")); list && list->array()) {
            for (const JSONValue& element : *list->array()) {
                // A malformed or nameless entry is skipped, so one bad tool does not cost the
                // caller the rest of the list.
                if (!isNonEmptyObject(element))
                    continue;
                const QString name = element[QStringLiteral("name")].stringValue().value_or(QString());
                if (name.isEmpty())
                    continue;
                MCPToolInfo tool;
                tool.name = name;
                tool.description = element[QStringLiteral("description")].stringValue().value_or(QString());
                if (const JSONValue* schema = element.find(QStringLiteral("inputSchema")))
                    tool.inputSchema = *schema;
                // Checked before adding: the 512th usable tool is still stored, and the 513th ends
                // the listing with the warning. Skipped entries do not count.
                if (qsizetype(tools.size()) >= maxToolsPerServer) {
                    qWarning("MCPClient: the server offers more than %d tools; only the first %d are used",
                             int(maxToolsPerServer), int(maxToolsPerServer));
                    co_return tools;
                }
                tools.push_back(std::move(tool));
            }
        }
        const QString cursor = result[QStringLiteral("nextCursor")].stringValue().value_or(QString());
        // At most 50 pages: a cursor offered by the 50th is not followed.
        if (cursor.isEmpty() || page == 49)
            break;
        // The first request has empty params; later ones carry just the cursor from the page
        // before.
        params = JSONValue::object({{QStringLiteral("cursor"), cursor}});
    }
    co_return tools;
}

QCoro::Task<JSONValue> MCPClient::callTool(QString name, JSONValue arguments,
                                           CancellationToken cancellation) {
    const auto self = shared_from_this();
    JSONValue params = JSONValue::object(
        {{QStringLiteral("name"), std::move(name)}, {QStringLiteral("arguments"), std::move(arguments)}});
    // Without a time limit no timer is set, so the call waits for a reply, a cancellation, a
    // failed send or a close.
    co_return co_await request(QStringLiteral("tools/call"), std::move(params), std::nullopt, cancellation);
}

QCoro::Task<> MCPClient::close() {
    const auto self = shared_from_this();
    failAllPending(std::make_exception_ptr(MCPError::closed(QStringLiteral("The server was stopped."))));
    // Set before the transport is awaited, so a request made while it is closing fails at once
    // instead of filing a slot that nobody would answer.
    m_closedReason = QStringLiteral("stopped");
    const std::shared_ptr<MCPTransport> transport = m_transport;
    co_await transport->close();
}

QCoro::Task<JSONValue> MCPClient::request(QString method, JSONValue params,
                                          std::optional<double> timeoutSeconds,
                                          CancellationToken cancellation) {
    const auto self = shared_from_this();
    if (m_closedReason)
        throw MCPError::closed(*m_closedReason);
    // Ids count up and are not reused, so a late reply or timer for a finished request finds no
    // slot rather than that of another request. The key is the decimal text that jsonRPCIdKey()
    // gives for a number: id 7 is filed under "7".
    const qint64 id = m_nextID++;
    const QString key = QString::number(id);
    JSONValue message = JSONValue::object({
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), id},
        {QStringLiteral("method"), method},
        {QStringLiteral("params"), std::move(params)},
    });

    const auto slot = std::make_shared<Pending>();
    QFuture<JSONValue> reply = slot->promise.future();
    // Filed before the message is sent, so that even an immediate reply or send failure finds the
    // slot.
    m_pending[key] = slot;

    const std::weak_ptr<MCPClient> weak = self;
    const std::weak_ptr<QObject> context = m_context;
    if (timeoutSeconds) {
        // Never stopped early: once the reply has come it finds nothing to fail.
        QTimer::singleShot(timerMilliseconds(*timeoutSeconds), m_context.get(), [weak, key, method] {
            const auto client = weak.lock();
            // A null slot means that the client is gone or the request has already ended.
            if (const auto slot = client ? client->takePending(key) : nullptr)
                slot->fail(std::make_exception_ptr(MCPError::timedOut(method)));
        });
    }
    // Cancelling may happen on any thread; the client reacts on its own.
    CancellationRegistration watch(cancellation, [weak, context, key, id] {
        post(context, weak, [key, id](MCPClient& client) { client.cancel(key, id); });
    });

    // Not awaited, because a send can last as long as the exchange: the HTTP transport's send()
    // returns after it has read the reply. Awaiting it here would keep a time-out or cancellation
    // from ending the request early.
    sendInBackground(weak, m_transport, key, std::move(message));
    co_return co_await reply;
}

QCoro::Task<> MCPClient::notify(QString method, std::optional<JSONValue> params) {
    const auto self = shared_from_this();
    // A notification has no id and gets no reply, so no slot is filed and a failed send is thrown
    // straight to the caller.
    JSONValue::Object message{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                              {QStringLiteral("method"), std::move(method)}};
    if (params)
        message.emplace(QStringLiteral("params"), std::move(*params));
    const std::shared_ptr<MCPTransport> transport = m_transport;
    co_await transport->send(JSONValue(std::move(message)));
}

void MCPClient::handleMessage(const JSONValue& message) {
    MCPMessage decoded = MCPMessage::decode(message);
    switch (decoded.kind) {
    case MCPMessage::Kind::ignored:
        return;
    case MCPMessage::Kind::request: {
        // The server's own id goes back unchanged, since the server matches the answer by it.
        JSONValue::Object reply{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                {QStringLiteral("id"), std::move(decoded.id)}};
        if (decoded.method == u"ping") {
            reply.emplace(QStringLiteral("result"), JSONValue(JSONValue::Object{}));
        } else {
            // -32601 is JSON-RPC's "method not found". Answering with an error keeps the server
            // from waiting for a reply that would not come.
            reply.emplace(QStringLiteral("error"),
                          JSONValue::object({{QStringLiteral("code"), -32601},
                                             {QStringLiteral("message"),
                                              QStringLiteral("Method not supported: ") + decoded.method}}));
        }
        sendQuietly(JSONValue(std::move(reply)));
        return;
    }
    case MCPMessage::Kind::notification:
        if (decoded.method == u"notifications/tools/list_changed" && m_toolsChangedHandler)
            m_toolsChangedHandler();
        return;
    case MCPMessage::Kind::response:
        break;
    }
    // No slot means that the request timed out, was cancelled or was never made under this id;
    // such a reply is dropped.
    const std::shared_ptr<Pending> slot = takePending(decoded.key);
    if (!slot)
        return;
    if (decoded.failed)
        slot->fail(std::make_exception_ptr(MCPError::rpc(decoded.errorCode, decoded.errorText)));
    else
        slot->resolve(std::move(decoded.result));
}

void MCPClient::transportClosed(const QString& reason) {
    // Stored first, so that requests made from now on throw this reason. The close handler runs
    // last, when the waiting requests have already been failed.
    m_closedReason = reason;
    failAllPending(std::make_exception_ptr(MCPError::closed(reason)));
    if (m_closeHandler)
        m_closeHandler(reason);
}

void MCPClient::cancel(const QString& key, qint64 id) {
    const std::shared_ptr<Pending> slot = takePending(key);
    // The reply or another failure came first, so there is nothing to cancel and the server is not
    // told.
    if (!slot)
        return;
    slot->fail(std::make_exception_ptr(CancelledError()));
    sendQuietly(JSONValue::object({
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("method"), QStringLiteral("notifications/cancelled")},
        {QStringLiteral("params"),
         JSONValue::object({{QStringLiteral("requestId"), id},
                            {QStringLiteral("reason"), QStringLiteral("cancelled by the user")}})},
    }));
}

std::shared_ptr<MCPClient::Pending> MCPClient::takePending(const QString& key) {
    const auto found = m_pending.find(key);
    if (found == m_pending.end())
        return nullptr;
    // Moved out before erasing, because erasing destroys the map entry. Taking the slot off the
    // map is what lets just one of the competing outcomes reach the request.
    std::shared_ptr<Pending> slot = std::move(found->second);
    m_pending.erase(found);
    return slot;
}

void MCPClient::failAllPending(const std::exception_ptr& error) {
    // The map is emptied before the slots are failed, so the loop walks its own copy and is not
    // disturbed by changes to m_pending.
    const auto taken = std::exchange(m_pending, {});
    for (const auto& [key, slot] : taken)
        slot->fail(error);
}

// The arguments are taken by value because this coroutine outlives the call that started it. It
// holds the client weakly, so a slow send does not keep the client alive, but it holds the
// transport strongly while using it.
QCoro::Task<> MCPClient::sendInBackground(std::weak_ptr<MCPClient> client,
                                          std::shared_ptr<MCPTransport> transport, QString key,
                                          JSONValue message) {
    std::exception_ptr failure;
    try {
        co_await transport->send(std::move(message));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // A send that fails after its request has ended finds no slot, and the error is dropped.
    const auto self = client.lock();
    if (const auto slot = self ? self->takePending(key) : nullptr)
        slot->fail(failure);
}

void MCPClient::sendQuietly(JSONValue message) {
    // The dropped task keeps running to its end on its own.
    sendIgnoringFailure(m_transport, std::move(message));
}

} // namespace quorlai
