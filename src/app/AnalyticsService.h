#pragma once

#include "app/AnalyticsDestination.h"
#include "app/AnalyticsEvent.h"
#include "base/SettingKey.h"

#include <QObject>
#include <QSettings>
#include <memory>
#include <optional>

namespace quorlai {

// The one entry for product analytics. Events leave the app only with the user's consent under the
// current consent version and a usable project token. Main thread only.
class AnalyticsService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)

public:
    static inline const QString consentKey = QString::fromLatin1(settingnames::analyticsConsent);
    static inline const QString consentVersionKey = QStringLiteral("analyticsConsentVersion");
    static constexpr int consentVersion = 1;

    // A missing destination becomes a ProductAnalyticsDestination.
    AnalyticsService(QSettings& defaults, const QString& token,
                     std::shared_ptr<AnalyticsDestination> destination = nullptr, QObject* parent = nullptr);

    bool isEnabled() const { return m_isEnabled; }
    bool isInitialized() const { return m_isInitialized; }
    const std::optional<QString>& identifiedUserID() const { return m_identifiedUserID; }
    // Not empty and not an unexpanded "$(" build placeholder.
    bool hasUsableToken() const;

    void track(const AnalyticsEvent& event);
    // At launch: starts the client, identifies the user if given, sends "app_opened".
    void start(const std::optional<QString>& userId = std::nullopt);
    void identify(const std::optional<QString>& userId);
    void signedOut();
    void setConsent(bool granted, const std::optional<QString>& userId = std::nullopt);
    // At quit: flushes a started client under consent and gives the send up to `limit` to finish.
    void flushAtQuit(std::chrono::milliseconds limit = std::chrono::seconds(2));

Q_SIGNALS:
    void isEnabledChanged();

private:
    void startIfNeeded();
    bool canSend() const { return m_isEnabled && hasUsableToken(); }

    bool m_isEnabled = false;
    QSettings& m_defaults;
    QString m_token;
    std::shared_ptr<AnalyticsDestination> m_destination;
    bool m_isInitialized = false;
    std::optional<QString> m_identifiedUserID;
};

} // namespace quorlai
