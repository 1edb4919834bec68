#include "agent/tools/GrepTool.h"

#include "ToolTestSupport.h"

#include <sys/stat.h>

using namespace quorlai;
using quorlai::test::ProjectFixture;

namespace {

class GrepToolTest : public ProjectFixture {
protected:
    GrepTool grep{QStringLiteral("grep"), QStringLiteral("Grep.")};

    ToolOutput search(JSONValue::Object arguments) { return run(grep, JSONValue(std::move(arguments))); }
};

TEST_F(GrepToolTest, ReportsMatchingLinesWithPathsAndNumbers) {
    write(QStringLiteral("src/app.ts"), "a\nb\n    let fetchUser = 1;\nd\ne\nf\nfetchUser()\n");
    write(QStringLiteral("lib/b.ts"), "\tfetchUser\r\nnothing\r\n");
    write(QStringLiteral("node_modules/x/fetch.ts"), "fetchUser");
    write(QStringLiteral(".env"), "fetchUser");
    write(QStringLiteral("image.png"), QByteArray("\x89PNG fetchUser\xff", 15));
    write(QStringLiteral("big.txt"), "fetchUser\n" + QByteArray(600 * 1024, 'x'));
    const ToolOutput output = search({{QStringLiteral("pattern"), QStringLiteral("fetchuser")}});
    QStringList lines = output.content.split(QLatin1Char('\n'));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (QStringList{QStringLiteral("lib/b.ts:1: fetchUser"),
                                  QStringLiteral("src/app.ts:3: let fetchUser = 1;"),
                                  QStringLiteral("src/app.ts:7: fetchUser()")}));
    EXPECT_EQ(output.summary, QStringLiteral("grep 'fetchuser' — 3 matches in 2 files"));

    const ToolOutput strict = search({{QStringLiteral("pattern"), QStringLiteral("fetchuser")},
                                      {QStringLiteral("case_sensitive"), QStringLiteral("yes")}});
    EXPECT_EQ(strict.content, QStringLiteral("No matches for /fetchuser/ in 2 files searched."));
    EXPECT_EQ(strict.summary, QStringLiteral("grep 'fetchuser' — no matches"));
    // A CR LF file has one line per line break, and "$" matches at the end of each line.
    EXPECT_EQ(search({{QStringLiteral("pattern"), QStringLiteral("^nothing$")}}).content,
              QStringLiteral("lib/b.ts:2: nothing"));
}

TEST_F(GrepToolTest, IncludeFiltersByNameOrPath) {
    write(QStringLiteral("a.ts"), "hit");
    write(QStringLiteral("src/b.ts"), "hit");
    write(QStringLiteral("README.md"), "hit");
    const auto matches = [&](const QString& include) {
        const ToolOutput output = search(
            {{QStringLiteral("pattern"), QStringLiteral("hit")}, {QStringLiteral("include"), include}});
        QStringList lines = output.content.split(QLatin1Char('\n'));
        std::sort(lines.begin(), lines.end());
        return lines.join(QLatin1Char(','));
    };
    EXPECT_EQ(matches(QStringLiteral("*.ts")), QStringLiteral("a.ts:1: hit,src/b.ts:1: hit"));
    EXPECT_EQ(matches(QStringLiteral("src/*.ts")), QStringLiteral("src/b.ts:1: hit"));
    EXPECT_EQ(matches(QString()), QStringLiteral("No matches for /hit/ in 0 files searched."));
}

TEST_F(GrepToolTest, LongLinesAreCutAndSearchStopsAt200) {
    write(QStringLiteral("long.txt"), "x" + QByteArray(599, 'y'));
    const ToolOutput longLine = search({{QStringLiteral("pattern"), QStringLiteral("^x")}});
    EXPECT_EQ(longLine.content,
              QStringLiteral("long.txt:1: x") + QString(499, QLatin1Char('y')) + QStringLiteral("…"));

    write(QStringLiteral("many.txt"), QByteArray("m\n").repeated(300));
    const ToolOutput many = search({{QStringLiteral("pattern"), QStringLiteral("^m$")}});
    const QStringList lines = many.content.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 201);
    EXPECT_EQ(lines[199], QStringLiteral("many.txt:200: m"));
    EXPECT_EQ(lines[200], QStringLiteral("... stopped at 200 matches. Narrow the pattern or pass include."));
    EXPECT_EQ(many.summary, QStringLiteral("grep '^m$' — 200 matches in 1 file"));
}

TEST_F(GrepToolTest, BadPatterns) {
    write(QStringLiteral("a.txt"), QByteArray(30000, 'a') + "!");
    EXPECT_EQ(failure(grep, JSONValue::object({})),
              QStringLiteral("Required argument 'pattern' was not provided."));
    const QString unbalanced = failure(grep, JSONValue::object({{"pattern", "("}}));
    EXPECT_TRUE(unbalanced.startsWith(
        QStringLiteral("Argument 'pattern' is invalid: not a valid regular expression (")))
        << unbalanced.toStdString();
    EXPECT_TRUE(unbalanced.endsWith(QLatin1Char(')')));
    // Catastrophic backtracking ends with an error instead of hanging the search.
    const QString slow = failure(grep, JSONValue::object({{"pattern", "^(a+)+$"}}));
    EXPECT_TRUE(slow.startsWith(QStringLiteral("Argument 'pattern' is invalid: takes too long to match")))
        << slow.toStdString();
}

// Each line stays under the per-line budget, but together they would take minutes: the whole call
// has a limit, and Stop ends it.
TEST_F(GrepToolTest, TimeLimitCoversTheWholeCallAndStopEndsIt) {
    QByteArray lines;
    for (int index = 0; index < 4000; ++index)
        lines += QByteArray(26, 'a') + "!\n";
    write(QStringLiteral("slow.txt"), lines);
    write(QStringLiteral("pipe-neighbour.txt"), "aaa\n");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pathOf(QStringLiteral("pipe"))).constData(), 0600), 0);

    const QString slow = failure(grep, JSONValue::object({{"pattern", "^(a|aa)+$"}}));
    EXPECT_TRUE(slow.startsWith(QStringLiteral("Argument 'pattern' is invalid: takes too long to match")))
        << slow.toStdString();

    CancellationSource stop;
    stop.cancel();
    ToolContext call = context();
    call.cancellation = stop.token();
    EXPECT_THROW(test::run(grep.execute(JSONValue::object({{"pattern", "aaa"}}), call)), CancelledError);

    // The FIFO is passed over without blocking.
    const ToolOutput found = search({{QStringLiteral("pattern"), QStringLiteral("^aaa$")}});
    EXPECT_EQ(found.content, QStringLiteral("pipe-neighbour.txt:1: aaa"));
}

} // namespace
