#include "CloudUiFixture.h"

#include "app/CloudRunNotifications.h"
#include "app/DeepLinkRouter.h"
#include "app/NotificationService.h"
#include "ui/agent/WorkspaceParts.h"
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

class CloudUiJourneyTest : public CloudUiTest {
protected:
    void TearDown() override {
        CloudScreenContext::setStandardForTesting(std::nullopt);
        CloudNavigation::shared().reset();
        CloudUiTest::TearDown();
    }
};

// Connect GitHub, start a task, follow it to its approval, allow it, send a follow-up, open the diff,
// and hear from the notification when the run finishes out of sight.
TEST_F(CloudUiJourneyTest, ConnectStartApproveFollowUpDiffAndNotice) {
    setInstallations(nlohmann::json::array());
    setScript("interactive");
    auto center = std::make_shared<RecordingCenter>();
    NotificationService notifications(center, [] { return false; });
    watcher->setNotifier(std::make_shared<CloudRunNotifications>(notifications));
    CloudNavigation& navigation = CloudNavigation::shared();
    navigation.reset();
    CloudScreenContext c = context();
    c.navigation = &navigation;
    CloudScreenContext::setStandardForTesting(c);

    UpdateService updates(UpdateServiceOptions{.versionOverride = QStringLiteral("1.0.0"), .baseURL = server.baseUrl()});
    ThemeManager theme([] { return false; });
    QuorlAIApp app(*state, updates, theme);
    app.launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.window()));
    app.window().resize(1200, 800);
    ASSERT_TRUE(waitFor([&] { return app.root().dashboard() != nullptr; }));
    DashboardView& dashboard = *app.root().dashboard();
    // Until the code area shows the cloud workspace itself, the journey mounts it as the code surface.
    dashboard.setCodeView(WorkspaceParts::shared().cloudWorkspace(*state, &dashboard));
    navigation.showCloud();
    QTRY_VERIFY_WITH_TIMEOUT((dashboard.surface()) == (WorkspaceSurface::code), kCloudWait);
    auto* workspace = app.window().findChild<CloudWorkspaceView*>("cloudWorkspace");
    ASSERT_TRUE(workspace);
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

    // A link to the run opens it too; back to the list again.
    ASSERT_TRUE(DeepLinkRouter::shared().handle(QUrl("quorlai://code/runs/" + runId)));
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<CloudRunDetailView*>(workspace->currentScreen()), kCloudWait);
    EXPECT_EQ(navigation.path(), QList{CloudNavigation::Route::run(runId)});
    press(workspace, "cloudBackButton");
    QTRY_VERIFY_WITH_TIMEOUT((workspace->currentScreen()) == (static_cast<QWidget*>(&runs)), kCloudWait);

    // Clicking the notification opens the finished run.
    Q_EMIT center->activated(notice.identifier, notice.userInfo);
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<CloudRunDetailView*>(workspace->currentScreen()), kCloudWait);
    auto* reopened = qobject_cast<CloudRunDetailView*>(workspace->currentScreen());
    EXPECT_EQ(reopened->model().runId(), runId);
    QTRY_VERIFY_WITH_TIMEOUT(reopened->model().status() == RunStatus::succeeded, kCloudWait);
    saveScreenshot(app.window(), "cloud-journey-finished");
    app.delegate().applicationWillTerminate();
}

} // namespace
} // namespace quorlai::test
