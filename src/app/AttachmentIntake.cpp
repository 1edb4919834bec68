/*
 * Judges files offered for attaching, reads their bytes, words the notice for refused ones, and
 * turns clipboard data into files or PNG bytes. The functions keep no state; a PendingFile passes
 * between them, its bytes either in memory or on disk behind a local URL. A caller runs check
 * first, which looks only at sizes and metadata, then read, which suspends while another thread
 * reads. A file can change between the two, so the size that read returns has to be judged again.
 */
#include "app/AttachmentIntake.h"

#include "base/Background.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QMimeData>

namespace quorlai {

std::optional<AttachmentIntake::Refusal> AttachmentIntake::check(const PendingFile& file) {
    qint64 size = 0;
    if (file.data) {
        size = file.data->size();
    } else {
        // With neither bytes nor a local path there is nothing to read. Folders are turned away
        // just below, since they exist but are not files.
        if (!file.url.isLocalFile())
            return Refusal::unreadable;
        const QFileInfo info(file.url.toLocalFile());
        if (!info.exists() || !info.isFile())
            return Refusal::unreadable;
        size = info.size();
    }
    // Tested before the type, so an empty file of a type that is not allowed is reported as empty.
    if (size == 0)
        return Refusal::empty;
    if (const auto reason = ChatUploads::rejection(file.fileName, size))
        return *reason == ChatUploads::RejectionReason::type ? Refusal::type : Refusal::size;
    return std::nullopt;
}

std::optional<QByteArray> AttachmentIntake::readCapped(const QString& path, qint64 cap) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One byte past the cap tells a file that grew since its check.
    QByteArray bytes = file.read(cap + 1);
    // A read that breaks off part way still returns the bytes it got; only the error state tells
    // that from a short file.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

QCoro::Task<std::optional<QByteArray>> AttachmentIntake::read(PendingFile file) {
    if (file.data)
        co_return file.data;
    // A type missing from the table gets a cap of 0, so at most one byte of such a file is read.
    const qint64 cap = ChatUploads::allowedTypes().value(ChatUploads::mimeType(file.fileName), 0);
    const QString path = file.url.toLocalFile();
    // Named first: g++ 12 mishandles capturing lambdas that are temporaries of a co_await expression.
    auto work = [path, cap] { return readCapped(path, cap); };
    std::optional<QByteArray> bytes = co_await runInBackground(std::move(work));
    co_return bytes;
}

// Sorts the refusals into three groups, each adding at most one sentence: type or size first, then
// empty, then unreadable. With a.txt and b.txt empty and another file attached, the result is
// "Some files weren't attached. a.txt, b.txt are empty."
QString AttachmentIntake::refusalNotice(const std::vector<RefusedFile>& refused, bool allRefused) {
    std::vector<ChatUploads::RejectedFile> rejected;
    QStringList unreadable;
    QStringList empty;
    for (const RefusedFile& file : refused) {
        if (file.reason == Refusal::unreadable)
            unreadable.push_back(file.name);
        else if (file.reason == Refusal::empty)
            empty.push_back(file.name);
        else
            rejected.push_back({file.name, file.reason == Refusal::type
                                               ? ChatUploads::RejectionReason::type
                                               : ChatUploads::RejectionReason::size});
    }
    QString notice = allRefused ? QStringLiteral("Couldn't attach those files.")
                                : QStringLiteral("Some files weren't attached.");
    if (!rejected.empty())
        notice += u' ' + ChatUploads::rejectionMessage(rejected);
    if (!empty.isEmpty())
        notice += u' ' + empty.join(QStringLiteral(", ")) +
                  (empty.size() == 1 ? QStringLiteral(" is empty.") : QStringLiteral(" are empty."));
    if (!unreadable.isEmpty())
        notice += u' ' + unreadableSentence(unreadable);
    return notice;
}

QString AttachmentIntake::unreadableSentence(const QStringList& names) {
    return names.join(QStringLiteral(", ")) + QStringLiteral(" could not be read.");
}

QList<AttachmentIntake::PendingFile> AttachmentIntake::pastedFiles(const QMimeData& data) {
    QList<PendingFile> files;
    if (!data.hasUrls())
        return files;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile())
            files.push_back({url, QFileInfo(url.toLocalFile()).fileName(), std::nullopt});
    return files;
}

// Tries the cheapest source first: PNG bytes are passed on unchanged, then the clipboard's ready
// image, then its other image formats. Empty PNG data falls through to the later sources.
std::optional<QByteArray> AttachmentIntake::pastedImagePNG(const QMimeData& data) {
    if (data.hasFormat(QStringLiteral("image/png"))) {
        const QByteArray png = data.data(QStringLiteral("image/png"));
        if (!png.isEmpty())
            return png;
    }
    QImage image;
    if (data.hasImage())
        image = qvariant_cast<QImage>(data.imageData());
    for (const QString& format : data.formats()) {
        // Stops at the first format that decodes; one that fails leaves the image null, so the
        // next is tried.
        if (!image.isNull())
            break;
        if (format.startsWith(QStringLiteral("image/")))
            image = QImage::fromData(data.data(format));
    }
    if (image.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return std::nullopt;
    return png;
}

// The time is written with dots because Windows does not allow colons in file names. The ending
// matters too: the type is looked up from the file name.
QString AttachmentIntake::pastedImageName() {
    return QStringLiteral("Pasted Image ") +
           QLocale().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss")) +
           QStringLiteral(".png");
}

} // namespace quorlai
