#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace quorlai {

// What an opened link asks the app to show: the app's own "quorlai" links and the same paths on the
// service's web site. A parsed link carries at most one text (a token, an id or a code).
struct DeepLink {
    enum class Kind { share, chat, cloudRun, teamInvite, device, authCallback };

    Kind kind = Kind::authCallback;
    QString text;

    static constexpr auto scheme = "quorlai";
    // Longest conversation id a link may carry.
    static constexpr qsizetype maxConversationIdLength = 128;

    static DeepLink share(QString token) { return {Kind::share, std::move(token)}; }
    static DeepLink chat(QString conversationId) { return {Kind::chat, std::move(conversationId)}; }
    static DeepLink cloudRun(QString runId) { return {Kind::cloudRun, std::move(runId)}; }
    static DeepLink teamInvite(QString token) { return {Kind::teamInvite, std::move(token)}; }
    static DeepLink device(QString code) { return {Kind::device, std::move(code)}; }
    static DeepLink authCallback() { return {Kind::authCallback, {}}; }

    // The link that `url` stands for, or none. Web links count only on `webHost` (a leading "www."
    // on either side is ignored).
    static std::optional<DeepLink> parse(const QUrl& url, const std::optional<QString>& webHost);

    // The first query item called exactly `name`, trimmed; none when absent, valueless or blank.
    static std::optional<QString> queryValue(const QString& name, const QUrl& url);
    // The decoded path segments without empty ones; with `includingHost` a non-empty host leads.
    // An escaped "/" stays inside its segment.
    static QStringList pathSegments(const QUrl& url, bool includingHost);

    // Conversation ids become a request path, so only plain ids are taken from a link: ASCII
    // letters, digits, "-" and "_", at most maxConversationIdLength of them.
    static bool isWellFormedConversationId(const QString& id);

    friend bool operator==(const DeepLink&, const DeepLink&) = default;
};

} // namespace quorlai

Q_DECLARE_METATYPE(quorlai::DeepLink)
