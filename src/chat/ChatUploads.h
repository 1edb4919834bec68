#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace quorlai {

// Which files a chat message accepts, and how refused files and sizes are described.
class ChatUploads {
public:
    ChatUploads() = delete;

    enum class RejectionReason { type, size };
    struct RejectedFile {
        QString name;
        RejectionReason reason;
    };

    // Largest accepted size in bytes per MIME type.
    static const QHash<QString, qint64>& allowedTypes();
    // MIME types for the file picker, in the order it lists them.
    static const QStringList& pickerContentTypes();

    // By the name's extension only; "application/octet-stream" when unknown.
    static QString mimeType(const QString& fileName);
    // None when the file is accepted, else why it is refused.
    static std::optional<RejectionReason> rejection(const QString& fileName, qint64 size);
    static QString rejectionMessage(const std::vector<RejectedFile>& rejected);
    static QString formatSize(qint64 bytes);
};

} // namespace quorlai
