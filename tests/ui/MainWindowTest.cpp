#include "start/UserDefaults.h"
#include "support/Screenshot.h"
#include "support/Wait.h"
#include "start/MainWindow.h"

#include <QFileInfo>
#include <QTest>
#include <gtest/gtest.h>

using namespace quorlai;

TEST(MainWindow, OpensAsTheMainWindowAtItsDefaultSize) {
    UserDefaults::useTemporaryFileForTesting();
    MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.objectName(), "main");
    EXPECT_EQ(window.size(), QSize(900, 600));
    EXPECT_EQ(window.minimumSize(), QSize(800, 600));
    ASSERT_NE(window.findChild<QWidget*>("content"), nullptr);
    EXPECT_TRUE(QFileInfo(test::saveScreenshot(window, "main-window")).size() > 0);
}

// The next launch opens as large as the window was when it closed or the app quit, maximised included.
// (The test screen is 800x600, so the place cannot differ from the corner.)
TEST(MainWindow, KeepsItsSizeBetweenLaunches) {
    UserDefaults::useTemporaryFileForTesting();
    const QSize size(800, 600);
    {
        MainWindow window;
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.resize(100, 100);
        EXPECT_EQ(window.size(), size) << "the window is no smaller than 800x600";
        window.close();
    }
    {
        MainWindow window;
        EXPECT_EQ(window.size(), size);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.showMaximized();
        ASSERT_TRUE(test::waitUntil([&] { return window.isMaximized(); })) << "the window maximises";
        // Quitting does not close the window first; the window stores itself as the app is about to quit
        // (not emitted here: other objects of this process stop their work on it).
        window.rememberGeometry();
    }
    MainWindow again;
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    EXPECT_TRUE(again.isMaximized());
}
