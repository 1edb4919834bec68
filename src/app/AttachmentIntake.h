#pragma once

#include "chat/AttachmentItem.h"
#include "chat/ChatUploads.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <vector>

class QMimeData;

namespace quorlai {

// Turns chosen, dropped and pasted files into attachments: type and size are judged from the file's
// metadata before anything is read, and reading happens on the thread pool.
class AttachmentIntake {
public:
    AttachmentIntake() = delete;

    // A file waiting to become an attachment: a local file, or bytes already in memory (a pasted image).
    struct PendingFile {
        QUrl url;
        QString fileName;
        std::optional<QByteArray> data;
    };

    enum class Refusal { type, size, empty, unreadable };
    struct RefusedFile {
        QString name;
        Refusal reason;
    };

    // None when the file may be attached; the size is the metadata's or the bytes' count. An empty file
    // carries nothing to send, so it is refused.
    static std::optional<Refusal> check(const PendingFile& file);
    // The file's bytes, read off the GUI thread; at most the type's cap is read, so a file that grew
    // since it was checked is refused for its size.
    static QCoro::Task<std::optional<QByteArray>> read(PendingFile file);
    // Throws nothing; unreadable files come back as none.
    static std::optional<QByteArray> readCapped(const QString& path, qint64 cap);

    // "Couldn't attach those files." or "Some files weren't attached." and why.
    static QString refusalNotice(const std::vector<RefusedFile>& refused, bool allRefused);
    static QString unreadableSentence(const QStringList& names);

    // The local files of pasted data, in order; none when it holds no local file URL.
    static QList<PendingFile> pastedFiles(const QMimeData& data);
    // The pasted image as PNG: the PNG data itself, else any image converted; none without an image.
    static std::optional<QByteArray> pastedImagePNG(const QMimeData& data);
    // "Pasted Image 2026-12-13 at 18.40.07.png" in the local time.
    static QString pastedImageName();
};

} // namespace quorlai
