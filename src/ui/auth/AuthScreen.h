#pragma once

#include <QString>

namespace quorlai {

// Which signed-out screen the router shows, with what the next screen needs.
struct AuthScreen {
    enum class Kind { verifyResetOTP, otp, resetPassword, login, signUp, forgotPassword };

    Kind kind = Kind::login;
    QString email;   // otp, verifyResetOTP, resetPassword
    QString otpCode; // resetPassword: the accepted reset code

    static AuthScreen login() { return {Kind::login, {}, {}}; }
    static AuthScreen signUp() { return {Kind::signUp, {}, {}}; }
    static AuthScreen forgotPassword() { return {Kind::forgotPassword, {}, {}}; }
    static AuthScreen otp(QString email) { return {Kind::otp, std::move(email), {}}; }
    static AuthScreen verifyResetOTP(QString email) { return {Kind::verifyResetOTP, std::move(email), {}}; }
    static AuthScreen resetPassword(QString email, QString code) {
        return {Kind::resetPassword, std::move(email), std::move(code)};
    }

    // The case alone; the address and the code play no part.
    QString id() const {
        switch (kind) {
        case Kind::verifyResetOTP:
            return QStringLiteral("verifyResetOTP");
        case Kind::otp:
            return QStringLiteral("otp-signup");
        case Kind::resetPassword:
            return QStringLiteral("resetPassword");
        case Kind::login:
            return QStringLiteral("login");
        case Kind::signUp:
            return QStringLiteral("signUp");
        case Kind::forgotPassword:
            return QStringLiteral("forgotPassword");
        }
        return {};
    }
};

} // namespace quorlai
