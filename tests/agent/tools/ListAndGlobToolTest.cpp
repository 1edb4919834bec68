/*
 * Checks the folder listing and the glob search over project trees written by each test, comparing
 * answer, summary and failure text word for word. The two tools share a fixture because they face
 * the same questions: which paths are ignored, where a long answer is cut, and what happens at the
 * edge of the project. The tests fill the folder, run a tool and read its text. The size format is
 * tested by itself, without a project.
 */
#include "ToolTestSupport.h"
#include "agent/tools/GlobTool.h"
#include "agent/tools/ListDirectoryTool.h"

using namespace quorlai;
using quorlai::test::ProjectFixture;

namespace {

class ListAndGlobTest : public ProjectFixture {
protected:
    ListDirectoryTool list{QStringLiteral("list_directory"), QStringLiteral("List.")};
    GlobTool glob{QStringLiteral("glob"), QStringLiteral("Glob.")};

    ToolOutput globFor(const QString& pattern) {
        return run(glob, JSONValue::object({{"pattern", pattern}}));
    }
};

TEST_F(ListAndGlobTest, ListsFoldersFirstWithSizes) {
    write(QStringLiteral("b.txt"), QByteArray(10, 'b'));
    write(QStringLiteral("A.md"), QByteArray(2048, 'a'));
    mkdir(QStringLiteral("lib"));
    mkdir(QStringLiteral("Docs"));
    write(QStringLiteral(".env"), "SECRET=1");
    mkdir(QStringLiteral("node_modules/x"));
    const ToolOutput output = run(list, JSONValue::object({}));
    // Folders come before files, whatever order they were created in. The .env file and
    // node_modules are missing from the rows and from the counts in the summary alike.
    EXPECT_EQ(output.content, QStringLiteral(".\n  Docs/\n  lib/\n  A.md (2KB)\n  b.txt (10B)"));
    EXPECT_EQ(output.summary, QStringLiteral("Listed . (2 dir, 2 files)"));
}

TEST_F(ListAndGlobTest, EmptyAfterIgnoring) {
    // Both folders exist on disk but are ignored, so the listing counts as empty and its sentence
    // says why.
    mkdir(QStringLiteral("node_modules"));
    mkdir(QStringLiteral(".git"));
    const ToolOutput output = run(list, JSONValue::object({{"path", ""}}));
    EXPECT_EQ(output.content, QStringLiteral(". is empty (after ignoring build and dependency paths)."));
    EXPECT_EQ(output.summary, QStringLiteral("Listed . (0 dir, 0 files)"));
}

TEST_F(ListAndGlobTest, TruncatesAt500Entries) {
    // 501 files are one more than the listing shows. The rows stop at 500, while the summary still
    // gives the full 501.
    for (int i = 0; i < 501; ++i)
        write(QStringLiteral("many/f%1").arg(i, 3, 10, QLatin1Char('0')), "");
    const ToolOutput output = run(list, JSONValue::object({{"path", "many"}}));
    EXPECT_EQ(output.content.count(QStringLiteral("\n  f")), 500);
    EXPECT_TRUE(output.content.endsWith(
        QStringLiteral("\n  ... truncated at 500 entries. Use glob for a targeted search.")));
    EXPECT_EQ(output.summary, QStringLiteral("Listed many (0 dir, 501 files)"));
}

TEST_F(ListAndGlobTest, ListFailures) {
    write(QStringLiteral("src"), "a file");
    EXPECT_EQ(failure(list, JSONValue::object({{"path", "src"}})),
              QStringLiteral("'src' is not a directory."));
    EXPECT_EQ(failure(list, JSONValue::object({{"path", "missing/x"}})),
              QStringLiteral("No such file or directory: 'missing/x'."));
    EXPECT_EQ(failure(list, JSONValue::object({{"path", "/"}})),
              QStringLiteral("Path '/' is outside the open project folder and cannot be accessed."));
}

TEST(FormatFileSize, Boundaries) {
    EXPECT_EQ(ListDirectoryTool::formatFileSize(0), QStringLiteral("0B"));
    EXPECT_EQ(ListDirectoryTool::formatFileSize(1023), QStringLiteral("1023B"));
    EXPECT_EQ(ListDirectoryTool::formatFileSize(1024), QStringLiteral("1KB"));
    // Kilobytes are cut, not rounded: 1048575 / 1024 is just under 1024 and shows as 1023KB. One
    // byte more changes the unit to megabytes, which carry one decimal.
    EXPECT_EQ(ListDirectoryTool::formatFileSize(1048575), QStringLiteral("1023KB"));
    EXPECT_EQ(ListDirectoryTool::formatFileSize(1048576), QStringLiteral("1.0MB"));
    EXPECT_EQ(ListDirectoryTool::formatFileSize(1572864), QStringLiteral("1.5MB"));
}

TEST_F(ListAndGlobTest, GlobMatchesNamesOrPaths) {
    write(QStringLiteral("package.json"), "{}");
    write(QStringLiteral("config/app.json"), "{}");
    // This file and the next three entries end in .json but must not be found: one in a dependency
    // folder, one in a hidden folder, one hidden file, and a folder, since glob reports files
    // only.
    write(QStringLiteral("node_modules/dep/package.json"), "{}");
    write(QStringLiteral(".hidden/x.json"), "{}");
    write(QStringLiteral(".env.json"), "{}");
    mkdir(QStringLiteral("folder.json"));
    EXPECT_EQ(globFor(QStringLiteral("*.json")).content, QStringLiteral("config/app.json\npackage.json"));
    EXPECT_EQ(globFor(QStringLiteral("*.json")).summary, QStringLiteral("glob '*.json' — 2 matches"));
    EXPECT_EQ(globFor(QStringLiteral("config/*.json")).content, QStringLiteral("config/app.json"));
    EXPECT_EQ(globFor(QStringLiteral("**/*.json")).summary, QStringLiteral("glob '**/*.json' — 1 match"));
    const ToolOutput none = globFor(QStringLiteral("*.rs"));
    EXPECT_EQ(none.content, QStringLiteral("No files match '*.rs'."));
    EXPECT_EQ(none.summary, QStringLiteral("glob '*.rs' — no matches"));
    EXPECT_EQ(failure(glob, JSONValue::object({{"pattern", ""}})),
              QStringLiteral("Required argument 'pattern' was not provided."));
}

TEST_F(ListAndGlobTest, GlobStopsAt300) {
    for (int i = 0; i < 400; ++i)
        write(QStringLiteral("d%1/f%2.txt").arg(i % 7).arg(i), "");
    const ToolOutput output = globFor(QStringLiteral("*.txt"));
    const QStringList lines = output.content.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 301);
    EXPECT_EQ(lines.last(), QStringLiteral("... stopped at 300 matches. Narrow the pattern."));
    // The last line is the notice, so it is kept out of the sort check, which covers the 300
    // paths.
    EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end() - 1));
    EXPECT_EQ(output.summary, QStringLiteral("glob '*.txt' — 300 matches"));
}

TEST_F(ListAndGlobTest, WalkNeverFollowsLinksOutOfTheProject) {
    QTemporaryDir outside;
    QFile secret(outside.path() + QStringLiteral("/secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("token");
    secret.close();
    write(QStringLiteral("real.txt"), "x");
    QFile::link(outside.path(), pathOf(QStringLiteral("linkdir")));
    QFile::link(secret.fileName(), pathOf(QStringLiteral("link.txt")));
    // Unlike the two links above, this one points inside the project. It is reported under the
    // path of its target, which is why real.txt appears twice below, while the links to the
    // outside add nothing.
    QFile::link(pathOf(QStringLiteral("real.txt")), pathOf(QStringLiteral("alias.txt")));
    EXPECT_EQ(globFor(QStringLiteral("*.txt")).content, QStringLiteral("real.txt\nreal.txt"));
}

} // namespace
