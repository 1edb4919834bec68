/*
 * Checks the rule that decides whether a path lies in the open project folder and which absolute
 * path it becomes. The fixture builds a real tree with links leading out of the root and back into
 * it; resolve then either returns a path under the root or throws WorkspaceScopeError. Other tests
 * take the parts alone: pathIsWithin on plain text, the error sentences, and the extra readable
 * roots of ToolContext.
 */
#include "agent/workspace/WorkspaceScope.h"

#include "agent/tools/AgentTool.h"
#include "agent/tools/ReadOnlyCommandClassifier.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorlai;

namespace {

// Builds a new tree for each test: app holds src and two links, with outside and app2 beside it.
// The path of app2 begins with the text of app's, which would fool a comparison by prefix.
class WorkspaceScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_base.isValid());
        // Expected paths are built from base, so it must be free of links: resolve returns
        // resolved paths, and the temporary folder may itself be reached through a link.
        base = QFileInfo(m_base.path()).canonicalFilePath();
        root = base + QStringLiteral("/app");
        QDir().mkpath(root + QStringLiteral("/src"));
        QDir().mkpath(base + QStringLiteral("/outside"));
        QDir().mkpath(base + QStringLiteral("/app2"));
        // escape must be refused because it leads out of the root; inner must be accepted and
        // reported as src.
        QFile::link(base + QStringLiteral("/outside"), root + QStringLiteral("/escape"));
        QFile::link(root + QStringLiteral("/src"), root + QStringLiteral("/inner"));
    }

    // Lets WorkspaceScopeError through, so a test that expects a refusal catches it itself.
    QString resolved(const QString& path) const { return WorkspaceScope(root).resolve(path); }

    QTemporaryDir m_base;
    QString base;
    QString root;
};

TEST_F(WorkspaceScopeTest, ResolvesPathsInsideTheRoot) {
    struct Case {
        QString path;
        QString expected; // relative to the root; "" for the root itself
    };
    // Blanks around a path are trimmed, and a blank path means the root. Missing parts are kept,
    // so a file still to be created resolves too. In escape/../src the .. is folded as text before
    // the link is followed; following escape first would end at base/src, outside the root.
    const std::vector<Case> cases{
        {QString(), QString()},
        {QStringLiteral("   "), QString()},
        {QStringLiteral("."), QString()},
        {QStringLiteral("./"), QString()},
        {QStringLiteral("./src/../src/a.txt"), QStringLiteral("/src/a.txt")},
        {QStringLiteral("  src/a.txt\n"), QStringLiteral("/src/a.txt")},
        {QStringLiteral("new/dir/file.txt"), QStringLiteral("/new/dir/file.txt")},
        {QStringLiteral("inner/a.txt"), QStringLiteral("/src/a.txt")},
        {QStringLiteral("escape/../src"), QStringLiteral("/src")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(resolved(c.path), root + c.expected);
    }
    EXPECT_EQ(resolved(root + QStringLiteral("/src/./b")), root + QStringLiteral("/src/b"));
}

TEST_F(WorkspaceScopeTest, RefusesPathsThatLeaveTheRoot) {
    // The link escape is refused by itself and not just for what lies below it, as its target is
    // what counts. src/../../app2 starts inside the root and still ends beside it.
    const QStringList paths{QStringLiteral("../secret.txt"),  QStringLiteral(" ../secret.txt "),
                            QStringLiteral("/etc/hosts"),     QStringLiteral("escape/x.txt"),
                            QStringLiteral("escape"),         QStringLiteral("~/x"),
                            base + QStringLiteral("/app2/x"), QStringLiteral("src/../../app2")};
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        try {
            resolved(path);
            // Reached only when nothing was thrown; without it a path that got through would pass
            // the test.
            ADD_FAILURE() << "resolved";
        } catch (const WorkspaceScopeError& error) {
            EXPECT_EQ(error.kind(), WorkspaceScopeError::Kind::escapesWorkspace);
            // The message quotes the path as it was given, blanks included, not the trimmed or
            // resolved form.
            EXPECT_EQ(error.message(),
                      QStringLiteral("Path '%1' is outside the open project folder and cannot be "
                                     "accessed.")
                          .arg(path));
        }
    }
}

TEST_F(WorkspaceScopeTest, TildeExpandsToTheHomeFolder) {
    const WorkspaceScope home(QDir::homePath());
    // Compared with home.root() and not with homePath(), since the root has its links resolved and
    // the home path may contain one.
    EXPECT_EQ(home.resolve(QStringLiteral("~/notes.txt")), home.root() + QStringLiteral("/notes.txt"));
    EXPECT_EQ(expandingTilde(QStringLiteral("~")), QDir::homePath());
}

TEST_F(WorkspaceScopeTest, RootReachedThroughALinkIsResolved) {
    QFile::link(root, base + QStringLiteral("/link-to-app"));
    const WorkspaceScope scope(base + QStringLiteral("/link-to-app/./"));
    EXPECT_EQ(scope.root(), root);
    EXPECT_EQ(scope, WorkspaceScope(root));
    // By its text this path lies beside the root. It is accepted because links are resolved before
    // the comparison.
    EXPECT_EQ(scope.resolve(base + QStringLiteral("/link-to-app/src")), root + QStringLiteral("/src"));
}

TEST_F(WorkspaceScopeTest, RelativePaths) {
    const WorkspaceScope scope(root);
    // The root itself comes out as a dot, not as an empty string.
    EXPECT_EQ(scope.relativePath(root), QStringLiteral("."));
    EXPECT_EQ(scope.relativePath(root + QStringLiteral("/src/a.txt")), QStringLiteral("src/a.txt"));
    EXPECT_EQ(scope.relativePath(root + QStringLiteral("/inner/a.txt")), QStringLiteral("src/a.txt"));
    // A path outside the root is not refused here but comes back absolute. The expected side is
    // resolved as well, because /tmp is a link on some systems.
    EXPECT_EQ(scope.relativePath(QStringLiteral("/tmp/../tmp/x")),
              resolvingSymlinks(QStringLiteral("/tmp/x")));
}

TEST_F(WorkspaceScopeTest, LinksAreFollowedAsTheKernelFollowsThem) {
    // A ".." in a link's target leaves the folder the link led to: here the outside folder's parent.
    QFile secret(base + QStringLiteral("/secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    // Folded as text, this target would be secret.txt inside the root. Followed step by step,
    // escape leads to base/outside and the .. from there to base.
    QFile::link(QStringLiteral("escape/../secret.txt"), root + QStringLiteral("/up"));
    EXPECT_EQ(resolvingSymlinks(root + QStringLiteral("/up")), base + QStringLiteral("/secret.txt"));
    EXPECT_THROW(resolved(QStringLiteral("up")), WorkspaceScopeError);

    // A loop fails instead of losing the rest of the path.
    QFile::link(QStringLiteral("b"), root + QStringLiteral("/a"));
    QFile::link(QStringLiteral("a"), root + QStringLiteral("/b"));
    // The loop stands at the end of the path, in its middle, and behind a .. that has to be folded
    // first.
    for (const QString& path :
         {QStringLiteral("a"), QStringLiteral("a/x/y.txt"), QStringLiteral("src/../b/z")}) {
        SCOPED_TRACE(path.toStdString());
        try {
            resolved(path);
            ADD_FAILURE() << "resolved";
        } catch (const WorkspaceScopeError& error) {
            EXPECT_EQ(error.kind(), WorkspaceScopeError::Kind::linkLoop);
            EXPECT_EQ(
                error.message(),
                QStringLiteral("Path '%1' cannot be resolved: it leads through a loop of symbolic links.")
                    .arg(path));
        }
    }
    EXPECT_EQ(resolvingSymlinks(root + QStringLiteral("/a/x/y.txt")), root + QStringLiteral("/a/x/y.txt"));

    // A link whose target is missing: the scope judges the target, and the link stays a link for the
    // read-only test, which refuses it.
    QFile::link(QStringLiteral("missing.txt"), root + QStringLiteral("/dangling"));
    QFile::link(base + QStringLiteral("/outside/missing.txt"), root + QStringLiteral("/dangling-out"));
    EXPECT_EQ(resolved(QStringLiteral("dangling")), root + QStringLiteral("/missing.txt"));
    // Nothing exists at the target, yet it is refused: where a link points decides, not whether
    // something is there.
    EXPECT_THROW(resolved(QStringLiteral("dangling-out")), WorkspaceScopeError);
    EXPECT_EQ(resolvingSymlinks(root + QStringLiteral("/dangling")), root + QStringLiteral("/dangling"));
    EXPECT_FALSE(isReadOnlyCommand(QStringLiteral("cat dangling"), root, QStringLiteral(".")));
    EXPECT_FALSE(isReadOnlyCommand(QStringLiteral("cat a"), root, QStringLiteral(".")));
    // The counterpart to the two refusals: with the same root and folder, a command on a path that
    // resolves is accepted.
    EXPECT_TRUE(isReadOnlyCommand(QStringLiteral("ls src"), root, QStringLiteral(".")));
}

TEST(PathIsWithin, ComparesWholeComponents) {
    EXPECT_TRUE(pathIsWithin(QStringLiteral("/work/app"), QStringLiteral("/work/app")));
    EXPECT_TRUE(pathIsWithin(QStringLiteral("/work/app/file"), QStringLiteral("/work/app")));
    // /work/app2/x begins with the text /work/app, so a match has to end at a slash or at the end
    // of the path.
    EXPECT_FALSE(pathIsWithin(QStringLiteral("/work/app2/x"), QStringLiteral("/work/app")));
    EXPECT_FALSE(pathIsWithin(QStringLiteral("/work"), QStringLiteral("/work/app")));
    EXPECT_FALSE(pathIsWithin(QStringLiteral("/Work/app/x"), QStringLiteral("/work/app")));
    // The root / already ends in a slash; adding another before comparing would look for // and
    // miss /x.
    EXPECT_TRUE(pathIsWithin(QStringLiteral("/x"), QStringLiteral("/")));
}

TEST(PathIsWithin, DotDotComponentsNeverPassByPrefix) {
    // Both sides count as if their . and .. were folded: /home/u/app/src/.. is /home/u/app and
    // within, while /home/u/app/.. is /home/u and not. Relative paths follow the same rule, so
    // src/../x in src/.. is x in the current folder.
    const std::vector<std::tuple<const char*, const char*, bool>> cases = {
        {"/home/u/app/../etc/passwd", "/home/u/app", false},
        {"/home/u/app/src/../../app2/x", "/home/u/app", false},
        {"/home/u/app/src/../lib/x", "/home/u/app", true},
        {"/home/u/app/./src", "/home/u/app", true},
        {"/home/u/app/src/..", "/home/u/app", true},
        {"/home/u/app/..", "/home/u/app", false},
        {"/home/u/app/x", "/home/u/app/../app", true},
        {"/home/u/app2/x", "/home/u/app/../app", false},
        {"src/../../x", ".", false},
        {"src/../x", "src/..", true},
    };
    for (const auto& [candidate, root, within] : cases)
        EXPECT_EQ(pathIsWithin(QString::fromLatin1(candidate), QString::fromLatin1(root)), within)
            << candidate << " in " << root;
}

TEST(WorkspaceScopeError, Sentences) {
    EXPECT_EQ(WorkspaceScopeError::notFound(QStringLiteral("a")).message(),
              QStringLiteral("No such file or directory: 'a'."));
    EXPECT_EQ(WorkspaceScopeError::notAFile(QStringLiteral(".")).message(),
              QStringLiteral("'.' is not a regular file."));
    EXPECT_EQ(WorkspaceScopeError::notADirectory(QStringLiteral("src")).message(),
              QStringLiteral("'src' is not a directory."));
    // The limit is given in bytes and shown in whole KB: 524288 / 1024 = 512.
    EXPECT_EQ(
        WorkspaceScopeError::tooLarge(QStringLiteral("big"), 524288).message(),
        QStringLiteral("'big' is larger than the 512KB read limit. Read a specific line range instead."));
    // The division drops the remainder, so 1000 bytes show as 0KB.
    EXPECT_EQ(WorkspaceScopeError::tooLarge(QStringLiteral("big"), 1000).message(),
              QStringLiteral("'big' is larger than the 0KB read limit. Read a specific line range instead."));
    EXPECT_EQ(WorkspaceScopeError::notUTF8(QStringLiteral("a.png")).message(),
              QStringLiteral("'a.png' is not valid UTF-8 text and cannot be read as source."));
    EXPECT_EQ(WorkspaceScopeError::noWorkspaceOpen().message(),
              QStringLiteral("No project folder is open. Ask the user to open one first."));
}

TEST_F(WorkspaceScopeTest, ReadableRootsAdmitAbsolutePathsOnly) {
    const QString config = base + QStringLiteral("/outside");
    QFile file(config + QStringLiteral("/x.md"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The folder outside is listed as readable here, so paths in it pass although they lie outside
    // the project.
    ToolContext context{WorkspaceScope(root), {}, {}, {}, QStringList{config}, {}, {}, {}, {}};
    EXPECT_EQ(context.resolveReadablePath(config + QStringLiteral("/x.md")),
              config + QStringLiteral("/x.md"));
    EXPECT_EQ(context.resolveReadablePath(config), config);
    EXPECT_EQ(context.resolveReadablePath(QStringLiteral("src/a")), root + QStringLiteral("/src/a"));
    // The first path is outsides/x, which shares only text with the readable folder. The second
    // names the file accepted above, but a relative path is judged by the project root alone.
    const QStringList refused{config + QStringLiteral("s/x"), QStringLiteral("../outside/x.md"),
                              QStringLiteral("/etc/hosts")};
    for (const QString& path : refused) {
        SCOPED_TRACE(path.toStdString());
        try {
            context.resolveReadablePath(path);
            ADD_FAILURE() << "resolved";
        } catch (const WorkspaceScopeError& error) {
            EXPECT_EQ(error, WorkspaceScopeError::escapesWorkspace(path));
        }
    }
}

} // namespace
