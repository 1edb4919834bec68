#pragma once

#include "agent/tools/AgentTool.h"

#include <QString>
#include <QUuid>

namespace quorlai {

// What the coding-session store needs of the notification service: the permission request, and the
// notification of a coding session that waits for the user's approval.
class CodingActionNotifying {
public:
    virtual ~CodingActionNotifying() = default;
    virtual void requestAuthorizationIfNeeded() = 0;
    virtual void postApprovalNotification(const QUuid& sessionId, const QString& sessionTitle,
                                          const QString& projectName, const ApprovalRequest& request) = 0;
};

} // namespace quorlai
