#include "app/ChatSharing.h"

#include "base/Error.h"
#include "support/TestUtil.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace quorlai::test {
namespace {

// Sharing against a service of the test's own: the conversation on screen can change while a request
// is out, as when the user picks another one.
struct ChatSharingTest : ::testing::Test {
    ChatSharing::Service service() {
        return {.share = [this](QString id) -> QCoro::Task<QString> {
                    asked << QStringLiteral("share ") + id;
                    if (switchTo)
                        shown = switchTo;
                    if (failure)
                        throw Error(*failure);
                    co_return QStringLiteral("tok-") + id;
                },
                .unshare = [this](QString id) -> QCoro::Task<> {
                    asked << QStringLiteral("unshare ") + id;
                    if (switchTo)
                        shown = switchTo;
                    if (failure)
                        throw Error(*failure);
                    co_return;
                }};
    }

    std::optional<QString> shown = QStringLiteral("c1");
    std::optional<QString> switchTo;
    std::optional<QString> failure;
    QStringList asked;
    ChatSharing sharing{service(), QStringLiteral("https://web.example/"), [this] { return shown; }};
    QSignalSpy created{&sharing, &ChatSharing::linkCreated};
    QSignalSpy failed{&sharing, &ChatSharing::failed};
};

TEST_F(ChatSharingTest, ShowsTheLinkAndStopsIt) {
    run(sharing.share());
    EXPECT_TRUE(sharing.showShareSheet());
    EXPECT_EQ(sharing.shareLink(), "https://web.example/share?token=tok-c1");
    EXPECT_EQ(sharing.shareConversationId(), "c1");
    EXPECT_EQ(created.count(), 1);
    EXPECT_FALSE(sharing.isSharing());

    // The sheet stops the link it shows, even once another conversation is on screen.
    shown = QStringLiteral("c2");
    run(sharing.stop());
    EXPECT_EQ(asked, (QStringList{"share c1", "unshare c1"}));
    EXPECT_EQ(sharing.shareLink(), "");
    EXPECT_EQ(sharing.shareStatusMessage(), "Link disabled");
    EXPECT_FALSE(sharing.isStoppingShare());

    failure = QStringLiteral("Offline");
    run(sharing.stop());
    EXPECT_EQ(sharing.shareStatusMessage(), "Could not stop sharing: Offline");

    sharing.forget();
    EXPECT_FALSE(sharing.showShareSheet());
    EXPECT_FALSE(sharing.shareStatusMessage());
    EXPECT_FALSE(sharing.shareConversationId());
}

// A link made, or a failure, for a conversation no longer on screen leaves the screen alone.
TEST_F(ChatSharingTest, AResultForAConversationNoLongerShownIsNotShown) {
    switchTo = QStringLiteral("c2");
    run(sharing.share());
    EXPECT_EQ(created.count(), 1) << "the link was made all the same";
    EXPECT_FALSE(sharing.showShareSheet());
    EXPECT_EQ(sharing.shareLink(), "");
    EXPECT_FALSE(sharing.isSharing());

    failure = QStringLiteral("Offline");
    switchTo.reset();
    run(sharing.share());
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed[0][0].toString(), "Could not create share link: Offline");
    switchTo = QStringLiteral("c3");
    run(sharing.share());
    EXPECT_EQ(failed.count(), 1);

    shown.reset();
    run(sharing.share());
    EXPECT_EQ(asked.size(), 3) << "nothing to share without a conversation";
}

} // namespace
} // namespace quorlai::test
