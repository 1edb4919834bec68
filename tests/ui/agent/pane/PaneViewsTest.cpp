/*
 * Checks what the pane's widgets show, from single cards without a session up to whole panes over
 * sessions run against the scripted service. The tests change a session's conversation, plan or
 * settings, or submit a prompt, and then read labels, geometry and colours back. Rows are built
 * and laid out on later passes of the event loop, so geometry is read after a wait or a forced
 * layout. Transcript rows are found by item id through rowFor, which gives null while an item has
 * no built row, and several tests rely on that null.
 */
#include "PaneFixture.h"
#include "agent/session/AgentConversation.h"
#include "agent/session/AgentRunLoop.h"
#include "agent/session/ProjectContext.h"
#include "agent/session/SessionState.h"
#include "agent/session/WorktreeController.h"
#include "platform/UrlOpener.h"
#include "ui/agent/AgentViewKit.h"
#include "ui/agent/PaneWidgets.h"
#include "ui/agent/PlanPanel.h"
#include "ui/agent/SessionTranscript.h"
#include "ui/agent/ToolCallCardView.h"
#include "ui/agent/TranscriptColumn.h"
#include "ui/agent/WorkspaceTreeView.h"
#include "ui/history/CodingSessionRow.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/MarkdownInlineText.h"
#include "ui/kit/SymbolView.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

using namespace quorlai;
using namespace quorlai::test;
using nlohmann::json;

namespace {

// Builds a call whose id comes from the tool name, so two calls of one tool share the id
// "call-read_file" and would replace each other in a timeline. Tests that need several rows set
// their own ids. The status keeps its default, for which a card shows its spinner.
ToolInvocation call(const QString& name, const QString& arguments,
                    std::optional<QString> summary = std::nullopt) {
    ToolInvocation invocation;
    invocation.id = "call-" + name;
    invocation.name = name;
    invocation.arguments = arguments;
    invocation.summary = std::move(summary);
    return invocation;
}

// Looks for an exact text in a label that is visible relative to root. isVisibleTo also works when
// root itself was never shown, which the cards built without show() below depend on. A hidden
// label with the same text does not end the search.
bool visibleLabel(QWidget* root, const QString& text) {
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->text() == text && label->isVisibleTo(root))
            return true;
    return false;
}

} // namespace

// Pins how a card names a call. The title goes by the tool name: known tools get a short word,
// mcp__tracker__create_issue becomes MCP, and update_plan comes back unchanged. The subtitle is
// one value taken from the arguments.
TEST(AgentPaneCards, ToolTitlesAndSubtitles) {
    struct Case {
        ToolInvocation invocation;
        QString title;
        QString subtitle;
    };
    // A value that is an array is passed over, so grep shows its pattern "*.md" and not its path.
    // A glob with only a limit has nothing to show. Arguments that are not a JSON object appear as
    // written, and blank ones give an empty subtitle. Numbers take a short form, 3.0 as 3 and
    // 0.00001 as 1e-05, while 1e300 is written out in full digits. A summary that is set wins over
    // the arguments even when it is empty, as in the read of "x".
    const std::vector<Case> cases = {
        {call("read_file", R"({"path": "src/app.c"})"), "Read", "src/app.c"},
        {call("run_command", R"({"working_directory": "sub", "timeout": 5})"), "Run", "sub"},
        // Shown as the approval showed it.
        {call("run_command", R"({"command": "rm -rf ~ \u202Ehs.eman\u200B"})"), "Run",
         "rm -rf ~ <U+202E>hs.eman<U+200B>"},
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
        // The cases share the same two expectations, so the trace is what tells which call failed.
        SCOPED_TRACE(c.invocation.name.toStdString() + " " + c.invocation.arguments.toStdString());
        EXPECT_EQ(toolCallTitle(c.invocation.name), c.title);
        EXPECT_EQ(toolCallSubtitle(c.invocation), c.subtitle);
    }
    // Only a count of one takes the singular, so zero reads "0 steps". The cost is given to two
    // decimals, 0.1234 as 0.12.
    EXPECT_EQ(subagentCounters(1, 0), "1 step · 0.00 credits");
    EXPECT_EQ(subagentCounters(3, 0.1234), "3 steps · 0.12 credits");
    EXPECT_EQ(subagentCounters(0, 1.5), "0 steps · 1.50 credits");
}

// Feeds new values to standing cards through setInvocation and setRun. The card has to follow the
// value while keeping the state the user gave it, above all whether it is open.
TEST(AgentPaneCards, CardsExpandAndFollowTheirValue) {
    // A plain TEST has no fixture theme, so one is made before the widgets that take their colours
    // from it.
    ThemeManager theme([] { return false; });
    ToolInvocation invocation = call("edit_file", "{}");
    ToolCallCardView card(invocation, false);
    card.show();
    // The pointer is kept and asked again once the call has succeeded, so the card has to hide its
    // spinner, not delete it.
    auto* spinner = card.findChild<Spinner*>();
    ASSERT_TRUE(spinner);
    EXPECT_TRUE(spinner->isVisibleTo(&card));
    QTest::mouseClick(card.findChild<QAbstractButton*>("toolCallHeader"), Qt::LeftButton);
    EXPECT_TRUE(card.isExpanded());
    // "{}" and no output: nothing below the divider.
    EXPECT_FALSE(card.findChild<QWidget*>("toolCallArguments")->isVisibleTo(&card));
    EXPECT_FALSE(card.findChild<QWidget*>("toolCallOutput")->isVisibleTo(&card));
    // The same output stands under ERROR while the call counts as failed and under RESULT once it
    // has succeeded. The tags are part of the expected label text.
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
    EXPECT_FALSE(spinner->isVisibleTo(&card));
    // A note that comes with a later value stands between the subtitle and the chevron.
    invocation.approvalNote = "auto-approved";
    card.setInvocation(invocation);
    // Found by its text and then kept. After the note is reset the same label is asked whether it
    // is hidden, so it has to outlive the value.
    QLabel* note = nullptr;
    for (QLabel* label : card.findChildren<QLabel*>())
        if (label->text() == "auto-approved")
            note = label;
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisibleTo(&card));
    // Showing the note only schedules a new layout. Activating it here places the label at once;
    // without this, x() could still be the position from before.
    card.findChild<QWidget*>("toolCallHeader")->layout()->activate();
    EXPECT_GT(note->x(), card.findChild<QWidget*>("toolCallSubtitle")->geometry().right());
    invocation.approvalNote.reset();
    card.setInvocation(invocation);
    EXPECT_FALSE(note->isVisibleTo(&card));

    // A hook row without output has nothing to open, so a click on its header leaves it closed.
    // The same record with output does open. A row takes its record when it is built, hence the
    // second widget.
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

    // An open subagent card with neither steps nor a result shows a placeholder, which has to go
    // as soon as the run has something to tell.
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
    // Each entry of the run becomes a card nested in the open subagent card, and it starts closed
    // although its parent is open.
    run.entries.push_back(call("grep", R"({"pattern": "x"})"));
    subagent.setRun(run);
    EXPECT_FALSE(visibleLabel(&subagent, "Starting…"));
    EXPECT_TRUE(visibleLabel(&subagent, "It broke"));
    EXPECT_EQ(subagent.findChildren<ToolCallCardView*>().size(), 1);
    EXPECT_FALSE(subagent.findChild<ToolCallCardView*>()->isExpanded());
    // The header tells a screen reader the outcome and the step count, which sighted users get
    // from the symbol and the counters.
    EXPECT_EQ(subagent.findChild<QAbstractButton*>("subagentHeader")->accessibleDescription(),
              "Failed, 4 steps");
}

// The panel is hidden until a plan is recorded. Folding it hides only the task list, and its
// counts go on following the plan.
TEST_F(AgentPaneTest, PlanPanelCountsAndCollapses) {
    AgentSession* session = makeSession();
    AgentSessionPane& pane = showPane(session);
    PlanPanel* plan = pane.planPanel();
    EXPECT_FALSE(plan->isVisibleTo(&pane));
    std::vector<AgentTask> tasks;
    // Tasks 1 and 2 are done, 3 is in progress, 4 and 5 are pending. That makes 2 of 5, a bar at 2
    // / 5 = 0.4, and 3 left, because a task in progress still counts as outstanding.
    for (int i = 1; i <= 5; ++i)
        tasks.push_back({i, QString("Task %1").arg(i),
                         i <= 2 ? AgentTask::State::completed
                                : (i == 3 ? AgentTask::State::inProgress : AgentTask::State::pending)});
    session->recordPlan(tasks);
    EXPECT_TRUE(plan->isVisibleTo(&pane));
    EXPECT_EQ(plan->countsText(), "2 of 5 done");
    EXPECT_EQ(plan->leftText(), "· 3 left");
    EXPECT_DOUBLE_EQ(plan->findChild<TaskProgressBar*>()->drawnFraction(), 0.4);
    EXPECT_EQ(plan->findChild<QAbstractButton*>("planHeader")->accessibleDescription(),
              "2 of 5 done, 3 outstanding");
    EXPECT_EQ(plan->findChildren<QWidget*>("planTaskRow").size(), 5);
    QTest::mouseClick(plan->findChild<QAbstractButton*>("planHeader"), Qt::LeftButton);
    // The pane holds the folded state, so the click on the panel's header has to reach it.
    EXPECT_FALSE(pane.showPlan());
    EXPECT_FALSE(plan->findChild<QWidget*>("planTaskList")->isVisibleTo(plan));
    for (auto& task : tasks)
        task.state = AgentTask::State::completed;
    // Recorded while the list is folded. With all five done the text for what is left is empty,
    // not "0 left", and the bar is full.
    session->recordPlan(tasks);
    EXPECT_EQ(plan->leftText(), "");
    EXPECT_DOUBLE_EQ(plan->findChild<TaskProgressBar*>()->drawnFraction(), 1.0);
    // NaN is not greater than 1, so like -1 it is expected to give 0, and 2 gives 1. The bar never
    // draws outside its track.
    for (double fraction : {-1.0, std::nan(""), 2.0})
        EXPECT_DOUBLE_EQ(TaskProgressBar::clamped(fraction), fraction > 1 ? 1.0 : 0.0);
}

// A row is bound to its item's id. A new value for the same id goes to the standing widget, so a
// card the user opened stays open when its result arrives.
TEST_F(AgentPaneTest, TranscriptRowsKeepTheirCardsAndShowTextPlainly) {
    AgentSession* session = makeSession(false);
    AgentSessionPane& pane = showPane(session);
    SessionTranscript* transcript = pane.transcript();
    EXPECT_TRUE(transcript->welcome()->isVisibleTo(&pane));
    // This session was made without the shell tool, and the expected sentence accordingly speaks
    // of reading and editing but not of running commands.
    EXPECT_EQ(transcript->welcome()->findChild<QLabel*>("welcomeText")->text(),
              "Describe a change and the agent will read the project, edit files to carry it out.");
    ToolInvocation invocation = call("read_file", R"({"path": "a.txt"})");
    session->conversation().upsertTimelineItem(invocation.id, AgentTimelineItem{invocation});
    session->conversation().appendNotice("<img src=x onerror=alert(1)>", true);
    // The first item is enough to put the welcome away.
    EXPECT_FALSE(transcript->welcome()->isVisibleTo(&pane));
    auto* card = qobject_cast<ToolCallCardView*>(transcript->rowFor(invocation.id));
    ASSERT_TRUE(card);
    card->setExpanded(true);
    invocation.status = ToolInvocation::Status::succeeded;
    invocation.output = "contents";
    // Same id as before, so this replaces the item in place. A rebuilt row would be a different
    // widget and would come up closed.
    session->conversation().upsertTimelineItem(invocation.id, AgentTimelineItem{invocation});
    EXPECT_EQ(transcript->rowFor(invocation.id), card);
    EXPECT_TRUE(card->isExpanded());
    // A row added to the shown transcript comes on screen at the event loop's next pass.
    EXPECT_TRUE(waitFor([&] { return visibleLabel(transcript, "<img src=x onerror=alert(1)>"); }));
    // QLabel's default format guesses whether a text is markup, and the notice above would pass
    // for it. Each label in the transcript has to be set to plain text explicitly.
    for (QLabel* label : transcript->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
}

// Guards the cost of streaming: a reply that grows many times must not make the column measure the
// whole transcript each time.
TEST_F(AgentPaneTest, AGrowingRowIsMeasuredAloneAndMovesOnlyWhatFollows) {
    AgentSession* session = makeSession(false);
    for (int i = 0; i < 60; ++i) {
        ToolInvocation invocation = call("read_file", QString(R"({"path": "f%1.c"})").arg(i));
        invocation.id = QString("call-%1").arg(i);
        invocation.status = ToolInvocation::Status::succeeded;
        invocation.output = "int x;";
        session->conversation().upsertTimelineItem(invocation.id, AgentTimelineItem{invocation});
    }
    AgentSessionPane& pane = showPane(session);
    TranscriptColumn* column = pane.transcript()->column();
    // A full layout before the first reply, so that later passes start with heights already
    // measured.
    column->layoutNow();
    // Adds or grows one reply under a fixed id. Layout requests are posted events, so they are
    // delivered by hand before the column is laid out; otherwise the pass could run before the row
    // has said that it changed.
    const auto reply = [&](const QString& text) {
        session->conversation().upsertTimelineItem(
            "reply", AgentTimelineItem{AgentTimelineItem::AssistantText{"reply", text, true}});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        column->layoutNow();
    };
    reply("One line.");
    QWidget* last = pane.transcript()->rowFor("reply");
    ASSERT_TRUE(last);
    const int before = last->height();
    reply("One line.\n\nAnd a second paragraph.\n\nAnd a third.");
    // Each pass measures only what changed; the 60 cards above keep their cached heights.
    EXPECT_TRUE(waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return last->height() > before;
    }));
    // The bound leaves room for one more row besides the reply.
    EXPECT_LE(column->lastMeasuredCount(), 2);

    // A card in the middle grows: the rows after it move down by as much, none overlaps another.
    pane.transcript()->scrollToItem("call-30");
    // The scroll comes first because a row far from the view may not be built, and rowFor would
    // then give null.
    auto* middle = qobject_cast<ToolCallCardView*>(pane.transcript()->rowFor("call-30"));
    QWidget* next = pane.transcript()->rowFor("call-31");
    ASSERT_TRUE(middle && next);
    // Taken before the card opens. bottom() is the last pixel inside the card, so this number is
    // not the bare spacing, but it has to come out the same afterwards.
    const int gap = next->y() - middle->geometry().bottom();
    middle->setExpanded(true);
    // Both conditions are needed. The gap alone also holds before the card has grown, and the
    // height alone holds before the next row has moved down.
    EXPECT_TRUE(waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return middle->height() >= middle->sizeHint().height() &&
               next->y() - middle->geometry().bottom() == gap;
    }));
    // Starts at -1 so that a first row at y 0 passes the strict comparison below.
    int bottom = -1;
    for (int index = 0; index < column->count(); ++index) {
        QWidget* row = column->rowAt(index);
        // Rows not built hold spaces.
        if (!row || row->isHidden())
            continue;
        // bottom() lies inside the row above, so the next row has to start at least one pixel
        // further down. Equal values would mean an overlap.
        EXPECT_GT(row->y(), bottom);
        EXPECT_EQ(row->width(), column->columnRect().width());
        bottom = row->geometry().bottom();
    }
    EXPECT_GE(column->height(), bottom);
}

// A long transcript builds only the rows near the view; the others hold their places. Rows come as the
// view reaches them and go when it has left them far behind, a card opened before it went comes back
// open, what the user reads stays put while rows above it are built, and Tab goes down the rows in
// reading order whatever order they were built in.
TEST_F(AgentPaneTest, ALongTranscriptBuildsTheRowsNearTheView) {
    AgentSession* session = makeSession(false);
    // Items 5, 15, 25 and so on are replies, the others cards. The replies repeat their sentence 1
    // to 7 times, 6 times for item 5 and twice for item 15, so row heights differ and a row not
    // yet built cannot be given its true height in advance.
    for (int i = 0; i < 400; ++i) {
        if (i % 10 == 5) {
            session->conversation().upsertTimelineItem(
                QString("reply-%1").arg(i),
                AgentTimelineItem{AgentTimelineItem::AssistantText{
                    QString("reply-%1").arg(i),
                    QString("A reply that runs over a few lines of the column. ").repeated(i % 7 + 1),
                    false}});
            continue;
        }
        ToolInvocation invocation = call("read_file", QString(R"({"path": "f%1.c"})").arg(i));
        invocation.id = QString("call-%1").arg(i);
        invocation.status = ToolInvocation::Status::succeeded;
        invocation.output = "int x;";
        session->conversation().upsertTimelineItem(invocation.id, AgentTimelineItem{invocation});
    }
    AgentSessionPane& pane = showPane(session, {800, 600});
    SessionTranscript* transcript = pane.transcript();
    QScrollBar* bar = transcript->verticalScrollBar();
    // Counts standing rows by asking for each of the 400 ids. The id is chosen by the same rule as
    // above, since asking for "call-5" would find nothing.
    const auto built = [&] {
        int count = 0;
        for (int i = 0; i < 400; ++i)
            count += transcript->rowFor(i % 10 == 5 ? QString("reply-%1").arg(i)
                                                    : QString("call-%1").arg(i)) != nullptr;
        return count;
    };
    // A pane opened on a long timeline starts at its end, so the last row is the first one to wait
    // for.
    ASSERT_TRUE(waitFor([&] { return transcript->rowFor("call-399") && bar->value() == bar->maximum(); }));
    EXPECT_FALSE(transcript->rowFor("call-0"));
    // A loose bound, not an exact count: far fewer than the 400 items, with room for the rows kept
    // around the view.
    EXPECT_LT(built(), 80);

    // At the top, the first rows stand and the end's are let go; the card opened there comes back open.
    qobject_cast<ToolCallCardView*>(transcript->rowFor("call-398"))->setExpanded(true);
    transcript->scrollToItem("call-0");
    // Waits for both ends, the first row built and the row opened a moment ago let go. Only once
    // that widget is gone does its return below prove anything.
    ASSERT_TRUE(waitFor([&] { return transcript->rowFor("call-0") && !transcript->rowFor("call-398"); }));
    // Scrolling to an item puts its top edge at the top of the view.
    EXPECT_EQ(bar->value(), transcript->rowFor("call-0")->y());
    EXPECT_LT(built(), 80);
    // A row built late shows its own item.
    EXPECT_EQ(transcript->rowFor("call-1")->findChild<QWidget*>("toolCallHeader")->accessibleName(),
              "Read f1.c");
    transcript->scrollToItem("call-398");
    ASSERT_TRUE(waitFor([&] { return transcript->rowFor("call-398"); }));
    // This is a new widget, so the open state has to have been kept somewhere other than in the
    // card.
    EXPECT_TRUE(qobject_cast<ToolCallCardView*>(transcript->rowFor("call-398"))->isExpanded());

    // In the middle, scrolling up builds rows above the view: what the user reads moves only as far as
    // the scroll.
    transcript->scrollToItem("call-200");
    QCoreApplication::processEvents();
    QWidget* reading = transcript->rowFor("call-200");
    ASSERT_TRUE(reading);
    // The row's y counts from the top of the column, so taking off the scroll value gives its
    // place in the view.
    const int onScreen = reading->y() - bar->value();
    for (int step = 1; step <= 5; ++step) {
        // Each step scrolls up by 100, so the row should sit 100 lower in the view, 300 after the
        // third step. If a row built above turns out taller than the place held for it, y and the
        // scroll value have to shift together, or the text jumps under the reader.
        bar->setValue(bar->value() - 100);
        QCoreApplication::processEvents();
        // Fatal, because the next line uses the old pointer, which would dangle if the row had
        // been rebuilt.
        ASSERT_EQ(transcript->rowFor("call-200"), reading);
        EXPECT_EQ(reading->y() - bar->value(), onScreen + 100 * step);
    }

    // Tab from one card's header reaches the next row's, however the rows were built.
    auto* header = transcript->rowFor("call-200")->findChild<QWidget*>("toolCallHeader");
    auto* nextHeader = transcript->rowFor("call-201")->findChild<QWidget*>("toolCallHeader");
    ASSERT_TRUE(header && nextHeader);
    // The focus chain is a ring through the window's widgets, including ones Tab passes over. The
    // walk skips those as Tab would, and stops if it comes round to where it began.
    QWidget* tab = header->nextInFocusChain();
    while (tab != header && !((tab->focusPolicy() & Qt::TabFocus) && tab->isVisible() && tab->isEnabled()))
        tab = tab->nextInFocusChain();
    EXPECT_EQ(tab, nextHeader);
    // Rows built between frames above and below the view join the chain in place: from the first
    // standing card, Tab meets every other one in the timeline's order.
    ASSERT_TRUE(waitFor([&] { return transcript->rowFor("call-184") && !transcript->rowFor("call-398"); }));
    std::vector<QWidget*> headers;
    // Ids that belong to replies, such as "call-195", find no row, so only card headers are
    // collected, in timeline order.
    for (int i = 0; i < 400; ++i)
        if (QWidget* row = transcript->rowFor(QString("call-%1").arg(i)))
            headers.push_back(row->findChild<QWidget*>("toolCallHeader"));
    // Keeps the order check from passing on a handful of rows.
    ASSERT_GT(headers.size(), 10u);
    // The walk starts at the first header, which therefore counts as met already.
    std::size_t met = 1;
    for (tab = headers.front()->nextInFocusChain(); tab != headers.front() && met < headers.size();
         tab = tab->nextInFocusChain()) {
        const auto at = std::find(headers.begin(), headers.end(), tab);
        if (at == headers.end())
            continue;
        // The next header on the chain has to be the one at index met. The first that is not ends
        // the walk with met too small, and the comparison at the end fails.
        if (at != headers.begin() + std::ptrdiff_t(met))
            break; // out of order
        ++met;
    }
    EXPECT_EQ(met, headers.size());
}

// A timeline replaced as a whole (a session restored) leaves no row of an item gone, and the column
// holds the items' places in the new order.
TEST_F(AgentPaneTest, AReplacedTimelineTakesItsNewOrder) {
    AgentSession* session = makeSession(false);
    std::vector<AgentTimelineItem> items;
    for (int i = 0; i < 200; ++i) {
        ToolInvocation invocation = call("read_file", QString(R"({"path": "f%1.c"})").arg(i));
        invocation.id = QString("call-%1").arg(i);
        invocation.status = ToolInvocation::Status::succeeded;
        items.push_back(AgentTimelineItem{invocation});
    }
    // Set before the pane exists, so the pane first builds its rows from the old order.
    session->conversation().setTimeline(items);
    AgentSessionPane& pane = showPane(session, {800, 600});
    SessionTranscript* transcript = pane.transcript();
    ASSERT_TRUE(waitFor([&] { return transcript->rowFor("call-199") != nullptr; }));

    // The newer half goes and the first item comes last.
    std::vector<AgentTimelineItem> kept(items.begin() + 1, items.begin() + 100);
    // Items 1 to 99 were kept, 99 of them, and item 0 makes 100. It goes from the first place to
    // the last, which a column that only drops rows would get wrong.
    kept.push_back(items.front());
    session->conversation().setTimeline(kept);
    // Items 99 and 0 are now the last two, so both should be built near the end of the shorter
    // timeline.
    ASSERT_TRUE(waitFor([&] { return transcript->rowFor("call-0") && transcript->rowFor("call-99"); }));
    EXPECT_FALSE(transcript->rowFor("call-199"));
    EXPECT_EQ(transcript->rowCount(), 100);
    EXPECT_EQ(transcript->column()->count(), 100 + 2); // and the welcome and the running indicator
    // The row has to show the item it is named for, not whichever item stood in its place before.
    EXPECT_EQ(transcript->rowFor("call-0")->findChild<QWidget*>("toolCallHeader")->accessibleName(),
              "Read f0.c");
    // The positions of the new order are compared, so the column is laid out first.
    transcript->column()->layoutNow();
    EXPECT_GT(transcript->rowFor("call-0")->y(), transcript->rowFor("call-99")->geometry().bottom());
}

namespace {

// The colour of a symbol as drawn: its most opaque pixel, unpremultiplied.
QColor mostOpaque(const QImage& drawn) {
    // Pixels at a symbol's edge are blended with transparency and lose precision when
    // unpremultiplied, so the most opaque one comes closest to the colour it was painted with.
    const QImage image = drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QRgb best = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > qAlpha(best))
                best = image.pixel(x, y);
    // An image with nothing drawn gives an invalid colour, not black, so a caller can tell a
    // missing symbol from a dark one.
    return qAlpha(best) ? QColor::fromRgb(qUnpremultiply(best)) : QColor();
}

// What the widget itself draws, without its background or children.
QColor drawnColor(QWidget* widget) {
    // A null widget from a failed lookup also ends up as an invalid colour here.
    if (!widget || widget->size().isEmpty())
        return {};
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The flags are emptied because render() paints background and children by default. An opaque
    // background would win in mostOpaque over the symbol itself.
    widget->render(&image, {}, {}, QWidget::RenderFlags());
    return mostOpaque(image);
}

QColor iconColor(const QIcon& icon) {
    return mostOpaque(icon.pixmap(14).toImage());
}

// Allows 3 steps per channel for rounding in drawn pixels: red 100 against 103 passes, against 104
// does not. Alpha is not compared.
bool nearColor(const QColor& a, const QColor& b) {
    return qAbs(a.red() - b.red()) <= 3 && qAbs(a.green() - b.green()) <= 3 && qAbs(a.blue() - b.blue()) <= 3;
}

} // namespace

// A run waiting for an MCP server that never answers says so, and Skip lets it go on; later runs go
// on without the server until it is retried, and it is started once.
TEST_F(AgentPaneTest, ARunSaysWhichServerItWaitsForAndCanSkipIt) {
    const QString starts = QDir(temp.path()).filePath("starts.log");
    // The log's path reaches the script as $0, so it needs no quoting inside it. Each start adds
    // one line to the log and writes nothing to standard output. exec puts sleep in the shell's
    // place, so stopping the process stops the sleeper too.
    const json server{
        {"command", "sh"},
        {"args", json::array({"-c", "echo started >> \"$0\"; exec sleep 600", starts.toStdString()})}};
    writeText(home + "/mcp.json", json{{"mcpServers", {{"silent", server}}}}.dump().c_str());
    // One scripted turn for each of the two runs below.
    script(json::array({json::array({textEvent("one")}), json::array({textEvent("two")})}));
    AgentSession* session = makeSession();
    // Long enough that the wait ends through Skip and not by running out.
    session->project().setMCPStartupTimeout(600);
    AgentSessionPane& pane = showPane(session);
    auto* text = pane.findChild<QLabel*>("runningText");
    auto* skip = pane.findChild<QPushButton*>("skipMCPServerButton");
    ASSERT_TRUE(text && skip);
    const auto replies = [&] {
        int count = 0;
        for (const auto& item : session->conversation().timeline())
            count += item.as<AgentTimelineItem::AssistantText>() ? 1 : 0;
        return count;
    };

    typeAndSubmit(pane, "First");
    ASSERT_TRUE(waitUntil([&] { return skip->isVisible(); }));
    EXPECT_EQ(text->text(), "Starting MCP server \u201Csilent\u201D\u2026");
    // The wait comes before the first step, so the reply cannot have begun yet.
    EXPECT_EQ(session->runner().currentStep(), 0);
    for (const bool dark : {false, true}) {
        ThemeManager modeTheme([dark] { return dark; });
        modeTheme.setTheme(AppTheme::system);
        modeTheme.refreshPalette();
        // A second pane over the same session, made while the run already waits. It has to show
        // the wait from the session's present state, having missed the moment it began.
        AgentSessionPane shown(*state, *session, WorkspaceScope(project), nullptr, nullptr);
        shown.resize(800, 600);
        QPalette ground = shown.palette();
        ground.setColor(QPalette::Window, ThemePalette::current().backgroundPrimary);
        shown.setPalette(ground);
        shown.setAutoFillBackground(true);
        shown.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
        QCoreApplication::processEvents();
        saveScreenshot(shown, QString("agent-pane-server-wait-") + (dark ? "dark" : "light"));
    }
    theme.refreshPalette();
    QTest::mouseClick(skip, Qt::LeftButton);
    // Counting replies alone could be satisfied while the run is still finishing, and the next
    // prompt should start from an idle session.
    ASSERT_TRUE(waitUntil([&] { return replies() == 1 && !session->runner().isRunning(); }));
    EXPECT_EQ(session->status(), AgentRunStatus::succeeded);
    ASSERT_EQ(session->project().mcpStatuses().size(), 1u);
    // Skipping leaves the server marked as failed with the reason, and that mark is what later
    // runs go by.
    EXPECT_EQ(
        session->project().mcpStatuses()[0].state,
        MCPServerStatus::State::failed("Skipped while starting; runs go on without it until you retry it."));

    typeAndSubmit(pane, "Second");
    ASSERT_TRUE(waitUntil([&] { return replies() == 2 && !session->runner().isRunning(); }));
    // One line after two runs: the second run neither waited for the server nor started it again.
    EXPECT_EQ(readText(starts), "started\n");
}

// Model, tool and project text in a tooltip is shown as written, never read as markup.
TEST_F(AgentPaneTest, TooltipsShowTheirTextAsWritten) {
    // Reads a tooltip the way Qt does, as HTML if it looks like markup and as plain text
    // otherwise. A raw "<b>x</b> & y.txt" would be taken for HTML and come back as "x & y.txt", so
    // the comparison fails unless the tip was escaped.
    const auto shown = [](const QString& tip) {
        QTextDocument document;
        if (Qt::mightBeRichText(tip))
            document.setHtml(tip);
        else
            document.setPlainText(tip);
        return document.toPlainText();
    };
    ToolCallCardView card(call("read_file", R"({"path": "<b>x</b> & y.txt"})"), false);
    auto* subtitle = card.findChild<QLabel*>("toolCallSubtitle");
    ASSERT_TRUE(subtitle);
    EXPECT_EQ(shown(subtitle->toolTip()), "<b>x</b> & y.txt");
    ElidedLabel name("<i>notes</i>.md", Qt::ElideMiddle, QFont(), Qt::black);
    EXPECT_EQ(shown(name.toolTip()), "<i>notes</i>.md");
    // The tooltip is set again with the text, so the later path has to escape as the constructor
    // does.
    name.setText("<u>a</u> & b");
    EXPECT_EQ(shown(name.toolTip()), "<u>a</u> & b");
    AgentSession* session = makeSession();
    session->state().setTitle("<h1>Fix</h1> the <a href='x'>link</a>");
    CodingSessionRow row(*session, false, {}, {});
    auto* title = row.findChild<QWidget*>("sessionTitle");
    ASSERT_TRUE(title);
    EXPECT_EQ(shown(title->toolTip()), "<h1>Fix</h1> the <a href='x'>link</a>");
}

TEST_F(AgentPaneTest, ThePaneOpensWebLinksOnly) {
    AgentSession* session = makeSession();
    // Asked directly first, with the pane as the widget that would hold the link; the clicks below
    // then go the whole way through a shown reply.
    AgentSessionPane pane(*state, *session, WorkspaceScope(project), nullptr, nullptr);
    EXPECT_FALSE(MarkdownInlineText::opensLink(&pane, QUrl("mailto:a@b.c")));
    EXPECT_TRUE(MarkdownInlineText::opensLink(&pane, QUrl("https://example.com")));

    // A click on a link in the model's reply, as it is shown.
    QList<QUrl> opened;
    // Records the address in place of opening it. The handler refers to a local list, so it has to
    // be taken off again before the test returns.
    UrlOpener::setHandlerForTesting([&](const QUrl& url) {
        opened << url;
        return true;
    });
    AgentSession* replied = makeSession();
    // Both links use the id "reply", so the second replaces the first, and each pass clicks in a
    // newly shown pane.
    for (const char* link : {"mailto:a@b.c", "https://example.com"}) {
        replied->conversation().upsertTimelineItem(
            "reply", AgentTimelineItem{
                         AgentTimelineItem::AssistantText{"reply", QString("[x](%1)").arg(link), false}});
        AgentSessionPane& shown = showPane(replied);
        ASSERT_TRUE(waitFor([&] { return shown.transcript()->rowFor("reply"); }));
        auto* text = shown.transcript()->rowFor("reply")->findChild<MarkdownInlineText*>();
        ASSERT_TRUE(text);
        ASSERT_TRUE(waitFor([&] { return text->isVisible() && text->height() > 0; }));
        // The whole text is the one-letter link "x" at the left edge, so a point 3 pixels in and
        // halfway down falls on it. The wait above makes sure that there is a height to halve.
        QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(3, text->height() / 2));
    }
    UrlOpener::setHandlerForTesting({});
    // Both links were clicked, but only the web address reached the opener.
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://example.com")});
}

// The widgets are built once and then live through two theme changes. A colour copied when a
// widget was built and never refreshed shows up here as the old theme's.
TEST_F(AgentPaneTest, PaneColoursTakeTheThemeWhenItChangesLive) {
    // Starts in the light theme so that the loop's first step, to dark, is a real change, and so
    // is the step back.
    theme.setTheme(AppTheme::githubLight);
    // Gives the file tree a folder, whose unopened content stands as a "Loading…" row for the last
    // case.
    QDir(project).mkpath(QStringLiteral("src"));
    AgentSession* session = makeSession();
    session->recordPlan({{1, "Read", AgentTask::State::completed}, {2, "Write", AgentTask::State::pending}});
    session->conversation().upsertTimelineItem(
        "prompt", AgentTimelineItem{AgentTimelineItem::UserPrompt{"prompt", "Fix it"}});
    session->conversation().appendNotice("Heads up", false);
    session->conversation().appendNotice("It broke", true);
    session->setStatus(AgentRunStatus::failed);

    // Everything is put into one window, so the lookups by name and text below search a single
    // tree. The layout hands the new widgets to the window, which deletes them.
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    ToolInvocation edit = call("edit_file", R"({"path": "a.c"})", QString("a.c (+1 -0)"));
    edit.status = ToolInvocation::Status::succeeded;
    edit.approvalNote = "auto-approved";
    column->addWidget(new ToolCallCardView(edit, false));
    column->addWidget(new HookRunRowView(
        HookRunRecord{"hook-1", "lint", "PostToolUse", HookOutcome::Kind::warning, "exit 2", "out"}, false));
    auto* pane = new AgentSessionPane(*state, *session, WorkspaceScope(project), nullptr, nullptr);
    column->addWidget(pane, 1);
    auto* row = new CodingSessionRow(*session, false, {}, {});
    column->addWidget(row);
    auto* tree = new WorkspaceTreeView(WorkspaceScope(project), {});
    column->addWidget(tree);
    window.resize(1200, 1100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(waitFor([&] { return !tree->isLoading(); }));
    // Rows added to the shown transcript come on screen at the event loop's next pass.
    ASSERT_TRUE(waitFor([&] {
        auto* notice = window.findChild<TintedBox*>("errorNotice");
        return notice && notice->isVisible() && notice->width() > 0;
    }));

    // Takes the colour the label would paint its text with. A text that is not found gives an
    // invalid colour, which the loop reports.
    const auto shownColor = [&](const QString& text) {
        for (QLabel* label : window.findChildren<QLabel*>())
            if (label->text() == text)
                return label->palette().color(label->foregroundRole());
        return QColor();
    };
    // Adds a failure naming the missing widget and still returns null; fill and drawnColor both
    // accept that.
    const auto child = [&](const char* name) {
        QWidget* found = window.findChild<QWidget*>(QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    };
    const auto fill = [&](const char* name) {
        auto* box = qobject_cast<TintedBox*>(child(name));
        return box ? box->fill() : QColor();
    };
    const auto loadingRow = [&] {
        for (int index = 0; index < tree->tree()->topLevelItemCount(); ++index) {
            QTreeWidgetItem* folder = tree->tree()->topLevelItem(index);
            if (folder->childCount() && folder->child(0)->text(0) == "Loading…")
                return folder->child(0)->foreground(0).color();
        }
        return QColor();
    };
    using Entry = QColor ThemePalette::*;
    // A case holds a way to read the colour and a pointer to a palette member, not two colours.
    // Both are looked up again after each theme change, so one table serves both themes.
    struct Case {
        const char* what;
        std::function<QColor()> shown;
        Entry entry;
        qreal opacity = 1;
    };
    // Cases with an opacity below 1 are tints of a palette colour, such as the error notice at
    // 0.08 of the error colour. The entry expected for the sandbox symbol depends on the session's
    // setting and is chosen once, when the table is built.
    const std::vector<Case> cases = {
        // Titles inside the cards' header buttons draw in the theme's colours, not the button text's.
        {"tool card title", [&] { return shownColor("Edit"); }, &ThemePalette::textPrimary},
        {"hook row title", [&] { return shownColor("Hook lint"); }, &ThemePalette::textPrimary},
        {"approval note", [&] { return shownColor("auto-approved"); }, &ThemePalette::textSecondary},
        {"prompt bubble", [&] { return fill("userPrompt"); }, &ThemePalette::userMessageBackground},
        {"prompt symbol",
         [&] { return drawnColor(window.findChild<TintedBox*>("userPrompt")->findChild<SymbolView*>()); },
         &ThemePalette::textTertiary},
        {"notice fill", [&] { return fill("notice"); }, &ThemePalette::info, 0.08},
        {"error notice fill", [&] { return fill("errorNotice"); }, &ThemePalette::error, 0.08},
        {"error notice symbol",
         [&] { return drawnColor(window.findChild<TintedBox*>("errorNotice")->findChild<SymbolView*>()); },
         &ThemePalette::error},
        {"status chip", [&] { return fill("statusChip"); }, &ThemePalette::error, 0.12},
        {"sandbox symbol", [&] { return iconColor(window.findChild<QToolButton*>("sandboxMenu")->icon()); },
         session->state().sandboxCommands() ? &ThemePalette::textSecondary : &ThemePalette::warning},
        {"context button", [&] { return drawnColor(child("projectContextButton")); },
         &ThemePalette::textSecondary},
        {"credits button", [&] { return drawnColor(child("creditsButton")); }, &ThemePalette::textSecondary},
        {"plan chevron", [&] { return drawnColor(child("planChevron")); }, &ThemePalette::textSecondary},
        {"done task symbol",
         [&] { return drawnColor(window.findChildren<QWidget*>("planTaskSymbol").value(0)); },
         &ThemePalette::success},
        {"pending task symbol",
         [&] { return drawnColor(window.findChildren<QWidget*>("planTaskSymbol").value(1)); },
         &ThemePalette::textTertiary},
        {"history row title", [&] { return row->titleLabel()->palette().color(QPalette::WindowText); },
         &ThemePalette::textSecondary},
        {"history row close", [&] { return iconColor(row->closeButton()->icon()); },
         &ThemePalette::textSecondary},
        {"file tree loading row", loadingRow, &ThemePalette::textTertiary},
    };
    for (const AppTheme mode : {AppTheme::quorlaiDark, AppTheme::githubLight}) {
        theme.setTheme(mode);
        // The window takes the theme's palette, as the app's root view does.
        QPalette ground = window.palette();
        ground.setColor(QPalette::Window, ThemePalette::current().backgroundPrimary);
        ground.setColor(QPalette::WindowText, ThemePalette::current().textPrimary);
        ground.setColor(QPalette::Text, ThemePalette::current().textPrimary);
        window.setPalette(ground);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (mode == AppTheme::quorlaiDark ? " in dark" : " in light"));
            const QColor expected = withOpacity(ThemePalette::current().*c.entry, c.opacity);
            const QColor shown = c.shown();
            // Stops on a widget that was not found or drew nothing, since comparing its empty
            // colour would only give a confusing message.
            ASSERT_TRUE(shown.isValid());
            // Tints are compared exactly because nearColor ignores alpha, which is the very thing
            // that marks them. Opaque colours may come from drawn pixels and get the tolerance.
            if (c.opacity < 1)
                EXPECT_EQ(shown, expected);
            else
                EXPECT_TRUE(nearColor(shown, expected))
                    << shown.name().toStdString() << " " << expected.name().toStdString();
        }
    }
}

// While a run adds rows and a reply grows, and after the run ends, the transcript shows its end; a user
// who scrolled up stays where they are until the next item comes.
TEST_F(AgentPaneTest, TheTranscriptKeepsItsEndInViewUnlessScrolledUp) {
    // Keeps the service from finishing the reply until it is released further down, so the run is
    // still going while the test adds rows by hand.
    hooks.call("POST", "/__test/agent/hold", {{"after", 0}});
    script(json::array({json::array({textEvent("one")})}));
    AgentSession* session = makeSession(false);
    AgentSessionPane& pane = showPane(session, {800, 600});
    typeAndSubmit(pane, "Start");
    ASSERT_TRUE(waitFor([&] { return session->runner().isRunning(); }, 20000));
    SessionTranscript* transcript = pane.transcript();
    QScrollBar* bar = transcript->verticalScrollBar();
    // True when the row's last pixel lies above the lower edge of the view. A row not built or not
    // yet given a height does not count as shown.
    const auto bottomInView = [&](const QString& id) {
        QWidget* row = transcript->rowFor(id);
        return row && row->height() > 0 &&
               row->geometry().bottom() < bar->value() + transcript->viewport()->height();
    };
    const auto reply = [&](int paragraphs) {
        session->conversation().upsertTimelineItem(
            "reply",
            AgentTimelineItem{AgentTimelineItem::AssistantText{
                "reply", QString("A paragraph of the reply that goes on.\n\n").repeated(paragraphs), true}});
    };
    for (int i = 0; i < 12; ++i) {
        ToolInvocation invocation = call("read_file", QString(R"({"path": "f%1.c"})").arg(i));
        invocation.id = QString("call-%1").arg(i);
        invocation.status = ToolInvocation::Status::succeeded;
        session->conversation().upsertTimelineItem(invocation.id, AgentTimelineItem{invocation});
    }
    reply(1);
    // A maximum above 0 means that the rows no longer fit. Without it the view would show its end
    // without having scrolled.
    ASSERT_TRUE(waitFor([&] { return bar->maximum() > 0 && bottomInView("reply"); }))
        << "a new row scrolls into view";
    const int before = bar->maximum();
    // The reply grows eleven times with no event loop pass in between, as in a fast stream, and
    // the view still has to catch up with the final height.
    for (int paragraphs = 2; paragraphs <= 12; ++paragraphs)
        reply(paragraphs);
    ASSERT_TRUE(waitFor([&] { return bar->maximum() > before; })) << "the reply grows";
    ASSERT_TRUE(waitFor([&] { return bar->value() == bar->maximum() && bottomInView("reply"); }))
        << "the growing reply stays in view: " << bar->value() << " of " << bar->maximum();

    // The user scrolls up: growing rows and a narrower pane leave the view where it is.
    QWheelEvent wheel(QPointF(50, 50), transcript->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                      QPoint(0, 360), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // An angle of 360 is three notches of 120, and a positive one scrolls up.
    QApplication::sendEvent(transcript->viewport(), &wheel);
    const int scrolledTo = bar->value();
    // Makes sure that the wheel really left the end; otherwise an unchanged value below would say
    // nothing about a reader further up.
    ASSERT_LT(scrolledTo, bar->maximum());
    reply(16);
    pane.resize(820, 600);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), scrolledTo);

    // A new item brings the end back, and it stays there once the run has ended.
    session->conversation().appendNotice("Something happened", false);
    // The session gives the notice its id, so it is read back from the end of the timeline.
    const QString notice = session->conversation().timeline().back().id();
    ASSERT_TRUE(waitFor([&] { return bar->value() == bar->maximum() && bottomInView(notice); }));
    hooks.call("POST", "/__test/agent/release", json::object());
    ASSERT_TRUE(waitFor([&] { return !session->runner().isRunning(); }, 20000));
    // Read again, because the released run may have added its own reply after the notice.
    const QString last = session->conversation().timeline().back().id();
    ASSERT_TRUE(waitFor([&] { return bar->value() == bar->maximum() && bottomInView(last); }))
        << bar->value() << " of " << bar->maximum();
}

// A session working in a worktree lists the worktree's files under the project's name, not the
// worktree folder's.
TEST_F(AgentPaneTest, AWorktreeSessionsFileTreeIsHeadedByTheProjectName) {
    // Has to come before showPane, since a pane takes its parts when it is made and would
    // otherwise have no file tree.
    useCodeAreaParts();
    // A worktree can only be made from a git repository.
    makeRepository(project);
    script(json::array(
        {json::array({writeCall("w", "made.txt", "in worktree\n")}), json::array({textEvent("done")})}));
    AgentSession* session = makeSession();
    // Lets the scripted write go through without an approval, which nobody here would give.
    session->state().setPermissionMode(AgentPermissionMode::acceptEdits);
    session->state().setUseWorktree(true);
    AgentSessionPane& pane = showPane(session);
    typeAndSubmit(pane, "Make a file");
    // Both conditions are needed: the worktree is there once the run has made it, and the run must
    // be over before the tree is judged.
    ASSERT_TRUE(waitFor(
        [&] { return !session->runner().isRunning() && session->git().worktree().has_value(); }, 20000));
    const QString worktreeRoot = session->git().effectiveScope()->root();
    // If both roots were the same, the tree of the project itself would satisfy the wait below.
    ASSERT_NE(worktreeRoot, WorkspaceScope(project).root());
    // The tree is looked up on each try, so the wait also holds if the pane replaces the widget
    // when the session moves to its worktree.
    ASSERT_TRUE(waitFor([&] {
        auto* tree = pane.findChild<WorkspaceTreeView*>("workspaceTree");
        return tree && tree->scope().root() == worktreeRoot;
    }));
    EXPECT_EQ(pane.findChild<WorkspaceTreeView*>("workspaceTree")->title(), "demo-project");
}
