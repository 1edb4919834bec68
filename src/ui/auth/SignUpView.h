#pragma once

#include "ui/auth/AuthWidgets.h"

#include <QCoro/QCoroTask>
#include <optional>

class QLabel;

namespace quorlai {

class AppState;
class GoogleSignIn;
class OAuthService;

// Creates an account from a full name, an address and a password (then the e-mail code screen), or
// signs up with Google.
class SignUpView : public AuthPage {
    Q_OBJECT
public:
    SignUpView(AppState& state, OAuthService& oauth, QWidget* parent = nullptr);

    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    bool isLoading() const { return m_isLoading; }
    GoogleSignIn& google() const { return *m_google; }

    // The "Sign Up" button.
    void validate();

Q_SIGNALS:
    void navigateToLogin();
    void navigateToOTP(const QString& email);

private:
    QCoro::Task<> signUp(QString name, QString email, QString password);
    void setError(std::optional<QString> message);
    void refresh();

    AppState& m_state;
    GoogleSignIn* m_google;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;

    QLabel* m_error;
    AuthTextField* m_name;
    AuthTextField* m_email;
    AuthPasswordRow* m_password;
    AuthPasswordRow* m_confirm;
    AuthButton* m_signUpButton;
    AuthButton* m_googleButton;
    QWidget* m_googleWaiting;
};

} // namespace quorlai
