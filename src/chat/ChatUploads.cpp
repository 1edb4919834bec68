/*
 * Decides from a file's name and size whether a chat message may carry it, and words the refusals
 * and sizes for display. rejection() turns the name into a MIME type through mimeType() and looks
 * that type up in allowedTypes(); rejectionMessage() then groups the refused files by reason into
 * sentences. The file's content is not read here. The limits stand in the table and again as fixed
 * figures in the message, so both must change together.
 */
#include "chat/ChatUploads.h"

#include "base/NumberText.h"

namespace quorlai {

const QHash<QString, qint64>& ChatUploads::allowedTypes() {
    // 10485760 is 10 * 1024 * 1024 and 33554432 is 32 * 1024 * 1024, the 10 MB and 32 MB that
    // rejectionMessage() names.
    static const QHash<QString, qint64> types{{"image/jpeg", 10485760},
                                              {"image/png", 10485760},
                                              {"image/gif", 10485760},
                                              {"image/webp", 10485760},
                                              {"application/pdf", 33554432}};
    return types;
}

const QStringList& ChatUploads::pickerContentTypes() {
    // Repeats the keys of allowedTypes() as a list because a QHash has no dependable order; a type
    // added to one belongs in the other too.
    static const QStringList types{"image/jpeg", "image/png", "image/gif", "image/webp", "application/pdf"};
    return types;
}

QString ChatUploads::mimeType(const QString& fileName) {
    // Dropping the folders first keeps their dots out of the search: "v1.2/notes" leaves "notes",
    // which has no extension.
    const QString component = fileName.section(u'/', -1);
    const qsizetype dot = component.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : component.mid(dot + 1).toLower();
    // HEIC, BMP and TIFF get their real type here but have no entry in allowedTypes(), so
    // rejection() refuses them by type.
    static const QHash<QString, QString> types{
        {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},     {"png", "image/png"},   {"gif", "image/gif"},
        {"webp", "image/webp"}, {"pdf", "application/pdf"}, {"heic", "image/heic"}, {"bmp", "image/bmp"},
        {"tiff", "image/tiff"}, {"tif", "image/tiff"}};
    return types.value(extension, QStringLiteral("application/octet-stream"));
}

std::optional<ChatUploads::RejectionReason> ChatUploads::rejection(const QString& fileName, qint64 size) {
    const auto limit = allowedTypes().constFind(mimeType(fileName));
    if (limit == allowedTypes().constEnd())
        return RejectionReason::type;
    // The limit is inclusive: a PNG of 10485760 bytes passes, one of 10485761 is refused.
    if (size > *limit)
        return RejectionReason::size;
    return std::nullopt;
}

QString ChatUploads::rejectionMessage(const std::vector<RejectedFile>& rejected) {
    QStringList byType;
    QStringList bySize;
    for (const RejectedFile& file : rejected)
        (file.reason == RejectionReason::type ? byType : bySize).push_back(file.name);
    const auto verb = [](const QStringList& names) {
        return names.size() == 1 ? QStringLiteral(" is") : QStringLiteral(" are");
    };
    QStringList sentences;
    if (!byType.isEmpty())
        sentences.push_back(byType.join(QStringLiteral(", ")) + verb(byType) +
                            QStringLiteral(" not a supported format. Attach JPEG, PNG, GIF, WebP or PDF."));
    if (!bySize.isEmpty())
        sentences.push_back(bySize.join(QStringLiteral(", ")) + verb(bySize) +
                            QStringLiteral(" too large. Images can be up to ") + number::fixed(10, 1) +
                            QStringLiteral(" MB and PDFs up to ") + number::fixed(32, 1) +
                            QStringLiteral(" MB."));
    return sentences.join(u' ');
}

QString ChatUploads::formatSize(qint64 bytes) {
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576)
        return number::fixed(double(bytes) / 1024.0, 1) + QStringLiteral(" KB");
    return number::fixed(double(bytes) / 1048576.0, 1) + QStringLiteral(" MB");
}

} // namespace quorlai
