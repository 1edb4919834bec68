#pragma once

#include "agent/session/SessionTestSupport.h"
#include "agent/workspace/WorkspaceService.h"
#include "app/AppState.h"
#include "cloud/CloudAvailability.h"
#include "cloud/CloudNavigation.h"
#include "start/ThemeManager.h"
#include "support/Screenshot.h"
#include "ui/parts/WorkspaceParts.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

namespace quorlai::test {

// A signed-in stand-in service, a project folder with sessions against it (AgentSessionTest), and the
// shared objects the code area observes, made fresh for each test.
class CodeAreaTest : public AgentSessionTest {
protected:
    void SetUp() override {
        AgentSessionTest::SetUp();
        // Made after the fixture switched to temporary user defaults: both read them when made.
        state = std::make_unique<AppState>(AppStateServices{});
        workspace = std::make_unique<WorkspaceService>();
        theme.setTheme(AppTheme::githubLight);
    }

    void TearDown() override {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(window) || qobject_cast<QDialog*>(window))
                window->close();
        AgentSessionTest::TearDown();
        workspace.reset();
        state.reset();
    }

    // A dialog window of the given object name that is open now.
    template <typename T = QWidget> T* openWindow(const QString& name) {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->objectName() == name && window->isVisible())
                if (auto* typed = qobject_cast<T*>(window))
                    return typed;
        return nullptr;
    }

    // Renders the widget at its size in light and then dark, as build/screenshots/<name>-light|dark.png.
    template <typename Make> void shootLightAndDark(const QString& name, QSize size, Make make) {
        for (const auto& [appTheme, suffix] : {std::pair{AppTheme::githubLight, QStringLiteral("light")},
                                               std::pair{AppTheme::quorlaiDark, QStringLiteral("dark")}}) {
            theme.setTheme(appTheme);
            std::unique_ptr<QWidget> widget(make());
            widget->setAutoFillBackground(true);
            QPalette palette = widget->palette();
            palette.setColor(QPalette::Window, ThemePalette::current().backgroundPrimary);
            widget->setPalette(palette);
            widget->resize(size);
            widget->show();
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            saveScreenshot(*widget, name + QStringLiteral("-") + suffix);
        }
        theme.setTheme(AppTheme::githubLight);
    }

    static CloudAvailability::Fetch availableFetch(bool available) {
        return [available](CancellationToken) -> QCoro::Task<std::pair<int, QByteArray>> {
            co_return std::pair<int, QByteArray>{available ? 200 : 404, QByteArray("{}")};
        };
    }

    ThemeManager theme{[] { return false; }};
    std::unique_ptr<AppState> state;
    std::unique_ptr<WorkspaceService> workspace;
    // What the views a test makes are built from.
    WorkspaceParts parts;
};

} // namespace quorlai::test
