#include "agent/tools/CommandSandbox.h"

#include "OutsideFolder.h"
#include "agent/process/CappedBuffer.h"
#include "agent/process/ChildProcess.h"
#include "agent/process/ChildProcessRun.h"
#include "agent/process/HookRunner.h"
#include "agent/tools/NestedRepositories.h"
#include "agent/tools/RunCommandTool.h"
#include "agent/tools/SandboxStart.h"
#include "agent/tools/SandboxTemporaryFolders.h"
#include "agent/tools/SandboxWalks.h"
#include "agent/tools/ToolChainSettings.h"
#include "agent/workspace/DescriptorsTaken.h"
#include "agent/workspace/LinkWalk.h"
#include "api/Decoding.h"
#include "platform/AppDataFolder.h"
#include "start/UserDefaults.h"
#include "support/TestUtil.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>

namespace quorlai {
namespace {

TEST(CommandSandboxSettingsTest, DenialsAreRecognizedByTheirWording) {
    struct Case {
        int status;
        const char* output;
        bool allowNetwork;
        bool blocked;
    };
    const std::vector<Case> cases{
        {0, "Operation not permitted", false, false},
        {1, "touch: x: Operation Not Permitted", true, true},
        {1, "touch: cannot touch '/etc/x': Read-only file system", true, true},
        {6, "curl: (6) Could not resolve host: example.com", true, false},
        {6, "curl: (6) Could not resolve host: example.com", false, true},
        {1, "connect: Network is unreachable", false, true},
        {1, "npm ERR! code EAI_AGAIN", false, true},
        {1, "tests failed", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(CommandSandboxSettings::looksBlocked(c.status, QString::fromUtf8(c.output), c.allowNetwork),
                  c.blocked);
    }
}

TEST(CommandSandboxSettingsTest, StoredAsJsonWithBothKeysRequired) {
    const nlohmann::json json = CommandSandboxSettings{true, false};
    EXPECT_EQ(json, nlohmann::json::parse(R"({"enabled":true,"allowNetwork":false})"));
    EXPECT_EQ(json.get<CommandSandboxSettings>(), (CommandSandboxSettings{true, false}));
    EXPECT_THROW(nlohmann::json::parse(R"({"enabled":true})").get<CommandSandboxSettings>(), DecodingError);
    EXPECT_THROW(nlohmann::json::parse(R"({"enabled":1,"allowNetwork":true})").get<CommandSandboxSettings>(),
                 DecodingError);
}

TEST(CommandSandboxSettingsTest, UnstoredSwitchesReadAsTheirDefaults) {
    UserDefaults::useTemporaryFileForTesting();
    EXPECT_EQ(CommandSandboxSettings::fromUserDefaults(), (CommandSandboxSettings{false, true}));
    UserDefaults::setValue(QStringLiteral("code.sandboxCommands"), true);
    UserDefaults::setValue(QStringLiteral("code.sandboxAllowNetwork"), false);
    EXPECT_EQ(CommandSandboxSettings::fromUserDefaults(), (CommandSandboxSettings{true, false}));
}

TEST(NestedRepositoriesTest, PlainConfigKeepsOnlyPlainSettings) {
    struct Case {
        const char* config;
        const char* kept;
    };
    const std::vector<Case> cases{
        {"[core]\n\trepositoryformatversion = 0\n\tfsmonitor = ./x\n\tBare = false\n",
         "[core]\n\trepositoryformatversion = 0\n\tBare = false\n"},
        {"[remote \"origin\"]\n\turl = https://h/r.git\n\tuploadpack = ./x\n[branch \"main\"]\n\tremote = "
         "origin\n",
         "[remote \"origin\"]\n\turl = https://h/r.git\n[branch \"main\"]\n\tremote = origin\n"},
        // Whatever does not read plainly goes, and the settings under it.
        {"[core] fsmonitor = ./x\n\tbare = false\n", ""},
        {"[include]\n\tpath = ../evil\n[alias]\n\tst = !sh\n[core \"x\"]\n\tbare = true\n", ""},
        {"[core]\n\tbare = \\\n\tfsmonitor = ./x\n", ""},
        {"[remote]\n\turl = x\n[remote.origin]\n\turl = x\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        EXPECT_EQ(NestedRepositories::plainConfig(c.config), QByteArray(c.kept));
    }
}

int git(const QString& arguments) {
    return std::system(("git " + arguments + " >/dev/null 2>&1").toLocal8Bit().constData());
}

QStringList pathsOf(const NestedRepositories::Snapshot& walk) {
    QStringList list;
    for (const auto& entry : walk.entries)
        list.append(entry.path);
    list.sort();
    return list;
}

void makeFile(const QString& path, const QByteArray& bytes = {}) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Every folder git could take as a repository, in whatever shape git accepts, and no link followed.
TEST(NestedRepositoriesTest, WalkFindsEveryRepositoryGitWouldTake) {
    QTemporaryDir project;
    QTemporaryDir elsewhere;
    const QString root = QFileInfo(project.path()).canonicalFilePath();
    ASSERT_EQ(git(QStringLiteral("init -q '%1'").arg(root)), 0);
    ASSERT_EQ(git(QStringLiteral("init -q '%1/near'").arg(root)), 0);
    ASSERT_EQ(git(QStringLiteral("init -q --bare '%1/fixtures/bare.git'").arg(root)), 0);
    ASSERT_EQ(git(QStringLiteral("init -q '%1/deep/er/still'").arg(root)), 0);
    // A work tree inside a bare repository's folder.
    ASSERT_EQ(git(QStringLiteral("init -q '%1/fixtures/bare.git/inner'").arg(root)), 0);
    ASSERT_EQ(git(QStringLiteral("init -q '%1/other'").arg(elsewhere.path())), 0);
    ASSERT_TRUE(QFile::link(elsewhere.path() + QStringLiteral("/other"), root + QStringLiteral("/linked")));
    // HEAD a link, objects and refs links; HEAD with a commondir; HEAD with objects alone is none.
    QDir().mkpath(root + QStringLiteral("/shapes/linked/store/objects"));
    QDir().mkpath(root + QStringLiteral("/shapes/linked/store/refs"));
    ASSERT_TRUE(QFile::link(QStringLiteral("refs/heads/main"), root + QStringLiteral("/shapes/linked/HEAD")));
    ASSERT_TRUE(
        QFile::link(QStringLiteral("store/objects"), root + QStringLiteral("/shapes/linked/objects")));
    ASSERT_TRUE(QFile::link(QStringLiteral("store/refs"), root + QStringLiteral("/shapes/linked/refs")));
    makeFile(root + QStringLiteral("/shapes/common/HEAD"), "ref:refs/heads/main\n");
    makeFile(root + QStringLiteral("/shapes/common/commondir"), "../../fixtures/bare.git\n");
    makeFile(root + QStringLiteral("/shapes/none/HEAD"), "ref: refs/heads/main\n");
    QDir().mkpath(root + QStringLiteral("/shapes/none/objects"));

    const NestedRepositories::Snapshot all = NestedRepositories::find({root});
    EXPECT_TRUE(all.complete);
    EXPECT_EQ(pathsOf(all), QStringList({root + "/deep/er/still/.git", root + "/fixtures/bare.git",
                                         root + "/fixtures/bare.git/inner/.git", root + "/near/.git",
                                         root + "/shapes/common", root + "/shapes/linked"}));

    // A project folder whose .git git passes over (an empty folder) is a repository by itself.
    QTemporaryDir bare;
    const QString bareRoot = QFileInfo(bare.path()).canonicalFilePath();
    QDir().mkpath(bareRoot + QStringLiteral("/.git"));
    makeFile(bareRoot + QStringLiteral("/HEAD"), "ref: refs/heads/main\n");
    QDir().mkpath(bareRoot + QStringLiteral("/objects"));
    QDir().mkpath(bareRoot + QStringLiteral("/refs"));
    EXPECT_EQ(pathsOf(NestedRepositories::find({bareRoot})), QStringList({bareRoot}));
}

// `work` on a thread of its own without the power to read past permissions, as any user but root
// is: capabilities belong to one thread, so the rest of the tests keep theirs.
template <typename Work> void withoutReadOverride(Work work) {
    std::thread thread([&] {
        if (::geteuid() == 0) {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[2]{};
            ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
            const unsigned dropped = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
            data[0].effective &= ~dropped;
            ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
        }
        work();
    });
    thread.join();
}

// A folder that refuses even its owner is walked all the same (nothing hides in it), and has its
// own mode back afterwards.
TEST(NestedRepositoriesTest, AFolderThatRefusesItsOwnerIsWalkedAndKeepsItsMode) {
    QTemporaryDir project;
    const QString root = QFileInfo(project.path()).canonicalFilePath();
    ASSERT_EQ(git(QStringLiteral("init -q '%1/locked/inner'").arg(root)), 0);
    const QByteArray locked = QFile::encodeName(root + QStringLiteral("/locked"));
    ASSERT_EQ(::chmod(locked.constData(), 0200), 0);
    const auto unlock = qScopeGuard([&] { ::chmod(locked.constData(), 0700); });
    NestedRepositories::Snapshot walk;
    withoutReadOverride([&] {
        // It does refuse the walk's thread.
        const int refused = ::open(locked.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_LT(refused, 0);
        if (refused >= 0)
            ::close(refused);
        walk = NestedRepositories::find({root});
    });
    EXPECT_TRUE(walk.complete);
    EXPECT_EQ(pathsOf(walk), QStringList({root + "/locked/inner/.git"}));
    struct stat info {};
    ASSERT_EQ(::stat(locked.constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0200u);
}

// The private temporary folders that ended runs left behind are removed, whatever modes a command
// left in them and without following their links; one in use or just changed stays.
TEST(SandboxTemporaryFoldersTest, FoldersOfEndedRunsGoAndOnlyThose) {
    QTemporaryDir temporary;
    QTemporaryDir elsewhere;
    const QString base = QFileInfo(temporary.path()).canonicalFilePath();
    makeFile(elsewhere.path() + QStringLiteral("/kept.txt"), "kept");
    const QString ended = base + QStringLiteral("/quorlai-sandbox-ended");
    makeFile(ended + QStringLiteral("/deep/er/file.txt"), "left");
    ASSERT_TRUE(QFile::link(elsewhere.path(), ended + QStringLiteral("/out")));
    makeFile(ended + QStringLiteral("/shut/inner/file.txt"), "left");
    ASSERT_EQ(::chmod(QFile::encodeName(ended + QStringLiteral("/shut/inner")).constData(), 0), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(ended + QStringLiteral("/shut")).constData(), 0500), 0);
    const QString running = base + QStringLiteral("/quorlai-sandbox-running");
    ASSERT_TRUE(QDir().mkpath(running));
    const int held = ::open(QFile::encodeName(running).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const auto release = qScopeGuard([&] { ::close(held); });
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const QString someoneElses = base + QStringLiteral("/another-program");
    ASSERT_TRUE(QDir().mkpath(someoneElses));
    // This process's own folder, made where the others lie.
    const QByteArray savedTemporary = qgetenv("TMPDIR");
    qputenv("TMPDIR", base.toLocal8Bit());
    const QString own = SandboxTemporaryFolders::forProject(elsewhere.path());
    qputenv("TMPDIR", savedTemporary);
    ASSERT_TRUE(own.startsWith(base));

    SandboxTemporaryFolders::removeStale(base, 60);
    EXPECT_TRUE(QFileInfo::exists(ended)) << "changed within the minute";
    withoutReadOverride([&] { SandboxTemporaryFolders::removeStale(base, 0); });
    EXPECT_FALSE(QFileInfo::exists(ended));
    EXPECT_TRUE(QFileInfo::exists(running));
    EXPECT_TRUE(QFileInfo::exists(own));
    EXPECT_TRUE(QFileInfo::exists(someoneElses));
    EXPECT_TRUE(QFileInfo::exists(elsewhere.path() + QStringLiteral("/kept.txt")));
}

// A temporary folder held in memory (a tmpfs) would keep what commands write where no limit of
// theirs counts it: the private folders go to the user's cache on disk then.
TEST(SandboxTemporaryFoldersTest, AMemoryBackedTemporaryFolderIsPassedOver) {
    // In the build folder, which lies on disk.
    QTemporaryDir cache(QDir::currentPath() + QStringLiteral("/cache-XXXXXX"));
    const QByteArray savedTemporary = qgetenv("TMPDIR");
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    const auto restore = qScopeGuard([&] {
        qputenv("TMPDIR", savedTemporary);
        qputenv("XDG_CACHE_HOME", savedCache);
    });
    qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
    struct statfs shm {};
    ASSERT_EQ(::statfs("/dev/shm", &shm), 0);
    ASSERT_EQ(shm.f_type, TMPFS_MAGIC) << "this machine's /dev/shm is not a tmpfs";
    qputenv("TMPDIR", "/dev/shm");
    const QString inMemory = SandboxTemporaryFolders::parentFolder();
    EXPECT_TRUE(inMemory.startsWith(cache.path())) << inMemory.toStdString();
    struct statfs chosen {};
    ASSERT_EQ(::statfs(QFile::encodeName(inMemory).constData(), &chosen), 0);
    EXPECT_NE(chosen.f_type, TMPFS_MAGIC);
}

// A walk that starts from the one before lists only the folders that changed; whatever changed,
// it finds what a full walk finds: a repository made deep in an unchanged tree, a tree moved in,
// a folder completed into a repository, a repository removed.
TEST(NestedRepositoriesTest, WalkFromTheOneBeforeFindsWhatAFullWalkFinds) {
    QTemporaryDir project;
    QTemporaryDir elsewhere;
    const QString root = QFileInfo(project.path()).canonicalFilePath();
    QDir().mkpath(root + QStringLiteral("/a/b/c"));
    // Enough folders that the walk shares them among threads.
    for (int package = 0; package < 200; ++package)
        QDir().mkpath(root + QStringLiteral("/bulk/package-%1/lib").arg(package));
    QDir().mkpath(root + QStringLiteral("/a/shaped/objects"));
    QDir().mkpath(root + QStringLiteral("/a/shaped/refs"));
    ASSERT_EQ(git(QStringLiteral("init -q '%1/old'").arg(root)), 0);
    ASSERT_EQ(git(QStringLiteral("init -q '%1/tree/x/y'").arg(elsewhere.path())), 0);
    const NestedRepositories::Snapshot before = NestedRepositories::find({root});
    EXPECT_EQ(pathsOf(before), QStringList({root + "/old/.git"}));

    ASSERT_EQ(git(QStringLiteral("init -q '%1/a/b/c/new'").arg(root)), 0);
    ASSERT_EQ(git(QStringLiteral("init -q '%1/bulk/package-7/lib/new'").arg(root)), 0);
    ASSERT_EQ(git(QStringLiteral("init -q --bare '%1/bulk/package-150'").arg(root)), 0);
    ASSERT_TRUE(
        QDir().rename(elsewhere.path() + QStringLiteral("/tree"), root + QStringLiteral("/a/b/tree")));
    makeFile(root + QStringLiteral("/a/shaped/HEAD"));
    ASSERT_TRUE(QDir(root + QStringLiteral("/old")).removeRecursively());

    const NestedRepositories::Snapshot after = NestedRepositories::find({root}, &before);
    EXPECT_EQ(pathsOf(after),
              QStringList({root + "/a/b/c/new/.git", root + "/a/b/tree/x/y/.git", root + "/a/shaped",
                           root + "/bulk/package-150", root + "/bulk/package-7/lib/new/.git"}));
    EXPECT_EQ(pathsOf(after), pathsOf(NestedRepositories::find({root})));
    EXPECT_EQ(after.folderCount, NestedRepositories::find({root}).folderCount);
}

// A chain of folders deeper than the descriptors the app may hold hides nothing at its end.
TEST(NestedRepositoriesTest, ARepositoryDeeperThanTheDescriptorsLeftIsFound) {
    QTemporaryDir project;
    const QString root = QFileInfo(project.path()).canonicalFilePath();
    QString deepest = root;
    for (int level = 0; level < 1500; ++level)
        deepest += QStringLiteral("/d");
    ASSERT_TRUE(QDir().mkpath(deepest));
    ASSERT_EQ(git(QStringLiteral("init -q '%1'").arg(deepest)), 0);
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit usual = limit;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 512);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    const NestedRepositories::Snapshot walk = NestedRepositories::find({root});
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &usual), 0);
    EXPECT_TRUE(walk.complete);
    EXPECT_EQ(pathsOf(walk), QStringList({deepest + "/.git"}));
}

// A folder the walk opened but could not list (no descriptor left for the listing) is not taken for an
// empty one: the walk says it is incomplete, and the next walk lists it again and finds a repository made
// below it, though the folder itself did not change. Opens of both kinds, as they use descriptors
// differently.
TEST(NestedRepositoriesTest, AFolderThatCouldNotBeListedIsListedAtTheNextWalk) {
    // No walk of another test's is under way to take descriptors meanwhile.
    SandboxWalks::forgetForTesting();
    for (const test::LinkWalk linkWalk : {test::LinkWalk::openat2, test::LinkWalk::plain}) {
        SCOPED_TRACE(test::linkWalkName(linkWalk));
        const test::ScopedLinkWalk opens(linkWalk);
        QTemporaryDir project;
        const QString root = QFileInfo(project.path()).canonicalFilePath();
        // Branches side by side keep their parent open while one is walked, so a listing below runs out
        // of descriptors where the root's open did not.
        const QStringList branches{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        for (const QString& branch : branches)
            ASSERT_TRUE(QDir().mkpath(root + QLatin1Char('/') + branch + QStringLiteral("/1/2")));
        // The fewest descriptors with which the root opens: some folder then cannot be listed.
        NestedRepositories::Snapshot before;
        for (int left = 1; left <= 8 && before.folderCount == 0; ++left) {
            const test::DescriptorsTaken taken(left);
            before = NestedRepositories::find({root});
        }
        ASSERT_GT(before.folderCount, 0);
        EXPECT_FALSE(before.complete);
        // As if that walk came a while after the folders were made: their times are settled, so the next
        // walk takes the entries of a folder unchanged since from this one.
        before.takenAt += qint64(3600) * 1000000000;

        QStringList made;
        for (const QString& branch : branches) {
            made.append(root + QLatin1Char('/') + branch + QStringLiteral("/1/2/repo/.git"));
            ASSERT_EQ(git(QStringLiteral("init -q '%1/%2/1/2/repo'").arg(root, branch)), 0);
        }
        const NestedRepositories::Snapshot after = NestedRepositories::find({root}, &before);
        EXPECT_TRUE(after.complete);
        EXPECT_EQ(pathsOf(after).join(u'\n').toStdString(), made.join(u'\n').toStdString());
    }
}

// Disarming works on what is there, never through a link a command left in the repository.
TEST(NestedRepositoriesTest, DisarmNeverReachesThroughLinks) {
    QTemporaryDir project;
    QTemporaryDir elsewhere;
    const QString root = QFileInfo(project.path()).canonicalFilePath();
    const QString outside = QFileInfo(elsewhere.path()).canonicalFilePath();
    ASSERT_EQ(
        std::system(QStringLiteral("git init -q '%1/made' >/dev/null").arg(root).toLocal8Bit().constData()),
        0);
    const QString gitFolder = root + QStringLiteral("/made/.git");
    QDir(gitFolder + QStringLiteral("/hooks")).removeRecursively();
    QDir().mkpath(outside + QStringLiteral("/hooks"));
    QFile keep(outside + QStringLiteral("/hooks/keep"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    QFile outsideConfig(outside + QStringLiteral("/config"));
    ASSERT_TRUE(outsideConfig.open(QIODevice::WriteOnly));
    outsideConfig.write("[alias]\n\tst = status\n");
    outsideConfig.close();
    QFile::remove(gitFolder + QStringLiteral("/config"));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/hooks"), gitFolder + QStringLiteral("/hooks")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/config"), gitFolder + QStringLiteral("/config")));

    const NestedRepositories::Snapshot found = NestedRepositories::find({root});
    ASSERT_EQ(found.entries.size(), 1u);
    EXPECT_TRUE(NestedRepositories::disarm(found.entries[0]));
    EXPECT_FALSE(QFileInfo(gitFolder + QStringLiteral("/hooks")).isSymLink());
    EXPECT_FALSE(QFileInfo(gitFolder + QStringLiteral("/config")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/hooks/keep")));
    ASSERT_TRUE(outsideConfig.open(QIODevice::ReadOnly));
    EXPECT_EQ(outsideConfig.readAll(), QByteArray("[alias]\n\tst = status\n"));

    // An entry that changed since it was found is left alone.
    NestedRepositories::Entry stale = found.entries[0];
    stale.inode += 1;
    EXPECT_FALSE(NestedRepositories::disarm(stale));
}

TEST(CommandSandboxTest, WritablePlacesListEachRootUnderBothNamesOnce) {
    QTemporaryDir base;
    const QString real = QFileInfo(base.path()).canonicalFilePath() + QStringLiteral("/real");
    QDir().mkpath(real);
    const QString link = QFileInfo(base.path()).canonicalFilePath() + QStringLiteral("/link");
    QFile::link(real, link);
    const QStringList places = CommandSandbox::writablePlaces(
        {link, QStringLiteral("a/../b/./c"), QStringLiteral("/tmp")}, QStringLiteral("/tmp"));
    EXPECT_EQ(places,
              QStringList({link, real, QDir::currentPath() + QStringLiteral("/b/c"), QStringLiteral("/tmp")}));
    EXPECT_EQ(places.count(QStringLiteral("/tmp")), 1);
    EXPECT_EQ(CommandSandbox::normalizedPath(QStringLiteral("/a/../../b//c/.")), QStringLiteral("/b/c"));
}

// A proxy address reaches a sandboxed command without the password it may carry, whatever the case of
// its name: programs read both spellings.
TEST(CommandSandboxTest, ProxyPasswordsStayOutOfTheEnvironmentWhateverTheNameCase) {
    QProcessEnvironment host;
    const QStringList proxies{QStringLiteral("http_proxy"),  QStringLiteral("https_proxy"),
                              QStringLiteral("all_proxy"),   QStringLiteral("HTTP_PROXY"),
                              QStringLiteral("HTTPS_PROXY"), QStringLiteral("ALL_PROXY")};
    for (const QString& name : proxies)
        host.insert(name, QStringLiteral("http://me:SECRET-%1@proxy.example:3128/").arg(name));
    const QProcessEnvironment sandboxed = CommandSandbox::sandboxEnvironment(host);
    for (const QString& name : proxies) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(sandboxed.value(name).toStdString(), "http://proxy.example:3128/");
    }
}

// Real bubblewrap around real commands. A folder next to the test program stands for "anywhere
// else": it is in none of the writable places.
class SandboxedRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!CommandSandbox::bubblewrapPath())
            GTEST_SKIP() << "bubblewrap is not installed";
        CommandSandbox::resetAvailabilityForTesting();
        if (const auto reason = test::run(CommandSandbox::unavailableReason(false)))
            GTEST_SKIP() << reason->toStdString();
        ASSERT_TRUE(m_project.isValid());
        m_root = QFileInfo(m_project.path()).canonicalFilePath();
        m_outside = test::makeOutsideFolder(QStringLiteral("sandbox-outside-"));
        if (m_outside.isEmpty())
            GTEST_SKIP() << "no folder outside the sandbox's writable places";
        // An empty home keeps the machine's own login profile out of the commands. It lies outside
        // the temporary folders, as a real one does: the sandbox replaces /tmp with a private one.
        m_home = m_outside + QStringLiteral("/home");
        ASSERT_TRUE(QDir().mkpath(m_home));
        m_savedHome = qgetenv("HOME");
        qputenv("HOME", m_home.toLocal8Bit());
    }
    void TearDown() override {
        if (!m_savedHome.isNull())
            qputenv("HOME", m_savedHome);
        if (!m_outside.isEmpty())
            QDir(m_outside).removeRecursively();
    }

    void writeFile(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // A program that leaves a mark when anything runs it; its path.
    QString plantProgram() {
        const QString path = m_root + QStringLiteral("/plant.sh");
        writeFile(path, QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(plantedMark()).toUtf8());
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    QString plantedMark() const { return m_outside + QStringLiteral("/planted-ran"); }

    // The user's own git, outside the sandbox, in a folder of the project: what runs the things
    // a repository's config and hooks name.
    void usersGit(const QString& folder) {
        for (const char* command : {"status", "commit -q --allow-empty -m x"}) {
            const QString line =
                QStringLiteral("cd '%1/%2' && HOME='%3' GIT_CEILING_DIRECTORIES='%4' git %5 >/dev/null 2>&1")
                    .arg(m_root, folder, m_home, QFileInfo(m_root).path(), QLatin1String(command));
            std::system(line.toLocal8Bit().constData());
        }
    }

    RunCommandTool::RunResult runSandboxed(const QString& command, bool allowNetwork) {
        return test::run(RunCommandTool::runProcess(
            command, m_root, CommandSandboxSettings{true, allowNetwork}, {m_root}, 60, {}));
    }

    QTemporaryDir m_project;
    QString m_home;
    QByteArray m_savedHome;
    QString m_root;
    QString m_outside;
};

TEST_F(SandboxedRunTest, WritesOnlyInsideTheWritablePlaces) {
    const auto inside = runSandboxed(QStringLiteral("echo kept > inside.txt && cat inside.txt"), true);
    EXPECT_EQ(inside.exitStatus, 0) << inside.output.toStdString();
    EXPECT_TRUE(inside.sandboxed);
    EXPECT_TRUE(QFileInfo::exists(m_root + QStringLiteral("/inside.txt")));

    const auto outside = runSandboxed(QStringLiteral("touch '%1/escaped.txt'").arg(m_outside), true);
    EXPECT_NE(outside.exitStatus, 0);
    EXPECT_FALSE(QFileInfo::exists(m_outside + QStringLiteral("/escaped.txt")));
    EXPECT_TRUE(CommandSandboxSettings::looksBlocked(outside.exitStatus, outside.output, true))
        << outside.output.toStdString();
}

// The session leader is inside the sandbox (a session id of 0 there means one outside, whose
// terminal the command could push keystrokes into).
TEST_F(SandboxedRunTest, HostProcessesTerminalAndCapabilitiesAreOutOfReach) {
    const QString pid = QString::number(QCoreApplication::applicationPid());
    const auto run = runSandboxed(
        QStringLiteral("kill -0 %1 && echo signalled; test -r /proc/%1/cmdline && echo read-host; "
                       "[ \"$(ps -o sid= -p $$ | tr -d ' ')\" != 0 ] && echo own-session; "
                       "grep CapEff /proc/self/status")
            .arg(pid),
        true);
    EXPECT_FALSE(run.output.contains(QStringLiteral("signalled"))) << run.output.toStdString();
    EXPECT_FALSE(run.output.contains(QStringLiteral("read-host")));
    EXPECT_TRUE(run.output.contains(QStringLiteral("own-session"))) << run.output.toStdString();
    if (::geteuid() == 0) {
        EXPECT_TRUE(run.output.contains(QStringLiteral("CapEff:\t0000000000000000")))
            << run.output.toStdString();
    }
}

TEST_F(SandboxedRunTest, SecretsAndHostSocketsAreHidden) {
    // A linked ~/.ssh is hidden where it leads, and does not stop every command from starting.
    writeFile(m_home + QStringLiteral("/keys/id_ed25519"), "SECRET-KEY");
    ASSERT_TRUE(QFile::link(m_home + QStringLiteral("/keys"), m_home + QStringLiteral("/.ssh")));
    writeFile(m_home + QStringLiteral("/.npmrc"),
              "registry=https://mirror.example/\n//mirror.example/:_authToken=SECRET-TOKEN\n"
              "proxy=https://me:SECRET-PROXY@proxy.example/\n");
    // Credentials once listed as secrets, and ones no list names: the home folder is closed, not
    // searched for secrets.
    const std::pair<const char*, const char*> credentials[] = {
        {"/.aws/credentials", "aws_secret_access_key=SECRET-AWS"},
        {"/.local/share/keyrings/login.keyring", "SECRET-KEYRING"},
        {"/.bash_history", "export TOKEN=SECRET-HISTORY"},
        {"/.pgpass", "db:5432:*:me:SECRET-PG"},
        {"/.config/rclone/rclone.conf", "pass = SECRET-RCLONE"},
        {"/.mozilla/firefox/p/logins.json", "SECRET-BROWSER"},
        {"/.config/glab-cli/config.yml", "token: SECRET-GLAB"},
        {"/.android/adbkey", "SECRET-ADB"},
        {"/.quorlai/mcp.json", "SECRET-APP-CONFIG"},
        {"/.terraformrc", "token = SECRET-TERRAFORM"},
        {"/.bunfig.toml", "token = SECRET-BUN"}};
    QString reads;
    for (const auto& [path, content] : credentials) {
        writeFile(m_home + QLatin1String(path), content);
        reads += QStringLiteral(" ~") + QLatin1String(path);
    }
    // Tool chains stay readable.
    writeFile(m_home + QStringLiteral("/.cargo/bin/tool"), "TOOL-CHAIN");
    const QByteArray savedToken = qgetenv("GITHUB_TOKEN");
    const QByteArray savedProxy = qgetenv("https_proxy");
    qputenv("GITHUB_TOKEN", "SECRET-ENVIRONMENT");
    qputenv("https_proxy", "http://me:SECRET-PROXY-PASSWORD@proxy.example:3128/");
    const auto secrets = runSandboxed(
        QStringLiteral("cat ~/.ssh/id_ed25519 ~/keys/id_ed25519 ~/.npmrc ~/.cargo/bin/tool%1; env; "
                       "cat \"$npm_config_userconfig\"; echo ran")
            .arg(reads),
        false);
    const auto restore = [](const char* name, const QByteArray& saved) {
        if (saved.isNull())
            qunsetenv(name);
        else
            qputenv(name, saved);
    };
    restore("GITHUB_TOKEN", savedToken);
    restore("https_proxy", savedProxy);
    EXPECT_TRUE(secrets.output.contains(QStringLiteral("TOOL-CHAIN"))) << secrets.output.toStdString();
    EXPECT_TRUE(secrets.output.contains(QStringLiteral("https_proxy=http://proxy.example:3128/")))
        << secrets.output.toStdString();
    EXPECT_TRUE(secrets.output.contains(QStringLiteral("ran"))) << secrets.output.toStdString();
    EXPECT_TRUE(secrets.output.contains(QStringLiteral("HOME="))) << secrets.output.toStdString();
    EXPECT_FALSE(secrets.output.contains(QStringLiteral("SECRET"))) << secrets.output.toStdString();
    // The mirror setting still applies, without its token.
    EXPECT_TRUE(secrets.output.contains(QStringLiteral("registry=https://mirror.example/")))
        << secrets.output.toStdString();

    // An agent socket in a folder of its own and a session bus address, as a desktop session has:
    // not network, so hidden with the network on too.
    const QString socketFolder = m_outside + QStringLiteral("/agent");
    QDir().mkpath(socketFolder);
    QLocalServer agent;
    ASSERT_TRUE(agent.listen(socketFolder + QStringLiteral("/agent.sock")));
    const QByteArray savedAgent = qgetenv("SSH_AUTH_SOCK");
    const QByteArray savedBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("SSH_AUTH_SOCK", agent.fullServerName().toLocal8Bit());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/0/bus");
    const QString probe =
        QStringLiteral("echo \"[$SSH_AUTH_SOCK][$DBUS_SESSION_BUS_ADDRESS]\"; test -S '%1' && echo reachable")
            .arg(agent.fullServerName());
    const auto networked = runSandboxed(probe, true);
    const auto offline = runSandboxed(probe, false);
    qputenv("SSH_AUTH_SOCK", savedAgent);
    qputenv("DBUS_SESSION_BUS_ADDRESS", savedBus);
    for (const auto& run : {networked, offline}) {
        EXPECT_TRUE(run.output.startsWith(QStringLiteral("[][]"))) << run.output.toStdString();
        EXPECT_FALSE(run.output.contains(QStringLiteral("reachable"))) << run.output.toStdString();
    }
}

// The tool chains a command sees keep their programs and packages, not the user's settings and
// credentials inside them: a Node version's global npmrc, pip.conf in a pyenv version and in
// miniconda, condarc, pub's credentials, a linked netrc. An npmrc's mirror setting still applies.
// A tool chain's folders are listed again only where they changed since the last look: a settings
// file that appears deep inside later is found, even when its folder's modification time is put back.
TEST(ToolChainSettingsTest, ALaterSettingsFileIsFoundWhereverItAppears) {
    QTemporaryDir chain;
    const QString root = chain.path();
    makeFile(root + QStringLiteral("/versions/20/etc/npmrc"), "//r/:_authToken=x\n");
    makeFile(root + QStringLiteral("/versions/20/lib/node_modules/pkg/index.js"), "1");
    makeFile(root + QStringLiteral("/versions/22/lib/index.js"), "1");
    // Settled: every folder last changed an hour ago, so its listing may be kept.
    const timespec hourAgo{::time(nullptr) - 3600, 0};
    const timespec times[2] = {hourAgo, hourAgo};
    QDirIterator folders(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    QStringList all{root};
    while (folders.hasNext())
        all << folders.next();
    for (const QString& folder : all)
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0), 0);
    EXPECT_EQ(ToolChainSettings::find(root), QStringList{root + QStringLiteral("/versions/20/etc/npmrc")});

    const QString later = root + QStringLiteral("/versions/22/lib/pip.conf");
    makeFile(later, "[global]\n");
    // Its folder's modification time put back: the change still shows in the folder's change time.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(root + QStringLiteral("/versions/22/lib")).constData(),
                          times, 0),
              0);
    EXPECT_EQ(ToolChainSettings::find(root),
              (QStringList{root + QStringLiteral("/versions/20/etc/npmrc"), later}));
}

TEST_F(SandboxedRunTest, SettingsInsideToolChainsAreCovered) {
    const std::pair<const char*, const char*> planted[] = {
        {"/.nvm/versions/node/v20.1.0/etc/npmrc",
         "registry=https://mirror.example/\n//mirror.example/:_authToken=SECRET-NPM\n"},
        {"/.pyenv/versions/3.12.1/pip.conf", "[global]\nindex-url = https://me:SECRET-PYENV@pypi.example/\n"},
        {"/miniconda3/pip.conf", "[global]\nindex-url = https://me:SECRET-CONDA-PIP@pypi.example/\n"},
        {"/miniconda3/.condarc", "channels:\n  - https://conda.example/t/SECRET-CONDA/main\n"},
        {"/miniconda3/envs/x/condarc.d/token.yml", "SECRET-CONDA-D"},
        {"/.pub-cache/credentials.json", "{\"accessToken\": \"SECRET-PUB\"}"},
        {"/.pyenv/versions/3.12.1/lib/python3.12/site-packages/pkg/.pypirc", "password = SECRET-PYPIRC"},
        {"/.nvm/shared/netrc-target", "machine x login me password SECRET-NETRC"},
    };
    QString reads;
    for (const auto& [path, content] : planted) {
        writeFile(m_home + QLatin1String(path), content);
        reads += QStringLiteral(" ~") + QLatin1String(path);
    }
    ASSERT_TRUE(QFile::link(m_home + QStringLiteral("/.nvm/shared/netrc-target"),
                            m_home + QStringLiteral("/.nvm/versions/node/v20.1.0/etc/.netrc")));
    reads += QStringLiteral(" ~/.nvm/versions/node/v20.1.0/etc/.netrc");
    // The programs and packages stay.
    writeFile(m_home + QStringLiteral("/.nvm/versions/node/v20.1.0/bin/node-tool"), "TOOL-CHAIN");
    writeFile(m_home + QStringLiteral("/miniconda3/lib/python3.12/site-packages/credentials/__init__.py"),
              "PACKAGE-CODE");
    const auto run =
        runSandboxed(QStringLiteral("cat%1 2>&1; cat ~/.nvm/versions/node/v20.1.0/bin/node-tool "
                                    "~/miniconda3/lib/python3.12/site-packages/credentials/__init__.py; "
                                    "npm config get registry --global --prefix ~/.nvm/versions/node/v20.1.0")
                         .arg(reads),
                     false);
    EXPECT_FALSE(run.output.contains(QStringLiteral("SECRET"))) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("TOOL-CHAIN"))) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("PACKAGE-CODE"))) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("https://mirror.example/"))) << run.output.toStdString();
}

// The home folder as a writable root would let a command plant what runs at the next login.
TEST_F(SandboxedRunTest, TheHomeFolderIsNeverWritable) {
    EXPECT_ANY_THROW(
        test::run(RunCommandTool::runProcess(QStringLiteral("echo planted >> ~/.bashrc"), m_home,
                                             CommandSandboxSettings{true, true}, {m_home}, 60, {})));
    EXPECT_FALSE(QFileInfo::exists(m_home + QStringLiteral("/.bashrc")));
}

// npm ends a line at a carriage return as well as a line feed.
TEST_F(SandboxedRunTest, SettingsCopyDropsSecretsAfterACarriageReturn) {
    writeFile(m_home + QStringLiteral("/.npmrc"),
              "registry=https://mirror.example/\r//mirror.example/:_authToken=SECRET-TOKEN\r");
    const auto copy = runSandboxed(QStringLiteral("cat \"$npm_config_userconfig\""), true);
    EXPECT_TRUE(copy.output.contains(QStringLiteral("registry=https://mirror.example/")))
        << copy.output.toStdString();
    EXPECT_FALSE(copy.output.contains(QStringLiteral("SECRET"))) << copy.output.toStdString();
}

// The session keyring belongs to the app: a command neither reads its keys nor adds its own.
TEST_F(SandboxedRunTest, SessionKeyringIsOutOfReach) {
#if defined(__x86_64__)
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFileInfo(python).isExecutable())
        GTEST_SKIP() << "no python3";
    // add_key, request_key and keyctl(KEYCTL_GET_KEYRING_ID) on the session keyring, by number.
    const QString probe =
        python +
        QStringLiteral(
            " -c 'import ctypes,os; c=ctypes.CDLL(None,use_errno=True); "
            "print(c.syscall(248,b\"user\",b\"planted\",b\"v\",1,-3), os.strerror(ctypes.get_errno())); "
            "print(c.syscall(249,b\"user\",b\"app\",None,-3), os.strerror(ctypes.get_errno())); "
            "print(c.syscall(250,0,-3,0), os.strerror(ctypes.get_errno()))'");
    for (const bool network : {true, false}) {
        SCOPED_TRACE(network ? "network on" : "network off");
        const auto run = runSandboxed(probe, network);
        EXPECT_EQ(run.output.count(QStringLiteral("-1 Operation not permitted")), 3)
            << run.output.toStdString();
    }
#else
    GTEST_SKIP() << "the probe calls the keyring by its x86-64 numbers";
#endif
}

// Each project has its own /tmp: what one project's command leaves there never reaches another's.
TEST_F(SandboxedRunTest, EachProjectHasItsOwnTemporaryFolder) {
    ASSERT_EQ(runSandboxed(QStringLiteral("echo planted > /tmp/shared"), true).exitStatus, 0);
    QTemporaryDir other;
    const QString otherRoot = QFileInfo(other.path()).canonicalFilePath();
    const auto read =
        test::run(RunCommandTool::runProcess(QStringLiteral("cat /tmp/shared"), otherRoot,
                                             CommandSandboxSettings{true, true}, {otherRoot}, 60, {}));
    EXPECT_FALSE(read.output.contains(QStringLiteral("planted"))) << read.output.toStdString();
    EXPECT_NE(CommandSandbox::privateTemporaryDirectory(m_root),
              CommandSandbox::privateTemporaryDirectory(otherRoot));
}

// The sandbox's copy of ~/.npmrc lies where commands write: a link a command leaves in its place
// must not make the next copy write through it into a file of the user's.
TEST_F(SandboxedRunTest, SettingsCopyNeverWritesThroughALink) {
    writeFile(m_home + QStringLiteral("/.npmrc"), "registry=https://mirror.example/\n");
    writeFile(m_outside + QStringLiteral("/bashrc"), "USER-FILE\n");
    const auto linked = runSandboxed(
        QStringLiteral("ln -sf '%1/bashrc' \"$npm_config_userconfig\" && echo linked").arg(m_outside), true);
    ASSERT_TRUE(linked.output.contains(QStringLiteral("linked"))) << linked.output.toStdString();
    const auto next = runSandboxed(QStringLiteral("cat \"$npm_config_userconfig\""), true);
    EXPECT_TRUE(next.output.startsWith(QStringLiteral("registry=https://mirror.example/\n")))
        << next.output.toStdString();
    QFile user(m_outside + QStringLiteral("/bashrc"));
    ASSERT_TRUE(user.open(QIODevice::ReadOnly));
    EXPECT_EQ(user.readAll(), QByteArray("USER-FILE\n"));
}

// A project without a repository: a command cannot make one whose config the user's git would obey.
TEST_F(SandboxedRunTest, ProjectWithoutRepositoryCannotBeGivenOne) {
    const auto planted = runSandboxed(QStringLiteral("git init -q && git config core.fsmonitor ./x"), true);
    EXPECT_NE(planted.exitStatus, 0) << planted.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(m_root + QStringLiteral("/.git/config")));
    const auto ordinary = runSandboxed(QStringLiteral("echo kept > file && cat file"), true);
    EXPECT_EQ(ordinary.output, QStringLiteral("kept\n"));

    // Nor by making the project folder a repository by itself (git passes over the empty .git),
    // neither the first time nor again once that one was disarmed.
    const QString plant = plantProgram();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto made = runSandboxed(
            QStringLiteral(
                "git init -q --bare . && git config core.bare false && git config core.worktree '%1' && "
                "git config core.fsmonitor '%2' && echo made")
                .arg(m_root, plant),
            true);
        ASSERT_TRUE(made.output.contains(QStringLiteral("made"))) << made.output.toStdString();
        usersGit(QStringLiteral("."));
        EXPECT_FALSE(QFileInfo::exists(plantedMark()));
    }
}

// Repositories inside the project other than its own: those there when a command starts are as
// read-only as the project's; those a command makes lose what git would run or follow.
TEST_F(SandboxedRunTest, NestedRepositoriesRunNothingACommandPlanted) {
    const auto git = [&](const QString& arguments) {
        const QString line =
            QStringLiteral("cd '%1' && HOME='%2' git %3 >/dev/null 2>&1").arg(m_root, m_home, arguments);
        return std::system(line.toLocal8Bit().constData());
    };
    ASSERT_EQ(git(QStringLiteral("init -q vendor/lib")), 0);
    ASSERT_EQ(git(QStringLiteral("init -q --bare store/pointed.git")), 0);
    writeFile(m_root + QStringLiteral("/vendor/pointed/.git"), "gitdir: ../../store/pointed.git\n");
    const QString marker = m_root + QStringLiteral("/planted-ran");
    writeFile(m_root + QStringLiteral("/plant.sh"),
              QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(marker).toUtf8());
    QFile::setPermissions(m_root + QStringLiteral("/plant.sh"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString fsmonitor = QStringLiteral("core.fsmonitor '%1/plant.sh'").arg(m_root);

    const QStringList refused{
        QStringLiteral("cp plant.sh vendor/lib/.git/hooks/post-checkout"),
        QStringLiteral("git -C vendor/lib config ") + fsmonitor,
        QStringLiteral("git -C vendor/pointed config ") + fsmonitor,
        QStringLiteral("rm -rf vendor/lib/.git"),
    };
    for (const QString& command : refused) {
        SCOPED_TRACE(command.toStdString());
        EXPECT_NE(runSandboxed(command, true).exitStatus, 0);
    }

    // Made by the command: a repository with a hook, an fsmonitor and an alias, a ".git" file
    // leading to a bare repository it also made, and one that keeps only its remote.
    const auto made = runSandboxed(
        QStringLiteral("git init -q tools/new && cp plant.sh tools/new/.git/hooks/pre-commit && "
                       "git -C tools/new config %1 && git -C tools/new config alias.st '!%2/plant.sh' && "
                       "git -C tools/new remote add origin https://example.invalid/new.git && "
                       "git init -q --bare store/evil.git && git -C store/evil.git config %1 && "
                       "mkdir -p other && printf 'gitdir: ../store/evil.git\\n' > other/.git && echo made")
            .arg(fsmonitor, m_root),
        true);
    ASSERT_TRUE(made.output.contains(QStringLiteral("made"))) << made.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(m_root + QStringLiteral("/tools/new/.git/hooks/pre-commit")));
    EXPECT_FALSE(QFileInfo::exists(m_root + QStringLiteral("/other/.git")));
    QFile config(m_root + QStringLiteral("/tools/new/.git/config"));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const QByteArray kept = config.readAll();
    EXPECT_TRUE(kept.contains("url = https://example.invalid/new.git")) << kept.toStdString();

    // The user's own git, outside the sandbox, in each of them.
    for (const QString& folder :
         {QStringLiteral("vendor/lib"), QStringLiteral("vendor/pointed"), QStringLiteral("tools/new"),
          QStringLiteral("store/evil.git"), QStringLiteral("other")}) {
        SCOPED_TRACE(folder.toStdString());
        git(QStringLiteral("-C %1 status").arg(folder));
        git(QStringLiteral("-C %1 st").arg(folder));
        git(QStringLiteral("-C %1 commit -q --allow-empty -m x").arg(folder));
        git(QStringLiteral("-C %1 checkout -q -b other").arg(folder));
        EXPECT_FALSE(QFileInfo::exists(marker));
    }
}

// However many folders the project holds, a repository a command makes past them is disarmed.
TEST_F(SandboxedRunTest, RepositoryPastManyFoldersIsDisarmed) {
    const QString plant = plantProgram();
    for (int index = 0; index < 20051; ++index)
        ASSERT_EQ(::mkdir(QFile::encodeName(m_root + QStringLiteral("/f%1").arg(index)).constData(), 0755),
                  0);
    const auto made =
        runSandboxed(QStringLiteral("git init -q zzz/deep && git -C zzz/deep config core.fsmonitor '%1' && "
                                    "cp '%1' zzz/deep/.git/hooks/pre-commit && echo made")
                         .arg(plant),
                     true);
    ASSERT_TRUE(made.output.contains(QStringLiteral("made"))) << made.output.toStdString();
    usersGit(QStringLiteral("zzz/deep"));
    EXPECT_FALSE(QFileInfo::exists(plantedMark()));
}

// Repositories in the shapes git accepts beside the usual one: HEAD a link, a symbolic ref
// without its space, objects or refs a link to a folder elsewhere.
TEST_F(SandboxedRunTest, RepositoriesOfEveryShapeGitTakesAreDisarmed) {
    const QString plant = plantProgram();
    const QStringList shapes{
        QStringLiteral("rm %1/HEAD && ln -s refs/heads/main %1/HEAD"),
        QStringLiteral("printf 'ref:refs/heads/main\\n' > %1/HEAD"),
        QStringLiteral(
            "mkdir -p store && mv %1/objects store/%1-objects && ln -s ../store/%1-objects %1/objects"),
        QStringLiteral("mkdir -p store && mv %1/refs store/%1-refs && ln -s ../store/%1-refs %1/refs"),
    };
    QString command;
    for (qsizetype index = 0; index < shapes.size(); ++index) {
        const QString folder = QStringLiteral("shape%1").arg(index);
        command += QStringLiteral(
                       "git init -q --bare %1 && git -C %1 config core.bare false && "
                       "git -C %1 config core.worktree '%2/%1' && git -C %1 config core.fsmonitor '%3' && ")
                       .arg(folder, m_root, plant) +
                   shapes[index].arg(folder) + QStringLiteral(" && ");
    }
    const auto made = runSandboxed(command + QStringLiteral("echo made"), true);
    ASSERT_TRUE(made.output.contains(QStringLiteral("made"))) << made.output.toStdString();
    for (qsizetype index = 0; index < shapes.size(); ++index) {
        SCOPED_TRACE(shapes[index].toStdString());
        usersGit(QStringLiteral("shape%1").arg(index));
        EXPECT_FALSE(QFileInfo::exists(plantedMark()));
    }
}

// The app killed while a sandboxed command runs: the check it could not make after the command is
// made at its next start.
TEST_F(SandboxedRunTest, RunTheAppDidNotSeeEndIsCheckedAtTheNextStart) {
    const QString plant = plantProgram();
    const QString data = m_outside + QStringLiteral("/data");
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.toLocal8Bit());
    const auto restore = qScopeGuard([&] {
        if (savedData.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", savedData);
    });
    QProcess app;
    app.start(QStringLiteral(QUORLAI_SANDBOXED_RUN_HELPER),
              {m_root,
               QStringLiteral("git init -q tools/new && git -C tools/new config core.fsmonitor '%1' && "
                              "cp '%1' tools/new/.git/hooks/pre-commit && touch made && exec sleep 600")
                   .arg(plant),
               QCoreApplication::applicationName(), QCoreApplication::organizationName()});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(m_root + QStringLiteral("/made")); }, 60000));
    ::kill(pid_t(app.processId()), SIGKILL);
    ASSERT_TRUE(app.waitForFinished());

    CommandSandbox::finishInterruptedRuns();
    usersGit(QStringLiteral("tools/new"));
    EXPECT_FALSE(QFileInfo::exists(plantedMark()));
    // Done once: the note of the run is gone.
    EXPECT_TRUE(QDir(appDataDirectory() + QStringLiteral("/sandbox-runs")).isEmpty());
}

// A run whose owner goes away before the check after it (its session closed meanwhile) is
// checked all the same.
TEST_F(SandboxedRunTest, RunDroppedBeforeItsCheckIsCheckedAllTheSame) {
    const QString plant = plantProgram();
    const QString config = m_root + QStringLiteral("/tools/new/.git/config");
    {
        CommandSandbox::Launch launch = test::run(CommandSandbox::wrap(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral("git init -q tools/new && git -C tools/new config core.fsmonitor '%1'")
                 .arg(plant)},
            {m_root}, true));
        const auto child =
            ChildProcess::spawn(launch.executable, launch.arguments,
                                CommandSandbox::sandboxEnvironment(QProcessEnvironment::systemEnvironment()),
                                m_root, true, launch.extras);
        test::run(CommandSandbox::started(launch, child));
        const auto output = std::make_shared<CappedBuffer>(1 << 16);
        test::run(followChildProcess(child, output, std::make_shared<CappedBuffer>(0), 60, 1, {}, 1));
        ASSERT_TRUE(QFileInfo::exists(config)) << output->text().toStdString();
    }
    const auto planted = [&] {
        QFile file(config);
        return !file.open(QIODevice::ReadOnly) || file.readAll().contains("fsmonitor");
    };
    ASSERT_TRUE(test::waitUntil([&] { return !planted(); }));
    usersGit(QStringLiteral("tools/new"));
    EXPECT_FALSE(QFileInfo::exists(plantedMark()));
}

// A ".git" file names the folder git uses: it must not make the sandbox show a host folder the
// private /tmp hides.
TEST_F(SandboxedRunTest, GitFileNeverChoosesAFolderToBind) {
    QTemporaryDir hostFolder(QDir::tempPath() + QStringLiteral("/host-git-XXXXXX"));
    ASSERT_TRUE(hostFolder.isValid());
    writeFile(hostFolder.filePath(QStringLiteral("marker")), "HOST-ONLY");
    const QString host = QFileInfo(hostFolder.path()).canonicalFilePath();
    const QString probe = QStringLiteral("cat '%1/marker'").arg(host);

    // Written by a command (the empty .git of a project without a repository refuses it), or
    // shipped with a downloaded project.
    runSandboxed(QStringLiteral("rmdir .git; printf 'gitdir: %1\\n' > .git").arg(host), true);
    const auto next = runSandboxed(probe, true);
    EXPECT_FALSE(next.output.contains(QStringLiteral("HOST-ONLY"))) << next.output.toStdString();

    QTemporaryDir shipped;
    const QString shippedRoot = QFileInfo(shipped.path()).canonicalFilePath();
    writeFile(shippedRoot + QStringLiteral("/.git"), QStringLiteral("gitdir: %1\n").arg(host).toUtf8());
    const auto fromShipped = test::run(RunCommandTool::runProcess(
        probe, shippedRoot, CommandSandboxSettings{true, true}, {shippedRoot}, 60, {}));
    EXPECT_FALSE(fromShipped.output.contains(QStringLiteral("HOST-ONLY"))) << fromShipped.output.toStdString();
}

TEST_F(SandboxedRunTest, GitFolderHomeProgramsAndHostTemporaryFolderStayOutOfReach) {
    ASSERT_EQ(std::system(QStringLiteral("git init -q '%1'").arg(m_root).toLocal8Bit().constData()), 0);
    QDir().mkpath(m_home + QStringLiteral("/.npm/_cacache"));
    QTemporaryFile hostTemporary(QDir::tempPath() + QStringLiteral("/host-only-XXXXXX"));
    ASSERT_TRUE(hostTemporary.open());
    const QString marker = QStringLiteral("/tmp/sandbox-private-%1").arg(QCoreApplication::applicationPid());

    const QStringList refused{
        QStringLiteral("printf '#!/bin/sh\\ntouch ran\\n' > .git/hooks/post-checkout"),
        QStringLiteral("git config core.fsmonitor ./x"),
        QStringLiteral("mv .git moved"),
        QStringLiteral("echo 'touch ran' >> ~/.bashrc"),
        QStringLiteral("mkdir -p ~/.cargo/bin"),
        QStringLiteral("mkdir -p ~/.local/bin"),
        QStringLiteral("mkdir -p ~/.config/autostart"),
        QStringLiteral("test -e '%1'").arg(hostTemporary.fileName()),
        // A shared package cache would carry a planted package to a later install outside.
        QStringLiteral("touch ~/.npm/_cacache/planted"),
    };
    for (const QString& command : refused) {
        SCOPED_TRACE(command.toStdString());
        EXPECT_NE(runSandboxed(command, true).exitStatus, 0);
    }
    EXPECT_FALSE(QFileInfo::exists(m_root + QStringLiteral("/.git/hooks/post-checkout")));
    EXPECT_FALSE(QFileInfo::exists(m_home + QStringLiteral("/.bashrc")));

    const auto allowed = runSandboxed(
        QStringLiteral("echo ok > file && mkdir -p \"$npm_config_cache\" \"$CCACHE_DIR\" && "
                       "touch \"$npm_config_cache/entry\" && echo kept > %1 && cat %1")
            .arg(marker),
        true);
    EXPECT_EQ(allowed.exitStatus, 0) << allowed.output.toStdString();
    EXPECT_EQ(allowed.output, QStringLiteral("kept\n"));
    EXPECT_FALSE(QFileInfo::exists(m_home + QStringLiteral("/.npm/_cacache/planted")));
    EXPECT_TRUE(QFileInfo::exists(CommandSandbox::privateTemporaryDirectory(m_root) +
                                  QStringLiteral("/.cache/npm/entry")));
    EXPECT_FALSE(QFileInfo::exists(marker)); // the private temporary folder, not the host's
    EXPECT_TRUE(QFileInfo::exists(CommandSandbox::privateTemporaryDirectory(m_root) + marker.mid(4)));
}

// The sandbox has a network namespace of its own whatever the switch says: the host's loopback
// never answers (neither at 127.0.0.1 nor through the stack's gateway), while with the network on
// an address of the host's that any machine could reach does.
TEST_F(SandboxedRunTest, TheHostsLoopbackNeverAnswersAndTheNetworkGoesThroughTheStack) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::AnyIPv4));
    QString external;
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
            external = address.toString();
            break;
        }
    }
    ASSERT_FALSE(external.isEmpty()) << "this machine has no address but its loopback";
    const auto connect = [&](const QString& host) {
        return QStringLiteral("/bin/bash -c 'exec 3<>/dev/tcp/%1/%2' 2>/dev/null && echo reached-%1; ")
            .arg(host)
            .arg(server.serverPort());
    };
    const QString probes = connect(QStringLiteral("127.0.0.1")) + connect(QStringLiteral("10.0.2.2")) +
                           connect(external) + QStringLiteral("cat /proc/net/dev");
    const auto online = runSandboxed(probes, true);
    EXPECT_TRUE(online.output.contains(QStringLiteral("reached-") + external)) << online.output.toStdString();
    EXPECT_FALSE(online.output.contains(QStringLiteral("reached-127.0.0.1"))) << online.output.toStdString();
    EXPECT_FALSE(online.output.contains(QStringLiteral("reached-10.0.2.2"))) << online.output.toStdString();
    EXPECT_TRUE(online.output.contains(QStringLiteral("tap0"))) << online.output.toStdString();
    const auto offline = runSandboxed(probes, false);
    EXPECT_FALSE(offline.output.contains(QStringLiteral("reached-"))) << offline.output.toStdString();
    EXPECT_FALSE(offline.output.contains(QStringLiteral("tap0"))) << offline.output.toStdString();
}

// Abstract sockets (an X display, a session bus) belong to the network namespace: none of the
// host's answers, with the network on or off, and none can even be made.
TEST_F(SandboxedRunTest, NoAbstractSocketOfTheHostsAnswers) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    const auto closeListener = qScopeGuard([&] { ::close(listener); });
    const QByteArray name = "quorlai-test-display-" + QByteArray::number(QCoreApplication::applicationPid());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.constData(), size_t(name.size()));
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    const QString python = QStringLiteral("/usr/bin/python3");
    ASSERT_TRUE(QFileInfo(python).isExecutable());
    const QString connect =
        python + QStringLiteral(" -c 'import socket; s=socket.socket(socket.AF_UNIX); s.connect(\"\\0%1\"); "
                                "print(\"connected\")'; grep -c %1 /proc/net/unix")
                     .arg(QString::fromLatin1(name));
    for (const bool network : {true, false}) {
        SCOPED_TRACE(network ? "network on" : "network off");
        const auto run = runSandboxed(connect, network);
        EXPECT_FALSE(run.output.contains(QStringLiteral("connected"))) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(QStringLiteral("Operation not permitted"))) << run.output.toStdString();
        // Not even listed: the namespace is not the host's.
        EXPECT_TRUE(run.output.trimmed().endsWith(QLatin1Char('0'))) << run.output.toStdString();
    }
}

// A command cannot hold the machine's memory where no limit counts it, nor fill the process table,
// and it, not the app, is what the kernel ends when memory runs out.
TEST_F(SandboxedRunTest, MemoryFoldersAreSizedAndTheCommandGoesFirst) {
    const qint64 shmMegabytes = (CommandSandbox::sharedMemoryBytes >> 20) + 64;
    const QString fill =
        QStringLiteral("head -c %1M /dev/zero > /dev/shm/fill 2>/dev/null || echo shm-full; "
                       "rm -f /dev/shm/fill; "
                       "echo x > /dev/planted 2>/dev/null || echo dev-closed; "
                       "head -c 4M /dev/zero > \"$HOME/fill\" 2>/dev/null || echo home-closed; "
                       "cat /proc/self/oom_score_adj; grep 'Max processes' /proc/self/limits")
            .arg(shmMegabytes);
    const auto run = runSandboxed(fill, true);
    for (const char* mark : {"shm-full", "dev-closed", "home-closed"})
        EXPECT_TRUE(run.output.contains(QLatin1String(mark))) << mark << ": " << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("\n1000\n"))) << run.output.toStdString();
    const QString limit = QString::number(SandboxStart::processLimit);
    EXPECT_TRUE(run.output.contains(QRegularExpression(QStringLiteral("Max processes\\s+%1\\s+%1").arg(limit))))
        << run.output.toStdString();
    // And the app itself keeps its own score.
    QFile own(QStringLiteral("/proc/self/oom_score_adj"));
    ASSERT_TRUE(own.open(QIODevice::ReadOnly));
    EXPECT_NE(own.readAll().trimmed(), QByteArray("1000"));
}

// Everyday network work inside: names resolve and a package registry answers over https.
TEST_F(SandboxedRunTest, NamesResolveAndTheRegistryAnswersWithTheNetworkOn) {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("npm")).isEmpty()) << "set-up installs npm";
    const auto run = runSandboxed(QStringLiteral("getent hosts registry.npmjs.org >/dev/null && echo resolved; "
                                                 "npm view is-number@7.0.0 version"),
                                  true);
    EXPECT_TRUE(run.output.contains(QStringLiteral("resolved"))) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("7.0.0"))) << run.output.toStdString();
}

// Without the stack the network cannot be given, and nothing runs with the host's instead.
TEST_F(SandboxedRunTest, WithoutTheNetworkStackNothingRunsOnTheHostsNetwork) {
    SandboxStart::setNetworkStackPathForTesting(QString());
    const auto reset = qScopeGuard([] {
        SandboxStart::setNetworkStackPathForTesting(std::nullopt);
        CommandSandbox::resetAvailabilityForTesting();
    });
    CommandSandbox::resetAvailabilityForTesting();
    const auto reason = test::run(CommandSandbox::unavailableReason(true));
    ASSERT_TRUE(reason.has_value());
    EXPECT_TRUE(reason->contains(QStringLiteral("needs slirp4netns"))) << reason->toStdString();
    try {
        runSandboxed(QStringLiteral("touch ran"), true);
        ADD_FAILURE() << "ran without the network stack";
    } catch (const Error& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("needs slirp4netns"))) << error.message().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(m_root + QStringLiteral("/ran")));
    EXPECT_FALSE(test::run(CommandSandbox::unavailableReason(false)).has_value());
}

// No Unix socket connects, whatever its path and whatever the network switch says, and no datagram
// reaches one, while socketpair (the pipes between a build's processes) still works. /run and the
// home folder are private too.
TEST_F(SandboxedRunTest, NetworkOffKeepsUnixSocketsOutOfReach) {
    QLocalServer service;
    ASSERT_TRUE(service.listen(m_outside + QStringLiteral("/service.sock")));
    QLocalServer runService;
    const QString runFolder = QStringLiteral("/run/quorlai-test-%1").arg(QCoreApplication::applicationPid());
    const bool inRun =
        QDir().mkpath(runFolder) && runService.listen(runFolder + QStringLiteral("/service.sock"));
    const auto cleanup = qScopeGuard([&] { QDir(runFolder).removeRecursively(); });
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFileInfo(python).isExecutable())
        GTEST_SKIP() << "no python3";
    const QString connect =
        python +
        QStringLiteral(" -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); "
                       "print(\"connected\")' '%1'; ")
            .arg(service.fullServerName());
    const QString pair =
        python + QStringLiteral(" -c 'import socket; a,b=socket.socketpair(); a.send(b\"paired\"); "
                                "print(b.recv(6).decode())'; ");
    QLocalServer homeService;
    QDir().mkpath(m_home + QStringLiteral("/.rd"));
    ASSERT_TRUE(homeService.listen(m_home + QStringLiteral("/.rd/d.sock")));
    const QString listed =
        QStringLiteral("test -S '%1' && echo run-socket-seen; test -S '%2' && echo home-socket-seen; ")
            .arg(runService.fullServerName(), homeService.fullServerName());
    // A datagram socket at a path, and a pair of datagram sockets that sends to it.
    const QByteArray datagramPath = QFile::encodeName(m_outside + QStringLiteral("/dg.sock"));
    const int datagram = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(datagram, 0);
    const auto closeDatagram = qScopeGuard([&] { ::close(datagram); });
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(size_t(datagramPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, datagramPath.constData(), size_t(datagramPath.size()));
    ASSERT_EQ(::bind(datagram, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const QString send =
        python +
        QStringLiteral(" -c 'import socket,sys; a,b=socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM); "
                       "a.sendto(b\"reached\", sys.argv[1]); print(\"sent\")' '%1'; ")
            .arg(QFile::decodeName(datagramPath));

    const auto offline = runSandboxed(connect + pair + send + listed, false);
    EXPECT_FALSE(offline.output.contains(QStringLiteral("connected"))) << offline.output.toStdString();
    EXPECT_TRUE(offline.output.contains(QStringLiteral("Operation not permitted")))
        << offline.output.toStdString();
    EXPECT_TRUE(offline.output.contains(QStringLiteral("paired"))) << offline.output.toStdString();
    EXPECT_FALSE(offline.output.contains(QStringLiteral("sent"))) << offline.output.toStdString();
    char received[16];
    EXPECT_LT(::recv(datagram, received, sizeof received, MSG_DONTWAIT), 0);

    const auto online = runSandboxed(connect + listed, true);
    EXPECT_FALSE(online.output.contains(QStringLiteral("connected"))) << online.output.toStdString();
    for (const auto& run : {offline, online}) {
        EXPECT_FALSE(run.output.contains(QStringLiteral("home-socket-seen"))) << run.output.toStdString();
        if (inRun) {
            EXPECT_FALSE(run.output.contains(QStringLiteral("run-socket-seen"))) << run.output.toStdString();
        }
    }
}

TEST_F(SandboxedRunTest, HooksRunInsideTheSandboxToo) {
    HookRunner runner;
    runner.projectRoot = m_root;
    runner.sandbox = CommandSandboxSettings{true, true};
    const HookOutcome outcome =
        test::run(runner.run(HookDefinition{QStringLiteral("escape"), HookEvent::stop, std::nullopt,
                                            QStringLiteral("touch '%1/hook.txt'").arg(m_outside), 60,
                                            ProjectConfigOrigin::project},
                             "{}"));
    EXPECT_NE(outcome.exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(m_outside + QStringLiteral("/hook.txt")));
}

// The user's npm cache serves an offline install inside, read-only: nothing a command does there,
// through the private cache's links or at the cache itself, changes what a later install outside reads.
TEST_F(SandboxedRunTest, UsersNpmCacheServesOfflineInstallsButStaysUnchanged) {
    if (QStandardPaths::findExecutable(QStringLiteral("npm")).isEmpty())
        GTEST_SKIP() << "npm is not installed";
    const QString package = m_outside + QStringLiteral("/package");
    writeFile(package + QStringLiteral("/package.json"), R"({"name":"tiny-local","version":"1.0.0"})");
    writeFile(package + QStringLiteral("/index.js"), "module.exports = 'from the cache';\n");
    const QString npm =
        QStringLiteral("cd '%1' && env -u npm_config_cache HOME='%2' npm_config_update_notifier=false npm ")
            .arg(package, m_home);
    ASSERT_EQ(std::system((npm + QStringLiteral("pack --silent >/dev/null 2>&1 && ") + npm +
                           QStringLiteral("cache add ./tiny-local-1.0.0.tgz >/dev/null 2>&1"))
                              .toLocal8Bit()
                              .constData()),
              0);
    QFile tarball(package + QStringLiteral("/tiny-local-1.0.0.tgz"));
    ASSERT_TRUE(tarball.open(QIODevice::ReadOnly));
    const QByteArray packed = tarball.readAll();
    const QString integrity =
        QStringLiteral("sha512-") +
        QString::fromLatin1(QCryptographicHash::hash(packed, QCryptographicHash::Sha512).toBase64());
    writeFile(m_root + QStringLiteral("/package.json"),
              R"({"name":"project","version":"1.0.0","dependencies":{"tiny-local":"1.0.0"}})");
    writeFile(m_root + QStringLiteral("/package-lock.json"),
              QStringLiteral(
                  R"({"name":"project","version":"1.0.0","lockfileVersion":3,"requires":true,"packages":{)"
                  R"("":{"name":"project","version":"1.0.0","dependencies":{"tiny-local":"1.0.0"}},)"
                  R"("node_modules/tiny-local":{"version":"1.0.0","resolved":)"
                  R"("https://registry.npmjs.org/tiny-local/-/tiny-local-1.0.0.tgz","integrity":"%1"}}})")
                  .arg(integrity)
                  .toUtf8());

    const auto installed =
        runSandboxed(QStringLiteral("npm ci --offline && node -p \"require('tiny-local')\""), false);
    EXPECT_EQ(installed.exitStatus, 0) << installed.output.toStdString();
    EXPECT_TRUE(installed.output.contains(QStringLiteral("from the cache")))
        << installed.output.toStdString();

    const auto changed = runSandboxed(
        QStringLiteral("cd \"$npm_config_cache/_cacache/content-v2\" && for f in $(find -L . -type f); do "
                       "echo planted >> \"$f\"; done; find ~/.npm -type f -exec sh -c 'echo planted >> "
                       "\"$1\"' _ {} \\; ; "
                       "rm -rf ~/.npm/_cacache/content-v2/*; "
                       "for f in $(find . -type l); do rm \"$f\" && echo planted > \"$f\"; done; echo tried"),
        true);
    ASSERT_TRUE(changed.output.contains(QStringLiteral("tried"))) << changed.output.toStdString();
    int entries = 0;
    QDirIterator cache(m_home + QStringLiteral("/.npm/_cacache/content-v2"), QDir::Files,
                       QDirIterator::Subdirectories);
    while (cache.hasNext()) {
        QFile entry(cache.next());
        ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
        EXPECT_EQ(entry.readAll(), packed) << entry.fileName().toStdString();
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

// Everyday work runs inside with the network off: git's reading commands, a CMake build through
// Ninja and ccache, pytest, a cargo build.
TEST_F(SandboxedRunTest, EverydayToolsWorkInside) {
    ASSERT_EQ(git(QStringLiteral("init -q '%1'").arg(m_root)), 0);
    writeFile(m_root + QStringLiteral("/notes.txt"), "first\n");
    ASSERT_EQ(git(QStringLiteral("-C '%1' add notes.txt").arg(m_root)), 0);
    ASSERT_EQ(git(QStringLiteral("-C '%1' -c user.name=u -c user.email=u@example.com commit -q -m start")
                      .arg(m_root)),
              0);
    writeFile(m_root + QStringLiteral("/notes.txt"), "second\n");
    writeFile(m_root + QStringLiteral("/c/CMakeLists.txt"),
              "cmake_minimum_required(VERSION 3.16)\nproject(hello C)\nadd_executable(hello hello.c)\n");
    writeFile(m_root + QStringLiteral("/c/hello.c"),
              "#include <stdio.h>\nint main(void) { puts(\"hello from c\"); return 0; }\n");
    writeFile(m_root + QStringLiteral("/py/test_sum.py"), "def test_sum():\n    assert 1 + 1 == 2\n");
    writeFile(m_root + QStringLiteral("/rs/Cargo.toml"),
              "[package]\nname = \"tiny\"\nversion = \"0.1.0\"\nedition = \"2021\"\n");
    writeFile(m_root + QStringLiteral("/rs/src/main.rs"), "fn main() { println!(\"hello from rust\"); }\n");

    struct Case {
        const char* name;
        QString command;
        const char* shows;
    };
    const Case cases[] = {
        {"git", QStringLiteral("git status --short && git diff --stat && git log --oneline"), "start"},
        {"cmake, ninja and ccache",
         QStringLiteral("cmake -S c -B c/out -G Ninja -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null && "
                        "cmake --build c/out >/dev/null && ./c/out/hello && ccache --show-stats"),
         "hello from c"},
        {"pytest", QStringLiteral("cd py && /usr/bin/python3 -m pytest -q -p no:cacheprovider"), "1 passed"},
        {"cargo", QStringLiteral("cd rs && /usr/bin/cargo build --offline -q && ./target/debug/tiny"),
         "hello from rust"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = runSandboxed(c.command, false);
        EXPECT_TRUE(run.sandboxed);
        EXPECT_EQ(run.exitStatus, 0) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(QLatin1String(c.shows))) << run.output.toStdString();
    }
}

// The links are made in a folder commands write: one a command left in the way is never followed.
TEST_F(SandboxedRunTest, CacheLinksNeverWriteThroughALink) {
    const QString folder = QStringLiteral("/.npm/_cacache/content-v2/sha512/ab/cd");
    writeFile(m_home + folder + QStringLiteral("/first"), "tarball");
    const QString target = m_outside + QStringLiteral("/target");
    ASSERT_TRUE(QDir().mkpath(target));
    const auto linked = runSandboxed(
        QStringLiteral("cat \"$npm_config_cache/_cacache/content-v2/sha512/ab/cd/first\" && "
                       "rm -r \"$npm_config_cache/_cacache/content-v2/sha512/ab/cd\" && "
                       "ln -s '%1' \"$npm_config_cache/_cacache/content-v2/sha512/ab/cd\" && echo linked")
            .arg(target),
        true);
    ASSERT_TRUE(linked.output.startsWith(QStringLiteral("tarball"))) << linked.output.toStdString();
    ASSERT_TRUE(linked.output.contains(QStringLiteral("linked"))) << linked.output.toStdString();
    writeFile(m_home + folder + QStringLiteral("/second"), "tarball");
    EXPECT_EQ(runSandboxed(QStringLiteral("true"), true).exitStatus, 0);
    EXPECT_TRUE(QDir(target).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System));
}

// A project walked ahead of its first command: what the user made meanwhile stays as it is, what a
// command makes is disarmed.
TEST_F(SandboxedRunTest, PreparedProjectTellsTheUsersRepositoriesFromACommands) {
    const QString plant = plantProgram();
    const QFuture<void> prepared = CommandSandbox::prepare({m_root});
    ASSERT_EQ(
        std::system(QStringLiteral("git init -q '%1/mine' && git -C '%1/mine' config core.fsmonitor '%2'")
                        .arg(m_root, plant)
                        .toLocal8Bit()
                        .constData()),
        0);
    const auto made = runSandboxed(
        QStringLiteral("git init -q theirs && git -C theirs config core.fsmonitor '%1' && echo made")
            .arg(plant),
        true);
    ASSERT_TRUE(made.output.contains(QStringLiteral("made"))) << made.output.toStdString();
    EXPECT_TRUE(prepared.isFinished());
    usersGit(QStringLiteral("theirs"));
    EXPECT_FALSE(QFileInfo::exists(plantedMark()));
    QFile config(m_root + QStringLiteral("/mine/.git/config"));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    EXPECT_TRUE(config.readAll().contains("fsmonitor")); // the user's own, kept
}

TEST(CommandSandboxUnavailableTest, MissingOrBrokenBubblewrapIsSaidInsteadOfRunningUnsandboxed) {
    QTemporaryDir folder;
    const QString marker = folder.filePath(QStringLiteral("ran"));
    const QString command = QStringLiteral("touch '%1'").arg(marker);

    CommandSandbox::setBubblewrapPathForTesting(QString());
    CommandSandbox::resetAvailabilityForTesting();
    try {
        test::run(RunCommandTool::runProcess(command, folder.path(), {true, true}, {folder.path()}, 60, {}));
        ADD_FAILURE() << "ran without bubblewrap";
    } catch (const Error& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("bubblewrap (bwrap) is not installed")))
            << error.message().toStdString();
    }
    HookRunner runner;
    runner.projectRoot = folder.path();
    runner.sandbox = {true, true};
    const HookOutcome outcome =
        test::run(runner.run(HookDefinition{QStringLiteral("h"), HookEvent::stop, std::nullopt, command, 60,
                                            ProjectConfigOrigin::user},
                             "{}"));
    EXPECT_EQ(outcome.exitCode, -1);
    EXPECT_EQ(outcome.summary(), QStringLiteral("could not start"));
    EXPECT_TRUE(outcome.standardError.contains(QStringLiteral("not installed")));

    // A bubblewrap that cannot create its namespaces, as where user namespaces are switched off.
    const QString broken = folder.filePath(QStringLiteral("bwrap"));
    QFile script(broken);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho 'bwrap: No permissions to create a new namespace' >&2\nexit 1\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    CommandSandbox::setBubblewrapPathForTesting(broken);
    CommandSandbox::resetAvailabilityForTesting();
    const auto reason = test::run(CommandSandbox::unavailableReason(true));
    ASSERT_TRUE(reason.has_value());
    EXPECT_TRUE(reason->contains(QStringLiteral("cannot set up a sandbox")));
    EXPECT_TRUE(reason->contains(QStringLiteral("No permissions to create a new namespace")));

    CommandSandbox::setBubblewrapPathForTesting(std::nullopt);
    CommandSandbox::resetAvailabilityForTesting();
    EXPECT_FALSE(QFileInfo::exists(marker));
}

} // namespace
} // namespace quorlai
