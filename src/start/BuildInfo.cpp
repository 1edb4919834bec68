/*
 * Turns the values fixed at build time into Qt strings: a dictionary, the application identifier
 * and two loopback addresses.
 */
#include "start/BuildInfo.h"

#include "platform/BuildValues.h"

namespace quorlai::BuildInfo {

// Always returns a map with all six keys. A value left blank is still present as an empty text, so
// test the text, not the key.
std::optional<QVariantMap> infoDictionary() {
    return QVariantMap{
        {environmentKey, QStringLiteral(QUORLAI_BUILD_APP_ENVIRONMENT)},
        {baseUrlKey, QStringLiteral(QUORLAI_BUILD_APP_BASE_URL)},
        {webUrlKey, QStringLiteral(QUORLAI_BUILD_APP_WEB_URL)},
        {analyticsTokenKey, QStringLiteral(QUORLAI_BUILD_ANALYTICS_TOKEN)},
        {versionKey, QStringLiteral(QUORLAI_BUILD_VERSION)},
        {buildKey, QStringLiteral(QUORLAI_BUILD_NUMBER)},
    };
}

QString bundleIdentifier() { return QStringLiteral(QUORLAI_BUILD_BUNDLE_ID); }

QString localApiEndpoint() { return QStringLiteral("http://127.0.0.1:%1").arg(QUORLAI_BUILD_LOCAL_API_PORT); }

QString localWebEndpoint() { return QStringLiteral("http://127.0.0.1:%1").arg(QUORLAI_BUILD_LOCAL_WEB_PORT); }

} // namespace quorlai::BuildInfo
