#pragma once

// A session and what its pane needs, with no service behind it, for benchmarks of the coding screens.
#include "agent/config/ProjectTrustStore.h"
#include "agent/history/SnapshotStoreRegistry.h"
#include "agent/session/AgentService.h"
#include "agent/session/AgentSession.h"
#include "api/APIClient.h"
#include "api/CookieStore.h"
#include "app/AppState.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <memory>

// Runs the layout passes and events that are due.
inline void settle() {
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
}

struct PaneFixture {
    QTemporaryDir temp;
    quorlai::CookieStore cookies;
    quorlai::APIClient client{QStringLiteral("http://127.0.0.1:9"), cookies};
    quorlai::AgentService service{&client};
    quorlai::ProjectTrustStore trust{QDir(temp.path()).filePath(QStringLiteral("trust.json"))};
    quorlai::SnapshotStoreRegistry snapshotStores;
    quorlai::AppState state{quorlai::AppStateServices{}};
    std::unique_ptr<quorlai::AgentSession> session = std::make_unique<quorlai::AgentSession>(
        QUuid::createUuid(), &service, quorlai::ToolRegistry::standard(true),
        quorlai::WorkspaceScope(temp.path()), QStringLiteral("Session 1"), nullptr,
        quorlai::ProjectConfigLoader(), &trust, snapshotStores, true, temp.path(),
        quorlai::AgentSession::Defaults{});
};
