#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorlai {

class AppState;
class CodeResender;
class FormButton;
class OTPDigitFields;
class ResendCountdown;

// The signed-in user's address confirmation: six digits, a resend link locked for 30 seconds after
// each code, and a refresh of the user on success. Window-modal; Escape and the close button close it.
class VerifyEmailSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int resendLockSeconds = 30;
    static constexpr int closeDelayMs = 800;
    static inline const QString noAddressMessage =
        QStringLiteral("There is no email address on your account to verify.");

    VerifyEmailSheet(AppState& state, QString email, QWidget* parent = nullptr);

    // Opens a sheet over `parent` that deletes itself when closed.
    static VerifyEmailSheet* present(AppState& state, const QString& email, QWidget* parent);

    const QString& email() const { return m_email; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const std::optional<QString>& successMessage() const { return m_successMessage; }
    bool isCodeComplete() const;
    OTPDigitFields* digitFields() const { return m_digits; }
    ResendCountdown& countdown() const;
    QString resendTitle() const;

    void verifyCode();
    void resendCode();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> verify(QString code);
    void setMessages(std::optional<QString> error, std::optional<QString> success);
    void refresh();

    AppState& m_state;
    QString m_email;
    bool m_isVerifying = false;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_successMessage;
    CodeResender* m_resender;

    QVBoxLayout* m_column = nullptr;
    QWidget* m_messages = nullptr;
    OTPDigitFields* m_digits = nullptr;
    FormButton* m_verifyButton = nullptr;
    QPushButton* m_resendButton = nullptr;
};

} // namespace quorlai
