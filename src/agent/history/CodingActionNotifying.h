#pragma once

#include "agent/tools/AgentTool.h"

#include <QString>
#include <QUuid>

namespace quorlai {

// What the coding-session store needs of the app's notifications: permission to notify, and the
// notification that a session waits for the user's approval. Called on the main thread; failures are
// the notifier's business and never reach the store.
class CodingActionNotifying {
public:
    virtual ~CodingActionNotifying() = default;

    // Asks for permission to notify, once per run.
    virtual void requestAuthorizationIfNeeded() = 0;
    // Tells the user that the session waits for `request`. projectName is the project folder's name, or
    // "your project" when the session has none.
    virtual void postApprovalNotification(const QUuid& sessionId, const QString& sessionTitle,
                                          const QString& projectName, const ApprovalRequest& request) = 0;
};

} // namespace quorlai
