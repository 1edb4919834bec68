#pragma once

#include <QString>
#include <QVariantMap>
#include <optional>

namespace quorlai::AppConfig {

enum class Environment { local, dev, prod };
QString rawText(Environment environment);

// The build's values, each computed once on first use (from any thread) and fixed for the process.
Environment environment();
QString apiBaseURL();
QString webBaseURL();
QString analyticsToken();
QString bundleIdentifier();

// The same rules over a given information dictionary, for the first use above and for tests.
struct Values {
    Environment environment = Environment::local;
    QString apiBaseURL;
    QString webBaseURL;
    QString analyticsToken;
    QString bundleIdentifier;
};
Values compute(const std::optional<QVariantMap>& info, const QString& bundleIdentifier,
               const QString& localApiEndpoint, const QString& localWebEndpoint);

} // namespace quorlai::AppConfig
