#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace quorlai {

// What the window's detail area shows; the choice survives restarts under "selectedSurface".
enum class WorkspaceSurface { chat, code };

QString rawValue(WorkspaceSurface surface);
// Exactly "chat" or "code"; anything else is none.
std::optional<WorkspaceSurface> workspaceSurfaceFromRaw(const QString& text);
const QList<WorkspaceSurface>& allWorkspaceSurfaces();

// The stored surface; a missing or unknown value reads as chat.
WorkspaceSurface storedWorkspaceSurface();
void storeWorkspaceSurface(WorkspaceSurface surface);

// The window's sheets that the sidebar and its account menu ask the dashboard to open.
enum class DashboardSheet { settings, requestFeature, feedback, verifyEmail, usage };
QString rawValue(DashboardSheet sheet);

} // namespace quorlai
