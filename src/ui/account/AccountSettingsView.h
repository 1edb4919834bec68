#pragma once

#include "api/DeletionPreview.h"
#include "api/ProfileNames.h"
#include "ui/account/AccountUi.h"
#include "ui/account/DeleteAccountSheet.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QVBoxLayout;

namespace quorlai {

class AccountService;
class AppState;

// The account block at the end of the settings' General tab: first and last name, the read-only
// e-mail, and the deletion of the account. The host passes what closes the settings once the
// account is gone; the block then signs the app out and leaves a notice for the sign-in screen.
class AccountSettingsView : public QWidget {
    Q_OBJECT
public:
    AccountSettingsView(AppState& state, std::function<void()> onAccountDeleted, AccountServices services,
                        QWidget* parent = nullptr);
    ~AccountSettingsView() override;

    ProfileNames savedNames() const;
    std::optional<QString> nameError() const;
    bool canSave() const;
    void save();
    void submitIfValid();
    void loadDeletionPreview();

    QLineEdit* firstNameField() const { return m_firstName; }
    QLineEdit* lastNameField() const { return m_lastName; }
    bool isSaving() const { return m_isSaving; }
    const std::optional<QString>& profileError() const { return m_profileError; }
    const std::optional<QString>& savedMessage() const { return m_savedMessage; }
    bool isLoadingPreview() const { return m_isLoadingPreview; }
    const std::optional<QString>& previewError() const { return m_previewError; }
    DeleteAccountSheet* deleteSheet() const { return m_sheet; }

private:
    QCoro::Task<> saveNames(QString firstName, QString lastName);
    QCoro::Task<> fetchPreview();
    void seedNames();
    void setFieldsQuietly(const QString& first, const QString& last);
    void presentSheet(DeletionPreview preview);
    void refresh();

    AppState& m_state;
    std::function<void()> m_onAccountDeleted;
    AccountServices m_services;
    AccountService& m_service;
    std::optional<ProfileNames> m_seeded;
    bool m_isSaving = false;
    std::optional<QString> m_profileError;
    std::optional<QString> m_savedMessage;
    bool m_isLoadingPreview = false;
    std::optional<QString> m_previewError;

    QLineEdit* m_firstName = nullptr;
    QLineEdit* m_lastName = nullptr;
    QVBoxLayout* m_nameLines = nullptr;
    StyledButton* m_save = nullptr;
    QLabel* m_email = nullptr;
    IconButton* m_deleteButton = nullptr;
    QVBoxLayout* m_previewLines = nullptr;
    QPointer<DeleteAccountSheet> m_sheet;
};

} // namespace quorlai
