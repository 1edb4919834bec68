/*
 * Checks how lines of ignore rules become a yes or no for a path, from parsing through to
 * matching. A table runs sets of lines through IgnoreRules::parse and isIgnored, further tests
 * look at the parsed rules and at the .gitignore read from a folder, and the last calls
 * globMatches with no rules around it. The tests share no state: the one that needs a file writes
 * it in its own temporary folder.
 */
#include "agent/workspace/IgnoreRules.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorlai;

namespace {

// One row of the table. The lines stand in file order, which matters because a later line can
// overturn an earlier one.
struct Case {
    QStringList lines;
    QString path;
    bool isDirectory;
    bool ignored;
};

TEST(IgnoreRules, Decisions) {
    const std::vector<Case> cases{
        {{}, QStringLiteral("src/node_modules/x.js"), false, true},
        {{}, QStringLiteral("a/b/build"), false, true},
        {{}, QStringLiteral(".DS_Store"), false, true},
        {{QStringLiteral("!build"), QStringLiteral("!.DS_Store")}, QStringLiteral("build"), false, true},
        {{}, QStringLiteral("Build"), true, false},
        {{}, QString(), true, false},
        {{QStringLiteral("*.log")}, QStringLiteral("app.log"), false, true},
        {{QStringLiteral("*.log")}, QStringLiteral("logs/app.log"), false, true},
        {{QStringLiteral("/*.log")}, QStringLiteral("app.log"), false, true},
        {{QStringLiteral("/*.log")}, QStringLiteral("logs/app.log"), false, false},
        {{QStringLiteral("tmp/")}, QStringLiteral("tmp"), true, true},
        {{QStringLiteral("tmp/")}, QStringLiteral("tmp/a/b.txt"), false, true},
        {{QStringLiteral("tmp/")}, QStringLiteral("tmp"), false, false},
        {{QStringLiteral("docs/*.md")}, QStringLiteral("docs/a.md"), false, true},
        {{QStringLiteral("docs/*.md")}, QStringLiteral("docs/sub/a.md"), false, false},
        {{QStringLiteral("docs/*.md")}, QStringLiteral("x/docs/a.md"), false, false},
        {{QStringLiteral("*.log"), QStringLiteral("!keep.log")}, QStringLiteral("keep.log"), false, false},
        {{QStringLiteral("!keep.log"), QStringLiteral("*.log")}, QStringLiteral("keep.log"), false, true},
        {{QStringLiteral("logs/"), QStringLiteral("!logs/keep.txt")},
         QStringLiteral("logs/keep.txt"),
         false,
         false},
        {{QStringLiteral("logs/"), QStringLiteral("!logs/keep.txt")},
         QStringLiteral("logs/other.txt"),
         false,
         true},
        {{QStringLiteral("logs/"), QStringLiteral("!logs/keep.txt")}, QStringLiteral("logs"), true, true},
        {{QStringLiteral("**/foo")}, QStringLiteral("lib/x/foo"), false, true},
        {{QStringLiteral("**/foo")}, QStringLiteral("foo"), false, false},
        {{QStringLiteral("  # comment")}, QStringLiteral("# comment"), false, false},
        {{QStringLiteral("\\#file")}, QStringLiteral("#file"), false, true},
        {{QStringLiteral("secret.txt  ")}, QStringLiteral("a/secret.txt"), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.lines.join(QStringLiteral(" | ")) + QStringLiteral(" -> ") + c.path).toStdString());
        EXPECT_EQ(IgnoreRules::parse(c.lines).isIgnored(c.path, c.isDirectory), c.ignored);
    }
}

TEST(IgnoreRules, ParsingMarkers) {
    // A marker with no name after it gives no rule at all.
    EXPECT_TRUE(IgnoreRules::parse({QStringLiteral("!"), QStringLiteral("/"), QStringLiteral("   ")})
                    .rules()
                    .empty());
    const auto rules =
        IgnoreRules::parse({QStringLiteral("!/a/b/"), QStringLiteral("\\!x"), QStringLiteral("c/")}).rules();
    ASSERT_EQ(rules.size(), 3u);
    // Markers are taken off the pattern and kept as flags: !/a/b/ leaves a/b with all three set. A
    // backslash makes the ! part of the name, and c/ sets just the middle flag, for folders.
    EXPECT_EQ(rules[0], (IgnoreRules::Rule{QStringLiteral("a/b"), true, true, true}));
    EXPECT_EQ(rules[1], (IgnoreRules::Rule{QStringLiteral("!x"), false, false, false}));
    EXPECT_EQ(rules[2], (IgnoreRules::Rule{QStringLiteral("c"), false, true, false}));
}

TEST(IgnoreRules, LoadsOnlyValidUtf8RootFile) {
    QTemporaryDir dir;
    QFile file(dir.path() + QStringLiteral("/.gitignore"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The first line ends in CRLF: if the \r stayed in the pattern, a/b.tmp would not match.
    file.write("*.tmp\r\n/out2\n");
    file.close();
    const IgnoreRules rules = IgnoreRules::load(dir.path());
    EXPECT_TRUE(rules.isIgnored(QStringLiteral("a/b.tmp"), false));
    EXPECT_TRUE(rules.isIgnored(QStringLiteral("out2"), true));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // These two bytes can't occur in UTF-8. They cost the whole file, so the valid *.tmp before
    // them gives no rule either.
    file.write("*.tmp\n\xff\xfe\n");
    file.close();
    EXPECT_TRUE(IgnoreRules::load(dir.path()).rules().empty());
    EXPECT_TRUE(IgnoreRules::load(dir.path() + QStringLiteral("/missing")).rules().empty());
}

TEST(GlobMatches, Forms) {
    // Between slashes, ** can also stand for no folder.
    EXPECT_TRUE(globMatches(QStringLiteral("src/**/*.ts"), QStringLiteral("src/a.ts")));
    EXPECT_TRUE(globMatches(QStringLiteral("src/**/*.ts"), QStringLiteral("src/x/y/a.ts")));
    EXPECT_TRUE(globMatches(QStringLiteral("foo/**"), QStringLiteral("foo/a/b")));
    EXPECT_FALSE(globMatches(QStringLiteral("foo/**"), QStringLiteral("foo")));
    // The glob has to match the whole path here, while the ignore line *.log above also finds
    // logs/app.log.
    EXPECT_FALSE(globMatches(QStringLiteral("*.ts"), QStringLiteral("src/a.ts")));
    EXPECT_TRUE(globMatches(QStringLiteral("*.env"), QStringLiteral(".env")));
    EXPECT_FALSE(globMatches(QStringLiteral("*.TS"), QStringLiteral("a.ts")));
}

} // namespace
