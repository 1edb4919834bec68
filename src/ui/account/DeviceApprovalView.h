#pragma once

#include "ui/account/AccountUi.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <memory>
#include <optional>

class QLineEdit;
class QStackedWidget;
class QVBoxLayout;

namespace quorlai {

class DeviceApprovalService;

// The "Approve a device" settings tab: takes the code another client shows (typed, or from a device
// link through SettingsNavigation) and approves it on the user's press.
class DeviceApprovalView : public QWidget {
    Q_OBJECT
public:
    static inline const QString formatMessage =
        QStringLiteral("Enter the 8-character code shown in your terminal or editor, like ABCD-EFGH.");

    explicit DeviceApprovalView(AccountServices services, QWidget* parent = nullptr);
    ~DeviceApprovalView() override;

    // Upper-cased, only A-Z and 0-9, at most 8, a dash after the fourth when there are more.
    static QString formatCode(const QString& text);

    void submit();

    QString code() const;
    void setCode(const QString& code);
    bool isSubmitting() const { return m_isSubmitting; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const std::optional<QString>& approvedClient() const { return m_approvedClient; }

Q_SIGNALS:
    // An approval request ended, whether or not its answer still applied.
    void approvalSettled();

private:
    QCoro::Task<> approve(QString code, quint64 generation);
    void takePendingCode();
    void normalize();
    void refresh();

    AccountServices m_services;
    DeviceApprovalService& m_service;
    bool m_isSubmitting = false;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_approvedClient;
    // Raised by every code from a link: an approval sent for an earlier code reports nothing.
    quint64 m_generation = 0;

    QStackedWidget* m_states = nullptr;
    QLineEdit* m_field = nullptr;
    QVBoxLayout* m_errorLines = nullptr;
    StyledButton* m_approve = nullptr;
    QLabel* m_connected = nullptr;
};

} // namespace quorlai
