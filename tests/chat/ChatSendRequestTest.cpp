/*
 * Checks the requests that send a chat message or ask for a reply again, without sending any of
 * them. Multipart bodies are compared byte by byte for a given boundary, then probed with names
 * and contents that try to break out of their part. The last test looks at the finished requests:
 * their URL, method, content type and JSON body.
 */
#include "chat/ChatSendRequest.h"

#include "api/CookieStore.h"

#include <gtest/gtest.h>

namespace quorlai {
namespace {

// Without data the item has a name but nothing to upload, and the body builder leaves it out.
AttachmentItem attachment(const QString& name, std::optional<QByteArray> data) {
    AttachmentItem item;
    item.id = QUuid::createUuid();
    item.fileName = name;
    item.imageData = std::move(data);
    return item;
}

TEST(ChatSendRequest, MultipartBytesForAFixedBoundary) {
    // The map sorts its keys, so the parts come out as content, model, role, stream whatever order
    // is written here.
    const std::map<QString, QString> fields{
        {"stream", "true"}, {"content", "Hi\r\nthere"}, {"model", "m"}, {"role", "user"}};
    // The length is given because the data ends in a zero byte, at which a plain C string would
    // stop after 4 bytes. The upper-case extension must still give image/png.
    const QList<AttachmentItem> files{attachment("a.PNG", QByteArray("\x89PNG\0", 5)),
                                      attachment("skipped.pdf", std::nullopt)};
    const auto body = ChatSendRequest::multipartBody(fields, files, "Boundary-X");
    ASSERT_TRUE(body);
    // Fields come before files, the line break inside the content is kept as it is, and the
    // closing delimiter carries two extra hyphens. The attachment without data leaves no trace.
    const QByteArray expected =
        QByteArray("--Boundary-X\r\n"
                   "Content-Disposition: form-data; name=\"content\"\r\n\r\n"
                   "Hi\r\nthere\r\n"
                   "--Boundary-X\r\n"
                   "Content-Disposition: form-data; name=\"model\"\r\n\r\n"
                   "m\r\n"
                   "--Boundary-X\r\n"
                   "Content-Disposition: form-data; name=\"role\"\r\n\r\n"
                   "user\r\n"
                   "--Boundary-X\r\n"
                   "Content-Disposition: form-data; name=\"stream\"\r\n\r\n"
                   "true\r\n"
                   "--Boundary-X\r\n"
                   "Content-Disposition: form-data; name=\"files\"; filename=\"a.PNG\"\r\n"
                   "Content-Type: image/png\r\n\r\n") +
        QByteArray("\x89PNG\0", 5) + "\r\n--Boundary-X--\r\n";
    EXPECT_EQ(*body, expected);
}

TEST(ChatSendRequest, NamesCannotForgeParts) {
    const QString hostile =
        QStringLiteral("x.png\"\r\nContent-Disposition: form-data; name=\"content\"\r\n\r\nforged");
    // Quotes and line breaks in names become %22, %0D and %0A, so they can end neither the quoted
    // value nor the header line.
    const auto body =
        ChatSendRequest::multipartBody({{"a\"b\nc", "v"}}, {attachment(hostile, QByteArray("d"))}, "B");
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->contains("name=\"a%22b%0Ac\"\r\n"));
    EXPECT_TRUE(body->contains("filename=\"x.png%22%0D%0AContent-Disposition: form-data; "
                               "name=%22content%22%0D%0A%0D%0Aforged\"\r\n"));
    // Each part has exactly one header line of names: nothing was broken out.
    EXPECT_EQ(body->count("\r\nContent-Disposition"), 2);

    // A delimiter inside the content would end its part early: that boundary cannot be used.
    EXPECT_FALSE(ChatSendRequest::multipartBody({{"content", "a\r\n--B\r\nb"}}, {}, "B"));
    // File data is checked like field text, and the delimiter is refused even without line breaks
    // around it.
    EXPECT_FALSE(ChatSendRequest::multipartBody({}, {attachment("a.png", QByteArray("--B"))}, "B"));
}

TEST(ChatSendRequest, RequestsAndBoundaries) {
    CookieStore cookies;
    // The address is only used to build URLs; no request goes out.
    APIClient api(QStringLiteral("http://127.0.0.1:1"), cookies);
    // The slash in the id must become %2F, or the id would split into two path segments.
    const auto first = ChatSendRequest::messageRequest(api, "7/x", {{"content", "a"}}, {});
    const auto second = ChatSendRequest::messageRequest(api, "7/x", {{"content", "a"}}, {});
    EXPECT_EQ(first.request.url().toString(QUrl::FullyEncoded),
              "http://127.0.0.1:1/api/chat/conversations/7%2Fx/messages");
    EXPECT_EQ(first.method, "POST");
    const QByteArray type = first.request.rawHeader("Content-Type");
    EXPECT_TRUE(type.startsWith("multipart/form-data; boundary=Boundary-")) << type.toStdString();
    // The prefix is followed by 36 characters that differ between two otherwise equal requests.
    EXPECT_EQ(type.size(), qsizetype(std::strlen("multipart/form-data; boundary=Boundary-") + 36));
    EXPECT_NE(type, second.request.rawHeader("Content-Type"));

    using Levels = std::vector<ReasoningEffort>;
    // The effort is sent only when the list of levels contains it: high is kept with {high} and
    // left out with {low}.
    EXPECT_EQ(
        ChatSendRequest::regenerateRequestBody("m", ReasoningEffort::high, Levels{ReasoningEffort::high}),
        (nlohmann::json{{"model", "m"}, {"stream", true}, {"effort", "high"}}));
    EXPECT_EQ(
        ChatSendRequest::regenerateRequestBody("m", ReasoningEffort::high, Levels{ReasoningEffort::low}),
        (nlohmann::json{{"model", "m"}, {"stream", true}}));
    const auto regenerate = ChatSendRequest::regenerateRequest(api, "5", "m", std::nullopt, std::nullopt);
    EXPECT_EQ(regenerate.request.url().path(), "/api/chat/conversations/5/regenerate");
}

} // namespace
} // namespace quorlai
