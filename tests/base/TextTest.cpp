#include "base/NumberText.h"
#include "base/Text.h"
#include "base/UrlEncoding.h"

#include <gtest/gtest.h>

using namespace quorlai;

TEST(Text, GraphemesCountUserPerceivedCharacters) {
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    const QString accented = QStringLiteral("e\u0301");
    EXPECT_EQ(text::graphemeCount(family + accented + "x"), 3);
    EXPECT_EQ(text::graphemePrefix(family + accented + "x", 2), family + accented);
    EXPECT_EQ(text::graphemePrefix("ab", 5), "ab");
    EXPECT_EQ(text::graphemeCount(QString()), 0);
}
