/*
 * Shares one download and decode per picture among the views that show it. A request enters the
 * pending map under its key, its bytes are decoded on a worker thread, and the outcome moves the
 * key to the loaded cache or the failed set before `settled` is emitted. Viewers are counted while
 * a key is pending, so a transfer stops when its last viewer is destroyed. The maps are touched
 * only from the store's own slots and methods, not from the worker.
 */
#include "app/AttachmentImageStore.h"

#include "app/AttachmentImageLoader.h"
#include "chat/ChatUploads.h"

#include <QBuffer>
#include <QFutureWatcher>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace quorlai {

namespace {

// Twice the largest box a row draws a picture in, so it stays sharp on a dense screen and no larger.
constexpr QSize largestKept{1000, 800};
// Costs are counted in KB: a 1000 x 800 picture at 4 bytes a pixel costs 3125, so about 31 of them
// fit before older ones are evicted.
constexpr int loadedBudgetKB = 96 * 1024;

QImage decodeBytes(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Scaling is set before reading so that a large picture is delivered at the reduced size: 4000
    // x 1000 becomes 1000 x 250. A format that cannot tell its size in advance reports an invalid
    // one and is read unscaled.
    if (size.width() > largestKept.width() || size.height() > largestKept.height())
        reader.setScaledSize(size.scaled(largestKept, Qt::KeepAspectRatio));
    return reader.read();
}

} // namespace

AttachmentImageStore::AttachmentImageStore(QNetworkAccessManager& session, QObject* parent)
    : QObject(parent), m_session(session), m_loaded(loadedBudgetKB) {}

AttachmentImageStore::~AttachmentImageStore() {
    for (Pending& pending : m_pending)
        if (pending.reply) {
            // Disconnected first, because abort() emits finished at once and the handler would
            // work on a store being destroyed.
            pending.reply->disconnect(this);
            pending.reply->abort();
            pending.reply->deleteLater();
        }
}

QString AttachmentImageStore::keyFor(const QUrl& url) {
    if (!AttachmentImageLoader::isFetchable(url))
        return {};
    return url.toString(QUrl::FullyEncoded);
}

// The prefix keeps these keys apart from address keys, which start with http or https.
QString AttachmentImageStore::keyFor(const QUuid& attachmentId) {
    return QStringLiteral("bytes:") + attachmentId.toString(QUuid::WithoutBraces);
}

AttachmentImageStore::Phase AttachmentImageStore::phase(const QString& key) const {
    if (m_loaded.contains(key))
        return Phase::loaded;
    if (m_pending.contains(key))
        return Phase::loading;
    // Also the answer for a key never asked for or since evicted from the cache; want() is what
    // starts it again.
    return Phase::failed;
}

QImage AttachmentImageStore::image(const QString& key) const {
    const QImage* image = m_loaded.object(key);
    return image ? *image : QImage();
}

QNetworkReply* AttachmentImageStore::pendingFetch(const QString& key) const {
    const auto it = m_pending.constFind(key);
    // Null as well while the bytes are being decoded, when no transfer is left to follow.
    return it == m_pending.cend() ? nullptr : it->reply.data();
}

AttachmentImageStore::Phase AttachmentImageStore::want(const QUrl& url, QObject* viewer) {
    const QString key = keyFor(url);
    // A failure is remembered, so a view that keeps asking does not repeat the request.
    if (key.isEmpty() || m_failed.contains(key))
        return Phase::failed;
    if (m_loaded.contains(key))
        return Phase::loaded;
    if (!m_pending.contains(key)) {
        const qint64 cap = ChatUploads::allowedTypes().value(QStringLiteral("image/png"));
        QNetworkRequest request(url);
        request.setTransferTimeout(60'000);
        QNetworkReply* reply = m_session.get(request);
        m_pending[key].reply = reply;
        connect(reply, &QNetworkReply::downloadProgress, this, [reply, cap](qint64 received, qint64 total) {
            // The abort ends in the finished handler below as an error, which records the key as
            // failed.
            if (received > cap || total > cap)
                reply->abort();
        });
        connect(reply, &QNetworkReply::finished, this, [this, key, reply, cap] {
            reply->deleteLater();
            // A fetch whose viewers all went was dropped, and the picture may have been asked for afresh.
            const auto it = m_pending.find(key);
            // Comparing the reply matters when the key is pending again: the old transfer's end
            // must not settle the new one.
            if (it == m_pending.end() || it->reply != reply)
                return;
            // From here on release() finds no transfer to stop, so the decode runs to its end and
            // the picture is kept even if the viewers go.
            it->reply = nullptr;
            QByteArray body = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
            if (body.isEmpty() || body.size() > cap)
                finish(key, {});
            else
                decode(key, std::move(body));
        });
    }
    watch(key, viewer);
    return Phase::loading;
}

AttachmentImageStore::Phase AttachmentImageStore::want(const QUuid& attachmentId, const QByteArray& bytes,
                                                       QObject* viewer) {
    const QString key = keyFor(attachmentId);
    if (bytes.isEmpty() || m_failed.contains(key))
        return Phase::failed;
    if (m_loaded.contains(key))
        return Phase::loaded;
    if (!m_pending.contains(key)) {
        // The entry goes in before decoding starts, so a second view joins this decode.
        m_pending.insert(key, {});
        decode(key, bytes);
    }
    watch(key, viewer);
    return Phase::loading;
}

void AttachmentImageStore::watch(const QString& key, QObject* viewer) {
    if (!viewer)
        return;
    // Both callers have made sure the entry exists, so this lookup does not create one.
    Pending& pending = m_pending[key];
    if (pending.viewers.contains(viewer))
        return;
    pending.viewers.insert(viewer);
    // By the time this runs the viewer is partly destroyed; its pointer serves only as a key to
    // remove.
    connect(viewer, &QObject::destroyed, this, [this, key, viewer] { release(key, viewer); });
}

void AttachmentImageStore::release(const QString& key, QObject* viewer) {
    const auto it = m_pending.find(key);
    if (it == m_pending.end())
        return;
    it->viewers.remove(viewer);
    // Nobody shows it any more: a transfer still running stops, and the next view asks afresh.
    if (it->viewers.isEmpty() && it->reply) {
        QPointer<QNetworkReply> reply = it->reply;
        // Erased before the abort, whose finished signal then finds no entry and returns;
        // otherwise the key would be marked as failed and never fetched again.
        m_pending.erase(it);
        reply->abort();
    }
}

void AttachmentImageStore::decode(const QString& key, QByteArray bytes) {
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, key, watcher] {
        watcher->deleteLater();
        finish(key, watcher->result());
    });
    // The worker gets its own bytes and no pointer to the store; the watcher brings the result
    // back to the store's thread.
    watcher->setFuture(QtConcurrent::run(decodeBytes, std::move(bytes)));
}

void AttachmentImageStore::finish(const QString& key, const QImage& image) {
    // The key leaves the pending map and its outcome is stored before the signal, so a listener
    // calling phase() sees the final state.
    m_pending.remove(key);
    if (image.isNull())
        m_failed.insert(key);
    else
        m_loaded.insert(key, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() / 1024));
    Q_EMIT settled(key);
}

} // namespace quorlai
