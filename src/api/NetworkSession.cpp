#include "api/NetworkSession.h"

#include "api/ReplyHead.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QPointer>

namespace quorlai {

NetworkSession::NetworkSession(QObject* parent) : QNetworkAccessManager(parent) {
    setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

NetworkSession::~NetworkSession() {
    abortAll();
}

void NetworkSession::abortAll() {
    // Whoever waits for a reply hears of its end through a queued call to the reply (a coroutine does):
    // that call is delivered now, while the reply is still there to carry it. An abort hands the end over
    // at once; those told may delete other replies.
    const QList<QNetworkReply*> replies = findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly);
    const QList<QPointer<QNetworkReply>> pending(replies.cbegin(), replies.cend());
    for (const QPointer<QNetworkReply>& reply : pending) {
        if (reply)
            abortUnlessEnded(*reply);
        if (reply)
            QCoreApplication::sendPostedEvents(reply, QEvent::MetaCall);
    }
}

} // namespace quorlai
