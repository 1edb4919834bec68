/*
 * Builds the error of a failed chat request, either from the body of a rejected reply or for a
 * reply that was cut short. The body is read from its most structured form down to plain text,
 * with "HTTP <status>" as the last resort.
 */
#include "chat/ChatRequestError.h"

#include "api/LenientDecoding.h"
#include "base/Text.h"

#include <nlohmann/json.hpp>

namespace quorlai {

ChatRequestError ChatRequestError::fromBody(const QString& body, int status) {
    const QString trimmed = text::trimmed(body);
    const QString fallback = QStringLiteral("HTTP ") + QString::number(status);
    const QByteArray bytes = trimmed.toUtf8();
    const nlohmann::json json =
        nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    // Parsing with exceptions off yields a discarded value for bad JSON, so plain text, HTML,
    // arrays and numbers all end here and are shown as received.
    if (!json.is_object())
        return ChatRequestError(status, std::nullopt, trimmed.isEmpty() ? fallback : trimmed);
    const auto error = json.find("error");
    if (error != json.end() && error->is_object())
        return ChatRequestError(status, decode::textOrAbsent(*error, "code"), decode::textOrAbsent(*error, "message").value_or(fallback));
    // For status 429, {"error": "Busy", "code": "B"} gives the message "Busy" and code "B", while
    // {} gives "HTTP 429" and no code.
    std::optional<QString> message = decode::textOrAbsent(json, "error");
    if (!message)
        message = decode::textOrAbsent(json, "message");
    return ChatRequestError(status, decode::textOrAbsent(json, "code"), message.value_or(fallback));
}

ChatRequestError ChatRequestError::incompleteReply(int status, QString receivedText) {
    ChatRequestError error(status, QString::fromLatin1(incompleteReplyCode),
                           QStringLiteral("The reply ended before it was complete. Please try again."));
    error.m_receivedText = std::move(receivedText);
    return error;
}

} // namespace quorlai
