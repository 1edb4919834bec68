#pragma once

#include "api/AccessTokenService.h"
#include "ui/account/AccountUi.h"
#include "ui/parts/SettingsPage.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLineEdit;
class QMessageBox;
class QShortcut;
class QVBoxLayout;

namespace quorlai {

class DiscardGuard;

// A token date for display: an internet date-time (with or without fractional seconds) as the user's
// numeric date; none for an absent or unreadable text.
std::optional<QString> formatTokenDate(const std::optional<QString>& text);

// The "Access tokens" settings tab: lists the user's tokens, creates one and shows its secret once,
// revokes one after a confirmation. The list is loaded when the tab is built and then edited locally.
// Neither another tab nor closing the window drops a secret that was never copied without asking.
class AccessTokensView : public SettingsPageWidget {
    Q_OBJECT
public:
    static constexpr qsizetype maxNameLength = 80;

    // The token just created; its secret exists only here (and on the clipboard once copied).
    struct Created {
        QString name;
        QString id;
        QString plaintext;
    };

    explicit AccessTokensView(AccountServices services, QWidget* parent = nullptr);
    ~AccessTokensView() override;

    void createToken();
    void copyNewToken();
    void dismissNewToken();
    void requestRevoke(const AccessToken& token);
    // Asks before a secret that was never copied is dropped; true when it may go (or there is none).
    bool confirmDiscardingSecret();
    bool canLeave(Leaving how, std::function<void()> leave) override;

    const std::vector<AccessToken>& tokens() const { return m_tokens; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& loadError() const { return m_loadError; }
    bool isCreating() const { return m_isCreating; }
    const std::optional<QString>& createError() const { return m_createError; }
    const std::optional<Created>& created() const { return m_created; }
    bool isCopied() const { return m_copied; }
    const std::optional<AccessToken>& revokeTarget() const { return m_revokeTarget; }
    bool isRevoking() const { return m_isRevoking; }
    const std::optional<QString>& revokeError() const { return m_revokeError; }
    AccessTokenExpiry expiry() const { return m_expiry; }
    void setExpiry(AccessTokenExpiry expiry);
    QLineEdit* nameField() const { return m_nameField; }

private:
    QCoro::Task<> load();
    QCoro::Task<> create(QString name, AccessTokenExpiry expiry);
    QCoro::Task<> revoke(AccessToken token);
    void startCreate();
    void limitNameLength();
    QMessageBox* askToDiscardSecret();
    bool hasUncopiedSecret() const { return m_created && !m_copied; }
    bool isAsking() const;
    void refreshCard();
    void refreshForm();
    void refreshList();

    AccountServices m_services;
    AccessTokenService& m_service;
    std::vector<AccessToken> m_tokens;
    bool m_isLoading = false;
    std::optional<QString> m_loadError;
    AccessTokenExpiry m_expiry = AccessTokenExpiry::days90;
    bool m_isCreating = false;
    std::optional<QString> m_createError;
    std::optional<Created> m_created;
    bool m_copied = false;
    std::optional<AccessToken> m_revokeTarget;
    bool m_isRevoking = false;
    std::optional<QString> m_revokeError;
    // What this view created and revoked while the list request was out, so its reply keeps both.
    std::vector<AccessToken> m_createdDuringLoad;
    QSet<QString> m_revokedDuringLoad;

    QVBoxLayout* m_card = nullptr;
    QWidget* m_cardBox = nullptr;
    QLineEdit* m_nameField = nullptr;
    QComboBox* m_expiryPicker = nullptr;
    QVBoxLayout* m_createLines = nullptr;
    IconButton* m_createButton = nullptr;
    QVBoxLayout* m_listLines = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QShortcut* m_escape = nullptr;
    QPointer<QMessageBox> m_question;
    DiscardGuard* m_secretGuard = nullptr;
};

} // namespace quorlai
