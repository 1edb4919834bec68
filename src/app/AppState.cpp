#include "app/AppState.h"

#include <utility>

namespace quorlai {

AppState::AppState(AppStateServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_chats(m_services), m_models(m_services),
      m_account(m_services, AccountLists{.load = [this] { return loadLists(); },
                                         .dropPending =
                                             [this] {
                                                 m_chats.dropPending();
                                                 m_models.dropPending();
                                             },
                                         .clear =
                                             [this] {
                                                 m_chats.clear();
                                                 m_models.clear();
                                             }}) {
    // The parts' signals are the store's.
    connect(&m_account, &AccountSession::isLoggedInChanged, this, &AppState::isLoggedInChanged);
    connect(&m_account, &AccountSession::isRestoringSessionChanged, this,
            &AppState::isRestoringSessionChanged);
    connect(&m_account, &AccountSession::currentUserChanged, this, &AppState::currentUserChanged);
    connect(&m_account, &AccountSession::isLoadingUserChanged, this, &AppState::isLoadingUserChanged);
    connect(&m_account, &AccountSession::authNoticeChanged, this, &AppState::authNoticeChanged);
    connect(&m_account, &AccountSession::profileNamesChanged, this, &AppState::profileNamesChanged);
    connect(&m_account, &AccountSession::sessionNotKept, this, &AppState::sessionNotKept);
    connect(&m_account, &AccountSession::serviceUnreachable, this, &AppState::serviceUnreachable);
    connect(&m_chats, &ChatList::conversationsChanged, this, &AppState::conversationsChanged);
    connect(&m_chats, &ChatList::selectedConversationIdChanged, this,
            &AppState::selectedConversationIdChanged);
    connect(&m_chats, &ChatList::isNewChatPendingChanged, this, &AppState::isNewChatPendingChanged);
    connect(&m_chats, &ChatList::newChatStarted, this, &AppState::newChatStarted);
    connect(&m_chats, &ChatList::historySearchResultsChanged, this, &AppState::historySearchResultsChanged);
    connect(&m_chats, &ChatList::isSearchingHistoryChanged, this, &AppState::isSearchingHistoryChanged);
    connect(&m_chats, &ChatList::errorMessageChanged, this, &AppState::errorMessageChanged);
    connect(&m_models, &ModelSelection::modelCatalogChanged, this, &AppState::modelCatalogChanged);
    connect(&m_models, &ModelSelection::disabledModelIdsChanged, this, &AppState::disabledModelIdsChanged);
    connect(&m_models, &ModelSelection::selectedModelIdChanged, this, &AppState::selectedModelIdChanged);
    connect(&m_models, &ModelSelection::selectedAgentModelIdChanged, this,
            &AppState::selectedAgentModelIdChanged);
    connect(&m_models, &ModelSelection::modelDeprecationNoticeChanged, this,
            &AppState::modelDeprecationNoticeChanged);
    connect(&m_models, &ModelSelection::reasoningEffortSelectionVersionChanged, this,
            &AppState::reasoningEffortSelectionVersionChanged);
}

AppState::~AppState() = default;

QCoro::Task<> AppState::loadLists() {
    auto conversations = m_chats.loadConversations(3);
    auto models = m_models.loadModels(3);
    co_await std::move(conversations);
    co_await std::move(models);
}

void AppState::reportDataNotSaved(const QString& reason) {
    if (std::exchange(m_saidDataNotSaved, true))
        return;
    Q_EMIT dataNotSaved(reason);
}

} // namespace quorlai
