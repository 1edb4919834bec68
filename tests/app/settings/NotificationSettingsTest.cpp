/*
 * Checks that the marketing email switch moves at once and then settles on what the service
 * answers. Each request is a small coroutine given to the page, and a held reply keeps a save open
 * so that the state during it can be tested.
 */
#include "app/settings/NotificationSettings.h"

#include "app/settings/PendingReply.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace quorlai::test {
namespace {

TEST(NotificationSettings, TheSwitchShowsWhatTheServiceKept) {
    const struct {
        const char* name;
        std::optional<bool> reply; // none: the request fails
        bool shown;
        std::optional<QString> error;
    } cases[] = {
        {"saved", false, false, std::nullopt},
        {"the service keeps them on", true, true, std::nullopt},
        {"failed: back to before", std::nullopt, true,
         QStringLiteral("Couldn't save that change. Please try again.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PendingReply saveReply;
        std::vector<bool> sent;
        // Built anew for each case and declared after the reply and the list, which its request
        // uses by reference.
        NotificationSettings page({.fetch = []() -> QCoro::Task<bool> { co_return true; },
                                   .set = [&](bool wanted) -> QCoro::Task<bool> {
                                       // Recorded before the wait, so a second request sent during
                                       // the save would be seen in the list.
                                       sent.push_back(wanted);
                                       co_await saveReply.wait();
                                       if (!c.reply)
                                           throw std::runtime_error("offline");
                                       co_return *c.reply;
                                   }});
        page.load();
        ASSERT_FALSE(page.state().isLoadingMarketing);
        ASSERT_TRUE(page.state().marketingEmails);
        page.setMarketingEmails(false);
        EXPECT_FALSE(page.state().marketingEmails);
        page.setMarketingEmails(true); // ignored while the first change is saved
        // The rest of the save, including a throw, runs inside this call.
        saveReply.arrive();
        EXPECT_EQ(sent, std::vector<bool>{false});
        EXPECT_FALSE(page.state().isSavingMarketing);
        EXPECT_EQ(page.state().marketingEmails, c.shown);
        EXPECT_EQ(page.state().marketingErrorMessage, c.error);
    }
}

TEST(NotificationSettings, AFailedLoadSaysSo) {
    NotificationSettings page({.fetch = []() -> QCoro::Task<bool> {
                                   throw std::runtime_error("offline");
                                   // Not reached, but it makes the lambda a coroutine: the
                                   // exception is then stored in the task and thrown where the
                                   // page awaits it, not from the call itself.
                                   co_return true;
                               },
                               .set = [](bool wanted) -> QCoro::Task<bool> { co_return wanted; }});
    page.load();
    EXPECT_FALSE(page.state().isLoadingMarketing);
    EXPECT_EQ(page.state().marketingErrorMessage, "Couldn't load your email preferences.");
}

} // namespace
} // namespace quorlai::test
