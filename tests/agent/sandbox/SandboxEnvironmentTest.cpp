#include "agent/tools/CommandSandbox.h"

#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace quorlai {
namespace {

// What a sandboxed command gets of a host variable: kept only by whole name, and never with a
// password, whether in an address (alone, in a list, inside an option) or in a -D property.
TEST(SandboxEnvironmentTest, WholeNamesOnlyAndNoPasswordInAnyValue) {
    struct Case {
        const char* name;
        const char* value;
        // Absent: the variable is left out.
        const char* seen;
    };
    const std::vector<Case> cases{
        {"LC_ALL", "C.UTF-8", "C.UTF-8"},
        {"LC_TIME", "de_DE.UTF-8", "de_DE.UTF-8"},
        {"CCACHE_MAXSIZE", "5G", "5G"},
        {"ASAN_OPTIONS", "detect_leaks=0", "detect_leaks=0"},
        {"QT_QPA_PLATFORM", "offscreen", "offscreen"},
        // Prefixes of allowed names carry nothing along.
        {"CCACHE_REMOTE_STORAGE", "redis://:SECRET@cache.example:6379", nullptr},
        {"CCACHE_SECONDARY_STORAGE", "http://u:SECRET@cache.example", nullptr},
        {"LC_SECRET_TOKEN", "SECRET", nullptr},
        {"QT_TOKEN", "SECRET", nullptr},
        {"ASAN_TOKEN", "SECRET", nullptr},
        {"GITHUB_TOKEN", "SECRET", nullptr},
        {"PATHX", "SECRET", nullptr},
        // Proxies in either case, with and without a scheme, a bare "/" in the password.
        {"https_proxy", "http://me:SECRET@proxy.example:3128/", "http://proxy.example:3128/"},
        {"HTTPS_PROXY", "http://me:SECRET@proxy.example:3128", "http://proxy.example:3128"},
        {"http_proxy", "me:SECRET@proxy.example:3128", "proxy.example:3128"},
        {"ALL_PROXY", "socks5h://SECRET@proxy.example", "socks5h://proxy.example"},
        {"all_proxy", "http://me:SE/CRET@proxy.example", "http://proxy.example"},
        {"HTTP_PROXY", "http://me:p%40SECRET@proxy.example", "http://proxy.example"},
        {"http_proxy", "http://proxy.example:8080/", "http://proxy.example:8080/"},
        {"no_proxy", "localhost,http://u:SECRET@a.example, b.example;https://SECRET@c.example",
         "localhost,http://a.example, b.example;https://c.example"},
        {"NO_PROXY", "localhost,127.0.0.1,.internal", "localhost,127.0.0.1,.internal"},
        // Options: addresses inside them and password properties go; the rest stays.
        {"JAVA_OPTS", "-Xmx2g -Dhttps.proxyHost=p -Dhttps.proxyPassword=SECRET -Dhttps.proxyUser=me -ea",
         "-Xmx2g -Dhttps.proxyHost=p -Dhttps.proxyUser=me -ea"},
        {"MAVEN_OPTS", "-Dhttp.proxyPassword=\"SE CRET\" -Dmaven.repo.local=/r", "-Dmaven.repo.local=/r"},
        {"GRADLE_OPTS", "-Dorg.gradle.jvmargs=-Xmx1g -Dsonar.token=SECRET -DPASSWORD=SECRET",
         "-Dorg.gradle.jvmargs=-Xmx1g"},
        {"JDK_JAVA_OPTIONS", "-Drepo=https://me:SECRET@repo.example/m2", "-Drepo=https://repo.example/m2"},
        {"NODE_OPTIONS", "--max-old-space-size=4096 --require=/opt/a.js",
         "--max-old-space-size=4096 --require=/opt/a.js"},
        {"GOFLAGS", "-mod=mod", "-mod=mod"},
        // An address whose path holds "@" keeps it: only user information goes.
        {"NODE_EXTRA_CA_CERTS", "/etc/ssl/a@b.pem", "/etc/ssl/a@b.pem"},
        {"GOPRIVATE", "https://npm.example/@scope/pkg", "https://npm.example/@scope/pkg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        QProcessEnvironment host;
        host.insert(QString::fromLatin1(c.name), QString::fromLatin1(c.value));
        const QProcessEnvironment seen = CommandSandbox::sandboxEnvironment(host);
        if (!c.seen) {
            EXPECT_TRUE(seen.isEmpty());
            continue;
        }
        EXPECT_EQ(seen.value(QString::fromLatin1(c.name), QStringLiteral("(absent)")).toStdString(),
                  std::string(c.seen));
    }
}

} // namespace
} // namespace quorlai
