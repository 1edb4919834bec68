/*
 * Posts the user code to the approval endpoint and returns the client name found under "data" in
 * the reply. A separate function turns a failed call into one line of text for the user, chosen by
 * the exception's dynamic type and kind.
 */
#include "api/DeviceApprovalService.h"

#include "api/LenientDecoding.h"

namespace quorlai {

DeviceApprovalService::Payload DeviceApprovalService::Payload::fromJson(const nlohmann::json& json) {
    // Read leniently: a missing name is left absent instead of failing the reply, and a number
    // such as 42 becomes "42".
    return Payload{decode::decodeLenientString(json, "clientName")};
}

QCoro::Task<std::optional<QString>> DeviceApprovalService::approve(QString userCode) {
    const nlohmann::json body{{"userCode", userCode.toStdString()}};
    auto envelope = co_await m_api.send<CloudDataEnvelope<Payload>>(
        m_api.makeRequest(QStringLiteral("/api/auth/device/approve"), "POST", body));
    co_return std::move(envelope.data.clientName);
}

QString deviceApprovalErrorMessage(const std::exception& error) {
    if (const auto* apiError = dynamic_cast<const APIError*>(&error)) {
        if (apiError->kind() == APIError::Kind::unauthorized)
            return QStringLiteral("Sign in to your QuorlAI account to approve this device.");
        // The server's own words are shown only for this kind and only when there are some; other
        // failures get the general line.
        if (apiError->kind() == APIError::Kind::serverError && !apiError->serverMessage().isEmpty())
            return apiError->serverMessage();
    }
    return QStringLiteral("The device could not be approved. Please try again.");
}

} // namespace quorlai
