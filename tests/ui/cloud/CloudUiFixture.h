#pragma once

#include "app/ModelSelection.h"
#include "app/StoreFixture.h"
#include "cloud/CloudNavigation.h"
#include "cloud/CloudRunWatcher.h"
#include "cloud/CloudService.h"
#include "platform/UrlOpener.h"
#include "start/AppFonts.h"
#include "start/ThemeManager.h"
#include "support/Screenshot.h"
#include "support/Wait.h"
#include "ui/cloud/CloudScreenContext.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QTest>
#include <memory>

namespace quorlai::test {

// Generous: the stand-in service and the screens share a machine that may be busy.
inline constexpr int kCloudWait = 30000;

// A signed-in account on the stand-in service and the cloud screens' objects pointed at it: the service
// client, a watcher that polls quickly, a navigation of the test's own and short follow timings.
class CloudUiTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        AppFonts::registerBundledFonts();
        signedInState();
        run(state->models().loadModels());
        service = std::make_unique<CloudService>(*client);
        watcher = std::make_unique<CloudRunWatcher>(*service, std::chrono::milliseconds(100));
        UrlOpener::setHandlerForTesting([this](const QUrl& url) {
            opened << url;
            return true;
        });
    }
    void TearDown() override {
        UrlOpener::setHandlerForTesting({});
        watcher.reset();
        // A stopped poll loop ends on the next pass of the event loop, so none is left when the last test
        // ends.
        QCoreApplication::processEvents();
        service.reset();
        StoreTest::TearDown();
    }

    CloudScreenContext context() {
        CloudScreenContext c{*service, *watcher, navigation, {}};
        c.timing.pollInterval = std::chrono::milliseconds(100);
        c.timing.reconnectDelay = std::chrono::milliseconds(50);
        c.timing.maxBackoff = std::chrono::milliseconds(200);
        return c;
    }

    void setScript(const char* mode) { hooks.call("POST", "/__test/cloud/script", {{"mode", mode}}); }
    void setInstallations(nlohmann::json list) {
        hooks.call("POST", "/__test/cloud/github", {{"installations", std::move(list)}});
    }
    CloudRun createRun(const QString& repo = "demo/repo", const QString& prompt = "Fix the build") {
        return run(service->createRun(
            {repo, "main", prompt, "m1", 300, std::nullopt, CloudPermissionMode::fullAuto, true}));
    }

    // The first such child that is not hidden itself, else the first one. Rows built again show themselves
    // through a posted call, which runs first.
    template <typename T = QWidget> static T* find(const QWidget* parent, const QString& name) {
        QCoreApplication::sendPostedEvents();
        const auto all = parent->findChildren<T*>(name);
        for (T* child : all) {
            if (!child->isHidden())
                return child;
        }
        return all.isEmpty() ? nullptr : all.front();
    }
    static QString text(const QWidget* parent, const QString& name) {
        auto* label = find<QLabel>(parent, name);
        return label ? label->text() : QString();
    }
    static bool pressable(const QWidget* parent, const QString& name) {
        auto* button = find<QAbstractButton>(parent, name);
        return button && button->isVisible() && button->isEnabled();
    }
    // Finding a button runs the posted events, which may bring in a reply that rebuilds the page: the press
    // waits for the button to be pressable again rather than for nothing to arrive in between.
    static void press(const QWidget* parent, const QString& name) {
        QAbstractButton* button = nullptr;
        ASSERT_TRUE(waitUntil(
            [&] {
                button = find<QAbstractButton>(parent, name);
                return button && button->isVisible() && button->isEnabled();
            },
            kCloudWait))
            << name.toStdString() << " cannot be pressed";
        button->click();
    }

    static void shoot(QWidget& widget, const QString& name, bool dark, QSize size = {900, 640}) {
        if (size.isValid())
            widget.resize(size);
        // On its own the screen has no surface behind it; the dashboard paints one in the app.
        QPalette ground = widget.palette();
        ground.setColor(QPalette::Window, ThemePalette::current().backgroundPrimary);
        widget.setPalette(ground);
        widget.setAutoFillBackground(true);
        widget.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
        QCoreApplication::processEvents();
        saveScreenshot(widget, "cloud-" + name + (dark ? "-dark" : "-light"));
    }

    std::unique_ptr<CloudService> service;
    std::unique_ptr<CloudRunWatcher> watcher;
    CloudNavigation navigation;
    QList<QUrl> opened;
};

} // namespace quorlai::test
