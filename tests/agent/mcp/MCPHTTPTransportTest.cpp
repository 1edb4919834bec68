/*
 * Exercises MCPHTTPTransport against a local scripted HTTP server and, in the last test, against a
 * reference MCP server. A fixture test sets the handler that answers, sends through a transport
 * that makeTransport has already started, then compares the requests the server recorded with the
 * messages that came out. Delivered messages travel through the callback given to start into
 * m_messages, while a failing send throws an error that failureOf turns into text. The two are
 * checked separately because a send can deliver messages and still fail.
 */
#include "agent/mcp/MCPHTTPTransport.h"

#include "agent/mcp/HttpTestServer.h"
#include "agent/mcp/MCPError.h"
#include "support/TestUtil.h"
#include "support/mcp/HttpReferenceServer.h"

#include <QNetworkAccessManager>
#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quorlai {
namespace {

using test::HttpTestServer;

JSONValue json(const std::string& text) {
    return JSONValue::parse(QString::fromStdString(text));
}

// The id decides what counts as the reply: the canned reply1 carries 1 as well, while an answer
// with id 2 makes send fail.
const JSONValue listRequest = JSONValue::object(
    {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}, {"params", JSONValue::object({})}});

// The message of the error `task` fails with; empty when it succeeds.
std::string failureOf(QCoro::Task<>&& task) {
    try {
        test::run(std::move(task));
    } catch (const Error& error) {
        return error.message().toStdString();
    }
    // Success maps to the empty string, the same value ReplyCase::error uses for it, so one
    // comparison covers both outcomes.
    return {};
}

class MCPHTTPTransportTest : public ::testing::Test {
protected:
    std::unique_ptr<MCPHTTPTransport> makeTransport(std::map<QString, QString> headers = {},
                                                    std::optional<QUrl> url = std::nullopt) {
        auto transport =
            std::make_unique<MCPHTTPTransport>(url.value_or(m_server.url()), std::move(headers), &m_session);
        // The callback writes into the fixture, so two transports made in one test append to the
        // same list.
        const MCPTransport::MessageHandler collect = [this](JSONValue message) {
            m_messages.push_back(std::move(message));
        };
        test::run(transport->start(collect, [](QString) {}));
        return transport;
    }

    // Transports get this as a plain pointer. They are locals of the test bodies, so they are gone
    // before the fixture's members are destroyed.
    QNetworkAccessManager m_session;
    HttpTestServer m_server;
    std::vector<JSONValue> m_messages;
};

TEST_F(MCPHTTPTransportTest, SendsConfiguredAndSessionHeadersAndDeletesTheSession) {
    qputenv("QUORLAI_HTTP_TEST_TOKEN", "s3cret");
    // The placeholder sits inside a longer value, and the text on both sides of it must survive
    // the replacement. The other two entries clash with headers the transport sets itself, one of
    // them in lower case; the checks below expect the transport's own values to win.
    auto transport = makeTransport({{"X-Api-Key", "Bearer ${env:QUORLAI_HTTP_TEST_TOKEN}!"},
                                    {"accept", "text/plain"},
                                    {"Content-Type", "text/plain"}});
    int replies = 0;
    m_server.respond([&replies](const httplib::Request&, httplib::Response& response) {
        // The first reply assigns the session and carries a message; the notification and the
        // DELETE that follow get a bare 202.
        if (replies++ == 0) {
            response.set_header("Mcp-Session-Id", "session-1");
            response.set_content(R"({"jsonrpc":"2.0","id":1,"result":{}})", "application/json");
        } else {
            response.status = 202;
        }
    });

    test::run(transport->send(listRequest));
    // Called between the two sends, so the first request must go out without the version header
    // and the later two with it.
    transport->setNegotiatedVersion("2025-06-18");
    test::run(
        transport->send(JSONValue::object({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}})));
    test::run(transport->close());

    const auto requests = m_server.requests();
    // One POST per send plus the DELETE from close. The assertion ends the test here on any other
    // count, before the list is indexed.
    ASSERT_EQ(requests.size(), 3u);
    const auto& first = requests[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.header("X-Api-Key"), "Bearer s3cret!");
    EXPECT_EQ(first.header("Accept"), "application/json, text/event-stream");
    EXPECT_EQ(first.header("Content-Type"), "application/json");
    EXPECT_EQ(nlohmann::json::parse(first.body), listRequest.toJson());
    EXPECT_FALSE(first.hasHeader("Mcp-Session-Id"));
    EXPECT_FALSE(first.hasHeader("MCP-Protocol-Version"));
    for (const auto& later : {requests[1], requests[2]}) {
        EXPECT_EQ(later.header("Mcp-Session-Id"), "session-1");
        EXPECT_EQ(later.header("MCP-Protocol-Version"), "2025-06-18");
        EXPECT_EQ(later.header("X-Api-Key"), "Bearer s3cret!");
    }
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[2].method, "DELETE");
    EXPECT_TRUE(requests[2].body.empty());
    // Only the first reply had a message: the 202 delivers nothing.
    EXPECT_EQ(m_messages, std::vector<JSONValue>{json(R"({"jsonrpc":"2.0","id":1,"result":{}})")});
}

// No reply has assigned a session id, so close has nothing to delete. The empty list also shows
// that start makes no request by itself.
TEST_F(MCPHTTPTransportTest, CloseWithoutSessionSendsNothing) {
    auto transport = makeTransport();
    test::run(transport->close());
    EXPECT_TRUE(m_server.requests().empty());
}

// A scripted reply and what send must make of it. The fields delivered and error are independent:
// the answer with id 2 is passed on to the handler and still makes send fail.
struct ReplyCase {
    const char* name;
    int status;
    std::string contentType;
    std::string body;
    std::vector<std::string> delivered; // JSON texts, in order
    std::string error;                  // empty when send succeeds
    std::string sessionID = {};         // sent by the server, expected kept
};

const std::string reply1 = R"({"jsonrpc":"2.0","id":1,"result":{"tools":[]}})";
const std::string progress = R"({"jsonrpc":"2.0","method":"notifications/progress","params":{}})";
// Shares id 1 with listRequest but has a method, which makes it a request from the server.
// Matching on the id alone would end the reading before reply1.
const std::string ping1 = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
// Appends 36 characters at a time: 139 rounds give 5004, cut back to 5000. The table expects the
// error to keep the first 2049 of them after "HTTP 500: ".
const std::string longBody = [] {
    std::string body;
    while (body.size() < 5000)
        body += "0123456789abcdefghijklmnopqrstuvwxyz";
    return body.substr(0, 5000);
}();

// Uses the strings above while static objects are being initialized, which happens in order of
// definition within a file, so they must stay above the table. In the row with joined data lines,
// the first line ends in a comma and the second starts at "id"; they parse as reply1 only when put
// together as one event.
const std::vector<ReplyCase> replyCases = {
    {"json body", 200, "application/json", reply1, {reply1}, ""},
    {"json batch in order",
     200,
     "application/json",
     "[" + progress + "," + reply1 + "]",
     {progress, reply1},
     ""},
    {"empty json body", 200, "application/json", "", {}, "Invalid MCP response: the server sent an empty reply"},
    {"reply to another request",
     200,
     "application/json",
     R"({"jsonrpc":"2.0","id":2,"result":{}})",
     {R"({"jsonrpc":"2.0","id":2,"result":{}})"},
     "Invalid MCP response: the server's reply answers another request"},
    {"body not json", 200, "application/json", "hello", {}, "Invalid MCP response: body is not JSON"},
    {"accepted without a reply",
     202,
     "application/json",
     reply1,
     {},
     "Invalid MCP response: the server accepted the request without replying"},
    {"server error body capped", 500, "text/plain", longBody, {}, "HTTP 500: " + longBody.substr(0, 2049)},
    {"not found without body", 404, "text/plain", "", {}, "HTTP 404", "kept-on-error"},
    {"event stream in capitals with charset",
     200,
     "TEXT/EVENT-STREAM; charset=utf-8",
     "event: message\nid: 7\ndata: " + reply1 + "\n\n",
     {reply1},
     ""},
    {"data lines joined, comment ignored, blank after colon optional",
     200,
     "text/event-stream",
     "data: {\"jsonrpc\":\"2.0\",\n: keep-alive\ndata:\"id\":1,\"result\":{\"tools\":[]}}\r\n\r\n",
     {reply1},
     ""},
    {"last event without blank line",
     200,
     "text/event-stream",
     "data: " + progress + "\n\ndata: " + reply1,
     {progress, reply1},
     ""},
    {"server request with our id does not end reading",
     200,
     "text/event-stream",
     "data: " + ping1 + "\n\ndata: " + reply1 + "\n\n",
     {ping1, reply1},
     ""},
    {"event stream that ends without the reply",
     200,
     "text/event-stream",
     "data: " + progress + "\n\n",
     {progress},
     "Invalid MCP response: the server ended the reply stream without a reply"},
    {"event not json dropped",
     200,
     "text/event-stream",
     "data: nope\n\ndata: [" + progress + "," + reply1 + "]\n\n",
     {progress, reply1},
     ""},
};

TEST_F(MCPHTTPTransportTest, ReadsEachKindOfReply) {
    for (const ReplyCase& c : replyCases) {
        SCOPED_TRACE(c.name);
        // One fixture serves the whole loop, so messages left from the previous row would
        // otherwise count in this one.
        m_messages.clear();
        m_server.respond([&c](const httplib::Request&, httplib::Response& response) {
            response.status = c.status;
            if (!c.sessionID.empty())
                response.set_header("Mcp-Session-Id", c.sessionID);
            // For an empty body set_content is skipped, so the handler does not send that row's
            // contentType either.
            if (!c.body.empty())
                response.set_content(c.body, c.contentType.c_str());
        });
        auto transport = makeTransport();
        EXPECT_EQ(failureOf(transport->send(listRequest)), c.error);
        std::vector<JSONValue> expected;
        for (const std::string& text : c.delivered)
            expected.push_back(json(text));
        EXPECT_EQ(m_messages, expected);
        // The row that sets an id is a 404: the transport must keep the session id even though
        // send failed.
        if (!c.sessionID.empty()) {
            EXPECT_EQ(transport->sessionID(), QString::fromStdString(c.sessionID));
        }
    }
}

TEST_F(MCPHTTPTransportTest, ReturnsOnceTheReplyArrivesWhileTheStreamStaysOpen) {
    m_server.respond([this](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
            // The event after the reply must not be read.
            const std::string events = "data: " + progress + "\n\ndata: " + reply1 +
                                       "\n\ndata: " + R"({"jsonrpc":"2.0","id":2})" + "\n\n";
            // All three events leave in a single write, so the one with id 2 may already have
            // reached the client when reply1 is handled. The expected list still ends at reply1.
            sink.write(events.data(), events.size());
            // Runs before the provider returns, so the stream has not ended when the reply
            // arrives. A send that waited for the end of the stream would not return on the reply
            // alone.
            m_server.holdOpen();
            return false;
        });
    });
    auto transport = makeTransport();
    test::run(transport->send(listRequest));
    EXPECT_EQ(m_messages, (std::vector<JSONValue>{json(progress), json(reply1)}));
}

TEST_F(MCPHTTPTransportTest, FollowsRedirectsOnlyWithinTheOrigin) {
    HttpTestServer elsewhere;
    // Answers with a valid reply, so a transport that followed the redirect here would make send
    // succeed and failureOf return an empty string instead of "HTTP 307".
    elsewhere.respond([](const httplib::Request&, httplib::Response& response) {
        response.set_content(reply1, "application/json");
    });
    const std::string foreign = elsewhere.url().toString().toStdString();
    m_server.respond([foreign](const httplib::Request& request, httplib::Response& response) {
        // From /mcp the path leads to /moved on the same server and ends in reply1. Any other
        // path, such as /leave, is sent to the second server. Status 307 keeps the method and
        // body, so the request arrives at /moved as the same POST.
        if (request.path == "/moved")
            response.set_content(reply1, "application/json");
        else if (request.path == "/mcp")
            response.set_redirect("/moved", 307);
        else
            response.set_redirect(foreign, 307);
    });

    auto transport = makeTransport({{"Authorization", "Bearer token"}});
    test::run(transport->send(listRequest));
    EXPECT_EQ(m_messages, std::vector<JSONValue>{json(reply1)});

    auto leaving = makeTransport({{"Authorization", "Bearer token"}}, m_server.url("/leave"));
    EXPECT_EQ(failureOf(leaving->send(listRequest)), "HTTP 307");
    // The Authorization header must not reach another origin, so the check is that no request
    // arrived there at all, not just that send failed.
    EXPECT_TRUE(elsewhere.requests().empty());
}

// Walks through a whole session in protocol order: initialize, the initialized notification, a
// tool listing, then close. The negotiated version and the session id both come from the first
// exchange, and the later requests depend on them.
TEST(MCPHTTPTransportReferenceServerTest, TalksToTheReferenceServer) {
    test::HttpReferenceServer server;
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    QNetworkAccessManager session;
    MCPHTTPTransport transport(server.url(), {}, &session);
    std::vector<JSONValue> messages;
    const MCPTransport::MessageHandler collect = [&messages](JSONValue message) {
        messages.push_back(std::move(message));
    };
    test::run(transport.start(collect, [](QString) {}));

    test::run(transport.send(json(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{
        "protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"VaverUror","version":"1.0"}}})")));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["id"], JSONValue(1));
    const std::optional<QString> version = messages[0]["result"]["protocolVersion"].stringValue();
    ASSERT_TRUE(version);
    // Copied before close, because the last check needs the id to find the session in the server's
    // output.
    const std::optional<QString> sessionID = transport.sessionID();
    ASSERT_TRUE(sessionID && !sessionID->isEmpty());
    transport.setNegotiatedVersion(*version);

    test::run(transport.send(json(R"({"jsonrpc":"2.0","method":"notifications/initialized"})")));
    // A notification has no reply, so the count stays at the one message from initialize.
    EXPECT_EQ(messages.size(), 1u);

    test::run(transport.send(json(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})")));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1]["id"], JSONValue(2));
    // If the result holds no array of tools, the list stays empty and the search for echo below
    // fails the test instead of crashing it.
    std::vector<QString> names;
    if (const JSONValue::Array* tools = messages[1]["result"]["tools"].array())
        for (const JSONValue& tool : *tools)
            names.push_back(tool["name"].stringValue().value_or(QString()));
    EXPECT_NE(std::find(names.begin(), names.end(), QStringLiteral("echo")), names.end());

    test::run(transport.close());
    EXPECT_TRUE(server.waitForOutput("Received session termination request for session " + *sessionID));
}

} // namespace
} // namespace quorlai
