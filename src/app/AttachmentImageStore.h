#pragma once

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QUuid>

class QNetworkAccessManager;
class QNetworkReply;

namespace quorlai {

// The pictures of sent attachments, fetched and decoded once however often their rows are built. A picture
// stored at the service has one fetch, shared by every view that shows it; the fetch is aborted when the
// last of them goes before it ends. Bytes are decoded on a worker thread. A picture that could not be
// fetched or decoded stays failed. Made once where the app is composed, over the API client's network
// session, and handed to the chat's views. Main thread only.
class AttachmentImageStore : public QObject {
    Q_OBJECT

public:
    enum class Phase { loading, loaded, failed };

    // Pictures are fetched through `session`, which outlives the store.
    explicit AttachmentImageStore(QNetworkAccessManager& session, QObject* parent = nullptr);
    ~AttachmentImageStore() override;

    // The key of a picture stored at the service; empty when its address is not one to fetch.
    static QString keyFor(const QUrl& url);
    // The key of a picture whose bytes the app holds.
    static QString keyFor(const QUuid& attachmentId);

    // `viewer` shows the picture: fetches it unless it is loaded, failed or on its way.
    Phase want(const QUrl& url, QObject* viewer);
    // `viewer` shows these bytes: decodes them unless that is done or under way.
    Phase want(const QUuid& attachmentId, const QByteArray& bytes, QObject* viewer);

    Phase phase(const QString& key) const;
    // The decoded picture, scaled down to what a row can show; null unless loaded.
    QImage image(const QString& key) const;
    QNetworkReply* pendingFetch(const QString& key) const;

Q_SIGNALS:
    // The picture under `key` is now loaded or failed.
    void settled(const QString& key);

private:
    struct Pending {
        QPointer<QNetworkReply> reply;
        QSet<QObject*> viewers;
    };

    void watch(const QString& key, QObject* viewer);
    void release(const QString& key, QObject* viewer);
    void decode(const QString& key, QByteArray bytes);
    void finish(const QString& key, const QImage& image);

    QNetworkAccessManager& m_session;
    QHash<QString, Pending> m_pending;
    // Decoded pictures, weighed in kilobytes; one dropped from here is fetched again when next shown.
    QCache<QString, QImage> m_loaded;
    QSet<QString> m_failed;
};

} // namespace quorlai
