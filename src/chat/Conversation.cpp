/*
 * Reads conversations and their wrapped replies from JSON, and derives the shown title and the
 * share link from them. Conversation::fromJson() also decodes the records nested in the list and
 * create replies. Dates stay text until displayTitle() needs one, so an odd date costs only the
 * dated title and not the conversation.
 */
#include "chat/Conversation.h"

#include "api/LenientDecoding.h"
#include "base/Text.h"
#include "chat/ChatDecoding.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>

namespace quorlai {
namespace {

bool isSpaceOrTab(QChar c) {
    // Separator_Space takes in the no-break space and other Unicode blanks, but not line breaks,
    // which therefore survive the trimming.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimSpacesAndTabs(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSpaceOrTab(text[start]))
        ++start;
    while (end > start && isSpaceOrTab(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

// The internet date-time form without fractional seconds; anything else does not parse.
std::optional<QDateTime> parseInternetDate(const QString& text) {
    // The pattern is needed because Qt::ISODate accepts more forms, such as a time without an
    // offset or one ending in ":00.500Z"; both are refused here.
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    QDateTime date = QDateTime::fromString(text, Qt::ISODate);
    // The pattern checks digits only, so month 13 gets this far and is caught as an invalid date.
    if (!date.isValid())
        return std::nullopt;
    return date;
}

} // namespace

QString conversationKindText(ConversationKind kind) {
    return kind == ConversationKind::coding ? QStringLiteral("coding") : QStringLiteral("chat");
}

Conversation Conversation::fromJson(const nlohmann::json& json) {
    Conversation conversation;
    conversation.id = decode::integerOrTextId(json, "id", "Conversation id must be a string or int");
    conversation.title = decode::optionalText(json, "title");
    conversation.createdAt = decode::optionalText(json, "createdAt");
    conversation.updatedAt = decode::optionalText(json, "updatedAt");
    const auto kind = decode::optionalText(json, "kind");
    // An absent or unknown kind counts as chat.
    conversation.kind = kind == u"coding" ? ConversationKind::coding : ConversationKind::chat;
    return conversation;
}

QString Conversation::displayTitle() const {
    const QString trimmed = trimSpacesAndTabs(title.value_or(QString()));
    // Placeholder titles are matched without regard to case, so "New Chat" counts as untitled,
    // while a real title is returned in its own case.
    const QString lower = trimmed.toLower();
    if (!trimmed.isEmpty() && lower != u"new chat" && lower != u"untitled")
        return trimmed;
    // updatedAt stands in only when createdAt is absent; a createdAt that does not parse leads to
    // the id title.
    const std::optional<QString>& dateText = createdAt ? createdAt : updatedAt;
    if (dateText) {
        // The move to local time comes before the day is taken, since it can change it: 23:30Z on
        // the 4th is shown as the 5th at +02:00.
        if (const auto date = parseInternetDate(*dateText))
            return QStringLiteral("Chat \u00B7 ") +
                   QLocale().toString(date->toLocalTime().date(), QStringLiteral("MMM d"));
    }
    return QStringLiteral("Chat #") + id;
}

ConversationListResponse ConversationListResponse::fromJson(const nlohmann::json& json) {
    ConversationListResponse response;
    response.data = decode::optionalRecord<std::vector<Conversation>>(json, "data");
    response.conversations = decode::optionalRecord<std::vector<Conversation>>(json, "conversations");
    return response;
}

std::vector<Conversation> ConversationListResponse::list() const {
    // A present "data" wins even when its list is empty.
    if (data)
        return *data;
    return conversations.value_or(std::vector<Conversation>{});
}

CreateConversationResponse CreateConversationResponse::fromJson(const nlohmann::json& json) {
    CreateConversationResponse response;
    response.conversation = decode::optionalRecord<Conversation>(json, "conversation");
    response.id = decode::optionalIntegerOrTextId(json, "id");
    response.title = decode::optionalText(json, "title");
    return response;
}

QString shareLinkURL(const QString& shareToken, const QString& webBaseURL) {
    QString base = text::trimmed(webBaseURL);
    // Strips every trailing slash, so a base ending in "//" still joins the path with one.
    while (base.endsWith(u'/'))
        base.chop(1);
    // The query characters minus & = + # ?, so the token stays one value.
    const QByteArray encoded = QUrl::toPercentEncoding(shareToken, "!$'()*,-./:;@_~");
    // The encoded bytes are plain ASCII, so Latin-1 loses nothing: the token "a+b&c" becomes
    // "a%2Bb%26c".
    return base + QStringLiteral("/share?token=") + QString::fromLatin1(encoded);
}

} // namespace quorlai
