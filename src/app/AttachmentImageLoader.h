#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QUrl>
#include <optional>

class QNetworkAccessManager;

namespace quorlai {

// Fetches the picture of a stored attachment for its thumbnail. Addresses come from the service's data,
// so only http and https are fetched (never a local file) and a reply larger than the cap is dropped.
class AttachmentImageLoader {
public:
    AttachmentImageLoader() = delete;

    static bool isFetchable(const QUrl& url);
    // Fetched on `session` (the service client's, for its cookies). None when the address is not
    // fetchable, the transfer fails or the body exceeds `maxBytes`.
    static QCoro::Task<std::optional<QByteArray>> fetch(QUrl url, qint64 maxBytes,
                                                        QNetworkAccessManager& session);
};

} // namespace quorlai
