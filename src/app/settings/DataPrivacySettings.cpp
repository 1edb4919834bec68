/*
 * Runs the page's consent change, chat deletion and sign-out. Deleting goes from
 * confirmDeleteAllChats() through a question to a coroutine that calls the service first and
 * clears the local list after it succeeds. Signing out asks through the same m_ask callback when
 * agent runs are in progress, so setAsk() has to come before either question can appear. A
 * successful deletion and a sign-out both emit finished().
 */
#include "app/settings/DataPrivacySettings.h"

#include "app/AccountSession.h"
#include "app/AnalyticsService.h"
#include "app/AppState.h"
#include "app/ChatList.h"
#include "base/Launch.h"
#include "chat/ChatService.h"

namespace quorlai {

DataPrivacySettings::DataPrivacySettings(AppState& state, AnalyticsService& analytics,
                                         std::function<int()> runningAgentRuns, QObject* parent)
    : QObject(parent), m_state(state), m_analytics(analytics),
      m_runningAgentRuns(std::move(runningAgentRuns)) {}

void DataPrivacySettings::setAnalyticsConsent(bool granted) {
    // Stays empty when nobody is signed in, so consent is passed on without a user id.
    std::optional<QString> userId;
    if (m_state.account().currentUser())
        userId = m_state.account().currentUser()->id;
    m_analytics.setConsent(granted, userId);
    Q_EMIT changed();
}

void DataPrivacySettings::confirmDeleteAllChats() {
    if (m_s.isDeletingChats || !m_ask)
        return;
    SettingsQuestion question{
        QStringLiteral("deleteAllChatsAlert"), QStringLiteral("Delete All Chats"),
        QStringLiteral(
            "This will permanently delete all your chat conversations. This action cannot be undone."),
        QStringLiteral("Delete All")};
    question.onConfirm = whileAlive(this, &DataPrivacySettings::deleteAllChats);
    m_ask(std::move(question));
}

void DataPrivacySettings::deleteAllChats() {
    // Checked again because this method is public and a question may be answered after another
    // deletion has begun.
    if (m_s.isDeletingChats)
        return;
    launch(runDeleteAllChats());
}

QCoro::Task<> DataPrivacySettings::runDeleteAllChats() {
    // The page and the app state are watched apart: if the page is destroyed during the wait, the
    // chat list is still cleared.
    QPointer<DataPrivacySettings> self(this);
    QPointer<AppState> state(&m_state);
    m_s.isDeletingChats = true;
    m_s.deleteChatsErrorMessage.reset();
    Q_EMIT changed();
    const bool deleted = co_await settingsreply::succeeded(m_state.services().chat->deleteAllConversations());
    // The list is emptied only once the service has deleted the chats.
    if (deleted && state)
        state->chats().clearAllConversations();
    if (!self)
        co_return;
    m_s.isDeletingChats = false;
    if (deleted) {
        Q_EMIT changed();
        Q_EMIT finished();
        co_return;
    }
    m_s.deleteChatsErrorMessage = QStringLiteral("Couldn't delete your chats. Please try again.");
    Q_EMIT changed();
}

void DataPrivacySettings::signOut() {
    // Without a counter the number is 0 and sign-out goes ahead with no question; with 2 runs it
    // waits for the answer.
    const int running = m_runningAgentRuns ? m_runningAgentRuns() : 0;
    if (running <= 0) {
        reallySignOut();
        return;
    }
    if (!m_ask)
        return; // agents are never stopped unasked
    SettingsQuestion question{
        QStringLiteral("signOutAlert"), QStringLiteral("Sign out?"),
        QStringLiteral("An agent is still working. Signing out stops every agent run and "
                       "removes your local coding sessions from this computer."),
        QStringLiteral("Sign Out")};
    question.onConfirm = whileAlive(this, &DataPrivacySettings::reallySignOut);
    m_ask(std::move(question));
}

void DataPrivacySettings::reallySignOut() {
    // Taken before finished(), whose listeners may destroy this object; nothing after the signal
    // reads a member.
    AppState& state = m_state;
    // The window goes first: signing out takes the dashboard that presents it away.
    Q_EMIT finished();
    launch(state.account().signOut(true));
}

} // namespace quorlai
