/*
 * Converts an origin to its stored text and back, so a text written by the first function reads
 * back as the same origin.
 */
#include "agent/config/ProjectConfigOrigin.h"

namespace quorlai {

QString textValue(ProjectConfigOrigin origin) {
    return origin == ProjectConfigOrigin::user ? QStringLiteral("user") : QStringLiteral("project");
}

std::optional<ProjectConfigOrigin> projectConfigOriginFromText(const QString& text) {
    if (text == u"user")
        return ProjectConfigOrigin::user;
    if (text == u"project")
        return ProjectConfigOrigin::project;
    // The match is exact and case-sensitive, so "User" or an empty text gives nothing.
    return std::nullopt;
}

} // namespace quorlai
