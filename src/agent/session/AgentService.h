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

class APIClient;

// The coding agent's client of model turns: POST /api/agent/turn answered by server-sent events.
// Lives on the GUI thread; several turns may be in flight at once. The base address, the network
// session and the CSRF token are the API client's, so the agent never keeps a token of its own.
class AgentService : public QObject {
    Q_OBJECT
public:
    static constexpr int requestTimeoutMs = 60 * 1000;
    static constexpr int resourceTimeoutMs = 900 * 1000;
    static constexpr qsizetype errorBodyLimit = 8192;

    // `client` must outlive the service.
    explicit AgentService(APIClient* client, QObject* parent = nullptr);
    ~AgentService() override;

    const QString& baseURL() const;
    APIClient* client() const { return m_client; }

    AgentEventStream stream(AgentTurnRequest request);

    // The request of one turn with the given CSRF token (none: sent without); throws
    // AgentServiceError::transport for a bad address or body.
    std::pair<QNetworkRequest, QByteArray> makeTurnRequest(const AgentTurnRequest& request,
                                                           const std::optional<QString>& csrfToken) const;

    static std::optional<AgentStreamEvent> parseEventLine(QByteArrayView line);
    static AgentServiceError errorFromResponse(int status, const QString& body);
    static std::optional<QString> errorSnippet(const QString& body);

    QNetworkAccessManager* session() const;

private:
    APIClient* m_client;
};

} // namespace quorlai
