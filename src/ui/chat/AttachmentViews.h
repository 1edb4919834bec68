#pragma once

#include "chat/AttachmentItem.h"

#include <QNetworkReply>
#include <QPointer>
#include <QWidget>

class QStackedLayout;

namespace quorlai {

// What a sent attachment looks like in its message: a picture, or a chip with the file's name.
// A click opens the attachment's address, and only a web address.
namespace attachmentviews {
bool isImage(const AttachmentItem& item);
// Opens http and https addresses in the browser; anything else, local files included, is ignored.
bool openAttachment(const QUrl& url);
QWidget* make(const AttachmentItem& item, QWidget* parent);
} // namespace attachmentviews

// A sent picture: its bytes when the app holds them, else fetched from its web address. The fetch
// belongs to the view and is aborted when the view goes away.
class ImageAttachmentView : public QWidget {
    Q_OBJECT

public:
    enum class Phase { loading, loaded, failed };

    ImageAttachmentView(const AttachmentItem& item, QWidget* parent = nullptr);
    ~ImageAttachmentView() override;

    Phase phase() const { return m_phase; }
    QNetworkReply* pendingFetch() const { return m_reply; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void showImage(const QImage& image);
    void showPlaceholder();
    void fetch();

    AttachmentItem m_item;
    Phase m_phase = Phase::loading;
    QPointer<QNetworkReply> m_reply;
    QStackedLayout* m_stack;
};

} // namespace quorlai
