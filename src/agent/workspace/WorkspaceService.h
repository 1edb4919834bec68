#pragma once

#include "agent/workspace/RecentWorkspace.h"
#include "agent/workspace/WorkspaceScope.h"
#include "base/SettingKey.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QStringList>
#include <optional>

namespace quorlai {

// The project folders open on the Code surface, the active one, and the recently opened ones. Open
// folders are remembered as absolute paths in user defaults and checked again when restored. Lives
// on the main thread. chooseFolders asks the platform's folder chooser, which the screens install.
class WorkspaceService : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList projectRoots READ projectRoots NOTIFY projectsChanged)
    Q_PROPERTY(QString activeProjectID READ activeProjectID NOTIFY activeProjectIDChanged)
    Q_PROPERTY(QStringList recentPaths READ recentPaths NOTIFY recentsChanged)
    Q_PROPERTY(QString restoreFailure READ restoreFailure NOTIFY restoreFailureChanged)

public:
    static constexpr int maxRecents = 10;
    static inline const QString bookmarksKey = QString::fromLatin1(settingnames::workspaceBookmarks);
    static inline const QString legacyBookmarkKey =
        QString::fromLatin1(settingnames::legacyWorkspaceBookmark);
    static inline const QString activeProjectKey = QStringLiteral("workspace.activeProject");
    static inline const QString recentsKey = QString::fromLatin1(settingnames::workspaceRecents);

    // Why `folder` cannot be a project: it is the home folder or one that holds it, whose shell start
    // files, autostart entries and app settings the assistant could change. Absent when it can.
    static std::optional<QString> refusalReason(const QString& folder);

    // Reads the recents; folders are reopened only by restoreProjects.
    explicit WorkspaceService(QObject* parent = nullptr);

    const QList<WorkspaceScope>& projects() const { return m_projects; }
    QStringList projectRoots() const;
    // The root path of the active project; empty when none is set.
    QString activeProjectID() const { return m_activeProjectID; }
    const QList<RecentWorkspace>& recents() const { return m_recents; }
    QStringList recentPaths() const;
    // The sentence of the last problem restoring or opening a folder; empty when there is none.
    QString restoreFailure() const { return m_restoreFailure; }

    // Reopens the stored folders once, when nothing is open yet.
    void restoreProjects();
    // Opens a folder (an absolute path) as a project, makes it active and records it as recent. A
    // folder refusalReason refuses is not opened: its sentence becomes the restore failure.
    WorkspaceScope addProject(const QString& folder);
    // Opens the folders in order; the last one becomes active.
    QList<WorkspaceScope> addProjects(const QStringList& folders);
    // What the folder chooser hands over once the user confirmed: empty when nothing was chosen.
    QList<WorkspaceScope> openChosenFolders(const QStringList& folders) { return addProjects(folders); }
    // Shows the folder chooser (several folders at once) and opens every folder confirmed, the last
    // one active; the projects opened, in the chooser's order, or none when the user cancelled.
    QCoro::Task<QList<WorkspaceScope>> chooseFolders();
    void removeProject(const WorkspaceScope& scope);
    void setActiveProject(const WorkspaceScope& scope);
    std::optional<WorkspaceScope> activeProject() const;
    bool isActive(const WorkspaceScope& scope) const;

Q_SIGNALS:
    void projectsChanged();
    void activeProjectIDChanged();
    void recentsChanged();
    void restoreFailureChanged();

private:
    void setActiveProjectID(const QString& id);
    void setRestoreFailure(const QString& text);
    void recordRecent(const QString& path);
    void saveRecents();
    void saveBookmarks();
    QList<RecentWorkspace> loadRecents() const;

    QList<WorkspaceScope> m_projects;
    QString m_activeProjectID;
    QList<RecentWorkspace> m_recents;
    QString m_restoreFailure;
};

} // namespace quorlai
