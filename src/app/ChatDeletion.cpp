/*
 * Deletes a conversation through the store and reports the outcome only while that conversation is
 * still the one shown. deleteShown remembers the id, raises the deleting flag and awaits
 * deleteInStore, which works out success from the store's error signal and its list. Either the
 * store or this object may be destroyed during the wait, so each is tested through a QPointer
 * before it is used again.
 */
#include "app/ChatDeletion.h"

#include "app/AppState.h"
#include "app/ChatList.h"
#include "app/Published.h"

#include <QPointer>
#include <algorithm>

namespace quorlai {

ChatDeletion::ChatDeletion(std::function<std::optional<QString>()> shown, QObject* parent)
    : QObject(parent), m_shown(std::move(shown)) {}

void ChatDeletion::setShowDeleteAlert(bool shown) {
    publish(this, m_showDeleteAlert, shown, &ChatDeletion::showDeleteAlertChanged);
}

QCoro::Task<std::optional<QString>> ChatDeletion::deleteInStore(AppState& state, QString id) {
    // The store reports a failed delete only through its own notice and by keeping the conversation.
    QPointer<AppState> store(&state);
    const auto listed = [&] {
        return std::any_of(store->chats().conversations().begin(), store->chats().conversations().end(),
                           [&](const Conversation& c) { return c.id == id; });
    };
    const bool wasListed = listed();
    bool reported = false;
    // Connected before the delete starts so that no report is missed, and disconnected afterwards
    // because the slot writes to a local of this coroutine.
    const QMetaObject::Connection watch =
        connect(&state.chats(), &ChatList::errorMessageChanged, &state, [&reported] { reported = true; });
    co_await state.chats().deleteConversation(id);
    if (!store)
        co_return std::nullopt;
    disconnect(watch);
    // Still being listed counts as a failure only if the conversation was listed before.
    if (reported || (wasListed && listed()))
        co_return store->chats().errorMessage().value_or(QStringLiteral("Could not delete this chat."));
    co_return std::nullopt;
}

QCoro::Task<> ChatDeletion::deleteShown(AppState& state) {
    const std::optional<QString> shown = m_shown();
    if (!shown)
        co_return;
    const QString id = *shown;
    QPointer<ChatDeletion> self(this);
    publish(this, m_isDeleting, true, &ChatDeletion::isDeletingChanged);
    const std::optional<QString> failure = co_await deleteInStore(state, id);
    if (!self)
        co_return;
    // Lowered before the check below, or the flag would stay up when another conversation is
    // shown.
    publish(this, m_isDeleting, false, &ChatDeletion::isDeletingChanged);
    // Only the conversation still on screen is changed; another one shown meanwhile stays as it is.
    if (m_shown() != id)
        co_return;
    if (failure)
        Q_EMIT failed(*failure);
    else
        Q_EMIT deleted(id);
}

} // namespace quorlai
