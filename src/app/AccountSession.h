#pragma once

#include "api/ProfileNames.h"
#include "app/AppStateServices.h"
#include "app/AppUser.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace quorlai {

// What the account's lists (the conversations, the model catalogue) do at the session's turns.
struct AccountLists {
    // After the user arrived: loads them all and completes when each load has.
    std::function<QCoro::Task<>()> load;
    // At sign-out: replies still running for the account are dropped.
    std::function<void()> dropPending;
    // At sign-out: the account's lists are forgotten.
    std::function<void()> clear;
};

// The sign-in: restoring the saved session at launch, the signed-in user with plan and credits, keeping
// the credits fresh, and signing out. Main thread only.
//
// Credits are read again once they are older than the refresh interval and someone is there to see them:
// at the user's next input in one of the app's windows. No poll wakes an app that sits idle.
//
// A sign-out drops everything still running for the account, here and in its lists.
class AccountSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoggedIn READ isLoggedIn WRITE setIsLoggedIn NOTIFY isLoggedInChanged)
    Q_PROPERTY(std::optional<quorlai::AppUser> currentUser READ currentUser WRITE setCurrentUser NOTIFY
                   currentUserChanged)
    Q_PROPERTY(bool isLoadingUser READ isLoadingUser NOTIFY isLoadingUserChanged)
    Q_PROPERTY(std::optional<QString> authNotice READ authNotice WRITE setAuthNotice NOTIFY authNoticeChanged)
    Q_PROPERTY(std::optional<quorlai::ProfileNames> profileNames READ profileNames NOTIFY profileNamesChanged)

public:
    static constexpr int creditRefreshIntervalMs = 30000;
    // How long sign-out waits for the service to end the session before it forgets it locally.
    static constexpr int logoutTimeoutMs = 5000;
    // How long a start with a saved session holds the empty page for the user and the lists.
    static constexpr int firstAnswerWaitMs = 100;

    AccountSession(const AppStateServices& services, AccountLists lists, QObject* parent = nullptr);

    // Launch: restores the saved session cookies; with a live session cookie signs in and loads the user.
    // Completes once the cookies are restored (the user load runs on by itself).
    QCoro::Task<> start();
    // While start() reads the saved session (whether the app starts signed in is not known yet) and, signed
    // in, while the user and the lists load, up to firstAnswerWaitMs.
    bool isRestoringSession() const { return m_isRestoringSession; }

    bool isLoggedIn() const { return m_isLoggedIn; }
    // false -> true runs the sign-in transition, true -> false the sign-out transition.
    void setIsLoggedIn(bool loggedIn);
    const std::optional<AppUser>& currentUser() const { return m_currentUser; }
    void setCurrentUser(std::optional<AppUser> user);
    bool isLoadingUser() const { return m_isLoadingUser; }
    const std::optional<QString>& authNotice() const { return m_authNotice; }
    void setAuthNotice(std::optional<QString> notice);
    const std::optional<ProfileNames>& profileNames() const { return m_profileNames; }
    // Signed in: input in the app's windows reads stale credits again.
    bool keepsCreditsFresh() const { return m_keepingCreditsFresh; }
    // How old credits may be before input reads them again; tests shorten it.
    void setCreditRefreshIntervalMs(int ms) { m_creditRefreshIntervalMs = ms; }
    // How long start() holds the empty page for the user and the lists; tests change it.
    void setFirstAnswerWaitMs(int ms) { m_firstAnswerWaitMs = ms; }

    // The current user with up to `attempts` tries 0.3 s apart, then the lists.
    // False only when the service rejected the session (the store is then signed out).
    QCoro::Task<bool> loadUser(int attempts = 3);
    // Reads the current user once more; throws the service's error and then changes nothing.
    QCoro::Task<> refreshUser();
    // The user with its plan and credits again, up to `attempts` tries 0.3 s apart, without the loading
    // state, so the workspace stays on screen. A rejected session signs out (false); other failures
    // leave the user as it was.
    QCoro::Task<bool> refreshAccount(int attempts = 3);
    // Ends the session: with `notifyServer` the service is told first (with the session cookie, within
    // logoutTimeoutMs); then the cookies, the CSRF token and every account field are forgotten.
    QCoro::Task<> signOut(bool notifyServer);
    // The profile editor's reply to a name change.
    void applyUserResponse(const UserResponse& user);
    QCoro::Task<> refreshCredits();

    // The will-terminate and did-resign-active handlers: the session cookies are saved.
    void applicationWillTerminate();
    void applicationDidResignActive();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    void isLoggedInChanged();
    void isRestoringSessionChanged();
    void currentUserChanged();
    void isLoadingUserChanged();
    void authNoticeChanged();
    void profileNamesChanged();
    // At most once per run, while signed in: a request found the service out of reach.
    void serviceUnreachable();
    // At most once per run, after a sign-in: the session (or the settings) cannot be kept on this
    // computer. `reason` says why in a sentence or two.
    void sessionNotKept(const QString& title, const QString& reason);

private:
    void setIsLoadingUser(bool loading);
    void setProfileNames(std::optional<ProfileNames> names);
    void applyMeResponse(const MeResponse& reply);
    // The current user with up to `attempts` tries, applied when it arrives.
    enum class MeFetch { applied, rejected, failed, stale };
    QCoro::Task<MeFetch> fetchMe(int attempts);
    void keepCreditsFresh(bool keep);
    void refreshCreditsIfStale();
    // Whatever was started for the account before is dropped.
    void dropPending();
    // After a sign-in: whether the session cookies reached the keyring and the settings their file.
    QCoro::Task<> checkSessionKept();
    // Copies the client's session cookies into the keyring item (none without a client); the caller holds
    // the session cookie lock.
    void saveCookies();
    void noteServiceUnreachable();
    void noteServiceReached();
    // After the service was out of reach: the user and the lists, which may have failed to load.
    QCoro::Task<> reloadAfterOutage();

    const AppStateServices& m_services;
    AccountLists m_lists;

    bool m_isLoggedIn = false;
    bool m_isRestoringSession = false;
    std::optional<AppUser> m_currentUser;
    bool m_isLoadingUser = false;
    std::optional<QString> m_authNotice;
    std::optional<ProfileNames> m_profileNames;
    bool m_keepingCreditsFresh = false;
    int m_creditRefreshIntervalMs = creditRefreshIntervalMs;
    int m_firstAnswerWaitMs = firstAnswerWaitMs;
    // Since the credits were last asked for; invalid before the first time.
    QElapsedTimer m_creditsAsked;

    // Raised at every sign-out: whatever was started for the account before it is dropped.
    quint64 m_sessionGeneration = 0;
    bool m_saidSessionNotKept = false;
    bool m_saidUnreachable = false;
    // A request failed to reach the service since the account last loaded.
    bool m_missedService = false;
    bool m_reloadingAfterOutage = false;
};

} // namespace quorlai
