/*
 * Works out the build's environment, addresses, analytics token and bundle identifier from an
 * information dictionary and fallbacks. compute holds the rules and depends only on its arguments;
 * values() runs it once on the BuildInfo data, and the public getters return copies from that one
 * result.
 */
#include "api/AppConfig.h"

#include "base/Text.h"
#include "start/BuildInfo.h"

namespace quorlai::AppConfig {
namespace {

QString readKey(const std::optional<QVariantMap>& info, const char* key) {
    if (!info)
        return {};
    const auto it = info->constFind(QString::fromLatin1(key));
    // The type is checked first because toString() would turn a number into text. A missing
    // dictionary, a missing key and a value that is not a string all read as empty.
    if (it == info->constEnd() || it->metaType().id() != QMetaType::QString)
        return {};
    return text::trimmed(it->toString());
}

QString baseAddress(const QString& trimmedValue, const QString& fallback) {
    // Text still starting with "$(", the form of an unexpanded build variable, counts as not set.
    if (trimmedValue.isEmpty() || trimmedValue.startsWith(QLatin1String("$(")))
        return fallback;
    // Removes a single slash, so "host/" becomes "host" but "host//" becomes "host/". The fallback
    // above is returned as given, even with a slash at its end.
    if (trimmedValue.endsWith(u'/'))
        return trimmedValue.chopped(1);
    return trimmedValue;
}

const Values& values() {
    // Initialisation of a local static is thread-safe, so concurrent first callers wait for one
    // computation.
    static const Values computed =
        compute(BuildInfo::infoDictionary(), BuildInfo::bundleIdentifier(), BuildInfo::localApiEndpoint(),
                BuildInfo::localWebEndpoint());
    return computed;
}

} // namespace

QString rawText(Environment environment) {
    switch (environment) {
    case Environment::dev:
        return QStringLiteral("dev");
    case Environment::prod:
        return QStringLiteral("prod");
    case Environment::local:
        break;
    }
    return QStringLiteral("local");
}

Values compute(const std::optional<QVariantMap>& info, const QString& bundleIdentifier,
               const QString& localApiEndpoint, const QString& localWebEndpoint) {
    Values result;
    // Case is ignored, so "PROD" selects prod. Empty or unknown text keeps the default, local.
    const QString environmentText = readKey(info, BuildInfo::environmentKey).toLower();
    if (environmentText == QLatin1String("dev"))
        result.environment = Environment::dev;
    else if (environmentText == QLatin1String("prod"))
        result.environment = Environment::prod;
    result.apiBaseURL = baseAddress(readKey(info, BuildInfo::baseUrlKey), localApiEndpoint);
    result.webBaseURL = baseAddress(readKey(info, BuildInfo::webUrlKey), localWebEndpoint);
    const QString token = readKey(info, BuildInfo::analyticsTokenKey);
    // There is no fallback here: an unexpanded or missing token ends up empty.
    result.analyticsToken = token.startsWith(QLatin1String("$(")) ? QString() : token;
    result.bundleIdentifier = bundleIdentifier.isEmpty() ? QStringLiteral("com.quorlai.macos") : bundleIdentifier;
    return result;
}

Environment environment() { return values().environment; }
QString apiBaseURL() { return values().apiBaseURL; }
QString webBaseURL() { return values().webBaseURL; }
QString analyticsToken() { return values().analyticsToken; }
QString bundleIdentifier() { return values().bundleIdentifier; }

} // namespace quorlai::AppConfig
