#pragma once

#include "agent/session/AgentMessage.h"
#include "agent/session/AgentServiceError.h"
#include "agent/session/AgentStreamEvent.h"
#include "agent/session/OneShot.h"
#include "base/CancellationToken.h"

#include <QCoro/QCoroTask>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <deque>
#include <exception>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace quorlai {

class AgentTurnConnection;

// The events of one turn as they arrive; the producer never waits for the reader.
class AgentEventFeed {
public:
    std::deque<AgentStreamEvent> events;
    bool finished = false;
    std::exception_ptr error;
    // Stops the producer (aborts the transfer); set by the producer.
    std::function<void()> stopProducer;
    // The reader waiting for the next change, resumed once.
    std::optional<OneShot<bool>> waiter;

    void push(AgentStreamEvent event);
    void finish(std::exception_ptr failure = nullptr);
    void wake();
};

// The reading end of one turn. Dropping it stops the producer.
class AgentEventStream {
public:
    explicit AgentEventStream(std::shared_ptr<AgentEventFeed> feed) : m_feed(std::move(feed)) {}
    AgentEventStream(AgentEventStream&&) = default;
    AgentEventStream& operator=(AgentEventStream&&) = default;
    ~AgentEventStream();

    // The next event; nothing when the stream ended. Throws the turn's error. A cancellation while
    // waiting with nothing received ends the stream; an event found after the cancellation throws
    // CancelledError instead of being delivered.
    QCoro::Task<std::optional<AgentStreamEvent>> next(CancellationToken cancel);

private:
    std::shared_ptr<AgentEventFeed> m_feed;
};

// The coding agent's client of model turns: POST /api/agent/turn answered by server-sent events.
// Lives on the GUI thread; several turns may be in flight at once and share the CSRF token.
class AgentService : public QObject {
    Q_OBJECT
public:
    static constexpr int requestTimeoutMs = 60 * 1000;
    static constexpr int resourceTimeoutMs = 900 * 1000;
    static constexpr qsizetype errorBodyLimit = 8192;

    // `session` must use the shared cookie store (the default one does).
    explicit AgentService(QString baseURL, QNetworkAccessManager* session = nullptr, QObject* parent = nullptr);
    ~AgentService() override;

    static AgentService& shared();
    const QString& baseURL() const { return m_baseURL; }

    AgentEventStream stream(AgentTurnRequest request);

    // The request of one turn; throws AgentServiceError::transport for a bad address or body.
    QCoro::Task<std::pair<QNetworkRequest, QByteArray>> makeTurnRequest(AgentTurnRequest request);
    // The cached token, else one fetched now; empty when none could be had. Never throws.
    QCoro::Task<QString> fetchCSRFToken();
    void dropCSRFToken() { m_csrfToken.reset(); }

    static std::optional<AgentStreamEvent> parseEventLine(QByteArrayView line);
    static AgentServiceError errorFromResponse(int status, const QString& body);
    static std::optional<QString> errorSnippet(const QString& body);

    QNetworkAccessManager* session() const { return m_session; }

private:
    QString m_baseURL;
    QNetworkAccessManager* m_session;
    std::optional<QString> m_csrfToken;
};

} // namespace quorlai
