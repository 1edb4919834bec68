#pragma once

#include "app/AnalyticsEvent.h"
#include "chat/ChatStream.h"
#include "chat/Message.h"
#include "chat/ReasoningEffort.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace quorlai {

class AppState;

// One send or regenerate, from its start until its reply ends: what it asked with, the row its reply
// streams into, and what a failure gives back. A plain record; the view model runs it.
struct ChatSend {
    // The model and effort the store has chosen.
    struct ModelChoice {
        QString model;
        std::optional<ReasoningEffort> effort;
        std::optional<std::vector<ReasoningEffort>> levels;
    };
    static ModelChoice modelChoice(AppState& state);

    // A send asked with `choice` into `conversationId` (none for a new chat); its reply's row is named
    // after `kind` ("stream", "regen") and the time.
    static ChatSend start(quint64 generation, AppState& state, const ModelChoice& choice,
                          std::optional<QString> conversationId, const char* kind);

    // Its reply as the end of the stream tells it: the whole text when given, the model that answered
    // and why it stopped.
    Message finalRow(const nlohmann::json& result, const QString& shownText) const;
    AnalyticsEvent completedEvent() const;

    quint64 generation = 0;
    bool isRegenerate = false;
    bool isContinuation = false;
    QString streamId;
    QString model;
    std::optional<ReasoningEffort> effort;
    std::optional<QString> conversationId;
    bool createsConversation = false;
    QDateTime startedAt;
    qsizetype attachmentCount = 0;
    QPointer<AppState> state;
    QPointer<ChatStream> stream;
    bool stopRequested = false;
    // A failed send gives the composer back what it took.
    QString userRowId;
    QString sentText;
    QList<AttachmentItem> sentFiles;
    // A failed regenerate puts the replaced reply back.
    std::optional<Message> replacedRow;
    qsizetype replacedIndex = 0;
};

} // namespace quorlai
