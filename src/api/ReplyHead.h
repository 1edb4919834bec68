#pragma once

class QNetworkReply;

namespace quorlai {

// Whether the head of the reply's final response is in. Qt reports the head of every redirect it
// follows as well; those are replaced by the next response, while a redirect it refuses (or one
// without a Location) ends the reply and is final.
bool hasFinalResponseHead(const QNetworkReply& reply);

// Stops a reply that is still under way. One that already failed or finished is left to end by itself:
// aborting it makes Qt set a second error and warn.
void abortUnlessEnded(QNetworkReply& reply);

} // namespace quorlai
