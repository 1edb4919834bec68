/*
 * Loads and saves the instructions of the conversation on screen and publishes each piece of state
 * to the sheet. load() and save() are coroutines with the same shape: take the id from m_shown,
 * raise a busy flag, wait for the service, then ask m_shown again before touching what is shown.
 * They share m_instructions, what is known to be stored, and m_draft, the text being edited.
 */
#include "app/ChatInstructions.h"

#include "app/Published.h"
#include "base/Error.h"
#include "chat/ChatService.h"

#include <QPointer>

namespace quorlai {

// Both functions hold `chat` by reference, so it must outlive every Service made from it.
ChatInstructions::Service ChatInstructions::service(ChatService& chat) {
    return {
        .fetch = [&chat](QString id) { return chat.fetchInstructions(std::move(id)); },
        .update = [&chat](QString id,
                          QString text) { return chat.updateInstructions(std::move(id), std::move(text)); }};
}

ChatInstructions::ChatInstructions(Service service, std::function<std::optional<QString>()> shown,
                                   QObject* parent)
    : QObject(parent), m_service(std::move(service)), m_shown(std::move(shown)) {}

void ChatInstructions::setConversationInstructions(const std::optional<QString>& instructions) {
    publish(this, m_instructions, instructions, &ChatInstructions::conversationInstructionsChanged);
}
void ChatInstructions::setInstructionsDraft(const QString& draft) {
    publish(this, m_draft, draft, &ChatInstructions::instructionsDraftChanged);
}
void ChatInstructions::setShowInstructionsSheet(bool shown) {
    publish(this, m_showSheet, shown, &ChatInstructions::showInstructionsSheetChanged);
}
void ChatInstructions::setIsLoading(bool value) {
    publish(this, m_isLoading, value, &ChatInstructions::isLoadingInstructionsChanged);
}
void ChatInstructions::setIsSaving(bool value) {
    publish(this, m_isSaving, value, &ChatInstructions::isSavingInstructionsChanged);
}

void ChatInstructions::reset() {
    setConversationInstructions(std::nullopt);
    setInstructionsDraft(QString());
    setShowInstructionsSheet(false);
}

QCoro::Task<> ChatInstructions::load() {
    const std::optional<QString> shown = m_shown();
    if (!shown)
        co_return;
    const QString id = *shown;
    // This object may be destroyed while the request runs, so `self` is tested after co_await
    // before any member is used.
    QPointer<ChatInstructions> self(this);
    setInstructionsDraft(m_instructions.value_or(QString()));
    setShowInstructionsSheet(true);
    setIsLoading(true);
    try {
        const std::optional<QString> instructions = co_await m_service.fetch(id);
        if (!self)
            co_return;
        // The reply replaces the draft, so it counts only while the sheet is still open on the
        // same conversation.
        if (m_showSheet && m_shown() == id) {
            setConversationInstructions(instructions);
            setInstructionsDraft(instructions.value_or(QString()));
        }
    } catch (const Error&) {
        if (!self)
            co_return;
        if (m_shown() == id) {
            setShowInstructionsSheet(false);
            Q_EMIT failed(QStringLiteral("Could not load the instructions for this chat."));
        }
    }
    setIsLoading(false);
}

QCoro::Task<> ChatInstructions::save() {
    const std::optional<QString> shown = m_shown();
    // A second save during a running one returns at once, with no signal.
    if (!shown || m_isSaving)
        co_return;
    const QString id = *shown;
    QPointer<ChatInstructions> self(this);
    setIsSaving(true);
    try {
        // The draft is copied into the call, so text typed while the request runs is not part of
        // this save.
        const std::optional<QString> stored = co_await m_service.update(id, m_draft);
        if (!self)
            co_return;
        // Emitted before the conversation is compared, so a save that lands after the user moved
        // on is still reported.
        Q_EMIT saved(stored.has_value());
        if (m_shown() == id) {
            setConversationInstructions(stored);
            setShowInstructionsSheet(false);
        }
    } catch (const Error&) {
        if (!self)
            co_return;
        if (m_shown() == id)
            Q_EMIT failed(QStringLiteral("Could not save the instructions for this chat."));
    }
    setIsSaving(false);
}

} // namespace quorlai
