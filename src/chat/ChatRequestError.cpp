#include "chat/ChatRequestError.h"

#include "base/Text.h"

#include <nlohmann/json.hpp>

namespace quorlai {
namespace {

std::optional<QString> textAt(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

} // namespace

ChatRequestError ChatRequestError::fromBody(const QString& body, int status) {
    const QString trimmed = text::trimmed(body);
    const QString fallback = QStringLiteral("HTTP ") + QString::number(status);
    const QByteArray bytes = trimmed.toUtf8();
    const nlohmann::json json =
        nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!json.is_object())
        return ChatRequestError(status, std::nullopt, trimmed.isEmpty() ? fallback : trimmed);
    const auto error = json.find("error");
    if (error != json.end() && error->is_object())
        return ChatRequestError(status, textAt(*error, "code"), textAt(*error, "message").value_or(fallback));
    std::optional<QString> message = textAt(json, "error");
    if (!message)
        message = textAt(json, "message");
    return ChatRequestError(status, textAt(json, "code"), message.value_or(fallback));
}

} // namespace quorlai
