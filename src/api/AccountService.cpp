/*
 * Reads what deleting the signed-in account would remove, deletes it, and edits its names. Each
 * method builds one request through the shared APIClient, awaits the reply and unwraps the record
 * it needs; no state is kept between calls.
 */
#include "api/AccountService.h"

#include "api/AccountDataEnvelope.h"
#include "api/MessageResponse.h"
#include "base/Text.h"

namespace quorlai {

QCoro::Task<DeletionPreview> AccountService::deletionPreview() {
    auto envelope = co_await m_api.send<AccountDataEnvelope<DeletionPreview>>(
        m_api.makeRequest(QStringLiteral("/api/auth/me/deletion-preview"), "GET"));
    co_return std::move(envelope.data);
}

QCoro::Task<> AccountService::deleteAccount(QString confirmEmail) {
    auto request = m_api.makeRequest(QStringLiteral("/api/auth/me"), "DELETE",
                                     nlohmann::json{{"confirmEmail", text::trimmed(confirmEmail).toStdString()}});
    // The reply must still decode as a MessageResponse, but its content is dropped: returning
    // normally is the only sign of success.
    co_await m_api.send<MessageResponse>(std::move(request));
}

QCoro::Task<UserResponse> AccountService::updateProfile(QString firstName, QString lastName) {
    auto request = m_api.makeRequest(QStringLiteral("/api/auth/me"), "PATCH",
                                     nlohmann::json{{"firstName", text::trimmed(firstName).toStdString()},
                                                    {"lastName", text::trimmed(lastName).toStdString()}});
    // The account sits two levels down, as data.user, and both keys are required.
    auto envelope = co_await m_api.send<AccountDataEnvelope<ProfileUpdatePayload>>(std::move(request));
    co_return std::move(envelope.data.user);
}

} // namespace quorlai
