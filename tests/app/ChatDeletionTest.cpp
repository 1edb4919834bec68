/*
 * Deletes the conversation on screen through an AppState whose requests fail, and checks when that
 * failure is reported. ChatDeletion asks a callback which conversation is shown, so a test can
 * change the answer while a delete is under way. Two signal spies count the outcomes.
 */
#include "app/ChatDeletion.h"

#include "api/APIClient.h"
#include "api/CookieStore.h"
#include "app/AppState.h"
#include "chat/ChatService.h"
#include "start/UserDefaults.h"
#include "support/TestUtil.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace quorlai::test {
namespace {

// A store whose service cannot be reached: every delete fails at once.
struct ChatDeletionTest : ::testing::Test {
    void SetUp() override { UserDefaults::useTemporaryFileForTesting(); }

    CookieStore cookies;
    QObject owner;
    APIClient* api = new APIClient(QStringLiteral("http://127.0.0.1:9"), cookies, &owner);
    ChatService chat{*api};
    std::unique_ptr<AppState> state = [this] {
        AppStateServices services;
        services.api = api;
        services.chat = &chat;
        return std::make_unique<AppState>(services);
    }();
    std::optional<QString> shown = QStringLiteral("c1");
    // Reads the field anew at each call, so assigning to shown is enough to switch conversations.
    ChatDeletion deletion{[this] { return shown; }};
    QSignalSpy deleted{&deletion, &ChatDeletion::deleted};
    QSignalSpy failed{&deletion, &ChatDeletion::failed};
};

TEST_F(ChatDeletionTest, AFailedDeleteSaysWhyForTheConversationOnScreenOnly) {
    run(deletion.deleteShown(*state));
    ASSERT_EQ(failed.count(), 1);
    EXPECT_FALSE(failed[0][0].toString().isEmpty());
    EXPECT_EQ(deleted.count(), 0);
    EXPECT_FALSE(deletion.isDeleting());

    // Another conversation shown before the answer: it stays as it is.
    auto deleting = deletion.deleteShown(*state);
    // The delete has begun although nothing has waited for it yet, which leaves room to switch to
    // c2 before its answer is handled.
    EXPECT_TRUE(deletion.isDeleting());
    shown = QStringLiteral("c2");
    run(std::move(deleting));
    // Still the one failure from the first delete: the second, for c1, ended with c2 on screen and
    // stays silent.
    EXPECT_EQ(failed.count(), 1);
    EXPECT_FALSE(deletion.isDeleting());

    shown.reset();
    run(deletion.deleteShown(*state));
    EXPECT_EQ(failed.count() + deleted.count(), 1) << "nothing to delete without a conversation";
}

} // namespace
} // namespace quorlai::test
