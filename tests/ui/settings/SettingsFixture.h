#pragma once

#include "app/AnalyticsService.h"
#include "app/AppLock.h"
#include "app/SettingsNavigation.h"
#include "app/StoreFixture.h"
#include "chat/MemoryService.h"
#include "chat/PersonalizationService.h"
#include "platform/DeviceOwnerAuthenticator.h"
#include "start/AppFonts.h"
#include "start/ThemeManager.h"
#include "ui/settings/SettingsTabViews.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/DashboardScreens.h"
#include "ui/shell/DashboardView.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <memory>

namespace quorlai::test {

// The device owner's check as a test sets it.
class SettingsAuthenticator : public DeviceOwnerAuthenticator {
public:
    DeviceOwnerMethod method{DeviceOwnerMethod::Kind::label, QStringLiteral("your password")};
    // What the owner answers, and the reasons they were asked for.
    DeviceOwnerAuthResult answer{DeviceOwnerAuthResult::Status::success, std::nullopt};
    QStringList asked;
    DeviceOwnerMethod availableMethod() override { return method; }
    QCoro::Task<DeviceOwnerAuthResult> authenticate(QString reason) override {
        asked << reason;
        co_return answer;
    }
};

// A signed-in store against the stand-in service and a settings window over it, with its own lock,
// analytics, navigation and count of running agents.
class SettingsTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        AppFonts::registerBundledFonts();
        analytics = std::make_unique<AnalyticsService>(UserDefaults::settings(), QString());
        lock = std::make_unique<AppLock>(authenticator, false);
        personalization = std::make_unique<PersonalizationService>(*client);
        memories = std::make_unique<MemoryService>(*client);
    }

    void TearDown() override {
        view.reset();
        dashboard.reset();
        StoreTest::TearDown();
    }

    // Every page as the app declares them: the areas add them to a dashboard's parts, which stays for
    // as long as the test (signing in first when needed).
    std::vector<SettingsPage> appPages() {
        if (!state)
            signedInState();
        dashboard = std::make_unique<DashboardView>(*state, theme, appServices());
        addDashboardAreas(dashboard->parts());
        EXPECT_EQ(dashboard->assemble(), QStringList());
        return dashboard->parts().settingsPages();
    }

    SettingsServices settingsServices() {
        return {*personalization,
                *memories,
                *user,
                *lock,
                *analytics,
                navigation,
                [this] { return runningAgents; },
                pages};
    }

    // Opens a new window (signing in first when needed) and waits for its e-mail preference load.
    SettingsView& open(std::optional<QString> requested = std::nullopt) {
        if (!state)
            signedInState();
        view.reset();
        if (requested)
            navigation.setRequestedTab(requested);
        view = std::make_unique<SettingsView>(*state, theme, settingsServices());
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        EXPECT_TRUE(waitFor([&] { return !view->notifications().state().isLoadingMarketing; }));
        return *view;
    }

    bool settled() {
        return waitFor([&] {
            const auto& marketing = view->notifications().state();
            const auto& form = view->personalization().state();
            const auto& memory = view->memory().state();
            return !marketing.isLoadingMarketing && !marketing.isSavingMarketing &&
                   !form.isSavingPreferences && !memory.isSavingMemory && !memory.isSavingMemoryEnabled &&
                   !view->dataPrivacy().state().isDeletingChats &&
                   (view->selectedTab() != "personalization" || !form.isLoadingPreferences) &&
                   (view->selectedTab() != "memory" || !memory.isLoadingMemories);
        });
    }

    // Rows built again are shown from the event loop (a widget added to a shown layout shows itself by a
    // posted call), and the old ones are hidden and deleted later; only what is on screen counts.
    template <typename T = QWidget> T* find(const QString& name) const {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (T* candidate : view->findChildren<T*>(name)) {
            if (candidate->isVisibleTo(view.get()))
                return candidate;
        }
        return nullptr;
    }

    void click(const QString& name) {
        QCoreApplication::processEvents();
        auto* button = find<QAbstractButton>(name);
        ASSERT_TRUE(button) << name.toStdString();
        ASSERT_TRUE(button->isEnabled()) << name.toStdString() << " is disabled";
        button->click();
    }

    void type(const QString& name, const QString& text) {
        auto* field = find<QLineEdit>(name);
        ASSERT_TRUE(field) << name.toStdString();
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }

    // Presses the named button of the alert the window shows now.
    void answerAlert(const QString& objectName, const QString& button) {
        ASSERT_TRUE(waitFor([&] { return view->openAlert() != nullptr; }));
        QMessageBox* alert = view->openAlert();
        EXPECT_EQ(alert->objectName(), objectName);
        for (QAbstractButton* b : alert->buttons()) {
            if (b->text() == button) {
                b->click();
                return;
            }
        }
        FAIL() << "no button " << button.toStdString();
    }

    std::shared_ptr<SettingsAuthenticator> authenticator = std::make_shared<SettingsAuthenticator>();
    std::unique_ptr<AppLock> lock;
    std::unique_ptr<AnalyticsService> analytics;
    std::unique_ptr<PersonalizationService> personalization;
    std::unique_ptr<MemoryService> memories;
    SettingsNavigation navigation;
    int runningAgents = 0;
    // The pages the window shows: its own, and what a test adds as the other areas would.
    std::vector<SettingsPage> pages = settingsWindowPages();
    ThemeManager theme{[] { return false; }};
    std::unique_ptr<DashboardView> dashboard;
    std::unique_ptr<SettingsView> view;
};

} // namespace quorlai::test
