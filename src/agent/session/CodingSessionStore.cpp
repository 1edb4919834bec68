/*
 * Keeps the app's coding sessions in two forms: live ones in m_sessions, and archived snapshots
 * not yet opened in m_pending. The archive is loaded on a worker and sorted into m_pending by
 * project, and restoreSessions() turns a project's newest snapshots into live sessions. Signals
 * from live sessions lead to a recount and a save, and each save writes both forms together, so a
 * session missing from both drops out of the file. Until m_loaded is set, restores and saves are
 * noted and carried out afterwards. Signing in with another account stores everything, swaps the
 * archive and fills m_pending again.
 */
#include "agent/session/CodingSessionStore.h"

#include "agent/process/ChildProcessRegistry.h"
#include "agent/session/AgentRunLoop.h"
#include "agent/session/AgentSession.h"
#include "agent/session/ApprovalQueue.h"
#include "agent/session/SessionState.h"
#include "agent/session/WorktreeController.h"
#include "platform/AppDataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFutureWatcher>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent>
#include <algorithm>

namespace quorlai {

namespace {

// A session without a scope has no path. It matches no project in sessionsForProject(), though it
// still counts in the totals and is saved.
std::optional<QString> projectPath(const AgentSession* session) {
    if (!session->state().scope())
        return std::nullopt;
    return session->state().scope()->root();
}

} // namespace

CodingSessionStore::CodingSessionStore(SessionFactory makeSession, CodingSessionArchive archive,
                                       std::shared_ptr<CodingActionNotifying> notifier, QObject* parent)
    : QObject(parent), m_makeSession(std::move(makeSession)), m_archive(std::move(archive)),
      m_notifier(std::move(notifier)) {
    // A long archive would hold up the window: it is read and decoded on a worker thread.
    m_loadFuture = QtConcurrent::run(
        [file = m_archive] { return file.load().value_or(CodingSessionArchiveContents::empty()); });
    // The worker has its own copy of the archive, so it touches no member of the store. The result
    // is taken in on the store's thread.
    auto* watcher = new QFutureWatcher<CodingSessionArchiveContents>(this);
    connect(watcher, &QFutureWatcher<CodingSessionArchiveContents>::finished, this, [this, watcher] {
        watcher->deleteLater();
        // Already taken in by a save at quit, or thrown away by a sign-out.
        if (!m_loaded)
            finishLoading(m_loadFuture.result());
    });
    // The future is set after the signal is connected, so a load that ends quickly is not missed.
    watcher->setFuture(m_loadFuture);
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QPointer<CodingSessionStore> self(this);
        // The event loop is ending, so a save scheduled with a timer might not run any more. This
        // one is written before the handler goes on.
        connect(app, &QCoreApplication::aboutToQuit, this, [self] {
            if (self)
                self->persistNow();
            ChildProcessRegistry::shared().killAll();
        });
    }
}

// Reached from the watcher or from persistNow(), whichever comes first. m_loaded must be set
// before the loop below, since restoreSessions() would otherwise just put the folders back on the
// waiting list.
void CodingSessionStore::finishLoading(const CodingSessionArchiveContents& contents) {
    takeIn(contents);
    m_loaded = true;
    Q_EMIT loadedChanged();
    for (const QString& project : std::exchange(m_restoreWhenLoaded, {}))
        restoreSessions(project);
    if (std::exchange(m_saveWhenLoaded, false))
        persist();
}

// Adds to m_pending without clearing it, so a caller that replaces the contents must empty the
// maps first or sessions appear twice. Each group is sorted oldest first, because
// restoreSessions() takes the newest from the end. Selections wait in m_archivedSelection until
// their project is restored.
void CodingSessionStore::takeIn(const CodingSessionArchiveContents& contents) {
    for (const CodingSessionSnapshot& snapshot : contents.sessions)
        m_pending[snapshot.projectPath].push_back(snapshot);
    for (auto& group : m_pending) {
        std::stable_sort(group.begin(), group.end(),
                         [](const auto& a, const auto& b) { return a.updatedAt < b.updatedAt; });
    }
    for (auto it = contents.selectedSessionID.begin(); it != contents.selectedSessionID.end(); ++it)
        m_archivedSelection.insert(it.key(), it.value());
}

CodingSessionStore::~CodingSessionStore() {
    // The sessions are children of the store and are deleted by QObject's destructor, after the
    // store's own members are gone. Signals they send while ending must not reach its slots.
    for (AgentSession* session : m_sessions)
        session->disconnect(this);
    m_ownerWrite.waitForFinished();
}

std::vector<AgentSession*> CodingSessionStore::sessionsForProject(const QString& project) const {
    std::vector<AgentSession*> result;
    for (AgentSession* session : m_sessions) {
        if (projectPath(session) == project)
            result.push_back(session);
    }
    return result;
}

// Falls back to the project's first session when the stored id belongs to no live one, and to null
// when the project has none. The fallback is not written to m_selectedSessionID.
AgentSession* CodingSessionStore::selectedSession(const QString& project) const {
    const auto sessions = sessionsForProject(project);
    if (const auto it = m_selectedSessionID.find(project); it != m_selectedSessionID.end()) {
        for (AgentSession* session : sessions)
            if (session->id() == *it)
                return session;
    }
    return sessions.empty() ? nullptr : sessions.front();
}

int CodingSessionStore::runningSessionCount(const QString& project) const {
    const auto sessions = sessionsForProject(project);
    return int(
        std::count_if(sessions.begin(), sessions.end(), [](auto* s) { return s->runner().isRunning(); }));
}

std::optional<AgentStatusBadge> CodingSessionStore::badgeForProject(const QString& project) const {
    std::vector<AgentStatusBadge> badges;
    for (AgentSession* session : sessionsForProject(project))
        if (auto badge = session->statusBadge())
            badges.push_back(*badge);
    return combined(badges);
}

// A session occupies both its effective folder and its own project folder. If it belongs to /a but
// works in /b, it counts as running for either one. Paths are resolved first, so two spellings of
// the same folder match.
bool CodingSessionStore::hasOtherRunningSession(const QString& folder, const AgentSession* excluding) const {
    const QString target = resolvedFolderPath(folder);
    for (AgentSession* session : m_sessions) {
        if (session == excluding || !session->runner().isRunning())
            continue;
        if (auto effective = session->git().effectiveScope();
            effective && resolvedFolderPath(effective->root()) == target)
            return true;
        if (session->state().scope() && resolvedFolderPath(session->state().scope()->root()) == target)
            return true;
    }
    return false;
}

std::vector<AgentSession*> CodingSessionStore::restoreSessions(const QString& project) {
    if (!m_loaded) {
        if (!m_restoreWhenLoaded.contains(project))
            m_restoreWhenLoaded.append(project);
        return {};
    }
    if (m_restoredProjects.contains(project))
        return {};
    // A second call for the project returns nothing until closeProject() or stopAndStore() clears
    // this mark.
    m_restoredProjects.insert(project);
    std::vector<CodingSessionSnapshot> list = m_pending.take(project);
    // The archived selection is used up here. It takes effect further down only if its session is
    // among those rebuilt.
    const std::optional<QUuid> archived = m_archivedSelection.contains(project)
                                              ? std::optional(m_archivedSelection.take(project))
                                              : std::nullopt;
    if (list.empty())
        return {};
    // The newest sessions come back; the older ones stay in the file, untouched.
    const std::size_t keep = std::min<std::size_t>(list.size(), maxSessionsPerProject);
    // The group is sorted oldest first, so the newest are at the end. With 8 snapshots and a limit
    // of 6, the last 6 are rebuilt and the first 2 go back to m_pending, where contents() still
    // finds them for the next save.
    std::vector<CodingSessionSnapshot> restored(list.end() - qsizetype(keep), list.end());
    list.erase(list.end() - qsizetype(keep), list.end());
    if (!list.empty())
        m_pending.insert(project, list);
    std::vector<AgentSession*> result;
    for (const CodingSessionSnapshot& snapshot : restored) {
        AgentSession* session = m_makeSession(snapshot.id, WorkspaceScope(project), snapshot.title);
        session->setParent(this);
        // Restoring comes before observe(), so signals sent meanwhile cause no recount or save for
        // each session. One of each follows after the loop.
        session->restore(snapshot);
        m_sessions.push_back(session);
        observe(session);
        result.push_back(session);
    }
    if (archived &&
        std::any_of(result.begin(), result.end(), [&](auto* s) { return s->id() == *archived; })) {
        m_selectedSessionID[project] = *archived;
        Q_EMIT selectionChanged();
    }
    Q_EMIT sessionsChanged();
    recount();
    persist();
    return result;
}

// Gives the lowest number not in use among the project's live sessions: with "Session 1" and
// "Session 3" open, the next is "Session 2".
QString CodingSessionStore::nextSessionTitle(const QString& project) const {
    QSet<QString> titles;
    for (AgentSession* session : sessionsForProject(project))
        titles.insert(session->state().title());
    for (int n = 1;; ++n) {
        const QString title = QStringLiteral("Session %1").arg(n);
        if (!titles.contains(title))
            return title;
    }
}

AgentSession* CodingSessionStore::createSession(const QString& project) {
    const QUuid id = QUuid::createUuid();
    AgentSession* session = m_makeSession(id, WorkspaceScope(project), nextSessionTitle(project));
    session->setParent(this);
    m_sessions.push_back(session);
    observe(session);
    // The new session is selected before any signal goes out, so a listener to sessionsChanged
    // already finds it as the selected one.
    m_selectedSessionID[project] = id;
    Q_EMIT sessionsChanged();
    Q_EMIT selectionChanged();
    recount();
    persist();
    return session;
}

// Schedules no save itself; the selection goes into the file with the next one.
void CodingSessionStore::rememberSelection(AgentSession* session) {
    if (auto path = projectPath(session)) {
        m_selectedSessionID[*path] = session->id();
        Q_EMIT selectionChanged();
    }
}

void CodingSessionStore::observe(AgentSession* session) {
    QPointer<CodingSessionStore> self(this);
    QPointer<AgentSession> weak(session);
    // Drops earlier connections, so observing a session twice does not make its signals count
    // double.
    session->disconnect(this);
    connect(session, &AgentSession::activityDidChange, this, [self, weak] {
        if (self && weak) {
            self->notifyApprovalIfNeeded(weak);
            self->recount();
        }
    });
    connect(session, &AgentSession::persistenceDidChange, this, [self] {
        if (self)
            self->persist();
    });
    // This is a plain callback, which disconnect() does not remove. The QPointer makes it answer
    // false once the store is gone.
    session->otherRunningSessionCheck = [self](const QString& folder, const AgentSession* excluding) {
        return self && self->hasOtherRunningSession(folder, excluding);
    };
}

// Sends one notification per stretch of waiting, however often the session reports activity. The
// id is forgotten when a report finds nothing pending, and the next request then notifies again. A
// request that replaces another without such a report in between sends none.
void CodingSessionStore::notifyApprovalIfNeeded(AgentSession* session) {
    if (!session->approvals().pending()) {
        m_awaitingApprovalSessions.remove(session->id());
        return;
    }
    if (m_awaitingApprovalSessions.contains(session->id()))
        return;
    m_awaitingApprovalSessions.insert(session->id());
    if (m_notifier) {
        const QString project = session->state().scope() ? QDir(session->state().scope()->root()).dirName()
                                                         : QStringLiteral("your project");
        m_notifier->postApprovalNotification(session->id(), session->state().title(), project,
                                             *session->approvals().pending());
    }
}

// Counts everything afresh, so it can be called after any change without knowing what changed. One
// session may be both running and awaiting approval. All four counts are stored before
// countsChanged, so a listener never reads a mix of old and new.
void CodingSessionStore::recount() {
    int running = 0, awaiting = 0, failed = 0, completed = 0;
    std::vector<AgentStatusBadge> badges;
    for (AgentSession* session : m_sessions) {
        running += session->runner().isRunning() ? 1 : 0;
        awaiting += session->approvals().pending() ? 1 : 0;
        failed += session->status() == AgentRunStatus::failed ? 1 : 0;
        completed += session->status() == AgentRunStatus::succeeded ? 1 : 0;
        if (auto badge = session->statusBadge())
            badges.push_back(*badge);
    }
    const bool countsDiffer = running != m_runningCount || awaiting != m_awaitingApprovalCount ||
                              failed != m_failedCount || completed != m_completedCount;
    m_runningCount = running;
    m_awaitingApprovalCount = awaiting;
    m_failedCount = failed;
    m_completedCount = completed;
    if (countsDiffer)
        Q_EMIT countsChanged();
    const auto badge = combined(badges);
    if (badge != m_badge) {
        m_badge = badge;
        Q_EMIT badgeChanged();
    }
}

// The whole state as it goes into the file. A live session that gives no snapshot is left out.
CodingSessionArchiveContents CodingSessionStore::contents() const {
    CodingSessionArchiveContents result;
    for (AgentSession* session : m_sessions)
        if (auto snapshot = session->makeSnapshot())
            result.sessions.append(*snapshot);
    // Snapshots not opened yet must go along, since each save replaces the archive's contents and
    // would otherwise lose them.
    for (const auto& group : m_pending)
        for (const auto& snapshot : group)
            result.sessions.append(snapshot);
    result.selectedSessionID = m_selectedSessionID;
    // A live selection wins over the archived one of the same project.
    for (auto it = m_archivedSelection.begin(); it != m_archivedSelection.end(); ++it)
        if (!result.selectedSessionID.contains(it.key()))
            result.selectedSessionID.insert(it.key(), it.value());
    return result;
}

void CodingSessionStore::persist() {
    // A save before the archive is in would drop every session not yet taken from it.
    if (!m_loaded) {
        m_saveWhenLoaded = true;
        return;
    }
    if (m_saveScheduled)
        return;
    m_saveScheduled = true;
    // Every change within one turn of the event loop becomes one save.
    QTimer::singleShot(0, this, [this] {
        m_saveScheduled = false;
        // One write runs at a time. Any number of changes during it set the same flag and lead to
        // a single further write, which picks up the state at that moment.
        if (m_saveRunning) {
            m_saveAgain = true;
            return;
        }
        writeInBackground();
    });
}

// The contents are gathered here, on the store's thread, and the worker gets copies, so it never
// reads a session while it changes.
void CodingSessionStore::writeInBackground() {
    m_saveRunning = true;
    const CodingSessionArchiveContents data = contents();
    const CodingSessionArchive archive = m_archive;
    auto* watcher = new QFutureWatcher<FileWriteResult>(this);
    connect(watcher, &QFutureWatcher<FileWriteResult>::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_saveRunning = false;
        if (const FileWriteResult result = watcher->result(); !result.ok())
            Q_EMIT saveFailed(result.reason());
        // With another write due, saved() waits for the last one of the chain. It is also sent
        // after a failed write, following saveFailed, so it marks the end of saving and not its
        // success.
        if (std::exchange(m_saveAgain, false)) {
            writeInBackground();
            return;
        }
        Q_EMIT saved();
    });
    m_saveFuture = QtConcurrent::run([archive, data] { return archive.save(data); });
    watcher->setFuture(m_saveFuture);
}

void CodingSessionStore::persistNow() {
    // Blocks until the worker has read the archive. The watcher's own signal comes later, finds
    // m_loaded set and does nothing.
    if (!m_loaded)
        finishLoading(m_loadFuture.result());
    // The watcher of a write still running may report after this call. With the flag cleared it
    // starts no further write.
    m_saveAgain = false;
    // An older background write must not land after this one.
    m_saveFuture.waitForFinished();
    m_ownerWrite.waitForFinished();
    m_archive.save(contents());
}

// Only takes the session off the lists; signals, recount and save are left to the caller. Deletion
// is deferred, because callers and code further up the stack may still use the pointer.
void CodingSessionStore::removeSession(AgentSession* session) {
    session->disconnect(this);
    m_sessions.erase(std::remove(m_sessions.begin(), m_sessions.end(), session), m_sessions.end());
    m_awaitingApprovalSessions.remove(session->id());
    session->deleteLater();
}

void CodingSessionStore::closeSession(AgentSession* session) {
    const auto path = projectPath(session);
    const QUuid id = session->id();
    session->approvals().denyAll(false);
    session->shutdown();
    removeSession(session);
    Q_EMIT sessionsChanged();
    // Only closing the selected session moves the selection, to the project's first remaining one,
    // or drops it when none is left.
    if (path && m_selectedSessionID.value(*path) == id) {
        const auto remaining = sessionsForProject(*path);
        if (remaining.empty())
            m_selectedSessionID.remove(*path);
        else
            m_selectedSessionID[*path] = remaining.front()->id();
        Q_EMIT selectionChanged();
    }
    recount();
    persist();
}

void CodingSessionStore::closeProject(const QString& project) {
    // sessionsForProject() returns its own list, so removeSession() can edit m_sessions during the
    // loop. The closed sessions are then in neither m_sessions nor m_pending, and the save below
    // leaves them out of the archive.
    for (AgentSession* session : sessionsForProject(project)) {
        session->shutdown();
        removeSession(session);
    }
    m_selectedSessionID.remove(project);
    // Archived sessions that were never opened here stay in the archive: closing a folder asks only
    // about the sessions it shows, and these come back when the folder is opened again.
    m_restoreWhenLoaded.removeAll(project);
    // Without this, opening the folder again would restore nothing.
    m_restoredProjects.remove(project);
    Q_EMIT sessionsChanged();
    Q_EMIT selectionChanged();
    recount();
    persist();
}

// Ends the runs but keeps the sessions open and listed. Waiting approvals are denied first, so no
// tool call is left suspended on an answer.
void CodingSessionStore::stopAllSessions() {
    for (AgentSession* session : m_sessions) {
        session->approvals().denyAll(false);
        if (session->runner().isRunning())
            session->runner().stop();
    }
    recount();
    persist();
}

void CodingSessionStore::stopAndStore() {
    for (AgentSession* session : m_sessions) {
        session->approvals().denyAll(false);
        session->shutdown();
    }
    // Folders asked for before the archive was in are not opened on the way out.
    m_restoreWhenLoaded.clear();
    persistNow();
    // Taken while the sessions are still live, since contents() makes their snapshots from them.
    const CodingSessionArchiveContents stored = contents();
    // A copy, because removeSession() erases from m_sessions.
    const auto sessions = m_sessions;
    for (AgentSession* session : sessions)
        removeSession(session);
    m_sessions.clear();
    m_selectedSessionID.clear();
    // takeIn() appends, and `stored` already includes these snapshots and selections, so they are
    // cleared to avoid duplicates. With m_restoredProjects empty as well, restoreSessions() can
    // rebuild each project from what was just stored.
    m_pending.clear();
    m_archivedSelection.clear();
    m_restoredProjects.clear();
    m_awaitingApprovalSessions.clear();
    takeIn(stored);
    Q_EMIT sessionsChanged();
    Q_EMIT selectionChanged();
    recount();
}

void CodingSessionStore::signOutReset() {
    // A sign-out, or a sign-in the service no longer accepts, must not cost the account its runs,
    // checkpoints and reviews: they stay in the file until another account signs in.
    stopAndStore();
}

// There are three cases: the same owner changes nothing, another owner swaps the archives, and no
// owner at all keeps the present sessions and claims the file.
void CodingSessionStore::accountSignedIn(const QString& accountId) {
    const QString key = CodingSessionArchive::accountKey(accountId);
    // The owner last set is known here even while its write is still under way.
    const std::optional<QString> owner = m_owner ? m_owner : m_archive.owner();
    if (owner == key)
        return;
    if (owner) {
        // The previous account's sessions must be in the file before switchOwner() sets it aside.
        // stopAndStore() also waits for an unfinished load and leaves those sessions in m_pending,
        // so both maps are emptied before the new account's archive is taken in.
        stopAndStore();
        m_pending.clear();
        m_archivedSelection.clear();
        m_archive.switchOwner(*owner, key);
        takeIn(m_archive.load().value_or(CodingSessionArchiveContents::empty()));
        Q_EMIT sessionsChanged();
    }
    // A file from before accounts were told apart belongs to whoever signs in first. The owner is written
    // off the main thread, since the write waits on the disk and a first start's lists wait for this
    // sign-in; each write waits for the one before, so the last owner set is the one on the disk.
    m_ownerWrite.waitForFinished();
    m_owner = key;
    m_ownerWrite = QtConcurrent::run([archive = m_archive, key] { archive.setOwner(key); });
}

void CodingSessionStore::requestNotificationAuthorizationIfNeeded() {
    if (m_didRequestNotificationAuthorization)
        return;
    // Set even when there is no notifier, so the question is put at most once in the store's
    // lifetime.
    m_didRequestNotificationAuthorization = true;
    if (m_notifier)
        m_notifier->requestAuthorizationIfNeeded();
}

} // namespace quorlai
