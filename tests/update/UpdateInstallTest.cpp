/*
 * Runs the whole update path, from the check through download, verification and unpacking to the
 * swap and the restart, and the ways it can be stopped. Each test puts files on the local server,
 * makes a service, lets it check, and then starts the install through the prompt or directly.
 * Success is read from the files: the new manifest in the install folder and the note left by the
 * restarted program. In refusals the installed manifest must still say 1.0.0, and where it is
 * checked, no staged copy or work folder may remain. Downloading continues after the call returns,
 * so outcomes are waited for.
 */
#include "support/Wait.h"
#include "update/UpdateFixture.h"

#include "start/BuildInfo.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace quorlai::test {
namespace {

// Appended to the messages that reassure the user about the installed copy, hence the leading
// space. Messages for a web page, a bad path or a missing program come without it.
constexpr auto notChanged = " The installed version has not been changed.";

// Whether any process still runs a script from under `folder`.
bool scriptRunsUnder(const QString& folder) {
    // Linux lists each process as a folder here, with its arguments in cmdline, separated by null
    // bytes. A script started with a path under the folder therefore matches by plain search.
    QDirIterator processes("/proc", QDir::Dirs | QDir::NoDotAndDotDot);
    while (processes.hasNext()) {
        QFile cmdline(processes.next() + "/cmdline");
        // A process may end between the listing and the opening; the failed open just passes over
        // it.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(folder.toUtf8()))
            return true;
    }
    return false;
}

TEST_F(UpdateTest, AGoodUpdateIsInstalledAndTheNewVersionStarted) {
    // The signature is made over the compressed bytes exactly as they are served.
    const QByteArray package = makeTarGz(appEntries(appIdentifier(), "2.0.0"));
    offer("2.0.0", package, key.sign(package), false, QStringLiteral("Faster <b>replies</b>"));
    auto service = makeService(options());
    test::run(service->checkForUpdates(true));
    ASSERT_EQ(service->state(), UpdateState::available("2.0.0"));
    const auto query = hooks.requests("GET", "/api/v1/app/update-check");
    ASSERT_EQ(query.size(), 1u);
    // Version and architecture come from the overrides in the options, so the text does not depend
    // on the machine running the test.
    EXPECT_EQ(query[0]["query"], "platform=linux&version=1.0.0&arch=x86_64");

    acceptPrompt = true;
    // Returns once the prompt is answered; the accepted install goes on in the background.
    test::run(service->presentUpdateAvailableAlert());
    ASSERT_EQ(prompts.size(), 1);
    EXPECT_TRUE(prompts[0].canInstall);
    EXPECT_EQ(prompts[0].message, "QuorlAI 2.0.0 is available. You're currently on 1.0.0.");
    EXPECT_EQ(prompts[0].releaseNotes, "Faster <b>replies</b>");

    ASSERT_TRUE(QTest::qWaitFor([&] { return quitRequests > 0; }, 20000)) << service->state().message.toStdString();
    // Installing is kept as the final state here, since a real app would be gone by now.
    EXPECT_EQ(service->state().kind, UpdateState::Kind::installing);
    EXPECT_EQ(events, QStringList({"update_started optional", "update_install_handoff optional"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(apps + "/relaunched"); }, 20000));
    // The note holds the version of the program that was started, so this tells the new copy from
    // the old one.
    EXPECT_EQ(readFile(apps + "/relaunched").trimmed(), "2.0.0");
    EXPECT_EQ(readFile(installFolder + "/app.json"), manifest(appIdentifier(), "2.0.0"));
    // The link must arrive as a link and not as a copy of the library.
    EXPECT_TRUE(QFileInfo(installFolder + "/lib/libquorlai.so").isSymLink());
    // The folder can outlast the relaunch note for a moment, so its removal is waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return workFolders().isEmpty(); }, 10000));
    EXPECT_EQ(leftovers(), QStringList());
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join("\n").toStdString();
}

TEST_F(UpdateTest, ARefusedPackageLeavesTheInstalledVersionAsItWas) {
    // A valid key that is not in the service's list, so the signature is well formed but does not
    // match.
    const TestKey otherKey;
    const QByteArray good = makeTarGz(appEntries(appIdentifier(), "2.0.0"));
    const QByteArray foreign = makeTarGz(appEntries("com.example.other", "2.0.0"));
    const QByteArray older = makeTarGz(appEntries(appIdentifier(), "0.9.0"));
    std::vector<PackageEntry> escaping = appEntries(appIdentifier(), "2.0.0");
    // One extra entry that points above the folder being unpacked; the rest of the package is
    // complete.
    escaping.push_back({"../escaped", "x"});
    const QByteArray dotDot = makeTarGz(escaping);
    std::vector<PackageEntry> noProgram = appEntries(appIdentifier(), "2.0.0");
    // Removes the second entry, the program, and leaves the manifest in place, so the package
    // passes for this app and version but has nothing to start.
    noProgram.erase(noProgram.begin() + 1);
    const QByteArray withoutProgram = makeTarGz(noProgram);
    // Signed with the right key below, so the signature cannot be the cause of the refusal.
    const QByteArray page = "<!DOCTYPE html>\n<HTML><body>Sign in to continue</body></html>";
    // The package as signed, damaged on its way: cut short, or one byte flipped in its middle.
    const QByteArray truncated = good.left(good.size() - 100);
    QByteArray flipped = good;
    // The exclusive or changes one bit, so the byte differs whatever its value was, while the
    // length stays the same.
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x20);
    const QString unverified = QString("The update could not be verified: it is damaged or not signed by "
                                       "QuorlAI. It was not installed.") +
                               notChanged;

    // The first four rows fail on the signature. The others carry a matching signature, so each
    // reaches the later check whose message it expects.
    const struct {
        const char* name;
        QByteArray package;
        QByteArray signature;
        QString message;
    } cases[] = {
        {"bad signature", good, otherKey.sign(good), unverified},
        {"damaged signature", good, key.sign(good).left(40), unverified},
        {"truncated package", truncated, key.sign(good), unverified},
        {"altered package", flipped, key.sign(good), unverified},
        {"another app", foreign, key.sign(foreign),
         QString("The downloaded package is not an update of this app.") + notChanged},
        {"older version", older, key.sign(older),
         QString("The downloaded app is version 0.9.0, but version 2.0.0 was expected.") + notChanged},
        {"web page", page, key.sign(page),
         "Download failed: the server returned a web page instead of a package."},
        {"dot-dot entry", dotDot, key.sign(dotDot),
         "Could not install the update: the package holds a path that leaves its folder"},
        {"no program", withoutProgram, key.sign(withoutProgram), "The update package did not contain an app."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        events.clear();
        // Uses the same version and file names in each row, so the files of the row before are
        // replaced.
        offer("2.0.0", c.package, c.signature);
        auto service = makeService(options());
        test::run(service->checkForUpdates(true));
        ASSERT_EQ(service->state(), UpdateState::available("2.0.0"));
        // Called directly, without a prompt; the update counts as optional, which the event below
        // shows.
        service->downloadAndInstall();
        ASSERT_TRUE(settles(*service));
        EXPECT_EQ(service->state(), UpdateState::error(c.message));
        // Not required: the failure is also an alert.
        EXPECT_EQ(alerts, QStringList({"Update Failed: " + c.message}));
        // No handoff event: the refusal comes before the swap script takes over.
        EXPECT_EQ(events, QStringList({"update_started optional"}));
        EXPECT_EQ(readFile(installFolder + "/app.json"), manifest(appIdentifier(), "1.0.0"));
        EXPECT_EQ(leftovers(), QStringList());
        EXPECT_EQ(workFolders(), QStringList());
        // This is one level above both the apps and the cache folder. A file escaping within
        // either of those would show up in the two lists checked before.
        EXPECT_FALSE(QFileInfo::exists(root.filePath("escaped")));
        EXPECT_EQ(quitRequests, 0);
        // The offer is kept, so the user can try again.
        EXPECT_EQ(service->latestVersion(), "2.0.0");
        // Only the attempt failed; the address itself is still accepted, so a retry needs no new
        // check.
        EXPECT_TRUE(service->hasTrustedDownload());
    }
}

TEST_F(UpdateTest, DownloadFailuresAreReported) {
    const QByteArray package = makeTarGz(appEntries(appIdentifier(), "2.0.0"));
    const struct {
        const char* name;
        // Prepares the server for the row. It runs inside the loop, so each row's offer is in
        // force just for its own check.
        std::function<void()> serve;
        QString message;
    } cases[] = {
        {"not found", [&] { offerAddress("2.0.0", downloadAddress("missing.tar.gz")); },
         "Download failed: server returned HTTP 404."},
        {"no signature", [&] {
             // Only the package is placed, with no .sig beside it, so the 404 comes from the
             // signature's address.
             place("unsigned.tar.gz", package);
             offerAddress("2.0.0", downloadAddress("unsigned.tar.gz"));
         },
         "Download failed: server returned HTTP 404."},
        {"redirect elsewhere", [&] {
             // Leads to the same server and port but by the name localhost, which the options'
             // address test refuses. The first address is fine, so the refusal must come from
             // looking at the redirect's target.
             place("moved.tar.gz", {}, 302, QString("http://localhost:%1/downloads/x.tar.gz").arg(server.port()));
             offerAddress("2.0.0", downloadAddress("moved.tar.gz"));
         },
         "The update server offered a download from an unexpected location. Retry shortly or download the "
         "latest version from quorlai.com."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.serve();
        auto service = makeService(options());
        test::run(service->checkForUpdates(true));
        service->downloadAndInstall();
        ASSERT_TRUE(settles(*service));
        EXPECT_EQ(service->state(), UpdateState::error(c.message));
        // A download that fails halfway must remove its work folder too.
        EXPECT_EQ(workFolders(), QStringList());
        EXPECT_EQ(readFile(installFolder + "/app.json"), manifest(appIdentifier(), "1.0.0"));
    }
}

TEST_F(UpdateTest, AFollowedRedirectMustStayOnTrustedAddresses) {
    const QByteArray package = makeTarGz(appEntries(appIdentifier(), "2.0.0"));
    place("real.tar.gz", package);
    place("real.tar.gz.sig", key.sign(package));
    place("latest.tar.gz", {}, 302, downloadAddress("real.tar.gz"));
    // The signature is fetched from the offered address plus .sig, not from where the package
    // ended up, so it needs a redirect of its own.
    place("latest.tar.gz.sig", {}, 302, downloadAddress("real.tar.gz.sig"));
    offerAddress("2.0.0", downloadAddress("latest.tar.gz"));
    auto service = makeService(options());
    test::run(service->checkForUpdates(true));
    service->downloadAndInstall();
    // Ends on success or failure, so a refused redirect is reported at once instead of after the
    // full time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return quitRequests > 0 || service->state().kind == UpdateState::Kind::error; },
                                20000));
    EXPECT_EQ(service->state().kind, UpdateState::Kind::installing) << service->state().message.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(apps + "/relaunched"); }, 20000));
}

TEST_F(UpdateTest, ASystemInstalledCopyIsNeverReplacedByTheApp) {
    const QByteArray package = makeTarGz(appEntries(appIdentifier(), "2.0.0"));
    offer("2.0.0", package, key.sign(package), true);
    UpdateServiceOptions o = options();
    // Tests run as root, whom file modes do not stop: the probe itself is tested as another user.
    o.canWriteInstallFolder = [](const QString&) { return false; };
    auto service = makeService(std::move(o));
    EXPECT_FALSE(service->canInstallInPlace());
    test::run(service->checkForUpdates(true));
    // The update is still recorded as required, although this copy cannot install it.
    ASSERT_TRUE(service->requiredUpdate());
    EXPECT_FALSE(service->updatePrompt().canInstall);
    EXPECT_EQ(service->updatePrompt().packageManagerNote,
              "This copy of QuorlAI cannot update itself. Install QuorlAI 2.0.0 with your system's package manager.");
    // Forgets the GET of the check, so that any request seen below belongs to the install attempt.
    hooks.clearRequests();
    service->downloadAndInstall();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->state().kind == UpdateState::Kind::error; }, 5000));
    // The error repeats the prompt's note, so the user reads the same advice in both places.
    EXPECT_EQ(service->state().message, *service->updatePrompt().packageManagerNote);
    // The refusal comes before any download, not after a package has been fetched for nothing.
    EXPECT_TRUE(hooks.requests("GET").empty());
    // A required update raises no alerts: its screen shows the state.
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(readFile(installFolder + "/app.json"), manifest(appIdentifier(), "1.0.0"));
}

// A build made without update keys would refuse every package after downloading it: it never offers
// "Update & Restart" and sends the user to the download page instead.
// A copy installed under a prefix with its package's desktop entry (as the .deb installs it) is the package
// manager's to update, whoever may write its folder.
TEST_F(UpdateTest, ACopyWithItsPackagesDesktopEntryLeavesUpdatesToThePackageManager) {
    // The entry is looked for beside the program's folder: for a program in /usr/bin this gives
    // /usr/share/applications.
    const QString entry = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../share/applications/" +
                                          BuildInfo::bundleIdentifier() + ".desktop");
    // Stops before writing, because the test deletes this file afterwards and must not remove one
    // it did not make.
    ASSERT_FALSE(QFileInfo::exists(entry)) << "the build folder already holds " << entry.toStdString();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(entry).absolutePath()));
    writeFile(entry, "[Desktop Entry]\n");
    UpdateServiceOptions o = options();
    // With no folder given, the service falls back to the folder of the running program, which is
    // the case under test.
    o.installFolder.reset();
    auto service = makeService(std::move(o));
    // Removed right after construction, so a failing check cannot leave it behind. The answers
    // below still reflect it, so the service looked for it while being built.
    QFile::remove(entry);
    // The options say that the folder can be written, so the desktop entry alone decides this.
    EXPECT_FALSE(service->canInstallInPlace());
    EXPECT_EQ(service->installFolder(), QCoreApplication::applicationDirPath());
    EXPECT_EQ(service->cannotInstallNote("2.0.0"), UpdateService::packageManagerNote("2.0.0"));
}

TEST_F(UpdateTest, ABuildWithoutUpdateKeysNeverOffersToInstall) {
    const QByteArray package = makeTarGz(appEntries(appIdentifier(), "2.0.0"));
    // The package is properly signed, so the empty key list is the only reason not to install.
    offer("2.0.0", package, key.sign(package));
    UpdateServiceOptions o = options();
    o.publicKeys = QList<QByteArray>{};
    auto service = makeService(std::move(o));
    EXPECT_FALSE(service->canInstallInPlace());
    test::run(service->checkForUpdates(true));
    // The version is still announced; only installing it from here is ruled out.
    ASSERT_TRUE(service->updateAvailable());
    const UpdatePrompt prompt = service->updatePrompt();
    EXPECT_FALSE(prompt.canInstall);
    // The same field carries this note, but it sends the user to the website, not to a package
    // manager as in the desktop entry case.
    EXPECT_EQ(prompt.packageManagerNote, "This copy of QuorlAI cannot update itself. Download QuorlAI 2.0.0 from quorlai.com.");
    hooks.clearRequests();
    service->downloadAndInstall();
    ASSERT_TRUE(waitUntil([&] { return service->state().kind == UpdateState::Kind::error; }, 5000));
    EXPECT_TRUE(hooks.requests("GET").empty());
    EXPECT_EQ(readFile(installFolder + "/app.json"), manifest(appIdentifier(), "1.0.0"));
}

TEST_F(UpdateTest, ARefusedQuitEndsTheScriptAndNothingIsSwapped) {
    const QByteArray package = makeTarGz(appEntries(appIdentifier(), "2.0.0"));
    offer("2.0.0", package, key.sign(package));
    refuseQuit = true;
    auto service = makeService(options());
    test::run(service->checkForUpdates(true));
    service->downloadAndInstall();
    // The error comes only after download and unpacking, when the quit has been asked for and
    // refused.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->state().kind == UpdateState::Kind::error; }, 20000));
    EXPECT_EQ(quitRequests, 1);
    EXPECT_EQ(service->state().message,
              QString("Could not install the update: QuorlAI did not quit.") + notChanged);
    EXPECT_EQ(alerts, QStringList({"Update Failed: " + service->state().message}));
    // The unpacked copy beside the install folder has to be gone by the time the error shows.
    EXPECT_EQ(leftovers(), QStringList());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !scriptRunsUnder(root.path()); }, 5000));
    // With the script gone, the app quitting later swaps nothing.
    runningApp.terminate();
    // A script still waiting for this process would start its swap now, so the manifest is read
    // only after the process has ended.
    runningApp.waitForFinished();
    EXPECT_EQ(readFile(installFolder + "/app.json"), manifest(appIdentifier(), "1.0.0"));
    EXPECT_EQ(workFolders(), QStringList());
}

} // namespace
} // namespace quorlai::test
