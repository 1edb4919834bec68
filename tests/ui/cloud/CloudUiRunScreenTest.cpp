#include "CloudUiFixture.h"
#include "app/AccountSession.h"
#include "app/ModelSelection.h"
#include "cloud/CloudAvailability.h"
#include "cloud/CloudRunNotifier.h"
#include "cloud/CloudRunViewModel.h"
#include "start/UserDefaults.h"
#include "support/Wait.h"
#include "ui/cloud/CloudRunDetailView.h"
#include "ui/cloud/CloudRunDiffView.h"
#include "ui/cloud/CloudRunsView.h"
#include "ui/cloud/CloudTimelineRow.h"
#include "ui/cloud/NewCloudTaskView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextDocument>
#include <algorithm>

namespace quorlai::test {
namespace {

// The statuses the watcher announced while the app was in the background.
class AnnouncedStatuses : public CloudRunNotifier {
public:
    std::vector<RunStatus> list;

    void notify(const CloudRunNotice& notice) override { list.push_back(notice.status); }
    bool isAppActive() const override { return false; }
    void requestPermission() override {}
};

class CloudUiRunScreenTest : public CloudUiTest {
protected:
    // A later event of the run, as the stream hands it over.
    static RunEvent later(qint64 seq, const char* type, JSONValue::Object payload = {}) {
        RunEvent e;
        e.seq = seq;
        e.type = QString::fromLatin1(type);
        e.payload = JSONValue(std::move(payload));
        e.createdAt = QStringLiteral("2026-01-01T00:10:00Z");
        return e;
    }
    // An interactive run's screen whose stream stops after the approval was requested.
    std::unique_ptr<CloudRunDetailView> heldAtApproval(QString* runId = nullptr) {
        setScript("interactive");
        const CloudRun created = createRun();
        if (runId)
            *runId = created.id;
        holdStreamAfter(9);
        auto view = std::make_unique<CloudRunDetailView>(created.id, *state, context());
        view->resize(900, 700);
        view->show();
        return view;
    }
    std::string runPath(const QString& id, const std::string& rest = {}) {
        return "/api/agent/cloud/runs/" + id.toStdString() + rest;
    }
    void holdStreamAfter(int events) {
        hooks.call("POST", "/__test/cloud/stream-fault", {{"hold", true}, {"cutAfter", events}});
    }
    // The status the list shows for a run; unknown while it is not listed.
    static RunStatus listedStatus(const CloudRunsView& list, const QString& runId) {
        const auto found = std::ranges::find(list.runs(), runId, &CloudRun::id);
        return found == list.runs().end() ? RunStatus::unknown : found->status;
    }
    static std::vector<CloudTimelineRow*> rows(const QWidget& view) {
        QCoreApplication::sendPostedEvents();
        std::vector<CloudTimelineRow*> list;
        for (CloudTimelineRow* row : view.findChildren<CloudTimelineRow*>())
            list.push_back(row);
        return list;
    }
};

// An event touches only what it changes: new rows are added, a tool call's row takes its result in place,
// and the cards above the timeline stay as they are unless their own part of the run moved.
TEST_F(CloudUiRunScreenTest, AnEventChangesOnlyWhatItShows) {
    const auto shown = heldAtApproval();
    CloudRunDetailView& view = *shown;
    ASSERT_TRUE(waitUntil(
        [&] {
            return view.model().timeline().lastSeq == 9 && find(&view, "approvalCard") &&
                   rows(view).size() == view.model().timeline().items.size();
        },
        kCloudWait))
        << "the run's first events, their rows and its approval";
    QWidget* header = find(&view, "headerCard");
    QWidget* plan = find(&view, "planCard");
    QWidget* approval = find(&view, "approvalCard");
    const std::size_t before = rows(view).size();

    view.model().ingest(
        {later(20, "assistant", {{"text", JSONValue(QStringLiteral("Reading more."))}}),
         later(21, "tool_call",
               {{"id", JSONValue(QStringLiteral("call-9"))}, {"name", JSONValue(QStringLiteral("bash"))}})});
    ASSERT_TRUE(waitUntil([&] { return rows(view).size() == before + 2; })) << "the two new rows built";
    const std::vector<CloudTimelineRow*> grown = rows(view);
    CloudTimelineRow* tool = nullptr;
    for (CloudTimelineRow* row : grown)
        if (row->item().id() == "tool-21")
            tool = row;
    ASSERT_TRUE(tool);
    EXPECT_EQ(find(&view, "headerCard"), header);
    EXPECT_EQ(find(&view, "planCard"), plan);
    EXPECT_EQ(find(&view, "approvalCard"), approval);

    view.model().ingest(
        {later(22, "tool_result",
               {{"id", JSONValue(QStringLiteral("call-9"))}, {"content", JSONValue(QStringLiteral("ok"))}})});
    const auto& item = std::get<TimelineItem::ToolItem>(tool->item().value);
    ASSERT_TRUE(waitUntil([&] { return item.result.has_value(); })) << "the tool row took its result";
    EXPECT_EQ(rows(view).size(), before + 2);
    EXPECT_EQ(item.result->content, "ok");
    EXPECT_EQ(find(&view, "headerCard"), header);

    // A new plan rebuilds the plan card alone.
    const QPointer<QWidget> oldPlan(plan);
    view.model().ingest(
        {later(23, "plan", {{"tasks", JSONValue::array({JSONValue::object({{"title", "Only"}})})}})});
    ASSERT_TRUE(waitUntil([&] { return !oldPlan || !view.isAncestorOf(oldPlan); }))
        << "the plan card rebuilt";
    ASSERT_TRUE(find(&view, "planCard"));
    EXPECT_EQ(find(&view, "headerCard"), header);
    EXPECT_EQ(find(&view, "approvalCard"), approval);
}

// A window that goes away right after an event changed the run's status: the run screen is hidden on the
// window's way out, stops following, and builds nothing into the window then.
TEST_F(CloudUiRunScreenTest, AWindowClosedRightAfterAnEventTakesItsRunScreenAlong) {
    setScript("interactive");
    const CloudRun created = createRun();
    holdStreamAfter(9);
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    auto* view = new CloudRunDetailView(created.id, *state, context(), window.get());
    layout->addWidget(view);
    window->resize(900, 700);
    window->show();
    ASSERT_TRUE(
        waitUntil([&] { return view->model().isFollowing() && find(view, "approvalCard"); }, kCloudWait))
        << "the run is followed up to its approval";
    // The status moves the header, which is built again at the next frame; the window goes first.
    view->model().ingest({later(20, "status", {{"status", JSONValue(QStringLiteral("running"))}})});
    const QPointer<CloudRunDetailView> watched(view);
    window.reset();
    EXPECT_FALSE(watched);
}

// A finished run opened again replays its events from the start: the watcher keeps the run finished,
// says nothing of the old approval, and does not announce the end a second time once the user leaves.
TEST_F(CloudUiRunScreenTest, ReplayingAFinishedRunNeverMovesTheWatcherBack) {
    auto announced = std::make_shared<AnnouncedStatuses>();
    watcher->setNotifier(announced);
    const CloudRun created = createRun();
    watcher->watch(created);
    hooks.call("POST", "/__test/cloud/runs/" + created.id,
               {{"status", "succeeded"}, {"updatedAt", "2026-01-01T00:01:00Z"}});
    ASSERT_TRUE(waitUntil([&] { return announced->list.size() == 1; }, kCloudWait)) << "the end announced";
    EXPECT_EQ(announced->list, std::vector{RunStatus::succeeded});

    // The replay stops right after its approval; the user leaves there.
    holdStreamAfter(9);
    auto view = std::make_unique<CloudRunDetailView>(created.id, *state, context());
    view->show();
    ASSERT_TRUE(waitUntil([&] { return view->model().timeline().lastSeq == 9; }, kCloudWait)) << "the replay";
    EXPECT_EQ(watcher->watched(created.id)->status, RunStatus::succeeded);
    view->hide();
    view.reset();
    ASSERT_TRUE(waitUntil([&] { return !watcher->isPolling(); }, kCloudWait)) << "no active run left to poll";
    EXPECT_EQ(watcher->watched(created.id)->status, RunStatus::succeeded);
    EXPECT_EQ(announced->list, std::vector{RunStatus::succeeded});
}

// A start whose reply comes after the account signed out opens nothing and watches nothing: the run
// belongs to the account that is gone.
TEST_F(CloudUiRunScreenTest, AStartThatEndsAfterSignOutIsDropped) {
    // The cloud objects as the app composes them, which signing out resets.
    TestServices& app = appServices();
    const AppStateServices composed = AppStateServices::of(app);
    AppStateServices withCloud = services();
    withCloud.resetCloudAvailability = composed.resetCloudAvailability;
    withCloud.resetCloudRuns = composed.resetCloudRuns;
    AppState account(withCloud);
    account.account().setIsLoggedIn(true);
    CloudScreenContext c{*service, app.cloudRuns, app.cloudNavigation, context().timing};
    CloudNavigation& shared = app.cloudNavigation;

    const CloudTaskPrefill prefill{QUuid::createUuid(), QString("demo/repo"), "Fix the build", std::nullopt};
    shared.startNewTask(prefill);
    UserDefaults::setValue(CloudNavigation::selectedSurfaceKey, QStringLiteral("chat"));
    NewCloudTaskView form(prefill, *state, c);
    // Closing the sheet empties its prefill, as the cloud area does.
    QObject::connect(&form, &QDialog::finished, &form, [&] { shared.setNewTask(std::nullopt); });
    form.show();
    ASSERT_TRUE(waitUntil([&] { return !form.isLoadingRepos() && form.canStart(); }, kCloudWait))
        << "a form ready";
    hooks.delayNext("POST", "/api/agent/cloud/runs", 1000);
    form.start();
    ASSERT_TRUE(form.isCreating());
    // Signed out while the start is at the service, not before it is sent: a start sent after the sign-out
    // would meet the sign-out's new token, and be sent again with a fresh one.
    ASSERT_TRUE(
        waitUntil([&] { return hooks.requests("POST", "/api/agent/cloud/runs").size() == 1; }, kCloudWait))
        << "the start at the service";
    press(&form, "cancelButton");
    run(account.account().signOut(false));
    ASSERT_FALSE(account.account().isLoggedIn());
    ASSERT_TRUE(waitUntil([&] { return !form.isCreating(); }, kCloudWait)) << "the start's reply";
    EXPECT_EQ(hooks.requests("POST", "/api/agent/cloud/runs").size(), 1u);
    EXPECT_TRUE(shared.path().isEmpty());
    EXPECT_FALSE(shared.isShowingCloud());
    EXPECT_EQ(UserDefaults::value(CloudNavigation::selectedSurfaceKey).toString(), "chat");
    EXPECT_FALSE(app.cloudRuns.isPolling());
}

// Allowed once, the approval cannot be answered again while its resolution is on its way.
TEST_F(CloudUiRunScreenTest, AnApprovalIsAnsweredOnce) {
    QString runId;
    const auto shown = heldAtApproval(&runId);
    CloudRunDetailView& view = *shown;
    ASSERT_TRUE(waitUntil([&] { return pressable(&view, "allowButton"); }, kCloudWait)) << "the approval";
    hooks.clearRequests();
    press(&view, "allowButton");
    const std::string approvals = runPath(runId, "/approvals/appr-1");
    ASSERT_TRUE(waitUntil(
        [&] { return !view.model().isBusy() && hooks.requests("POST", approvals).size() == 1; }, kCloudWait))
        << "the answer sent";
    EXPECT_TRUE(find(&view, "approvalCard"));
    EXPECT_FALSE(pressable(&view, "allowButton"));
    EXPECT_FALSE(pressable(&view, "denyButton"));
    run(view.model().decide(QStringLiteral("appr-1"), false));
    EXPECT_EQ(hooks.requests("POST", approvals).size(), 1u);
}

// A refusal that ends following leaves nothing claiming to follow the run.
TEST_F(CloudUiRunScreenTest, ARefusedRunIsNotShownAsFollowed) {
    for (const int status : {401, 403, 404}) {
        SCOPED_TRACE(status);
        const CloudRun created = createRun();
        hooks.respondNext("GET", runPath(created.id, "/events"), status, R"({"message":"no"})");
        CloudRunDetailView view(created.id, *state, context());
        view.resize(900, 700);
        view.show();
        ASSERT_TRUE(
            waitUntil([&] { return view.model().errorMessage() && !view.model().isFollowing(); }, kCloudWait))
            << "following ended with the refusal";
        EXPECT_TRUE(isActive(view.model().status()));
        EXPECT_FALSE(find(&view, "followingText")->isVisible());
    }
}

// Models that arrive after the form opened are offered, and the default one is chosen.
TEST_F(CloudUiRunScreenTest, ModelsThatLoadLaterFillThePicker) {
    AppState fresh(services());
    NewCloudTaskView form(CloudTaskPrefill{QUuid::createUuid(), QString("demo/repo"), "Fix it", std::nullopt},
                          fresh, context());
    form.show();
    auto* picker = find<QComboBox>(&form, "modelPicker");
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->count(), 1);
    EXPECT_FALSE(form.model());
    run(fresh.models().loadModels());
    ASSERT_FALSE(fresh.models().availableModels().empty()) << "the stand-in offers models";
    EXPECT_EQ(picker->count(), int(fresh.models().availableModels().size()) + 1);
    EXPECT_TRUE(form.model());
    ASSERT_TRUE(waitUntil([&] { return !form.isLoadingRepos(); }, kCloudWait));
    EXPECT_TRUE(form.canStart());
}

// Back on the list after being elsewhere, the runs are read again.
TEST_F(CloudUiRunScreenTest, TheRunsListReloadsWhenItComesBack) {
    QStackedWidget surfaces;
    auto* other = new QWidget(&surfaces);
    auto* list = new CloudRunsView(*state, context(), &surfaces);
    surfaces.addWidget(list);
    surfaces.addWidget(other);
    surfaces.setCurrentWidget(list);
    surfaces.resize(900, 640);
    surfaces.show();
    ASSERT_TRUE(waitUntil(
        [&] { return !list->isLoading() && list->content() == CloudRunsView::Content::list; }, kCloudWait));
    const std::size_t shown = list->runs().size();
    surfaces.setCurrentWidget(other);
    createRun("demo/repo", "Made while the user was in chat");
    surfaces.setCurrentWidget(list);
    ASSERT_TRUE(waitUntil([&] { return !list->isLoading() && list->runs().size() == shown + 1; }, kCloudWait))
        << "the new run listed";
}

// Back in its window from another application, the list shows the runs as they are now, read once; a
// dialog of the window's own taking the focus for a moment reads nothing.
TEST_F(CloudUiRunScreenTest, TheRunsListReloadsWhenItsWindowIsActiveAgain) {
    const CloudRun created = createRun();
    const auto setStatus = [&](const char* status, const char* at) {
        hooks.call("POST", "/__test/cloud/runs/" + created.id, {{"status", status}, {"updatedAt", at}});
    };
    setStatus("awaiting_approval", "2026-01-01T00:01:00Z");
    const auto activate = [](QWidget& window) {
        window.activateWindow();
        return waitUntil([&] { return QApplication::activeWindow() == &window; }, kCloudWait);
    };
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* list = new CloudRunsView(*state, context(), &window);
    layout->addWidget(list);
    window.resize(900, 640);
    window.show();
    ASSERT_TRUE(activate(window));
    ASSERT_TRUE(waitUntil(
        [&] { return !list->isLoading() && listedStatus(*list, created.id) == RunStatus::awaitingApproval; },
        kCloudWait))
        << "the run listed as waiting";

    auto* dialog = new QDialog(&window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    ASSERT_TRUE(activate(*dialog));
    setStatus("running", "2026-01-01T00:02:00Z");
    hooks.clearRequests();
    dialog->close();
    ASSERT_TRUE(activate(window));
    QCoreApplication::processEvents();
    EXPECT_FALSE(list->isLoading());
    EXPECT_EQ(listedStatus(*list, created.id), RunStatus::awaitingApproval);

    QWidget elsewhere;
    elsewhere.resize(300, 200);
    elsewhere.show();
    ASSERT_TRUE(activate(elsewhere));
    setStatus("succeeded", "2026-01-01T00:03:00Z");
    ASSERT_TRUE(activate(window));
    ASSERT_TRUE(waitUntil(
        [&] { return !list->isLoading() && listedStatus(*list, created.id) == RunStatus::succeeded; },
        kCloudWait))
        << "the run listed as it ended while the user was away";
    EXPECT_EQ(hooks.requests("GET", "/api/agent/cloud/runs").size(), 1u);
    EXPECT_EQ(find(list, "runRow-" + created.id)->accessibleName(), "Cloud task demo/repo, Succeeded");
}

// A watched run that moves on while the list is in view (what a notice tells of) is listed as it is now.
TEST_F(CloudUiRunScreenTest, TheRunsListReloadsWhenAWatchedRunMoves) {
    const CloudRun created = createRun();
    watcher->watch(created);
    CloudRunsView list(*state, context());
    list.resize(900, 640);
    list.show();
    ASSERT_TRUE(waitUntil(
        [&] { return !list.isLoading() && listedStatus(list, created.id) == RunStatus::queued; }, kCloudWait))
        << "the run listed as queued";
    hooks.call("POST", "/__test/cloud/runs/" + created.id,
               {{"status", "succeeded"}, {"updatedAt", "2026-01-01T00:01:00Z"}});
    ASSERT_TRUE(
        waitUntil([&] { return watcher->watched(created.id)->status == RunStatus::succeeded; }, kCloudWait))
        << "the watcher saw the run end";
    ASSERT_TRUE(
        waitUntil([&] { return !list.isLoading() && listedStatus(list, created.id) == RunStatus::succeeded; },
                  kCloudWait))
        << "the run listed as it ended";
}

// A file path from the service is shown as it is, also in its tooltip.
TEST_F(CloudUiRunScreenTest, ADiffPathTooltipIsPlainText) {
    const QString path = QStringLiteral("src/<b>bold</b>&amp;.cpp");
    CloudDiffFileView view(
        RunDiffFile{path, QStringLiteral("modified"), 1, 0, QStringLiteral("@@ -1 +1 @@\n+x\n")});
    auto* label = find<QLabel>(&view, "filePath");
    ASSERT_TRUE(label);
    const QString tip = label->toolTip();
    QTextDocument shown;
    if (Qt::mightBeRichText(tip))
        shown.setHtml(tip);
    else
        shown.setPlainText(tip);
    EXPECT_EQ(shown.toPlainText(), path);
}

// A file's changes are text: they can be selected and copied as diff rows, and a screen reader reads them.
TEST_F(CloudUiRunScreenTest, DiffTextCanBeSelectedCopiedAndRead) {
    const QString patch = QStringLiteral("@@ -1,2 +1,2 @@\n ctx\n-old line\n+new line\n");
    CloudDiffFileView view(RunDiffFile{QStringLiteral("src/a.cpp"), QStringLiteral("modified"), 1, 1, patch});
    view.resize(600, 300);
    view.show();
    auto* rows = view.findChild<QPlainTextEdit*>("patchRows");
    ASSERT_TRUE(rows) << "the patch is not text";
    EXPECT_TRUE(rows->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(rows->isReadOnly());
    rows->setFocus();
    QTest::keyClick(rows, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(rows, Qt::Key_C, Qt::ControlModifier);
    const QString copied = QGuiApplication::clipboard()->text();
    for (const char* line : {"@@ -1,2 +1,2 @@", " ctx", "-old line", "+new line"})
        EXPECT_TRUE(copied.split(u'\n').contains(QString::fromUtf8(line)))
            << line << " in " << copied.toStdString();
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(rows);
    ASSERT_TRUE(reader && reader->textInterface());
    const QString read = reader->textInterface()->text(0, reader->textInterface()->characterCount());
    EXPECT_TRUE(read.contains(QStringLiteral("+new line"))) << read.toStdString();
    EXPECT_TRUE(reader->text(QAccessible::Name).contains(QStringLiteral("src/a.cpp")));
}

// A long finished run opens with only its newest rows built; the rest stay in the model until asked for.
class CloudUiLongRunTest : public CloudUiRunScreenTest {
protected:
    std::unique_ptr<CloudRunDetailView> openLongRun() {
        hooks.call("POST", "/__test/cloud/script", {{"mode", "script"}, {"extraEvents", 400}});
        const CloudRun created = createRun();
        // Finished before it is opened: the stream replays its history.
        hooks.call("POST", "/__test/cloud/runs/" + created.id,
                   {{"status", "succeeded"}, {"updatedAt", "2026-01-01T00:01:00Z"}});
        auto view = std::make_unique<CloudRunDetailView>(created.id, *state, context());
        view->resize(900, 700);
        view->show();
        const bool replayed = waitUntil(
            [&] {
                return view->model().timeline().done && !view->model().isFollowing() && showsNewest(*view);
            },
            kCloudWait);
        return replayed ? std::move(view) : nullptr;
    }
    // The built rows' items, top to bottom as shown once laid out; empty until then.
    static QStringList shownIds(const CloudRunDetailView& view) {
        std::vector<CloudTimelineRow*> list = rows(view);
        const auto top = [&](CloudTimelineRow* row) { return row->mapTo(&view, QPoint()).y(); };
        std::ranges::sort(list, {}, top);
        QStringList ids;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!list[i]->isVisible() || (i > 0 && top(list[i]) == top(list[i - 1])))
                return {};
            ids << list[i]->item().id();
        }
        return ids;
    }
    // The ids of the model's items from `first` to the end.
    static QStringList modelIds(const CloudRunDetailView& view, qsizetype first) {
        QStringList ids;
        const auto& items = view.model().timeline().items;
        for (auto i = std::size_t(first); i < items.size(); ++i)
            ids << items[i].id();
        return ids;
    }
    static std::string joined(const QStringList& ids) { return ids.join(u' ').toStdString(); }
    // The newest entry has its row, laid out.
    static bool showsNewest(const CloudRunDetailView& view) {
        const QStringList ids = shownIds(view);
        return !ids.empty() && ids.last() == view.model().timeline().items.back().id();
    }
    // Counts the timeline rows built while it lives: each goes into a block of rows as it is made.
    class RowBuilds : public QObject {
    public:
        qsizetype count = 0;
        RowBuilds() { QCoreApplication::instance()->installEventFilter(this); }
        ~RowBuilds() override { QCoreApplication::instance()->removeEventFilter(this); }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::ChildAdded && watched->objectName() == u"timelineBlock" &&
                static_cast<QChildEvent*>(event)->child()->isWidgetType())
                ++count;
            return false;
        }
    };
};

TEST_F(CloudUiLongRunTest, OpensWithTheNewestRowsAndFollowsThem) {
    const auto shown = openLongRun();
    ASSERT_TRUE(shown) << "the whole run replayed and laid out";
    CloudRunDetailView& view = *shown;
    const auto total = qsizetype(view.model().timeline().items.size());
    ASSERT_GT(total, 400);
    const QStringList built = shownIds(view);
    EXPECT_LE(built.size(), 160);
    EXPECT_GE(built.size(), 100);
    EXPECT_EQ(joined(built), joined(modelIds(view, total - built.size())));
    EXPECT_TRUE(pressable(&view, "earlierEventsButton"));

    // Live again: a new entry is built at the end, and its result lands in that same row.
    view.model().ingest({later(
        9000, "tool_call",
        {{"id", JSONValue(QStringLiteral("call-late"))}, {"name", JSONValue(QStringLiteral("bash"))}})});
    ASSERT_TRUE(waitUntil([&] { return showsNewest(view); })) << "the new row laid out";
    const std::vector<CloudTimelineRow*> grown = rows(view);
    ASSERT_EQ(grown.size(), std::size_t(built.size() + 1));
    CloudTimelineRow* tool = nullptr;
    for (CloudTimelineRow* row : grown)
        if (row->item().id() == view.model().timeline().items.back().id())
            tool = row;
    ASSERT_TRUE(tool);
    view.model().ingest({later(9001, "tool_result",
                               {{"id", JSONValue(QStringLiteral("call-late"))},
                                {"content", JSONValue(QStringLiteral("done late"))}})});
    const auto& item = std::get<TimelineItem::ToolItem>(tool->item().value);
    ASSERT_TRUE(waitUntil([&] { return item.result.has_value(); })) << "the row took the result in place";
    EXPECT_EQ(rows(view).size(), grown.size());
    EXPECT_EQ(item.result->content, "done late");

    // Batches that arrive one by one within a frame, while the end is followed, build rows only for the
    // newest chunk, once: none is built for a later batch to trim.
    RowBuilds builds;
    for (qint64 batch = 0; batch < 10; ++batch) {
        std::vector<RunEvent> events;
        for (qint64 i = 0; i < 30; ++i)
            events.push_back(later(9100 + batch * 30 + i, "tool_call",
                                   {{"id", JSONValue(QStringLiteral("call-b%1").arg(batch * 30 + i))},
                                    {"name", JSONValue(QStringLiteral("bash"))}}));
        view.model().ingest(events);
        // The turn of the event loop that brings the stream's next batch.
        QCoreApplication::sendPostedEvents();
    }
    ASSERT_TRUE(waitUntil([&] { return showsNewest(view); })) << "the batches laid out";
    const QStringList followed = shownIds(view);
    EXPECT_LE(followed.size(), 160);
    EXPECT_EQ(joined(followed),
              joined(modelIds(view, qsizetype(view.model().timeline().items.size()) - followed.size())));
    EXPECT_LE(builds.count, followed.size()) << "rows built for the 300 new entries";
}

// Rows of a long live run, streamed from the service as fast as it sends them, are in their places
// whenever one is painted: none is drawn over another while the rest of the page catches up.
TEST_F(CloudUiLongRunTest, RowsOfALiveRunNeverOverlapAsTheyArrive) {
    hooks.call("POST", "/__test/cloud/script", {{"mode", "script"}, {"extraEvents", 3000}});
    const CloudRun created = createRun();
    ASSERT_TRUE(isActive(created.status));
    CloudRunDetailView view(created.id, *state, context());
    view.resize(900, 700);
    // Checked at each row's paint: its full height, and clear of every other row shown.
    class OverlapWatch : public QObject {
    public:
        explicit OverlapWatch(const CloudRunDetailView& view) : m_view(view) {
            QCoreApplication::instance()->installEventFilter(this);
        }
        ~OverlapWatch() override { QCoreApplication::instance()->removeEventFilter(this); }
        int paints = 0;
        QString overlap;

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override {
            auto* painted = qobject_cast<CloudTimelineRow*>(watched);
            if (event->type() != QEvent::Paint || !painted || !overlap.isEmpty() ||
                !m_view.isAncestorOf(painted))
                return false;
            ++paints;
            const auto place = [&](const QWidget* row) {
                return QRect(row->mapTo(&m_view, QPoint()), row->size());
            };
            const QRect mine = place(painted);
            if (mine.height() < painted->heightForWidth(mine.width())) {
                overlap = QStringLiteral("%1 squeezed to %2 of %3")
                              .arg(painted->item().id())
                              .arg(mine.height())
                              .arg(painted->heightForWidth(mine.width()));
                return false;
            }
            for (const CloudTimelineRow* other : m_view.findChildren<CloudTimelineRow*>()) {
                if (other != painted && other->isVisible() && place(other).intersects(mine)) {
                    overlap = QStringLiteral("%1 at %2+%3 over %4 at %5+%6")
                                  .arg(painted->item().id())
                                  .arg(mine.top())
                                  .arg(mine.height())
                                  .arg(other->item().id())
                                  .arg(place(other).top())
                                  .arg(place(other).height());
                    break;
                }
            }
            return false;
        }

    private:
        const CloudRunDetailView& m_view;
    } watch(view);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.model().timeline().done && showsNewest(view); }, kCloudWait))
        << "the run followed to its end";
    ASSERT_GT(view.model().timeline().items.size(), 3000u);
    EXPECT_GT(watch.paints, 0);
    EXPECT_TRUE(watch.overlap.isEmpty()) << watch.overlap.toStdString();
}

TEST_F(CloudUiLongRunTest, EarlierRowsAreBuiltWhenAskedAndKeepTheViewInPlace) {
    const auto shown = openLongRun();
    ASSERT_TRUE(shown) << "the whole run replayed and laid out";
    CloudRunDetailView& view = *shown;
    const auto total = qsizetype(view.model().timeline().items.size());
    const QStringList newest = shownIds(view);

    // Scrolling up to the oldest row built brings the chunk before it, and the rows on screen stay put.
    auto* scroll = view.findChild<QScrollArea*>("runScroll");
    ASSERT_TRUE(scroll);
    QScrollBar* bar = scroll->verticalScrollBar();
    const auto oldestBuilt = [&] {
        for (CloudTimelineRow* row : rows(view))
            if (row->item().id() == newest.first())
                return row;
        return static_cast<CloudTimelineRow*>(nullptr);
    };
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    const int before = oldestBuilt()->mapTo(scroll->viewport(), QPoint()).y();
    ASSERT_TRUE(waitUntil([&] { return shownIds(view).size() > newest.size(); }, kCloudWait))
        << "earlier rows built on scrolling up";
    const QStringList more = shownIds(view);
    EXPECT_EQ(joined(more), joined(modelIds(view, total - more.size())));
    ASSERT_TRUE(waitUntil([&] { return oldestBuilt()->mapTo(scroll->viewport(), QPoint()).y() == before; },
                          kCloudWait))
        << "the row read before stays where it was, at " << before << ", now at "
        << oldestBuilt()->mapTo(scroll->viewport(), QPoint()).y();

    // The button reaches back to the first entry, then goes.
    for (int i = 0; i < 10 && pressable(&view, "earlierEventsButton"); ++i)
        press(&view, "earlierEventsButton");
    EXPECT_FALSE(pressable(&view, "earlierEventsButton"));
    ASSERT_TRUE(waitUntil([&] { return !shownIds(view).empty(); })) << "every row laid out";
    EXPECT_EQ(joined(shownIds(view)), joined(modelIds(view, 0)));
}

} // namespace
} // namespace quorlai::test
