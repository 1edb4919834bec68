/*
 * Checks the screen shown while an update is required, the guard that shuts other windows
 * meanwhile, and the optional update prompt. A record is written to temporary settings, an
 * UpdateService is built on top of it, and the view takes its content from that service. Most
 * tests set the updater's state directly and read the resulting widgets by object name; the window
 * guard test runs a real check against a local server instead.
 */
#include "platform/UrlOpener.h"
#include "start/UserDefaults.h"
#include "start/AppFonts.h"
#include "start/ThemeManager.h"
#include "support/DevServer.h"
#include "support/Screenshot.h"
#include "support/TestUtil.h"
#include "ui/kit/StyledButton.h"
#include "ui/update/RequiredUpdateView.h"
#include "ui/update/RequiredUpdateWindowGuard.h"
#include "ui/update/UpdateDialogs.h"
#include "update/UpdateService.h"

#include <QCloseEvent>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace quorlai::test {
namespace {

// The host matters: with this address the install button is enabled when idle, while the
// downloads.example.com record below leaves it disabled.
const QString trustedAddress = "https://updates.quorlai.com/linux/QuorlAI-2.0.0.tar.gz";

class RequiredUpdateViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { AppFonts::registerBundledFonts(); }
    // Runs before each test, so a required update stored by one test does not reach the next or
    // the user's own settings.
    void SetUp() override { UserDefaults::useTemporaryFileForTesting(); }

    // An updater that starts with a stored required update, as after a restart.
    static std::unique_ptr<UpdateService> requiredService(const RequiredUpdateRecord& record,
                                                          bool writable = true, const QString& base = {}) {
        // Must come before the service is constructed: the options carry no record, so the stored
        // value is the only way it learns of the requirement.
        UserDefaults::setValue(UpdateService::requiredUpdateKey, record.encoded());
        UpdateServiceOptions options;
        options.versionOverride = QStringLiteral("1.4.2");
        // Ignores the folder it is asked about. False makes the service act as a copy that cannot
        // replace its own files.
        options.canWriteInstallFolder = [writable](const QString&) { return writable; };
        options.publicKeys = QList<QByteArray>{QByteArray(32, 'k')};
        // Without an address the default base URL stays in place; only the window guard test
        // passes one.
        if (!base.isEmpty())
            options.baseURL = base;
        return std::make_unique<UpdateService>(std::move(options));
    }

    // The screen filling a window of the app's default size, on the theme's background.
    struct Shown {
        QWidget window;
        // Not owned here: the view is a child of window and is destroyed with it.
        RequiredUpdateView* view = nullptr;
        // Gives null when no child has that type and name. Callers use most results unchecked, so
        // renaming a widget in the view crashes these tests instead of failing an expectation.
        template <typename T> T* find(const char* name) { return window.findChild<T*>(name); }
        QString statusPage() { return find<QStackedWidget>("requiredUpdateStatus")->currentWidget()->objectName(); }
    };
    static std::unique_ptr<Shown> show(UpdateService& service) {
        // Held by pointer because a QWidget can be neither copied nor moved, and the layout and
        // view keep pointing at this window.
        auto shown = std::make_unique<Shown>();
        shown->window.setAutoFillBackground(true);
        QPalette pal = shown->window.palette();
        // The colours are read once, so a test that wants a certain theme has to set it up before
        // calling show().
        pal.setColor(QPalette::Window, ThemeManager::currentPalette().backgroundPrimary);
        pal.setColor(QPalette::WindowText, ThemeManager::currentPalette().textPrimary);
        shown->window.setPalette(pal);
        auto* layout = new QVBoxLayout(&shown->window);
        layout->setContentsMargins(0, 0, 0, 0);
        // Dereferenced without a check, so call this only while an update is required. Callers
        // declare the service before the returned window, which makes it outlive the view.
        shown->view = new RequiredUpdateView(service, *service.requiredUpdate(), &shown->window);
        layout->addWidget(shown->view);
        shown->window.resize(900, 600);
        shown->window.show();
        // Lets the show and layout events run, so visibility and sizes are settled before a test
        // reads them.
        QCoreApplication::processEvents();
        return shown;
    }
};

TEST_F(RequiredUpdateViewTest, TheStatusAndButtonsFollowTheUpdater) {
    auto trusted = requiredService({"2.0.0", trustedAddress, std::nullopt});
    // This overwrites the record stored for the first service. The cases still expect that one to
    // allow installing, so a service has to keep the record it read at construction.
    auto untrusted = requiredService({"2.0.0", "https://downloads.example.com/x.tar.gz", std::nullopt});
    const QString explanation = "The update must be installed before the app can be used again.";
    // An empty page marks the downloading and error cases, which are checked through their own
    // widgets. An empty text means no wording is compared; error cases compare the state's message
    // instead.
    const struct {
        const char* name;
        UpdateService* service;
        UpdateState state;
        const char* page;
        QString text;
        bool install;
        bool retry;
    } cases[] = {
        {"idle", trusted.get(), UpdateState{}, "requiredUpdateExplanation", explanation, true, true},
        {"available", trusted.get(), UpdateState::available("2.0.0"), "requiredUpdateExplanation", explanation,
         true, true},
        {"up to date", trusted.get(), UpdateState::upToDate(), "requiredUpdateExplanation", explanation, true, true},
        {"checking", trusted.get(), UpdateState::checking(), "requiredUpdateChecking", {}, false, false},
        {"downloading", trusted.get(), UpdateState::downloading(0.999), "", "Downloading… 99%", false, false},
        {"download starts", trusted.get(), UpdateState::downloading(0), "", "Downloading… 0%", false, false},
        {"installing", trusted.get(), UpdateState::installing(), "requiredUpdateInstalling", {}, false, false},
        {"error", trusted.get(), UpdateState::error("Download failed: <b>HTTP</b> 404."), "", "", true, true},
        {"error, untrusted", untrusted.get(), UpdateState::error("No trusted download URL is available."), "", "",
         false, true},
        {"available, untrusted", untrusted.get(), UpdateState::available("2.0.0"), "requiredUpdateExplanation",
         explanation, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the view is built, so this covers how a new view picks up an existing state.
        // The screenshots test changes the state under a view already on screen.
        c.service->setState(c.state);
        auto shown = show(*c.service);
        auto* install = shown->find<StyledButton>("updateAndRestartButton");
        EXPECT_EQ(install->isEnabled(), c.install);
        EXPECT_EQ(shown->find<StyledButton>("retryUpdateCheckButton")->isEnabled(), c.retry);
        // The download page and quitting stay available in all states, even while installing, so
        // the user is never stuck on this screen.
        EXPECT_TRUE(shown->find<QPushButton>("downloadPageLink")->isEnabled());
        EXPECT_TRUE(shown->find<QPushButton>("quitQuorlAIButton")->isEnabled());
        if (c.state.kind == UpdateState::Kind::downloading) {
            EXPECT_EQ(shown->find<QLabel>("requiredUpdateProgressText")->text(), c.text);
            // The bar counts in thousandths and the text in whole percent, rounded down: 0.999
            // gives 999 on the bar and "99%" in the label, so 100% is not announced early.
            EXPECT_EQ(shown->find<QProgressBar>("requiredUpdateProgress")->value(), int(c.state.progress * 1000));
        } else if (c.state.kind == UpdateState::Kind::error) {
            auto* error = shown->find<QLabel>("requiredUpdateError");
            EXPECT_EQ(error->text(), c.state.message);
            // The message contains <b> on purpose. QLabel's default format guesses and could
            // render it as markup, so plain text has to be set explicitly.
            EXPECT_EQ(error->textFormat(), Qt::PlainText);
            EXPECT_TRUE(error->isVisible());
        } else {
            EXPECT_EQ(shown->statusPage(), c.page);
            if (!c.text.isEmpty()) {
                EXPECT_EQ(shown->find<QLabel>("requiredUpdateExplanation")->text(), c.text);
            }
        }
        EXPECT_EQ(shown->find<QLabel>("requiredUpdateMessage")->text(),
                  "QuorlAI 2.0.0 is required to keep using QuorlAI. You're currently on 1.4.2.");
    }
}

TEST_F(RequiredUpdateViewTest, ReleaseNotesShowOnlyWhenThereAreSomeAndAsPlainText) {
    // Missing notes and empty notes must both hide the box; a single character is enough to show
    // it.
    const struct {
        std::optional<QString> notes;
        bool shown;
    } cases[] = {{std::nullopt, false}, {"", false}, {"x", true}, {"<img src=x> <b>bold</b>", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notes.value_or("none").toStdString());
        // The notes travel through encoded() and back out of the settings, so the text comparison
        // below also covers that round trip.
        auto service = requiredService({"2.0.0", trustedAddress, c.notes});
        auto shown = show(*service);
        EXPECT_EQ(shown->find<QGroupBox>("releaseNotesBox")->isVisible(), c.shown);
        if (c.shown) {
            auto* notes = shown->find<QLabel>("releaseNotes");
            EXPECT_EQ(notes->text(), *c.notes);
            EXPECT_EQ(notes->textFormat(), Qt::PlainText);
        }
    }
}

TEST_F(RequiredUpdateViewTest, ASystemInstalledCopySendsTheUserToThePackageManager) {
    // Same address as in the cases that allow installing; only the unwritable folder differs, so
    // that alone must hide the button.
    auto service = requiredService({"2.0.0", trustedAddress, std::nullopt}, false);
    auto shown = show(*service);
    EXPECT_FALSE(shown->find<StyledButton>("updateAndRestartButton")->isVisible());
    EXPECT_EQ(shown->find<QLabel>("requiredUpdateExplanation")->text(),
              "This copy of QuorlAI cannot update itself. Install QuorlAI 2.0.0 with your system's package manager.");
    EXPECT_TRUE(shown->find<StyledButton>("retryUpdateCheckButton")->isEnabled());

    std::optional<QUrl> opened;
    // Catches the link in place of the desktop's browser; returning true reports it as opened.
    UrlOpener::setHandlerForTesting([&](const QUrl& url) {
        opened = url;
        return true;
    });
    QTest::mouseClick(shown->find<QPushButton>("downloadPageLink"), Qt::LeftButton);
    // Removed before the test ends, because the handler holds a reference to the local variable
    // above.
    UrlOpener::setHandlerForTesting({});
    // An empty optional never equals a URL, so this also fails if the click opened nothing.
    EXPECT_EQ(opened, QUrl("https://quorlai.com/download"));
    // The view only emits a signal and leaves the quitting to its owner, which is why the test can
    // go on after the click.
    QSignalSpy quit(shown->view, &RequiredUpdateView::quitRequested);
    QTest::mouseClick(shown->find<QPushButton>("quitQuorlAIButton"), Qt::LeftButton);
    EXPECT_EQ(quit.count(), 1);
}

// While an update is required no other window stays usable; when it is lifted, they are usable again.
TEST_F(RequiredUpdateViewTest, OtherWindowsAreClosedOrDisabledWhileAnUpdateIsRequired) {
    DevServer server;
    ASSERT_TRUE(server.isRunning());
    QWidget main;
    main.show();
    QDialog settings;
    settings.show();
    // A window that will not close (say, with unsaved input) is disabled instead.
    struct Stubborn : QWidget {
        // An ignored close event makes close() fail and leaves the window on screen, which forces
        // the guard to fall back to disabling it.
        void closeEvent(QCloseEvent* event) override { event->ignore(); }
    } stubborn;
    stubborn.show();
    auto service = requiredService({"2.0.0", trustedAddress, std::nullopt}, true, server.baseUrl());
    // Built after the windows are shown: those already open must be dealt with by the time the
    // constructor returns, as no events are processed before the checks. The window passed in is
    // exempt. Being declared last, the guard is also destroyed before the service and these
    // windows.
    RequiredUpdateWindowGuard guard(*service, &main);
    EXPECT_TRUE(main.isVisible() && main.isEnabled());
    EXPECT_FALSE(settings.isVisible());
    EXPECT_TRUE(stubborn.isVisible());
    EXPECT_FALSE(stubborn.isEnabled());

    QDialog later;
    later.show();
    // A window opened later may be closed with a delay, so this polls for up to five seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !later.isVisible(); }, 5000));

    // The service now offers the running version: the requirement is lifted.
    run(service->checkForUpdates(true));
    ASSERT_FALSE(service->requiredUpdate());
    EXPECT_TRUE(stubborn.isEnabled());
    QDialog afterwards;
    afterwards.show();
    // Gives a guard that was still active the chance to close the new window before its visibility
    // is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(afterwards.isVisible());
}

// The required-update screen and the update prompt in light and dark, for a person to look at.
TEST_F(RequiredUpdateViewTest, Screenshots) {
    for (const bool dark : {false, true}) {
        const QString mode = dark ? "dark" : "light";
        ThemeManager theme([dark] { return dark; });
        theme.setTheme(AppTheme::system);
        auto service = requiredService(
            {"2.0.0", trustedAddress,
             "• Faster start-up and smaller downloads\n• Agent sessions resume after a restart\n"
             "• Fixes a crash when a <b>tag</b> appears in a reply"});
        auto shown = show(*service);
        saveScreenshot(shown->window, "update-required-" + mode);
        // The same view stays on screen and has to follow the updater through the next two states.
        service->setState(UpdateState::downloading(0.456));
        saveScreenshot(shown->window, "update-required-downloading-" + mode);
        service->setState(UpdateState::error("The update could not be verified: it is damaged or not signed "
                                             "by QuorlAI. It was not installed. The installed version has not "
                                             "been changed."));
        saveScreenshot(shown->window, "update-required-error-" + mode);

        UpdatePrompt prompt;
        prompt.title = "Update Available";
        prompt.message = "QuorlAI 2.0.0 is available. You're currently on 1.4.2.";
        prompt.releaseNotes = "• Faster start-up\n• Fixes a crash when a <b>tag</b> appears in a reply";
        prompt.canInstall = true;
        UpdatePromptDialog dialog(prompt);
        dialog.show();
        QCoreApplication::processEvents();
        saveScreenshot(dialog, "update-prompt-" + mode);
        EXPECT_EQ(dialog.findChild<QLabel*>("updatePromptNotes")->textFormat(), Qt::PlainText);
        // A missing button gives a null pointer, which counts as false here.
        EXPECT_TRUE(dialog.findChild<QPushButton*>("updatePromptInstall"));

        // The first dialog is already built; the changed prompt goes to a second one, which must
        // leave out the install button altogether and offer OK.
        prompt.canInstall = false;
        prompt.packageManagerNote = UpdateService::packageManagerNote("2.0.0");
        UpdatePromptDialog system(prompt);
        system.show();
        QCoreApplication::processEvents();
        saveScreenshot(system, "update-prompt-system-" + mode);
        EXPECT_FALSE(system.findChild<QPushButton*>("updatePromptInstall"));
        EXPECT_TRUE(system.findChild<QPushButton*>("updatePromptOK"));
    }
}

} // namespace
} // namespace quorlai::test
