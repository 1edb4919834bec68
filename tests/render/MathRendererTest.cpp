#include "render/InlineTextLayout.h"
#include "render/MathRenderer.h"
#include "support/TestUtil.h"
#include "support/Wait.h"

#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace quorlai;

namespace {

class MathRendererTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MathRenderer::warmUp(2); }
    void SetUp() override { MathRenderer::clearCacheForTesting(); }
};

// Stands in for an inline Markdown view: owns a layout and takes finished formulas the way the view does.
class FormulaView : public QObject {
public:
    FormulaView(const QString& markdown, std::shared_ptr<int> deliveries) : m_deliveries(std::move(deliveries)) {
        InlineTextLayout::Options options;
        options.requester = this;
        m_layout.setContent(markdown, options);
        connect(MathRenderer::notifier(), &MathRenderer::formulaReady, this, [this] {
            ++*m_deliveries;
            if (m_layout.hasPendingFormulas())
                m_layout.refreshFormulas();
        });
    }
    InlineTextLayout m_layout;
    std::shared_ptr<int> m_deliveries;
};

constexpr int waitMs = 60000;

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
    const QString key = MathRenderer::cacheKey("z_1", Qt::black, false, 15);
    // A formula an earlier test left in flight may arrive first: wait for this one by its key.
    bool ready = false;
    QObject context;
    QObject::connect(MathRenderer::notifier(), &MathRenderer::formulaReady, &context,
                     [&](const QString& arrived) { ready = ready || arrived == key; });
    const auto first = MathRenderer::lookup("z_1", Qt::black, false, 15);
    EXPECT_EQ(first.state, MathRenderer::State::pending);
    ASSERT_TRUE(test::waitUntil([&] { return ready; }, waitMs)) << "z_1 was never signalled as ready";
    EXPECT_EQ(MathRenderer::lookup("z_1", Qt::black, false, 15).state, MathRenderer::State::ready);
}

TEST_F(MathRendererTest, FormulasOfOneReplyAreTypesetInParallelAndEachArrivesOnce) {
    QStringList formulas;
    for (int i = 0; i < 12; ++i)
        formulas << QStringLiteral("\\frac{p_{%1}}{q} + \\sqrt{%1}").arg(i);
    QHash<QString, int> arrivals;
    QObject context;
    QObject::connect(MathRenderer::notifier(), &MathRenderer::formulaReady, &context,
                     [&](const QString& key) { ++arrivals[key]; });
    // Every formula is asked for twice while it is still being typeset, as two views of a reply would.
    for (int round = 0; round < 2; ++round)
        for (const QString& latex : formulas)
            EXPECT_EQ(MathRenderer::lookup(latex, Qt::black, false, 16).state, MathRenderer::State::pending);
    // Whichever test started the pool, and with however many engines, a queue this long has two at work.
    ASSERT_GE(MathRenderer::engineCount(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return arrivals.size() == formulas.size(); }, waitMs));
    for (const QString& latex : formulas) {
        SCOPED_TRACE(latex.toStdString());
        EXPECT_EQ(arrivals.value(MathRenderer::cacheKey(latex, Qt::black, false, 16)), 1);
        EXPECT_EQ(MathRenderer::lookup(latex, Qt::black, false, 16).state, MathRenderer::State::ready);
    }
}

TEST_F(MathRendererTest, ViewThatIsGoneDropsItsResultsAndErrorsKeepTheirSource) {
    const QString markdown = QStringLiteral("a $x_9$ b $\\badcommand$ c $\\sum_{k} k^9$");
    auto goneDeliveries = std::make_shared<int>(0);
    auto liveDeliveries = std::make_shared<int>(0);
    auto* gone = new FormulaView(markdown, goneDeliveries);
    FormulaView live(markdown, liveDeliveries);
    ASSERT_TRUE(live.m_layout.hasPendingFormulas());
    delete gone;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !live.m_layout.hasPendingFormulas(); }, waitMs));
    EXPECT_EQ(*goneDeliveries, 0);
    EXPECT_GE(*liveDeliveries, 1);
    // Two formulas became images (one character each); the rejected one is still its source.
    const QString plain = QStringLiteral("a ") + QChar(0x00A0) + QStringLiteral(" b $\\badcommand$ c ") + QChar(0x00A0);
    EXPECT_EQ(live.m_layout.length(), plain.size());
    EXPECT_EQ(live.m_layout.copyText(0, live.m_layout.length()), markdown);
    EXPECT_EQ(MathRenderer::lookup("\\badcommand", Qt::black, false, 15).state, MathRenderer::State::failed);
}

TEST_F(MathRendererTest, FormulasOnlyAViewThatIsGoneWaitedForLeaveTheQueue) {
    QString markdown;
    for (int i = 0; i < 40; ++i)
        markdown += QStringLiteral("$y_{%1}$ ").arg(i);
    const int before = MathRenderer::typesetCount();
    auto deliveries = std::make_shared<int>(0);
    delete new FormulaView(markdown, deliveries);
    // Asked for without a view, this one queues behind them and is never dropped: once it is drawn, the
    // engines have passed the place of the others.
    ASSERT_TRUE(test::run(MathRenderer::render("z_{end}", Qt::black, false, 15)).has_value());
    EXPECT_LT(MathRenderer::typesetCount() - before, 12);
    EXPECT_EQ(*deliveries, 0);

    // A dropped formula asked for again by a live view is typeset.
    FormulaView live(QStringLiteral("$y_{0}$ $y_{39}$"), deliveries);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !live.m_layout.hasPendingFormulas(); }, waitMs));
    EXPECT_EQ(live.m_layout.length(), 3); // two images and the space between them
}

} // namespace
