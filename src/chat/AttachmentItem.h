#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>

namespace quorlai {

// A file attached to a user row or waiting in the composer.
struct AttachmentItem {
    enum class AttachmentType { image, pdf, zip, other };

    QUuid id;
    QUrl url;
    AttachmentType type = AttachmentType::other;
    QString fileName; // shown on the chip and sent as the multipart file name
    qint64 fileSize = 0;
    std::optional<QByteArray> imageData; // the bytes when the client holds them; only these are uploaded
};

} // namespace quorlai
