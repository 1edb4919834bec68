#pragma once

#include "app/AnalyticsValue.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <deque>
#include <nlohmann/json.hpp>

namespace quorlai {

// Our product-analytics client: queues events with the super properties and the current distinct id,
// and POSTs them as one JSON batch {"token", "events"} one flush interval after the first event that waits
// (never while nothing waits) or when asked. One batch is
// under way at a time and a batch that failed goes again ahead of later events, so events arrive in the
// order they were tracked. Sends only over https (plain http only to the loopback stand-in). Main thread
// only.
class ProductAnalyticsClient : public QObject {
    Q_OBJECT

public:
    static constexpr std::size_t maxQueuedEvents = 1000;

    struct Options {
        QString token;
        AnalyticsProperties superProperties;
        QUrl endpoint;
        std::chrono::milliseconds flushInterval{std::chrono::seconds(60)};
    };

    explicit ProductAnalyticsClient(Options options, QObject* parent = nullptr);

    void identify(const QString& distinctId);
    // Forgets the identified user: later events go under a new anonymous id.
    void reset();
    void track(const QString& event, const AnalyticsProperties& properties);
    void optIn();
    // Drops what is queued and everything tracked until optIn.
    void optOut();
    // Sends what is queued; while a batch is under way, right after it once it is delivered.
    void flush();

    bool isOptedOut() const { return m_optedOut; }
    const QString& distinctId() const { return m_distinctId; }
    std::size_t queuedCount() const { return m_queue.size(); }
    int sendsInFlight() const { return m_inFlight; }
    bool isFlushScheduled() const { return m_timer.isActive(); }
    // Runs the event loop until no send is under way, for at most `limit`.
    void waitForDelivery(std::chrono::milliseconds limit);

    // Whether events may go to this address: https, or http to the loopback address.
    static bool isAcceptedEndpoint(const QUrl& endpoint);

Q_SIGNALS:
    // A batch send ended, delivered or not.
    void sendFinished(bool delivered);

private:
    void send(std::vector<nlohmann::json> events);
    void requeue(std::vector<nlohmann::json> events);
    void scheduleFlush();

    Options m_options;
    bool m_endpointAccepted = false;
    bool m_optedOut = false;
    QString m_distinctId;
    std::deque<nlohmann::json> m_queue;
    int m_inFlight = 0;
    bool m_flushAsked = false; // while a batch was under way
    QTimer m_timer;
    // Its own network access: no cookies of the service travel with analytics.
    QNetworkAccessManager m_network;
};

} // namespace quorlai
