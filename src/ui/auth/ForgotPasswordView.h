#pragma once

#include "ui/auth/AuthWidgets.h"

#include <QCoro/QCoroTask>
#include <optional>

class QLabel;

namespace quorlai {

class AppState;

// Asks the service to e-mail a reset code, then leads on to the reset-code screen for that address.
class ForgotPasswordView : public AuthPage {
    Q_OBJECT
public:
    static constexpr int redirectDelayMs = 2000;

    explicit ForgotPasswordView(AppState& state, QWidget* parent = nullptr);

    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    bool emailSent() const { return m_emailSent; }

    // The "Send Reset Code" button.
    void sendResetCode();

Q_SIGNALS:
    void navigateToLogin();
    void navigateToOTP(const QString& email);

private:
    QCoro::Task<> send(QString email);
    void setError(std::optional<QString> message);
    void refresh();

    AppState& m_state;
    bool m_isLoading = false;
    bool m_emailSent = false;
    std::optional<QString> m_errorMessage;

    QLabel* m_title;
    QLabel* m_subtitle;
    QLabel* m_error;
    QWidget* m_form;
    QWidget* m_sent;
    AuthTextField* m_email;
    AuthButton* m_sendButton;
};

} // namespace quorlai
