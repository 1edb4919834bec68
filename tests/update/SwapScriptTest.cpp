#include "update/SwapScript.h"
#include "update/UpdateFixture.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace quorlai::test {
namespace {

// The script on its own, against folders of the test and a stand-in process for the app.
class SwapScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A quote and a space in the folder: every path goes through the script's quoting.
        parent = root.filePath("Apps of o'brien");
        destination = parent + "/QuorlAI";
        staged = parent + "/.QuorlAI-update-1";
        ASSERT_TRUE(QDir().mkpath(destination) && QDir().mkpath(staged));
        writeFile(destination + "/app.json", "old");
        writeFile(staged + "/app.json", "new");
        writeFile(staged + "/quorlai", relaunchProgram("2.0.0"));
        QFile::setPermissions(staged + "/quorlai", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        scriptFolder = root.filePath("work");
        package = scriptFolder + "/QuorlAI-update.tar.gz";
        QDir().mkpath(scriptFolder);
        writeFile(package, "package");
        app.start("sleep", {"600"});
        ASSERT_TRUE(app.waitForStarted());
    }
    void TearDown() override {
        app.kill();
        app.waitForFinished();
    }

    // Made while the app runs: a finished process has no id.
    SwapScript::Plan plan(int waitPasses = 20) const {
        return {staged, destination, package, scriptFolder, "quorlai", app.processId(), waitPasses};
    }
    // Runs the script to its end (the app has to be gone first, or it gives up).
    int runScript(const SwapScript::Plan& p) {
        QDir().mkpath(p.scriptFolder);
        writeFile(p.scriptFolder + "/swap.sh", SwapScript::compose(p).toUtf8());
        QProcess bash;
        bash.start("/bin/bash", {p.scriptFolder + "/swap.sh"});
        EXPECT_TRUE(bash.waitForFinished(30000));
        return bash.exitCode();
    }
    void quitApp() {
        app.terminate();
        app.waitForFinished();
    }

    QTemporaryDir root;
    QString parent, destination, staged, scriptFolder, package;
    QProcess app;
};

TEST_F(SwapScriptTest, SwapsOnlyAfterTheAppHasExitedAndStartsTheNewVersion) {
    const qint64 script = SwapScript::writeAndStart(plan());
    ASSERT_GT(script, 0);
    EXPECT_EQ(QFile::permissions(scriptFolder + "/swap.sh") & 0x7077, 0x7000); // rwx for the owner only
    // Still waiting: nothing touched while the app runs.
    EXPECT_EQ(readFile(destination + "/app.json"), "old");
    quitApp();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(parent + "/relaunched"); }, 20000));
    EXPECT_EQ(readFile(destination + "/app.json"), "new");
    EXPECT_EQ(readFile(parent + "/relaunched").trimmed(), "2.0.0");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(scriptFolder); }, 10000));
    EXPECT_EQ(QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"QuorlAI", "relaunched"}));
}

TEST_F(SwapScriptTest, AnAppThatDoesNotQuitIsNeverSwappedAndTheStagedCopyGoes) {
    EXPECT_EQ(runScript(plan(2)), 1);
    EXPECT_EQ(readFile(destination + "/app.json"), "old");
    EXPECT_FALSE(QFileInfo::exists(staged));
    EXPECT_FALSE(QFileInfo::exists(scriptFolder));
    // The old app still runs, so no second copy was started.
    EXPECT_FALSE(QFileInfo::exists(parent + "/relaunched"));
}

TEST_F(SwapScriptTest, AFailedMoveIntoPlaceRestoresTheOldApp) {
    SwapScript::Plan p = plan();
    quitApp();
    p.staged = parent + "/.QuorlAI-update-missing";
    writeFile(destination + "/quorlai", relaunchProgram("1.0.0"));
    QFile::setPermissions(destination + "/quorlai", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(runScript(p), 1);
    EXPECT_EQ(readFile(destination + "/app.json"), "old");
    // The old version is started again, so the user keeps a working app.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(parent + "/relaunched"); }, 10000));
    EXPECT_EQ(readFile(parent + "/relaunched").trimmed(), "1.0.0");
    QStringList backups = QDir(parent).entryList({"QuorlAI.old-*"}, QDir::AllEntries | QDir::Hidden);
    EXPECT_TRUE(backups.isEmpty());
}

} // namespace
} // namespace quorlai::test
