#include "agent/workspace/BeneathRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quorlai;

namespace {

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
    BeneathRoot::writeFile(root, QStringLiteral("a/b/c.txt"), "two");
    EXPECT_EQ(contents(root + QStringLiteral("/a/b/c.txt")), QByteArray("two"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(root + QStringLiteral("/a/b/c.txt")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    EXPECT_EQ(
        QDir(root + QStringLiteral("/a/b")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{QStringLiteral("c.txt")});
}

TEST(BeneathRoot, NeverFollowsLinks) {
    QTemporaryDir dir;
    QTemporaryDir outside;
    const QString root = dir.path();
    QFile::link(outside.path(), root + QStringLiteral("/out"));
    try {
        BeneathRoot::writeFile(root, QStringLiteral("out/x.txt"), "x");
        ADD_FAILURE() << "wrote through a link";
    } catch (const BeneathRootError& error) {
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
    EXPECT_EQ(contents(target.fileName()), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo(root + QStringLiteral("/file.txt")).isSymLink());
    EXPECT_EQ(contents(root + QStringLiteral("/file.txt")), QByteArray("new"));
    EXPECT_THROW(BeneathRoot::writeFile(root, QStringLiteral("../escape.txt"), "x"), BeneathRootError);
}

} // namespace
