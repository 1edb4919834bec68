/*
 * Declares the page that sets a new password with a one-time code. Edits update the cached
 * PasswordValidation, canSubmit() combines it with the match of both fields and the loading flag,
 * and submit() starts the private reset() coroutine.
 */
#pragma once

#include "ui/auth/AuthWidgets.h"
#include "ui/auth/CredentialRules.h"

#include <QCoro/QCoroTask>
#include <optional>

class QLabel;

namespace quorlai {

class AppState;

// The new password of a reset, with a live checklist of the strength rule.
class ResetPasswordView : public AuthPage {
    Q_OBJECT
public:
    // Delay between success and navigateToLogin: 3000 ms leaves three seconds to read the success
    // block.
    static constexpr int redirectDelayMs = 3000;

    ResetPasswordView(AppState& state, QString email, QString otpCode, QWidget* parent = nullptr);

    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    bool isSuccess() const { return m_isSuccess; }
    const CredentialRules::PasswordValidation& validation() const { return m_validation; }
    bool canSubmit() const;

    void submit();

Q_SIGNALS:
    void navigateToLogin();

private:
    QCoro::Task<> reset(QString password);
    void setError(std::optional<QString> message);
    void refresh();

    AppState& m_state;
    QString m_email;
    QString m_otpCode;
    bool m_isLoading = false;
    bool m_isSuccess = false;
    std::optional<QString> m_errorMessage;
    CredentialRules::PasswordValidation m_validation;

    QLabel* m_title;
    QLabel* m_subtitle;
    QLabel* m_error;
    QWidget* m_form;
    QWidget* m_successBlock;
    AuthPasswordRow* m_password;
    AuthPasswordRow* m_confirm;
    QWidget* m_checklist;
    QList<QLabel*> m_requirements;
    // Runs parallel to m_requirements: the same index is the same rule in both lists.
    QList<QWidget*> m_dots;
    QWidget* m_matchRow;
    QLabel* m_matchText;
    QWidget* m_matchDot;
    AuthButton* m_submitButton;
};

} // namespace quorlai
