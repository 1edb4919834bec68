#pragma once

#include "api/APIClient.h"
#include "api/MessageResponse.h"
#include "api/UserResponse.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace quorlai {

// The service's account endpoints under /api/auth. Main thread.
class AuthService {
public:
    struct GoogleAuthURLResponse {
        QString authUrl;
        static GoogleAuthURLResponse fromJson(const nlohmann::json& json);
    };

    explicit AuthService(APIClient& api) : m_api(api) {}

    // A successful sign-in forgets the cached CSRF token.
    QCoro::Task<LoginResponse> login(QString email, QString password);
    QCoro::Task<LoginResponse> signup(QString fullName, QString email, QString password);
    QCoro::Task<MessageResponse> verifyOTP(QString email, QString code);
    QCoro::Task<MessageResponse> resendOTP(QString email);
    QCoro::Task<MessageResponse> forgotPassword(QString email);
    QCoro::Task<MessageResponse> verifyResetOTP(QString email, QString code);
    QCoro::Task<MessageResponse> resetPassword(QString email, QString code, QString newPassword);
    QCoro::Task<MeResponse> me();
    // A successful sign-out forgets the cached CSRF token.
    QCoro::Task<> logout();
    QCoro::Task<QString> googleAuthURL();

    APIClient& api() const { return m_api; }

private:
    APIClient& m_api;
};

} // namespace quorlai
