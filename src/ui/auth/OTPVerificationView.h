/*
 * Declares the page that checks an e-mailed code: verifyCode() validates and starts the private
 * verify() coroutine, whose outcome lands in the error or success text. Navigation leaves as
 * signals for other code to act on.
 */
#pragma once

#include "ui/auth/AuthWidgets.h"

#include <QCoro/QCoroTask>
#include <optional>

class QLabel;

namespace quorlai {

class AppState;
class CodeResender;
class OTPDigitFields;

// The six-digit code that confirms the address of a new account; success leads back to the login.
class OTPVerificationView : public AuthPage {
    Q_OBJECT
public:
    // Time the success text stays up before navigateToLogin is emitted: 1500 ms is one and a half
    // seconds.
    static constexpr int redirectDelayMs = 1500;

    OTPVerificationView(AppState& state, QString email, QWidget* parent = nullptr);

    const QString& email() const { return m_email; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const std::optional<QString>& successMessage() const { return m_successMessage; }
    OTPDigitFields* digitFields() const { return m_digits; }

    void verifyCode();
    void resendCode();

Q_SIGNALS:
    void navigateToLogin();
    void navigateBack();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> verify(QString code);
    void setError(std::optional<QString> message);
    void setSuccess(std::optional<QString> message);
    void refresh();

    AppState& m_state;
    QString m_email;
    bool m_isLoading = false;
    // An empty optional means there is no message; setError() keeps it in step with the label.
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_successMessage;
    CodeResender* m_resender;

    QLabel* m_error;
    QLabel* m_success;
    OTPDigitFields* m_digits;
    AuthButton* m_verifyButton;
};

} // namespace quorlai
