/*
 * Reads a reply's state to tell whether its final head is in and whether it can still be aborted.
 */
#include "api/ReplyHead.h"

#include <QNetworkReply>
#include <algorithm>
#include <iterator>

namespace quorlai {

bool hasFinalResponseHead(const QNetworkReply& reply) {
    if (reply.isFinished())
        return true;
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return false;
    static constexpr int redirects[] = {301, 302, 303, 305, 307, 308};
    const bool redirect =
        std::find(std::begin(redirects), std::end(redirects), status.toInt()) != std::end(redirects);
    // A 302 with a Location counts as an intermediate step; it becomes final only once the reply
    // has finished.
    return !redirect || !reply.hasRawHeader("Location");
}

void abortUnlessEnded(QNetworkReply& reply) {
    if (!reply.isFinished() && reply.error() == QNetworkReply::NoError)
        reply.abort();
}

} // namespace quorlai
