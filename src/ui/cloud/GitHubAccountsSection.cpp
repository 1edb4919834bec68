/*
 * Builds the card of connected GitHub accounts and runs its asynchronous work: loading the list,
 * opening the install page and removing an account. The coroutines record their outcome in member
 * state, and updateView() discards the rows and rebuilds them from it. Showing the widget starts a
 * load, and a confirmed removal runs another before the Disconnect buttons come back. The widget
 * can be destroyed while a request is pending, so a coroutine has to test its QPointer after a
 * co_await before it touches a member.
 */
#include "ui/cloud/GitHubAccountsSection.h"

#include "base/Error.h"
#include "base/Launch.h"
#include "cloud/CloudService.h"
#include "ui/cloud/CloudRequest.h"
#include "ui/kit/StyledButton.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>

namespace quorlai {
GitHubAccountsSection::GitHubAccountsSection(CloudScreenContext context, std::function<void(int)> onInstallationsChanged,
                                             QWidget* parent)
    : CloudCard(parent), m_context(context), m_onInstallationsChanged(std::move(onInstallationsChanged)) {
    setObjectName("gitHubAccounts");
    auto* header = new QHBoxLayout;
    header->addWidget(cloudSymbolLabel(QStringLiteral("arrow.triangle.branch"), QStringLiteral("GitHub"),
                                       cloudFont(QFont::DemiBold, 15), &ThemePalette::textPrimary, this));
    header->addStretch(1);
    m_connect = new StyledButton(QStringLiteral("Connect GitHub"), StyledButton::Style::secondary, this);
    m_connect->setObjectName("connectGitHubButton");
    connect(m_connect, &QAbstractButton::clicked, this, [this] { launch(connectGitHub()); });
    header->addWidget(m_connect);
    content()->addLayout(header);
    m_body = new QVBoxLayout;
    m_body->setSpacing(0);
    content()->addLayout(m_body);
    // Comes last because updateView() uses both m_connect and m_body. With m_hasLoaded still false
    // it leaves the connect button disabled until the first load has answered.
    updateView();
}

// Compares without regard to case, so "Organization" and "ORGANIZATION" give the same label. A
// missing type or any other value counts as a personal account.
QString GitHubAccountsSection::accountLabel(const std::optional<QString>& accountType) {
    return accountType && accountType->toLower() == u"organization" ? QStringLiteral("Organization")
                                                                     : QStringLiteral("Personal account");
}

void GitHubAccountsSection::showEvent(QShowEvent* event) {
    CloudCard::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored; they don't reload the list.
    if (!event->spontaneous())
        launch(load());
}

QCoro::Task<> GitHubAccountsSection::load() {
    QPointer<GitHubAccountsSection> self(this);
    // Marks this call as the newest. If load 2 starts while load 1 waits, m_generation is 2 and
    // load 1, still holding 1, drops its reply, whichever answers first. The test after the
    // co_await checks self first, because reading m_generation needs a live widget.
    const quint64 generation = ++m_generation;
    CloudAttempt<std::vector<GitHubInstallation>> reply = co_await attempt(m_context.service.installations());
    std::optional<std::vector<GitHubInstallation>>& list = reply.value;
    const std::optional<QString>& failure = reply.failure;
    // An older load that ends after a newer one is dropped.
    if (!self || generation != m_generation)
        co_return;
    // Set on failure too, as it only says that a reply has come; it is what enables the connect
    // button.
    m_hasLoaded = true;
    if (list) {
        m_installations = std::move(*list);
        m_errorMessage.reset();
        m_loadFailed = false;
        // Stays true from here on, so when a later load fails the host is told the last known
        // count again.
        m_hasSucceeded = true;
    } else {
        // The old m_installations stay, so rows from an earlier load remain visible below the
        // error banner.
        m_errorMessage = failure;
        m_loadFailed = true;
    }
    updateView();
    // A failed first load says nothing about the accounts, so the host hears nothing of it.
    if (m_hasSucceeded && m_onInstallationsChanged)
        m_onInstallationsChanged(int(m_installations.size()));
}

QCoro::Task<> GitHubAccountsSection::connectGitHub() {
    QPointer<GitHubAccountsSection> self(this);
    const std::optional<QString> failure = co_await openGitHubInstallPage(m_context.service, this);
    if (!self || !failure)
        co_return;
    // Only a failure changes the card; a new account shows up with a later load(). Clearing
    // m_loadFailed makes the banner show this text alone, without the load prefix or the retry
    // button.
    m_errorMessage = failure;
    m_loadFailed = false;
    updateView();
}

void GitHubAccountsSection::requestDisconnect(const GitHubInstallation& installation) {
    m_pendingDisconnect = installation;
    if (m_alert)
        m_alert->deleteLater();
    m_alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Disconnect %1?").arg(installation.accountLogin),
                              QStringLiteral("Cloud tasks will no longer be able to use its repositories. You can "
                                             "reconnect at any time."),
                              QMessageBox::NoButton, this);
    m_alert->setObjectName("disconnectAlert");
    // The account login goes into the text, and the default format would render it as rich text if
    // it looked like markup.
    m_alert->setTextFormat(Qt::PlainText);
    m_alert->setWindowModality(Qt::WindowModal);
    QPushButton* cancel = m_alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName("cancelDisconnect");
    QPushButton* confirm = m_alert->addButton(QStringLiteral("Disconnect"), QMessageBox::DestructiveRole);
    confirm->setObjectName("confirmDisconnect");
    // Return never removes an account.
    confirm->setAutoDefault(false);
    m_alert->setDefaultButton(cancel);
    m_alert->setEscapeButton(cancel);
    // Works on its own captured box, since m_alert may point to a newer one by then. The pending
    // account is taken out on either answer, so a cancelled request leaves nothing behind.
    // deleteLater() is needed because this runs inside a signal of the box itself.
    connect(m_alert, &QMessageBox::finished, this, [this, confirm, alert = m_alert.data()] {
        const bool confirmed = alert->clickedButton() == confirm;
        const std::optional<GitHubInstallation> pending = std::exchange(m_pendingDisconnect, std::nullopt);
        alert->deleteLater();
        if (confirmed && pending)
            launch(disconnectInstallation(*pending));
    });
    m_alert->open();
}

// Takes the installation by value: the copy lives in the coroutine's frame, while the caller's
// optional is gone once its lambda returns. The order is delete, reload the list, then fetch the
// repositories, and a failed delete skips the last two.
QCoro::Task<> GitHubAccountsSection::disconnectInstallation(GitHubInstallation installation) {
    QPointer<GitHubAccountsSection> self(this);
    m_pendingDisconnect.reset();
    m_isDisconnecting = true;
    updateView();
    std::optional<QString> failure;
    try {
        co_await m_context.service.deleteInstallation(installation.id);
    } catch (const std::exception& error) {
        failure = describeCloudError(error);
    }
    if (!self)
        co_return;
    if (failure) {
        m_errorMessage = failure;
        m_loadFailed = false;
        m_isDisconnecting = false;
        updateView();
        co_return;
    }
    // m_isDisconnecting is still true here, so the rows that load() rebuilds keep their Disconnect
    // buttons disabled until the repositories request below has ended as well.
    co_await load();
    if (!self)
        co_return;
    try {
        co_await m_context.service.repos();
    } catch (const std::exception&) {
        // Only refreshes the service's view of the repositories; nothing to report.
    }
    if (!self)
        co_return;
    m_isDisconnecting = false;
    updateView();
}

void GitHubAccountsSection::updateView() {
    m_connect->setText(m_installations.empty() ? QStringLiteral("Connect GitHub")
                                               : QStringLiteral("Connect another account"));
    m_connect->setEnabled(m_hasLoaded);
    m_connect->updateGeometry();
    clearLayout(m_body);
    if (m_errorMessage) {
        auto* banner = new CloudBanner(m_loadFailed ? QStringLiteral("Couldn't load GitHub accounts. ") + *m_errorMessage
                                                    : *m_errorMessage,
                                       this);
        banner->setObjectName("accountsError");
        m_body->addWidget(banner);
        if (m_loadFailed) {
            auto* retry = new StyledButton(QStringLiteral("Try again"), StyledButton::Style::secondary, this);
            retry->setObjectName("retryAccountsButton");
            connect(retry, &QAbstractButton::clicked, this, [this] { launch(load()); });
            auto* row = new QHBoxLayout;
            row->setContentsMargins(0, 6, 0, 0);
            row->addWidget(retry);
            row->addStretch(1);
            m_body->addLayout(row);
        }
    }
    for (const GitHubInstallation& installation : m_installations) {
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("installation-") + installation.id);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 4, 0, 4);
        h->setSpacing(12);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* login = new CloudLabel(installation.accountLogin, cloudFont(QFont::Medium, 13), &ThemePalette::textPrimary, row);
        login->setObjectName("accountLogin");
        texts->addWidget(login);
        auto* kind = new CloudLabel(accountLabel(installation.accountType), cloudFont(QFont::Normal, 11),
                                    &ThemePalette::textSecondary, row);
        kind->setObjectName("accountKind");
        texts->addWidget(kind);
        h->addLayout(texts);
        h->addStretch(1);
        auto* remove = new QToolButton(row);
        remove->setObjectName("disconnectButton");
        remove->setText(QStringLiteral("Disconnect"));
        remove->setAutoRaise(true);
        remove->setFont(cloudFont(QFont::Medium, 12));
        remove->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; }")
                                  .arg(ThemePalette::current().error.name()));
        remove->setAccessibleName(QStringLiteral("Disconnect ") + installation.accountLogin);
        remove->setEnabled(!m_isDisconnecting);
        // Captures a copy, as a reference into m_installations would dangle once a load replaces
        // the list.
        connect(remove, &QToolButton::clicked, this, [this, installation] { requestDisconnect(installation); });
        h->addWidget(remove);
        m_body->addWidget(row);
    }
    Q_EMIT stateChanged();
}

} // namespace quorlai
