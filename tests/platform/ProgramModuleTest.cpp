#include "start/ProgramModule.h"

#include "PlatformTestSupport.h"
#include "start/AppModule.h"
#include "start/ModuleReadAhead.h"
#include "support/Wait.h"
#include "tests/LauncherPaths.h"

#include <QDir>
#include <QLibraryInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <future>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace quorlai;

// The stand-in modules lie in lib/ beside the test program, where an unpacked update keeps its modules.
TEST(ProgramModule, LoadsTheAppModuleOfItsOwnVersionAndCallsIt) {
    QString error;
    AppModule* module = loadAppModule(QStringLiteral("libquorlai-test-app.so"), &error);
    ASSERT_NE(module, nullptr) << error.toStdString();
    EXPECT_EQ(module->version(), AppModule::currentVersion);
    InstanceLock lock(QStringLiteral("unused"));
    EXPECT_TRUE(module->handOverLinks(lock, {QStringLiteral("quorlai://handed")}));
}

TEST(ProgramModule, RefusesAModuleThatIsMissingOfAnotherVersionOrNeedsWhatNothingExports) {
    const struct {
        const char* file;
        QString reason;
    } cases[] = {
        {"libquorlai-test-absent.so", QStringLiteral("libquorlai-test-absent.so is not installed beside")},
        {"libquorlai-test-app-old.so",
         QStringLiteral("is version %1 of the app's module, this program needs version %2")
             .arg(AppModule::currentVersion - 1)
             .arg(AppModule::currentVersion)},
        // Bound as it loads, not when first called.
        {"libquorlai-test-app-unbound.so", QStringLiteral("undefined symbol: quorlai_test_missing_symbol")},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.file);
        QString error;
        EXPECT_EQ(loadAppModule(QString::fromLatin1(test.file), &error), nullptr);
        EXPECT_TRUE(error.contains(test.reason)) << error.toStdString();
    }
}

// What a module needs is found through every level of the libraries it names, each once, in the folders the
// loaded ones came from; what is loaded already is left out.
TEST(ProgramModule, ReadsAheadTheLibrariesAModuleNeedsThatAreNotLoaded) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::LibrariesPath);
    const QString module = folder + QStringLiteral("/libQt6Network.so.6");
    const QString core = folder + QStringLiteral("/libQt6Core.so.6");
    // Named by a library the module needs, not by the module itself.
    const QString secondLevel = folder + QStringLiteral("/libkrb5.so.3");

    QStringList files = moduleFilesToReadAhead(module, {}, {QStringLiteral("/nonexistent"), folder});
    ASSERT_FALSE(files.isEmpty());
    EXPECT_EQ(files.first(), module);
    EXPECT_TRUE(files.contains(core)) << files.join(u' ').toStdString();
    EXPECT_TRUE(files.contains(secondLevel)) << files.join(u' ').toStdString();
    EXPECT_EQ(files.removeDuplicates(), 0);

    files = moduleFilesToReadAhead(module, {QStringLiteral("libQt6Core.so.6")}, {folder});
    EXPECT_FALSE(files.contains(core)) << files.join(u' ').toStdString();
    EXPECT_TRUE(files.contains(secondLevel)) << files.join(u' ').toStdString();

    // Anything else is read ahead alone.
    QTemporaryFile text;
    ASSERT_TRUE(text.open());
    text.write("not an ELF object");
    text.flush();
    EXPECT_EQ(moduleFilesToReadAhead(text.fileName(), {}, {folder}), QStringList{text.fileName()});
}

// A module loaded on a thread is the one the GUI thread's load then takes. What follows the load runs on that
// thread once it is loaded, and the GUI thread does not wait for it; a load that fails there fails again on
// the GUI thread, with its reason.
TEST(ProgramModule, AModuleLoadedOnAThreadIsTheOneTheProgramTakes) {
    std::atomic<int> followed = 0;
    {
        std::promise<void> release;
        const std::shared_future<void> released = release.get_future().share();
        ModulePreload preload(QStringLiteral("libquorlai-test-app.so"), [&followed, released] {
            released.wait();
            ++followed;
        });
        // Released before the preload ends, also when a check below fails.
        const auto releaseAtEnd = qScopeGuard([&release] { release.set_value(); });
        preload.wait();
        QString error;
        AppModule* module = loadAppModule(QStringLiteral("libquorlai-test-app.so"), &error);
        ASSERT_NE(module, nullptr) << error.toStdString();
        EXPECT_EQ(module->version(), AppModule::currentVersion);
        EXPECT_EQ(followed, 0) << "what follows the load is still held";
    }
    EXPECT_EQ(followed, 1) << "the preload's end waits for what follows the load";
    ModulePreload missing(QStringLiteral("libquorlai-test-absent.so"), [&] { ++followed; });
    missing.wait();
    EXPECT_EQ(followed, 1);
    QString error;
    EXPECT_EQ(loadAppModule(QStringLiteral("libquorlai-test-absent.so"), &error), nullptr);
    EXPECT_TRUE(error.contains(QStringLiteral("is not installed beside"))) << error.toStdString();
}

namespace {

// Pages of the file in the page cache.
qsizetype cachedPages(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return -1;
    void* map = ::mmap(nullptr, std::size_t(file.size()), PROT_READ, MAP_SHARED, file.handle(), 0);
    if (map == MAP_FAILED)
        return -1;
    const auto page = std::size_t(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((std::size_t(file.size()) + page - 1) / page);
    qsizetype count = -1;
    if (::mincore(map, std::size_t(file.size()), resident.data()) == 0)
        count = std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; });
    ::munmap(map, std::size_t(file.size()));
    return count;
}

// Written through to the disk and dropped from the page cache, as after a reboot.
void writeCold(const QString& path, qsizetype size) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
    file.flush();
    ASSERT_EQ(::fsync(file.handle()), 0);
    ASSERT_EQ(::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_DONTNEED), 0);
}

} // namespace

// The command users start: from an installed tree (bin/ beside lib/quorlai/) it asks for every file its
// list names and for the program, then hands the program its arguments and ends with the program's status.
// Without the program beside it, it says so.
TEST(ProgramLauncher, ReadsAheadWhatItsListNamesAndRunsTheProgram) {
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/launcher-XXXXXX"));
    ASSERT_TRUE(root.isValid());
    const QDir tree(root.path());
    ASSERT_TRUE(tree.mkpath(QStringLiteral("bin")) && tree.mkpath(QStringLiteral("lib/quorlai")));
    const QString launcher = tree.filePath(QStringLiteral("bin/quorlai"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUORLAI_TEST_LAUNCHER), launcher));

    QProcess missing;
    missing.start(launcher, {});
    ASSERT_TRUE(missing.waitForFinished(20000));
    EXPECT_EQ(missing.exitCode(), 127);
    EXPECT_TRUE(missing.readAllStandardError().contains(QUORLAI_PROGRAM_LIBRARY " is not installed beside"));

    const QString program = tree.filePath(QStringLiteral("lib/quorlai/" QUORLAI_PROGRAM_LIBRARY));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUORLAI_TEST_PROGRAM), program));
    const QString first = tree.filePath(QStringLiteral("first.data"));
    const QString later = tree.filePath(QStringLiteral("later.data"));
    writeCold(first, 512 * 1024);
    writeCold(later, 512 * 1024);
    QFile list(tree.filePath(QStringLiteral("lib/quorlai/") +
                             QFileInfo(QStringLiteral(QUORLAI_READ_AHEAD_LIST)).fileName()));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write((first + QStringLiteral("\n") + tree.filePath(QStringLiteral("absent.data")) +
                QStringLiteral("\n\n") + later + QStringLiteral("\n"))
                   .toUtf8());
    list.close();
    {
        QFile programFile(program);
        ASSERT_TRUE(programFile.open(QIODevice::ReadOnly));
        ASSERT_EQ(::posix_fadvise(programFile.handle(), 0, 0, POSIX_FADV_DONTNEED), 0);
    }
    ASSERT_EQ(cachedPages(first), 0) << "the page cache kept the file";

    QProcess run;
    run.start(launcher, {QStringLiteral("quorlai://open"), QStringLiteral("two words")});
    ASSERT_TRUE(run.waitForFinished(20000));
    EXPECT_EQ(run.exitCode(), 7) << run.readAllStandardError().toStdString();
    EXPECT_EQ(run.readAllStandardOutput(), QByteArray("quorlai://open\ntwo words\n"));
    // Asked for, not waited for: the reads may end after the program. The kernel may also cut a read-ahead
    // short when memory is tight, so most of each file counts; without the ask the program reads none of it.
    const qsizetype pages = 512 * 1024 / ::sysconf(_SC_PAGESIZE);
    const auto mostOf = [pages](const QString& file) { return cachedPages(file) >= pages * 3 / 4; };
    ASSERT_TRUE(test::waitUntil([&] { return mostOf(first) && mostOf(later); }))
        << "read ahead: " << cachedPages(first) << " and " << cachedPages(later) << " of " << pages
        << " pages";
}

// The build's list names fontconfig's files first, which the first frame waits for, then the program's
// libraries and, after an empty line, those only the module adds.
TEST(ProgramLauncher, TheBuildListsTheProgramsLibrariesBeforeTheModules) {
    QFile list(QStringLiteral(QUORLAI_READ_AHEAD_LIST));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly)) << QUORLAI_READ_AHEAD_LIST;
    const QList<QByteArray> sections = list.readAll().split('\n');
    const qsizetype split = sections.indexOf(QByteArray());
    ASSERT_GT(split, 0);
    const auto at = [&](const char* name) {
        for (qsizetype i = 0; i < sections.size(); ++i) {
            if (sections.at(i).endsWith(name))
                return i;
        }
        return qsizetype(-1);
    };
    EXPECT_GE(at("/libQt6Core.so.6"), 0);
    EXPECT_LT(at("/libQt6Core.so.6"), split);
    EXPECT_GE(at("/fonts.conf"), 0);
    EXPECT_LT(at("/fonts.conf"), at("/libQt6Core.so.6"));
    EXPECT_GT(at("/libQt6Network.so.6"), split);
    EXPECT_EQ(at("/libicudata.so.72"), -1) << "a large data library is read as it is used";
}
