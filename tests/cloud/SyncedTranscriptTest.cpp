/*
 * Checks how a synced conversation becomes transcript entries, in three stages. JSON is first
 * decoded leniently into message rows, then transcriptEntries() turns the rows into prompts,
 * replies and tool entries and joins calls with their results, and finally SyncedSessionService
 * fetches a stored conversation over HTTP. The first two stages run on literal JSON without a
 * service; only the last tests need the fixture and its client.
 */
#include "cloud/SyncedTranscript.h"

#include "CloudFixture.h"
#include "cloud/SyncedSessionService.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace quorlai {
namespace {

using Kind = TranscriptEntry::Kind;

// Rows are made by the real decoder and not built by hand, so the conversion tests depend on its
// lenient handling of ids and metadata too.
std::vector<CodingMessageRow> rows(const std::string& json) {
    return decodeJson<std::vector<CodingMessageRow>>(nlohmann::json::parse(json));
}

// For arguments and result, nullopt means that none was given. This differs from empty text: a
// tool message with empty content yields the result "", while a call that was not answered has no
// result.
TranscriptToolCall call(QString id, QString name, std::optional<QString> arguments,
                        std::optional<QString> result, bool isError = false) {
    return {std::move(id), std::move(name), std::move(arguments), std::move(result), isError};
}

// One conversation and the entries it must give. The messages are a JSON array as text, and an
// empty expected list means that nothing at all is shown.
struct ConversionCase {
    const char* name;
    std::string messages;
    std::vector<TranscriptEntry> expected;
};

// GoogleTest finds this by argument lookup and prints the case's name when a test fails, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const ConversionCase& c, std::ostream* os) {
    *os << c.name;
}

class SyncedTranscriptConversionTest : public ::testing::TestWithParam<ConversionCase> {};

// A result joins a call through its toolCallId and then disappears as an entry of its own. If no
// earlier reply made a call with that id, it stands alone as a tool entry. When such a result
// comes before its call, it is shown alone and also attached to every later call with the same id,
// so "early" appears three times for two calls.
TEST_P(SyncedTranscriptConversionTest, BuildsEntries) {
    const ConversionCase& c = GetParam();
    const auto entries = transcriptEntries(rows(c.messages));
    // The sizes must agree before the loop, which indexes both lists with the same i.
    ASSERT_EQ(entries.size(), c.expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(int(entries[i].kind), int(c.expected[i].kind));
        // Ids derive from the row: m for prompts and replies, t for a result standing alone, c for
        // a call. Call c1 in row 2 becomes c2-c1, so the same call id in two rows still gives two
        // different entries.
        EXPECT_EQ(entries[i].id, c.expected[i].id);
        // A prompt of blanks only is dropped, but one with text keeps its spaces, so "  hi  "
        // comes through unchanged. A reply with blank text survives only if it has a usable call,
        // and its text is then empty.
        EXPECT_EQ(entries[i].text, c.expected[i].text);
        ASSERT_EQ(entries[i].toolCalls.size(), c.expected[i].toolCalls.size());
        for (std::size_t k = 0; k < entries[i].toolCalls.size(); ++k) {
            const auto& got = entries[i].toolCalls[k];
            const auto& want = c.expected[i].toolCalls[k];
            EXPECT_EQ(got.id, want.id);
            // A result standing alone takes its name from the toolResult metadata and falls back
            // to "tool" when there is none, or when the metadata is not an object.
            EXPECT_EQ(got.name, want.name);
            // Arguments sent as text are kept letter by letter, spaces included. Other values are
            // written out as compact JSON with sorted keys: {"cwd":"src","cmd":"ls"} becomes
            // {"cmd":"ls","cwd":"src"}. An explicit null gives the text "null", and only a missing
            // field gives nullopt.
            EXPECT_EQ(got.arguments, want.arguments);
            // If two results name the same call, the later one wins: after "first" and "second"
            // the call holds "second", and neither is left over as an entry.
            EXPECT_EQ(got.result, want.result);
            // The flag counts only inside toolResult. In row 9 it sits beside it, so that entry is
            // not marked as failed.
            EXPECT_EQ(got.isError, want.isError);
        }
        // Compares the whole entry as well, to catch any field that the single checks above do not
        // cover. Those come first because they name the part that differs.
        EXPECT_EQ(entries[i], c.expected[i]);
    }
}

// Calls without an id are known by their position, counted over the full list. Row 4 has six
// items, of which only index 3 (glob) and index 5 (ls) have a text name, so they become c4-idx3
// and c4-idx5. The result for idx3 goes to glob; the one for idx0 names a skipped item and stands
// alone as t6. Roles are compared exactly, so "User" yields nothing. The generated names are
// case0, case1 and so on, because GoogleTest allows no spaces in them.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncedTranscriptConversionTest,
    ::testing::Values(
        ConversionCase{"empty", "[]", {}},
        ConversionCase{
            "call paired with its result",
            R"([{"id":1,"role":"user","content":"list it"},
                {"id":2,"role":"assistant","content":"Looking.","meta":{"toolCalls":[
                  {"id":"c1","name":"bash","arguments":{"cwd":"src","cmd":"ls"}}]}},
                {"id":3,"role":"tool","content":"a.txt","meta":{"toolResult":{"toolCallId":"c1","name":"bash"}}}])",
            {TranscriptEntry::user("m1", "list it"),
             TranscriptEntry::assistant("m2", "Looking.",
                                        {call("c2-c1", "bash", R"({"cmd":"ls","cwd":"src"})", "a.txt")})}},
        ConversionCase{
            "unclaimed results stand alone",
            R"([{"id":5,"role":"tool","content":"out","meta":{"toolResult":{"toolCallId":"zz","name":"grep"}}},
                           {"id":6,"role":"tool","content":"","meta":{"toolResult":{"toolCallId":"yy"}}},
                           {"id":7,"role":"tool","content":"x"},
                           {"id":8,"role":"tool","content":"y","meta":{"toolResult":{}}},
                           {"id":9,"role":"tool","content":"z","meta":{"toolResult":"text","isError":true}}])",
            {TranscriptEntry::tool(call("t5", "grep", std::nullopt, "out")),
             TranscriptEntry::tool(call("t6", "tool", std::nullopt, "")),
             TranscriptEntry::tool(call("t7", "tool", std::nullopt, "x")),
             TranscriptEntry::tool(call("t8", "tool", std::nullopt, "y")),
             TranscriptEntry::tool(call("t9", "tool", std::nullopt, "z"))}},
        ConversionCase{
            "blank prompts are dropped, others keep their spaces",
            R"([{"id":1,"role":"user","content":" \n\t "},{"id":2,"role":"user","content":"  hi  "}])",
            {TranscriptEntry::user("m2", "  hi  ")}},
        ConversionCase{
            "replies without text need a call",
            R"([{"id":1,"role":"assistant","content":"  ","meta":{"toolCalls":[{"id":"a"}]}},
                           {"id":2,"role":"assistant","content":"","meta":{"toolCalls":[{"id":"b","name":"read_file"}]}},
                           {"id":3,"role":"assistant","content":" ","meta":{}}])",
            {TranscriptEntry::assistant("m2", "", {call("c2-b", "read_file", std::nullopt, std::nullopt)})}},
        ConversionCase{"calls without a usable name are skipped but keep positions",
                       R"([{"id":4,"role":"assistant","content":"go","meta":{"toolCalls":[
                             {"id":"x","name":["no"]},{"name":null},"text",{"name":"glob"},{"name":{}},{"name":"ls"}]}},
                           {"id":5,"role":"tool","content":"found","meta":{"toolResult":{"toolCallId":"idx3"}}},
                           {"id":6,"role":"tool","content":"other","meta":{"toolResult":{"toolCallId":"idx0"}}}])",
                       {TranscriptEntry::assistant("m4", "go",
                                                   {call("c4-idx3", "glob", std::nullopt, "found"),
                                                    call("c4-idx5", "ls", std::nullopt, std::nullopt)}),
                        TranscriptEntry::tool(call("t6", "tool", std::nullopt, "other"))}},
        ConversionCase{"argument forms",
                       R"([{"id":1,"role":"assistant","content":"","meta":{"toolCalls":[
                             {"id":"s","name":"a","arguments":"{ \"b\": 1,  \"a\": 2 }"},
                             {"id":"o","name":"a","arguments":{"b":1,"a":[true,2.5,null]}},
                             {"id":"n","name":"a","arguments":null},
                             {"id":"3","name":"a","arguments":3}]}}])",
                       {TranscriptEntry::assistant(
                           "m1", "",
                           {call("c1-s", "a", R"({ "b": 1,  "a": 2 })", std::nullopt),
                            call("c1-o", "a", R"({"a":[true,2.5,null],"b":1})", std::nullopt),
                            call("c1-n", "a", "null", std::nullopt), call("c1-3", "a", "3", std::nullopt)})}},
        ConversionCase{
            "a later result replaces an earlier one; both are dropped after the call",
            R"([{"id":1,"role":"assistant","content":"","meta":{"toolCalls":[{"id":"k","name":"bash"}]}},
                           {"id":2,"role":"tool","content":"first","meta":{"toolResult":{"toolCallId":"k"}}},
                           {"id":3,"role":"tool","content":"second","meta":{"toolResult":{"toolCallId":"k","isError":"YES"}}}])",
            {TranscriptEntry::assistant("m1", "", {call("c1-k", "bash", std::nullopt, "second", true)})}},
        ConversionCase{
            "a result before its call is shown twice",
            R"([{"id":1,"role":"tool","content":"early","meta":{"toolResult":{"toolCallId":"k","name":"bash"}}},
                           {"id":2,"role":"assistant","content":"","meta":{"toolCalls":[{"id":"k","name":"bash"}]}},
                           {"id":3,"role":"assistant","content":"","meta":{"toolCalls":[{"id":"k","name":"bash"}]}}])",
            {TranscriptEntry::tool(call("t1", "bash", std::nullopt, "early")),
             TranscriptEntry::assistant("m2", "", {call("c2-k", "bash", std::nullopt, "early")}),
             TranscriptEntry::assistant("m3", "", {call("c3-k", "bash", std::nullopt, "early")})}},
        ConversionCase{"unknown roles yield nothing",
                       R"([{"id":1,"role":"User","content":"a"},{"id":2,"role":"system","content":"b"},
                           {"id":3,"role":"","content":"c"},{"id":4,"content":"d"}])",
                       {}},
        ConversionCase{
            "metadata stored as JSON text",
            R"([{"id":1,"role":"assistant","content":"x","meta":"{\"toolCalls\":[{\"id\":\"q\",\"name\":\"ls\"}]}"},
                           {"id":2,"role":"assistant","content":"y","meta":"{not json"}])",
            {TranscriptEntry::assistant("m1", "x", {call("c1-q", "ls", std::nullopt, std::nullopt)}),
             TranscriptEntry::assistant("m2", "y", {})}}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) { return "case" + std::to_string(info.index); });

// The scalar-kind case checks the attachments one by one: which text 1e20 yields is not fixed.
TEST(SyncedTranscriptConversion, MatchesCallIdsAcrossScalarKinds) {
    // Call ids are compared as text, whatever kind of JSON value they were: the number 7 finds
    // "7", the text "8" finds the number 8, and true finds "true".
    const auto entries = transcriptEntries(rows(
        R"([{"id":1,"role":"assistant","content":"","meta":{"toolCalls":[
              {"id":"7","name":"a"},{"id":8,"name":"b"},{"id":"true","name":"c"},{"id":1e20,"name":"d"}]}},
            {"id":2,"role":"tool","content":"r7","meta":{"toolResult":{"toolCallId":7}}},
            {"id":3,"role":"tool","content":"r8","meta":{"toolResult":{"toolCallId":"8"}}},
            {"id":4,"role":"tool","content":"rt","meta":{"toolResult":{"toolCallId":true}}}])"));
    // A single entry is left because all three results were claimed by calls of the reply.
    ASSERT_EQ(entries.size(), 1u);
    const auto& calls = entries[0].toolCalls;
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].id, "c1-7");
    EXPECT_EQ(calls[0].result, "r7");
    EXPECT_EQ(calls[1].id, "c1-8");
    EXPECT_EQ(calls[1].result, "r8");
    EXPECT_EQ(calls[2].result, "rt");
    // The call with the huge number as id is still kept; it just has no result.
    EXPECT_EQ(calls[3].name, "d");
    EXPECT_FALSE(calls[3].result);
}

TEST(SyncedTranscriptConversion, ReadsTheErrorFlagLikeABoolean) {
    struct Flag {
        const char* value;
        bool failed;
    };
    // Any number other than zero is true, even -0.5. Of the texts, yes, true and 1 count, with
    // upper and lower case treated alike; others such as "maybe" are false. Lists, objects and
    // null are false as well.
    const std::vector<Flag> flags{
        {"true", true},    {"2", true},           {"-0.5", true}, {R"("yes")", true}, {R"("TRUE")", true},
        {R"("1")", true},  {"false", false},      {"0", false},   {R"("No")", false}, {R"("false")", false},
        {R"("0")", false}, {R"("maybe")", false}, {"[]", false},  {"{}", false},      {"null", false}};
    for (const Flag& f : flags) {
        SCOPED_TRACE(f.value);
        // Puts each value into two results, since the flag reaches an entry in two ways: row 2 is
        // attached to the call in row 1, while row 3 names no call and stands alone. That leaves
        // two entries from three rows.
        const std::string json =
            std::string(
                R"([{"id":1,"role":"assistant","content":"","meta":{"toolCalls":[{"id":"k","name":"a"}]}},
            {"id":2,"role":"tool","content":"r","meta":{"toolResult":{"toolCallId":"k","isError":)") +
            f.value + "}}}," +
            R"({"id":3,"role":"tool","content":"s","meta":{"toolResult":{"name":"b","isError":)" + f.value +
            "}}}]";
        const auto entries = transcriptEntries(rows(json));
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].toolCalls.at(0).isError, f.failed);
        EXPECT_EQ(entries[1].toolCalls.at(0).isError, f.failed);
    }
    const auto missing = transcriptEntries(
        rows(R"([{"id":3,"role":"tool","content":"s","meta":{"toolResult":{"name":"b"}}}])"));
    EXPECT_FALSE(missing.at(0).toolCalls.at(0).isError);
}

TEST(SyncedTranscriptDecoding, ReadsMessagesLeniently) {
    // Wrong or missing fields do not make a row fail. Numbers are turned into text, so id 17
    // becomes "17", and missing content is empty.
    const auto list = rows(R"([{"id":17,"role":"user","content":"a","meta":null},
                               {"role":"user"},
                               {"id":true,"role":5,"content":2.5,"meta":[1]},
                               {"id":"","role":"user","content":"c","meta":"  "},
                               {"id":"x","meta":"{broken"}])");
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].id, "17");
    EXPECT_FALSE(list[0].meta);
    // The pattern is anchored and allows upper-case digits only, so a generated id in lower case
    // or in braces would not match.
    const QRegularExpression uuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    EXPECT_TRUE(uuid.match(list[1].id).hasMatch()) << list[1].id.toStdString();
    EXPECT_EQ(list[1].content, "");
    // A boolean is no usable id and is replaced by a generated one, just like a missing id. Empty
    // text further down is a usable id and stays as it is.
    EXPECT_TRUE(uuid.match(list[2].id).hasMatch());
    EXPECT_EQ(list[2].role, "5");
    EXPECT_EQ(list[2].content, "2.5");
    // Metadata may be any JSON value, and an array is kept unchanged. When it is text, it is
    // parsed: blank text gives an empty object, broken JSON gives none.
    EXPECT_EQ(list[2].meta, JSONValue::array({1}));
    EXPECT_EQ(list[3].id, "");
    EXPECT_EQ(list[3].meta, JSONValue(JSONValue::Object{}));
    EXPECT_FALSE(list[4].meta);
    // Fresh ids on every read: an entry of such a message is new each load.
    EXPECT_NE(rows(R"([{"role":"user"}])")[0].id, rows(R"([{"role":"user"}])")[0].id);
}

TEST(SyncedTranscriptDecoding, PicksTheMessageList) {
    // Exactly one outcome applies to a case: either the contents in order, or a decoding error.
    struct Case {
        const char* json;
        std::vector<QString> contents; // empty with `fails` means undecodable
        bool fails = false;
    };
    // A messages list takes precedence once it is present, even when empty, so the first case
    // yields nothing although the conversation holds a chat. The chats are used only when messages
    // is missing. Null is treated like a missing field, while a value of the wrong type or an item
    // that is not an object fails the whole document.
    const std::vector<Case> cases{
        {R"({"messages":[],"conversation":{"chats":[{"role":"user","content":"c"}]}})", {}},
        {R"({"conversation":{"chats":[{"role":"user","content":"c"}]}})", {"c"}},
        {R"({"messages":[{"role":"user","content":"m"}],"conversation":{"chats":[]}})", {"m"}},
        {R"({"messages":null,"conversation":null,"other":1})", {}},
        {R"({})", {}},
        {R"({"messages":["text"]})", {}, true},
        {R"({"messages":[3]})", {}, true},
        {R"({"messages":{}})", {}, true},
        {R"({"conversation":[]})", {}, true},
        {R"({"conversation":{"chats":"no"}})", {}, true},
        {R"([])", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        if (c.fails) {
            // Here a bad shape is an error and not an empty list, since an empty list would look
            // like a conversation without messages.
            EXPECT_THROW(SyncedTranscriptDetail::fromJson(nlohmann::json::parse(c.json)), DecodingError);
            continue;
        }
        std::vector<QString> contents;
        for (const auto& row : SyncedTranscriptDetail::fromJson(nlohmann::json::parse(c.json)).messageList())
            contents.push_back(row.content);
        EXPECT_EQ(contents, c.contents);
    }
}

TEST(SyncedTranscriptDecoding, EscapesTheIdAsOneSegment) {
    // The id is escaped before it goes into the path. In "../a/b?x#y" the slashes, the question
    // mark and the hash are all encoded, so it can neither leave the conversations path nor cut
    // off the limit at the end.
    EXPECT_EQ(SyncedSessionService::transcriptPath("42"), "/api/chat/conversations/42?limit=200");
    EXPECT_EQ(SyncedSessionService::transcriptPath("../a/b?x#y"),
              "/api/chat/conversations/..%2Fa%2Fb%3Fx%23y?limit=200");
}

using test::CloudServiceTest;
using SyncedSessionServiceTest = CloudServiceTest;

// Goes the whole way round: create a conversation, store messages in it by an agent turn, read
// them back and convert them. The steps build on each other, as the turn needs the id from the
// first reply.
TEST_F(SyncedSessionServiceTest, ReadsWhatAnAgentTurnStored) {
    SyncedSessionService synced(*client);
    const auto created = test::run(client->sendRaw(
        client->makeRequest("/api/chat/conversations", "POST",
                            nlohmann::json{{"title", "Fix the build"}, {"meta", {{"kind", "coding"}}}})));
    const std::int64_t id =
        nlohmann::json::parse(created.first.toStdString())["conversation"]["id"].get<std::int64_t>();
    using nlohmann::json;
    // The arguments are text that holds JSON, so they must come back exactly as written here.
    const json call = {{"id", "call-1"}, {"name", "run_command"}, {"arguments", R"({"command":"make"})"}};
    const json result = {{"toolCallId", "call-1"},
                         {"name", "run_command"},
                         {"content", "make: *** failed"},
                         {"isError", true}};
    // The call id is what links the last two messages. The result has to follow the reply with the
    // call, or it would be shown as an entry of its own too.
    const json keep = json::array(
        {json{{"role", "user"}, {"content", "fix it"}},
         json{{"role", "assistant"}, {"content", "Running the tests."}, {"toolCalls", json::array({call})}},
         json{{"role", "tool"}, {"content", "make: *** failed"}, {"toolResult", result}}});
    // The messages list stays empty; what is to be stored travels in persistMessages.
    const json turn = {
        {"conversationId", id}, {"model", "m1"}, {"messages", json::array()}, {"persistMessages", keep}};
    // Waits for the turn to complete before the transcript is read; its outcome is judged by the
    // stored messages alone.
    test::run(client->sendRaw(client->makeRequest("/api/agent/turn", "POST", turn)));

    const auto entries = transcriptEntries(test::run(synced.fetchMessages(QString::number(id))));
    // The prompt, the reply with its call and result, then the reply the service streamed for the turn.
    ASSERT_EQ(entries.size(), 3u);
    // Only checks that there is some text, because the wording of the streamed reply is the
    // service's own.
    EXPECT_FALSE(entries[2].text.isEmpty());
    EXPECT_EQ(entries[0].text, "fix it");
    ASSERT_EQ(entries[1].toolCalls.size(), 1u);
    EXPECT_EQ(entries[1].toolCalls[0].name, "run_command");
    EXPECT_EQ(entries[1].toolCalls[0].arguments, R"({"command":"make"})");
    EXPECT_EQ(entries[1].toolCalls[0].result, "make: *** failed");
    EXPECT_TRUE(entries[1].toolCalls[0].isError);
    // The path is matched without its query, which is checked separately below. One request shows
    // that nothing was fetched twice.
    const auto requests = hooks.requests("GET", "/api/chat/conversations/" + std::to_string(id));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["query"], "limit=200");
}

TEST_F(SyncedSessionServiceTest, ThrowsTheServiceError) {
    SyncedSessionService synced(*client);
    try {
        test::run(synced.fetchMessages("999999"));
        // Reached only if no exception came; without it, a call that succeeded would let the test
        // pass.
        FAIL() << "a missing conversation was read";
    } catch (const APIError& error) {
        EXPECT_EQ(error.message(), "Server error (404): Conversation not found");
    }
    // The reply has status 200, but its list holds a number where a message belongs. The caller
    // still gets an APIError, so a document that cannot be decoded is handled in the same place as
    // a refused request.
    hooks.respondNext("GET", "/api/chat/conversations/5", 200, R"({"messages":[7]})");
    EXPECT_THROW(test::run(synced.fetchMessages("5")), APIError);
}

} // namespace
} // namespace quorlai
