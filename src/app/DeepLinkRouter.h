#pragma once

#include "app/DeepLink.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace quorlai {

// The holder of opened links (main thread). It decides what a link means; the screens act on
// `pending` and `pendingShareToken` and clear them.
class DeepLinkRouter : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString pendingShareToken READ pendingShareTokenText NOTIFY pendingShareTokenChanged)

public:
    using WebBaseURL = std::function<QString()>;

    // `webBaseURL` is read on each link (the app configuration's when not given).
    explicit DeepLinkRouter(WebBaseURL webBaseURL = {}, QObject* parent = nullptr);

    // Whether the router takes `url`: every share or navigation link is taken; the sign-in callback
    // and anything unknown are not.
    bool handle(const QUrl& url);

    const std::optional<QString>& pendingShareToken() const { return m_pendingShareToken; }
    QString pendingShareTokenText() const { return m_pendingShareToken.value_or(QString()); }
    void setPendingShareToken(std::optional<QString> token);

    const std::optional<DeepLink>& pending() const { return m_pending; }
    void setPending(std::optional<DeepLink> link);

    // The host of the web base address, when it parses as a URL with one.
    static std::optional<QString> webHost(const QString& webBaseURL);

Q_SIGNALS:
    void pendingShareTokenChanged();
    void pendingChanged();

private:
    void route(const DeepLink& link);

    WebBaseURL m_webBaseURL;
    std::optional<QString> m_pendingShareToken;
    std::optional<DeepLink> m_pending;
};

} // namespace quorlai
