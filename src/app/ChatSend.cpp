/*
 * Builds the record of one send and turns the end of its stream into a message row and an
 * analytics event. modelChoice() reads the store's model and effort, start() stamps them with the
 * time and a row id, and finalRow() and completedEvent() use that record once the reply has ended.
 */
#include "app/ChatSend.h"

#include "app/AppState.h"
#include "app/ModelSelection.h"
#include "chat/ChatSendRequest.h"
#include "chat/ModelCatalog.h"

#include <QLocale>

namespace quorlai {
namespace {

// Gives none when `object` is no object, the key is absent or the value is not a string, such as
// null; get<std::string>() would throw on those values.
std::optional<QString> jsonText(const nlohmann::json& object, const char* key) {
    if (!object.is_object())
        return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

} // namespace

ChatSend::ModelChoice ChatSend::modelChoice(AppState& state) {
    ModelChoice choice;
    choice.model = state.models().selectedModelId();
    if (choice.model.isEmpty())
        choice.model = QString::fromLatin1(ChatSendRequest::defaultModelId);
    const QSet<QString>& disabled = state.models().disabledModelIds();
    // A model that is disabled or not in the catalog is still the one asked for, but effort and
    // levels stay unset.
    for (const AIModel& model : state.models().modelCatalog()) {
        if (disabled.contains(model.key()) || model.key() != choice.model)
            continue;
        choice.effort = state.models().reasoningEffortPreferences().effort(model);
        choice.levels = model.supportedEffortLevels;
        break;
    }
    return choice;
}

ChatSend ChatSend::start(quint64 generation, AppState& state, const ModelChoice& choice,
                         std::optional<QString> conversationId, const char* kind) {
    ChatSend send;
    send.generation = generation;
    send.model = choice.model;
    send.effort = choice.effort;
    send.conversationId = std::move(conversationId);
    send.startedAt = QDateTime::currentDateTimeUtc();
    send.state = &state;
    // The time is in seconds with a fraction: 1700000000123 ms is the number 1700000000.123,
    // written in the fewest digits that read back as the same double.
    send.streamId = QString::fromLatin1(kind) + u'-' +
                    QString::number(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0, 'g',
                                    QLocale::FloatingPointShortest);
    return send;
}

Message ChatSend::finalRow(const nlohmann::json& result, const QString& shownText) const {
    // The key is checked first because operator[] on a const json must not be given a missing key.
    const nlohmann::json assistant =
        result.is_object() && result.contains("assistant") && result["assistant"].is_object()
            ? result["assistant"]
            : nlohmann::json();
    const std::optional<QString> content = jsonText(assistant, "content");
    Message row;
    row.id = streamId;
    // Missing or empty content keeps the text already streamed, so the row does not go blank.
    row.text = content && !content->isEmpty() ? *content : shownText;
    row.model = jsonText(assistant, "model").value_or(model);
    // The reason at the top level wins over the one inside "assistant".
    row.finishReason = jsonText(result, "finishReason");
    if (!row.finishReason)
        row.finishReason = jsonText(assistant, "finishReason");
    return row;
}

// The duration runs in milliseconds from startedAt to this call, so it has to be called when the
// reply ends.
AnalyticsEvent ChatSend::completedEvent() const {
    const std::optional<QString> effortName =
        effort ? std::optional<QString>(reasoning::rawValue(*effort)) : std::nullopt;
    return AnalyticsEvent::chatResponseCompleted(model, effortName, int(attachmentCount), createsConversation,
                                                 startedAt.msecsTo(QDateTime::currentDateTimeUtc()));
}

} // namespace quorlai
