/*
 * Drives the cloud screens as real widgets against a scripted service and checks what they show,
 * request and navigate to. A test first arranges the service, by creating runs, choosing accounts
 * or a script, or planting a one-off reply through hooks, and then builds the view. Results are
 * read from the view's accessors, its named child widgets, the shared navigation path, the list of
 * opened addresses and the recorded requests. run() finishes a task that the test started itself,
 * while waitUntil covers work that showing or clicking sets going. A planted reply or delay goes
 * to the next matching request, so it has to be set before the load it is meant for.
 */
#include "CloudUiFixture.h"
#include "app/AccountSession.h"
#include "cloud/CloudRunViewModel.h"
#include "support/Wait.h"
#include "ui/cloud/CloudRunDetailView.h"
#include "ui/cloud/CloudRunDiffView.h"
#include "ui/cloud/CloudRunsView.h"
#include "ui/cloud/CloudStyle.h"
#include "ui/cloud/CloudTimelineRow.h"
#include "ui/cloud/CloudWorkspaceView.h"
#include "ui/cloud/GitHubAccountsSection.h"
#include "ui/cloud/NewCloudTaskView.h"
#include "ui/kit/EmptyStateView.h"
#include "ui/kit/MarkdownInlineText.h"
#include "ui/kit/StyledButton.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace quorlai::test {
namespace {

using Content = CloudRunsView::Content;

class CloudUiRunsTest : public CloudUiTest {};

TEST_F(CloudUiRunsTest, ListsRunsAndPagesWithoutRepeats) {
    // 22 runs are two more than the first page of 20 holds, so exactly one further page is left:
    // 20 + 2 = 22, and then no cursor remains.
    for (int i = 0; i < 22; ++i)
        createRun("demo/repo", QStringLiteral("task %1").arg(i));
    CloudRunsView view(*state, context());
    view.show();
    ASSERT_TRUE(waitUntil([&] { return !view.isLoading() && view.content() == Content::list; }, kCloudWait))
        << "the first page of runs is listed";
    EXPECT_EQ(view.runs().size(), 20u);
    EXPECT_EQ(view.hasGitHub(), true);
    ASSERT_TRUE(view.nextCursor());
    // Two presses before the first reply: the page is added once.
    auto first = view.loadMore();
    auto second = view.loadMore();
    // Both calls are made before either is finished, so the second one meets a page still on its
    // way. Adding that page twice would give 24 runs instead of 22.
    run(std::move(first));
    run(std::move(second));
    EXPECT_EQ(view.runs().size(), 22u);
    EXPECT_FALSE(view.nextCursor());
    // The check is on the widget itself and not on its visibility: once the cursor is gone, the
    // button has to be absent, not just hidden.
    EXPECT_FALSE(find(&view, "loadMoreButton"));
    // Opening a row puts its run on the path.
    press(&view, "runRow-" + view.runs().front().id);
    EXPECT_EQ(navigation.path(), QList{CloudNavigation::Route::run(view.runs().front().id)});
}

TEST_F(CloudUiRunsTest, NothingConnectedAndNoRunsAsksToConnect) {
    // Set before the view exists, so that its first load already finds no account. The empty run
    // list matters as well: the Screenshots test has stored runs and must plant an empty page to
    // reach this same content.
    setInstallations(nlohmann::json::array());
    CloudRunsView view(*state, context());
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.content() == Content::notConnected; }, kCloudWait))
        << "with nothing connected the screen asks to connect";
    // A known lack of accounts disables the button. A failed account lookup does not, as
    // FailuresAreNotVerdicts checks.
    EXPECT_FALSE(find<QAbstractButton>(&view, "newTaskButton")->isEnabled());
    // An install address that is not https is named, not opened.
    hooks.respondNext("GET", "/api/agent/cloud/github/install-url", 200,
                      R"({"data":{"url":"http://github.com/apps/quorlai/installations/new"}})");
    run(view.connectGitHub());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(text(&view, "bannerText").endsWith("http://github.com/apps/quorlai/installations/new"));
    // The planted reply was used up by the first call, so this one gets the service's ordinary
    // https address. One opened address in total also shows that the refused one was not kept for
    // later.
    run(view.connectGitHub());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.front().scheme(), "https");
}

// Failed requests say they failed and offer a retry; they never claim there is nothing.
TEST_F(CloudUiRunsTest, FailuresAreNotVerdicts) {
    hooks.respondNext("GET", "/api/agent/cloud/github/installations", 500, R"({"message":"Boom"})");
    CloudRunsView quiet(*state, context());
    run(quiet.load());
    EXPECT_NE(quiet.content(), Content::notConnected);
    // The answer has three states, and an empty optional means unknown. Treating a failed lookup
    // as false would ask a connected user to connect again and lock the new task button.
    EXPECT_EQ(quiet.hasGitHub(), std::nullopt);
    EXPECT_TRUE(find<QAbstractButton>(&quiet, "newTaskButton")->isEnabled());

    // Here the run list fails and the account lookup is left alone, which is the reverse of the
    // case above.
    hooks.respondNext("GET", "/api/agent/cloud/runs", 500, R"({"message":"Service down"})");
    CloudRunsView view(*state, context());
    run(view.load());
    EXPECT_EQ(view.content(), Content::failed);
    EXPECT_EQ(text(&view, "emptyStateTitle"), "Couldn't load cloud tasks");
    // Passes both when the widget is absent and when it exists but is hidden. What may not happen
    // is a failed load telling the user that there are no runs.
    EXPECT_FALSE(find(&view, "noRuns") && find(&view, "noRuns")->isVisible());
    run(view.load());
    // No run was created in this test, so a successful load with zero runs still counts as list
    // while an account is connected.
    EXPECT_EQ(view.content(), Content::list);
}

TEST_F(CloudUiRunsTest, OnlyTheNewestLoadIsAppliedAndRefreshReloadsTheAccounts) {
    createRun();
    CloudRunsView view(*state, context());
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.accounts().hasLoaded() && !view.isLoading(); }, kCloudWait))
        << "the runs and the accounts load";
    ASSERT_EQ(view.accounts().installations().size(), 1u);
    // The older load is held back past a newer one that sees a second run.
    hooks.delayNext("GET", "/api/agent/cloud/runs", 1500);
    // The task is kept without being finished. It begins while one run exists, and the 1500 ms
    // delay lets the load after it overtake it.
    auto older = view.load();
    createRun("demo/other");
    run(view.load());
    EXPECT_EQ(view.runs().size(), 2u);
    // Finishing the older load last is what puts the rule to the test: were its result applied,
    // the list could fall back from 2 runs to the 1 that existed when it began.
    run(std::move(older));
    EXPECT_EQ(view.runs().size(), 2u);

    // The accounts change behind the view's back, after it has loaded. The size can reach 2 only
    // if the refresh button reloads the accounts along with the runs.
    setInstallations({{{"id", "inst-1"}, {"accountLogin", "demo"}},
                      {{"id", "inst-2"}, {"accountLogin", "acme"}, {"accountType", "Organization"}}});
    press(&view, "refreshRunsButton");
    ASSERT_TRUE(waitUntil([&] { return view.accounts().installations().size() == 2u; }, kCloudWait))
        << "the refresh lists both accounts";
    // The search starts inside the row of inst-2, so that the label of another account's row
    // cannot be matched instead.
    EXPECT_EQ(text(find(&view.accounts(), "installation-inst-2"), "accountKind"), "Organization");
}

TEST_F(CloudUiRunsTest, AccountsDisconnectAfterConfirming) {
    // No count can be -1, so the later checks for 1 and 0 also prove that the callback was called.
    int reported = -1;
    GitHubAccountsSection section(context(), [&](int count) { reported = count; });
    // Before the first load it is not known whether an account is connected, so the button waits.
    // Its text depends on that answer: "Connect another account" with one, "Connect GitHub" with
    // none.
    EXPECT_FALSE(find<QAbstractButton>(&section, "connectGitHubButton")->isEnabled());
    run(section.load());
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(find<StyledButton>(&section, "connectGitHubButton")->text(), "Connect another account");
    hooks.clearRequests();
    // Asking to disconnect just raises the dialog and marks the account as pending. The DELETE
    // request has to wait for the confirm button.
    section.requestDisconnect(section.installations().front());
    ASSERT_TRUE(section.disconnectAlert());
    EXPECT_EQ(section.disconnectAlert()->windowTitle(), "Disconnect demo?");
    find<QAbstractButton>(section.disconnectAlert(), "cancelDisconnect")->click();
    ASSERT_TRUE(waitUntil([&] { return !section.pendingDisconnect(); }, kCloudWait))
        << "Cancel ends the pending disconnect";
    EXPECT_TRUE(hooks.requests("DELETE").empty());

    // Cancel left the account in the list and cleared the pending state, so the same account can
    // be asked about a second time.
    section.requestDisconnect(section.installations().front());
    find<QAbstractButton>(section.disconnectAlert(), "confirmDisconnect")->click();
    // Both conditions are awaited because the list and the busy flag are separate state, and the
    // checks below need the operation to be over.
    ASSERT_TRUE(
        waitUntil([&] { return section.installations().empty() && !section.isDisconnecting(); }, kCloudWait))
        << "the confirmed disconnect removes the account";
    EXPECT_EQ(reported, 0);
    EXPECT_EQ(find<StyledButton>(&section, "connectGitHubButton")->text(), "Connect GitHub");
}

// With no browser to take GitHub's page, connecting says so and offers the address to copy.
TEST_F(CloudUiRunsTest, ConnectingWithoutABrowserOffersTheAddress) {
    // Returning false tells the caller that nothing took the address. It is recorded all the same,
    // so the dialog's text and the clipboard can be compared with the very address that was tried.
    UrlOpener::setHandlerForTesting([this](const QUrl& url) {
        opened << url;
        return false;
    });
    GitHubAccountsSection section(context(), [](int) {});
    section.show();
    run(section.load());
    find<QAbstractButton>(&section, "connectGitHubButton")->click();
    // QPointer turns null if the dialog is deleted, where a plain pointer would dangle.
    QPointer<QMessageBox> alert;
    // The assignment inside the condition stores the dialog and, as its value, tells whether it
    // has appeared yet.
    ASSERT_TRUE(
        waitUntil([&] { return (alert = section.findChild<QMessageBox*>("openFailureAlert")); }, kCloudWait))
        << "the failure is told";
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(alert->informativeText().contains(opened.front().toDisplayString()));
    find<QAbstractButton>(alert, "openFailureCopy")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), opened.front().toString());
    // The failure belongs to the dialog. The section's own error message stays empty, since its
    // accounts loaded without trouble.
    EXPECT_FALSE(section.errorMessage());
}

TEST_F(CloudUiRunsTest, AFailedFirstAccountsLoadOffersRetryAndTellsNothing) {
    // Counts reports instead of keeping the last one. A failed load must not report at all,
    // because a count of 0 would read as nothing being connected.
    int calls = 0;
    GitHubAccountsSection section(context(), [&](int) { ++calls; });
    hooks.respondNext("GET", "/api/agent/cloud/github/installations", 500, R"({"message":"Boom"})");
    run(section.load());
    EXPECT_EQ(calls, 0);
    // Once a load has been tried the button works, even after a failure, unlike before the first
    // load, where it is disabled.
    EXPECT_TRUE(find<QAbstractButton>(&section, "connectGitHubButton")->isEnabled());
    ASSERT_TRUE(find(&section, "retryAccountsButton"));
    EXPECT_TRUE(text(&section, "bannerText").startsWith("Couldn't load GitHub accounts."));
    // A successful retry makes the first report and clears the old error, so the banner does not
    // outlive its cause.
    run(section.load());
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(section.errorMessage());
}

class CloudUiDetailTest : public CloudUiTest {};

TEST_F(CloudUiDetailTest, FollowsToTheApprovalAndSendsAFollowUpOnce) {
    // Under this script the run stops at an approval and goes on when it is allowed, which gives
    // the test a fixed point to act from.
    setScript("interactive");
    const CloudRun created = createRun();
    CloudRunDetailView view(created.id, *state, context());
    // Until the run's record has loaded, the title is a general one. The repository name takes its
    // place once the record is there.
    EXPECT_EQ(view.title(), "Cloud task");
    // Short enough that the timeline scrolls.
    view.resize(900, 420);
    view.show();
    // The run's record brings the approval; its plan comes with the events, which may follow later.
    ASSERT_TRUE(waitUntil([&] { return find(&view, "approvalCard") && find(&view, "planCard"); }, kCloudWait))
        << "the run reaches its approval with its plan";
    EXPECT_EQ(view.title(), "demo/repo");
    // The watcher is told which run is on screen. LeavingTheScreenStopsFollowing covers how that
    // mark is given up and taken back.
    EXPECT_EQ(watcher->visibleRunId(), created.id);
    EXPECT_EQ(text(&view, "approvalTitle"), "Run the test suite");
    EXPECT_TRUE(pressable(&view, "stopButton"));

    // Return with only spaces sends nothing and keeps the spaces.
    view.setFollowUp("   ");
    EXPECT_FALSE(pressable(&view, "sendFollowUpButton"));
    QTest::keyClick(find(&view, "followUpField"), Qt::Key_Return);
    EXPECT_EQ(view.followUp(), "   ");

    press(&view, "allowButton");
    // The card's removal and the new status are awaited together, because the follow-up below is
    // meant for a run that is going on again.
    ASSERT_TRUE(
        waitUntil([&] { return !find(&view, "approvalCard") && view.model().status() == RunStatus::running; },
                  kCloudWait))
        << "allowing the step runs on";

    // Empties the request log, so the count of one message further down covers the two Return
    // presses that follow and nothing earlier.
    hooks.clearRequests();
    view.setFollowUp("Also update the docs.");
    QTest::keyClick(find(&view, "followUpField"), Qt::Key_Return);
    // While it is on its way, neither Return nor Send posts it again.
    EXPECT_FALSE(pressable(&view, "sendFollowUpButton"));
    QTest::keyClick(find(&view, "followUpField"), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return view.followUp().isEmpty(); }, kCloudWait))
        << "the follow-up is sent and the field cleared";
    ASSERT_TRUE(waitUntil([&] { return view.model().status() == RunStatus::succeeded; }, kCloudWait))
        << "the run succeeds";
    EXPECT_EQ(
        hooks.requests("POST", "/api/agent/cloud/runs/" + created.id.toStdString() + "/messages").size(), 1u);
    // The events that followed the follow-up scrolled into view.
    auto* scroll = find<QScrollArea>(&view, "runScroll");
    ASSERT_TRUE(scroll);
    // Tells whether the lower edge of the last timeline row lies inside the visible part of the
    // scroll area. With no rows, or with a scroll range of 0, it answers false, because a timeline
    // that fits as a whole would prove nothing about scrolling.
    const auto newestRowShows = [&] {
        const auto rows = view.findChildren<CloudTimelineRow*>();
        if (rows.isEmpty() || scroll->verticalScrollBar()->maximum() == 0)
            return false;
        const QRect shown(rows.back()->mapTo(scroll->viewport(), QPoint(0, 0)), rows.back()->size());
        // The row's bottom is taken one pixel higher, which allows for an overhang of a single
        // pixel. A row 40 high that starts at y 300 ends at y 339, so y 338 is tested, and a
        // viewport 339 high, covering 0 to 338, still passes.
        return scroll->viewport()->rect().contains(shown.bottomLeft() - QPoint(0, 1));
    };
    ASSERT_TRUE(waitUntil(newestRowShows, kCloudWait)) << "the newest event is in view";
    ASSERT_TRUE(waitUntil([&] { return pressable(&view, "viewPullRequestButton"); }, kCloudWait))
        << "the pull request can be opened";
    press(&view, "viewPullRequestButton");
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.front().toString(), "https://github.com/demo/repo/pull/7");
    // The sign before the 1 is the true minus U+2212, so a plain hyphen would not match. The
    // accessible name checked below spells the counts out in words, with singular and plural
    // forms.
    ASSERT_TRUE(
        waitUntil([&] { return text(&view, "diffSummary") == QString("1 file, +2 \u22121"); }, kCloudWait))
        << "the diff summary shows";
    EXPECT_EQ(find(&view, "diffSummary")->accessibleName(), "1 file changed, 2 additions, 1 deletion");

    // The Diff button pushes the diff screen.
    navigation.setPath({CloudNavigation::Route::run(created.id)});
    press(&view, "diffButton");
    EXPECT_EQ(navigation.path().back(), CloudNavigation::Route::diff(created.id));
}

// Following lasts only while the screen is on screen.
TEST_F(CloudUiDetailTest, LeavingTheScreenStopsFollowing) {
    setScript("interactive");
    const CloudRun created = createRun();
    auto view = std::make_unique<CloudRunDetailView>(created.id, *state, context());
    view->show();
    ASSERT_TRUE(waitUntil([&] { return view->model().isFollowing(); }, kCloudWait))
        << "the shown run is followed";
    // Stands for another screen taking over before this one is hidden. Hiding may clear the mark
    // only while it still names this run, or it would wipe out the other screen's.
    watcher->setVisibleRunId("another");
    view->hide();
    // Checked without waiting: following has to stop within hide() itself and start again within
    // show(), not at some later event.
    EXPECT_FALSE(view->model().isFollowing());
    EXPECT_EQ(watcher->visibleRunId(), "another");
    view->show();
    EXPECT_TRUE(view->model().isFollowing());
    EXPECT_EQ(watcher->visibleRunId(), created.id);
}

// Text from the service is shown as it is, never as markup; a pull-request address that is not https is
// only there to read.
TEST_F(CloudUiDetailTest, ServiceTextStaysTextAndOnlyHttpsOpens) {
    const QString prompt = R"(<b>Fix</b> the <img src="https://example.com/x.png"> build)";
    // A scripted run ends with its own https pull request, in its record and its events, which would
    // replace the address set here; this one is stopped before it gets that far.
    setScript("interactive");
    const CloudRun created = createRun("demo/repo", prompt);
    // The run is stopped before the address is planted on it. In the other order, the run could
    // still put its own address in place of the planted one.
    run(service->stopRun(created.id));
    hooks.call("POST", "/__test/cloud/runs/" + created.id, {{"prUrl", "http://example.com/pr/1"}});
    CloudRunDetailView view(created.id, *state, context());
    view.resize(900, 700);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return find(&view, "pullRequestAddress"); }, kCloudWait))
        << "the plain http pull-request address is shown";
    EXPECT_FALSE(find(&view, "viewPullRequestButton"));
    EXPECT_EQ(text(&view, "pullRequestAddress"), "Pull request: http://example.com/pr/1");
    int promptLabels = 0;
    for (const QLabel* label : view.findChildren<QLabel*>()) {
        // QLabel guesses the format by default, and a text with tags would then be drawn as
        // markup. Any label that holds a < must therefore be set to plain text.
        if (label->text().contains(u'<')) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
        promptLabels += label->text() == prompt;
    }
    // Exactly one label must hold the whole prompt, tags included. Without this count the loop
    // would also pass if the prompt were not shown at all.
    EXPECT_EQ(promptLabels, 1);
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(CloudUiDetailTest, AFailedLoadOffersRetry) {
    CloudRunDetailView view("no-such-run", *state, context());
    view.show();
    ASSERT_TRUE(waitUntil([&] { return find(&view, "retryRunButton"); }, kCloudWait))
        << "the failed load offers a retry";
    EXPECT_EQ(view.title(), "Cloud task");
    // The widget must exist, as it is dereferenced here, but stay hidden: a load that failed says
    // nothing about whether the run has events.
    EXPECT_FALSE(find(&view, "emptyTimeline")->isVisible());
}

class CloudUiDiffTest : public CloudUiTest {};

TEST_F(CloudUiDiffTest, LoadsFilesAndTellsFailureFromNoChanges) {
    const CloudRun created = createRun();
    // Planted before the view is shown, so that the view's own first load takes the 500. The
    // explicit load() below then gets the real diff.
    hooks.respondNext("GET", "/api/agent/cloud/runs/" + created.id.toStdString() + "/diff", 500,
                      R"({"message":"Boom"})");
    CloudRunDiffView view(created.id, context());
    view.show();
    ASSERT_TRUE(waitUntil([&] { return !view.isLoading(); }, kCloudWait)) << "the failed diff load finishes";
    EXPECT_EQ(text(&view, "emptyStateTitle"), "Couldn't load the diff");
    run(view.load());
    ASSERT_EQ(view.files().size(), 1u);
    EXPECT_EQ(text(&view, "filePath"), "README.md");
    EXPECT_EQ(text(&view, "fileStatus"), "Modified");
    // A failed reload keeps the files on screen.
    hooks.respondNext("GET", "/api/agent/cloud/runs/" + created.id.toStdString() + "/diff", 500,
                      R"({"message":"Boom"})");
    run(view.load());
    EXPECT_EQ(view.files().size(), 1u);
    EXPECT_TRUE(find(&view, "diffFile")->isVisible());
    // A successful reply with no files does replace the ones on screen, where the failure just
    // before did not. The same title widget serves both cases, so its text is what tells them
    // apart.
    hooks.respondNext("GET", "/api/agent/cloud/runs/" + created.id.toStdString() + "/diff", 200,
                      R"({"data":{"files":[]}})");
    run(view.load());
    EXPECT_EQ(text(&view, "emptyStateTitle"), "No changes");
}

class CloudUiFormTest : public CloudUiTest {};

TEST_F(CloudUiFormTest, PrefilledRepositoryIsMatchedIgnoringCase) {
    NewCloudTaskView form(CloudTaskPrefill{QUuid::createUuid(), QString("DEMO/Repo"), "Fix it", std::nullopt},
                          *state, context());
    form.show();
    ASSERT_TRUE(waitUntil([&] { return !form.isLoadingRepos(); }, kCloudWait)) << "the repositories load";
    // The prefill says DEMO/Repo, and the form takes over the service's spelling, not the one it
    // was given.
    EXPECT_EQ(form.repoName(), "demo/repo");
    EXPECT_EQ(form.baseBranch(), "main");
    // The base branch follows the chosen repository: main for demo/repo, trunk for demo/secret.
    // With no repository the field is emptied and main remains as a mere placeholder.
    form.setRepoName(QString("demo/secret"));
    EXPECT_EQ(form.baseBranch(), "trunk");
    form.setRepoName(std::nullopt);
    EXPECT_EQ(form.baseBranch(), "");
    EXPECT_EQ(find<QLineEdit>(&form, "baseBranchField")->placeholderText(), "main");
}

TEST_F(CloudUiFormTest, UnconnectedRepositoryAndLimits) {
    setInstallations({{{"id", "inst-1"}, {"accountLogin", "demo"}}});
    NewCloudTaskView form(
        CloudTaskPrefill{QUuid::createUuid(), QString("other/repo"), "", QString("Choose one")}, *state,
        context());
    form.show();
    ASSERT_TRUE(waitUntil([&] { return !form.isLoadingRepos(); }, kCloudWait)) << "the repositories load";
    // A prefilled repository missing from the loaded list is kept apart and nothing is chosen in
    // its place, so a task cannot start on the wrong one. The notice about it also displaces the
    // prefill's own note, "Choose one".
    EXPECT_EQ(form.unconnectedRepo(), "other/repo");
    EXPECT_FALSE(form.repoName());
    EXPECT_TRUE(find(&form, "unconnectedNotice"));
    EXPECT_FALSE(find(&form, "prefillNote"));
    // Choosing a listed repository settles that condition, so the checks below depend on the
    // prompt alone.
    form.setRepoName(QString("demo/repo"));
    auto* prompt = find<QPlainTextEdit>(&form, "promptField");
    // The limit is inclusive: a prompt of exactly cloudPromptLimit characters may start, and one
    // character more may not.
    prompt->setPlainText(QString(cloudPromptLimit, u'x'));
    EXPECT_TRUE(form.canStart());
    EXPECT_FALSE(find(&form, "promptWarning")->isVisibleTo(&form));
    prompt->setPlainText(QString(cloudPromptLimit + 1, u'x'));
    EXPECT_FALSE(form.canStart());
    EXPECT_TRUE(find(&form, "promptWarning")->isVisibleTo(&form));
    // A prompt of nothing but whitespace counts as empty. It blocks the start without the warning,
    // which speaks of length alone.
    prompt->setPlainText(" \n ");
    EXPECT_FALSE(form.canStart());
    EXPECT_FALSE(find(&form, "promptWarning")->isVisibleTo(&form));
}

// The budget starts at 300 credits, or at the balance when less is left; the chosen permission shows
// as chosen.
TEST_F(CloudUiFormTest, BudgetStartsWithinTheBalanceAndThePermissionShowsItsChoice) {
    const struct {
        double used;
        // Out of 100 credits, 0 used leaves 100, which is under 300 and taken as it is. 6.5 used
        // leaves 93.5, rounded down to 93 so the budget stays within the balance. 100 used leaves
        // 0, which is raised to the minimum of 1.
        const char* budget;
    } cases[] = {{0, "100"}, {6.5, "93"}, {100, "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        hooks.call("POST", "/__test/account",
                   {{"email", kStoreEmail}, {"totalCredits", 100}, {"usedCredits", c.used}});
        // The new balance must have arrived before the form is built, because the budget is read
        // from the form straight after its construction.
        run(state->account().refreshCredits());
        NewCloudTaskView form(
            CloudTaskPrefill{QUuid::createUuid(), QString("demo/repo"), "Fix it", std::nullopt}, *state,
            context());
        EXPECT_EQ(find<QLineEdit>(&form, "budgetField")->text(), c.budget);
    }
    // With 1000 credits left, the balance no longer limits anything and the 300 applies.
    hooks.call("POST", "/__test/account",
               {{"email", kStoreEmail}, {"totalCredits", 1000}, {"usedCredits", 0}});
    run(state->account().refreshCredits());
    NewCloudTaskView form(CloudTaskPrefill{QUuid::createUuid(), QString("demo/repo"), "Fix it", std::nullopt},
                          *state, context());
    EXPECT_EQ(find<QLineEdit>(&form, "budgetField")->text(), "300");

    form.resize(560, 640);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* fullAuto = find<QPushButton>(&form, "permissionFullAuto");
    auto* ask = find<QPushButton>(&form, "permissionAsk");
    ASSERT_TRUE(fullAuto && ask);
    // The chosen side is filled with the accent; the other is not.
    const auto fill = [&](QPushButton* segment) {
        // Samples one pixel near the left edge at half height, to read the segment's fill and not
        // its caption.
        return segment->grab().toImage().pixelColor(4, segment->height() / 2);
    };
    const QColor accent = ThemePalette::current().accent;
    const auto isAccent = [&](QColor c) {
        // Each channel may differ by up to 23, so that small drawing differences do not matter. An
        // accent red of 100, say, accepts 77 to 123.
        return qAbs(c.red() - accent.red()) < 24 && qAbs(c.green() - accent.green()) < 24 &&
               qAbs(c.blue() - accent.blue()) < 24;
    };
    // Full auto is the choice a new form starts with. The click then has to move the fill as well
    // as the checked state.
    EXPECT_TRUE(isAccent(fill(fullAuto)));
    EXPECT_FALSE(isAccent(fill(ask)));
    QTest::mouseClick(ask, Qt::LeftButton);
    EXPECT_TRUE(ask->isChecked());
    EXPECT_TRUE(isAccent(fill(ask)));
    EXPECT_FALSE(isAccent(fill(fullAuto)));
}

TEST_F(CloudUiFormTest, AFailedRepositoryLoadIsNotNoRepositories) {
    hooks.respondNext("GET", "/api/agent/cloud/github/repos", 500, R"({"message":"Boom"})");
    NewCloudTaskView form(CloudTaskPrefill{}, *state, context());
    form.show();
    ASSERT_TRUE(waitUntil([&] { return !form.isLoadingRepos(); }, kCloudWait))
        << "the failed repository load finishes";
    // A failed load and an empty list have widgets of their own, so a failure cannot be taken for
    // an account without repositories.
    EXPECT_TRUE(find(&form, "reposFailed"));
    EXPECT_FALSE(find(&form, "noRepos"));
    press(&form, "retryReposButton");
    ASSERT_TRUE(waitUntil([&] { return find(&form, "repoPicker"); }, kCloudWait))
        << "the retry lists the repositories";
}

// Starting opens the run; a start that ends after its sheet was replaced leaves the other form alone.
TEST_F(CloudUiFormTest, StartOpensTheRunButNeverClosesAnotherForm) {
    // The spaces and the line break around the prompt, like those around the branch below, are
    // there to be trimmed. The request body is checked for "Fix the build" and "dev".
    const CloudTaskPrefill prefill{QUuid::createUuid(), QString("demo/repo"), "  Fix the build \n",
                                   std::nullopt};
    // Makes this prefill the current sheet in navigation, as if the user had opened it. The new
    // unique id in each prefill keeps two forms distinct even when their contents match.
    navigation.startNewTask(prefill);
    auto form = std::make_unique<NewCloudTaskView>(prefill, *state, context());
    form->show();
    ASSERT_TRUE(waitUntil([&] { return !form->isLoadingRepos(); }, kCloudWait)) << "the repositories load";
    find<QLineEdit>(form.get(), "baseBranchField")->setText("  dev  ");
    ASSERT_TRUE(form->model()) << "the stand-in offers no agent model";
    ASSERT_TRUE(form->canStart());
    // Holds the reply back for 800 ms, which leaves time to replace the sheet and destroy the form
    // while the request is still out.
    hooks.delayNext("POST", "/api/agent/cloud/runs", 800);
    form->start();
    EXPECT_TRUE(form->isCreating());
    // The user closes this sheet and opens another form with a draft meanwhile.
    const CloudTaskPrefill other{QUuid::createUuid(), std::nullopt, "draft", std::nullopt};
    navigation.startNewTask(other);
    // The form is destroyed with its request under way, so whatever finishes the start must not
    // depend on the view being alive.
    form.reset();
    ASSERT_TRUE(waitUntil([&] { return !navigation.path().isEmpty(); }, kCloudWait))
        << "the started run is opened";
    // The other draft must still be the current sheet. A finish that closed whichever sheet is
    // open would throw away the user's text.
    EXPECT_EQ(navigation.newTask(), other);
    const auto sent = hooks.requests("POST", "/api/agent/cloud/runs");
    ASSERT_EQ(sent.size(), 1u);
    // With exceptions turned off, a malformed body parses to a discarded value. That is not an
    // object, so the assertion below reports it in place of a throw.
    const auto body = nlohmann::json::parse(sent[0].value("body", std::string("{}")), nullptr, false);
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(body.value("prompt", ""), "Fix the build");
    EXPECT_EQ(body.value("baseBranch", ""), "dev");
    // The started run was handed to the watcher even though its form is gone.
    EXPECT_TRUE(watcher->watched(navigation.path().front().runId));
}

class CloudUiWorkspaceTest : public CloudUiTest {};

TEST_F(CloudUiWorkspaceTest, PathAndSheetDriveTheScreens) {
    const CloudRun created = createRun();
    CloudWorkspaceView workspace(*state, context());
    workspace.resize(900, 640);
    workspace.show();
    // The screens are compared without waiting, since the workspace has to follow each change of
    // the path at once.
    EXPECT_EQ(workspace.currentScreen(), &workspace.runsView());
    navigation.openRun(created.id);
    auto* detail = qobject_cast<CloudRunDetailView*>(workspace.currentScreen());
    ASSERT_TRUE(detail);
    navigation.setPath({CloudNavigation::Route::run(created.id), CloudNavigation::Route::diff(created.id)});
    EXPECT_TRUE(qobject_cast<CloudRunDiffView*>(workspace.currentScreen()));
    // The run screen underneath stays, but no longer follows.
    EXPECT_FALSE(detail->model().isFollowing());
    press(&workspace, "cloudBackButton");
    // Going back takes one route off the path and must return the very same widget, not a new one
    // for the same run.
    EXPECT_EQ(workspace.currentScreen(), detail);
    navigation.startNewTask(CloudTaskPrefill{});
    // A new task is started from the run list: the run screen gives way first, and the sheet is
    // opened over the list.
    EXPECT_EQ(workspace.currentScreen(), &workspace.runsView());
    ASSERT_TRUE(workspace.newTaskSheet());
    // Rejecting is what closing the dialog without starting comes down to. Navigation has to drop
    // its new task too, or its state would still call for a sheet.
    workspace.newTaskSheet()->reject();
    EXPECT_FALSE(navigation.newTask());
}

// A link in a run's text opens only a web address; a mail link stays closed.
TEST_F(CloudUiWorkspaceTest, LinksInARunOpenWebAddressesOnly) {
    const CloudRun created = createRun();
    CloudWorkspaceView workspace(*state, context());
    workspace.resize(900, 640);
    workspace.show();
    navigation.openRun(created.id);
    auto* detail = qobject_cast<CloudRunDetailView*>(workspace.currentScreen());
    ASSERT_TRUE(detail);
    qint64 seq = 1000;
    for (const QString& link : {QStringLiteral("mailto:a@b.c"), QStringLiteral("https://example.com")}) {
        RunEvent event;
        // The two added events get the numbers 1001 and 1002, so they are distinct and in rising
        // order.
        event.seq = ++seq;
        event.type = QStringLiteral("assistant");
        event.payload =
            JSONValue(JSONValue::Object{{"text", JSONValue(QStringLiteral("[x](%1)").arg(link))}});
        event.createdAt = QStringLiteral("2026-01-01T00:10:00Z");
        // Events are put straight into the model, so the link text does not have to come from the
        // service's script.
        detail->model().ingest({event});
        MarkdownInlineText* text = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            // The row appears some time after the event. A height above 0 shows that it has been
            // laid out, which the click below needs to find its middle.
            for (MarkdownInlineText* shown : workspace.findChildren<MarkdownInlineText*>())
                if (shown->markdown().contains(link) && shown->isVisible() && shown->height() > 0)
                    text = shown;
            return text != nullptr;
        })) << "the run's text shows";
        // The link's caption is the single letter x at the start of the line, so a click 3 pixels
        // in from the left lands on it.
        QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(3, text->height() / 2));
    }
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://example.com")});
}

// Every screen in light and dark, for a person to look at.
TEST_F(CloudUiWorkspaceTest, Screenshots) {
    setScript("interactive");
    // One run serves both themes. It is not allowed here and keeps waiting at its approval, so the
    // second pass can take the same picture.
    const CloudRun created = createRun();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // The system theme follows this callback, so the pass decides between light and dark. The
        // views live in inner blocks and are gone before the theme manager is.
        ThemeManager theme([dark] { return dark; });
        theme.setTheme(AppTheme::system);
        {
            CloudRunsView runs(*state, context());
            runs.show();
            ASSERT_TRUE(
                waitUntil([&] { return runs.accounts().hasLoaded() && !runs.isLoading(); }, kCloudWait))
                << "the runs and the accounts load";
            shoot(runs, "runs", dark);
        }
        {
            setInstallations(nlohmann::json::array());
            // A run is already stored, so an empty page has to be planted. Without it, the screen
            // would not reach its connect state.
            hooks.respondNext("GET", "/api/agent/cloud/runs", 200, R"({"data":[],"nextCursor":null})");
            CloudRunsView runs(*state, context());
            runs.show();
            ASSERT_TRUE(waitUntil([&] { return runs.content() == Content::notConnected; }, kCloudWait))
                << "with nothing connected the screen asks to connect";
            shoot(runs, "runs-connect", dark);
            // Connects accounts again, because the form further down needs demo/repo to be
            // offered.
            setInstallations(
                {{{"id", "inst-1"}, {"accountLogin", "demo"}, {"accountType", "User"}},
                 {{"id", "inst-2"}, {"accountLogin", "acme-corp"}, {"accountType", "Organization"}}});
        }
        {
            CloudRunDetailView detail(created.id, *state, context());
            detail.resize(900, 900);
            detail.show();
            ASSERT_TRUE(waitUntil([&] { return find(&detail, "approvalCard"); }, kCloudWait))
                << "the run reaches its approval";
            shoot(detail, "run-detail-approval", dark, {900, 900});
        }
        {
            // Created anew in each pass, since this run is driven to its end and could not be
            // approved a second time.
            const CloudRun finished = createRun("demo/repo", "Rename the config loader and update its tests");
            CloudRunDetailView detail(finished.id, *state, context());
            detail.show();
            // The buttons stay disabled while the run still loads or sends (status may come first).
            ASSERT_TRUE(waitUntil([&] { return pressable(&detail, "allowButton"); }, kCloudWait))
                << "the approval can be allowed";
            press(&detail, "allowButton");
            ASSERT_TRUE(waitUntil([&] { return detail.model().status() == RunStatus::running; }, kCloudWait))
                << "allowing the step runs on";
            detail.setFollowUp("Also update the docs.");
            ASSERT_TRUE(waitUntil([&] { return pressable(&detail, "sendFollowUpButton"); }, kCloudWait))
                << "the follow-up can be sent";
            press(&detail, "sendFollowUpButton");
            // Status and usage are awaited together, because the usage card needs figures that a
            // succeeded status alone does not guarantee.
            ASSERT_TRUE(waitUntil(
                [&] { return detail.model().status() == RunStatus::succeeded && detail.model().usage(); },
                kCloudWait))
                << "the run succeeds with its usage";
            // The screen catches up at its next frame: the header, cards and the last rows.
            ASSERT_TRUE(waitUntil(
                [&] {
                    // The model is done before the widgets are. The picture waits until the badge,
                    // the usage card and one row for each timeline item are there; the casts bring
                    // both counts to one signed type.
                    auto* badge = find<CloudStatusBadge>(&detail, "statusBadge");
                    return badge && badge->isVisible() && badge->status() == RunStatus::succeeded &&
                           find(&detail, "usageCard") && find(&detail, "usageCard")->isVisible() &&
                           qsizetype(detail.findChildren<CloudTimelineRow*>().size()) ==
                               qsizetype(detail.model().timeline().items.size());
                },
                kCloudWait))
                << "the finished run shown";
            // Open a tool row to show its output.
            const auto headers = detail.findChildren<QAbstractButton*>("toolHeader");
            if (!headers.isEmpty())
                headers.back()->click();
            shoot(detail, "run-detail-finished", dark, {900, 1300});
        }
        {
            CloudRunDiffView diff(created.id, context());
            diff.show();
            ASSERT_TRUE(waitUntil([&] { return !diff.isLoading(); }, kCloudWait)) << "the diff loads";
            shoot(diff, "diff", dark);
        }
        {
            NewCloudTaskView form(CloudTaskPrefill{QUuid::createUuid(), QString("demo/repo"),
                                                   "Fix the flaky login test", std::nullopt},
                                  *state, context());
            form.show();
            ASSERT_TRUE(waitUntil([&] { return !form.isLoadingRepos(); }, kCloudWait))
                << "the repositories load";
            // Typed after the repositories have loaded, so the picture holds an entry below 1, the
            // smallest budget a form starts with.
            find<QLineEdit>(&form, "budgetField")->setText("0");
            shoot(form, "new-task", dark, {});
        }
    }
}

} // namespace
} // namespace quorlai::test
