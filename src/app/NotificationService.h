#pragma once

#include "agent/history/CodingActionNotifying.h"
#include "app/CloudRunNotice.h"
#include "platform/NotificationCenter.h"

#include <QHash>
#include <QObject>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace quorlai {

// The app's local notifications: a coding session waiting for approval and a cloud run that reached a
// status worth hearing about. Clicks come back here and are routed to what the notification names.
// Lives on the main thread.
class NotificationService : public QObject, public CodingActionNotifying {
    Q_OBJECT

public:
    struct Texts {
        QString title;
        QString body;
        friend bool operator==(const Texts&, const Texts&) = default;
    };

    static inline const QString cloudRunIdKey = QStringLiteral("cloudRunId");

    NotificationService(std::shared_ptr<NotificationCenter> center, std::function<bool()> isAppActive,
                        QObject* parent = nullptr);
    // Over the session bus's notification server, active while the application has focus. Making it
    // connects to the session bus.
    static std::unique_ptr<NotificationService> onSessionBus(QObject* parent = nullptr);

    bool didRequestAuthorization() const { return m_didRequestAuthorization; }
    NotificationCenter& center() const { return *m_center; }
    bool isAppActive() const { return m_isAppActive && m_isAppActive(); }

    void requestAuthorizationIfNeeded() override;
    // Posts nothing while the app is active. One notification per waiting request: asking again for the
    // request already posted (or being posted) does nothing, while a failed post may be asked again.
    void postApprovalNotification(const QUuid& sessionId, const QString& sessionTitle,
                                  const QString& projectName, const ApprovalRequest& request) override;
    void postCloudRunNotification(const CloudRunNotice& notice);

    static QString approvalIdentifier(const QUuid& sessionId);
    static QString approvalBody(const ApprovalRequest& request);
    // None for a status that is not announced.
    static std::optional<Texts> cloudRunTexts(const CloudRunNotice& notice);
    static QString cloudRunIdentifier(const CloudRunNotice& notice);

    // A click on one of our notifications.
    void didReceiveResponse(const QString& identifier, const QVariantMap& userInfo);

Q_SIGNALS:
    // A notice of a cloud run was clicked: the run should open.
    void cloudRunClicked(const QString& runId);
    // The user clicked a notification: bring the window forward.
    void activationRequested();
    // The user clicked the approval notification of this coding session.
    void approvalNotificationClicked(const QUuid& sessionId);

private:
    QCoro::Task<> requestAuthorization();
    QCoro::Task<> postApproval(QUuid sessionId, QUuid requestId, LocalNotification notification);
    QCoro::Task<> postCloudRun(LocalNotification notification);

    bool m_didRequestAuthorization = false;
    std::shared_ptr<NotificationCenter> m_center;
    std::function<bool()> m_isAppActive;
    // Per session, the approval request whose notification is posted or on its way.
    QHash<QUuid, QUuid> m_approvalRequests;
};

} // namespace quorlai
