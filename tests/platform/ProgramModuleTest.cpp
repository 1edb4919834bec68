#include "start/ProgramModule.h"

#include "PlatformTestSupport.h"
#include "start/AppModule.h"
#include "start/ModuleReadAhead.h"

#include <QLibraryInfo>
#include <QTemporaryFile>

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
