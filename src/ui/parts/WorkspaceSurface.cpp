/*
 * Maps the surface and sheet choices to fixed text names and keeps the chosen surface in the user
 * defaults. Storing writes the same text that parsing accepts, so a saved choice reads back as
 * itself. If one of the two surface strings changed, choices saved under the old text would read
 * as chat.
 */
#include "ui/parts/WorkspaceSurface.h"

#include "cloud/CloudNavigation.h"
#include "start/UserDefaults.h"

namespace quorlai {

QString rawValue(WorkspaceSurface surface) {
    return surface == WorkspaceSurface::code ? QStringLiteral("code") : QStringLiteral("chat");
}

QString rawValue(DashboardSheet sheet) {
    switch (sheet) {
    case DashboardSheet::settings:
        return QStringLiteral("settings");
    case DashboardSheet::requestFeature:
        return QStringLiteral("requestFeature");
    case DashboardSheet::feedback:
        return QStringLiteral("feedback");
    case DashboardSheet::verifyEmail:
        return QStringLiteral("verifyEmail");
    case DashboardSheet::usage:
        return QStringLiteral("usage");
    }
    return {};
}

std::optional<WorkspaceSurface> workspaceSurfaceFromRaw(const QString& text) {
    if (text == u"chat")
        return WorkspaceSurface::chat;
    if (text == u"code")
        return WorkspaceSurface::code;
    return std::nullopt;
}

const QList<WorkspaceSurface>& allWorkspaceSurfaces() {
    static const QList<WorkspaceSurface> all{WorkspaceSurface::chat, WorkspaceSurface::code};
    return all;
}

WorkspaceSurface storedWorkspaceSurface() {
    const QVariant value = UserDefaults::value(CloudNavigation::selectedSurfaceKey);
    // An invalid variant or a value of another type stops here instead of being converted by
    // toString(), so a stored number is not parsed as text.
    if (value.metaType().id() != QMetaType::QString)
        return WorkspaceSurface::chat;
    return workspaceSurfaceFromRaw(value.toString()).value_or(WorkspaceSurface::chat);
}

void storeWorkspaceSurface(WorkspaceSurface surface) {
    UserDefaults::setValue(CloudNavigation::selectedSurfaceKey, rawValue(surface));
}

} // namespace quorlai
