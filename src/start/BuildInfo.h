#pragma once

#include "start/StartExport.h"

#include <QString>
#include <QVariantMap>
#include <optional>

namespace quorlai::BuildInfo {

// Keys of the build's information dictionary.
inline constexpr auto environmentKey = "AppEnvironment";
inline constexpr auto baseUrlKey = "AppBaseURL";
inline constexpr auto webUrlKey = "AppWebURL";
inline constexpr auto analyticsTokenKey = "QuorlAIAnalyticsToken";
inline constexpr auto versionKey = "CFBundleShortVersionString";
inline constexpr auto buildKey = "CFBundleVersion";

// The values compiled in at configure time, as text entries under the keys above.
QUORLAI_START_EXPORT std::optional<QVariantMap> infoDictionary();
// The application identifier compiled in; empty when the build left it blank.
QUORLAI_START_EXPORT QString bundleIdentifier();

// The local development service and web pages (plain HTTP on the loopback address).
QUORLAI_START_EXPORT QString localApiEndpoint();
QUORLAI_START_EXPORT QString localWebEndpoint();

} // namespace quorlai::BuildInfo
