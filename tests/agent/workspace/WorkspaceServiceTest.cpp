/*
 * Checks how the open projects, the active one, the recents and the stored settings change
 * together as folders are opened, closed and restored. SetUp switches UserDefaults to a temporary
 * file, so a second WorkspaceService in one test acts as a restart of the app and knows just what
 * was stored. A folder that can't be opened is reported through restoreFailure, not by an
 * exception, so tests read that after the call.
 */
#include "agent/workspace/WorkspaceService.h"

#include "start/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorlai;

namespace {

class WorkspaceServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to run before a service is made, since services read and write these settings.
        UserDefaults::useTemporaryFileForTesting();
        // Project roots come back with links resolved, so the expected paths must start from a
        // resolved folder too.
        base = QFileInfo(m_dir.path()).canonicalFilePath();
    }

    // Creates the folder if needed and returns its path; a folder that exists already is no
    // failure.
    QString folder(const QString& name) {
        QDir().mkpath(base + QLatin1Char('/') + name);
        return base + QLatin1Char('/') + name;
    }
    // Reads the stored list and not the service's own, so a change that was never saved shows up.
    QStringList storedBookmarks() const {
        return UserDefaults::value(WorkspaceService::bookmarksKey).toStringList();
    }

    QTemporaryDir m_dir;
    QString base;
};

TEST_F(WorkspaceServiceTest, OpeningTheSameFolderTwiceKeepsOneProject) {
    WorkspaceService service;
    const QString app = folder(QStringLiteral("app"));
    const QString other = folder(QStringLiteral("other"));
    QFile::link(app, base + QStringLiteral("/alias"));
    service.addProject(app);
    service.addProject(other);
    // other/../alias folds to alias, a link to app. The path is resolved before it is compared
    // with the open projects, so app is found again.
    const WorkspaceScope again = service.addProject(base + QStringLiteral("/other/../alias"));
    EXPECT_EQ(again.root(), app);
    EXPECT_EQ(service.projectRoots(), (QStringList{app, other}));
    EXPECT_EQ(service.activeProjectID(), app);
    // Recents run from newest to oldest: other led after the second call, and opening app again
    // moved it back to the front without a second entry.
    EXPECT_EQ(service.recentPaths(), (QStringList{app, other}));
    EXPECT_EQ(storedBookmarks(), (QStringList{app, other}));
    EXPECT_EQ(UserDefaults::value(WorkspaceService::activeProjectKey).toString(), app);
}

// The home folder, or one that holds it, as the project would let the assistant change the shell's
// start files, autostart entries and the app's own settings: never opened, and said why.
TEST_F(WorkspaceServiceTest, TheHomeFolderAndThoseHoldingItAreNoProjects) {
    const QString home = folder(QStringLiteral("home/me"));
    const QString project = folder(QStringLiteral("home/me/project"));
    const QByteArray savedHome = qgetenv("HOME");
    // This changes the whole process, so the old value was saved first and is put back once
    // restoreProjects has run.
    qputenv("HOME", home.toLocal8Bit());
    WorkspaceService service;
    // The home folder, its parent, the file system root, and the home folder once more, written as
    // project/.. to hide its name.
    for (const QString& refused :
         {home, base + QStringLiteral("/home"), QStringLiteral("/"), project + QStringLiteral("/..")}) {
        SCOPED_TRACE(refused.toStdString());
        EXPECT_TRUE(service.openChosenFolders({refused}).isEmpty());
        service.addProject(refused);
        EXPECT_TRUE(service.projectRoots().isEmpty());
        EXPECT_TRUE(service.restoreFailure().contains(QStringLiteral("can’t be opened as a project")))
            << service.restoreFailure().toStdString();
    }
    // The last path tried ended in .. and the message still says me: it names the resolved folder.
    EXPECT_TRUE(service.restoreFailure().contains(
        QStringLiteral("“me” can’t be opened as a project: it is your home folder")))
        << service.restoreFailure().toStdString();
    // A folder below home may be opened, and that success clears the earlier message.
    EXPECT_EQ(service.openChosenFolders({project}).size(), 1);
    EXPECT_TRUE(service.restoreFailure().isEmpty());

    // A stored home folder is not reopened either.
    UserDefaults::setValue(WorkspaceService::bookmarksKey, QStringList{home, project});
    WorkspaceService restored;
    restored.restoreProjects();
    qputenv("HOME", savedHome);
    EXPECT_EQ(restored.projectRoots(), QStringList{project});
    EXPECT_TRUE(restored.restoreFailure().contains(QStringLiteral("it is your home folder")))
        << restored.restoreFailure().toStdString();
}

TEST_F(WorkspaceServiceTest, ChoosingSeveralFoldersActivatesTheLast) {
    WorkspaceService service;
    const QList<WorkspaceScope> opened = service.openChosenFolders(
        {folder(QStringLiteral("a")), folder(QStringLiteral("b")), folder(QStringLiteral("c"))});
    // Stops here on a wrong count, as opened[2] is read next.
    ASSERT_EQ(opened.size(), 3);
    EXPECT_EQ(service.activeProjectID(), opened[2].root());
    EXPECT_TRUE(service.isActive(opened[2]));
    EXPECT_TRUE(service.openChosenFolders({}).isEmpty());
}

TEST_F(WorkspaceServiceTest, ClosingProjectsMovesTheActiveOne) {
    WorkspaceService service;
    const QList<WorkspaceScope> p = service.addProjects(
        {folder(QStringLiteral("a")), folder(QStringLiteral("b")), folder(QStringLiteral("c"))});
    service.removeProject(p[2]);
    EXPECT_EQ(service.activeProjectID(), p[1].root());
    service.setActiveProject(p[0]);
    // The active project goes while another is open, so that one takes over instead of none being
    // active.
    service.removeProject(p[0]);
    EXPECT_EQ(service.activeProjectID(), p[1].root());
    service.removeProject(p[1]);
    EXPECT_FALSE(service.activeProject());
    // With no project left, both keys are removed, not stored as empty values.
    EXPECT_FALSE(UserDefaults::contains(WorkspaceService::activeProjectKey));
    EXPECT_FALSE(UserDefaults::contains(WorkspaceService::bookmarksKey));
    // Closing a project does not take it out of the recents.
    EXPECT_EQ(service.recents().size(), 3);
}

TEST_F(WorkspaceServiceTest, RecentsKeepTenAndHideDeletedFolders) {
    {
        // The block ends this service before the restart below, which then has just the stored
        // settings to go by.
        WorkspaceService service;
        // Eleven folders for ten places: p0, the oldest, drops out and p10 comes first.
        for (int i = 0; i < 11; ++i)
            service.addProject(folder(QStringLiteral("p%1").arg(i)));
        EXPECT_EQ(service.recents().size(), 10);
        EXPECT_EQ(service.recents().first().path, base + QStringLiteral("/p10"));
        EXPECT_FALSE(service.recentPaths().contains(base + QStringLiteral("/p0")));
    }
    QDir(base + QStringLiteral("/p5")).removeRecursively();
    WorkspaceService restarted;
    EXPECT_EQ(restarted.recents().size(), 9);
    EXPECT_FALSE(restarted.recentPaths().contains(base + QStringLiteral("/p5")));
    // A new service loads the recents by itself but opens no project; that takes restoreProjects.
    EXPECT_TRUE(restarted.projects().isEmpty());
}

TEST_F(WorkspaceServiceTest, RecentsAreStoredWithReferenceDateSeconds) {
    // 978307200 is the reference date in Unix seconds, so a time 100 seconds later is stored as
    // 100.0.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(978307200 + 100, Qt::UTC);
    const QByteArray bytes = RecentWorkspace::encodeList({{QStringLiteral("/x"), when}});
    EXPECT_EQ(bytes, QByteArray(R"([{"lastOpened":100.0,"path":"/x"}])"));
    EXPECT_EQ(RecentWorkspace::decodeList(bytes)->first().lastOpened, when);
    EXPECT_FALSE(RecentWorkspace::decodeList("not json"));
}

TEST_F(WorkspaceServiceTest, RestoreRechecksStoredFolders) {
    const QString a = folder(QStringLiteral("a"));
    const QString b = folder(QStringLiteral("b"));
    const QString gone = folder(QStringLiteral("app"));
    // The folder that will be missing stands between the others, so b shows that one failure does
    // not end the restore.
    UserDefaults::setValue(WorkspaceService::bookmarksKey, QStringList{a, gone, b});
    UserDefaults::setValue(WorkspaceService::activeProjectKey, a);
    QDir(gone).removeRecursively();
    WorkspaceService service;
    service.restoreProjects();
    EXPECT_EQ(service.projectRoots(), (QStringList{a, b}));
    EXPECT_EQ(service.activeProjectID(), a);
    EXPECT_EQ(service.restoreFailure(), QStringLiteral("app is no longer available."));
    // The stored list is written again without the missing folder.
    EXPECT_EQ(storedBookmarks(), (QStringList{a, b}));
    service.restoreProjects(); // already open: nothing happens
    EXPECT_EQ(service.projectRoots().size(), 2);
}

TEST_F(WorkspaceServiceTest, RestoreCountsFailuresAndMigratesTheOlderKey) {
    // A relative path and a folder that does not exist both fail. With more than one failure the
    // message gives their number instead of a name.
    UserDefaults::setValue(WorkspaceService::bookmarksKey,
                           QStringList{QStringLiteral("relative"), base + QStringLiteral("/nope")});
    WorkspaceService service;
    service.restoreProjects();
    EXPECT_EQ(service.restoreFailure(), QStringLiteral("2 project folders could not be reopened."));
    EXPECT_FALSE(UserDefaults::contains(WorkspaceService::bookmarksKey));

    const QString legacy = folder(QStringLiteral("legacy"));
    // The older key holds a single path, not a list. The newer key was removed just above, so this
    // is the only source.
    UserDefaults::setValue(WorkspaceService::legacyBookmarkKey, legacy);
    UserDefaults::setValue(WorkspaceService::activeProjectKey, QStringLiteral("/elsewhere"));
    WorkspaceService fresh;
    fresh.restoreProjects();
    EXPECT_EQ(fresh.projectRoots(), QStringList{legacy});
    // The stored active project is not among those reopened, so the one that did open becomes
    // active.
    EXPECT_EQ(fresh.activeProjectID(), legacy);
    EXPECT_TRUE(fresh.restoreFailure().isEmpty());
    EXPECT_FALSE(UserDefaults::contains(WorkspaceService::legacyBookmarkKey));
    EXPECT_EQ(storedBookmarks(), QStringList{legacy});
}

} // namespace
