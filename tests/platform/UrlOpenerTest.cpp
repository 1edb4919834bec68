/*
 * Checks that a test handler replaces the real opening of a URL, gets the address unchanged and
 * supplies the result of open().
 */
#include "platform/UrlOpener.h"

#include "PlatformTestSupport.h"

using namespace quorlai;

TEST(UrlOpener, TestHandlerReceivesTheAddressAndDecidesTheResult) {
    QList<QUrl> opened;
    bool accept = true;
    UrlOpener::setHandlerForTesting([&](const QUrl& url) {
        opened.append(url);
        return accept;
    });
    const QUrl address(QStringLiteral("https://accounts.example.com/start?state=a%20b"));
    EXPECT_TRUE(UrlOpener::open(address));
    accept = false;
    EXPECT_FALSE(UrlOpener::open(address));
    // Removes the handler, which refers to locals of this test.
    UrlOpener::setHandlerForTesting({});
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened.front(), address);
}
