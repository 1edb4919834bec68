/*
 * Feeds raw bytes of a streamed chat reply to the handler and checks which callbacks come out, in
 * what order and with what text. A recorder turns each callback into one line of a log and
 * supplies a clock that moves only when a test moves it, so batching can be checked to the
 * millisecond. A run gives the response status first, then the bytes, then the end of the
 * transfer. Many tests repeat the same body with a cut at each position, because the result must
 * not depend on how the network splits it.
 */
#include "chat/StreamHandler.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace quorlai {
namespace {

// Feeds a handler and writes down what it reports, one line per callback.
class Recorder {
public:
    // The callbacks and the clock hold a pointer to this recorder, so it has to stay where it was
    // made; a copy would still report to the log of the first one.
    Recorder()
        : handler(
              StreamCallbacks{
                  .onFirstToken = [this] { log.push_back("first"); },
                  .onToken = [this](const QString& text) { log.push_back("token:" + text.toStdString()); },
                  .onDone = [this](const nlohmann::json& result) { log.push_back("done:" + result.dump()); },
                  .onError = [this](const StreamError& error) { log.push_back("error:" + describe(error)); }},
              [this] { return now; }) {}

    // The incomplete reply is tested first because it is a chat request error too and would
    // otherwise be written as status/code/message. A missing code shows as "-", and errors of the
    // other kind start with "api/".
    static std::string describe(const StreamError& error) {
        if (const auto* chat = std::get_if<ChatRequestError>(&error); chat && chat->isIncompleteReply())
            return "incomplete:" + chat->receivedText().toStdString();
        if (const auto* chat = std::get_if<ChatRequestError>(&error))
            return std::to_string(chat->status()) + "/" + chat->code().value_or("-").toStdString() + "/" +
                   chat->message().toStdString();
        return "api/" + std::get<APIError>(error).message().toStdString();
    }

    void feed(const std::string& bytes) {
        // The view borrows the bytes for this call only, and callers pass temporary strings, so
        // the handler must copy what it keeps for later.
        handler.receiveData(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    }

    // Starts at the clock's epoch and stands still until a test adds to it. Without that, the
    // first token goes out at once and later ones wait for the end of the reply.
    std::chrono::steady_clock::time_point now{};
    std::vector<std::string> log;
    StreamHandler handler;
};

// Plays a whole body in one chunk with the clock standing still, so at most two token entries
// appear: the first token, then the rest joined together.
std::vector<std::string> runWhole(const std::string& body, std::optional<int> status = 200) {
    Recorder r;
    r.handler.receiveResponse(status);
    r.feed(body);
    r.handler.complete();
    return r.log;
}

// The body in two chunks, cut before byte `cut`.
std::vector<std::string> runCut(const std::string& body, std::size_t cut) {
    Recorder r;
    r.handler.receiveResponse(200);
    r.feed(body.substr(0, cut));
    r.feed(body.substr(cut));
    r.handler.complete();
    return r.log;
}

// The finish reason sits only inside the assistant object here; the handler is expected to copy it
// to the top level of the result.
const std::string kDone = R"({"done":true,"result":{"assistant":{"id":7,"finishReason":"stop"}}})";
// Three tokens give two entries: "Hé" goes out at once, while "llo " and "👋" wait for the standing
// clock and are handed over together just before done. Keys appear sorted because the JSON library
// orders them.
const std::vector<std::string> kExpected{
    "first", "token:Hé", "token:llo 👋",
    R"(done:{"assistant":{"finishReason":"stop","id":7},"finishReason":"stop"})"};

struct Framing {
    const char* name;
    std::string body;
};

// Each body carries the same tokens and the same done event, so one expected log fits them all.
// The done text has to be defined above this list, since objects in one file are initialized in
// order of definition.
const std::vector<Framing> kFramings{
    {"data lines", "event: token\ndata: {\"token\":\"Hé\"}\n\n: comment\ndata: {\"token\":\"llo \"}\n\n"
                   "data: {\"token\":\"👋\"}\n\ndata: " +
                       kDone + "\n\ndata: [DONE]\n\n"},
    {"bare json lines", "{\"token\":\"Hé\"}\n{\"token\":\"llo \"}\n{\"token\":\"👋\"}\n" + kDone + "\n"},
    {"message frames",
     "message{\"token\":\"Hé\"}message{\"token\":\"llo \"}\nmessage{\"token\":\"👋\"}message" + kDone},
    {"crlf lines",
     "data: {\"token\":\"Hé\"}\r\n\r\ndata: {\"token\":\"llo \"}\r\ndata: {\"token\":\"👋\"}\r\ndata: " +
         kDone + "\r\ndata: [DONE]\r\n"},
    {"mixed",
     "data: {\"token\":\"Hé\"}\n{\"token\":\"llo \"}\nmessage{\"token\":\"👋\"}\ndata: " + kDone + "\n"},
};

TEST(StreamHandler, EveryFramingGivesTheSameReplyWhereverTheChunksAreCut) {
    for (const Framing& framing : kFramings) {
        SCOPED_TRACE(framing.name);
        EXPECT_EQ(runWhole(framing.body), kExpected);
        // Every cut into two chunks, also inside "é" and "👋", and one byte at a time.
        for (std::size_t cut = 1; cut < framing.body.size(); ++cut) {
            // A handler keeps state from chunk to chunk, so each cut needs a fresh one.
            Recorder r;
            r.handler.receiveResponse(200);
            r.feed(framing.body.substr(0, cut));
            r.feed(framing.body.substr(cut));
            r.handler.complete();
            ASSERT_EQ(r.log, kExpected) << "cut at " << cut;
        }
        // Fed byte by byte, each character longer than one byte arrives in pieces and must be put
        // together again before decoding.
        Recorder r;
        r.handler.receiveResponse(200);
        for (char byte : framing.body)
            r.feed(std::string(1, byte));
        r.handler.complete();
        EXPECT_EQ(r.log, kExpected);
    }
}

// A cut just after a broken character must not swallow the quote or newline that follows it.
TEST(StreamHandler, BrokenCharacterAtAChunkCutKeepsWhatFollows) {
    // These are the starts of a three-byte, a four-byte and a two-byte character, each followed by
    // a quote that cannot continue it. A decoder that waited for the missing bytes and then took
    // the quote as one of them would lose the end of the string.
    for (const std::string& broken : {std::string("\xe1"), std::string("\xf0\x9f"), std::string("\xc3")}) {
        const std::string body = "{\"token\":\"a" + broken + "\"}\n" + kDone + "\n";
        const auto whole = runWhole(body);
        ASSERT_EQ(whole.size(), 3u); // first, the token with a replacement character, done
        // Only the beginning is compared, which leaves open how many replacement characters a
        // broken sequence gives; the cuts below must then match the uncut run exactly.
        ASSERT_TRUE(whole[1].starts_with("token:a\xef\xbf\xbd"));
        for (std::size_t cut = 1; cut < body.size(); ++cut)
            ASSERT_EQ(runCut(body, cut), whole) << "cut at " << cut;
    }
}

TEST(StreamHandler, BatchesTokensAndHandsThemOverWhenDue) {
    Recorder r;
    r.handler.receiveResponse(200);
    r.feed("data: {\"token\":\"a\"}\n");
    EXPECT_EQ(r.log, (std::vector<std::string>{"first", "token:a"}));
    // No delay means that no text is waiting, so the owner needs no timer.
    EXPECT_FALSE(r.handler.flushDelay());

    r.now += 10ms;
    r.feed("data: {\"token\":\"b\"}\n");
    r.now += 10ms;
    r.feed("data: {\"token\":\"c\"}\n");
    EXPECT_EQ(r.log.size(), 2u);
    // Hand-overs are 60 ms apart. "a" went out at 0 and the clock now stands at 20, so 40 ms are
    // left.
    EXPECT_EQ(r.handler.flushDelay(), std::chrono::steady_clock::duration(40ms));
    // The owner's timer: not yet due, then due.
    r.now += 39ms;
    r.handler.flushIfDue();
    EXPECT_EQ(r.log.size(), 2u);
    r.now += 1ms;
    r.handler.flushIfDue();
    EXPECT_EQ(r.log.back(), "token:bc");
    EXPECT_FALSE(r.handler.flushDelay());

    // A token 60 ms after the last hand-over goes out with what waited.
    r.now += 30ms;
    r.feed("data: {\"token\":\"d\"}\n");
    r.now += 30ms;
    r.feed("data: {\"token\":\"e\"}\n");
    EXPECT_EQ(r.log.back(), "token:de");

    // Only 1 ms has passed since the last hand-over, so "f" is not due, but the done event in the
    // same chunk pushes it out first. The order must be text, then done.
    r.now += 1ms;
    r.feed("data: {\"token\":\"f\"}\ndata: {\"done\":true}\n");
    EXPECT_EQ(r.log,
              (std::vector<std::string>{"first", "token:a", "token:bc", "token:de", "token:f", "done:{}"}));
}

// A reply ends with exactly one closing entry, done or error, and events after it are ignored.
TEST(StreamHandler, ErrorsEndTheReply) {
    struct Case {
        const char* name;
        std::string body;
        // The status here comes from the error code, not from the transfer, which had 200: the
        // credits and member cap codes give 403, the others 500. UNAUTHORIZED becomes an API error
        // instead.
        std::vector<std::string> expected;
    };
    // Waiting text is treated in two ways. An error event drops it, so "b" is missing before
    // "boom", while a transfer that just stops hands "b" over first and then reports an incomplete
    // reply with the full text "ab". A lone [DONE] line does not finish a reply.
    const std::vector<Case> cases{
        {"credits",
         "data: {\"error\":{\"code\":\"INSUFFICIENT_CREDITS\",\"message\":\"No credits\"}}\n",
         {"error:403/INSUFFICIENT_CREDITS/No credits"}},
        {"member cap without message",
         "data: {\"error\":{\"code\":\"MEMBER_CAP_REACHED\"}}\n",
         {"error:403/MEMBER_CAP_REACHED/Something went wrong"}},
        {"other code", "{\"error\":{\"code\":\"X\"}}\n", {"error:500/X/Something went wrong"}},
        {"text", "{\"error\":\"Model overloaded\",\"code\":\"Y\"}\n", {"error:500/-/Model overloaded"}},
        {"pending text is dropped",
         "{\"token\":\"a\"}\n{\"token\":\"b\"}\n{\"error\":\"boom\"}\n",
         {"first", "token:a", "error:500/-/boom"}},
        {"after done", "{\"done\":true}\n{\"error\":\"late\"}\n", {"done:{}"}},
        {"second done", "{\"done\":true,\"result\":{\"n\":1}}\n{\"done\":true}\n", {R"(done:{"n":1})"}},
        {"done false is not done", "{\"done\":false}\n", {"error:incomplete:"}},
        {"unauthorized mid-stream is sign-in needed",
         "data: {\"token\":\"a\"}\ndata: {\"error\":{\"code\":\"UNAUTHORIZED\",\"message\":\"Session "
         "expired\"}}\n",
         {"first", "token:a", "error:api/Unauthorized. Please log in again."}},
        // Without its newline the last line is still read: the failure is not turned into success.
        {"last line without newline",
         "data: {\"token\":\"a\"}\ndata: {\"error\":\"cut\"}",
         {"first", "token:a", "error:500/-/cut"}},
        {"ignored lines",
         "data:{\"token\":\"x\"}\nevent: error\n\n[DONE]\nhello {\"token\":\"y\"}\n",
         {"error:incomplete:"}},
        {"array frame ignored", "message[1,2]\n", {"error:incomplete:"}},
        // Without a done event the reply is not finished, however it ended.
        {"empty body", "", {"error:incomplete:"}},
        {"clean cut after text",
         "data: {\"token\":\"a\"}\n{\"token\":\"b\"}\n",
         {"first", "token:a", "token:b", "error:incomplete:ab"}},
        {"half a line at the end",
         "data: {\"token\":\"a\"}\ndata: {\"tok",
         {"first", "token:a", "error:incomplete:a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runWhole(c.body), c.expected);
    }
}

TEST(StreamHandler, FinishReasonOfTheResult) {
    // The reason beside the done flag is copied into the result unless the result has its own, and
    // an explicit null counts as having one. It also wins over the reason inside the assistant
    // object. A result that is not an object is replaced by an empty one.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"done":true,"finishReason":"length","result":{"assistant":{"finishReason":"stop"}}})",
         R"(done:{"assistant":{"finishReason":"stop"},"finishReason":"length"})"},
        {R"({"done":true,"result":{"finishReason":null},"finishReason":"length"})",
         R"(done:{"finishReason":null})"},
        {R"({"done":true,"result":[1]})", "done:{}"},
    };
    for (const auto& [event, expected] : cases)
        EXPECT_EQ(runWhole(event + "\n"), std::vector<std::string>{expected}) << event;
}

TEST(StreamHandler, FailedStatusReportsTheBodyNotItsEvents) {
    // With a failed status the body is read as one error document: the token in it is not
    // reported, and no newline is needed at the end.
    EXPECT_EQ(runWhole("{\"token\":\"a\",\"error\":{\"message\":\"Busy\",\"code\":\"B\"}}", 500),
              std::vector<std::string>{"error:500/B/Busy"});
    // A blank body has no message to offer, so the status itself becomes the text.
    EXPECT_EQ(runWhole("  \n", 502), std::vector<std::string>{"error:502/-/HTTP 502"});

    // 401: unauthorized once, the transfer is stopped, and its end says nothing more.
    Recorder r;
    EXPECT_EQ(r.handler.receiveResponse(401), StreamHandler::Disposition::cancel);
    r.handler.complete(APIError::networkError("cancelled"));
    EXPECT_EQ(r.log, std::vector<std::string>{"error:api/Unauthorized. Please log in again."});
}

TEST(StreamHandler, EndOfTransferFlushesAndReports) {
    Recorder r;
    r.handler.receiveResponse(200);
    r.feed("{\"token\":\"a\"}\n{\"token\":\"b\"}\n");
    // Unlike an error event within the stream, a broken connection does not drop the waiting "b";
    // it is handed over before the error.
    r.handler.complete(APIError::networkError("connection reset"));
    ASSERT_EQ(r.log.size(), 4u);
    EXPECT_EQ(r.log[2], "token:b");
    // Only the kind of error is checked, as the wording after the prefix belongs to the API error.
    EXPECT_EQ(r.log[3].rfind("error:api/", 0), 0u);
}

TEST(StreamHandler, MessageFrames) {
    // A frame is taken as soon as its last bracket arrives, with no newline after it.
    Recorder r;
    r.handler.receiveResponse(200);
    // The escaped quote and the brackets after it belong to the string, so the frame is still open
    // after this chunk although a closing bracket has been seen.
    r.feed("message{\"token\":\"a \\\"}{\"");
    EXPECT_TRUE(r.log.empty());
    r.feed("}");
    EXPECT_EQ(r.log, (std::vector<std::string>{"first", "token:a \"}{"}));

    // Thousands of frames in one line, or in one chunk without a newline: every one is handled.
    std::string frames;
    for (int i = 0; i < 3000; ++i)
        frames += "message{\"token\":\"x\"}";
    for (const std::string& body : {frames + "\n", frames}) {
        // With the clock standing still, the first of the 3000 tokens goes out alone and the other
        // 2999 arrive as one text. Together with first and done that makes four entries.
        const auto log = runWhole(body + "message{\"done\":true}");
        ASSERT_EQ(log.size(), 4u);
        EXPECT_EQ(log[1], "token:x");
        EXPECT_EQ(log[2], "token:" + std::string(2999, 'x'));
    }
}

TEST(StreamHandler, FramesAmongLinesKeepEveryEventInOrder) {
    struct Case {
        const char* name;
        std::string body;
        // The text of all tokens joined, so a lost, repeated or swapped event changes it.
        std::string text;
    };
    const std::vector<Case> cases{
        // The text before a frame in the unfinished last piece is kept until its line is complete.
        {"event before a frame on an unfinished line",
         "data: {\"token\":\"a\"} message{\"token\":\"b\"}\nmessage{\"token\":\"c\"}", "abc"},
        {"bare json before a frame", "{\"token\":\"a\"}message{\"token\":\"b\"}\n", "ab"},
        // A frame word inside the text of a "data:" or bare JSON line is part of that text.
        {"data line quoting the frame words",
         "data: {\"token\":\"see message{x} and message[1]\"}\r\n{\"token\":\" ok message{\"}\n",
         "see message{x} and message[1] ok message{"},
        {"frame after a data line that quotes a frame word",
         "data: {\"token\":\"message{\"} message{\"token\":\"!\"}\n", "message{!"},
        {"frame spread over lines", "message{\n\"token\":\n\"a\"}\nmessage{\"token\":\"b\"}\n", "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The newline in front completes the last line of the case, which some bodies leave open;
        // where it was complete, this adds an empty line that is ignored.
        const std::string body = c.body + "\ndata: {\"done\":true}\n";
        // Joins the hand-overs, since this test is about the order of the text and not about its
        // batching. The 6 skipped characters are the "token:" prefix.
        const auto tokens = [](const std::vector<std::string>& log) {
            std::string text;
            for (const std::string& entry : log)
                if (entry.rfind("token:", 0) == 0)
                    text += entry.substr(6);
            return text;
        };
        auto log = runWhole(body);
        EXPECT_EQ(tokens(log), c.text);
        EXPECT_EQ(log.back(), "done:{}");
        // Cuts also fall inside the word that opens a frame and between a frame and the line
        // around it, where the handler has to hold back text it cannot judge yet.
        for (std::size_t cut = 1; cut < body.size(); ++cut) {
            Recorder r;
            r.handler.receiveResponse(200);
            r.feed(body.substr(0, cut));
            r.feed(body.substr(cut));
            r.handler.complete();
            ASSERT_EQ(tokens(r.log), c.text) << "cut at " << cut;
            ASSERT_EQ(r.log.back(), "done:{}") << "cut at " << cut;
        }
    }
}

TEST(StreamHandler, BalancedJSONEnd) {
    // The result is the index just past the closing bracket. Scanning starts at the bracket at 1;
    // the "]}" at 15 and 16 and the escaped quote at 18 lie inside a string, and the bracket at 22
    // closes the first one, giving 23.
    EXPECT_EQ(StreamHandler::balancedJSONEnd(u"x{\"a\":[1,{\"b\":\"]}\\\"\"}]}tail", 1), 23);
    // The closing bracket is part of a string that never ends, so there is no end to report.
    EXPECT_FALSE(StreamHandler::balancedJSONEnd(u"{\"a\":\"}", 0));
    // A start index at the end of the text gives no result either.
    EXPECT_FALSE(StreamHandler::balancedJSONEnd(u"{", 1));
    // A combining mark right after a quote does not hide the quote.
    EXPECT_EQ(StreamHandler::balancedJSONEnd(u"{\"\u0301\"}", 0), 5);
}

} // namespace
} // namespace quorlai
