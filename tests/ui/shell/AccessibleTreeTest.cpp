#include "../auth/AuthTestSupport.h"
#include "app/AccountSession.h"
#include "start/MainWindow.h"
#include "start/ThemeManager.h"
#include "support/Wait.h"
#include "ui/auth/AuthView.h"
#include "ui/kit/ScrollAreaAccessible.h"
#include "ui/shell/DashboardView.h"
#include "ui/shell/QuorlAIApp.h"
#include "ui/shell/RootView.h"
#include "update/UpdateService.h"

#include <QAccessible>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <climits>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace quorlai::test {
namespace {

constexpr int kWait = 20000;

bool freed(const void* p) {
#if defined(__SANITIZE_ADDRESS__)
    return p && __asan_address_is_poisoned(p);
#else
    Q_UNUSED(p);
    return false;
#endif
}

// What a screen reader does between two turns of the event loop: it walks the tree from the application
// down, and it asks again about every object it was told of. (Offscreen, Qt sends no accessibility events, so
// every id it has handed out stands in for the ones a desktop bridge would have sent.)
class ScreenReader : public QObject {
public:
    ScreenReader() {
        m_timer.setInterval(0);
        connect(&m_timer, &QTimer::timeout, this, [this] { visit(); });
        m_timer.start();
    }

    QStringList faults;
    int walks = 0;

private:
    void note(QAccessibleInterface* iface) {
        const QAccessible::Id id = QAccessible::uniqueId(iface);
        m_last = std::max(m_last, id);
    }
    void check(QAccessibleInterface* iface, const char* how) {
        if (!iface)
            return;
        if (freed(iface->object()))
            faults << QStringLiteral("%1: interface of a freed object").arg(QLatin1String(how));
    }
    void read(QAccessibleInterface* iface, int depth) {
        if (!iface || !iface->isValid() || depth > 60)
            return;
        note(iface);
        check(iface, "walk");
        (void)iface->role();
        (void)iface->text(QAccessible::Name);
        (void)iface->state();
        if (auto* w = qobject_cast<QWidget*>(iface->object())) {
            if (freed(w->focusWidget()))
                faults << QStringLiteral("focus child of %1 is freed").arg(w->objectName());
        }
        check(iface->focusChild(), "focusChild");
        for (const auto& relation : iface->relations())
            check(relation.first, "relation");
        for (int i = 0; i < iface->childCount(); ++i)
            read(iface->child(i), depth + 1);
    }
    void visit() {
        ++walks;
        read(QAccessible::queryAccessibleInterface(qApp), 0);
        for (QAccessible::Id id = QAccessible::Id(INT_MAX) + 1; id <= m_last + 50; ++id) {
            QAccessibleInterface* iface = QAccessible::accessibleInterface(id);
            check(iface, "cache");
            if (!iface || !iface->isValid())
                continue;
            note(iface);
            (void)iface->state();
            (void)iface->rect();
            check(iface->parent(), "cached parent");
            for (int i = 0; i < iface->childCount(); ++i)
                check(iface->child(i), "cached child");
        }
    }

    QTimer m_timer;
    QAccessible::Id m_last = QAccessible::Id(INT_MAX) + 1;
};

class AccessibleTreeTest : public AuthScreensTest {};

// Signing in swaps the whole window while a screen reader reads it: no interface it can reach, by the tree
// or by an id it was given earlier, may stand for a freed object, nor may a focus child be freed. The second
// round signs in over the remains of the first dashboard.
TEST_F(AccessibleTreeTest, SignInAndOutKeepsTheTreeSound) {
    AppState& store = makeState();
    UpdateService updates(QStringLiteral("1.0.0"));
    ThemeManager theme([] { return false; });
    QuorlAIApp app(store, updates, theme, appServices());
    RootView& root = app.root();
    ScreenReader reader;
    app.launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.window()));
    app.window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app.window()));
    AuthView& auth = *root.authView();
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(waitUntil([&] { return auth.currentScreen().kind == AuthScreen::Kind::login; }, kWait));
        // A notice on the sign-in screen goes as the sign-in succeeds.
        store.account().setAuthNotice(QStringLiteral("Your password was updated."));
        ASSERT_TRUE(auth.currentView()->findChild<QWidget*>(QStringLiteral("authNotice")));
        type(auth.currentView(), "email", kStoreEmail);
        type(auth.currentView(), "password", kStorePassword);
        const int walksBefore = reader.walks;
        press(auth.currentView(), "loginButton");
        ASSERT_TRUE(waitUntil(
            [&] { return root.screen() == RootView::Screen::dashboard && !store.account().isLoadingUser(); },
            kWait))
            << "signing in reaches the loaded dashboard";
        EXPECT_GT(reader.walks, walksBefore) << "the reader read the window while it changed";
        ASSERT_TRUE(reader.faults.isEmpty()) << reader.faults.join(u'\n').toStdString();
        // The default window is too narrow for the sidebar: it is opened as a user opens it, and comes
        // into the tree as the reader reads it.
        ASSERT_FALSE(root.dashboard()->isSidebarShown());
        press(&app.window(), "sidebarToggle");
        QAbstractButton* account = nullptr;
        ASSERT_TRUE(waitUntil(
            [&] {
                account = app.window().findChild<QAbstractButton*>(QStringLiteral("accountButton"));
                return account && account->isVisible();
            },
            kWait))
            << "the sidebar opens";
        account->click();
        QWidget* popover = nullptr;
        ASSERT_TRUE(
            waitUntil([&] { return (popover = QApplication::activePopupWidget()) != nullptr; }, kWait));
        press(popover, "signOutRow");
        ASSERT_TRUE(waitUntil([&] { return root.screen() == RootView::Screen::signIn; }, kWait));
        ASSERT_TRUE(reader.faults.isEmpty()) << reader.faults.join(u'\n').toStdString();
    }
    app.delegate().applicationWillTerminate();
}

// A plain scroll area keeps its children as its bars show and hide, so an index a screen reader read a
// moment ago still names the same child, and one past the end names none.
TEST(ScrollAreaAccessibleTest, ChildrenStayPutAsTheBarsShowAndHide) {
    installScrollAreaAccessible();
    QScrollArea area;
    area.setWidgetResizable(true);
    auto* page = new QWidget;
    page->setMinimumSize(50, 50);
    area.setWidget(page);
    area.resize(300, 300);
    area.show();
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&area);
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->role(), QAccessible::Client);
    const int count = iface->childCount();
    page->setMinimumSize(50, 3000);
    ASSERT_TRUE(waitUntil([&] { return area.verticalScrollBar()->isVisible(); })) << "the bar shows";
    EXPECT_EQ(iface->childCount(), count);
    for (int i = 0; i < count; ++i)
        EXPECT_TRUE(iface->child(i)) << "child " << i;
    EXPECT_EQ(iface->child(count), nullptr);
    EXPECT_EQ(iface->child(-1), nullptr);
}

} // namespace
} // namespace quorlai::test
