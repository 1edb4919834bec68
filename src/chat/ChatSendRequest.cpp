/*
 * Builds the POST requests that make the service write a reply: a multipart form for a new message
 * and a JSON body for a regenerated one. Either request then goes through finish, which adds the
 * timeout, the client type and the CSRF token. The form is assembled as raw bytes, so the line
 * breaks and delimiters written here are the format itself.
 */
#include "chat/ChatSendRequest.h"

#include "chat/ChatService.h"
#include "chat/ChatUploads.h"
#include "chat/ModelCatalog.h"

#include <QUuid>

namespace quorlai {
namespace {

constexpr auto crlf = "\r\n";

} // namespace

QString ChatSendRequest::makeBoundary() {
    return QStringLiteral("Boundary-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// A bare quote would close the quoted parameter and a line break would begin another header line,
// so these three characters are percent-encoded: a"b.txt becomes a%22b.txt.
QString ChatSendRequest::escapeHeaderParameter(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'"')
            escaped += QStringLiteral("%22");
        else if (c == u'\r')
            escaped += QStringLiteral("%0D");
        else if (c == u'\n')
            escaped += QStringLiteral("%0A");
        else
            escaped += c;
    }
    return escaped;
}

std::optional<QByteArray> ChatSendRequest::multipartBody(const std::map<QString, QString>& fields,
                                                         const QList<AttachmentItem>& attachments,
                                                         const QString& boundary) {
    const QByteArray delimiter = "--" + boundary.toUtf8();
    QByteArray body;
    // The map iterates in key order, so the parts come out in the same order for the same fields,
    // before the file parts.
    for (const auto& [key, value] : fields) {
        const QByteArray bytes = value.toUtf8();
        // A value holding the delimiter would be cut there by the receiver. No body is returned
        // then, and messageRequest tries again with another boundary.
        if (bytes.contains(delimiter))
            return std::nullopt;
        body += delimiter + crlf;
        // The second line break makes the empty line that separates the part's headers from its
        // content.
        body += "Content-Disposition: form-data; name=\"" + escapeHeaderParameter(key).toUtf8() + "\"" +
                crlf + crlf;
        body += bytes + crlf;
    }
    for (const AttachmentItem& attachment : attachments) {
        // An attachment without bytes adds no part and does not fail the message.
        if (!attachment.imageData)
            continue;
        if (attachment.imageData->contains(delimiter))
            return std::nullopt;
        body += delimiter + crlf;
        body += "Content-Disposition: form-data; name=\"files\"; filename=\"" +
                escapeHeaderParameter(attachment.fileName).toUtf8() + "\"" + crlf;
        body += "Content-Type: " + ChatUploads::mimeType(attachment.fileName).toUtf8() + crlf + crlf;
        // The data is appended byte for byte; the line break after it belongs to the next
        // delimiter and not to the file.
        body += *attachment.imageData + crlf;
    }
    // The two trailing dashes mark the last delimiter. Without them the form counts as unfinished.
    body += delimiter + "--" + crlf;
    return body;
}

APIRequest ChatSendRequest::messageRequest(const APIClient& api, const QString& conversationId,
                                           const std::map<QString, QString>& fields,
                                           const QList<AttachmentItem>& attachments) {
    APIRequest request =
        api.makeRequest(ChatService::conversationPath(conversationId, QStringLiteral("/messages")), "POST");
    // A boundary is fresh per message; should one occur in the content, another is drawn.
    for (;;) {
        const QString boundary = makeBoundary();
        if (auto body = multipartBody(fields, attachments, boundary)) {
            // The header must name the very boundary the body was built with, so both are set in
            // the same round of the loop.
            request.request.setRawHeader("Content-Type",
                                         "multipart/form-data; boundary=" + boundary.toUtf8());
            request.body = std::move(*body);
            return request;
        }
    }
}

nlohmann::json
ChatSendRequest::regenerateRequestBody(const QString& modelId, std::optional<ReasoningEffort> effort,
                                       const std::optional<std::vector<ReasoningEffort>>& supported) {
    nlohmann::json body{{"model", modelId.toStdString()}, {"stream", true}};
    const auto fields = chatFormFields(QString(), modelId, effort, supported);
    // Of the form fields only "effort" is used here. When chatFormFields gives no such entry, the
    // key is left out of the JSON instead of being sent as null.
    if (const auto found = fields.find(QStringLiteral("effort")); found != fields.end())
        body["effort"] = found->second.toStdString();
    return body;
}

APIRequest ChatSendRequest::regenerateRequest(const APIClient& api, const QString& conversationId,
                                              const QString& modelId, std::optional<ReasoningEffort> effort,
                                              const std::optional<std::vector<ReasoningEffort>>& supported) {
    return api.makeRequest(ChatService::conversationPath(conversationId, QStringLiteral("/regenerate")),
                           "POST", regenerateRequestBody(modelId, effort, supported));
}

// The request is taken by value, so it lives in the coroutine's frame while the token is awaited;
// the client is a reference and must outlive that wait. Without a token the request goes out with
// no x-csrf-token header, which ChatStream accepts when it renews one after a 403.
QCoro::Task<APIRequest> ChatSendRequest::finish(APIClient& api, APIRequest request) {
    request.request.setTransferTimeout(timeoutMs);
    request.request.setRawHeader("x-client-type", "native");
    if (const auto token = co_await api.csrfToken())
        request.request.setRawHeader("x-csrf-token", token->toUtf8());
    co_return request;
}

} // namespace quorlai
