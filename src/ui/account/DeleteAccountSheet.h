#pragma once

#include "api/DeletionPreview.h"
#include "ui/account/AccountUi.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QVBoxLayout;

namespace quorlai {

class AccountService;

// Confirms the deletion of the account: what will be lost, the e-mail typed as confirmation, and the
// request. It cannot be dismissed while the request runs. When the service refuses because the user
// owns a team with other members, it offers the teams page instead.
class DeleteAccountSheet : public QDialog {
    Q_OBJECT
public:
    // `onDeleted` runs once the service has deleted the account, also when the sheet is gone by then.
    DeleteAccountSheet(DeletionPreview preview, std::function<void()> onDeleted, AccountServices services,
                       QWidget* parent = nullptr);
    ~DeleteAccountSheet() override;

    bool isBlocked() const { return m_preview.blocked.has_value() || m_blockedByServer; }
    bool canDelete() const;
    void deleteAccount();
    void submitIfConfirmed();
    void openTeamsPageOnWeb();

    QLineEdit* confirmationField() const { return m_field; }
    bool isDeleting() const { return m_isDeleting; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QCoro::Task<> remove(QString typedEmail);
    void rebuild();
    void refresh();

    DeletionPreview m_preview;
    std::function<void()> m_onDeleted;
    AccountServices m_services;
    AccountService& m_service;
    bool m_isDeleting = false;
    std::optional<QString> m_errorMessage;
    bool m_blockedByServer = false;
    QString m_typedEmail;

    QVBoxLayout* m_body = nullptr;
    QLineEdit* m_field = nullptr;
    QVBoxLayout* m_errorLines = nullptr;
    StyledButton* m_cancel = nullptr;
    StyledButton* m_delete = nullptr;
};

} // namespace quorlai
