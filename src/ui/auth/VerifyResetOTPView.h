/*
 * Describes the page that collects a six-digit reset code and has it checked. It does not navigate
 * by itself: its two signals tell the owner where to go next, and the accessors expose its state
 * without letting callers change the flags.
 */
#pragma once

#include "ui/auth/AuthWidgets.h"

#include <QCoro/QCoroTask>
#include <optional>

class QLabel;

namespace quorlai {

class AppState;
class OTPDigitFields;
class CodeResender;
class ResendCountdown;

// Proves the e-mailed reset code to the service before a new password is chosen.
class VerifyResetOTPView : public AuthPage {
    Q_OBJECT
public:
    static constexpr int redirectDelayMs = 1500;
    static constexpr int resendLockSeconds = 30;

    VerifyResetOTPView(AppState& state, QString email, QWidget* parent = nullptr);

    const QString& email() const { return m_email; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const std::optional<QString>& successMessage() const { return m_successMessage; }
    bool isVerified() const { return m_isVerified; }
    OTPDigitFields* digitFields() const { return m_digits; }
    ResendCountdown& countdown() const;
    QString resendTitle() const;

    void verifyResetCode();
    void resendResetCode();

Q_SIGNALS:
    // Emitted redirectDelayMs after a successful check, with the code that was accepted.
    void navigateToResetPassword(const QString& email, const QString& code);
    void navigateBack();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> verify(QString code);
    void clearCodeDigits();
    void setError(std::optional<QString> message);
    void setSuccess(std::optional<QString> message);
    void refresh();

    AppState& m_state;
    QString m_email;
    // True from the launch of a check until its answer; it keeps the verify button disabled.
    bool m_isLoading = false;
    // Set on success and not reset, so the code boxes stay hidden from then on.
    bool m_isVerified = false;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_successMessage;
    // Its request reads m_state and m_email each time it sends.
    CodeResender* m_resender;

    QLabel* m_title;
    QLabel* m_subtitle;
    QLabel* m_error;
    QLabel* m_success;
    QLabel* m_redirecting;
    QWidget* m_entry;
    OTPDigitFields* m_digits;
    AuthButton* m_verifyButton;
    AuthLinkButton* m_resendButton;
};

} // namespace quorlai
