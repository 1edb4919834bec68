#include "support/Screenshot.h"
#include "ui/shell/MainWindow.h"

#include <QFileInfo>
#include <QTest>
#include <gtest/gtest.h>

using namespace quorlai;

TEST(MainWindow, OpensAsTheMainWindowAtItsDefaultSize) {
    MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.objectName(), "main");
    EXPECT_EQ(window.size(), QSize(900, 600));
    ASSERT_NE(window.findChild<QWidget*>("content"), nullptr);
    EXPECT_TRUE(QFileInfo(test::saveScreenshot(window, "main-window")).size() > 0);
}
