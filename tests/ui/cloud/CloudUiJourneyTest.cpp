#include "CloudUiFixture.h"

#include "app/CloudRunNotifications.h"
#include "app/DeepLinkRouter.h"
#include "app/NotificationService.h"
#include "cloud/CloudAvailability.h"
#include "ui/agent/AgentView.h"
#include "ui/cloud/CloudRunDetailView.h"
#include "ui/cloud/CloudRunDiffView.h"
#include "ui/cloud/CloudRunsView.h"
#include "ui/cloud/CloudWorkspaceView.h"
#include "ui/cloud/GitHubAccountsSection.h"
#include "ui/cloud/NewCloudTaskView.h"
#include "ui/shell/DashboardView.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/QuorlAIApp.h"
#include "ui/shell/RootView.h"
#include "update/UpdateService.h"

#include <QPlainTextEdit>

namespace quorlai::test {
namespace {

// The desktop's notification server as the journey sees it: what was shown, and clicks on it.
class RecordingCenter : public NotificationCenter {
public:
    QCoro::Task<void> requestAuthorization() override { co_return; }
    QCoro::Task<void> add(LocalNotification notification) override {
        shown.push_back(std::move(notification));
        co_return;
    }
    std::vector<LocalNotification> shown;
};

// The app's own cloud objects, as the running app has them: the probe, the service client and the
// watcher speak through the client the store hands over, so they reach this test's stand-in service.
class CloudUiJourneyTest : public CloudUiTest {
protected:
    void SetUp() override {
        CloudUiTest::SetUp();
        CloudAvailability::shared().reset();
        CloudRunWatcher::shared().reset();
    }
    void TearDown() override {
        CloudRunWatcher::shared().reset();
        CloudRunWatcher::shared().setNotifier(nullptr);
        CloudAvailability::shared().reset();
        CloudUiTest::TearDown();
    }
};

// Connect GitHub, start a task, follow it to its approval, allow it, send a follow-up, open the diff,
// and hear from the notification when the run finishes out of sight; links and notification clicks
// bring the run back from the Chat surface.
TEST_F(CloudUiJourneyTest, ConnectStartApproveFollowUpDiffAndNotice) {
    setInstallations(nlohmann::json::array());
    setScript("interactive");
    auto center = std::make_shared<RecordingCenter>();
    NotificationService notifications(center, [] { return false; });
    CloudRunWatcher::shared().setNotifier(std::make_shared<CloudRunNotifications>(notifications));
    CloudNavigation& navigation = CloudNavigation::shared();

    UpdateService updates(UpdateServiceOptions{.versionOverride = QStringLiteral("1.0.0"), .baseURL = server.baseUrl()});
    ThemeManager theme([] { return false; });
    QuorlAIApp app(*state, updates, theme);
    app.launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.window()));
    app.window().resize(1200, 800);
    ASSERT_TRUE(waitFor([&] { return app.root().dashboard() != nullptr; }));
    DashboardView& dashboard = *app.root().dashboard();
    QWidget* window = &app.window();

    // The Code surface; its sidebar offers cloud tasks once the service says they are available.
    QTRY_VERIFY_WITH_TIMEOUT(pressable(window, "codeTab"), kCloudWait);
    press(window, "codeTab");
    QTRY_VERIFY_WITH_TIMEOUT(CloudAvailability::shared().state() == CloudAvailability::State::available, kCloudWait);
    QTRY_VERIFY_WITH_TIMEOUT(pressable(window, "cloudTasksEntry"), kCloudWait);
    press(window, "cloudTasksEntry");
    auto* area = window->findChild<AgentView*>();
    ASSERT_TRUE(area);
    QTRY_VERIFY_WITH_TIMEOUT(area->content() == AgentView::Content::cloud, kCloudWait);
    auto* workspace = window->findChild<CloudWorkspaceView*>("cloudWorkspace");
    ASSERT_TRUE(workspace);
    QTRY_VERIFY_WITH_TIMEOUT(workspace->isVisible(), kCloudWait);
    CloudRunsView& runs = workspace->runsView();

    // Nothing connected: connect through the browser, then GitHub reports the installation.
    QTRY_VERIFY_WITH_TIMEOUT(runs.content() == CloudRunsView::Content::notConnected, kCloudWait);
    press(&runs, "emptyStateAction");
    QTRY_VERIFY_WITH_TIMEOUT((opened.size()) == (1), kCloudWait);
    EXPECT_EQ(opened.front().host(), "github.com");
    setInstallations({{{"id", "inst-1"}, {"installationId", "9001"}, {"accountLogin", "demo"}, {"accountType", "User"}}});
    press(&runs, "refreshRunsButton");
    QTRY_VERIFY_WITH_TIMEOUT(runs.content() == CloudRunsView::Content::list && runs.accounts().installations().size() == 1,
                             kCloudWait);

    // Start a task from the form.
    press(&runs, "newTaskButton");
    NewCloudTaskView* form = workspace->newTaskSheet();
    ASSERT_TRUE(form);
    QTRY_VERIFY_WITH_TIMEOUT(!form->isLoadingRepos(), kCloudWait);
    form->setRepoName(QString("demo/repo"));
    find<QPlainTextEdit>(form, "promptField")->setPlainText("Make the tests pass");
    ASSERT_TRUE(form->canStart());
    press(form, "startTaskButton");
    QTRY_VERIFY_WITH_TIMEOUT(!navigation.path().isEmpty() && !workspace->newTaskSheet(), kCloudWait);
    auto* detail = qobject_cast<CloudRunDetailView*>(workspace->currentScreen());
    ASSERT_TRUE(detail);
    const QString runId = detail->model().runId();

    // Follow it to the approval and allow it.
    QTRY_VERIFY_WITH_TIMEOUT(find(detail, "approvalCard"), kCloudWait);
    press(detail, "allowButton");
    QTRY_VERIFY_WITH_TIMEOUT(!find(detail, "approvalCard") && detail->model().status() == RunStatus::running, kCloudWait);

    // A follow-up finishes the run; the app is in the background, so the end is announced.
    detail->setFollowUp("Also update the docs.");
    press(detail, "sendFollowUpButton");
    QTRY_VERIFY_WITH_TIMEOUT(detail->followUp().isEmpty() && detail->model().status() == RunStatus::succeeded,
                             kCloudWait);
    QTRY_VERIFY_WITH_TIMEOUT(!center->shown.empty(), kCloudWait);
    const LocalNotification notice = center->shown.back();
    EXPECT_EQ(notice.identifier, "cloud-run-" + runId + "-succeeded");
    EXPECT_EQ(notice.userInfo.value(NotificationService::cloudRunIdKey).toString(), runId);

    // Review the diff, then go back to the list.
    press(detail, "diffButton");
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<CloudRunDiffView*>(workspace->currentScreen()), kCloudWait);
    auto* diff = qobject_cast<CloudRunDiffView*>(workspace->currentScreen());
    QTRY_VERIFY_WITH_TIMEOUT(!diff->isLoading() && diff->files().size() == 1, kCloudWait);
    press(workspace, "cloudBackButton");
    press(workspace, "cloudBackButton");
    QTRY_VERIFY_WITH_TIMEOUT((workspace->currentScreen()) == (static_cast<QWidget*>(&runs)), kCloudWait);

    // From the Chat surface, a link to the run brings the Code surface back with the run open.
    press(window, "chatTab");
    QTRY_VERIFY_WITH_TIMEOUT(dashboard.surface() == WorkspaceSurface::chat, kCloudWait);
    ASSERT_TRUE(DeepLinkRouter::shared().handle(QUrl("quorlai://code/runs/" + runId)));
    QTRY_VERIFY_WITH_TIMEOUT(dashboard.surface() == WorkspaceSurface::code &&
                                 qobject_cast<CloudRunDetailView*>(workspace->currentScreen()) && workspace->isVisible(),
                             kCloudWait);
    EXPECT_EQ(navigation.path(), QList{CloudNavigation::Route::run(runId)});
    press(workspace, "cloudBackButton");
    QTRY_VERIFY_WITH_TIMEOUT((workspace->currentScreen()) == (static_cast<QWidget*>(&runs)), kCloudWait);

    // So does a click on the notification.
    press(window, "chatTab");
    QTRY_VERIFY_WITH_TIMEOUT(dashboard.surface() == WorkspaceSurface::chat, kCloudWait);
    Q_EMIT center->activated(notice.identifier, notice.userInfo);
    QTRY_VERIFY_WITH_TIMEOUT(dashboard.surface() == WorkspaceSurface::code &&
                                 qobject_cast<CloudRunDetailView*>(workspace->currentScreen()) && workspace->isVisible(),
                             kCloudWait);
    auto* reopened = qobject_cast<CloudRunDetailView*>(workspace->currentScreen());
    EXPECT_EQ(reopened->model().runId(), runId);
    QTRY_VERIFY_WITH_TIMEOUT(reopened->model().status() == RunStatus::succeeded, kCloudWait);
    // The shot waits until the rebuilt cards have taken their height.
    QTRY_VERIFY_WITH_TIMEOUT(find(reopened, "planCard") &&
                                 find(reopened, "planCard")->height() >= find(reopened, "planCard")->sizeHint().height(),
                             kCloudWait);
    saveScreenshot(app.window(), "cloud-journey-finished");
    app.delegate().applicationWillTerminate();
}

} // namespace
} // namespace quorlai::test
