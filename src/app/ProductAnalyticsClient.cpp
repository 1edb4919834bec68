/*
 * Turns tracked events into JSON objects, queues them and posts the whole queue as one batch when
 * the timer fires or a flush is asked for. A batch moves from track through flush to send, and the
 * reply handler either lets it go or hands it to requeue, then flushes again or rearms the timer.
 * The in-flight count keeps batches from overlapping, and a flag remembers a flush asked for
 * meanwhile. Opting out or a refused endpoint stops events both at the queue and at the flush.
 */
#include "app/ProductAnalyticsClient.h"

#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>
#include <utility>

namespace quorlai {
namespace {

QString newAnonymousId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

nlohmann::json toJson(const AnalyticsValue& value) {
    // Only QString needs converting, since the JSON library does not know it; the other
    // alternatives are taken as they are.
    return std::visit(
        [](const auto& v) -> nlohmann::json {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, QString>)
                return v.toStdString();
            else
                return v;
        },
        value.value);
}

void addProperties(nlohmann::json& target, const AnalyticsProperties& properties) {
    // A key already in the target is overwritten, so the order of calls decides which value wins.
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        target[it.key().toStdString()] = toJson(it.value());
}

} // namespace

ProductAnalyticsClient::ProductAnalyticsClient(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_distinctId(newAnonymousId()) {
    m_endpointAccepted = isAcceptedEndpoint(m_options.endpoint);
    if (!m_endpointAccepted)
        qWarning() << "ProductAnalyticsClient: the analytics address is not https; no event is sent";
    // Armed by the first event that waits, so an app with nothing to send never wakes for it.
    m_timer.setSingleShot(true);
    m_timer.setInterval(m_options.flushInterval);
    connect(&m_timer, &QTimer::timeout, this, &ProductAnalyticsClient::flush);
}

void ProductAnalyticsClient::scheduleFlush() {
    // A running timer is left alone, so a steady stream of events cannot keep pushing the flush
    // back: with a 60 s interval, events at 0 s and 50 s both go at 60 s.
    if (!m_queue.empty() && !m_timer.isActive())
        m_timer.start();
}

bool ProductAnalyticsClient::isAcceptedEndpoint(const QUrl& endpoint) {
    if (!endpoint.isValid() || endpoint.host().isEmpty())
        return false;
    if (endpoint.scheme() == QLatin1String("https"))
        return true;
    if (endpoint.scheme() != QLatin1String("http"))
        return false;
    // No name lookup happens here: a host that is not a literal address gives a null QHostAddress,
    // which is not loopback.
    return endpoint.host() == QLatin1String("localhost") || QHostAddress(endpoint.host()).isLoopback();
}

void ProductAnalyticsClient::identify(const QString& distinctId) {
    m_distinctId = distinctId;
}

void ProductAnalyticsClient::reset() {
    m_distinctId = newAnonymousId();
}

void ProductAnalyticsClient::optIn() {
    m_optedOut = false;
}

void ProductAnalyticsClient::optOut() {
    // A batch under way is not aborted; if it fails, requeue sees this flag and drops it.
    m_optedOut = true;
    m_queue.clear();
    m_timer.stop();
}

void ProductAnalyticsClient::track(const QString& event, const AnalyticsProperties& properties) {
    if (m_optedOut || !m_endpointAccepted)
        return;
    nlohmann::json props = nlohmann::json::object();
    // Later writes win: an event's own property replaces a super property of the same name, and
    // the three fields set below replace both.
    addProperties(props, m_options.superProperties);
    addProperties(props, properties);
    // The id is fixed when the event is tracked, so identify and reset leave events already queued
    // unchanged.
    props["distinct_id"] = m_distinctId.toStdString();
    props["time"] = QDateTime::currentMSecsSinceEpoch();
    // Made once per event and kept in the queued object, so an event sent again after a failure
    // carries the same id.
    props["insert_id"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    m_queue.push_back({{"event", event.toStdString()}, {"properties", std::move(props)}});
    while (m_queue.size() > maxQueuedEvents)
        m_queue.pop_front();
    scheduleFlush();
}

void ProductAnalyticsClient::flush() {
    if (m_queue.empty() || m_optedOut || !m_endpointAccepted)
        return;
    // A second batch could overtake the one under way, or that one fail and go again after it.
    if (m_inFlight > 0) {
        m_flushAsked = true;
        return;
    }
    std::vector<nlohmann::json> batch(std::make_move_iterator(m_queue.begin()),
                                      std::make_move_iterator(m_queue.end()));
    // The elements were moved from and hold nothing useful, so they must go before the next event
    // is queued.
    m_queue.clear();
    m_timer.stop();
    send(std::move(batch));
}

void ProductAnalyticsClient::send(std::vector<nlohmann::json> events) {
    // The events are copied into the body, because the originals move into the reply handler below
    // for a possible requeue.
    const nlohmann::json body{{"token", m_options.token.toStdString()}, {"events", events}};
    QNetworkRequest request(m_options.endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Ends a stalled request with an error; without it the in-flight count could stay above zero
    // and hold back later batches.
    request.setTransferTimeout(60000);
    // Broken text in a property must not cost the whole batch.
    const std::string data = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    QNetworkReply* reply = m_network.post(request, QByteArray::fromStdString(data));
    ++m_inFlight;
    connect(reply, &QNetworkReply::finished, this, [this, reply, events = std::move(events)]() mutable {
        reply->deleteLater();
        // Must come before the flush below, which would otherwise only set the flag again and send
        // nothing.
        --m_inFlight;
        // Stays 0 when no HTTP response arrived.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool delivered = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
        // A status such as 400 matches no retry case below, so that batch is dropped.
        if (!delivered) {
            // Neither the address nor the body is logged: the body carries the project token.
            const QString reason = status != 0 ? QStringLiteral("HTTP status %1").arg(status)
                                               : QStringLiteral("network error %1").arg(int(reply->error()));
            qWarning().noquote() << "ProductAnalyticsClient: could not send" << events.size()
                                 << "events:" << reason;
            // The service was unreachable or busy: the events go with the next batch.
            if (status == 0 || status == 429 || status >= 500)
                requeue(std::move(events));
        }
        // After a failure the next interval tries again: the service was unreachable or busy just now.
        // Started before the signal, so that a wait for delivery sees this send under way too.
        const bool flushAsked = std::exchange(m_flushAsked, false);
        if (delivered && flushAsked)
            flush();
        else
            scheduleFlush();
        Q_EMIT sendFinished(delivered);
    });
}

void ProductAnalyticsClient::requeue(std::vector<nlohmann::json> events) {
    if (m_optedOut)
        return;
    m_queue.insert(m_queue.begin(), std::make_move_iterator(events.begin()),
                   std::make_move_iterator(events.end()));
    // The returned events sit at the front, so they are the first to go: 600 returned ahead of 500
    // waiting makes 1100, and the oldest 100 are lost.
    while (m_queue.size() > maxQueuedEvents)
        m_queue.pop_front();
}

void ProductAnalyticsClient::waitForDelivery(std::chrono::milliseconds limit) {
    if (m_inFlight == 0)
        return;
    QEventLoop loop;
    // The reply handler may already have started another batch when the signal comes, so the count
    // is checked again before leaving the loop.
    connect(this, &ProductAnalyticsClient::sendFinished, &loop, [this, &loop] {
        if (m_inFlight == 0)
            loop.quit();
    });
    // Bounds the wait only; a batch still under way at the limit carries on.
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace quorlai
