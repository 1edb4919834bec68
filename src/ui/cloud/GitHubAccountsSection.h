#pragma once

#include "cloud/CloudRun.h"
#include "ui/cloud/CloudScreenContext.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <functional>
#include <optional>
#include <vector>

#include "ui/cloud/CloudStyle.h"

#include <QMessageBox>

namespace quorlai {

class StyledButton;

// The card of connected GitHub accounts: connect another through the browser, disconnect one after
// confirming. Tells its host how many are connected after each load that succeeded.
class GitHubAccountsSection : public CloudCard {
    Q_OBJECT

public:
    GitHubAccountsSection(CloudScreenContext context, std::function<void(int)> onInstallationsChanged,
                          QWidget* parent = nullptr);

    const std::vector<GitHubInstallation>& installations() const { return m_installations; }
    bool hasLoaded() const { return m_hasLoaded; }
    bool isDisconnecting() const { return m_isDisconnecting; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const std::optional<GitHubInstallation>& pendingDisconnect() const { return m_pendingDisconnect; }
    QMessageBox* disconnectAlert() const { return m_alert; }

    QCoro::Task<> load();
    QCoro::Task<> connectGitHub();
    // Asks for confirmation first; nothing is sent until the user confirms.
    void requestDisconnect(const GitHubInstallation& installation);
    QCoro::Task<> disconnectInstallation(GitHubInstallation installation);

    static QString accountLabel(const std::optional<QString>& accountType);

Q_SIGNALS:
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateView();

    CloudScreenContext m_context;
    std::function<void(int)> m_onInstallationsChanged;
    std::vector<GitHubInstallation> m_installations;
    bool m_hasLoaded = false;
    bool m_hasSucceeded = false;
    bool m_isDisconnecting = false;
    bool m_loadFailed = false;
    std::optional<QString> m_errorMessage;
    std::optional<GitHubInstallation> m_pendingDisconnect;
    quint64 m_generation = 0;
    StyledButton* m_connect;
    QVBoxLayout* m_body;
    QPointer<QMessageBox> m_alert;
};

} // namespace quorlai
