/*
 * Gates analytics behind stored consent and a usable token, and starts the destination's client
 * lazily at the first permitted call. The remembered user id keeps a repeated identify() from
 * being sent twice; it is cleared on sign-out and when consent is withdrawn.
 */
#include "app/AnalyticsService.h"

#include "app/ProductAnalyticsDestination.h"
#include "base/Text.h"

namespace quorlai {

AnalyticsService::AnalyticsService(QSettings& defaults, const QString& token,
                                   std::shared_ptr<AnalyticsDestination> destination, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_token(text::trimmed(token)),
      m_destination(destination ? std::move(destination) : std::make_shared<ProductAnalyticsDestination>()) {
    // An answer given under another consent version counts as no answer.
    bool versionOk = false;
    // A missing or non-numeric version fails the conversion and leaves analytics off.
    const int version = m_defaults.value(consentVersionKey).toInt(&versionOk);
    m_isEnabled = versionOk && version == consentVersion && m_defaults.value(consentKey).toBool();
}

bool AnalyticsService::hasUsableToken() const {
    return !m_token.isEmpty() && !m_token.startsWith(QLatin1String("$("));
}

void AnalyticsService::startIfNeeded() {
    if (m_isInitialized)
        return;
    m_destination->start(m_token);
    m_isInitialized = true;
}

void AnalyticsService::track(const AnalyticsEvent& event) {
    if (!canSend())
        return;
    startIfNeeded();
    m_destination->track(event.name(), event.properties());
}

void AnalyticsService::start(const std::optional<QString>& userId) {
    if (!canSend())
        return;
    startIfNeeded();
    identify(userId);
    track(AnalyticsEvent::appOpened());
}

void AnalyticsService::identify(const std::optional<QString>& userId) {
    if (!canSend())
        return;
    startIfNeeded();
    if (!userId)
        return;
    const QString id = text::trimmed(*userId);
    if (id.isEmpty() || id == m_identifiedUserID)
        return;
    m_destination->identify(id);
    m_identifiedUserID = id;
}

void AnalyticsService::signedOut() {
    if (!m_isInitialized) {
        m_identifiedUserID.reset();
        return;
    }
    if (m_isEnabled) {
        // Tracked and flushed before reset(), so the event goes out while the user is still
        // identified.
        m_destination->track(QStringLiteral("signed_out"), {});
        m_destination->flush();
    }
    m_destination->reset();
    m_identifiedUserID.reset();
}

void AnalyticsService::setConsent(bool granted, const std::optional<QString>& userId) {
    // Written first and for both answers, so the constructor finds the choice with its version at
    // the next launch.
    m_defaults.setValue(consentKey, granted);
    m_defaults.setValue(consentVersionKey, consentVersion);
    if (granted != m_isEnabled) {
        m_isEnabled = granted;
        Q_EMIT isEnabledChanged();
        if (!granted) {
            if (m_isInitialized) {
                // Forgotten so that a later grant sends the id again instead of skipping it as
                // known.
                m_identifiedUserID.reset();
                m_destination->optOut();
            }
            return;
        }
        if (!hasUsableToken())
            return;
        // The client has to exist before it can be opted in.
        startIfNeeded();
        m_destination->optIn();
    }
    // Reached also when consent was already given, so a repeated grant can still bring a new user
    // id.
    if (granted)
        identify(userId);
}

void AnalyticsService::flushAtQuit(std::chrono::milliseconds limit) {
    // Without a started client nothing is queued, and without consent nothing may be sent.
    if (!m_isInitialized || !m_isEnabled)
        return;
    m_destination->flush();
    m_destination->waitForDelivery(limit);
}

} // namespace quorlai
