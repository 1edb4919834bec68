#pragma once

#include "app/AccountSession.h"
#include "app/AppStateServices.h"
#include "app/ChatList.h"
#include "app/ModelSelection.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <optional>
#include <vector>

namespace quorlai {

// The one store of account state every screen observes. It owns the parts that keep it, each with its
// own job: the sign-in with the user, plan and credits (AccountSession), the chat conversations
// (ChatList), and the model catalogue with the chosen models (ModelSelection). A sign-in loads the
// lists after the user; a sign-out drops what is still running for them and forgets them. Main thread
// only.
//
// Screens read and call the store as one object: its getters, operations and change signals are those
// of its parts.
class AppState : public QObject {
    Q_OBJECT

public:
    // Reads the two chosen models from the user defaults; does not touch the network (see start()).
    explicit AppState(AppStateServices services, QObject* parent = nullptr);
    ~AppState() override;

    const AppStateServices& services() const { return m_services; }

    // Sign-in, the user and the credits.
    QCoro::Task<> start() { return m_account.start(); }
    bool isRestoringSession() const { return m_account.isRestoringSession(); }
    bool isLoggedIn() const { return m_account.isLoggedIn(); }
    void setIsLoggedIn(bool loggedIn) { m_account.setIsLoggedIn(loggedIn); }
    const std::optional<AppUser>& currentUser() const { return m_account.currentUser(); }
    void setCurrentUser(std::optional<AppUser> user) { m_account.setCurrentUser(std::move(user)); }
    bool isLoadingUser() const { return m_account.isLoadingUser(); }
    const std::optional<QString>& authNotice() const { return m_account.authNotice(); }
    void setAuthNotice(std::optional<QString> notice) { m_account.setAuthNotice(std::move(notice)); }
    const std::optional<ProfileNames>& profileNames() const { return m_account.profileNames(); }
    bool keepsCreditsFresh() const { return m_account.keepsCreditsFresh(); }
    AccountSession& account() { return m_account; }
    QCoro::Task<bool> loadUser(int attempts = 3) { return m_account.loadUser(attempts); }
    QCoro::Task<> refreshUser() { return m_account.refreshUser(); }
    QCoro::Task<bool> refreshAccount(int attempts = 3) { return m_account.refreshAccount(attempts); }
    QCoro::Task<> signOut(bool notifyServer) { return m_account.signOut(notifyServer); }
    void applyUserResponse(const UserResponse& user) { m_account.applyUserResponse(user); }
    QCoro::Task<> refreshCredits() { return m_account.refreshCredits(); }
    void applicationWillTerminate() { m_account.applicationWillTerminate(); }
    static void applicationDidResignActive() { AccountSession::applicationDidResignActive(); }

    // Conversations.
    const std::vector<Conversation>& conversations() const { return m_chats.conversations(); }
    const std::optional<QString>& selectedConversationId() const { return m_chats.selectedConversationId(); }
    void setSelectedConversationId(std::optional<QString> id) {
        m_chats.setSelectedConversationId(std::move(id));
    }
    bool isNewChatPending() const { return m_chats.isNewChatPending(); }
    void setIsNewChatPending(bool pending) { m_chats.setIsNewChatPending(pending); }
    void startNewChat() { m_chats.startNewChat(); }
    const std::optional<std::vector<Conversation>>& historySearchResults() const {
        return m_chats.historySearchResults();
    }
    bool isSearchingHistory() const { return m_chats.isSearchingHistory(); }
    const std::optional<QString>& errorMessage() const { return m_chats.errorMessage(); }
    void setErrorMessage(std::optional<QString> message) { m_chats.setErrorMessage(std::move(message)); }
    QCoro::Task<> loadConversations(int attempts = 3) { return m_chats.loadConversations(attempts); }
    QCoro::Task<std::optional<Conversation>> createConversation(QString title, ConversationKind kind) {
        return m_chats.createConversation(std::move(title), kind);
    }
    QCoro::Task<> deleteConversation(QString id) { return m_chats.deleteConversation(std::move(id)); }
    // The credits are the caller's business.
    QCoro::Task<> reloadConversations(QString id) { return m_chats.reloadConversations(std::move(id)); }
    QCoro::Task<> searchHistory(QString query) { return m_chats.searchHistory(std::move(query)); }
    void clearAllConversations() { m_chats.clearAllConversations(); }

    // Models.
    const std::vector<AIModel>& modelCatalog() const { return m_models.modelCatalog(); }
    const QSet<QString>& disabledModelIds() const { return m_models.disabledModelIds(); }
    const QString& selectedModelId() const { return m_models.selectedModelId(); }
    const QString& selectedAgentModelId() const { return m_models.selectedAgentModelId(); }
    const std::optional<QString>& modelDeprecationNotice() const { return m_models.modelDeprecationNotice(); }
    void setModelDeprecationNotice(std::optional<QString> notice) {
        m_models.setModelDeprecationNotice(std::move(notice));
    }
    ReasoningEffortPreferences& reasoningEffortPreferences() { return m_models.reasoningEffortPreferences(); }
    int reasoningEffortSelectionVersion() const { return m_models.reasoningEffortSelectionVersion(); }
    QCoro::Task<> loadModels(int attempts = 3) { return m_models.loadModels(attempts); }
    std::vector<AIModel> visibleModels() const { return m_models.visibleModels(); }
    std::vector<AIModel> availableModels() const { return m_models.availableModels(); }
    std::optional<AIModel> selectedModel() const { return m_models.selectedModel(); }
    void selectModel(const QString& id, const QString& surface) { m_models.selectModel(id, surface); }
    void selectAgentModel(const QString& id) { m_models.selectAgentModel(id); }
    QCoro::Task<> setModelEnabled(AIModel model, bool enabled) {
        return m_models.setModelEnabled(std::move(model), enabled);
    }
    QCoro::Task<> setAllModelsEnabled(bool enabled) { return m_models.setAllModelsEnabled(enabled); }
    void selectReasoningEffort(ReasoningEffort effort, const AIModel& model) {
        m_models.selectReasoningEffort(effort, model);
    }

    // Says once per run (dataNotSaved) that the app's files could not be written; `reason` is a sentence.
    void reportDataNotSaved(const QString& reason);

Q_SIGNALS:
    void isLoggedInChanged();
    void isRestoringSessionChanged();
    void currentUserChanged();
    void conversationsChanged();
    void selectedConversationIdChanged();
    void isNewChatPendingChanged();
    void newChatStarted();
    void modelCatalogChanged();
    void disabledModelIdsChanged();
    void selectedModelIdChanged();
    void selectedAgentModelIdChanged();
    void isLoadingUserChanged();
    void errorMessageChanged();
    void modelDeprecationNoticeChanged();
    void authNoticeChanged();
    void profileNamesChanged();
    void reasoningEffortSelectionVersionChanged();
    void historySearchResultsChanged();
    void isSearchingHistoryChanged();
    // Each at most once per run: the app's files could not be written, and after a sign-in, the session
    // (or the settings) cannot be kept on this computer. `reason` says why in a sentence or two.
    void dataNotSaved(const QString& reason);
    void sessionNotKept(const QString& title, const QString& reason);
    // At most once per run, while signed in: the service could not be reached.
    void serviceUnreachable();

private:
    // After the user: the conversations and the catalogue, loaded side by side.
    QCoro::Task<> loadLists();

    AppStateServices m_services;
    ChatList m_chats;
    ModelSelection m_models;
    AccountSession m_account;
    bool m_saidDataNotSaved = false;
};

} // namespace quorlai
