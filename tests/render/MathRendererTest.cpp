#include "render/MathRenderer.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

using namespace quorlai;

namespace {

class MathRendererTest : public ::testing::Test {
protected:
    void SetUp() override { MathRenderer::clearCacheForTesting(); }
};

TEST_F(MathRendererTest, TypesetsWithDescentBelowTheBaseline) {
    const auto fraction = test::run(MathRenderer::render("\\frac{a}{b}", Qt::black, false, 16));
    ASSERT_TRUE(fraction.has_value());
    EXPECT_GT(fraction->logicalSize().width(), 4);
    EXPECT_GT(fraction->logicalSize().height(), 16);
    // A fraction hangs well below the baseline; a lone x barely does.
    const auto x = test::run(MathRenderer::render("x", Qt::black, false, 16));
    ASSERT_TRUE(x.has_value());
    EXPECT_GT(fraction->descent, 4);
    EXPECT_LT(x->descent, 1.5);
    EXPECT_GE(x->descent, 0);
}

TEST_F(MathRendererTest, DrawsInTheRequestedColour) {
    const auto red = test::run(MathRenderer::render("\\blacksquare", QColor(255, 0, 0), true, 40));
    ASSERT_TRUE(red.has_value());
    const QImage& img = red->image;
    bool foundRed = false;
    for (int y = 0; y < img.height() && !foundRed; ++y)
        for (int x = 0; x < img.width() && !foundRed; ++x) {
            const QColor c = img.pixelColor(x, y);
            foundRed = c.alpha() == 255 && c.red() > 240 && c.green() < 20 && c.blue() < 20;
        }
    EXPECT_TRUE(foundRed);
}

TEST_F(MathRendererTest, RejectedFormulaFailsOnceAndStaysCached) {
    const int before = MathRenderer::typesetCount();
    EXPECT_FALSE(test::run(MathRenderer::render("\\badcommand", Qt::black, false, 16)).has_value());
    EXPECT_FALSE(test::run(MathRenderer::render("\\badcommand", Qt::black, false, 16)).has_value());
    EXPECT_EQ(MathRenderer::typesetCount(), before + 1);
    const auto lookup = MathRenderer::lookup("\\badcommand", Qt::black, false, 16);
    EXPECT_EQ(lookup.state, MathRenderer::State::failed);
}

TEST_F(MathRendererTest, CacheKeySeparatesModeSizeAndColour) {
    EXPECT_EQ(MathRenderer::cacheKey("x", Qt::black, false, 16.0), "i|16.0|0.000,0.000,0.000,1.000|x");
    EXPECT_EQ(MathRenderer::cacheKey("x", Qt::white, true, 17.6), "d|17.6|1.000,1.000,1.000,1.000|x");
    const int before = MathRenderer::typesetCount();
    test::run(MathRenderer::render("y^2", Qt::black, false, 16));
    test::run(MathRenderer::render("y^2", Qt::black, false, 16));
    test::run(MathRenderer::render("y^2", Qt::white, false, 16));
    test::run(MathRenderer::render("y^2", Qt::black, true, 17.6));
    EXPECT_EQ(MathRenderer::typesetCount(), before + 3);
}

TEST_F(MathRendererTest, LookupSchedulesAndSignalsWhenReady) {
    const auto first = MathRenderer::lookup("z_1", Qt::black, false, 15);
    EXPECT_EQ(first.state, MathRenderer::State::pending);
    QString readyKey;
    QEventLoop loop;
    QObject::connect(MathRenderer::notifier(), &MathRenderer::formulaReady, &loop, [&](const QString& key) {
        readyKey = key;
        loop.quit();
    });
    loop.exec();
    EXPECT_EQ(readyKey, MathRenderer::cacheKey("z_1", Qt::black, false, 15));
    EXPECT_EQ(MathRenderer::lookup("z_1", Qt::black, false, 15).state, MathRenderer::State::ready);
}

} // namespace
