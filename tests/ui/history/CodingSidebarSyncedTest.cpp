/*
 * Checks the synced half of the sidebar and the transcript view against a scripted service.
 * Conversations are seeded or single replies are scripted through the hooks, a widget loads them,
 * and the tests read back its rows, entries and messages. The shared cloud state joins the two:
 * clicking a row sets the synced session there, and a transcript view follows that value when it
 * changes. Loading is asynchronous, so each script has to be in place before the request it is
 * meant for, and results are read after a wait. Several tests delay a reply to prove that an
 * outdated load changes nothing.
 */
#include "HistoryFixture.h"
#include "agent/session/AgentRunLoop.h"
#include "base/Launch.h"
#include "ui/history/SyncedSessionsSection.h"
#include "ui/history/SyncedTranscriptView.h"
#include "ui/history/TranscriptEntryRow.h"
#include "ui/kit/MarkdownView.h"
#include "ui/kit/ShellStyle.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QScrollArea>
#include <QSignalSpy>
#include <QToolButton>

namespace quorlai::test {
namespace {

// Keeps the order of the section's own list, so comparing the result with an expected list checks
// the order as well as the content.
QStringList rowIds(SyncedSessionsSection& section) {
    QStringList ids;
    for (const Conversation& c : section.sessions())
        ids << c.id;
    return ids;
}

// The kind can be overridden to seed a conversation that the coding list has to leave out.
nlohmann::json codingSession(const std::string& title, nlohmann::json messages = nlohmann::json::array(),
                             const std::string& kind = "coding") {
    return {{"title", title}, {"kind", kind}, {"messages", messages}};
}

class CodingSidebarSyncedTest : public CodingSidebarTest {
protected:
    SyncedSessionsSection& section() { return *view->syncedSessions(); }
    // Waits for the current load to end, whether it worked or failed, so a test still has to check
    // the rows or the error itself. It also returns true at once if no load is under way.
    bool loaded() {
        return waitFor([&] { return !section().isLoading(); });
    }
};

TEST_F(CodingSidebarSyncedTest, ListsOnlyCodingConversationsInTheServiceOrder) {
    nlohmann::json sessions = nlohmann::json::array();
    // Indexes 3, 10 and 17 become chat conversations, which leaves exactly 20 of the 23 as coding
    // ones. A list cut to 20 before the chat ones were removed would therefore come out short.
    for (int i = 0; i < 23; ++i)
        sessions.push_back(codingSession("Session " + std::to_string(i), nlohmann::json::array(),
                                         i % 7 == 3 ? "chat" : "coding"));
    const auto ids = seedConversations(sessions);
    showSidebar(theme);
    ASSERT_TRUE(loaded());
    // The newest 20 coding conversations, newest first; chat ones are never listed.
    QStringList expected;
    for (int i = 22; i >= 0 && expected.size() < 20; --i)
        if (i % 7 != 3)
            expected << ids[std::size_t(i)];
    EXPECT_EQ(rowIds(section()), expected);
    EXPECT_EQ(section().messageText(), "");
    const auto requests = hooks.requests("GET", "/api/chat/conversations");
    ASSERT_FALSE(requests.empty());
    // Both the filter and the limit are sent to the service, so the page of 20 is already made up
    // of coding conversations when it arrives.
    EXPECT_EQ(requests.back()["query"], "kind=coding&limit=20");
}

TEST_F(CodingSidebarSyncedTest, ShowsTheHintErrorsAndKeepsEarlierRows) {
    // Without the delay the reply could land before the spinner and the blank message of the
    // loading state are observed.
    hooks.delayNext("GET", "/api/chat/conversations", 400);
    showSidebar(theme);
    ASSERT_TRUE(waitFor([&] { return section().isLoading(); }));
    EXPECT_EQ(section().messageText(), "");
    EXPECT_TRUE(section().findChild<QWidget*>("syncedSessionsSpinner")->isVisible());
    ASSERT_TRUE(loaded());
    EXPECT_EQ(section().messageText(),
              "Agent sessions from this computer, the CLI, VS Code and your phone appear here.");

    const auto ids = seedConversations({codingSession("Kept")});
    QTest::mouseClick(section().findChild<QToolButton*>("refreshSyncedSessionsButton"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return section().sessions().size() == 1; }));

    // The section shows its own fixed sentence instead of the service's text. The row from the
    // earlier load has to survive the failure.
    hooks.respondNext("GET", "/api/chat/conversations", 500, R"({"message":"<b>boom</b>"})");
    run(section().load());
    EXPECT_EQ(section().errorMessage(), "Synced sessions could not be loaded.");
    EXPECT_EQ(rowIds(section()), QStringList{ids[0]});
    auto* message = section().findChild<QLabel*>("syncedSessionsMessage");
    EXPECT_EQ(message->text(), "Synced sessions could not be loaded.");
    EXPECT_EQ(message->textFormat(), Qt::PlainText);

    // The scripted 500 was used up by the load before, so this one succeeds and has to clear the
    // error it left.
    run(section().load());
    EXPECT_FALSE(section().errorMessage());
    EXPECT_EQ(section().messageText(), "");
}

TEST_F(CodingSidebarSyncedTest, OnlyTheNewestLoadIsApplied) {
    showSidebar(theme);
    ASSERT_TRUE(loaded());
    // Created after the first load has ended, so that only the replies of the two loads below are
    // counted.
    QSignalSpy replies(client->session(), &QNetworkAccessManager::finished);
    // The older load's reply (an empty list) is held back until after the newer one has landed.
    hooks.delayNext("GET", "/api/chat/conversations", 1500);
    const auto seen = hooks.requests("GET", "/api/chat/conversations").size();
    // The older load is started without waiting for it, whereas run() further down waits for its
    // load to finish.
    launch(section().load());
    // The delay applies to the next matching request. Waiting until the service has seen the older
    // one makes sure that the newer load does not take the delay instead.
    ASSERT_TRUE(waitFor([&] { return hooks.requests("GET", "/api/chat/conversations").size() > seen; }));
    seedConversations({codingSession("Newer")});
    run(section().load());
    EXPECT_EQ(section().sessions().size(), 1u);
    // The list is already right at this point. The second finished reply is the older one, and
    // events are processed after it so that a handler that wrongly applied its empty list would
    // show up in the repeated checks.
    ASSERT_TRUE(waitFor([&] { return replies.count() >= 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(section().sessions().size(), 1u);
    EXPECT_FALSE(section().isLoading());
}

TEST_F(CodingSidebarSyncedTest, OpeningARowShowsItsTranscriptAndHighlightsIt) {
    const auto ids =
        seedConversations({codingSession("   "), codingSession("untitled"), codingSession("Fix CI")});
    showSidebar(theme);
    ASSERT_TRUE(loaded());
    ASSERT_EQ(section().sessions().size(), 3u);
    // Keyed by conversation id because the list runs newest first, the reverse of the seeding
    // order: ids[2] is at sessions()[0], while ids[1] happens to be in the middle both ways.
    std::map<QString, RowButton*> rows;
    for (auto* row : section().findChildren<RowButton*>("syncedSessionRow"))
        if (row->isVisibleTo(&section()))
            rows[row->property("conversationId").toString()] = row;
    ASSERT_EQ(rows.size(), 3u);
    // Blank and placeholder titles fall back to the creation date.
    const QString fallback = section().sessions()[1].displayTitle();
    EXPECT_TRUE(fallback.startsWith("Chat · ")) << fallback.toStdString();
    EXPECT_EQ(rows[ids[1]]->accessibleName(), "Synced session " + fallback);
    EXPECT_EQ(rows[ids[2]]->accessibleName(), "Synced session Fix CI");

    // Turned on beforehand so that the click has something to undo: opening a synced session has
    // to leave the cloud page.
    cloud.setShowingCloud(true);
    QTest::mouseClick(rows[ids[2]], Qt::LeftButton);
    ASSERT_TRUE(cloud.syncedSession());
    EXPECT_EQ(*cloud.syncedSession(), (SyncedSessionRef{ids[2], "Fix CI"}));
    EXPECT_FALSE(cloud.isShowingCloud());
    // Looks the rows up on each call instead of using the pointers collected above, so it does not
    // depend on those widgets outliving an update of the list.
    auto selected = [&] {
        QStringList on;
        for (auto* row : section().findChildren<RowButton*>("syncedSessionRow"))
            if (row->isVisibleTo(&section()) && row->isChecked())
                on << row->property("conversationId").toString();
        return on;
    };
    ASSERT_TRUE(waitFor([&] { return selected() == QStringList{ids[2]}; }));
    cloud.setSyncedSession(std::nullopt);
    EXPECT_TRUE(waitFor([&] { return selected().isEmpty(); }));
}

// Owns the transcript view under test. Tests go through showTranscript() first, since settled()
// dereferences the view.
class CodingSidebarTranscriptTest : public CodingSidebarTest {
protected:
    // Sets the shared session before building the view, so that both agree on what is open from
    // the start. The returned reference is valid until the next call or TearDown(), when the owned
    // view is replaced or destroyed.
    SyncedTranscriptView& showTranscript(const SyncedSessionRef& ref, QSize size = {760, 640}) {
        cloud.setSyncedSession(ref);
        transcript = std::make_unique<SyncedTranscriptView>(ref, *synced, cloud);
        transcript->resize(size);
        transcript->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(transcript.get()));
        return *transcript;
    }
    bool settled() {
        return waitFor([&] { return !transcript->isLoading(); });
    }
    void TearDown() override {
        // The view was built on the fixture's service and cloud state, so it goes before the base
        // class takes the fixture down.
        transcript.reset();
        CodingSidebarTest::TearDown();
    }
    std::unique_ptr<SyncedTranscriptView> transcript;
};

// Six messages that make four entries: the prompt, a reply with calls c1 and c2, a second reply,
// and an entry for the result zz, which matches no call. The meta of the c2 result is a string
// holding JSON instead of an object, so both forms are covered.
nlohmann::json sampleMessages() {
    return nlohmann::json::parse(R"js([
      {"role":"user","content":"Why does **the build** fail?\nIt broke after the merge."},
      {"role":"assistant","content":"Let me run the tests first.","meta":{"toolCalls":[
        {"id":"c1","name":"run_command","arguments":{"command":"make test"}},
        {"id":"c2","name":"read_file","arguments":{"path":"src/parser.cpp"}}]}},
      {"role":"tool","content":"FAILED parser_test (1 of 42)","meta":{
    "toolResult" : {
        "toolCallId" : "c1", "name" : "run_command", "isError" : true
    }}},
      {"role":"tool","content":"int parse(const char* text) {\n  return 0;\n}","meta":"{\"toolResult\":{\"toolCallId\":\"c2\",\"name\":\"read_file\"}}"},
      {"role":"assistant","content":"The parser returns **0** for every input. A fix:\n\n```cpp\nint parse(const char* text) { return std::atoi(text); }\n```"},
      {"role":"tool","content":"orphan output","meta":{"toolResult":{"toolCallId":"zz","name":"grep"}}}
    ])js");
}

TEST_F(CodingSidebarTranscriptTest, LoadsAndDrawsTheEntries) {
    const auto ids = seedConversations({codingSession("Fix the parser", sampleMessages())});
    SyncedTranscriptView& view = showTranscript({ids[0], "Fix the parser"});
    // Read before any events are waited for: the view has to report loading from the moment it is
    // shown.
    EXPECT_EQ(view.contentKind(), "loading");
    ASSERT_TRUE(settled());
    ASSERT_EQ(view.entries().size(), 4u);
    EXPECT_EQ(view.contentKind(), "entries");
    EXPECT_EQ(view.findChild<QLabel*>("syncedTranscriptTitle")->text(), "Fix the parser");

    // The prompt stays literal; the reply goes through the Markdown view.
    auto* bubble = view.findChild<QLabel*>("userBubbleText");
    ASSERT_TRUE(bubble);
    EXPECT_EQ(bubble->text(), "Why does **the build** fail?\nIt broke after the merge.");
    EXPECT_EQ(bubble->textFormat(), Qt::PlainText);
    EXPECT_TRUE(bubble->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(view.findChildren<MarkdownView*>("assistantMarkdown").size(), 2);

    // The three rows are c1 and c2 under the first reply, then the orphan result, which still gets
    // a row of its own with the name from its toolResult.
    const auto tools = view.findChildren<TranscriptToolRow*>();
    ASSERT_EQ(tools.size(), 3);
    for (auto* tool : tools)
        EXPECT_FALSE(tool->isExpanded());
    TranscriptToolRow* failed = tools[0];
    EXPECT_EQ(failed->header()->accessibleName(), "Tool run_command, failed");
    EXPECT_EQ(tools[1]->header()->accessibleName(), "Tool read_file");
    QTest::mouseClick(failed->header(), Qt::LeftButton);
    EXPECT_TRUE(failed->isExpanded());
    // The blocks are the call's arguments followed by its result, which has been matched by id
    // from a later message.
    EXPECT_EQ(failed->blockTexts(),
              (QStringList{R"({"command":"make test"})", "FAILED parser_test (1 of 42)"}));
    EXPECT_EQ(tools[2]->call().name, "grep");

    QTest::mouseClick(view.findChild<QAbstractButton*>("closeSyncedTranscriptButton"), Qt::LeftButton);
    EXPECT_FALSE(cloud.syncedSession());
}

// What a real run stored: the prompt and tool results the app hands over, and the replies the service
// keeps of each turn.
TEST_F(CodingSidebarTranscriptTest, ShowsWhatARunStored) {
    const auto ids = seedConversations({codingSession("Real run")});
    const WorkspaceScope project = openProject("alpha");
    {
        // The inner scope closes the file, and so flushes it, before the agent's tool reads it.
        QFile file(QDir(project.root()).filePath("a.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("hello from a\n");
    }
    const nlohmann::json read = {{"id", "c1"}, {"name", "read_file"}, {"arguments", R"({"path":"a.txt"})"}};
    // The first turn says something and asks for a tool; the second has text only, which lets the
    // run end. The arrays are spelled out with json::array because nlohmann::json may read nested
    // braces as an object.
    const nlohmann::json turns = nlohmann::json::array(
        {nlohmann::json::array(
             {nlohmann::json{{"type", "text"}, {"delta", "Reading it."}},
              nlohmann::json{{"type", "tool_calls"}, {"toolCalls", nlohmann::json::array({read})}}}),
         nlohmann::json::array({nlohmann::json{{"type", "text"}, {"delta", "It says **hello**."}}})});
    hooks.call("POST", "/__test/agent/script", nlohmann::json{{"turns", turns}});
    AgentSession* session = store->createSession(project.root());
    session->send("What does a.txt say?", ids[0].toLongLong(), "demo-model", project);
    ASSERT_TRUE(waitFor([&] { return !session->runner().isRunning(); })) << "the run ends";
    ASSERT_EQ(session->status(), AgentRunStatus::succeeded);

    SyncedTranscriptView& view = showTranscript({ids[0], "Real run"});
    ASSERT_TRUE(settled());
    // The prompt, the reply that carries the tool call, and the closing reply. The tool result is
    // folded into the second entry.
    ASSERT_EQ(view.entries().size(), 3u);
    EXPECT_EQ(view.findChild<QLabel*>("userBubbleText")->text(), "What does a.txt say?");
    EXPECT_EQ(view.findChildren<MarkdownView*>("assistantMarkdown").size(), 2);
    const auto tools = view.findChildren<TranscriptToolRow*>();
    ASSERT_EQ(tools.size(), 1);
    EXPECT_EQ(tools[0]->call().name, "read_file");
    tools[0]->setExpanded(true);
    const QStringList blocks = tools[0]->blockTexts();
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_EQ(blocks[0], R"({"path":"a.txt"})");
    EXPECT_TRUE(blocks[1].contains("hello from a")) << blocks[1].toStdString();
}

TEST_F(CodingSidebarTranscriptTest, EmptyRepliesAndFailuresShowTheEmptyState) {
    struct Case {
        const char* reply;
        int status;
        QString subtitle;
    };
    // An empty messages list counts as no messages even when the conversation object holds chats.
    // A blank subtitle in this table marks the decoding failure, where only the fixed start of the
    // text is compared. The markup in the 410 reply has to appear literally.
    const std::vector<Case> cases{
        {R"({"messages":[],"conversation":{"chats":[{"role":"user","content":"hidden"}]}})", 200,
         "This session has no messages."},
        {R"({})", 200, "This session has no messages."},
        {R"({"messages":["text"]})", 200, ""},
        {R"({"message":"<b>Gone</b>"})", 410, "Server error (410): <b>Gone</b>"},
        {R"({})", 401, "Unauthorized. Please log in again."}};
    SyncedTranscriptView* view = nullptr;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].reply);
        // Each case gets its own id, because setting the id that is already open starts no load
        // and the scripted reply would go unused.
        const QString id = QString::number(900 + i);
        hooks.respondNext("GET", "/api/chat/conversations/" + id.toStdString(), cases[i].status,
                          cases[i].reply);
        // The first case loads through a new view. The later ones switch the same view, so each
        // also has to replace the state left by the case before.
        if (!view)
            view = &showTranscript({id, "Session"});
        else
            cloud.setSyncedSession(SyncedSessionRef{id, "Session"});
        ASSERT_TRUE(settled());
        EXPECT_EQ(view->contentKind(), "empty");
        auto* subtitle = view->findChild<QLabel*>("emptyStateSubtitle");
        ASSERT_TRUE(subtitle);
        if (cases[i].subtitle.isEmpty())
            EXPECT_TRUE(subtitle->text().startsWith("Failed to decode response: "))
                << subtitle->text().toStdString();
        else
            EXPECT_EQ(subtitle->text(), cases[i].subtitle);
        EXPECT_EQ(subtitle->textFormat(), Qt::PlainText);
    }
}

TEST_F(CodingSidebarTranscriptTest, SwitchingSessionsClearsAndKeepsOnlyTheNewestLoad) {
    const auto ids =
        seedConversations({codingSession("First", sampleMessages()),
                           codingSession("Second", {{{"role", "user"}, {"content", "second prompt"}}})});
    SyncedTranscriptView& view = showTranscript({ids[0], "First"});
    ASSERT_TRUE(settled());
    ASSERT_EQ(view.entries().size(), 4u);

    // The second session's first reply is held back; a switch away and back again must not let it
    // land under the wrong title, and the old entries never stand under the new one.
    hooks.delayNext("GET", "/api/chat/conversations/" + ids[1].toStdString(), 800);
    cloud.setSyncedSession(SyncedSessionRef{ids[1], "Second"});
    EXPECT_TRUE(view.entries().empty());
    EXPECT_EQ(view.contentKind(), "loading");
    EXPECT_EQ(view.findChild<QLabel*>("syncedTranscriptTitle")->text(), "Second");
    // The held-back reply is still outstanding here, so the spy counts two: that one and the
    // reload of the first session.
    QSignalSpy replies(client->session(), &QNetworkAccessManager::finished);
    cloud.setSyncedSession(SyncedSessionRef{ids[0], "First"});
    ASSERT_TRUE(settled());
    EXPECT_EQ(view.entries().size(), 4u);
    ASSERT_TRUE(waitFor([&] { return replies.count() >= 2; }));
    // Gives the late reply's handler a chance to run. The second session has one message, so
    // applying it by mistake would change the count from 4.
    QCoreApplication::processEvents();
    EXPECT_EQ(view.entries().size(), 4u);
    EXPECT_EQ(view.session().id, ids[0]);

    // The same id again loads nothing new.
    const auto before = hooks.requests("GET", "/api/chat/conversations/" + ids[0].toStdString()).size();
    cloud.setSyncedSession(SyncedSessionRef{ids[0], "First renamed"});
    EXPECT_EQ(view.findChild<QLabel*>("syncedTranscriptTitle")->text(), "First renamed");
    EXPECT_EQ(hooks.requests("GET", "/api/chat/conversations/" + ids[0].toStdString()).size(), before);
}

TEST(CodingSidebarTranscriptRows, CutsLongBlocks) {
    // One visible character made of three emoji and two joiners, 8 UTF-16 units in all. 4000 of
    // them are 32000 units and still pass uncut, so the limit counts visible characters and a cut
    // never splits one.
    const QString family = QStringLiteral("👨‍👩‍👧");
    struct Case {
        QString value;
        QString shown;
    };
    const std::vector<Case> cases{{QString(4000, u'a'), QString(4000, u'a')},
                                  {QString(4001, u'a'), QString(4000, u'a') + "\n…"},
                                  {family.repeated(4000), family.repeated(4000)},
                                  {family.repeated(4001), family.repeated(4000) + "\n…"},
                                  {"", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(TranscriptToolRow::blockText(c.value), c.shown);

    // Neither missing arguments nor an empty result makes a block, so an expanded row can have
    // none at all.
    TranscriptToolRow empty({"t1", "bash", std::nullopt, QString(), false});
    empty.setExpanded(true);
    EXPECT_TRUE(empty.blockTexts().isEmpty());
    TranscriptToolRow both({"c1", "bash", "{}", "ok", false});
    both.setExpanded(true);
    EXPECT_EQ(both.blockTexts(), (QStringList{"{}", "ok"}));

    // A reply that consists only of calls gets no Markdown view for its empty text, but still one
    // row for each call.
    TranscriptEntryRow onlyCalls(TranscriptEntry::assistant(
        "m1", "",
        {{"c1", "a", std::nullopt, std::nullopt, false}, {"c2", "b", std::nullopt, std::nullopt, false}}));
    EXPECT_TRUE(onlyCalls.findChildren<MarkdownView*>().isEmpty());
    EXPECT_EQ(onlyCalls.findChildren<TranscriptToolRow*>().size(), 2);
}

} // namespace
} // namespace quorlai::test
