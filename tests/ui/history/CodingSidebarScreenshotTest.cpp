/*
 * Fills the fixture with projects, local sessions and synced conversations, then saves two images
 * for each appearance: the coding sidebar and one synced transcript. The data is seeded once and
 * shared by the light and the dark pass, while the theme and both widgets are built anew in each.
 * Both images are taken only after a wait for loading to end, because an earlier one could catch a
 * half-filled view. The assertions here check that the content has arrived; how it looks is left
 * to the viewer.
 */
#include "HistoryFixture.h"
#include "ui/history/SyncedSessionsSection.h"
#include "ui/history/SyncedTranscriptView.h"
#include "ui/history/TranscriptEntryRow.h"

#include <QApplication>

namespace quorlai::test {
namespace {

// Renders the sidebar and a synced transcript in both appearances for a person to look at.
TEST_F(CodingSidebarTest, Screenshots) {
    const WorkspaceScope api = openProject("payments-api");
    addSession(api, "Retry failed webhooks", AgentRunStatus::succeeded, 4, 4, true);
    addWaitingSession(api, "Migrate the ledger schema");
    addSession(api, "Flaky integration test", AgentRunStatus::failed, 1, 3, true);
    const WorkspaceScope web = openProject("web-dashboard");
    AgentSession* running =
        addSession(web, "Dark mode for the settings page", AgentRunStatus::running, 2, 5, true);
    addSession(web, "Upgrade the chart library to the next major version", AgentRunStatus::stopped, 0, 2,
               true);
    addSession(web, "Session 3");
    const WorkspaceScope docs = openProject("docs");
    addSession(docs, "Session 1");
    store->rememberSelection(running);
    workspace->setActiveProject(web);
    // The two tool messages answer calls c1 and c2 through toolCallId, so the five messages make
    // three entries: the prompt, the first reply with both calls, and the final reply. The third
    // conversation has an empty title to bring a nameless row into the picture.
    const auto ids =
        seedConversations({{{"title", "Fix the parser crash"}, {"messages", nlohmann::json::parse(R"js([
             {"role":"user","content":"The parser crashes on an empty file. Can you find out why and fix it?"},
             {"role":"assistant","content":"I'll reproduce it with the test suite first.","meta":{"toolCalls":[
               {"id":"c1","name":"run_command","arguments":{"command":"ctest -R parser"}},
               {"id":"c2","name":"read_file","arguments":{"path":"src/parser.cpp"}}]}},
             {"role":"tool","content":"1/1 Test #7: parser_empty ....***Failed  Segmentation fault","meta":{"toolResult":{"toolCallId":"c1","name":"run_command","isError":true}}},
             {"role":"tool","content":"Token Parser::next() {\n  return m_tokens[m_pos++];\n}","meta":{"toolResult":{"toolCallId":"c2","name":"read_file"}}},
             {"role":"assistant","content":"`Parser::next` reads past the end when the token list is **empty**. The fix checks the position first:\n\n```cpp\nToken Parser::next() {\n  if (m_pos >= m_tokens.size())\n    return Token::end();\n  return m_tokens[m_pos++];\n}\n```\n\n- Added a test for the empty file\n- All 42 parser tests pass"}
           ])js")}},
                           {{"title", "Add rate limiting to the API"}, {"messages", nlohmann::json::array()}},
                           {{"title", ""}, {"messages", nlohmann::json::array()}}});
    // Has to be in place before a sidebar is shown, since the wait in the loop needs the
    // availability state to reach available.
    probe = {200, "{}"};

    for (const bool dark : {false, true}) {
        const QString mode = dark ? "dark" : "light";
        SCOPED_TRACE(mode.toStdString());
        ThemeManager modeTheme([dark] { return dark; });
        modeTheme.setTheme(AppTheme::system);
        modeTheme.refreshPalette();
        cloud.setSyncedSession(SyncedSessionRef{ids[1], "Add rate limiting to the API"});

        CodingHistoryView& sidebar = showSidebar(modeTheme, {300, 760});
        QPalette p = sidebar.palette();
        p.setColor(QPalette::Window, modeTheme.palette().backgroundSecondary);
        sidebar.setPalette(p);
        sidebar.setAutoFillBackground(true);
        ASSERT_TRUE(waitFor([&] {
            return availability->state() == CloudAvailability::State::available &&
                   !sidebar.syncedSessions()->isLoading() && sidebar.syncedSessions()->sessions().size() == 3;
        }));
        QCoreApplication::processEvents();
        saveScreenshot(sidebar, "coding-sidebar-" + mode);
        // The sidebar was shown with modeTheme, which lives for one pass of the loop, so the
        // widget is released before that theme goes out of scope.
        view.reset();

        SyncedTranscriptView transcript({ids[0], "Fix the parser crash"}, *synced, cloud);
        cloud.setSyncedSession(SyncedSessionRef{ids[0], "Fix the parser crash"});
        transcript.resize(820, 760);
        transcript.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&transcript));
        ASSERT_TRUE(waitFor([&] { return !transcript.isLoading() && transcript.entries().size() == 3; }));
        const auto tools = transcript.findChildren<TranscriptToolRow*>();
        ASSERT_FALSE(tools.isEmpty());
        // Opening just the first row, the failed command, puts an expanded and a collapsed tool
        // row into the same image.
        tools.front()->setExpanded(true);
        QCoreApplication::processEvents();
        saveScreenshot(transcript, "synced-transcript-" + mode);
    }
}

} // namespace
} // namespace quorlai::test
