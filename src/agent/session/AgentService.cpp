/*
 * Runs a model turn as an HTTP POST whose reply is read line by line into events.
 * AgentService::stream makes a feed shared by two ends: an AgentTurnConnection that pushes events
 * and finishes the feed, and an AgentEventStream whose next() takes them out or waits for more.
 * Stopping runs the other way, through the feed's stopProducer, when the stream is destroyed
 * before the end or the reader's token is cancelled. The turn's outcome reaches the reader through
 * finish(), behind the events queued before it.
 */
#include "agent/session/AgentService.h"

#include "api/APIClient.h"
#include "api/LenientDecoding.h"
#include "api/ReplyHead.h"
#include "base/Launch.h"
#include "base/Text.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace quorlai {

void AgentEventFeed::push(AgentStreamEvent event) {
    // The outcome is the last thing a feed reports, so events arriving after it are dropped.
    if (finished)
        return;
    events.push_back(std::move(event));
    wake();
}

void AgentEventFeed::wake() {
    // The waiter is taken out of the feed before it is resumed, so it is resumed once and a reader
    // that waits again can store a new one.
    if (auto pending = std::exchange(waiter, std::nullopt))
        pending->resume(true);
}

void AgentEventFeed::finish(std::exception_ptr failure) {
    // The first outcome stands. Queued events are left in place, and next() hands them out before
    // it reports the end or the error.
    if (finished)
        return;
    finished = true;
    error = failure;
    stopProducer = nullptr;
    wake();
}

AgentEventStream::~AgentEventStream() {
    // A moved-from stream holds no feed and has nothing to stop.
    if (m_feed && !m_feed->finished) {
        // Called through a copy, because stopping ends the feed and finish() clears stopProducer,
        // which would otherwise destroy the function while it runs.
        if (auto stop = m_feed->stopProducer)
            stop();
    }
}

QCoro::Task<std::optional<AgentStreamEvent>> AgentEventStream::next(CancellationToken cancel) {
    // This copy keeps the feed alive while the coroutine is suspended, even if the stream object
    // goes away meanwhile.
    std::shared_ptr<AgentEventFeed> feed = m_feed;
    for (;;) {
        if (!feed->events.empty()) {
            if (cancel.isCancelled())
                throw CancelledError();
            AgentStreamEvent event = std::move(feed->events.front());
            feed->events.pop_front();
            co_return event;
        }
        // Looked at only once the queue is empty, so events that came before a failure are still
        // delivered.
        if (feed->finished) {
            if (feed->error)
                std::rethrow_exception(feed->error);
            co_return std::nullopt;
        }
        if (cancel.isCancelled()) {
            if (auto stop = feed->stopProducer)
                stop();
            // Does nothing if stopping the producer has already finished the feed. Either way the
            // feed then holds an error, so a further call of next() throws it.
            feed->finish(std::make_exception_ptr(CancelledError()));
            co_return std::nullopt;
        }
        // The waiter is resumed from the event loop, so a stop button never runs the turn's code inside
        // its own call.
        OneShot<bool> changed;
        // Stored before the cancellation callback is registered, so that the callback finds a
        // waiter to resume.
        feed->waiter = changed;
        std::weak_ptr<AgentEventFeed> weak = feed;
        CancellationRegistration registration(cancel, [weak] {
            if (auto alive = weak.lock())
                alive->wake();
        });
        // The value is not used: after any wake the loop looks at the queue, the end and the
        // cancellation afresh.
        co_await changed;
    }
}

// One turn's transfer: sends the request, reads event lines as they arrive, retries once after a
// 403 that names the CSRF token, and ends the feed with the turn's outcome.
class AgentTurnConnection : public QObject {
public:
    AgentTurnConnection(AgentService* service, AgentTurnRequest request, std::shared_ptr<AgentEventFeed> feed)
        : QObject(service), m_service(service), m_request(std::move(request)), m_feed(std::move(feed)) {
        // The feed can outlive the connection, so the callback holds a pointer that becomes null
        // when the connection is deleted.
        QPointer<AgentTurnConnection> self(this);
        m_feed->stopProducer = [self] {
            if (self)
                self->cancel();
        };
        // The limit on the turn as a whole. When it fires, the transfer is aborted, and finished()
        // uses m_timedOut to choose the timeout message.
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] {
            m_timedOut = true;
            if (m_reply)
                abortUnlessEnded(*m_reply);
        });
    }

    QCoro::Task<> start() {
        // The connection may be deleted while a token is awaited, so self is checked before any
        // member is touched again. m_cancelled covers the time between cancel() and the deferred
        // deletion.
        QPointer<AgentTurnConnection> self(this);
        // The client's shared token; after a CSRF refusal, the one renewed for the token refused.
        std::optional<QString> token;
        if (m_retried) {
            // m_sentToken still holds the token of the refused attempt here, as it is overwritten
            // only further down.
            auto renewed = co_await m_service->client()->renewCsrfToken(m_sentToken);
            token = std::move(renewed);
        } else {
            auto cached = co_await m_service->client()->csrfToken();
            token = std::move(cached);
        }
        if (!self || m_cancelled)
            co_return;
        m_sentToken = token;
        std::optional<std::pair<QNetworkRequest, QByteArray>> http;
        try {
            http.emplace(m_service->makeTurnRequest(m_request, token));
        } catch (...) {
            // A request that can't be built becomes the turn's outcome, so the reader hears of it
            // from next().
            end(std::current_exception());
            co_return;
        }
        // A retry that finds the timer still running leaves it alone, so both attempts then share
        // one limit of 900 seconds.
        if (!m_deadline.isActive())
            m_deadline.start(AgentService::resourceTimeoutMs);
        send(http->first, http->second);
    }

private:
    void send(const QNetworkRequest& request, const QByteArray& body) {
        // Clears what belongs to one attempt, so a retry does not mix the refused reply's status
        // or body with the new one. m_retried, m_sentToken and the deadline carry over.
        m_head = false;
        m_notAStream = false;
        m_sawDone = false;
        m_status = 0;
        m_buffer.clear();
        m_errorBody.clear();
        QNetworkReply* reply = m_service->session()->post(request, body);
        m_reply = reply;
        // Each slot is given its own reply, which read() and finished() compare with m_reply to
        // ignore one that has been let go.
        connect(reply, &QNetworkReply::readyRead, this, [this, reply] { read(reply); });
        connect(reply, &QNetworkReply::finished, this, [this, reply] { finished(reply); });
    }

    void cancel() {
        m_cancelled = true;
        m_deadline.stop();
        if (QNetworkReply* reply = m_reply) {
            // Let go and disconnected before the abort, since aborting a reply can emit finished()
            // at once and lead back into this object.
            m_reply = nullptr;
            reply->disconnect(this);
            abortUnlessEnded(*reply);
            reply->deleteLater();
        }
        end(std::make_exception_ptr(CancelledError()));
    }

    // Reads the status and content type once per attempt; false while the status is not known yet,
    // in which case nothing of the body is consumed.
    bool takeHead(QNetworkReply* reply) {
        if (m_head)
            return true;
        if (!hasFinalResponseHead(*reply))
            return false;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return false;
        m_head = true;
        m_status = status.toInt();
        // A page where the event stream should be (a proxy's or a captive portal's) holds no turn.
        const QByteArray type = reply->rawHeader("Content-Type");
        // With status 200, "text/html" sets this, while "text/event-stream; charset=utf-8" or a
        // missing type does not. An error status never sets it, so its body is still read for the
        // reason.
        m_notAStream =
            m_status >= 200 && m_status <= 299 && !type.isEmpty() && !type.contains("text/event-stream");
        return true;
    }

    void unexpectedReply() {
        stopReading();
        end(std::make_exception_ptr(
            AgentServiceError::transport(QStringLiteral("The service sent an unexpected reply."))));
    }

    void read(QNetworkReply* reply) {
        if (reply != m_reply || !takeHead(reply))
            return;
        if (m_notAStream)
            return unexpectedReply();
        if (m_status >= 200 && m_status <= 299) {
            consume(reply->readAll());
            return;
        }
        // Reads at most one byte past the limit, which is enough to tell that the body is too
        // long. With 8000 bytes held it asks for 193 more, and a total of 8193 ends the reading.
        m_errorBody.append(reply->read(AgentService::errorBodyLimit + 1 - m_errorBody.size()));
        if (m_errorBody.size() > AgentService::errorBodyLimit) {
            // Enough of the error page: the rest is not read.
            reply->disconnect(this);
            m_reply = nullptr;
            abortUnlessEnded(*reply);
            reply->deleteLater();
            failedAnswer();
        }
    }

    // Splits the body at line feeds; false when a line ended the turn.
    bool consume(const QByteArray& data) {
        // An unfinished line stays in m_buffer until a later call completes it: the chunks "ab"
        // and "c\nd" deliver "abc" and leave "d" waiting.
        for (char byte : data) {
            if (byte != '\n') {
                m_buffer.append(byte);
                continue;
            }
            const bool more = deliver(m_buffer);
            m_buffer.clear();
            if (!more)
                return false;
        }
        return true;
    }

    // False when the line ended the turn.
    bool deliver(const QByteArray& line) {
        // A line that yields no event is passed over and the turn goes on.
        auto event = AgentService::parseEventLine(line);
        if (!event)
            return true;
        // A failure sent by the server is not queued as an event: it becomes the feed's error,
        // with a kind of its own if the code is known and as a transport error otherwise.
        if (const auto* failure = std::get_if<AgentStreamEvent::Failure>(&event->value)) {
            auto error = AgentServiceError::fromServerCode(failure->code, failure->message)
                             .value_or(AgentServiceError::transport(failure->message));
            stopReading();
            end(std::make_exception_ptr(error));
            return false;
        }
        // Only noted here; the event still goes to the reader, and the turn ends when the body
        // does.
        if (std::holds_alternative<AgentStreamEvent::Done>(event->value))
            m_sawDone = true;
        m_feed->push(std::move(*event));
        return true;
    }

    void stopReading() {
        m_deadline.stop();
        if (QNetworkReply* reply = m_reply) {
            m_reply = nullptr;
            reply->disconnect(this);
            abortUnlessEnded(*reply);
            reply->deleteLater();
        }
    }

    void finished(QNetworkReply* reply) {
        if (reply != m_reply)
            return;
        // Cleared first, so that a later stopReading() finds no transfer to abort.
        m_reply = nullptr;
        reply->deleteLater();
        // A reply can end before read() has seen its head, so it is taken here too.
        takeHead(reply);
        if (!m_head) {
            const QString description = m_timedOut ? QStringLiteral("The request timed out.") : reply->errorString();
            m_deadline.stop();
            end(std::make_exception_ptr(
                reply->error() == QNetworkReply::NoError
                    ? AgentServiceError::transport(QStringLiteral("Unexpected response from the server."))
                    : AgentServiceError::transport(description)));
            return;
        }
        if (m_notAStream)
            return unexpectedReply();
        if (m_status >= 200 && m_status <= 299) {
            // Whatever arrived is delivered before the network error is looked at, so the reader
            // gets those events first. False means a line has already ended the turn.
            if (!consume(reply->readAll()))
                return;
            if (reply->error() != QNetworkReply::NoError) {
                m_deadline.stop();
                end(std::make_exception_ptr(AgentServiceError::transport(
                    m_timedOut ? QStringLiteral("The request timed out.") : reply->errorString())));
                return;
            }
            // The last line may have come without a line feed and still be in the buffer.
            if (!deliver(m_buffer))
                return;
            m_deadline.stop();
            // The service ends every turn it completes with its done event. The network stack may take
            // a connection closed mid-body for the body's end, so a body without it was cut short.
            end(m_sawDone ? nullptr
                          : std::make_exception_ptr(AgentServiceError::transport(
                                QStringLiteral("The connection to the server closed before the reply was complete."))));
            return;
        }
        m_errorBody.append(reply->read(AgentService::errorBodyLimit + 1 - m_errorBody.size()));
        failedAnswer();
    }

    void failedAnswer() {
        const QString body = QString::fromUtf8(m_errorBody);
        // m_retried limits this to one retry per turn; a second refusal is reported like any other
        // error status.
        if (m_status == 403 && !m_retried && body.toLower().contains(QLatin1String("csrf"))) {
            m_retried = true;
            // Runs start() again on the same connection and feed, so the reader does not notice
            // the refused attempt.
            launch(start());
            return;
        }
        m_deadline.stop();
        end(std::make_exception_ptr(AgentService::errorFromResponse(m_status, body)));
    }

    void end(std::exception_ptr error) {
        // Several paths can arrive here for one turn, and the first outcome counts.
        if (m_ended)
            return;
        m_ended = true;
        m_feed->finish(error);
        // Deferred, because callers such as deliver() and the reply's slots are still running in
        // this object.
        deleteLater();
    }

    AgentService* m_service;
    AgentTurnRequest m_request;
    std::shared_ptr<AgentEventFeed> m_feed;
    QPointer<QNetworkReply> m_reply;
    QTimer m_deadline;
    QByteArray m_buffer;
    QByteArray m_errorBody;
    int m_status = 0;
    std::optional<QString> m_sentToken;
    bool m_head = false;
    bool m_notAStream = false;
    bool m_sawDone = false;
    bool m_retried = false;
    bool m_cancelled = false;
    bool m_timedOut = false;
    bool m_ended = false;
};

AgentService::AgentService(APIClient* client, QObject* parent) : QObject(parent), m_client(client) {}

AgentService::~AgentService() = default;

const QString& AgentService::baseURL() const {
    return m_client->baseURL();
}

QNetworkAccessManager* AgentService::session() const {
    return m_client->session();
}

AgentEventStream AgentService::stream(AgentTurnRequest request) {
    auto feed = std::make_shared<AgentEventFeed>();
    // The service is the parent, so a turn still in flight is deleted with it; otherwise the
    // connection deletes itself in end().
    auto* connection = new AgentTurnConnection(this, std::move(request), feed);
    launch(connection->start());
    return AgentEventStream(feed);
}

std::pair<QNetworkRequest, QByteArray> AgentService::makeTurnRequest(const AgentTurnRequest& request,
                                                                     const std::optional<QString>& csrfToken) const {
    const QUrl url(baseURL() + QStringLiteral("/api/agent/turn"), QUrl::StrictMode);
    // An address without a scheme can still be a valid relative URL, hence the second test.
    if (!url.isValid() || url.scheme().isEmpty())
        throw AgentServiceError::transport(QStringLiteral("Invalid API URL."));
    QByteArray body;
    try {
        body = encodeTurnRequest(request);
    } catch (const Error&) {
        throw AgentServiceError::transport(QStringLiteral("Could not encode the agent request."));
    }
    QNetworkRequest http(url);
    // Limits the time in which no data moves, unlike the connection's deadline, which limits the
    // whole turn.
    http.setTransferTimeout(requestTimeoutMs);
    http.setRawHeader("Content-Type", "application/json");
    http.setRawHeader("Accept", "text/event-stream");
    http.setRawHeader("User-Agent", "QuorlAI-macOS/1.0");
    http.setRawHeader("x-client-type", "native");
    if (csrfToken && !csrfToken->isEmpty())
        http.setRawHeader("x-csrf-token", csrfToken->toUtf8());
    return {http, body};
}

std::optional<AgentStreamEvent> AgentService::parseEventLine(QByteArrayView bytes) {
    return AgentStreamEvent::fromEventLine(bytes);
}

std::optional<QString> AgentService::errorSnippet(const QString& body) {
    const QString trimmed = text::trimmed(body);
    // A body starting with "<" is taken for a markup page and not shown. Plain text passes up to
    // 200 characters: "Bad gateway" comes back as it is, a text of 201 gives nothing.
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('<')) || trimmed.size() > 200)
        return std::nullopt;
    return trimmed;
}

AgentServiceError AgentService::errorFromResponse(int status, const QString& body) {
    std::optional<QString> error;
    std::optional<QString> message;
    std::optional<QString> code;
    // Told not to throw: a body that is not JSON gives a value that is not an object, and the
    // three fields stay empty.
    const auto json = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (json.is_object()) {
        try {
            error = decode::optionalText(json, "error");
            message = decode::optionalText(json, "message");
            code = decode::optionalText(json, "code");
        } catch (const std::exception&) {
            // One unreadable field discards all three, so the answer is then judged by its status
            // and raw body.
            error.reset();
            message.reset();
            code.reset();
        }
    }
    // The order decides: 401 wins over any body, and a known code wins over 404. A 404 carrying
    // BUDGET_EXCEEDED is therefore reported as an exceeded budget, not as a missing endpoint.
    if (status == 401)
        return AgentServiceError::notAuthenticated();
    const std::optional<QString> text = error ? error : message;
    if (auto coded = AgentServiceError::fromServerCode(code, text.value_or(QString())))
        return *coded;
    if (status == 404)
        return AgentServiceError::endpointUnavailable();
    return AgentServiceError::server(
        status, text.value_or(errorSnippet(body).value_or(QStringLiteral("Request failed"))));
}

} // namespace quorlai
