#include "start/ProgramModule.h"

#include "PlatformTestSupport.h"
#include "start/AppModule.h"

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
