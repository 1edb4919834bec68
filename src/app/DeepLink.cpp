#include "app/DeepLink.h"

#include "base/Text.h"

#include <QUrlQuery>

namespace quorlai {

namespace {

QString withoutWww(const QString& host) {
    const QString lower = host.toLower();
    return lower.startsWith(u"www.") ? lower.mid(4) : lower;
}

} // namespace

std::optional<QString> DeepLink::queryValue(const QString& name, const QUrl& url) {
    if (!url.hasQuery())
        return std::nullopt;
    const QUrlQuery query(url);
    for (const auto& [itemName, itemValue] : query.queryItems(QUrl::FullyDecoded)) {
        if (itemName != name)
            continue;
        QString value = text::trimmed(itemValue);
        // The first item with the name settles the answer: in "?token=&token=abc" the blank one
        // ends the search.
        if (value.isEmpty())
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

QStringList DeepLink::pathSegments(const QUrl& url, bool includingHost) {
    QStringList segments;
    if (includingHost) {
        const QString host = url.host(QUrl::FullyDecoded);
        if (!host.isEmpty())
            segments.append(host);
    }
    // Split before decoding, so "%2F" cannot make a segment of its own.
    const QString encodedPath = url.path(QUrl::FullyEncoded);
    for (const QString& part : encodedPath.split(u'/', Qt::SkipEmptyParts))
        segments.append(QUrl::fromPercentEncoding(part.toUtf8()));
    return segments;
}

bool DeepLink::isWellFormedConversationId(const QString& id) {
    if (id.isEmpty() || id.size() > maxConversationIdLength)
        return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        const bool plain = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                           u == u'-' || u == u'_';
        if (!plain)
            return false;
    }
    return true;
}

std::optional<DeepLink> DeepLink::parse(const QUrl& url, const std::optional<QString>& webHost) {
    const QString urlScheme = url.scheme().toLower();
    bool isAppLink = false;
    if (urlScheme == QLatin1String(scheme)) {
        isAppLink = true;
    } else if (urlScheme == u"https" || urlScheme == u"http") {
        const QString host = url.host();
        if (host.isEmpty() || !webHost || webHost->isEmpty() || withoutWww(host) != withoutWww(*webHost))
            return std::nullopt;
    } else {
        return std::nullopt;
    }

    const QStringList segments = pathSegments(url, isAppLink);
    if (segments.isEmpty())
        return std::nullopt;
    // Only the first segment is matched without regard to case; later words such as "runs" or
    // "join" must match exactly.
    const QString first = segments.front().toLower();
    const auto second = [&]() -> QString { return segments.size() > 1 ? segments.at(1) : QString(); };

    if (first == u"auth") {
        if (isAppLink && second() == u"callback")
            return authCallback();
        return std::nullopt;
    }
    if (first == u"share") {
        // A token in the query wins over one in the path: "/share/abc?token=xyz" gives "xyz".
        if (auto token = queryValue(QStringLiteral("token"), url))
            return share(*token);
        if (!second().isEmpty())
            return share(second());
        return std::nullopt;
    }
    if (first == u"chat") {
        if (!isAppLink)
            return std::nullopt;
        std::optional<QString> id;
        if (!second().isEmpty())
            id = second();
        else
            id = queryValue(QStringLiteral("id"), url);
        if (!id || !isWellFormedConversationId(*id))
            return std::nullopt;
        return chat(*id);
    }
    if (first == u"code") {
        if (segments.size() >= 3 && segments.at(1) == u"runs" && !segments.at(2).isEmpty())
            return cloudRun(segments.at(2));
        return std::nullopt;
    }
    if (first == u"teams") {
        if (segments.size() >= 2 && segments.at(1) == u"join")
            if (auto token = queryValue(QStringLiteral("token"), url))
                return teamInvite(*token);
        return std::nullopt;
    }
    // A device link without a code is still a link and carries an empty text, unlike an invite
    // without its token.
    if (first == u"device")
        return device(queryValue(QStringLiteral("code"), url).value_or(QString()));
    return std::nullopt;
}

} // namespace quorlai
