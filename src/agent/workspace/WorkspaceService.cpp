/*
 * Keeps the open project folders, the active one and the recent ones, and writes each of the three
 * to user defaults as it changes. Folders from the chooser, from a list or from the stored
 * bookmarks all pass through addProject, which refuses the home folder and its parents and merges
 * duplicates. A project is known by its root path, which doubles as the active project's ID. The
 * constructor loads only the recents, so restoreProjects has to run before the first addProject:
 * it does nothing once a project is open, and addProject replaces the stored list.
 */
#include "agent/workspace/WorkspaceService.h"

#include "platform/FolderChooser.h"
#include "start/UserDefaults.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace quorlai {

namespace {

// A stored list of paths; tolerant of the shapes QSettings gives back (a list, a single value).
std::optional<QStringList> storedPaths(const QVariant& value) {
    if (!value.isValid())
        return std::nullopt;
    // A lone string becomes a list of one path, so callers handle a single shape.
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray)
        return QStringList{value.toString()};
    if (!value.canConvert<QVariantList>())
        return std::nullopt;
    QStringList paths;
    for (const QVariant& element : value.toList()) {
        // One element of another type makes the whole value unreadable, rather than yielding a
        // partial list.
        if (element.typeId() != QMetaType::QString && element.typeId() != QMetaType::QByteArray)
            return std::nullopt;
        paths.append(element.toString());
    }
    return paths;
}

} // namespace

WorkspaceService::WorkspaceService(QObject* parent) : QObject(parent), m_recents(loadRecents()) {}

QStringList WorkspaceService::projectRoots() const {
    QStringList roots;
    for (const WorkspaceScope& scope : m_projects)
        roots.append(scope.root());
    return roots;
}

QStringList WorkspaceService::recentPaths() const {
    QStringList paths;
    for (const RecentWorkspace& recent : m_recents)
        paths.append(recent.path);
    return paths;
}

void WorkspaceService::setActiveProjectID(const QString& id) {
    if (id.isEmpty())
        UserDefaults::remove(activeProjectKey);
    else
        UserDefaults::setValue(activeProjectKey, id);
    // The stored entry is written even when the ID is unchanged; only the signal depends on a real
    // change.
    if (m_activeProjectID == id)
        return;
    m_activeProjectID = id;
    Q_EMIT activeProjectIDChanged();
}

void WorkspaceService::setRestoreFailure(const QString& text) {
    if (m_restoreFailure == text)
        return;
    m_restoreFailure = text;
    Q_EMIT restoreFailureChanged();
}

std::optional<QString> WorkspaceService::refusalReason(const QString& folder) {
    const QString home = QFileInfo(QDir::homePath()).canonicalFilePath();
    // Canonical paths resolve symbolic links, so a link to the home folder is refused too. A path
    // that does not exist gives an empty string and is not refused here.
    const QString chosen = QFileInfo(folder).canonicalFilePath();
    if (home.isEmpty() || chosen.isEmpty())
        return std::nullopt;
    // With home at /home/user, "/home" matches through "/home/" while "/home/us" does not, thanks
    // to the added slash. The root needs its own test, since "/" plus a slash would be "//".
    const bool holdsHome = chosen == QLatin1String("/") || home.startsWith(chosen + QLatin1Char('/'));
    if (chosen != home && !holdsHome)
        return std::nullopt;
    // Both values go into one arg call, so a folder name that contains "%2" is not itself filled
    // in.
    return QStringLiteral(
               "“%1” can’t be opened as a project: it %2 your home folder, whose start-up files and "
               "settings the assistant could change. Choose a project folder inside it.")
        .arg(chosen == home ? QFileInfo(chosen).fileName() : chosen,
             chosen == home ? QStringLiteral("is") : QStringLiteral("holds"));
}

WorkspaceScope WorkspaceService::addProject(const QString& folder) {
    const WorkspaceScope scope(folder);
    if (const std::optional<QString> refusal = refusalReason(scope.root())) {
        setRestoreFailure(*refusal);
        return scope;
    }
    setRestoreFailure(QString());
    // A root appears in the list once: opening it again only makes it active and moves it to the
    // front of the recents.
    for (const WorkspaceScope& open : m_projects) {
        if (open.root() == scope.root()) {
            setActiveProject(open);
            recordRecent(open.root());
            return open;
        }
    }
    m_projects.append(scope);
    // The list is announced before the active ID, so a listener that looks up the new ID finds its
    // project.
    Q_EMIT projectsChanged();
    setActiveProjectID(scope.root());
    saveBookmarks();
    recordRecent(scope.root());
    return scope;
}

QList<WorkspaceScope> WorkspaceService::addProjects(const QStringList& folders) {
    QList<WorkspaceScope> opened;
    for (const QString& folder : folders) {
        const WorkspaceScope scope = addProject(folder);
        // addProject returns a scope even for a refused folder; only membership in m_projects
        // shows that it was opened.
        if (m_projects.contains(scope))
            opened.append(scope);
    }
    if (!opened.isEmpty())
        setActiveProject(opened.last());
    return opened;
}

QCoro::Task<QList<WorkspaceScope>> WorkspaceService::chooseFolders() {
    QPointer<WorkspaceService> self(this);
    const QStringList chosen = co_await FolderChooser::chooseFolders(
        {QStringLiteral("Open Project"),
         QStringLiteral("Choose the project folders the assistant should work in.")});
    // The service may be destroyed while the chooser is open, so no member is touched after the
    // wait until the pointer is checked.
    if (!self)
        co_return QList<WorkspaceScope>();
    QStringList folders;
    for (const QString& path : chosen) {
        // The chooser hands back folders; anything else (a path gone meanwhile) is not a project.
        if (QFileInfo(path).isDir())
            folders.append(path);
    }
    co_return addProjects(folders);
}

void WorkspaceService::removeProject(const WorkspaceScope& scope) {
    const qsizetype index = m_projects.indexOf(scope);
    if (index < 0)
        return;
    m_projects.removeAt(index);
    Q_EMIT projectsChanged();
    if (m_activeProjectID == scope.root()) {
        // The neighbour before the removed project takes over. Removing active B from A, B, C
        // activates A; removing active A activates B, which has moved to index 0.
        if (m_projects.isEmpty())
            setActiveProjectID(QString());
        else
            setActiveProjectID(m_projects[index == 0 ? 0 : index - 1].root());
    }
    saveBookmarks();
}

void WorkspaceService::setActiveProject(const WorkspaceScope& scope) {
    if (m_projects.contains(scope))
        setActiveProjectID(scope.root());
}

// Falls back to the first project when no root matches the active ID, so the result is absent only
// when nothing is open.
std::optional<WorkspaceScope> WorkspaceService::activeProject() const {
    for (const WorkspaceScope& scope : m_projects) {
        if (scope.root() == m_activeProjectID)
            return scope;
    }
    if (m_projects.isEmpty())
        return std::nullopt;
    return m_projects.first();
}

bool WorkspaceService::isActive(const WorkspaceScope& scope) const {
    const std::optional<WorkspaceScope> active = activeProject();
    return active && active->root() == scope.root();
}

void WorkspaceService::recordRecent(const QString& path) {
    // Removing the old entry first keeps paths unique and gives a reopened folder a new time. With
    // ten entries stored, a new path makes eleven and the last, oldest one is cut.
    m_recents.removeIf([&](const RecentWorkspace& recent) { return recent.path == path; });
    m_recents.prepend({path, QDateTime::currentDateTimeUtc()});
    if (m_recents.size() > maxRecents)
        m_recents.resize(maxRecents);
    Q_EMIT recentsChanged();
    saveRecents();
}

void WorkspaceService::saveRecents() {
    UserDefaults::setValue(recentsKey, RecentWorkspace::encodeList(m_recents));
}

QList<RecentWorkspace> WorkspaceService::loadRecents() const {
    const QVariant stored = UserDefaults::value(recentsKey);
    if (stored.typeId() != QMetaType::QByteArray && stored.typeId() != QMetaType::QString)
        return {};
    const std::optional<QList<RecentWorkspace>> decoded = RecentWorkspace::decodeList(stored.toByteArray());
    QList<RecentWorkspace> existing;
    for (const RecentWorkspace& recent : decoded.value_or(QList<RecentWorkspace>())) {
        // Vanished folders are left out in memory only; the stored list is rewritten by the next
        // recordRecent.
        if (QFileInfo::exists(recent.path))
            existing.append(recent);
    }
    return existing;
}

void WorkspaceService::saveBookmarks() {
    const QStringList roots = projectRoots();
    if (roots.isEmpty())
        UserDefaults::remove(bookmarksKey);
    else
        UserDefaults::setValue(bookmarksKey, roots);
}

void WorkspaceService::restoreProjects() {
    if (!m_projects.isEmpty())
        return;
    // The legacy value is moved over only when the current key holds no readable list and the old
    // one holds exactly one path. Otherwise the old entry stays untouched.
    if (!storedPaths(UserDefaults::value(bookmarksKey)) && UserDefaults::contains(legacyBookmarkKey)) {
        if (const std::optional<QStringList> legacy = storedPaths(UserDefaults::value(legacyBookmarkKey));
            legacy && legacy->size() == 1) {
            UserDefaults::setValue(bookmarksKey, *legacy);
            UserDefaults::remove(legacyBookmarkKey);
        }
    }
    const std::optional<QStringList> stored = storedPaths(UserDefaults::value(bookmarksKey));
    if (!stored || stored->isEmpty())
        return;
    // Read before the loop, because every addProject below overwrites this key with the folder it
    // has just opened.
    const QString storedActive = UserDefaults::value(activeProjectKey).toString();
    QStringList failures;
    QList<WorkspaceScope> reopened;
    for (const QString& path : *stored) {
        // Stored paths are checked again: a folder may have been deleted, moved or replaced by a file.
        if (path.isEmpty() || !path.startsWith(QLatin1Char('/'))) {
            failures.append(QStringLiteral("A previous project folder could not be reopened."));
            continue;
        }
        const QFileInfo info(path);
        if (!info.exists() || !info.isDir()) {
            failures.append(QStringLiteral("%1 is no longer available.").arg(info.fileName()));
            continue;
        }
        // Checked here as well as in addProject so that the sentence joins the failures and the
        // folder stays out of reopened.
        if (const std::optional<QString> refusal = refusalReason(path)) {
            failures.append(*refusal);
            continue;
        }
        reopened.append(addProject(path));
    }
    // Set after the loop, since each successful addProject clears the failure text. One failure
    // shows its own sentence; three show "3 project folders could not be reopened."
    if (failures.size() == 1)
        setRestoreFailure(failures.first());
    else if (failures.size() > 1)
        setRestoreFailure(QStringLiteral("%1 project folders could not be reopened.").arg(failures.size()));
    for (const WorkspaceScope& scope : reopened) {
        if (scope.root() == storedActive)
            setActiveProject(scope);
    }
    if (!failures.isEmpty())
        qInfo() << "WorkspaceService:" << failures.size() << "stored project folders could not be reopened";
    // Writes back only what is open now, so folders that failed are not tried again at the next
    // restore.
    saveBookmarks();
}

} // namespace quorlai
