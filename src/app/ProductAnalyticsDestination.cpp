/*
 * Passes analytics calls on to a client that exists only once start has made it from the token,
 * the endpoint and the shared properties. Calls made before that are dropped, not remembered, so
 * start has to come first.
 */
#include "app/ProductAnalyticsDestination.h"

#include "api/AppConfig.h"
#include "base/Text.h"
#include "start/BuildInfo.h"
#include "platform/BuildValues.h"

namespace quorlai {

ProductAnalyticsDestination::ProductAnalyticsDestination(QUrl endpoint) : m_endpoint(std::move(endpoint)) {}

QUrl ProductAnalyticsDestination::defaultEndpoint() {
    const QString configured = text::trimmed(QStringLiteral(QUORLAI_BUILD_ANALYTICS_ENDPOINT));
    // A value still beginning with "$(" counts as unset, like a blank one, and the local API
    // address is used instead.
    if (configured.isEmpty() || configured.startsWith(QLatin1String("$(")))
        return QUrl(BuildInfo::localApiEndpoint() + QStringLiteral("/analytics/events"));
    return QUrl(configured);
}

AnalyticsProperties ProductAnalyticsDestination::superProperties() {
    return {{QStringLiteral("platform"), platformName},
            {QStringLiteral("environment"), AppConfig::rawText(AppConfig::environment())}};
}

void ProductAnalyticsDestination::start(const QString& token) {
    // A repeated start keeps the first client with its token, queue and distinct id, even if
    // another token is given.
    if (m_instance)
        return;
    m_instance = std::make_unique<ProductAnalyticsClient>(
        ProductAnalyticsClient::Options{token, superProperties(), m_endpoint, std::chrono::seconds(60)});
}

void ProductAnalyticsDestination::identify(const QString& userId) {
    if (m_instance)
        m_instance->identify(userId);
}

void ProductAnalyticsDestination::reset() {
    if (m_instance)
        m_instance->reset();
}

void ProductAnalyticsDestination::track(const QString& event, const AnalyticsProperties& properties) {
    if (m_instance)
        m_instance->track(event, properties);
}

void ProductAnalyticsDestination::optIn() {
    if (m_instance)
        m_instance->optIn();
}

void ProductAnalyticsDestination::optOut() {
    if (m_instance)
        m_instance->optOut();
}

void ProductAnalyticsDestination::flush() {
    if (m_instance)
        m_instance->flush();
}

void ProductAnalyticsDestination::waitForDelivery(std::chrono::milliseconds limit) {
    // Does not flush: with events queued but no batch under way it returns at once, so call flush
    // first.
    if (m_instance)
        m_instance->waitForDelivery(limit);
}

} // namespace quorlai
