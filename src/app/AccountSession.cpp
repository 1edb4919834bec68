#include "app/AccountSession.h"

#include "api/APIClient.h"
#include "api/AuthService.h"
#include "api/SessionCookies.h"
#include "app/RetryPause.h"
#include "base/FileWrite.h"
#include "base/Launch.h"
#include "chat/ChatService.h"
#include "platform/SecretStore.h"
#include "start/UserDefaults.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>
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

// Resumes the awaiting coroutine on the event loop's next turn, after the events already posted (a
// request's start among them).
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

} // namespace

AccountSession::AccountSession(const AppStateServices& services, AccountLists lists, QObject* parent)
    : QObject(parent), m_services(services), m_lists(std::move(lists)) {
    if (m_services.api) {
        connect(m_services.api, &APIClient::serviceUnreachable, this,
                &AccountSession::noteServiceUnreachable);
        connect(m_services.api, &APIClient::serviceReached, this, &AccountSession::noteServiceReached);
    }
}

QCoro::Task<> AccountSession::start() {
    QPointer<AccountSession> self(this);
    m_isRestoringSession = true;
    Q_EMIT isRestoringSessionChanged();
    // Without a client there is no cookie to restore.
    bool signedIn = false;
    if (APIClient* api = m_services.api) {
        co_await SessionCookies::restore(api->cookies(), m_services.keptSession);
        if (!self)
            co_return;
        signedIn = SessionCookies::hasSessionToken(api->cookies());
    }
    if (signedIn) {
        // The user is asked for before the signed-in screens are built, so that the answer (and the lists
        // asked for after it) travel while they are. The empty page stays until both are in, for a short
        // while at most: near a fast service the screens then show once, with what they show.
        launch([](QPointer<AccountSession> session) -> QCoro::Task<> {
            if (session)
                co_await session->loadUser(3);
        }(self));
        // The request goes out before the screens are built.
        co_await NextTurn{};
        if (!self)
            co_return;
        setIsLoggedIn(true);
        if (m_isLoadingUser) {
            // Met by the load's end or the deadline, whichever comes first, even once this store is gone.
            auto loaded = std::make_shared<Rendezvous>();
            connect(this, &AccountSession::isLoadingUserChanged, loaded.get(), &Rendezvous::finish);
            QTimer::singleShot(m_firstAnswerWaitMs, loaded.get(), &Rendezvous::finish);
            co_await qCoro(loaded.get(), &Rendezvous::done);
            if (!self)
                co_return;
        }
    }
    m_isRestoringSession = false;
    Q_EMIT isRestoringSessionChanged();
}

// MARK: - Sign-in state

void AccountSession::setIsLoggedIn(bool loggedIn) {
    if (loggedIn == m_isLoggedIn)
        return;
    m_isLoggedIn = loggedIn;
    if (loggedIn) {
        {
            std::lock_guard lock(sessionCookieLock());
            sessionCookiePersistenceEnabled = true;
            saveCookies();
        }
        launch(checkSessionKept());
        setAuthNotice(std::nullopt);
        keepCreditsFresh(true);
        if (m_services.refreshCloudAvailability)
            m_services.refreshCloudAvailability();
    } else {
        keepCreditsFresh(false);
        m_missedService = false;
        if (m_services.resetCloudAvailability)
            m_services.resetCloudAvailability();
        if (m_services.resetCloudRuns)
            m_services.resetCloudRuns();
    }
    Q_EMIT isLoggedInChanged();
}

void AccountSession::setCurrentUser(std::optional<AppUser> user) {
    if (user == m_currentUser)
        return;
    m_currentUser = std::move(user);
    Q_EMIT currentUserChanged();
}

void AccountSession::setProfileNames(std::optional<ProfileNames> names) {
    if (names == m_profileNames)
        return;
    m_profileNames = std::move(names);
    Q_EMIT profileNamesChanged();
}

void AccountSession::setIsLoadingUser(bool loading) {
    if (loading == m_isLoadingUser)
        return;
    m_isLoadingUser = loading;
    Q_EMIT isLoadingUserChanged();
}

void AccountSession::setAuthNotice(std::optional<QString> notice) {
    if (notice == m_authNotice)
        return;
    m_authNotice = std::move(notice);
    Q_EMIT authNoticeChanged();
}

// MARK: - User

void AccountSession::applyMeResponse(const MeResponse& reply) {
    if (reply.user) {
        m_creditsAsked.start();
        setProfileNames(profileNamesFromUser(*reply.user));
        setCurrentUser(AppUser::fromResponse(*reply.user, reply.subscription, reply.credits));
    } else if (!m_currentUser) {
        setCurrentUser(AppUser::placeholder());
    }
}

QCoro::Task<AccountSession::MeFetch> AccountSession::fetchMe(int attempts) {
    QPointer<AccountSession> self(this);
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

QCoro::Task<bool> AccountSession::loadUser(int attempts) {
    QPointer<AccountSession> self(this);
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
    // Only an account the service named: a placeholder says nothing about whose sessions these are.
    if (m_services.accountSignedIn && m_currentUser && !m_currentUser->isPlaceholder)
        m_services.accountSignedIn(m_currentUser->id);

    if (m_lists.load)
        co_await m_lists.load();
    if (!current())
        co_return false;
    setIsLoadingUser(false);
    co_return true;
}

QCoro::Task<> AccountSession::refreshUser() {
    QPointer<AccountSession> self(this);
    const quint64 session = m_sessionGeneration;
    const MeResponse reply = co_await m_services.auth->me();
    if (!self || self->m_sessionGeneration != session || !reply.user)
        co_return;
    setProfileNames(profileNamesFromUser(*reply.user));
    setCurrentUser(AppUser::fromResponse(*reply.user, reply.subscription, reply.credits));
}

QCoro::Task<bool> AccountSession::refreshAccount(int attempts) {
    const MeFetch outcome = co_await fetchMe(attempts);
    if (outcome == MeFetch::rejected) {
        co_await signOut(true);
        co_return false;
    }
    co_return true;
}

void AccountSession::applyUserResponse(const UserResponse& user) {
    const ProfileNames names = profileNamesFromUser(user);
    setProfileNames(names);
    if (!m_currentUser)
        return;
    AppUser updated = *m_currentUser;
    updated.email = user.email;
    updated.name = names.fullName();
    setCurrentUser(std::move(updated));
}

void AccountSession::dropPending() {
    ++m_sessionGeneration;
    if (m_lists.dropPending)
        m_lists.dropPending();
}

QCoro::Task<> AccountSession::signOut(bool notifyServer) {
    QPointer<AccountSession> self(this);
    // Everything still running for this account is dropped from here on.
    dropPending();
    keepCreditsFresh(false);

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
        dropPending();
    }

    {
        std::lock_guard lock(sessionCookieLock());
        SessionCookies::clear(m_services.api->cookies());
    }
    m_services.api->clearCsrfToken();
    if (m_services.signedOut)
        m_services.signedOut();
    if (m_services.resetCodingSessions)
        m_services.resetCodingSessions();
    keepCreditsFresh(false);
    setIsLoggedIn(false);
    setCurrentUser(std::nullopt);
    setProfileNames(std::nullopt);
    if (m_lists.clear)
        m_lists.clear();
}

QCoro::Task<> AccountSession::checkSessionKept() {
    QPointer<AccountSession> self(this);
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
    qWarning("AccountSession: %s: %s", qPrintable(title), qPrintable(detail.join(u' ')));
    Q_EMIT sessionNotKept(title, detail.join(u' '));
}

// MARK: - Reaching the service

void AccountSession::noteServiceUnreachable() {
    if (!m_isLoggedIn)
        return;
    m_missedService = true;
    if (!std::exchange(m_saidUnreachable, true))
        Q_EMIT serviceUnreachable();
}

void AccountSession::noteServiceReached() {
    // The first answer after an outage: what failed to load meanwhile (the user, the models, the chats) is
    // loaded now rather than at the next start.
    if (!m_missedService || !m_isLoggedIn || m_reloadingAfterOutage)
        return;
    m_missedService = false;
    launch(reloadAfterOutage());
}

QCoro::Task<> AccountSession::reloadAfterOutage() {
    QPointer<AccountSession> self(this);
    const quint64 session = m_sessionGeneration;
    m_reloadingAfterOutage = true;
    const bool kept = co_await refreshAccount(1);
    if (kept && self && self->m_sessionGeneration == session && m_lists.load)
        co_await m_lists.load();
    if (self)
        self->m_reloadingAfterOutage = false;
}

// MARK: - Credits

void AccountSession::keepCreditsFresh(bool keep) {
    if (keep == m_keepingCreditsFresh || !qApp)
        return;
    m_keepingCreditsFresh = keep;
    if (keep)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool AccountSession::eventFilter(QObject* watched, QEvent* event) {
    // Input reaches the window before its widgets: counted once there.
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
        if (watched->isWindowType())
            refreshCreditsIfStale();
        break;
    default:
        break;
    }
    return false;
}

void AccountSession::refreshCreditsIfStale() {
    if (!m_isLoggedIn || !m_currentUser ||
        (m_creditsAsked.isValid() && m_creditsAsked.elapsed() < m_creditRefreshIntervalMs))
        return;
    launch(refreshCredits());
}

QCoro::Task<> AccountSession::refreshCredits() {
    m_creditsAsked.start();
    QPointer<AccountSession> self(this);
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

void AccountSession::applicationWillTerminate() {
    {
        std::lock_guard lock(sessionCookieLock());
        if (sessionCookiePersistenceEnabled)
            saveCookies();
    }
    keepCreditsFresh(false);
}

void AccountSession::applicationDidResignActive() {
    std::lock_guard lock(sessionCookieLock());
    if (sessionCookiePersistenceEnabled)
        saveCookies();
}

void AccountSession::saveCookies() {
    if (m_services.api)
        SessionCookies::save(m_services.api->cookies());
}

} // namespace quorlai

#include "AccountSession.moc"
