#include "platform/UrlSchemeHandler.h"

#include "PlatformTestSupport.h"
#include "platform/BuildValues.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <sys/stat.h>

using namespace quorlai;

namespace {

// Each test gets empty data and config folders, as on a fresh account.
class UrlSchemeHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_data.isValid());
        ASSERT_TRUE(m_config.isValid());
        m_environment.set("XDG_DATA_HOME", m_data.path());
        m_environment.set("XDG_CONFIG_HOME", m_config.path());
    }

    QString entryPath() const {
        return m_data.filePath(QStringLiteral("applications/quorlai-url-handler.desktop"));
    }

    QByteArray entry() const {
        QFile file(entryPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    ino_t entryInode() const {
        struct stat info {};
        ::stat(QFile::encodeName(entryPath()).constData(), &info);
        return info.st_ino;
    }

    QTemporaryDir m_data;
    QTemporaryDir m_config;
    test::ScopedEnvironment m_environment;
};

QString defaultHandler() {
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {"query", "default", "x-scheme-handler/quorlai"});
    if (!query.waitForFinished(30'000))
        return {};
    return QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
}

} // namespace

TEST_F(UrlSchemeHandlerTest, WritesTheEntryAndMakesItTheSchemesDefault) {
    ASSERT_TRUE(test::run(installUrlSchemeHandler(QStringLiteral("/opt/QuorlAI/quorlai"))));
    EXPECT_EQ(entry(), QByteArray("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=QuorlAI\n"
                                  "Exec=\"/opt/QuorlAI/quorlai\" %u\n"
                                  "NoDisplay=true\n"
                                  "Terminal=false\n"
                                  "MimeType=x-scheme-handler/quorlai;\n"));
    EXPECT_EQ(defaultHandler(), "quorlai-url-handler.desktop");
}

// A package's own entry declares the scheme: an installed copy writes none of its own.
TEST_F(UrlSchemeHandlerTest, AnInstalledCopyLeavesItToItsPackagesEntry) {
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    ASSERT_TRUE(QDir(prefix.path()).mkpath("bin") && QDir(prefix.path()).mkpath("share/applications"));
    const QString program = prefix.filePath("bin/quorlai");
    const QString packaged =
        prefix.filePath(QStringLiteral("share/applications/%1.desktop").arg(QUORLAI_BUILD_BUNDLE_ID));
    EXPECT_TRUE(installedDesktopEntry(program).isEmpty());
    QFile file(packaged);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(installedDesktopEntry(program), packaged);
    ASSERT_TRUE(test::run(installUrlSchemeHandler(program)));
    EXPECT_FALSE(QFile::exists(entryPath()));
}

TEST_F(UrlSchemeHandlerTest, QuotesTheProgramPathForTheExecLine) {
    // Inside the quotes ", `, $ and \ take a backslash, and every backslash is then doubled as in
    // any text value; a literal % is doubled so that it is no field code.
    const std::vector<std::pair<QString, QByteArray>> cases = {
        {"/usr/bin/quorlai", R"(Exec="/usr/bin/quorlai" %u)"},
        {"/home/ann/My Apps/QuorlAI/quorlai", R"(Exec="/home/ann/My Apps/QuorlAI/quorlai" %u)"},
        {R"(/opt/say "hi"/it's/quorlai)", R"(Exec="/opt/say \\"hi\\"/it's/quorlai" %u)"},
        {"/opt/$HOME/`id`/quorlai", R"(Exec="/opt/\\$HOME/\\`id\\`/quorlai" %u)"},
        {R"(/opt/back\slash/quorlai)", R"(Exec="/opt/back\\\\slash/quorlai" %u)"},
        {"/opt/100%u/quorlai", R"(Exec="/opt/100%%u/quorlai" %u)"},
        {"/opt/line\nbreak/quorlai", R"(Exec="/opt/line\nbreak/quorlai" %u)"},
    };
    for (const auto& [path, execLine] : cases) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(test::run(installUrlSchemeHandler(path)));
        const QList<QByteArray> lines = entry().split('\n');
        EXPECT_TRUE(lines.contains(execLine)) << entry().toStdString();
    }
}

TEST_F(UrlSchemeHandlerTest, RewritesTheEntryOnlyWhenItChanges) {
    ASSERT_TRUE(test::run(installUrlSchemeHandler(QStringLiteral("/opt/a/quorlai"))));
    const ino_t first = entryInode();
    ASSERT_TRUE(test::run(installUrlSchemeHandler(QStringLiteral("/opt/a/quorlai"))));
    EXPECT_EQ(entryInode(), first);

    ASSERT_TRUE(test::run(installUrlSchemeHandler(QStringLiteral("/opt/b/quorlai"))));
    EXPECT_NE(entryInode(), first);
    EXPECT_TRUE(entry().contains("Exec=\"/opt/b/quorlai\" %u"));
}

TEST_F(UrlSchemeHandlerTest, FailsWhenTheHandlerCannotBeRegistered) {
    QTemporaryDir emptyPath;
    ASSERT_TRUE(emptyPath.isValid());
    m_environment.set("PATH", emptyPath.path());
    EXPECT_FALSE(test::run(installUrlSchemeHandler(QStringLiteral("/opt/QuorlAI/quorlai"))));
    EXPECT_FALSE(test::run(installUrlSchemeHandler(QString())));
}
