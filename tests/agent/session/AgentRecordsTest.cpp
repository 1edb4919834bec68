#include "SessionTestSupport.h"
#include "agent/session/AgentConversation.h"
#include "agent/session/AgentRunLoop.h"
#include "agent/session/AgentSystemPrompt.h"
#include "agent/session/SessionState.h"

using namespace quorlai;
using namespace quorlai::test;
using nlohmann::json;

TEST(AgentRecords, TimelineItemsRoundTripAndRejectBadVariants) {
    // The four trailing fields are empty, and the expected object has just four keys, so empty
    // fields are left out rather than written as null.
    ToolInvocation bare{"c1", "read_file", "{}", ToolInvocation::Status::succeeded, {}, {}, {}, {}};
    EXPECT_EQ(toJson(bare),
              (json{{"id", "c1"}, {"name", "read_file"}, {"arguments", "{}"}, {"status", "succeeded"}}));
    // Nesting a text entry and a tool call makes the round trip below cover a record inside a
    // record.
    SubagentRun card{"t",
                     "sub-x",
                     "Look",
                     std::nullopt,
                     "m",
                     ToolInvocation::Status::running,
                     2,
                     0.42,
                     {SubagentRun::TextEntry{"e1", "hi"}, bare},
                     std::nullopt};
    for (const AgentTimelineItem& item :
         {AgentTimelineItem{AgentTimelineItem::UserPrompt{"user-1", "hello"}},
          AgentTimelineItem{AgentTimelineItem::AssistantText{"a", "t", true}}, AgentTimelineItem{bare},
          AgentTimelineItem{AgentTimelineItem::Notice{"n", "x", true}}, AgentTimelineItem{card}}) {
        EXPECT_EQ(timelineItemFromJson(toJson(item)), item);
    }
    // An explicit null must read the same as a missing key, although the writer itself leaves the
    // key out.
    json withNull = toJson(bare);
    withNull["summary"] = nullptr;
    EXPECT_EQ(toolInvocationFromJson(withNull), bare);
    // In order: no variant at all, two variants at once, a payload without its wrapper, a status
    // in the wrong case, and an unknown status. Each has to throw, since accepting one would mean
    // guessing what was stored.
    const std::vector<json> bad{
        json::object(),
        {{"notice", {{"id", "n"}, {"text", "x"}, {"isError", false}}}, {"hook", json::object()}},
        {{"tool", toJson(bare)}}, // without "_0"
        {{"tool", {{"_0", {{"id", "c"}, {"name", "n"}, {"arguments", "{}"}, {"status", "Running"}}}}}},
        {{"tool", {{"_0", {{"id", "c"}, {"name", "n"}, {"arguments", "{}"}, {"status", "done"}}}}}},
    };
    for (const json& value : bad) {
        SCOPED_TRACE(value.dump());
        EXPECT_THROW(timelineItemFromJson(value), DecodingError);
    }
    // A key that names no variant is ignored beside a valid one. Compare the "notice" with "hook"
    // pair above, which is refused.
    EXPECT_NO_THROW(
        timelineItemFromJson({{"notice", {{"id", "n"}, {"text", "x"}, {"isError", false}}}, {"other", 1}}));
    EXPECT_EQ(agentPermissionModeFromText("fullAuto"), AgentPermissionMode::fullAuto);
    // Names match exactly, including case, and an unknown one gives an empty optional, not an
    // exception as in the item decoder.
    EXPECT_EQ(agentPermissionModeFromText("full_auto"), std::nullopt);
    EXPECT_EQ(agentRunStatusFromText("Stopped"), std::nullopt);
    // The state is spelled in_progress on the wire, so the enumerator's own spelling is refused
    // here. The next line has a valid state but carries its id as a string where a number is
    // required.
    EXPECT_THROW(agentTaskFromJson({{"id", 1}, {"title", "t"}, {"state", "inProgress"}}), DecodingError);
    EXPECT_THROW(agentTaskFromJson({{"id", "1"}, {"title", "t"}, {"state", "pending"}}), DecodingError);
    EXPECT_EQ(toJson(AgentTask{2, "t", AgentTask::State::inProgress})["state"], "in_progress");
}

TEST(AgentRecords, BadgesCombineByPriority) {
    using B = AgentStatusBadge;
    // Taken together the pairs fix one order: needsAttention, failed, running, stopped, succeeded.
    // An empty list gives no badge.
    EXPECT_EQ(combined({B::succeeded, B::stopped, B::running}), B::running);
    EXPECT_EQ(combined({B::running, B::failed}), B::failed);
    EXPECT_EQ(combined({B::failed, B::needsAttention}), B::needsAttention);
    EXPECT_EQ(combined({B::stopped, B::succeeded}), B::stopped);
    EXPECT_EQ(combined({}), std::nullopt);
}

TEST(AgentRecords, WireFormat) {
    AgentTurnRequest request;
    request.conversationId = 3;
    request.model = "m";
    // Unset fields are absent from the body, but messages is sent even when empty.
    EXPECT_EQ(json::parse(encodeTurnRequest(request).toStdString()),
              (json{{"conversationId", 3}, {"model", "m"}, {"messages", json::array()}}));
    // JSON has no infinity and nlohmann::json would write it as null, so encoding has to refuse it
    // instead of sending a changed value.
    request.spentThisRun = std::numeric_limits<double>::infinity();
    EXPECT_THROW(encodeTurnRequest(request), Error);
    EXPECT_THROW(agentMessageFromJson({{"role", "user"}}), DecodingError);

    // An empty optional means the line carries no usable event. That covers comments, the [DONE]
    // marker, unknown types and malformed payloads alike, so none of them throws.
    const auto event = [](const char* line) { return AgentService::parseEventLine(QByteArray(line)); };
    EXPECT_EQ(event("data: {\"type\":\"text\",\"delta\":\"hi\"}\r"),
              AgentStreamEvent{AgentStreamEvent::Text{"hi"}});
    EXPECT_EQ(event(": keep-alive"), std::nullopt);
    EXPECT_EQ(event("data: [DONE]"), std::nullopt);
    // The "data:" prefix is optional, and a null message id reads as one that was not given.
    EXPECT_EQ(event("{\"type\":\"done\",\"assistantMessageId\":null}"),
              AgentStreamEvent{AgentStreamEvent::Done{}});
    EXPECT_EQ(event("data: {\"type\":\"Text\"}"), std::nullopt);
    // A delta may bring only a fragment of the arguments; the fields it lacks stay zero or empty.
    // The fragment is a lone brace, so it cannot be parsed as JSON by itself.
    const AgentStreamEvent delta{AgentStreamEvent::ToolCallDelta{0, {}, {}, QStringLiteral("{")}};
    EXPECT_EQ(event("data: {\"type\":\"tool_call_delta\",\"argumentsDelta\":\"{\"}"), delta);
    EXPECT_EQ(event("data: {\"type\":\"usage\"}"), std::nullopt);
    // Arguments must arrive as a string of JSON. Here they are an object, and the whole event is
    // dropped.
    EXPECT_EQ(
        event(
            "data: {\"type\":\"tool_calls\",\"toolCalls\":[{\"id\":\"a\",\"name\":\"n\",\"arguments\":{}}]}"),
        std::nullopt);

    struct Case {
        int status;
        QString body;
        AgentServiceError expected;
    };
    // The 404 rows differ only by body: a known code turns a missing endpoint into unsupported
    // tools. In the others, "error" wins over "message", plain text is trimmed, and markup or a
    // 201-character body gives way to the generic text.
    const std::vector<Case> cases{
        {401, "{}", AgentServiceError::notAuthenticated()},
        {404, "", AgentServiceError::endpointUnavailable()},
        {404, R"({"code":"TOOLS_UNSUPPORTED","message":"m"})", AgentServiceError::toolsUnsupported("m")},
        {500, R"({"error":"e","message":"m"})", AgentServiceError::server(500, "e")},
        {502, "<html>bad</html>", AgentServiceError::server(502, "Request failed")},
        {503, "  busy \n", AgentServiceError::server(503, "busy")},
        {503, QString(201, QLatin1Char('x')), AgentServiceError::server(503, "Request failed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(AgentService::errorFromResponse(c.status, c.body), c.expected);
    }
    EXPECT_EQ(AgentServiceError::server(500, "e").message(), "Server error (500): e");
}

TEST(AgentRecords, SystemPromptSections) {
    const QString bare = agentSystemPrompt("app", false, false);
    EXPECT_TRUE(bare.startsWith(
        "You are QuorlAI, a coding agent working directly in the user's project \"app\" on Linux.\n"));
    EXPECT_TRUE(
        bare.endsWith(QString::fromUtf8("state what you changed and what the user should run to check it.")));
    EXPECT_FALSE(bare.contains("Planning:"));
    InstructionFile file;
    file.source = "AGENTS.md";
    file.includedText = "Use tabs.\n\n";
    // The included text ends in two newlines and exactly two stand before the closing tag, so none
    // is added.
    EXPECT_EQ(*projectInstructionsSection({file}),
              "## Project instructions\n\nThe following instructions come from files in the user's project "
              "and home "
              "folder.\nFollow them unless they conflict with the user's direct request.\n\n<instructions "
              "source=\"AGENTS.md\">\nUse tabs.\n\n</instructions>");
    // With its only file skipped the section disappears entirely, heading included.
    file.inclusion = InstructionFile::Inclusion::skipped;
    EXPECT_EQ(projectInstructionsSection({file}), std::nullopt);
    ProjectSkill skill;
    skill.name = "pdf";
    skill.description = "Reads PDFs";
    EXPECT_EQ(*skillsSection({skill}), "## Skills\n\nCall use_skill with a skill's name to load its "
                                       "instructions before doing work it covers.\n\n- pdf: Reads PDFs");
    // The title is the first line that is not blank, cut to 40 characters plus an ellipsis: 45
    // letters become 41 characters, and "second" is not used.
    EXPECT_EQ(AgentConversation::titleFromPrompt("\n\n  " + QString(45, 'a') + "\nsecond"),
              QString(40, 'a') + QChar(0x2026));
}

namespace {

// Pulls events until the stream yields an empty optional, joining the text pieces and passing over
// other kinds. The service is held by plain pointer, so it must outlive the coroutine.
QCoro::Task<QString> collectText(AgentService* service) {
    AgentTurnRequest request;
    request.conversationId = 1;
    request.model = "m";
    AgentEventStream stream = service->stream(request);
    QString text;
    for (;;) {
        std::optional<AgentStreamEvent> event = co_await stream.next(CancellationToken());
        if (!event)
            break;
        if (auto* piece = std::get_if<AgentStreamEvent::Text>(&event->value))
            text += piece->delta;
    }
    co_return text;
}

} // namespace

TEST_F(AgentSessionTest, ServiceRetriesOnceAfterACsrfRefusal) {
    script(json::array({json::array({textEvent("one")}), json::array({textEvent("two")})}));
    const auto collect = [&] { return run(collectText(service.get())); };
    // The token the API client got at sign-in serves the agent too.
    hooks.clearRequests();
    EXPECT_EQ(collect(), "one");
    EXPECT_TRUE(hooks.requests("GET", "/api/csrf-token").empty());
    // The client still holds the old token after this, so its next POST is refused. It fetches a
    // new token and repeats the turn, hence two POSTs and one GET below.
    hooks.call("POST", "/__test/rotate-csrf");
    hooks.clearRequests();
    EXPECT_EQ(collect(), "two");
    EXPECT_EQ(hooks.requests("POST", "/api/agent/turn").size(), 2u);
    EXPECT_EQ(hooks.requests("GET", "/api/csrf-token").size(), 1u);
    // Index 1 is the repeated request, so the headers are checked on the retry.
    const auto sent = hooks.requests("POST", "/api/agent/turn")[1];
    EXPECT_EQ(ServiceHooks::header(sent, "accept"), "text/event-stream");
    EXPECT_EQ(ServiceHooks::header(sent, "x-client-platform"), std::nullopt);
}

TEST_F(AgentSessionTest, RestoreRepairsInterruptedWorkAndKeepsUnstoredMessages) {
    AgentSession* session = makeSession();
    CodingSessionSnapshot snapshot;
    snapshot.id = session->id();
    snapshot.projectPath = project;
    snapshot.title = "T";
    snapshot.placeholderTitle = "Session 1";
    // A state only an interrupted run leaves behind: marked running, with a tool call unfinished
    // and a text still streaming.
    snapshot.status = "running";
    snapshot.lastModel = "m";
    snapshot.timeline = {toJson(AgentTimelineItem{ToolInvocation{
                             "c", "grep", "{}", ToolInvocation::Status::running, {}, {}, {}, {}}}),
                         toJson(AgentTimelineItem{AgentTimelineItem::AssistantText{"a", "part", true}})};
    // Both calls have empty ids, so ids cannot show which one was answered. Only grep has a result
    // below, and the repair has to go to glob.
    AgentMessage assistant{"assistant", "", std::vector<ToolCall>{{"", "grep", "{}"}, {"", "glob", "{}"}},
                           std::nullopt};
    AgentMessage answered{"tool", "r", std::nullopt, ToolResult{"", "grep", "r", false}};
    json unstored = toJson(answered);
    // The flag marks a message the service has not stored yet; it must still be waiting to be sent
    // after the restore.
    unstored["unpersisted"] = true;
    snapshot.transcript = {toJson(AgentMessage::user("q")), toJson(assistant), unstored};
    snapshot.worktree = WorktreeSessionState{project, project + "/gone", "quorl/x", "abc", {}, {}};
    session->restore(snapshot);
    EXPECT_EQ(session->status(), AgentRunStatus::stopped);
    EXPECT_EQ(session->conversation().timeline()[0].as<ToolInvocation>()->summary, "Interrupted");
    EXPECT_FALSE(session->conversation().timeline()[1].as<AgentTimelineItem::AssistantText>()->isStreaming);
    EXPECT_EQ(
        notices(session).back(),
        "The worktree for branch quorl/x no longer exists, so this session now works in the project folder.");
    // Three restored messages plus one made-up result for glob, so that every call in the
    // transcript has an answer.
    ASSERT_EQ(session->conversation().transcript().size(), 4u);
    EXPECT_EQ(session->conversation().transcript()[3].content, "Not run: the app closed before this call.");
    EXPECT_EQ(session->conversation().transcript()[3].toolResult->name, "glob");
    ASSERT_EQ(session->conversation().unpersisted().size(), 2u)
        << "the unstored result and the repair go with the next turn";
    EXPECT_TRUE(session->runner().canContinue());
    // The snapshot sets neither sandbox option, so these are the values a restore falls back to.
    EXPECT_FALSE(session->state().sandboxCommands());
    EXPECT_TRUE(session->state().sandboxAllowNetwork());
}
