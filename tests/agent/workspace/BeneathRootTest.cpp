/*
 * Checks that BeneathRoot writes and opens files without being led out of a folder by links. The
 * first test covers plain writing: parent folders, replaced content and permissions. The
 * parameterised tests then run once for each link walk and use a second temporary folder as the
 * outside that must stay untouched. Refusals are judged both by the error and by what is found on
 * disk afterwards.
 */
#include "agent/workspace/BeneathRoot.h"

#include "agent/workspace/LinkWalk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorlai;

namespace {

// Returns empty bytes for a file that cannot be opened too, so the comparisons below use non-empty
// text.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(BeneathRoot, WritesCreatingFoldersAndKeepsPermissions) {
    QTemporaryDir dir;
    const QString root = dir.path();
    BeneathRoot::writeFile(root, QStringLiteral("a/b/c.txt"), "one");
    EXPECT_EQ(contents(root + QStringLiteral("/a/b/c.txt")), QByteArray("one"));
    ::chmod(QFile::encodeName(root + QStringLiteral("/a/b/c.txt")).constData(), 0750);
    // The file now has mode 0750, which a new file would not get by default; replacing the content
    // must carry it over.
    BeneathRoot::writeFile(root, QStringLiteral("a/b/c.txt"), "two");
    EXPECT_EQ(contents(root + QStringLiteral("/a/b/c.txt")), QByteArray("two"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(root + QStringLiteral("/a/b/c.txt")).constData(), &info), 0);
    // The mask drops the file type and keeps the permission bits along with setuid, setgid and
    // sticky.
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    // Hidden entries are listed as well, so a helper file left beside the target by either write
    // would show.
    EXPECT_EQ(
        QDir(root + QStringLiteral("/a/b")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{QStringLiteral("c.txt")});
}

// Through openat2 and through the walk of kernels without it.
class BeneathRootLinks : public ::testing::TestWithParam<test::LinkWalk> {
    // As a member it is built before the test body and destroyed after it, so the walk holds for
    // the whole test.
    test::ScopedLinkWalk m_walk{GetParam()};
};

TEST_P(BeneathRootLinks, NeverFollowsLinks) {
    QTemporaryDir dir;
    QTemporaryDir outside;
    const QString root = dir.path();
    QFile::link(outside.path(), root + QStringLiteral("/out"));
    try {
        BeneathRoot::writeFile(root, QStringLiteral("out/x.txt"), "x");
        ADD_FAILURE() << "wrote through a link";
    } catch (const BeneathRootError& error) {
        // Linux reports a barred link as ELOOP, or as ENOTDIR where a folder was asked for, so
        // either is accepted.
        EXPECT_TRUE(error.errorNumber() == ELOOP || error.errorNumber() == ENOTDIR) << error.errorNumber();
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Could not create folder out: ")));
    }
    EXPECT_FALSE(QFileInfo::exists(outside.path() + QStringLiteral("/x.txt")));

    // A link at the file's own name is replaced, not written through.
    QFile target(outside.path() + QStringLiteral("/target.txt"));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("keep");
    target.close();
    QFile::link(target.fileName(), root + QStringLiteral("/file.txt"));
    BeneathRoot::writeFile(root, QStringLiteral("file.txt"), "new");
    // The outside file keeps its text, while the name inside the root becomes a regular file.
    EXPECT_EQ(contents(target.fileName()), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo(root + QStringLiteral("/file.txt")).isSymLink());
    EXPECT_EQ(contents(root + QStringLiteral("/file.txt")), QByteArray("new"));
    // Leaving through ".." is refused as well, with no link involved.
    EXPECT_THROW(BeneathRoot::writeFile(root, QStringLiteral("../escape.txt"), "x"), BeneathRootError);
}

// A folder of the path swapped for a link after it was checked, for the readers.
TEST_P(BeneathRootLinks, OpensNoPathThroughALink) {
    QTemporaryDir dir;
    QTemporaryDir outside;
    // Both paths are made canonical so that the only links in them are the ones created here. A
    // linked temporary folder would otherwise spoil the plain open at the end.
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    const QString elsewhere = QFileInfo(outside.path()).canonicalFilePath();
    QFile secret(elsewhere + QStringLiteral("/secret"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.close();
    ASSERT_TRUE(QFile::link(elsewhere, root + QStringLiteral("/folder")));
    ASSERT_TRUE(QFile::link(secret.fileName(), root + QStringLiteral("/file")));
    // The link is in turn a folder in the middle of the path, a file at its end and a folder at
    // its end.
    for (const char* path : {"/folder/secret", "/file", "/folder"}) {
        SCOPED_TRACE(path);
        const int fd = BeneathRoot::openWithoutLinks(root + QString::fromLatin1(path), O_RDONLY);
        // Close runs only after an unexpected success, so the errno of a failed open is still
        // intact below.
        if (fd >= 0)
            ::close(fd);
        EXPECT_LT(fd, 0);
        EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
    }
    // Opens the same file by its direct path, which shows that the refusals above came from the
    // links and not from the file.
    const int plain = BeneathRoot::openWithoutLinks(secret.fileName(), O_RDONLY);
    EXPECT_GE(plain, 0) << "a path without links opens";
    if (plain >= 0)
        ::close(plain);
}

// The last argument names each run after its walk, so a failure tells which one broke.
INSTANTIATE_TEST_SUITE_P(Walks, BeneathRootLinks,
                         ::testing::Values(test::LinkWalk::openat2, test::LinkWalk::plain),
                         [](const auto& info) { return test::linkWalkName(info.param); });

} // namespace
