#include "render/Symbols.h"

#include <gtest/gtest.h>

namespace quorlai::test {
namespace {

// Rows ask for the same icons over and over: each name, size, colour and ratio is drawn once and shared,
// and a change of any of them draws a different image.
TEST(Symbols, DrawsEachSizeAndColourOnce) {
    const QImage first = Symbols::image(QStringLiteral("doc.on.doc"), Qt::black, 14);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(Symbols::image(QStringLiteral("doc.on.doc"), Qt::black, 14).cacheKey(), first.cacheKey());
    struct Case {
        const char* name;
        QColor color;
        qreal size;
        qreal ratio;
    };
    for (const Case& c : {Case{"checkmark", Qt::black, 14, 2}, Case{"doc.on.doc", Qt::red, 14, 2},
                          Case{"doc.on.doc", Qt::black, 12, 2}, Case{"doc.on.doc", Qt::black, 14, 1}}) {
        SCOPED_TRACE(c.name);
        const QImage other = Symbols::image(QString::fromLatin1(c.name), c.color, c.size, c.ratio);
        EXPECT_NE(other.cacheKey(), first.cacheKey());
        EXPECT_NE(other, first);
    }
}

} // namespace
} // namespace quorlai::test
