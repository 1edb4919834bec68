#pragma once

#include "chat/AttachmentItem.h"

#include <QList>
#include <QString>
#include <optional>

namespace quorlai {

// One row of the open chat: a user's message or an assistant's reply, possibly still streaming.
struct Message {
    QString id;
    QString text; // Markdown for assistant rows
    bool isUser = false;
    bool isStreaming = false;
    std::optional<QList<AttachmentItem>> attachments;
    std::optional<QString> model;
    std::optional<QString> finishReason;
    // A user's message whose send failed: the service may keep it unanswered.
    bool sendFailed = false;
};

} // namespace quorlai
