#pragma once

#include "chat/AttachmentItem.h"

#include <QNetworkReply>
#include <QWidget>

class QStackedLayout;

namespace quorlai {

class AttachmentImageStore;

// What a sent attachment looks like in its message: a picture, or a chip with the file's name.
// A click opens the attachment's address, and only a web address.
namespace attachmentviews {
bool isImage(const AttachmentItem& item);
// Opens http and https addresses in the browser; anything else, local files included, is ignored.
bool openAttachment(const QUrl& url);
// Pictures come from `images`.
QWidget* make(const AttachmentItem& item, AttachmentImageStore& images, QWidget* parent);
} // namespace attachmentviews

// A sent picture: its bytes when the app holds them, else fetched from its web address. A fetch no view
// waits for any more is aborted.
class ImageAttachmentView : public QWidget {
    Q_OBJECT

public:
    enum class Phase { loading, loaded, failed };

    ImageAttachmentView(const AttachmentItem& item, AttachmentImageStore& images, QWidget* parent = nullptr);

    Phase phase() const { return m_phase; }
    // The transfer of a stored picture while it runs; shared with any other view of the same picture.
    QNetworkReply* pendingFetch() const;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void settle();
    void showLoading();
    void showImage(const QImage& image);
    void showPlaceholder();

    AttachmentItem m_item;
    AttachmentImageStore& m_images;
    QString m_key;
    Phase m_phase = Phase::loading;
    QStackedLayout* m_stack;
};

} // namespace quorlai
