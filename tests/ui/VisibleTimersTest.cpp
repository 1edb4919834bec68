// What moves on screen ticks only while it shows: hidden, or in a minimised window, its timer stops, and it
// goes on once shown again. An idle app must not wake for frames nobody can see.
#include "ui/auth/AuthSupport.h"
#include "ui/auth/CodeResender.h"
#include "ui/kit/LoadingView.h"

#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace quorlai::test {
namespace {

TEST(VisibleTimersTest, ViewsTickOnlyWhileShown) {
    using Ticking = std::function<bool()>;
    const struct {
        const char* name;
        // Puts the view on `screen` and says whether its timer ticks.
        std::function<Ticking(QWidget& screen)> make;
    } cases[] = {
        {"spinner",
         [](QWidget& screen) -> Ticking {
             auto* spinner = new Spinner(16, &screen);
             return [spinner] { return spinner->isAnimating(); };
         }},
        {"resend countdown of a code screen",
         [](QWidget& screen) -> Ticking {
             // The screen owns its resender, as the code screens do; the lock is set before it shows.
             auto* resender =
                 new CodeResender([]() -> QCoro::Task<MessageResponse> { co_return {}; }, 30, &screen);
             resender->lock();
             return [resender] {
                 // Paused or ticking, the count goes on and keeps the link locked.
                 EXPECT_TRUE(resender->isLocked());
                 EXPECT_EQ(resender->countdown().value(), 30);
                 return resender->countdown().isTicking();
             };
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* screen = new QWidget(&window);
        const Ticking ticking = c.make(*screen);
        EXPECT_FALSE(ticking()) << "not shown yet";
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_TRUE(ticking()) << "shown";
        screen->hide();
        EXPECT_FALSE(ticking()) << "its screen hidden";
        screen->show();
        EXPECT_TRUE(ticking()) << "its screen shown again";
        window.showMinimized();
        EXPECT_FALSE(ticking()) << "the window minimised";
        window.showNormal();
        EXPECT_TRUE(ticking()) << "the window restored";
        window.hide();
        EXPECT_FALSE(ticking()) << "the window closed";
    }
}

} // namespace
} // namespace quorlai::test
