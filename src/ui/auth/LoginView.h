/*
 * Declares a login page that offers two ways in: a coroutine fed with an e-mail and a password,
 * and a GoogleSignIn object that outside code reaches through google(). The loading flag and the
 * error text are private state with private setters, while const accessors let other code read
 * them.
 */
#pragma once

#include "ui/auth/AuthWidgets.h"

#include <QCoro/QCoroTask>
#include <optional>

class QLabel;

namespace quorlai {

class AppState;
class FormSuccessMessage;
class GoogleSignIn;
class OAuthService;

// The first signed-out screen: e-mail and password, or Google; links to sign-up and password reset.
class LoginView : public AuthPage {
    Q_OBJECT
public:
    static inline const QString userNotLoadedMessage =
        QStringLiteral("You're signed in, but your account could not be loaded. Please try again.");

    LoginView(AppState& state, OAuthService& oauth, QWidget* parent = nullptr);

    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    bool isLoading() const { return m_isLoading; }
    GoogleSignIn& google() const { return *m_google; }

    // The "Login" button.
    void validate();

Q_SIGNALS:
    void navigateToSignUp();
    void navigateToForgotPassword();

private:
    // The strings come by value because a coroutine keeps its parameters in its frame; references
    // could dangle once the caller has returned.
    QCoro::Task<> login(QString email, QString password);
    void setError(std::optional<QString> message);
    void setLoading(bool loading);
    void refresh();
    void showNotice();

    AppState& m_state;
    GoogleSignIn* m_google;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;

    QWidget* m_noticeHolder;
    FormSuccessMessage* m_notice = nullptr;
    QLabel* m_error;
    AuthTextField* m_email;
    AuthPasswordRow* m_password;
    AuthButton* m_loginButton;
    AuthButton* m_googleButton;
    QWidget* m_googleWaiting;
};

} // namespace quorlai
