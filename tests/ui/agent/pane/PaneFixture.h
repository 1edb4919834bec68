#pragma once

#include "agent/config/ProjectTrustStore.h"
#include "agent/session/AgentSession.h"
#include "agent/session/SessionTestSupport.h"
#include "app/StoreFixture.h"
#include "cloud/CloudNavigation.h"
#include "start/ThemeManager.h"
#include "support/Screenshot.h"
#include "ui/agent/AgentSessionPane.h"
#include "ui/agent/CodeAreaParts.h"
#include "ui/parts/WorkspaceParts.h"

#include <QAbstractButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace quorlai::test {

// A signed-in store against the stand-in service, an agent service on the same client, a project
// folder, and session panes on screen over sessions made against them.
class AgentPaneTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        signedInState();
        service = std::make_unique<AgentService>(client.get());
        project = QDir(temp.path()).filePath(QStringLiteral("demo-project"));
        home = QDir(temp.path()).filePath(QStringLiteral("home/.quorlai"));
        data = QDir(temp.path()).filePath(QStringLiteral("data"));
        for (const QString& folder : {project, home, data})
            QDir().mkpath(folder);
        trust = std::make_unique<ProjectTrustStore>(QDir(temp.path()).filePath(QStringLiteral("trust.json")));
    }

    void TearDown() override {
        panes.clear();
        sessions.clear();
        StoreTest::TearDown();
    }

    AgentSession* makeSession(bool withShell = true) {
        auto session = std::make_unique<AgentSession>(
            QUuid::createUuid(), service.get(), ToolRegistry::standard(withShell), WorkspaceScope(project),
            QStringLiteral("Session 1"), nullptr, ProjectConfigLoader(home), trust.get(), snapshotStores,
            true, data, AgentSession::Defaults{});
        sessions.push_back(std::move(session));
        return sessions.back().get();
    }

    AgentSessionPane& showPane(AgentSession* session, QSize size = {1200, 760},
                               CloudNavigation* cloudNavigation = nullptr) {
        auto pane = std::make_unique<AgentSessionPane>(*state, *session, WorkspaceScope(project), nullptr,
                                                       cloudNavigation, parts);
        pane->resize(size);
        pane->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
        panes.push_back(std::move(pane));
        return *panes.back();
    }

    // Panes made from now on get the parts the code area gives them in the app (its popover, review
    // sheet and file tree).
    void useCodeAreaParts() { addCodeAreaParts(parts); }

    void script(const nlohmann::json& turns) { hooks.call("POST", "/__test/agent/script", {{"turns", turns}}); }

    // Types a prompt into the composer and presses Return.
    static void typeAndSubmit(AgentSessionPane& pane, const QString& text) {
        auto* editor = pane.findChild<QWidget*>(QStringLiteral("composerEditor"));
        editor->setFocus();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
    }

    // Renders a widget in the light and the dark palette, as build/screenshots/<name>-light|dark.png.
    template <typename Make> void screenshotBoth(const QString& name, Make make) {
        for (const bool dark : {false, true}) {
            ThemeManager modeTheme([dark] { return dark; });
            modeTheme.setTheme(AppTheme::system);
            modeTheme.refreshPalette();
            std::unique_ptr<QWidget> widget = make();
            widget->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
            QCoreApplication::processEvents();
            saveScreenshot(*widget, name + (dark ? "-dark" : "-light"));
        }
        theme.refreshPalette();
    }

    ThemeManager theme{[] { return false; }};
    std::unique_ptr<AgentService> service;
    QTemporaryDir temp;
    QString project;
    QString home;
    QString data;
    std::unique_ptr<ProjectTrustStore> trust;
    SnapshotStoreRegistry snapshotStores;
    std::vector<std::unique_ptr<AgentSessionPane>> panes;
    std::vector<std::unique_ptr<AgentSession>> sessions;
    // What panes made by showPane are built from.
    WorkspaceParts parts;
};

} // namespace quorlai::test
