/*
 * Composes the account store from its three parts and ties them together through callbacks. The
 * account part gets functions that load, drop or clear the chat list and the model catalogue, so
 * it needs to know neither of them.
 */
#include "app/AppState.h"

#include "app/AccountSession.h"
#include "app/ChatList.h"
#include "app/ModelSelection.h"

#include <utility>

namespace quorlai {

// The callbacks reach through m_chats and m_models, so both are declared before m_account: they
// exist before it is built and outlive it.
AppState::AppState(AppStateServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_chats(std::make_unique<ChatList>(m_services)),
      m_models(std::make_unique<ModelSelection>(m_services)),
      m_account(
          std::make_unique<AccountSession>(m_services, AccountLists{.load = [this] { return loadLists(); },
                                                                    .dropPending =
                                                                        [this] {
                                                                            m_chats->dropPending();
                                                                            m_models->dropPending();
                                                                        },
                                                                    .clear =
                                                                        [this] {
                                                                            m_chats->clear();
                                                                            m_models->clear();
                                                                        }})) {}

// Defined here because the unique_ptr members need the complete part types to delete them.
AppState::~AppState() = default;

QCoro::Task<> AppState::loadLists() {
    // A QCoro task starts running when called, so both loads are under way before the first wait.
    auto conversations = m_chats->loadConversations(3);
    auto models = m_models->loadModels(3);
    co_await std::move(conversations);
    co_await std::move(models);
}

void AppState::reportDataNotSaved(const QString& reason) {
    // The exchange returns the old value: false on the first call, which emits, and true on later
    // ones.
    if (std::exchange(m_saidDataNotSaved, true))
        return;
    Q_EMIT dataNotSaved(reason);
}

} // namespace quorlai
