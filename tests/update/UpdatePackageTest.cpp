/*
 * Builds small packages in memory, unpacks them into a temporary folder and checks what ends up on
 * disk. Every test goes through unpackEntries, which writes the archive, runs
 * UpdatePackage::unpack and keeps the error text, if any, beside the folder. The tests then look
 * at three things: a good package arrives whole, an unpacked tree can be removed whatever modes it
 * carries, and a hostile entry is refused without touching anything outside the stage folder.
 */
#include "update/UpdatePackage.h"
#include "update/UpdateFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <unistd.h>

namespace quorlai::test {
namespace {

// Unpacks a package made of `entries` into <root>/stage, with a sibling folder a bad entry would hit.
struct Unpacked {
    QTemporaryDir root;
    // Empty when unpacking succeeded.
    std::optional<QString> error;
    QString stage() const { return root.filePath("stage"); }
    QString outside() const { return root.filePath("outside"); }
};

std::unique_ptr<Unpacked> unpackEntries(const std::vector<PackageEntry>& entries) {
    auto result = std::make_unique<Unpacked>();
    // Made beforehand so that an escaping write has a real folder to land in; otherwise it could
    // fail merely because the parent is missing and pass for a refusal.
    QDir().mkpath(result->outside());
    QFile package(result->root.filePath("package.tar.gz"));
    package.open(QIODevice::WriteOnly);
    package.write(makeTarGz(entries));
    package.close();
    // Only UpdatePackageError becomes a result; any other exception reaches gtest and fails the
    // test.
    try {
        UpdatePackage::unpack(package.fileName(), result->stage());
    } catch (const UpdatePackageError& error) {
        result->error = error.message();
    }
    return result;
}

TEST(UpdatePackageTest, AnAppFolderIsUnpackedWithItsInnerLinks) {
    const auto result = unpackEntries(appEntries("id", "2.0.0"));
    ASSERT_FALSE(result->error) << result->error->toStdString();
    const QFileInfo program(result->stage() + "/quorlai");
    EXPECT_TRUE(program.isFile() && program.isExecutable());
    const QFileInfo link(result->stage() + "/lib/libquorlai.so");
    EXPECT_TRUE(link.isSymLink());
    EXPECT_EQ(link.canonicalFilePath(), QFileInfo(result->stage() + "/lib/libquorlai.so.2").canonicalFilePath());
}

// Gives the whole tree under `path` (not following links) to `uid`.
void giveTree(const QString& path, uid_t uid) {
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), uid, uid), 0);
    // isDir() follows links, so the link test comes first and keeps the walk inside the tree.
    if (QFileInfo(path).isSymLink() || !QFileInfo(path).isDir())
        return;
    // Hidden and System bring in dot files and dangling links, which the default listing leaves
    // out.
    for (const QString& child : QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                                     QDir::System))
        giveTree(path + "/" + child, uid);
}

// Folders the package made read-only or closed are removed too, by an ordinary user (root, which passes
// any permission, checks as nobody).
TEST(UpdatePackageTest, AFolderWithReadOnlyFoldersIsRemoved) {
    const auto result = unpackEntries({{"app.json", "{}"},
                                       {"shut/", {}, AE_IFDIR, 0555},
                                       {"shut/file", "x"},
                                       {"shut/sealed/", {}, AE_IFDIR, 0000},
                                       {"shut/sealed/deep", "y"}});
    ASSERT_FALSE(result->error) << result->error->toStdString();
    // The file sits in a 0555 folder listed before it, so this shows the mode did not stop later
    // entries from being written.
    ASSERT_TRUE(QFileInfo::exists(result->stage() + "/shut/file"));
    const bool asRoot = ::geteuid() == 0;
    constexpr uid_t nobody = 65534;
    // setfsuid changes only the identity used for file access and takes root's permission override
    // with it. The effective user stays root, which is what allows the switch back afterwards.
    if (asRoot) {
        giveTree(result->root.path(), nobody);
        ::setfsuid(nobody);
    }
    UpdatePackage::removeUnpacked(result->stage());
    const bool removed = !QFileInfo::exists(result->stage());
    if (asRoot) {
        ::setfsuid(0);
        giveTree(result->root.path(), 0);
    }
    EXPECT_TRUE(removed);
}

TEST(UpdatePackageTest, EntriesThatReachOutOfTheFolderAreRefused) {
    const PackageEntry app{"app.json", "{}"};
    // Each row starts with the same plain app.json, so the entries after it make the difference.
    // In "lib/../../outside/evil" the first ".." cancels lib and the second leaves stage, ending
    // at <root>/outside/evil.
    const struct {
        const char* name;
        // "here/../outside" looks harmless as text, but here points to ".", so following it gives
        // <root>/outside. The up link stays inside stage, yet writing through it is refused as
        // well.
        std::vector<PackageEntry> entries;
        // Null means the entry must be refused, with any message.
        const char* error;
    } cases[] = {
        {"dot-dot path", {app, {"../outside/evil", "x"}}, "the package holds a path that leaves its folder"},
        {"inner dot-dot", {app, {"lib/../../outside/evil", "x"}}, "the package holds a path that leaves its folder"},
        {"absolute path", {app, {"/tmp/quorlai-evil", "x"}}, "the package holds an absolute path"},
        {"absolute link", {app, {"etc", {}, AE_IFLNK, 0777, "/etc"}}, "the package holds a link that leaves its folder"},
        {"link up", {app, {"up", {}, AE_IFLNK, 0777, "../outside"}}, "the package holds a link that leaves its folder"},
        {"link through a link",
         {app, {"here", {}, AE_IFLNK, 0777, "."}, {"away", {}, AE_IFLNK, 0777, "here/../outside"}},
         "the package holds a link that leads through another link"},
        {"write through a link",
         {app, {"up", {}, AE_IFLNK, 0777, "lib"}, {"lib/", {}, AE_IFDIR, 0755}, {"up/evil", "x"}}, nullptr},
        {"hard link out", {app, {"hard", {}, AE_IFREG, 0644, "../outside/target", true}},
         "the package holds a path that leaves its folder"},
        {"device node", {app, {"null", {}, AE_IFCHR, 0666}}, "the package holds a device, FIFO or socket"},
        {"fifo", {app, {"pipe", {}, AE_IFIFO, 0644}}, "the package holds a device, FIFO or socket"},
        {"setuid", {app, {"quorlai", "x", AE_IFREG, 04755}}, "the package holds a file with a setuid or setgid bit"},
        {"setgid folder", {app, {"lib/", {}, AE_IFDIR, 02755}},
         "the package holds a file with a setuid or setgid bit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = unpackEntries(c.entries);
        ASSERT_TRUE(result->error);
        if (c.error) {
            EXPECT_EQ(*result->error, c.error);
        }
        // Checked as well as the error, since a refusal that comes after the write would still be
        // a failure.
        EXPECT_TRUE(QDir(result->outside()).isEmpty());
        EXPECT_FALSE(QFileInfo::exists("/tmp/quorlai-evil"));
    }
}

} // namespace
} // namespace quorlai::test
