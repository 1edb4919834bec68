// The coding journey of the real application window against the stand-in service: open a git project,
// run a session that asks to run a command and edits a file, review and revert the edit, restore a
// checkpoint, quit, start the app again and find the session in the sidebar.
//
// Each app start is its own process (this test executable, one phase at a time) over one home folder,
// so that the second start reads only what the first left on disk.

#include "agent/history/CodingSessionArchive.h"
#include "agent/session/AgentRunLoop.h"
#include "agent/session/ApprovalQueue.h"
#include "agent/session/CodingSessionStore.h"
#include "agent/session/SessionState.h"
#include "agent/session/SessionTestSupport.h"
#include "agent/session/WorktreeController.h"
#include "api/APIClient.h"
#include "api/AuthService.h"
#include "api/CookieStore.h"
#include "api/SessionCookies.h"
#include "app/AccountSession.h"
#include "app/AnalyticsEvent.h"
#include "app/AppState.h"
#include "chat/ChatService.h"
#include "chat/UserService.h"
#include "platform/FolderChooser.h"
#include "start/AppTheme.h"
#include "start/MainWindow.h"
#include "start/ThemeManager.h"
#include "support/DevServer.h"
#include "support/Screenshot.h"
#include "support/ServiceHooks.h"
#include "support/TestServices.h"
#include "support/Wait.h"
#include "ui/agent/AgentApprovalSheet.h"
#include "ui/agent/AgentSessionPane.h"
#include "ui/agent/AgentView.h"
#include "ui/agent/BranchAndCheckpointViews.h"
#include "ui/agent/DiffReviewView.h"
#include "ui/agent/SessionComposer.h"
#include "ui/agent/SessionToolbar.h"
#include "ui/agent/SessionTranscript.h"
#include "ui/agent/ToolCallCardView.h"
#include "ui/history/CodingHistoryView.h"
#include "ui/history/CodingSessionRow.h"
#include "ui/shell/DashboardView.h"
#include "ui/shell/QuorlAIApp.h"
#include "ui/shell/RootView.h"
#include "ui/shell/SidebarView.h"
#include "update/UpdateService.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace quorlai::test {
namespace {

constexpr int kWait = 30000;
constexpr auto kJourneyEmail = "journey@example.com";
constexpr auto kJourneyPassword = "correct horse battery";
constexpr auto kJourneyDirVariable = "QUORLAI_AGENT_JOURNEY_DIR";

template <typename T = QWidget> T* find(QWidget* root, const char* name) {
    return root ? root->findChild<T*>(QLatin1String(name)) : nullptr;
}

void press(QAbstractButton* button) {
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->isEnabled());
    button->click();
}

template <typename T> T* openWindow(const char* name) {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == QLatin1String(name) && window->isVisible())
            if (auto* typed = qobject_cast<T*>(window))
                return typed;
    return nullptr;
}

// One start of the app in this process: a stand-in service, a client signed in to it, and the real
// window over them. Runs only when the journey below starts it with its home folder.
class AgentJourneyPhase : public ::testing::Test {
protected:
    void SetUp() override {
        folder = qEnvironmentVariable(kJourneyDirVariable);
        if (folder.isEmpty())
            GTEST_SKIP() << "started by AgentJourneyTest with its own home folder";
        project = QDir(folder).filePath("project");
        qputenv("QUORLAI_DEMO_PASSWORD", kJourneyPassword);
        server = std::make_unique<DevServer>(QStringList{"--demo-email", kJourneyEmail});
        ASSERT_TRUE(server->isRunning());
        hooks = std::make_unique<ServiceHooks>(*server);
        {
            std::lock_guard lock(sessionCookieLock());
            sessionCookiePersistenceEnabled = false;
        }
        client = std::make_unique<APIClient>(server->baseUrl(), cookies);
        auth = std::make_unique<AuthService>(*client);
        chat = std::make_unique<ChatService>(*client);
        users = std::make_unique<UserService>(*client);
        // The launch's update check asks this stand-in, never the build's local address.
        updates = std::make_unique<UpdateService>(
            UpdateServiceOptions{.versionOverride = QStringLiteral("1.0.0"), .baseURL = server->baseUrl()});
        run(auth->login(kJourneyEmail, kJourneyPassword));
        // The agent keeps its files where the app does, in this journey's home folder: the next start reads
        // them.
        composed = std::make_unique<TestServices>(*client, *auth, *chat, *users,
                                                  QStringLiteral("https://quorlai.example"),
                                                  AgentServices::Places::application());
        AppStateServices services = AppStateServices::of(*composed);
        services.identify = [](const std::optional<QString>&) {};
        services.signedOut = [] {};
        services.api = client.get();
        services.auth = auth.get();
        services.chat = chat.get();
        services.user = users.get();
        services.track = [](const AnalyticsEvent&) {};
        state = std::make_unique<AppState>(services);
        state->account().setIsLoggedIn(true);
        ASSERT_TRUE(run(state->account().loadUser(3)));
        FolderChooser::setHandlerForTesting(
            [this](const FolderChoiceRequest&) { return QStringList{project}; });
    }

    void TearDown() override {
        FolderChooser::setHandlerForTesting({});
        state.reset();
        updates.reset();
        composed.reset();
    }

    // The app on screen at its Code surface.
    DashboardView& launch(QuorlAIApp& app) {
        app.launch();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&app.window()));
        app.window().resize(1280, 820);
        EXPECT_TRUE(QTest::qWaitFor([&] { return app.root().dashboard() != nullptr; }, kWait));
        DashboardView& dashboard = *app.root().dashboard();
        // The window came up at its smallest width, where the sidebar gives way; after the resize it
        // slides back in. Screens are looked at once it stands at its full width.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return dashboard.sidebar().isVisible() &&
                       dashboard.sidebar().width() == DashboardView::sidebarWidth;
            },
            kWait));
        dashboard.setSurface(WorkspaceSurface::code);
        return dashboard;
    }

    static AgentView* agentView(QuorlAIApp& app) { return app.window().findChild<AgentView*>(); }

    // Quits as the app does. The stopped update checks end on the next pass of the event loop; the phase
    // leaves nothing running.
    static void quit(QuorlAIApp& app) {
        app.delegate().applicationWillTerminate();
        QCoreApplication::processEvents();
    }

    QString sessionIdFile() const { return QDir(folder).filePath("session-id"); }

    QString folder;
    QString project;
    std::unique_ptr<DevServer> server;
    std::unique_ptr<ServiceHooks> hooks;
    CookieStore cookies;
    std::unique_ptr<APIClient> client;
    std::unique_ptr<AuthService> auth;
    std::unique_ptr<ChatService> chat;
    std::unique_ptr<UserService> users;
    // The application's services as the app's module composes them, over this phase's clients.
    std::unique_ptr<TestServices> composed;
    std::unique_ptr<AppState> state;
    std::unique_ptr<UpdateService> updates;
    ThemeManager theme{[] { return false; }};
};

TEST_F(AgentJourneyPhase, Work) {
    // The agent asks to run a command, then edits the README, then reports.
    hooks->call("POST", "/__test/agent/script",
                {{"turns", nlohmann::json::array(
                               {nlohmann::json::array({callsEvent(
                                    {{"cmd", "run_command", {{"command", "printf 'made\\n' > made.txt"}}}})}),
                                nlohmann::json::array({callsEvent(
                                    {{"edit", "write_file", {{"path", "README.md"}, {"content", "# Edited\n"}}}})}),
                                nlohmann::json::array({textEvent("Both done.")})})}});
    QuorlAIApp app(*state, *updates, theme, *composed);
    DashboardView& dashboard = launch(app);
    ASSERT_TRUE(waitUntil([&] { return agentView(app) && agentView(app)->isVisible(); }, kWait))
        << "the Code surface shows the agent area";
    AgentView& area = *agentView(app);

    // Open the project from the picker; its first session comes on screen.
    ASSERT_TRUE(waitUntil([&] { return area.content() == AgentView::Content::picker; }, kWait))
        << "the area offers the project picker";
    press(find<QAbstractButton>(&area, "pickerChooseFolders"));
    ASSERT_TRUE(waitUntil(
        [&] { return area.content() == AgentView::Content::sessionPane && area.shownSession(); }, kWait))
        << "the chosen project opens a session";
    AgentSession* session = area.shownSession();
    auto* pane = area.findChild<AgentSessionPane*>();
    ASSERT_TRUE(pane);
    session->state().setPermissionMode(AgentPermissionMode::ask);

    // Send a prompt; the command waits for the user, who allows it once; so does the edit.
    QWidget* editor = find(pane, "composerEditor");
    ASSERT_TRUE(editor);
    editor->setFocus();
    QTest::keyClicks(editor, "Make a file and retitle the README");
    QTest::keyClick(editor, Qt::Key_Return);
    for (const ApprovalRequest::Kind expected :
         {ApprovalRequest::Kind::runCommand, ApprovalRequest::Kind::writeFile}) {
        SCOPED_TRACE(int(expected));
        ASSERT_TRUE(
            waitUntil([&] { return pane->approvalSheet() && pane->approvalSheet()->isVisible(); }, kWait))
            << "the agent asks for approval";
        AgentApprovalSheet* sheet = pane->approvalSheet();
        ASSERT_TRUE(session->approvals().pending());
        EXPECT_EQ(session->approvals().pending()->kind, expected);
        press(find<QAbstractButton>(sheet, "approvalAllow"));
        ASSERT_TRUE(waitUntil(
            [&] {
                return !session->approvals().pending() || session->approvals().pending()->kind != expected;
            },
            kWait))
            << "the allowed step goes on";
    }
    ASSERT_TRUE(waitUntil([&] { return !session->runner().isRunning(); }, kWait)) << "the run ends";
    EXPECT_EQ(session->status(), AgentRunStatus::succeeded);
    EXPECT_EQ(readText(project + "/made.txt"), "made\n");
    EXPECT_EQ(readText(project + "/README.md"), "# Edited\n");

    // The command's card stands in the transcript, finished.
    auto* card = qobject_cast<ToolCallCardView*>(pane->transcript()->rowFor("cmd"));
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(card->invocation().status, ToolInvocation::Status::succeeded);
    saveScreenshot(app.window(), "agent-journey-run");

    // The same session at the window's smallest and at a large size: the sidebar folds away first, then
    // the toolbar moves what does not fit into its "More" menu.
    const std::pair<QSize, QString> sizes[] = {{MainWindow::smallestSize, QStringLiteral("-small")},
                                               {QSize(1920, 1080), QStringLiteral("-large")}};
    for (const auto& [size, suffix] : sizes) {
        SCOPED_TRACE(suffix.toStdString());
        app.window().resize(size);
        const bool wide = size.width() > DashboardView::sidebarThreshold;
        ASSERT_TRUE(waitUntil(
            [&] {
                return dashboard.sidebar().isVisible() == wide &&
                       (!wide || dashboard.sidebar().width() == DashboardView::sidebarWidth);
            },
            kWait))
            << "the sidebar follows the width";
        // The new width reaches the toolbar through a few rounds of posted layout requests.
        for (int round = 0; round < 5; ++round) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(app.window().size(), size);
        SessionToolbar* toolbar = pane->toolbar();
        EXPECT_LE(toolbar->layout()->minimumSize().width(), toolbar->width()) << "the toolbar's controls fit";
        saveScreenshot(app.window(), "agent-journey-run" + suffix);
    }
    app.window().resize(1280, 820);
    ASSERT_TRUE(waitUntil([&] { return dashboard.sidebar().width() == DashboardView::sidebarWidth; }, kWait));

    // Review the edit and revert it.
    ASSERT_EQ(session->git().pendingEdits().size(), 1);
    press(find<QAbstractButton>(pane->toolbar(), "changesButton"));
    ASSERT_TRUE(
        waitUntil([&] { return pane->diffReviewSheet() && pane->diffReviewSheet()->isVisible(); }, kWait))
        << "the changes button opens the review";
    auto* review = qobject_cast<DiffReviewView*>(pane->diffReviewSheet());
    ASSERT_TRUE(review);
    ASSERT_EQ(review->selectedEdit()->path, "README.md");
    press(find<QAbstractButton>(review, "diffReviewRevert"));
    ASSERT_TRUE(waitUntil([&] { return session->git().pendingEdits().isEmpty(); }, kWait))
        << "reverting leaves no pending edit";
    EXPECT_EQ(readText(project + "/README.md"), "# Demo\n");
    review->close();

    // Restore the checkpoint taken before the run: the command's file goes.
    auto* checkpoints = find<CheckpointsButton>(pane->toolbar(), "checkpointsButton");
    ASSERT_TRUE(checkpoints);
    ASSERT_TRUE(waitUntil([&] { return !session->git().projectSnapshots().empty(); }, kWait))
        << "a checkpoint is taken";
    checkpoints->click();
    ASSERT_TRUE(waitUntil(
        [&] {
            return checkpoints->popover() &&
                   !checkpoints->popover()->findChildren<QPushButton*>("checkpointRestore").isEmpty();
        },
        kWait))
        << "the checkpoints list offers a restore";
    checkpoints->popover()->findChildren<QPushButton*>("checkpointRestore").back()->click();
    ASSERT_TRUE(waitUntil([&] { return openWindow<QMessageBox>("checkpointRestoreConfirm"); }, kWait))
        << "restoring asks to confirm";
    press(find<QAbstractButton>(openWindow<QMessageBox>("checkpointRestoreConfirm"), "confirmRestore"));
    ASSERT_TRUE(waitUntil(
        [&] { return !QFile::exists(project + "/made.txt") && !session->git().isPerformingGitAction(); },
        kWait))
        << "the restore removes the command's file";
    EXPECT_EQ(readText(project + "/README.md"), "# Demo\n");

    // Quit: the session is kept on disk.
    const QString id = session->id().toString(QUuid::WithoutBraces);
    {
        QFile file(sessionIdFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(id.toUtf8());
    }
    (void)dashboard;
    quit(app);
    // The archive writes session ids in capitals.
    ASSERT_TRUE(waitUntil(
        [&] { return readText(CodingSessionArchive::defaultFileURL()).contains(id.toUpper().toUtf8()); },
        kWait))
        << "quitting keeps the session on disk";
}

TEST_F(AgentJourneyPhase, Restart) {
    const QString id = QString::fromUtf8(readText(sessionIdFile()));
    ASSERT_FALSE(id.isEmpty());
    QuorlAIApp app(*state, *updates, theme, *composed);
    DashboardView& dashboard = launch(app);

    // The sidebar lists the project with the session of the first start, its title from the prompt.
    CodingSessionRow* found = nullptr;
    auto findRow = [&] {
        found = nullptr;
        for (auto* row : dashboard.sidebar().findChildren<CodingSessionRow*>())
            if (row->isVisible() && row->session() &&
                row->session()->id().toString(QUuid::WithoutBraces) == id)
                found = row;
        return found != nullptr;
    };
    ASSERT_TRUE(waitUntil(findRow, kWait)) << "the sidebar lists the earlier session";
    EXPECT_EQ(found->titleLabel()->text(), "Make a file and retitle the README");
    EXPECT_EQ(found->stateText(), "Finished");

    // Opening it shows its transcript again, the command's card included.
    const QUuid sessionId = found->session()->id();
    QTest::mouseClick(found, Qt::LeftButton);
    AgentView& area = *agentView(app);
    ASSERT_TRUE(
        waitUntil([&] { return area.shownSession() && area.shownSession()->id() == sessionId; }, kWait))
        << "clicking the row shows the session";
    auto* pane = area.findChild<AgentSessionPane*>();
    ASSERT_TRUE(pane);
    ASSERT_TRUE(
        waitUntil([&] { return qobject_cast<ToolCallCardView*>(pane->transcript()->rowFor("cmd")); }, kWait))
        << "the transcript shows the command's card";
    // The sidebar keeps its full width beside the restored session.
    EXPECT_TRUE(dashboard.isSidebarShown());
    EXPECT_EQ(dashboard.sidebar().width(), DashboardView::sidebarWidth);
    saveScreenshot(app.window(), "agent-journey-restart");

    // On a narrow window the sidebar folds away; shown again by its toggle, the session gives way beside
    // it (its file tree first) instead of being cut off, in both themes.
    auto* toggle = find<QAbstractButton>(&app.window(), "sidebarToggle");
    ASSERT_TRUE(toggle);
    for (const AppTheme look : {AppTheme::quorlaiLight, AppTheme::quorlaiDark}) {
        theme.setTheme(look);
        for (const QSize size : {QSize(800, 600), QSize(900, 600)}) {
            const QString name = QStringLiteral("agent-journey-narrow-sidebar-%1-%2")
                                     .arg(size.width())
                                     .arg(look == AppTheme::quorlaiDark ? "dark" : "light");
            SCOPED_TRACE(name.toStdString());
            app.window().resize(size);
            ASSERT_TRUE(waitUntil([&] { return !dashboard.sidebar().isVisible(); }, kWait))
                << "the sidebar folds away";
            toggle->click();
            ASSERT_TRUE(waitUntil(
                [&] {
                    return dashboard.sidebar().isVisible() &&
                           dashboard.sidebar().width() == dashboard.shownSidebarWidth();
                },
                kWait))
                << "the sidebar slides in";
            for (int round = 0; round < 5; ++round) {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                QCoreApplication::processEvents();
            }
            EXPECT_EQ(app.window().size(), size);
            for (QWidget* part : std::initializer_list<QWidget*>{pane, pane->toolbar(), pane->composer()}) {
                const int right = part->mapTo(&app.window(), QPoint(part->width(), 0)).x();
                EXPECT_LE(right, app.window().width()) << part->objectName().toStdString() << " is cut off";
            }
            saveScreenshot(app.window(), name);
        }
    }
    theme.setTheme(AppTheme::system);
    app.window().resize(1280, 820);

    // Ctrl+N in the Code area starts another session of the project and shows it.
    CodingSessionStore& sessions = composed->services().codingSessions();
    const size_t before = sessions.sessions().size();
    app.window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app.window()));
    QTest::keyClick(&app.window(), Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return sessions.sessions().size() == before + 1; }, kWait))
        << "a new session starts";
    ASSERT_TRUE(
        waitUntil([&] { return area.shownSession() && area.shownSession()->id() != sessionId; }, kWait))
        << "the new session shows";
    EXPECT_EQ(area.shownSession(), sessions.sessions().back());
    quit(app);
}

// The journey: both starts in turn, each in a fresh process over the same home folder.
TEST(AgentJourneyTest, OpenRunReviewRestoreAndFindAfterRestart) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString project = QDir(home.path()).filePath("project");
    QDir().mkpath(project);
    makeRepository(project);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kJourneyDirVariable, home.path());
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    environment.insert("XDG_DATA_HOME", home.filePath(".local/share"));
    environment.insert("XDG_CACHE_HOME", home.filePath(".cache"));
    environment.insert("XDG_STATE_HOME", home.filePath(".local/state"));
    // The phase runs whole, not as a shard of a sharded run.
    for (const char* name : {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_OUTPUT", "GTEST_FILTER"})
        environment.remove(name);
    for (const char* phase : {"Work", "Restart"}) {
        SCOPED_TRACE(phase);
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=AgentJourneyPhase.") + phase});
        ASSERT_TRUE(child.waitForStarted(kWait));
        const bool ended = child.waitForFinished(240000);
        const QString output = QString::fromUtf8(child.readAll());
        ASSERT_TRUE(ended) << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.") && !output.contains("[  SKIPPED ]"))
            << output.toStdString();
    }
}

} // namespace
} // namespace quorlai::test
