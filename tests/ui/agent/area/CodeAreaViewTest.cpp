#include "CodeAreaFixture.h"
#include "agent/session/SessionState.h"
#include "support/TestServices.h"
#include "support/Wait.h"
#include "ui/agent/AgentView.h"
#include "ui/agent/WorkspacePickerView.h"

#include <QAbstractButton>
#include <QLabel>

using namespace quorlai;
using namespace quorlai::test;

namespace {

class CodeAreaViewTest : public CodeAreaTest {
protected:
    void SetUp() override {
        CodeAreaTest::SetUp();
        store = std::make_unique<CodingSessionStore>(storeFactory(), CodingSessionArchive(archiveFile()),
                                                     nullptr);
        ASSERT_TRUE(waitUntil([&] { return store->isLoaded(); }));
        // The pane stands in as a label naming its session, so a test sees which session it shows.
        parts.sessionPane = [this](AppState&, AgentSession& session, const WorkspaceParts&, QWidget* parent) {
            ++panesBuilt;
            auto* label = new QLabel(session.id().toString(), parent);
            label->setObjectName(QStringLiteral("testPane"));
            return label;
        };
    }

    void TearDown() override {
        view.reset();
        store.reset();
        CodeAreaTest::TearDown();
    }

    QString archiveFile() const { return QDir(temp.path()).filePath(QStringLiteral("coding-sessions.json")); }

    QString folder(const QString& name) {
        const QString path = QDir(temp.path()).filePath(name);
        QDir().mkpath(path);
        return QFileInfo(path).canonicalFilePath();
    }

    AgentView& makeView() {
        view = std::make_unique<AgentView>(*state, *store, *workspace, cloud, availability, parts);
        view->resize(900, 600);
        view->show();
        return *view;
    }

    CloudNavigation cloud;
    // Whether the service says cloud tasks are offered: 503 gives no verdict.
    int probeStatus = 503;
    int probes = 0;
    // The probe is the test's own: its client is never asked.
    TestClient offline{QStringLiteral("http://127.0.0.1:9")};
    CloudAvailability availability{offline.api, cloud,
                                   [this](CancellationToken) -> QCoro::Task<std::pair<int, QByteArray>> {
                                       ++probes;
                                       co_return std::pair<int, QByteArray>{probeStatus, QByteArray("{}")};
                                   }};
    std::unique_ptr<CodingSessionStore> store;
    std::unique_ptr<AgentView> view;
    int panesBuilt = 0;
};

TEST_F(CodeAreaViewTest, ContentFollowsTheRulesInOrder) {
    AgentView& area = makeView();
    // No folder open: the picker, and no session is made.
    EXPECT_EQ(area.content(), AgentView::Content::picker);
    EXPECT_TRUE(store->sessions().empty());

    // Showing the area asks whether cloud tasks are offered, also without the sidebar that asks too.
    ASSERT_TRUE(waitUntil([&] { return probes == 1; })) << "the area asks as it shows";
    // The cloud area is asked for, but availability is not known: the picker stays.
    cloud.setShowingCloud(true);
    EXPECT_EQ(area.content(), AgentView::Content::picker);

    // A synced session wins over everything, even with no project open.
    cloud.setSyncedSession(SyncedSessionRef{QStringLiteral("41"), QStringLiteral("Fix the parser")});
    EXPECT_EQ(area.content(), AgentView::Content::syncedTranscript);
    // Its entry is empty here, so a placeholder stands in its place.
    EXPECT_EQ(area.currentContent()->objectName(), QStringLiteral("codeAreaPlaceholder"));
    cloud.setSyncedSession(std::nullopt);

    probeStatus = 200;
    run(availability.refresh(true));
    ASSERT_EQ(availability.state(), CloudAvailability::State::available);
    EXPECT_EQ(area.content(), AgentView::Content::cloud);
    cloud.setShowingCloud(false);

    workspace->addProject(folder("alpha"));
    EXPECT_EQ(area.content(), AgentView::Content::sessionPane);
    ASSERT_EQ(store->sessions().size(), 1u);
    EXPECT_EQ(area.currentContent()->objectName(), QStringLiteral("testPane"));
    EXPECT_EQ(qobject_cast<QLabel*>(area.currentContent())->text(),
              store->sessions().front()->id().toString());

    // Closing the last session leaves the empty state, whose button starts another.
    store->closeSession(store->sessions().front());
    EXPECT_EQ(area.content(), AgentView::Content::emptyState);
    auto* title = area.currentContent()->findChild<QLabel*>(QStringLiteral("agentEmptyStateTitle"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), QStringLiteral("No session open in alpha"));
    area.currentContent()->findChild<QAbstractButton*>(QStringLiteral("agentStartSession"))->click();
    EXPECT_EQ(area.content(), AgentView::Content::sessionPane);
    EXPECT_EQ(store->sessions().size(), 1u);
}

TEST_F(CodeAreaViewTest, RestoreOpensStoredFoldersAndGivesOnlyTheActiveProjectASession) {
    const QString alpha = folder("alpha");
    const QString beta = folder("beta");
    {
        WorkspaceService earlier;
        earlier.addProjects({alpha, beta});
        earlier.setActiveProject(WorkspaceScope(alpha));
    }
    AgentView& area = makeView();
    ASSERT_EQ(workspace->projects().size(), 2u);
    EXPECT_EQ(workspace->activeProjectID(), alpha);
    ASSERT_EQ(store->sessions().size(), 1u);
    EXPECT_EQ(store->sessions().front()->state().scope()->root(), alpha);
    EXPECT_EQ(area.content(), AgentView::Content::sessionPane);

    // Another active project without sessions gets one at once; coming back makes no second one.
    workspace->setActiveProject(WorkspaceScope(beta));
    EXPECT_EQ(store->sessionsForProject(beta).size(), 1u);
    workspace->setActiveProject(WorkspaceScope(alpha));
    EXPECT_EQ(store->sessionsForProject(alpha).size(), 1u);
    EXPECT_EQ(store->sessions().size(), 2u);
}

TEST_F(CodeAreaViewTest, SessionsOfAProjectStopAtSixAndEachGetsAFreshPane) {
    const QString alpha = folder("alpha");
    workspace->addProject(alpha);
    AgentView& area = makeView();
    ASSERT_EQ(store->sessionsForProject(alpha).size(), 1u);
    const int before = panesBuilt;
    for (int i = 0; i < 8; ++i)
        area.startSession();
    EXPECT_EQ(store->sessionsForProject(alpha).size(), size_t(CodingSessionStore::maxSessionsPerProject));
    // Selecting another session rebuilds the pane for it; selecting the shown one again does not.
    AgentSession* first = store->sessionsForProject(alpha).front();
    store->rememberSelection(first);
    EXPECT_EQ(area.shownSession(), first);
    const int afterSelect = panesBuilt;
    EXPECT_GT(afterSelect, before);
    store->rememberSelection(first);
    EXPECT_EQ(panesBuilt, afterSelect);
}

TEST_F(CodeAreaViewTest, ArchivedSessionsComeBackInsteadOfANewOne) {
    const QString alpha = folder("alpha");
    {
        CodingSessionStore earlier(storeFactory(), CodingSessionArchive(archiveFile()), nullptr);
        ASSERT_TRUE(waitUntil([&] { return earlier.isLoaded(); }));
        earlier.createSession(alpha);
        earlier.createSession(alpha);
        earlier.persistNow();
    }
    workspace->addProject(alpha);
    // A store whose archive is still being read when the area first shows.
    store =
        std::make_unique<CodingSessionStore>(storeFactory(), CodingSessionArchive(archiveFile()), nullptr);
    AgentView& area = makeView();
    ASSERT_TRUE(
        waitUntil([&] { return store->isLoaded() && area.content() == AgentView::Content::sessionPane; }));
    EXPECT_EQ(store->sessionsForProject(alpha).size(), 2u);
}

// Closing a folder keeps the archived sessions it never showed; opening the folder again brings them
// back rather than a new session.
TEST_F(CodeAreaViewTest, ReopeningAFolderBringsBackItsArchivedSessions) {
    const QString alpha = folder("alpha");
    CodingSessionArchiveContents contents;
    for (int i = 0; i < CodingSessionStore::maxSessionsPerProject + 2; ++i)
        contents.sessions.append(archivedSession(alpha, QStringLiteral("Archived %1").arg(i), i));
    CodingSessionArchive(archiveFile()).save(contents);
    store =
        std::make_unique<CodingSessionStore>(storeFactory(), CodingSessionArchive(archiveFile()), nullptr);
    ASSERT_TRUE(waitUntil([&] { return store->isLoaded(); }));
    const WorkspaceScope project = workspace->addProject(alpha);
    AgentView& area = makeView();
    ASSERT_TRUE(waitUntil([&] { return area.content() == AgentView::Content::sessionPane; }));
    EXPECT_EQ(store->sessionsForProject(alpha).size(), size_t(CodingSessionStore::maxSessionsPerProject));

    // Closed as the sidebar closes a folder, then opened again.
    store->closeProject(alpha);
    workspace->removeProject(project);
    ASSERT_TRUE(waitUntil([&] { return area.content() == AgentView::Content::picker; }));
    workspace->addProject(alpha);
    ASSERT_TRUE(waitUntil([&] { return area.content() == AgentView::Content::sessionPane; }));
    QStringList titles;
    for (AgentSession* session : store->sessionsForProject(alpha))
        titles << session->state().title();
    titles.sort();
    EXPECT_EQ(titles, QStringList({"Archived 0", "Archived 1"}));
}

} // namespace
