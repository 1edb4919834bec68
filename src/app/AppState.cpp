#include "app/AppState.h"

#include "agent/session/CodingSessionStore.h"
#include "api/APIClient.h"
#include "api/AuthService.h"
#include "api/ProfileNames.h"
#include "api/SessionCookies.h"
#include "app/AnalyticsService.h"
#include "base/FileWrite.h"
#include "base/Launch.h"
#include "base/Text.h"
#include "chat/ChatService.h"
#include "chat/ModelCatalog.h"
#include "chat/UserService.h"
#include "cloud/CloudAvailability.h"
#include "cloud/CloudRunWatcher.h"
#include "platform/SecretStore.h"
#include "start/UserDefaults.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

namespace quorlai {
namespace {

// Meets whichever comes first: the end of a piece of work or its deadline.
class Rendezvous : public QObject {
    Q_OBJECT
public:
    bool isDone() const { return m_done; }
    void finish() {
        if (m_done)
            return;
        m_done = true;
        Q_EMIT done();
    }
Q_SIGNALS:
    void done();

private:
    bool m_done = false;
};

QCoro::Task<> retryPause() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(AppState::retryDelayMs));
}

QString storedModel(const char* key) {
    const QVariant value = UserDefaults::value(QString::fromLatin1(key));
    if (value.metaType().id() == QMetaType::QString)
        return value.toString();
    return QString::fromLatin1(AppState::defaultModelId);
}

std::vector<AIModel> withoutKeys(const std::vector<AIModel>& models, const QSet<QString>& keys) {
    std::vector<AIModel> result;
    for (const AIModel& model : models) {
        if (!keys.contains(model.key()))
            result.push_back(model);
    }
    return result;
}

} // namespace

AppStateServices AppStateServices::standard() {
    AppStateServices services;
    services.api = &APIClient::shared();
    services.auth = &AuthService::shared();
    services.chat = &ChatService::shared();
    services.user = &UserService::shared();
    services.identify = [](const std::optional<QString>& id) { AnalyticsService::shared().identify(id); };
    services.signedOut = [] { AnalyticsService::shared().signedOut(); };
    services.track = [](const AnalyticsEvent& event) { AnalyticsService::shared().track(event); };
    services.resetCodingSessions = [] { CodingSessionStore::shared().signOutReset(); };
    services.refreshCloudAvailability = [] { launch(CloudAvailability::shared().refresh(true)); };
    services.resetCloudAvailability = [] { CloudAvailability::shared().reset(); };
    services.resetCloudRuns = [] { CloudRunWatcher::shared().reset(); };
    return services;
}

AppState::AppState(AppStateServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_selectedModelId(storedModel(selectedModelKey)),
      m_selectedAgentModelId(storedModel(selectedAgentModelKey)) {
    m_creditTimer.setInterval(creditRefreshIntervalMs);
    m_creditTimer.setSingleShot(false);
    connect(&m_creditTimer, &QTimer::timeout, this, [this] {
        // A tick does not wait for the refresh of an earlier one.
        if (m_isLoggedIn && m_currentUser)
            launch(refreshCredits());
    });
}

AppState::~AppState() = default;

AppState& AppState::shared() {
    static AppState* state = [] {
        auto* created = new AppState(AppStateServices::standard());
        launch(created->start());
        return created;
    }();
    return *state;
}

QCoro::Task<> AppState::start() {
    QPointer<AppState> self(this);
    m_isRestoringSession = true;
    Q_EMIT isRestoringSessionChanged();
    co_await SessionCookies::restore();
    if (!self)
        co_return;
    const bool signedIn = SessionCookies::hasSessionToken();
    if (signedIn)
        setIsLoggedIn(true);
    m_isRestoringSession = false;
    Q_EMIT isRestoringSessionChanged();
    if (!signedIn)
        co_return;
    launch([](QPointer<AppState> state) -> QCoro::Task<> {
        if (state)
            co_await state->loadUser(3);
    }(self));
}

// MARK: - Sign-in state

void AppState::setIsLoggedIn(bool loggedIn) {
    if (loggedIn == m_isLoggedIn)
        return;
    m_isLoggedIn = loggedIn;
    if (loggedIn) {
        {
            std::lock_guard lock(sessionCookieLock());
            sessionCookiePersistenceEnabled = true;
            SessionCookies::save();
        }
        launch(checkSessionKept());
        setAuthNotice(std::nullopt);
        startCreditTimer();
        if (m_services.refreshCloudAvailability)
            m_services.refreshCloudAvailability();
    } else {
        stopCreditTimer();
        if (m_services.resetCloudAvailability)
            m_services.resetCloudAvailability();
        if (m_services.resetCloudRuns)
            m_services.resetCloudRuns();
    }
    Q_EMIT isLoggedInChanged();
}

void AppState::setCurrentUser(std::optional<AppUser> user) {
    if (user == m_currentUser)
        return;
    m_currentUser = std::move(user);
    Q_EMIT currentUserChanged();
}

void AppState::setProfileNames(std::optional<ProfileNames> names) {
    if (names == m_profileNames)
        return;
    m_profileNames = std::move(names);
    Q_EMIT profileNamesChanged();
}

void AppState::setIsLoadingUser(bool loading) {
    if (loading == m_isLoadingUser)
        return;
    m_isLoadingUser = loading;
    Q_EMIT isLoadingUserChanged();
}

void AppState::setErrorMessage(std::optional<QString> message) {
    if (message == m_errorMessage)
        return;
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

void AppState::setModelDeprecationNotice(std::optional<QString> notice) {
    if (notice == m_modelDeprecationNotice)
        return;
    m_modelDeprecationNotice = std::move(notice);
    Q_EMIT modelDeprecationNoticeChanged();
}

void AppState::setAuthNotice(std::optional<QString> notice) {
    if (notice == m_authNotice)
        return;
    m_authNotice = std::move(notice);
    Q_EMIT authNoticeChanged();
}

void AppState::report(const AnalyticsEvent& event) {
    if (m_services.track)
        m_services.track(event);
}

// MARK: - User

void AppState::applyMeResponse(const MeResponse& reply) {
    if (reply.user) {
        setProfileNames(profileNamesFromUser(*reply.user));
        setCurrentUser(AppUser::fromResponse(*reply.user, reply.subscription, reply.credits));
    } else if (!m_currentUser) {
        setCurrentUser(AppUser::placeholder());
    }
}

QCoro::Task<AppState::MeFetch> AppState::fetchMe(int attempts) {
    QPointer<AppState> self(this);
    const quint64 session = m_sessionGeneration;
    const auto current = [&] { return self && self->m_sessionGeneration == session; };
    attempts = std::max(1, attempts);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        bool rejected = false;
        bool succeeded = false;
        MeResponse reply;
        try {
            reply = co_await m_services.auth->me();
            succeeded = true;
        } catch (const APIError& error) {
            rejected = error.kind() == APIError::Kind::unauthorized;
        } catch (const Error&) {
        }
        // Signed out meanwhile: this account's reply must not land in the store.
        if (!current())
            co_return MeFetch::stale;
        if (rejected)
            co_return MeFetch::rejected;
        if (succeeded) {
            applyMeResponse(reply);
            co_return MeFetch::applied;
        }
        if (attempt < attempts) {
            co_await retryPause();
            if (!current())
                co_return MeFetch::stale;
        }
    }
    co_return MeFetch::failed;
}

QCoro::Task<bool> AppState::loadUser(int attempts) {
    QPointer<AppState> self(this);
    const quint64 session = m_sessionGeneration;
    const auto current = [&] { return self && self->m_sessionGeneration == session; };
    setIsLoadingUser(true);
    const MeFetch outcome = co_await fetchMe(attempts);
    if (outcome == MeFetch::stale) {
        // A sign-out overtook this load: nothing was loaded for anyone.
        if (self && !self->m_isLoggedIn)
            self->setIsLoadingUser(false);
        co_return false;
    }
    if (outcome == MeFetch::rejected) {
        co_await signOut(true);
        if (self)
            self->setIsLoadingUser(false);
        co_return false;
    }
    if (outcome == MeFetch::failed && !m_currentUser)
        setCurrentUser(AppUser::placeholder());
    if (m_services.identify)
        m_services.identify(m_currentUser ? std::optional<QString>(m_currentUser->id) : std::nullopt);

    auto conversations = loadConversations(3);
    auto models = loadModels(3);
    co_await std::move(conversations);
    co_await std::move(models);
    if (!current())
        co_return false;
    setIsLoadingUser(false);
    co_return true;
}

QCoro::Task<> AppState::refreshUser() {
    QPointer<AppState> self(this);
    const quint64 session = m_sessionGeneration;
    const MeResponse reply = co_await m_services.auth->me();
    if (!self || self->m_sessionGeneration != session || !reply.user)
        co_return;
    setProfileNames(profileNamesFromUser(*reply.user));
    setCurrentUser(AppUser::fromResponse(*reply.user, reply.subscription, reply.credits));
}

QCoro::Task<bool> AppState::refreshAccount(int attempts) {
    const MeFetch outcome = co_await fetchMe(attempts);
    if (outcome == MeFetch::rejected) {
        co_await signOut(true);
        co_return false;
    }
    co_return true;
}

void AppState::applyUserResponse(const UserResponse& user) {
    const ProfileNames names = profileNamesFromUser(user);
    setProfileNames(names);
    if (!m_currentUser)
        return;
    AppUser updated = *m_currentUser;
    updated.email = user.email;
    updated.name = names.fullName();
    setCurrentUser(std::move(updated));
}

QCoro::Task<> AppState::signOut(bool notifyServer) {
    QPointer<AppState> self(this);
    // Everything still running for this account is dropped from here on.
    ++m_sessionGeneration;
    stopCreditTimer();

    if (notifyServer) {
        // The service ends the session only if the logout still carries the session cookie, so it goes
        // before the cookies are forgotten; a slow service does not hold the sign-out up for long.
        auto meeting = std::make_shared<Rendezvous>();
        QTimer::singleShot(logoutTimeoutMs, meeting.get(), [meeting = meeting.get()] { meeting->finish(); });
        launch([](AuthService* auth, std::shared_ptr<Rendezvous> meeting) -> QCoro::Task<> {
            try {
                co_await auth->logout();
            } catch (const Error&) {
            }
            meeting->finish();
        }(m_services.auth, meeting));
        if (!meeting->isDone())
            co_await qCoro(meeting.get(), &Rendezvous::done);
        if (!self)
            co_return;
        ++m_sessionGeneration;
    }

    {
        std::lock_guard lock(sessionCookieLock());
        SessionCookies::clear();
    }
    m_services.api->clearCsrfToken();
    if (m_services.signedOut)
        m_services.signedOut();
    if (m_services.resetCodingSessions)
        m_services.resetCodingSessions();
    stopCreditTimer();
    setIsLoggedIn(false);
    clearAccountState();
}

void AppState::clearAccountState() {
    setCurrentUser(std::nullopt);
    setProfileNames(std::nullopt);
    m_deletedConversationIds.clear();
    setConversations({});
    setHistorySearchResults(std::nullopt);
    setSelectedConversationId(std::nullopt);
    setModelCatalog({});
    setDisabledModelIds({});
    setSelectedModelId(QString::fromLatin1(defaultModelId));
    setSelectedAgentModelId(QString::fromLatin1(defaultModelId));
    setErrorMessage(std::nullopt);
    setModelDeprecationNotice(std::nullopt);
}

QCoro::Task<> AppState::checkSessionKept() {
    QPointer<AppState> self(this);
    co_await SessionCookies::flush();
    if (!self || !m_isLoggedIn || m_saidSessionNotKept)
        co_return;
    const SecretStore::Status keyring = SessionCookies::lastWriteStatus();
    // A write that failed, or a folder that fails the next one even when nothing was pending.
    const bool settingsWritten = UserDefaults::writeNow();
    const QString settingsFile = UserDefaults::fileName();
    FileWriteResult settings{writeProblemIn(QFileInfo(settingsFile).absolutePath()), settingsFile};
    if (!settingsWritten && settings.ok())
        settings.problem = FileWriteResult::Problem::other;
    if (keyring == SecretStore::success && settings.ok())
        co_return;
    m_saidSessionNotKept = true;
    QString title;
    QStringList detail;
    if (keyring != SecretStore::success) {
        title = QStringLiteral("Your sign-in can't be kept on this computer");
        detail << SecretStore::failureReason(keyring)
               << QStringLiteral("You'll need to sign in again the next time QuorlAI starts.");
        if (!settings.ok())
            detail << QStringLiteral("Settings can't be saved either.") << settings.reason();
    } else {
        title = QStringLiteral("Your settings can't be kept on this computer");
        detail << QStringLiteral("The settings folder can't be written.") << settings.reason();
    }
    qWarning("AppState: %s: %s", qPrintable(title), qPrintable(detail.join(u' ')));
    Q_EMIT sessionNotKept(title, detail.join(u' '));
}

void AppState::reportDataNotSaved(const QString& reason) {
    if (std::exchange(m_saidDataNotSaved, true))
        return;
    Q_EMIT dataNotSaved(reason);
}

// MARK: - Credits

void AppState::startCreditTimer() {
    m_creditTimer.stop();
    m_creditTimer.start();
}

void AppState::stopCreditTimer() {
    m_creditTimer.stop();
}

QCoro::Task<> AppState::refreshCredits() {
    QPointer<AppState> self(this);
    const quint64 session = m_sessionGeneration;
    CreditsBalanceResponse reply;
    try {
        reply = co_await m_services.chat->fetchCredits();
    } catch (const Error&) {
        co_return;
    }
    if (!self || self->m_sessionGeneration != session || !m_currentUser)
        co_return;
    AppUser updated = *m_currentUser;
    CreditsResponse credits;
    credits.totalCredits = reply.totalCredits ? reply.totalCredits : reply.balance;
    credits.usedCredits = reply.usedCredits;
    credits.team = reply.team;
    updated.credits = credits;
    setCurrentUser(std::move(updated));
}

// MARK: - Application notifications

void AppState::applicationWillTerminate() {
    {
        std::lock_guard lock(sessionCookieLock());
        if (sessionCookiePersistenceEnabled)
            SessionCookies::save();
    }
    stopCreditTimer();
}

void AppState::applicationDidResignActive() {
    std::lock_guard lock(sessionCookieLock());
    if (sessionCookiePersistenceEnabled)
        SessionCookies::save();
}

// MARK: - Conversations

void AppState::setConversations(std::vector<Conversation> list) {
    m_conversations = std::move(list);
    Q_EMIT conversationsChanged();
}

void AppState::clearAllConversations() {
    ++m_listGeneration;
    setConversations({});
    setSelectedConversationId(std::nullopt);
    setIsNewChatPending(true);
}

void AppState::setSelectedConversationId(std::optional<QString> id) {
    if (id == m_selectedConversationId)
        return;
    m_selectedConversationId = std::move(id);
    Q_EMIT selectedConversationIdChanged();
}

void AppState::setIsNewChatPending(bool pending) {
    if (pending == m_isNewChatPending)
        return;
    m_isNewChatPending = pending;
    Q_EMIT isNewChatPendingChanged();
}

void AppState::startNewChat() {
    setIsNewChatPending(true);
    setSelectedConversationId(std::nullopt);
    Q_EMIT newChatStarted();
}

void AppState::setHistorySearchResults(std::optional<std::vector<Conversation>> results) {
    if (!results && !m_historySearchResults)
        return;
    m_historySearchResults = std::move(results);
    Q_EMIT historySearchResultsChanged();
}

void AppState::setIsSearchingHistory(bool searching) {
    if (searching == m_isSearchingHistory)
        return;
    m_isSearchingHistory = searching;
    Q_EMIT isSearchingHistoryChanged();
}

std::vector<Conversation> AppState::listedChats(const std::vector<Conversation>& reply) const {
    std::vector<Conversation> result;
    for (const Conversation& conversation : reply) {
        if (conversation.kind == ConversationKind::chat &&
            !m_deletedConversationIds.contains(conversation.id))
            result.push_back(conversation);
    }
    return result;
}

QCoro::Task<> AppState::loadConversations(int attempts) {
    QPointer<AppState> self(this);
    const quint64 session = m_sessionGeneration;
    attempts = std::max(1, attempts);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const quint64 list = ++m_listGeneration;
        std::optional<std::vector<Conversation>> reply;
        try {
            reply = co_await m_services.chat->listConversations(ConversationKind::chat);
        } catch (const Error&) {
        }
        if (!self || self->m_sessionGeneration != session)
            co_return;
        if (reply) {
            // A newer list request, create or delete has overtaken this reply.
            if (list != m_listGeneration)
                co_return;
            setConversations(listedChats(*reply));
            if (!m_selectedConversationId && !m_isNewChatPending && !m_conversations.empty())
                setSelectedConversationId(m_conversations.front().id);
            co_return;
        }
        if (attempt < attempts) {
            co_await retryPause();
            if (!self || self->m_sessionGeneration != session)
                co_return;
        }
    }
}

QCoro::Task<std::optional<Conversation>> AppState::createConversation(QString title, ConversationKind kind) {
    QPointer<AppState> self(this);
    const quint64 session = m_sessionGeneration;
    Conversation created;
    try {
        created = co_await m_services.chat->createConversation(title, kind);
    } catch (const Error& error) {
        if (self && self->m_sessionGeneration == session)
            self->setErrorMessage(error.message());
        co_return std::nullopt;
    }
    if (!self || self->m_sessionGeneration != session)
        co_return std::nullopt;
    if (kind == ConversationKind::chat) {
        ++m_listGeneration; // a list read before the create does not hold it
        std::vector<Conversation> list = m_conversations;
        list.insert(list.begin(), created);
        setConversations(std::move(list));
        setIsNewChatPending(false);
        setSelectedConversationId(created.id);
    }
    co_return created;
}

QCoro::Task<> AppState::deleteConversation(QString id) {
    QPointer<AppState> self(this);
    const quint64 session = m_sessionGeneration;
    try {
        co_await m_services.chat->deleteConversation(id);
    } catch (const Error& error) {
        if (self && self->m_sessionGeneration == session)
            self->setErrorMessage(error.message());
        co_return;
    }
    if (!self || self->m_sessionGeneration != session)
        co_return;
    // Replies of list and search requests sent before the delete must not bring it back.
    m_deletedConversationIds.insert(id);
    std::vector<Conversation> list = m_conversations;
    std::erase_if(list, [&](const Conversation& c) { return c.id == id; });
    setConversations(std::move(list));
    report(AnalyticsEvent::conversationDeleted());
    if (m_selectedConversationId == id) {
        setSelectedConversationId(std::nullopt);
        setIsNewChatPending(true);
    }
    if (m_historySearchResults) {
        std::vector<Conversation> results = *m_historySearchResults;
        std::erase_if(results, [&](const Conversation& c) { return c.id == id; });
        setHistorySearchResults(std::move(results));
    }
}

QCoro::Task<> AppState::reloadConversations(QString id) {
    QPointer<AppState> self(this);
    const quint64 session = m_sessionGeneration;
    const auto found = std::find_if(m_conversations.begin(), m_conversations.end(),
                                    [&](const Conversation& c) { return c.id == id; });
    if (found != m_conversations.end()) {
        std::vector<Conversation> list = m_conversations;
        auto moved = list.begin() + (found - m_conversations.begin());
        std::rotate(list.begin(), moved, moved + 1);
        setConversations(std::move(list));
    }
    const quint64 list = ++m_listGeneration;
    try {
        auto reply = co_await m_services.chat->listConversations(ConversationKind::chat);
        if (self && self->m_sessionGeneration == session && list == self->m_listGeneration)
            self->setConversations(self->listedChats(reply));
    } catch (const Error&) {
    }
}

QCoro::Task<> AppState::searchHistory(QString query) {
    QPointer<AppState> self(this);
    const quint64 session = m_sessionGeneration;
    const quint64 search = ++m_searchGeneration;
    const QString trimmedQuery = text::trimmed(query);
    if (trimmedQuery.isEmpty()) {
        setHistorySearchResults(std::nullopt);
        setIsSearchingHistory(false);
        co_return;
    }
    setIsSearchingHistory(true);
    std::vector<Conversation> results;
    try {
        results = co_await m_services.chat->listConversations(ConversationKind::chat, trimmedQuery);
    } catch (const Error&) {
        results.clear();
    }
    // Only the newest search speaks, and it alone ends the searching state.
    if (!self || self->m_searchGeneration != search)
        co_return;
    if (self->m_sessionGeneration != session) {
        setIsSearchingHistory(false);
        co_return;
    }
    setHistorySearchResults(listedChats(results));
    setIsSearchingHistory(false);
}

// MARK: - Models

void AppState::setModelCatalog(std::vector<AIModel> catalog) {
    m_modelCatalog = std::move(catalog);
    Q_EMIT modelCatalogChanged();
}

void AppState::setDisabledModelIds(QSet<QString> ids) {
    if (ids == m_disabledModelIds)
        return;
    m_disabledModelIds = std::move(ids);
    Q_EMIT disabledModelIdsChanged();
}

void AppState::setSelectedModelId(const QString& id) {
    UserDefaults::setValue(QString::fromLatin1(selectedModelKey), id);
    if (id == m_selectedModelId)
        return;
    m_selectedModelId = id;
    Q_EMIT selectedModelIdChanged();
}

void AppState::setSelectedAgentModelId(const QString& id) {
    UserDefaults::setValue(QString::fromLatin1(selectedAgentModelKey), id);
    if (id == m_selectedAgentModelId)
        return;
    m_selectedAgentModelId = id;
    Q_EMIT selectedAgentModelIdChanged();
}

std::vector<AIModel> AppState::visibleModels() const {
    return withoutKeys(m_modelCatalog, m_disabledModelIds);
}

std::vector<AIModel> AppState::availableModels() const {
    return agentCapableModels(visibleModels());
}

std::optional<AIModel> AppState::selectedModel() const {
    for (const AIModel& model : visibleModels()) {
        if (model.key() == m_selectedModelId)
            return model;
    }
    return std::nullopt;
}

QCoro::Task<> AppState::loadModels(int attempts) {
    QPointer<AppState> self(this);
    const quint64 session = m_sessionGeneration;
    attempts = std::max(1, attempts);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const quint64 catalog = ++m_catalogGeneration;
        const quint64 visibility = m_visibilityRequested;
        std::optional<std::vector<AIModel>> reply;
        try {
            reply = co_await m_services.chat->fetchModels(false);
        } catch (const Error&) {
        }
        if (!self || self->m_sessionGeneration != session)
            co_return;
        if (reply) {
            if (catalog != m_catalogGeneration)
                co_return; // a newer catalogue load speaks instead
            std::vector<AIModel> models = filterRetiredModels(*reply);
            if (models.empty()) {
                setModelCatalog({});
                co_return;
            }
            setModelCatalog(models);
            // A show or hide sent after this request knows better than the catalogue's flags.
            if (visibility == m_visibilityRequested)
                setDisabledModelIds(disabledModelIdsFromCatalog(models));
            applyModelDeprecation(m_selectedModelId);
            co_return;
        }
        if (attempt < attempts) {
            co_await retryPause();
            if (!self || self->m_sessionGeneration != session)
                co_return;
        }
    }
}

void AppState::applyModelDeprecation(const QString& chatModelId) {
    const QString id = chatModelId; // callers pass the field this changes
    const std::vector<AIModel> visible = visibleModels();
    if (visible.empty())
        return;
    const bool present =
        std::any_of(visible.begin(), visible.end(), [&](const AIModel& model) { return model.key() == id; });
    if (!present) {
        const QString replacement = visible.front().key();
        setSelectedModelId(replacement);
        if (retiredModelIds().contains(id)) {
            setModelDeprecationNotice(modelDisplayName(id, {}) +
                                      QStringLiteral(" is no longer available and has been ") +
                                      QStringLiteral("deprecated by its provider. We've switched you to ") +
                                      modelDisplayName(replacement, visible) + QStringLiteral("."));
        }
    }
    const std::vector<AIModel> agentModels = agentCapableModels(visible);
    if (agentModels.empty())
        return;
    if (std::any_of(agentModels.begin(), agentModels.end(),
                    [&](const AIModel& model) { return model.key() == m_selectedAgentModelId; }))
        return;
    setSelectedAgentModelId(agentModels.front().key());
}

void AppState::selectModel(const QString& id, const QString& surface) {
    if (id == m_selectedModelId)
        return;
    setSelectedModelId(id);
    report(AnalyticsEvent::modelSelected(id, surface));
}

void AppState::selectAgentModel(const QString& id) {
    if (id == m_selectedAgentModelId)
        return;
    setSelectedAgentModelId(id);
    report(AnalyticsEvent::modelSelected(id, QStringLiteral("code")));
}

void AppState::applyVisibility(QSet<QString> disabled, quint64 generation) {
    // Replies can overtake each other: only one newer than every reply applied so far counts.
    if (generation <= m_visibilityApplied)
        return;
    m_visibilityApplied = generation;
    setDisabledModelIds(std::move(disabled));
    applyModelDeprecation(m_selectedModelId);
}

QCoro::Task<> AppState::setModelEnabled(AIModel model, bool enabled) {
    QPointer<AppState> self(this);
    const quint64 session = m_sessionGeneration;
    const quint64 generation = ++m_visibilityRequested;
    QSet<QString> disabled = co_await m_services.user->setModelEnabled(model.key(), enabled);
    if (self && self->m_sessionGeneration == session)
        self->applyVisibility(std::move(disabled), generation);
}

QCoro::Task<> AppState::setAllModelsEnabled(bool enabled) {
    QPointer<AppState> self(this);
    const quint64 session = m_sessionGeneration;
    const quint64 generation = ++m_visibilityRequested;
    QSet<QString> disabled = co_await m_services.user->setAllModelsEnabled(enabled);
    if (self && self->m_sessionGeneration == session)
        self->applyVisibility(std::move(disabled), generation);
}

void AppState::selectReasoningEffort(ReasoningEffort effort, const AIModel& model) {
    if (!model.supportedEffortLevels)
        return;
    const auto& levels = *model.supportedEffortLevels;
    if (std::find(levels.begin(), levels.end(), effort) == levels.end())
        return;
    m_reasoningEffortPreferences.setEffort(effort, model);
    ++m_reasoningEffortSelectionVersion;
    Q_EMIT reasoningEffortSelectionVersionChanged();
    report(AnalyticsEvent::reasoningEffortSelected(reasoning::rawValue(effort)));
}

} // namespace quorlai

#include "AppState.moc"
