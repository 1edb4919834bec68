#include "CloudUiFixture.h"
#include "app/CloudRunNotifications.h"
#include "app/DeepLinkRouter.h"
#include "app/NotificationService.h"
#include "cloud/CloudAvailability.h"
#include "start/MainWindow.h"
#include "support/Wait.h"
#include "ui/agent/AgentView.h"
#include "ui/cloud/CloudRunDetailView.h"
#include "ui/cloud/CloudRunDiffView.h"
#include "ui/cloud/CloudRunsView.h"
#include "ui/cloud/CloudWorkspaceView.h"
#include "ui/cloud/GitHubAccountsSection.h"
#include "ui/cloud/NewCloudTaskView.h"
#include "ui/shell/DashboardView.h"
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

// The cloud objects as the app composes them: the probe, the service client and the watcher speak through
// the test's client, so they reach this test's stand-in service.
class CloudUiJourneyTest : public CloudUiTest {};

// Connect GitHub, start a task, follow it to its approval, allow it, send a follow-up, open the diff,
// and hear from the notification when the run finishes out of sight; links and notification clicks
// bring the run back from the Chat surface.
TEST_F(CloudUiJourneyTest, ConnectStartApproveFollowUpDiffAndNotice) {
    setInstallations(nlohmann::json::array());
    setScript("interactive");
    auto center = std::make_shared<RecordingCenter>();
    NotificationService notifications(center, [] { return false; });
    TestServices& services = appServices();
    services.cloudRuns.setNotifier(std::make_shared<CloudRunNotifications>(notifications));
    // As the app's module does: a click on a run's notice opens the run.
    CloudNavigation& navigation = services.cloudNavigation;
    QObject::connect(&notifications, &NotificationService::cloudRunClicked, &navigation,
                     &CloudNavigation::openRun);

    UpdateService updates(
        UpdateServiceOptions{.versionOverride = QStringLiteral("1.0.0"), .baseURL = server.baseUrl()});
    ThemeManager theme([] { return false; });
    QuorlAIApp app(*state, updates, theme, services);
    app.launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.window()));
    app.window().resize(1200, 800);
    ASSERT_TRUE(waitFor([&] { return app.root().dashboard() != nullptr; }));
    DashboardView& dashboard = *app.root().dashboard();
    QWidget* window = &app.window();

    // The Code surface; its sidebar offers cloud tasks once the service says they are available.
    ASSERT_TRUE(waitUntil([&] { return pressable(window, "codeTab"); }, kCloudWait))
        << "the Code tab can be pressed";
    press(window, "codeTab");
    ASSERT_TRUE(
        waitUntil([&] { return services.cloudAvailability.state() == CloudAvailability::State::available; },
                  kCloudWait))
        << "the service says cloud tasks are available";
    ASSERT_TRUE(waitUntil([&] { return pressable(window, "cloudTasksEntry"); }, kCloudWait))
        << "the sidebar offers cloud tasks";
    press(window, "cloudTasksEntry");
    auto* area = window->findChild<AgentView*>();
    ASSERT_TRUE(area);
    ASSERT_TRUE(waitUntil([&] { return area->content() == AgentView::Content::cloud; }, kCloudWait))
        << "the area shows the cloud workspace";
    auto* workspace = window->findChild<CloudWorkspaceView*>("cloudWorkspace");
    ASSERT_TRUE(workspace);
    ASSERT_TRUE(waitUntil([&] { return workspace->isVisible(); }, kCloudWait)) << "the cloud workspace shows";
    CloudRunsView& runs = workspace->runsView();

    // Nothing connected: connect through the browser, then GitHub reports the installation.
    // The page's button is shown by the layout a turn after the page is built.
    ASSERT_TRUE(waitUntil(
        [&] {
            return runs.content() == CloudRunsView::Content::notConnected &&
                   pressable(&runs, "emptyStateAction");
        },
        kCloudWait))
        << "with nothing connected the list asks to connect";
    press(&runs, "emptyStateAction");
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }, kCloudWait)) << "connecting opens the browser";
    EXPECT_EQ(opened.front().host(), "github.com");
    setInstallations(
        {{{"id", "inst-1"}, {"installationId", "9001"}, {"accountLogin", "demo"}, {"accountType", "User"}}});
    press(&runs, "refreshRunsButton");
    ASSERT_TRUE(waitUntil(
        [&] {
            return runs.content() == CloudRunsView::Content::list &&
                   runs.accounts().installations().size() == 1;
        },
        kCloudWait))
        << "the refresh lists the connected account";

    // Start a task from the form.
    press(&runs, "newTaskButton");
    NewCloudTaskView* form = workspace->newTaskSheet();
    ASSERT_TRUE(form);
    ASSERT_TRUE(waitUntil([&] { return !form->isLoadingRepos(); }, kCloudWait))
        << "the form's repositories load";
    form->setRepoName(QString("demo/repo"));
    find<QPlainTextEdit>(form, "promptField")->setPlainText("Make the tests pass");
    ASSERT_TRUE(form->canStart());
    press(form, "startTaskButton");
    ASSERT_TRUE(
        waitUntil([&] { return !navigation.path().isEmpty() && !workspace->newTaskSheet(); }, kCloudWait))
        << "starting opens the run and closes the form";
    auto* detail = qobject_cast<CloudRunDetailView*>(workspace->currentScreen());
    ASSERT_TRUE(detail);
    const QString runId = detail->model().runId();

    // Follow it to the approval and allow it.
    ASSERT_TRUE(waitUntil([&] { return find(detail, "approvalCard"); }, kCloudWait))
        << "the run reaches its approval";
    press(detail, "allowButton");
    ASSERT_TRUE(waitUntil(
        [&] { return !find(detail, "approvalCard") && detail->model().status() == RunStatus::running; },
        kCloudWait))
        << "allowing the step runs on";

    // A follow-up finishes the run; the app is in the background, so the end is announced.
    detail->setFollowUp("Also update the docs.");
    press(detail, "sendFollowUpButton");
    ASSERT_TRUE(waitUntil(
        [&] { return detail->followUp().isEmpty() && detail->model().status() == RunStatus::succeeded; },
        kCloudWait))
        << "the follow-up finishes the run";
    ASSERT_TRUE(waitUntil([&] { return !center->shown.empty(); }, kCloudWait))
        << "the finished run is announced";
    const LocalNotification notice = center->shown.back();
    EXPECT_EQ(notice.identifier, "cloud-run-" + runId + "-succeeded");
    EXPECT_EQ(notice.userInfo.value(NotificationService::cloudRunIdKey).toString(), runId);

    // Review the diff, then go back to the list.
    press(detail, "diffButton");
    ASSERT_TRUE(
        waitUntil([&] { return qobject_cast<CloudRunDiffView*>(workspace->currentScreen()); }, kCloudWait))
        << "the Diff button shows the diff";
    auto* diff = qobject_cast<CloudRunDiffView*>(workspace->currentScreen());
    ASSERT_TRUE(waitUntil([&] { return !diff->isLoading() && diff->files().size() == 1; }, kCloudWait))
        << "the diff loads its file";
    press(workspace, "cloudBackButton");
    press(workspace, "cloudBackButton");
    ASSERT_TRUE(
        waitUntil([&] { return workspace->currentScreen() == static_cast<QWidget*>(&runs); }, kCloudWait))
        << "back twice returns to the list";

    // From the Chat surface, a link to the run brings the Code surface back with the run open.
    const auto runShownOnCode = [&] {
        return dashboard.surface() == WorkspaceSurface::code &&
               qobject_cast<CloudRunDetailView*>(workspace->currentScreen()) && workspace->isVisible();
    };
    press(window, "chatTab");
    ASSERT_TRUE(waitUntil([&] { return dashboard.surface() == WorkspaceSurface::chat; }, kCloudWait))
        << "the Chat tab shows chat";
    ASSERT_TRUE(services.deepLinks.handle(QUrl("quorlai://code/runs/" + runId)));
    ASSERT_TRUE(waitUntil(runShownOnCode, kCloudWait)) << "the run link opens the run on the Code surface";
    EXPECT_EQ(navigation.path(), QList{CloudNavigation::Route::run(runId)});
    press(workspace, "cloudBackButton");
    ASSERT_TRUE(
        waitUntil([&] { return workspace->currentScreen() == static_cast<QWidget*>(&runs); }, kCloudWait))
        << "back returns to the list";

    // So does a click on the notification.
    press(window, "chatTab");
    ASSERT_TRUE(waitUntil([&] { return dashboard.surface() == WorkspaceSurface::chat; }, kCloudWait))
        << "the Chat tab shows chat";
    Q_EMIT center->activated(notice.identifier, notice.userInfo);
    ASSERT_TRUE(waitUntil(runShownOnCode, kCloudWait))
        << "the notification click opens the run on the Code surface";
    auto* reopened = qobject_cast<CloudRunDetailView*>(workspace->currentScreen());
    EXPECT_EQ(reopened->model().runId(), runId);
    ASSERT_TRUE(waitUntil([&] { return reopened->model().status() == RunStatus::succeeded; }, kCloudWait))
        << "the reopened run shows as succeeded";
    // The shot waits until the rebuilt cards have taken their height.
    ASSERT_TRUE(waitUntil(
        [&] {
            return find(reopened, "planCard") &&
                   find(reopened, "planCard")->height() >= find(reopened, "planCard")->sizeHint().height();
        },
        kCloudWait))
        << "the plan card takes its height";
    saveScreenshot(app.window(), "cloud-journey-finished");
    app.delegate().applicationWillTerminate();
}

} // namespace
} // namespace quorlai::test
