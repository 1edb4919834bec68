/*
 * Keeps opened links until a screen takes them. handle parses the URL against the current web
 * host, and route puts a share token in one slot and other links in a second. A share and a
 * navigation can thus wait together, while a newer link replaces the older one in its own slot.
 */
#include "app/DeepLinkRouter.h"

#include "api/AppConfig.h"

#include <utility>

namespace quorlai {

DeepLinkRouter::DeepLinkRouter(WebBaseURL webBaseURL, QObject* parent)
    : QObject(parent), m_webBaseURL(webBaseURL ? std::move(webBaseURL) : WebBaseURL(&AppConfig::webBaseURL)) {
}

std::optional<QString> DeepLinkRouter::webHost(const QString& webBaseURL) {
    const QUrl base(webBaseURL, QUrl::StrictMode);
    if (!base.isValid() || base.host().isEmpty())
        return std::nullopt;
    return base.host();
}

bool DeepLinkRouter::handle(const QUrl& url) {
    const auto link = DeepLink::parse(url, webHost(m_webBaseURL()));
    if (!link || link->kind == DeepLink::Kind::authCallback)
        return false;
    route(*link);
    return true;
}

void DeepLinkRouter::route(const DeepLink& link) {
    if (link.kind == DeepLink::Kind::share)
        setPendingShareToken(link.text);
    else
        setPending(link);
}

void DeepLinkRouter::setPendingShareToken(std::optional<QString> token) {
    // Opening the same link again signals only if the slot was cleared in between.
    if (token == m_pendingShareToken)
        return;
    m_pendingShareToken = std::move(token);
    Q_EMIT pendingShareTokenChanged();
}

void DeepLinkRouter::setPending(std::optional<DeepLink> link) {
    if (link == m_pending)
        return;
    m_pending = std::move(link);
    Q_EMIT pendingChanged();
}

} // namespace quorlai
