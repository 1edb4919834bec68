#include "agent/config/FrontMatter.h"
#include "base/Text.h"

#include <gtest/gtest.h>

using namespace quorlai;

namespace {

using Value = FrontMatter::Value;

QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

TEST(FrontMatter, TextsWithoutABlockAreBodyAsGiven) {
    for (const QString& text :
         {utf8("no block"), utf8("\n---\nname: x\n---\nbody"), utf8("---\nname: x\nbody"),
          utf8("\xEF\xBB\xBFplain"), utf8("---"), utf8("----\na: b\n----\n")}) {
        SCOPED_TRACE(text.toStdString());
        const FrontMatter parsed = FrontMatter::parse(text);
        EXPECT_FALSE(parsed.hasFrontMatter);
        EXPECT_TRUE(parsed.values.empty());
        EXPECT_EQ(parsed.body, text);
    }
}

TEST(FrontMatter, DelimitersAndBody) {
    struct Case {
        QString text;
        QString body;
        std::map<QString, Value> values;
    };
    const std::vector<Case> cases = {
        {utf8("---\n---"), QString(), {}},
        {utf8("---\nname: x\n...\nrest"), utf8("rest"), {{utf8("name"), Value::scalar(utf8("x"))}}},
        {utf8("  ---  \nname: x\n\t--- \nrest"), utf8("rest"), {{utf8("name"), Value::scalar(utf8("x"))}}},
        {utf8("---\r\nname: x\r\n---\r\n\r\nBody\r\n"),
         utf8("Body\n"),
         {{utf8("name"), Value::scalar(utf8("x"))}}},
        {utf8("---\nname: x\n---\n\n\nBody"), utf8("\nBody"), {{utf8("name"), Value::scalar(utf8("x"))}}},
        {utf8("\xEF\xBB\xBF---\nname: x\n---\nBody"),
         utf8("Body"),
         {{utf8("name"), Value::scalar(utf8("x"))}}},
        {utf8("---\nname: x\n---\n"), QString(), {{utf8("name"), Value::scalar(utf8("x"))}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const FrontMatter parsed = FrontMatter::parse(c.text);
        EXPECT_TRUE(parsed.hasFrontMatter);
        EXPECT_EQ(parsed.body, c.body);
        EXPECT_EQ(parsed.values, c.values);
    }
}

TEST(FrontMatter, BlockLines) {
    struct Case {
        const char* block;
        std::map<QString, Value> values;
    };
    const QStringList readWriteEdit{utf8("Read"), utf8("Write"), utf8("Edit")};
    const std::vector<Case> cases = {
        {"tools:\n  - Read\n- 'Write'\n# comment\n\n-\n- Edit # note",
         {{utf8("tools"), Value::list(readWriteEdit)}}},
        {"tools:", {{utf8("tools"), Value::list({})}}},
        {"- orphan\nname: x\n- after value", {{utf8("name"), Value::scalar(utf8("x"))}}},
        {"tools:\n- Read\nstray line\n- Write", {{utf8("tools"), Value::list({utf8("Read")})}}},
        {"tools:\n- Read\n  nested: key\n- Write",
         {{utf8("tools"), Value::list({utf8("Read"), utf8("Write")})}}},
        {"time: 10:30", {{utf8("time"), Value::scalar(utf8("10:30"))}}},
        {"description: [WIP] fixes", {{utf8("description"), Value::list({utf8("WIP")})}}},
        {"tools: [Read, 'Write, Edit', ,]",
         {{utf8("tools"), Value::list({utf8("Read"), utf8("Write, Edit")})}}},
        {"color: #ff0000", {{utf8("color"), Value::list({})}}},
        {"name: a\nname: b", {{utf8("name"), Value::scalar(utf8("b"))}}},
        {"my key : v # c\n: novalue\n  indented: x", {{utf8("my key"), Value::scalar(utf8("v"))}}},
        {"tag: a#b", {{utf8("tag"), Value::scalar(utf8("a#b"))}}},
        {"quoted: \"a # b\" # c", {{utf8("quoted"), Value::scalar(utf8("a # b"))}}},
        {"word: it's # not cut", {{utf8("word"), Value::scalar(utf8("it's # not cut"))}}},
        {"d: \"a\\nb\"\ne: \"a\\\\nb\"\ns: 'it''s'\nq: \"say \\\"hi\\\"\"",
         {{utf8("d"), Value::scalar(utf8("a\nb"))},
          {utf8("e"), Value::scalar(utf8("a\\\nb"))},
          {utf8("s"), Value::scalar(utf8("it's"))},
          {utf8("q"), Value::scalar(utf8("say \"hi\""))}}},
        {"lone: \"\nmixed: 'a\"",
         {{utf8("lone"), Value::scalar(utf8("\""))}, {utf8("mixed"), Value::scalar(utf8("'a\""))}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        const FrontMatter parsed = FrontMatter::parse(utf8("---\n") + utf8(c.block) + utf8("\n---\n"));
        EXPECT_EQ(parsed.values, c.values);
    }
}

TEST(FrontMatter, Accessors) {
    const FrontMatter parsed = FrontMatter::parse(
        utf8("---\nname: '  x  '\nblank: '   '\ntools:\ncsv: Read, ,Write\ncommas: , ,\n---\n"));
    EXPECT_EQ(parsed.string(utf8("name")), utf8("x"));
    EXPECT_EQ(parsed.string(utf8("blank")), std::nullopt);
    EXPECT_EQ(parsed.string(utf8("tools")), std::nullopt);
    EXPECT_EQ(parsed.string(utf8("missing")), std::nullopt);
    EXPECT_EQ(parsed.values.at(utf8("tools")).stringList(), QStringList());
    EXPECT_EQ(parsed.values.at(utf8("csv")).stringList(), (QStringList{utf8("Read"), utf8("Write")}));
    EXPECT_EQ(parsed.values.at(utf8("commas")).stringList(), std::nullopt);
}

TEST(FrontMatter, LineBreaksOtherThanLineFeedStayInLines) {
    // Only LF splits lines and only tabs and spaces are trimmed, so U+2028 keeps "---" from closing.
    const QString text = utf8("---\nname: x\n---\xE2\x80\xA8\nbody");
    EXPECT_FALSE(FrontMatter::parse(text).hasFrontMatter);
    EXPECT_EQ(quorlai::text::trimmedWhitespace(utf8("\t\xC2\xA0 a \r")), utf8("a \r"));
}

} // namespace
