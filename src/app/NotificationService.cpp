/*
 * Builds the notifications for approval requests and cloud runs, hands them to the notification
 * center and turns clicks back into signals. The post functions return at once: each starts a
 * coroutine that waits for the center and logs its errors, so callers do not learn of a failure.
 * What is put into the identifier or the user info when posting is read again in
 * didReceiveResponse to find the session or run, so the two ends must change together. Approvals
 * also remember the latest request of each session, which prevents repeats.
 */
#include "app/NotificationService.h"

#include "base/Launch.h"
#include "base/Text.h"
#include "platform/DBusNotificationCenter.h"

#include <QDebug>
#include <QGuiApplication>
#include <QPointer>

namespace quorlai {
namespace {

// approvalIdentifier puts this in front of the session id and didReceiveResponse cuts it off by
// its length.
const QString approvalPrefix = QStringLiteral("coding-approval-");

// The failures are logged where they happen; nothing is left for the launcher to report.
void start(QCoro::Task<> task) {
    launch(std::move(task),
           [](const QString& message) { qWarning().noquote() << "NotificationService:" << message; });
}

bool applicationIsActive() {
    // Null when the running application has no GUI, which then counts as not active.
    const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return app && app->applicationState() == Qt::ApplicationActive;
}

// The repository as the titles name it.
QString runName(const QString& repo) {
    const QString name = text::trimmed(repo);
    return text::graphemePrefix(name.isEmpty() ? QStringLiteral("Cloud task") : name, 80);
}

// Absent and blank texts both become empty, so callers have one case to test.
QString trimmedOptional(const std::optional<QString>& value) {
    return value ? text::trimmed(*value) : QString();
}

} // namespace

NotificationService::NotificationService(std::shared_ptr<NotificationCenter> center,
                                         std::function<bool()> isAppActive, QObject* parent)
    : QObject(parent), m_center(std::move(center)), m_isAppActive(std::move(isAppActive)) {
    // The service is the receiver, so the connection ends with it even if the shared center lives
    // on.
    connect(m_center.get(), &NotificationCenter::activated, this, &NotificationService::didReceiveResponse);
}

std::unique_ptr<NotificationService> NotificationService::onSessionBus(QObject* parent) {
    return std::make_unique<NotificationService>(std::make_shared<DBusNotificationCenter>(),
                                                 applicationIsActive, parent);
}

void NotificationService::requestAuthorizationIfNeeded() {
    if (m_didRequestAuthorization)
        return;
    // Set before the request starts, so neither a call during the wait nor one after a failure
    // asks again.
    m_didRequestAuthorization = true;
    start(requestAuthorization());
}

QCoro::Task<> NotificationService::requestAuthorization() {
    try {
        co_await m_center->requestAuthorization();
    } catch (const Error& error) {
        qWarning().noquote() << QStringLiteral("NotificationService: authorization request failed: ") +
                                    error.message();
    }
}

QString NotificationService::approvalIdentifier(const QUuid& sessionId) {
    // Made from the session alone, so a later request of the same session has the same identifier.
    return approvalPrefix + sessionId.toString(QUuid::WithoutBraces).toUpper();
}

QString NotificationService::approvalBody(const ApprovalRequest& request) {
    // Escaped as the approval sheet shows it: a notification must not show a different command.
    switch (request.kind) {
    case ApprovalRequest::Kind::writeFile:
        return QStringLiteral("Approve changes to %1.").arg(escapedForApproval(request.path));
    case ApprovalRequest::Kind::runCommand:
        return QStringLiteral("Approve running: ") + escapedForApproval(request.command);
    case ApprovalRequest::Kind::mcp:
        // Both values go in with one call, which replaces in a single pass. With two chained
        // calls, a tool named "%2" would have the server name put in its place.
        return QStringLiteral("Approve calling %1 on MCP server %2.")
            .arg(escapedForApproval(request.tool), escapedForApproval(request.server));
    case ApprovalRequest::Kind::unsandboxedCommand:
        // Leaves for the return below, which also serves a value outside the enum.
        break;
    }
    return QStringLiteral("Approve running outside the sandbox: ") + escapedForApproval(request.command);
}

void NotificationService::postApprovalNotification(const QUuid& sessionId, const QString& sessionTitle,
                                                   const QString& projectName,
                                                   const ApprovalRequest& request) {
    // Nothing is remembered while the app is active, so the same request can still be posted by a
    // later call. Without a function to ask, the app counts as inactive.
    if (m_isAppActive && m_isAppActive())
        return;
    const auto known = m_approvalRequests.constFind(sessionId);
    // Only the latest request of a session is known: A followed by A posts once, but A, B and A
    // again posts three times.
    if (known != m_approvalRequests.constEnd() && *known == request.id)
        return;
    // Recorded before the center has answered, so a repeated call during that wait posts nothing.
    m_approvalRequests.insert(sessionId, request.id);
    LocalNotification notification{
        approvalIdentifier(sessionId),
        QStringLiteral("QuorlAI needs your approval"),
        escapedForApproval(sessionTitle + QStringLiteral(" \u00B7 ") + projectName),
        approvalBody(request),
        {},
    };
    start(postApproval(sessionId, request.id, std::move(notification)));
}

QCoro::Task<> NotificationService::postApproval(QUuid sessionId, QUuid requestId,
                                                LocalNotification notification) {
    // The service may be gone when the center answers. Even if it is there, a newer request may
    // have taken the session's entry, so a failure removes the entry only while it still holds
    // this request.
    QPointer<NotificationService> self = this;
    try {
        co_await m_center->add(std::move(notification));
    } catch (const Error& error) {
        qWarning().noquote() << QStringLiteral("NotificationService: failed to post notification: ") +
                                    error.message();
        // Forgotten, so that the store's next call for this request tries again.
        if (self && self->m_approvalRequests.value(sessionId) == requestId)
            self->m_approvalRequests.remove(sessionId);
    }
}

std::optional<NotificationService::Texts> NotificationService::cloudRunTexts(const CloudRunNotice& notice) {
    const QString name = runName(notice.repo);
    switch (notice.status) {
    case RunStatus::queued:
    case RunStatus::provisioning:
    case RunStatus::running:
    case RunStatus::unknown:
        // Runs that are waiting or under way, and unknown states, have no texts and so give no
        // notification.
        return std::nullopt;
    case RunStatus::awaitingApproval: {
        // Trimmed before the test below, so a title of spaces gives "Needs approval" and not an
        // empty text after the colon.
        const QString approval = escapedForApproval(trimmedOptional(notice.approvalTitle));
        return Texts{QStringLiteral("Approval needed"),
                     name + QStringLiteral(": ") +
                         (approval.isEmpty() ? QStringLiteral("Needs approval") : approval)};
    }
    case RunStatus::succeeded:
        return Texts{name + QStringLiteral(": Succeeded"),
                     notice.hasPullRequest ? QStringLiteral("Finished. A pull request is ready.")
                                           : QStringLiteral("Finished.")};
    case RunStatus::failed: {
        // A blank error gives "Failed." and the error "no space" gives "Failed: no space".
        const QString error = trimmedOptional(notice.error);
        return Texts{name + QStringLiteral(": Failed"),
                     error.isEmpty() ? QStringLiteral("Failed.") : QStringLiteral("Failed: ") + error};
    }
    case RunStatus::stopped:
        return Texts{name + QStringLiteral(": Stopped"), QStringLiteral("Stopped.")};
    case RunStatus::budgetExceeded:
        return Texts{name + QStringLiteral(": Budget reached"),
                     QStringLiteral("Stopped at its credit budget.")};
    }
    return std::nullopt;
}

QString NotificationService::cloudRunIdentifier(const CloudRunNotice& notice) {
    // The status is part of the identifier, so the approval and the result of one run are separate
    // notifications.
    return QStringLiteral("cloud-run-%1-%2").arg(notice.runId, rawValue(notice.status));
}

void NotificationService::postCloudRunNotification(const CloudRunNotice& notice) {
    const std::optional<Texts> texts = cloudRunTexts(notice);
    if (!texts)
        return;
    // Unlike approvals, these are posted while the app is active too, and no record is kept of
    // earlier ones. The run id travels in the user info, so a click need not take it out of the
    // identifier.
    start(postCloudRun(LocalNotification{
        cloudRunIdentifier(notice), texts->title, {}, texts->body, {{cloudRunIdKey, notice.runId}}}));
}

QCoro::Task<> NotificationService::postCloudRun(LocalNotification notification) {
    try {
        co_await m_center->add(std::move(notification));
    } catch (const Error& error) {
        qWarning().noquote() << QStringLiteral("NotificationService: failed to post cloud notification: ") +
                                    error.message();
    }
}

void NotificationService::didReceiveResponse(const QString& identifier, const QVariantMap& userInfo) {
    // Sent for every click, even one that leads nowhere below, and ahead of the signal that names
    // the target.
    Q_EMIT activationRequested();
    const QVariant runId = userInfo.value(cloudRunIdKey);
    // An absent key gives an invalid value, which fails this type test and lets the click be tried
    // as an approval.
    if (runId.metaType().id() == QMetaType::QString) {
        Q_EMIT cloudRunClicked(runId.toString());
        return;
    }
    if (identifier.startsWith(approvalPrefix)) {
        const QUuid sessionId = QUuid::fromString(QStringView(identifier).mid(approvalPrefix.size()));
        // Text after the prefix that is not a session id parses to null, and then no approval
        // signal is sent.
        if (!sessionId.isNull())
            Q_EMIT approvalNotificationClicked(sessionId);
    }
}

} // namespace quorlai
