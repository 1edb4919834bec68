#pragma once

#include "agent/history/CodingActionNotifying.h"
#include "agent/history/CodingSessionArchive.h"
#include "agent/session/AgentRunStatus.h"
#include "agent/workspace/WorkspaceScope.h"

#include <QFuture>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorlai {

class AgentSession;

// Every local coding session of the app, grouped by project folder, with their counts and badge, the
// selection of each folder and the archive file they are saved in. GUI thread.
//
// The archive is read off the GUI thread when the store is made; the store publishes the archived
// sessions once it is loaded (`isLoaded`). Saves are coalesced and written off the GUI thread, one at
// a time, and none is written before the archive is loaded; the save at quit is synchronous.
class CodingSessionStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoaded READ isLoaded NOTIFY loadedChanged)
    Q_PROPERTY(int runningCount READ runningCount NOTIFY countsChanged)
    Q_PROPERTY(int awaitingApprovalCount READ awaitingApprovalCount NOTIFY countsChanged)
    Q_PROPERTY(int failedCount READ failedCount NOTIFY countsChanged)
    Q_PROPERTY(int completedCount READ completedCount NOTIFY countsChanged)

public:
    using SessionFactory =
        std::function<AgentSession*(const QUuid& id, const WorkspaceScope& scope, const QString& title)>;
    static constexpr int maxSessionsPerProject = 6;

    CodingSessionStore(SessionFactory makeSession, CodingSessionArchive archive,
                       std::shared_ptr<CodingActionNotifying> notifier, QObject* parent = nullptr);
    ~CodingSessionStore() override;

    bool isLoaded() const { return m_loaded; }
    const std::vector<AgentSession*>& sessions() const { return m_sessions; }
    int runningCount() const { return m_runningCount; }
    int awaitingApprovalCount() const { return m_awaitingApprovalCount; }
    int failedCount() const { return m_failedCount; }
    int completedCount() const { return m_completedCount; }
    std::optional<AgentStatusBadge> badge() const { return m_badge; }
    const QMap<QString, QUuid>& selectedSessionID() const { return m_selectedSessionID; }

    std::vector<AgentSession*> sessionsForProject(const QString& project) const;
    AgentSession* selectedSession(const QString& project) const;
    int runningSessionCount(const QString& project) const;
    std::optional<AgentStatusBadge> badgeForProject(const QString& project) const;
    bool hasOtherRunningSession(const QString& folder, const AgentSession* excluding) const;

    // The sessions rebuilt now. Before the archive is loaded the folder is remembered and its sessions
    // are rebuilt (and sessionsChanged sent) as soon as it is.
    std::vector<AgentSession*> restoreSessions(const QString& project);
    AgentSession* createSession(const QString& project);
    void rememberSelection(AgentSession* session);
    void closeSession(AgentSession* session);
    void closeProject(const QString& project);
    void stopAllSessions();
    // Stops and forgets every live session; the archive file keeps them for the account.
    void signOutReset();
    // The account now signed in (its id). The archive of another account is set aside for it and
    // this account's own, kept aside earlier, comes back.
    void accountSignedIn(const QString& accountId);
    void requestNotificationAuthorizationIfNeeded();

    // Schedules a save of the whole archive (coalesced, written in the background).
    void persist();
    // Writes the archive now, on this thread (quit); waits for the archive to be loaded first.
    void persistNow();
    // True while a background save is scheduled or being written.
    bool isSaving() const { return m_saveScheduled || m_saveRunning || m_saveWhenLoaded; }
    QString nextSessionTitle(const QString& project) const;

Q_SIGNALS:
    void loadedChanged();
    void sessionsChanged();
    void countsChanged();
    void badgeChanged();
    void selectionChanged();
    // A background save finished.
    void saved();
    // A background save could not be written (the file keeps what it had); `reason` is a sentence.
    void saveFailed(const QString& reason);

private:
    void finishLoading(const CodingSessionArchiveContents& contents);
    void takeIn(const CodingSessionArchiveContents& contents);
    // Shuts every session down, writes the archive and leaves the store holding only what it wrote.
    void stopAndStore();
    void observe(AgentSession* session);
    void notifyApprovalIfNeeded(AgentSession* session);
    void recount();
    CodingSessionArchiveContents contents() const;
    void writeInBackground();
    void removeSession(AgentSession* session);

    std::vector<AgentSession*> m_sessions;
    int m_runningCount = 0;
    int m_awaitingApprovalCount = 0;
    int m_failedCount = 0;
    int m_completedCount = 0;
    std::optional<AgentStatusBadge> m_badge;
    QMap<QString, QUuid> m_selectedSessionID;
    SessionFactory m_makeSession;
    CodingSessionArchive m_archive;
    std::shared_ptr<CodingActionNotifying> m_notifier;
    QSet<QUuid> m_awaitingApprovalSessions;
    bool m_didRequestNotificationAuthorization = false;
    QMap<QString, std::vector<CodingSessionSnapshot>> m_pending;
    QMap<QString, QUuid> m_archivedSelection;
    QSet<QString> m_restoredProjects;
    bool m_saveScheduled = false;
    bool m_saveRunning = false;
    bool m_saveAgain = false;
    QFuture<FileWriteResult> m_saveFuture;
    // The archive's owner as last set, and its write.
    std::optional<QString> m_owner;
    QFuture<void> m_ownerWrite;
    bool m_loaded = false;
    QFuture<CodingSessionArchiveContents> m_loadFuture;
    // Asked for before the archive was loaded.
    QStringList m_restoreWhenLoaded;
    bool m_saveWhenLoaded = false;
};

} // namespace quorlai
