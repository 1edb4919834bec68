#include "PaneFixture.h"

#include "ui/agent/PlanPanel.h"
#include "ui/agent/SessionTranscript.h"
#include "ui/agent/ToolCallCardView.h"

#include <QLabel>

using namespace quorlai;
using namespace quorlai::test;
using nlohmann::json;

namespace {

ToolInvocation call(const QString& name, const QString& arguments, std::optional<QString> summary = std::nullopt) {
    ToolInvocation invocation;
    invocation.id = "call-" + name;
    invocation.name = name;
    invocation.arguments = arguments;
    invocation.summary = std::move(summary);
    return invocation;
}

bool visibleLabel(QWidget* root, const QString& text) {
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->text() == text && label->isVisibleTo(root))
            return true;
    return false;
}

} // namespace

TEST(AgentPaneCards, ToolTitlesAndSubtitles) {
    struct Case {
        ToolInvocation invocation;
        QString title;
        QString subtitle;
    };
    const std::vector<Case> cases = {
        {call("read_file", R"({"path": "src/app.c"})"), "Read", "src/app.c"},
        {call("run_command", R"({"working_directory": "sub", "timeout": 5})"), "Run", "sub"},
        {call("grep", R"({"path": ["a"], "pattern": "*.md"})"), "Search", "*.md"},
        {call("glob", R"({"limit": 3})"), "Find files", ""},
        {call("list_directory", R"([1, 2])"), "List", "[1, 2]"},
        {call("edit_file", "not json"), "Edit", "not json"},
        {call("write_file", R"({"path": 3.0})"), "Write", "3"},
        {call("task", R"({"path": 2.5})"), "Subagent", "2.5"},
        {call("use_skill", R"({"path": 0.00001})"), "Skill", "1e-05"},
        {call("mcp__tracker__create_issue", R"({"name": true})"), "MCP", "true"},
        {call("update_plan", "  "), "update_plan", ""},
        {call("read_file", R"({"path": "x"})", QString()), "Read", ""},
        {call("read_file", R"({"path": 1e300})"), "Read", QString::asprintf("%.0f", 1e300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.invocation.name.toStdString() + " " + c.invocation.arguments.toStdString());
        EXPECT_EQ(toolCallTitle(c.invocation.name), c.title);
        EXPECT_EQ(toolCallSubtitle(c.invocation), c.subtitle);
    }
    EXPECT_EQ(subagentCounters(1, 0), "1 step · 0.00 credits");
    EXPECT_EQ(subagentCounters(3, 0.1234), "3 steps · 0.12 credits");
    EXPECT_EQ(subagentCounters(0, 1.5), "0 steps · 1.50 credits");
}

TEST(AgentPaneCards, CardsExpandAndFollowTheirValue) {
    ThemeManager theme([] { return false; });
    ToolInvocation invocation = call("edit_file", "{}");
    ToolCallCardView card(invocation, false);
    card.show();
    QTest::mouseClick(card.findChild<QAbstractButton*>("toolCallHeader"), Qt::LeftButton);
    EXPECT_TRUE(card.isExpanded());
    // "{}" and no output: nothing below the divider.
    EXPECT_FALSE(card.findChild<QWidget*>("toolCallArguments")->isVisibleTo(&card));
    EXPECT_FALSE(card.findChild<QWidget*>("toolCallOutput")->isVisibleTo(&card));
    invocation.status = ToolInvocation::Status::failed;
    invocation.output = "<b>boom</b>";
    card.setInvocation(invocation);
    EXPECT_TRUE(card.isExpanded());
    EXPECT_TRUE(visibleLabel(&card, "ERROR"));
    EXPECT_TRUE(visibleLabel(&card, "<b>boom</b>"));
    invocation.status = ToolInvocation::Status::succeeded;
    card.setInvocation(invocation);
    EXPECT_TRUE(visibleLabel(&card, "RESULT"));
    EXPECT_EQ(card.findChild<RunStatusSymbol*>()->symbolName(), "pencil.circle.fill");

    HookRunRecord record{"hook-1", "lint", "PreToolUse", HookOutcome::Kind::block, "blocked", ""};
    HookRunRowView quiet(record, false);
    QTest::mouseClick(quiet.findChild<QAbstractButton*>("hookRunHeader"), Qt::LeftButton);
    EXPECT_FALSE(quiet.isExpanded());
    EXPECT_TRUE(visibleLabel(&quiet, "PreToolUse · blocked"));
    record.output = "stderr text";
    HookRunRowView loud(record, false);
    QTest::mouseClick(loud.findChild<QAbstractButton*>("hookRunHeader"), Qt::LeftButton);
    EXPECT_TRUE(loud.isExpanded());
    EXPECT_EQ(loud.findChild<QAbstractButton*>("hookRunHeader")->accessibleName(), "Hook lint, PreToolUse");

    SubagentRun run;
    run.id = "sub-1";
    run.label = "Survey tests";
    run.status = ToolInvocation::Status::running;
    SubagentCardView subagent(run, false);
    subagent.setExpanded(true);
    EXPECT_TRUE(visibleLabel(&subagent, "Starting…"));
    run.status = ToolInvocation::Status::failed;
    run.result = "It broke";
    run.steps = 4;
    run.entries.push_back(call("grep", R"({"pattern": "x"})"));
    subagent.setRun(run);
    EXPECT_FALSE(visibleLabel(&subagent, "Starting…"));
    EXPECT_TRUE(visibleLabel(&subagent, "It broke"));
    EXPECT_EQ(subagent.findChildren<ToolCallCardView*>().size(), 1);
    EXPECT_FALSE(subagent.findChild<ToolCallCardView*>()->isExpanded());
    EXPECT_EQ(subagent.findChild<QAbstractButton*>("subagentHeader")->accessibleDescription(), "Failed, 4 steps");
}

TEST_F(AgentPaneTest, PlanPanelCountsAndCollapses) {
    AgentSession* session = makeSession();
    AgentSessionPane& pane = showPane(session);
    PlanPanel* plan = pane.planPanel();
    EXPECT_FALSE(plan->isVisibleTo(&pane));
    std::vector<AgentTask> tasks;
    for (int i = 1; i <= 5; ++i)
        tasks.push_back({i, QString("Task %1").arg(i),
                         i <= 2 ? AgentTask::State::completed
                                : (i == 3 ? AgentTask::State::inProgress : AgentTask::State::pending)});
    session->recordPlan(tasks);
    EXPECT_TRUE(plan->isVisibleTo(&pane));
    EXPECT_EQ(plan->countsText(), "2 of 5 done");
    EXPECT_EQ(plan->leftText(), "· 3 left");
    EXPECT_DOUBLE_EQ(plan->findChild<TaskProgressBar*>()->drawnFraction(), 0.4);
    EXPECT_EQ(plan->findChild<QAbstractButton*>("planHeader")->accessibleDescription(), "2 of 5 done, 3 outstanding");
    EXPECT_EQ(plan->findChildren<QWidget*>("planTaskRow").size(), 5);
    QTest::mouseClick(plan->findChild<QAbstractButton*>("planHeader"), Qt::LeftButton);
    EXPECT_FALSE(pane.showPlan());
    EXPECT_FALSE(plan->findChild<QWidget*>("planTaskList")->isVisibleTo(plan));
    for (auto& task : tasks)
        task.state = AgentTask::State::completed;
    session->recordPlan(tasks);
    EXPECT_EQ(plan->leftText(), "");
    EXPECT_DOUBLE_EQ(plan->findChild<TaskProgressBar*>()->drawnFraction(), 1.0);
    for (double fraction : {-1.0, std::nan(""), 2.0})
        EXPECT_DOUBLE_EQ(TaskProgressBar::clamped(fraction), fraction > 1 ? 1.0 : 0.0);
}

TEST_F(AgentPaneTest, TranscriptRowsKeepTheirCardsAndShowTextPlainly) {
    AgentSession* session = makeSession(false);
    AgentSessionPane& pane = showPane(session);
    SessionTranscript* transcript = pane.transcript();
    EXPECT_TRUE(transcript->welcome()->isVisibleTo(&pane));
    EXPECT_EQ(transcript->welcome()->findChild<QLabel*>("welcomeText")->text(),
              "Describe a change and the agent will read the project, edit files to carry it out.");
    ToolInvocation invocation = call("read_file", R"({"path": "a.txt"})");
    session->upsertTimelineItem(invocation.id, AgentTimelineItem{invocation});
    session->appendNotice("<img src=x onerror=alert(1)>", true);
    EXPECT_FALSE(transcript->welcome()->isVisibleTo(&pane));
    auto* card = qobject_cast<ToolCallCardView*>(transcript->rowFor(invocation.id));
    ASSERT_TRUE(card);
    card->setExpanded(true);
    invocation.status = ToolInvocation::Status::succeeded;
    invocation.output = "contents";
    session->upsertTimelineItem(invocation.id, AgentTimelineItem{invocation});
    EXPECT_EQ(transcript->rowFor(invocation.id), card);
    EXPECT_TRUE(card->isExpanded());
    // A row added to the shown transcript comes on screen at the event loop's next pass.
    EXPECT_TRUE(waitFor([&] { return visibleLabel(transcript, "<img src=x onerror=alert(1)>"); }));
    for (QLabel* label : transcript->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
}
