/*
 * Carries out sign-up, sign-in, code checks, password reset and sign-out against the /api/auth
 * endpoints. Each method puts its arguments in a JSON body where it has them, sends it through the
 * shared APIClient and returns the decoded reply; errors pass to the caller as exceptions. The
 * only state touched is the client's cached CSRF token, which login and logout clear. A password
 * reset spans several calls, and the caller carries the e-mail and code from one to the next.
 */
#include "api/AuthService.h"

#include "api/LenientDecoding.h"
#include "api/ProfileNames.h"

namespace quorlai {
namespace {

// QString holds UTF-16 while the JSON library expects std::string to be UTF-8, which is what
// toStdString() produces.
std::string utf8(const QString& text) { return text.toStdString(); }

} // namespace

AuthService::GoogleAuthURLResponse AuthService::GoogleAuthURLResponse::fromJson(const nlohmann::json& json) {
    decode::requireObject(json);
    return {decode::requiredText(json, "authUrl")};
}

QCoro::Task<LoginResponse> AuthService::login(QString email, QString password) {
    // E-mail and password go out exactly as given; any trimming has to happen before the call.
    auto request = m_api.makeRequest(QStringLiteral("/api/auth/login"), "POST",
                                     nlohmann::json{{"email", utf8(email)}, {"password", utf8(password)}});
    LoginResponse response = co_await m_api.send<LoginResponse>(std::move(request));
    // Reached only when the sign-in succeeded: if send throws, the cached token stays as it was.
    // The next request that needs a token then cannot reuse one from before the sign-in.
    m_api.clearCsrfToken();
    co_return response;
}

QCoro::Task<LoginResponse> AuthService::signup(QString fullName, QString email, QString password) {
    // The name is sent whole as well as in two parts, all derived from the same text.
    const auto names = splitFullName(fullName);
    auto request = m_api.makeRequest(QStringLiteral("/api/auth/signup"), "POST",
                                     nlohmann::json{{"name", utf8(fullName)},
                                                    {"firstName", utf8(names.first)},
                                                    {"lastName", utf8(names.second)},
                                                    {"email", utf8(email)},
                                                    {"password", utf8(password)}});
    co_return co_await m_api.send<LoginResponse>(std::move(request));
}

QCoro::Task<MessageResponse> AuthService::verifyOTP(QString email, QString code) {
    auto request = m_api.makeRequest(QStringLiteral("/api/auth/verify-otp"), "POST",
                                     nlohmann::json{{"email", utf8(email)}, {"otpCode", utf8(code)}});
    co_return co_await m_api.send<MessageResponse>(std::move(request));
}

QCoro::Task<MessageResponse> AuthService::resendOTP(QString email) {
    auto request = m_api.makeRequest(QStringLiteral("/api/auth/resend-otp"), "POST", nlohmann::json{{"email", utf8(email)}});
    co_return co_await m_api.send<MessageResponse>(std::move(request));
}

QCoro::Task<MessageResponse> AuthService::forgotPassword(QString email) {
    auto request =
        m_api.makeRequest(QStringLiteral("/api/auth/forgot-password"), "POST", nlohmann::json{{"email", utf8(email)}});
    co_return co_await m_api.send<MessageResponse>(std::move(request));
}

QCoro::Task<MessageResponse> AuthService::verifyResetOTP(QString email, QString code) {
    auto request = m_api.makeRequest(QStringLiteral("/api/auth/verify-reset-otp"), "POST",
                                     nlohmann::json{{"email", utf8(email)}, {"otpCode", utf8(code)}});
    co_return co_await m_api.send<MessageResponse>(std::move(request));
}

QCoro::Task<MessageResponse> AuthService::resetPassword(QString email, QString code, QString newPassword) {
    // The code is sent again together with the new password, so the caller must keep it after
    // verifyResetOTP.
    auto request = m_api.makeRequest(
        QStringLiteral("/api/auth/reset-password"), "POST",
        nlohmann::json{{"email", utf8(email)}, {"otpCode", utf8(code)}, {"newPassword", utf8(newPassword)}});
    co_return co_await m_api.send<MessageResponse>(std::move(request));
}

QCoro::Task<MeResponse> AuthService::me() {
    co_return co_await m_api.send<MeResponse>(m_api.makeRequest(QStringLiteral("/api/auth/me"), "GET"));
}

QCoro::Task<> AuthService::logout() {
    co_await m_api.send<MessageResponse>(m_api.makeRequest(QStringLiteral("/api/auth/logout"), "POST"));
    // Runs after the reply, so a sign-out that throws leaves the cached token in place and the
    // caller sees the error.
    m_api.clearCsrfToken();
}

QCoro::Task<QString> AuthService::googleAuthURL() {
    // Only fetches the address to visit; opening it is left to the caller. A reply without
    // "authUrl" fails to decode.
    auto response = co_await m_api.send<GoogleAuthURLResponse>(
        m_api.makeRequest(QStringLiteral("/api/auth/google?platform=native"), "GET"));
    co_return response.authUrl;
}

} // namespace quorlai
