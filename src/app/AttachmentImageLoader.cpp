/*
 * Downloads one picture over the given network session and returns its bytes, or nothing when the
 * address, the transfer or the size is not acceptable. The size is watched during the transfer and
 * checked once more on the finished body.
 */
#include "app/AttachmentImageLoader.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <memory>

namespace quorlai {

bool AttachmentImageLoader::isFetchable(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QStringLiteral("http") || scheme == QStringLiteral("https"));
}

QCoro::Task<std::optional<QByteArray>> AttachmentImageLoader::fetch(QUrl url, qint64 maxBytes,
                                                                    QNetworkAccessManager& session) {
    if (!isFetchable(url))
        co_return std::nullopt;
    QNetworkRequest request(url);
    request.setTransferTimeout(60'000);
    QNetworkReply* reply = session.get(request);
    // The reply is released on each way out of the coroutine, through deleteLater because its
    // signals may still be running.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(
        reply, [](QNetworkReply* r) { r->deleteLater(); });
    // The transfer stops as soon as it announces or delivers more than the cap.
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, maxBytes, tooLarge](qint64 received, qint64 total) {
                         // An unknown total is reported as -1 and never trips the cap, so the
                         // received count has to be tested as well.
                         if (received > maxBytes || total > maxBytes) {
                             *tooLarge = true;
                             reply->abort();
                         }
                     });
    co_await qCoro(reply).waitForFinished();
    // Aborting also finishes the reply, which is what ends the wait above.
    if (*tooLarge || reply->error() != QNetworkReply::NoError)
        co_return std::nullopt;
    QByteArray body = reply->readAll();
    if (body.size() > maxBytes)
        co_return std::nullopt;
    co_return body;
}

} // namespace quorlai
