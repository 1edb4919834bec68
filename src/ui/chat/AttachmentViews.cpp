/*
 * Turns a sent attachment into a widget: a picture view for images, a chip with name and size for
 * other files. make() chooses between them. A picture view asks the shared AttachmentImageStore
 * for its image, shows a spinner while the store is loading, and settles once into either the
 * picture or an "Image not available" panel. Clicks on both kinds end in openAttachment(), which
 * lets only http and https through.
 */
#include "ui/chat/AttachmentViews.h"

#include "app/AttachmentImageStore.h"
#include "chat/ChatUploads.h"
#include "platform/UrlOpener.h"
#include "ui/chat/ChatStyle.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/SymbolView.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QNetworkReply>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace quorlai {

namespace {

// maxWidth bounds chips, pictures and panels alike; the two heights apply to pictures and to the
// loading and unavailable panels.
constexpr int maxWidth = 500;
constexpr int maxImageHeight = 400;
constexpr int maxPlaceholderHeight = 300;

bool isAttachmentWebAddress(const QUrl& url) {
    return url.scheme() == QStringLiteral("http") || url.scheme() == QStringLiteral("https");
}

// A picture scaled to fit its box with its aspect ratio, drawn with rounded corners.
class PictureView : public QWidget {
public:
    PictureView(QImage image, QWidget* parent) : QWidget(parent), m_image(std::move(image)) {
        QSize size = m_image.size();
        // Only shrinks, never enlarges: 1000 by 400 becomes 500 by 200, 2000 by 2000 becomes 400
        // by 400, and 300 by 200 stays as it is.
        if (size.width() > maxWidth || size.height() > maxImageHeight)
            size = size.scaled(maxWidth, maxImageHeight, Qt::KeepAspectRatio);
        // An extreme shape can round down to nothing: 2000 by 1 scales to 500 by 0, which is
        // raised to 500 by 1.
        setFixedSize(size.expandedTo({1, 1}));
        setObjectName(QStringLiteral("attachmentImage"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The clip has to be set before the image is drawn, since it is what rounds the corners.
        p.setClipPath(roundedPath(rect(), 8));
        // The widget's fixed size already follows the picture's proportions, so filling the whole
        // rectangle does not distort it.
        p.drawImage(rect(), m_image);
    }

private:
    QImage m_image;
};

class FileChip : public chatstyle::RoundedPanel {
public:
    FileChip(const AttachmentItem& item, QWidget* parent)
        : RoundedPanel(
              8, [](const ThemePalette& p) { return p.backgroundSecondary; },
              [](const ThemePalette& p) { return p.borderSecondary; }, 0.5, parent),
          m_url(item.url) {
        setObjectName(QStringLiteral("attachmentFileChip"));
        setMaximumWidth(maxWidth);
        setCursor(Qt::PointingHandCursor);
        // The tool tip carries the full name, which the label may shorten.
        setToolTip(QStringLiteral("Click to open ") + item.fileName);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(12);
        row->addWidget(
            new SymbolView(QStringLiteral("doc"), 24, ThemeManager::currentPalette().accent, this));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto* name = chatstyle::label(item.fileName, AppFonts::Weight::medium, 12, "textPrimary", this);
        name->setObjectName(QStringLiteral("attachmentFileName"));
        // One line: a long name loses its middle, so its start and its extension stay readable.
        const int nameWidth = maxWidth - 12 * 3 - 24;
        // The width left for the name is 500 less three 12 pixel gaps (two margins and the
        // spacing) and the 24 pixel icon, which makes 440.
        name->setText(QFontMetrics(name->font()).elidedText(item.fileName, Qt::ElideMiddle, nameWidth));
        texts->addWidget(name);
        // A size of zero or less gets no line, so the name stands alone.
        if (item.fileSize >= 1) {
            auto* size = chatstyle::label(ChatUploads::formatSize(item.fileSize), AppFonts::Weight::regular,
                                          11, "textSecondary", this);
            size->setObjectName(QStringLiteral("attachmentFileSize"));
            texts->addWidget(size);
        }
        row->addLayout(texts, 1);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Releasing the button outside the chip cancels the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            attachmentviews::openAttachment(m_url);
    }

private:
    QUrl m_url;
};

} // namespace

// The declared type is enough; failing that, the file name in the address decides by its MIME
// type. The item's own fileName is not consulted.
bool attachmentviews::isImage(const AttachmentItem& item) {
    return item.type == AttachmentItem::AttachmentType::image ||
           ChatUploads::mimeType(item.url.fileName()).startsWith(QStringLiteral("image/"));
}

// False means the address was refused here or that UrlOpener reported failure.
bool attachmentviews::openAttachment(const QUrl& url) {
    if (!isAttachmentWebAddress(url))
        return false;
    return UrlOpener::open(url);
}

QWidget* attachmentviews::make(const AttachmentItem& item, AttachmentImageStore& images, QWidget* parent) {
    if (isImage(item))
        return new ImageAttachmentView(item, images, parent);
    return new FileChip(item, parent);
}

ImageAttachmentView::ImageAttachmentView(const AttachmentItem& item, AttachmentImageStore& images,
                                         QWidget* parent)
    : QWidget(parent), m_item(item), m_images(images), m_stack(new QStackedLayout(this)) {
    setObjectName(QStringLiteral("attachmentImageView"));
    setToolTip(QStringLiteral("Click to open ") + item.fileName);
    setCursor(Qt::PointingHandCursor);
    // The store fetches and decodes each picture once, off this thread; a row built again finds it there.
    AttachmentImageStore& store = m_images;
    // Holds when the item has neither bytes nor a web address: m_key stays empty and settle()
    // shows the placeholder.
    AttachmentImageStore::Phase now = AttachmentImageStore::Phase::failed;
    // Bytes already held win over the address, so such a picture needs no download.
    if (item.imageData && !item.imageData->isEmpty()) {
        m_key = AttachmentImageStore::keyFor(item.id);
        now = store.want(item.id, *item.imageData, this);
    } else if (isAttachmentWebAddress(item.url)) {
        m_key = AttachmentImageStore::keyFor(item.url);
        now = store.want(item.url, this);
    }
    if (now == AttachmentImageStore::Phase::loading) {
        showLoading();
        // The store is shared, so the signal also comes for other pictures; the key picks out this
        // one. The phase check lets only the first matching signal through, as a second would
        // stack another widget.
        connect(&store, &AttachmentImageStore::settled, this, [this](const QString& key) {
            if (key == m_key && m_phase == Phase::loading)
                settle();
        });
    } else {
        settle();
    }
}

QNetworkReply* ImageAttachmentView::pendingFetch() const {
    // Without a key the store was never asked, so there is no transfer to report.
    return m_key.isEmpty() ? nullptr : m_images.pendingFetch(m_key);
}

void ImageAttachmentView::settle() {
    // A null image covers both cases, no source at all and a load that failed.
    const QImage image = m_key.isEmpty() ? QImage() : m_images.image(m_key);
    if (image.isNull())
        showPlaceholder();
    else
        showImage(image);
}

void ImageAttachmentView::showLoading() {
    m_phase = Phase::loading;
    auto* spinner = new QWidget(this);
    spinner->setObjectName(QStringLiteral("attachmentLoading"));
    auto* box = new QVBoxLayout(spinner);
    box->addWidget(new Spinner(16, spinner), 0, Qt::AlignCenter);
    spinner->setMaximumSize(maxWidth, maxPlaceholderHeight);
    spinner->setMinimumSize(120, 80);
    // The first widget added to a QStackedLayout becomes current by itself; later ones have to be
    // selected.
    m_stack->addWidget(spinner);
}

void ImageAttachmentView::showImage(const QImage& image) {
    m_phase = Phase::loaded;
    auto* picture = new PictureView(image, this);
    m_stack->addWidget(picture);
    // The spinner stays in the stack, hidden behind the picture, and is destroyed with this view.
    m_stack->setCurrentWidget(picture);
    // Pins the view to the picture, so the surrounding layout can neither stretch nor squeeze it.
    setFixedSize(picture->size());
}

void ImageAttachmentView::showPlaceholder() {
    m_phase = Phase::failed;
    const ThemePalette& palette = ThemeManager::currentPalette();
    auto* panel = new chatstyle::RoundedPanel(
        8, [](const ThemePalette& p) { return withOpacity(p.backgroundSecondary, 0.5); }, {}, 0, this);
    panel->setObjectName(QStringLiteral("attachmentUnavailable"));
    panel->setMaximumSize(maxWidth, maxPlaceholderHeight);
    panel->setMinimumWidth(220);
    auto* box = new QVBoxLayout(panel);
    box->setContentsMargins(16, 16, 16, 16);
    box->setSpacing(8);
    box->setAlignment(Qt::AlignCenter);
    box->addWidget(new SymbolView(QStringLiteral("photo"), 48, palette.textTertiary, panel), 0,
                   Qt::AlignHCenter);
    box->addWidget(chatstyle::label(QStringLiteral("Image not available"), AppFonts::Weight::regular, 12,
                                    "textSecondary", panel),
                   0, Qt::AlignHCenter);
    box->addWidget(chatstyle::label(m_item.fileName, AppFonts::Weight::regular, 11, "textSecondary", panel),
                   0, Qt::AlignHCenter);
    m_stack->addWidget(panel);
    m_stack->setCurrentWidget(panel);
    // Lifts any fixed size, so the layout can size the view to the panel.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void ImageAttachmentView::mouseReleaseEvent(QMouseEvent* event) {
    // Opens the address even when the picture came from held bytes; if that is not a web address,
    // the click does nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        attachmentviews::openAttachment(m_item.url);
}

} // namespace quorlai
