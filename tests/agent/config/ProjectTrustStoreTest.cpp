#include "agent/config/ProjectTrustStore.h"

#include "agent/config/ConfigTestSupport.h"
#include "agent/config/ProjectConfigLoader.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace quorlai;
using quorlai::test::writeFile;

namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(ConfigurationFingerprint, StandsForTheExactBytesOfBothFiles) {
    const std::optional<QByteArray> absent;
    const QByteArray hooks = R"({"hooks": []})";
    const QByteArray mcp = R"({"mcpServers": {}})";
    const QString base = ProjectTrustStore::fingerprint(hooks, mcp);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(base).hasMatch())
        << base.toStdString();
    EXPECT_EQ(ProjectTrustStore::fingerprint(absent, absent), ProjectTrustStore::fingerprint(absent, absent));

    const std::vector<std::pair<std::optional<QByteArray>, std::optional<QByteArray>>> others = {
        {absent, mcp},
        {QByteArray(), mcp},
        {hooks, absent},
        {hooks, QByteArray()},
        {hooks + ' ', mcp},
        {hooks.chopped(1), mcp},
        {QByteArray(hooks).replace('[', '{'), mcp},
        {hooks, mcp + '\n'},
        {mcp, hooks},
        {hooks + mcp, QByteArray()},
        {QByteArray(), hooks + mcp},
        {QByteArray("not json"), mcp},
    };
    QStringList seen{base};
    for (const auto& [h, m] : others) {
        const QString fingerprint = ProjectTrustStore::fingerprint(h, m);
        EXPECT_FALSE(seen.contains(fingerprint)) << seen.size();
        seen.append(fingerprint);
    }
}

TEST(ConfigurationFingerprint, LoadFingerprintsTheBytesItParsed) {
    QTemporaryDir dir;
    const QString config = dir.path() + QStringLiteral("/.quorlai");
    const ProjectConfigLoader loader;
    const ProjectConfig none = loader.load(dir.path());
    EXPECT_EQ(none.projectFingerprint, ProjectConfig::empty().projectFingerprint);

    writeFile(config + QStringLiteral("/hooks.json"), "");
    const ProjectConfig empty = loader.load(dir.path());
    EXPECT_NE(empty.projectFingerprint, none.projectFingerprint);
    EXPECT_EQ(empty.problems, QStringList{QStringLiteral(".quorlai/hooks.json: not valid hooks JSON")});

    // An unreadable file (here a folder in its place) counts as absent.
    QDir().mkpath(config + QStringLiteral("/mcp.json"));
    EXPECT_EQ(loader.load(dir.path()).projectFingerprint, empty.projectFingerprint);

    // Bytes handed to the parser are the ones fingerprinted, whatever the file holds afterwards.
    const QByteArray hooks = R"({"hooks": [{"event": "Stop", "command": "echo one"}]})";
    QStringList problems;
    const auto parsed = loader.loadHooks(config, ProjectConfigOrigin::project, hooks, problems);
    writeFile(config + QStringLiteral("/hooks.json"),
              R"({"hooks": [{"event": "Stop", "command": "echo two"}]})");
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].command, QStringLiteral("echo one"));
    const ProjectConfig swapped = loader.load(dir.path());
    EXPECT_EQ(swapped.projectHooks()[0].command, QStringLiteral("echo two"));
    EXPECT_EQ(swapped.projectFingerprint,
              ProjectTrustStore::fingerprint(contents(config + QStringLiteral("/hooks.json")), std::nullopt));

    // Only the project's two files count: instruction files and skills leave it alone.
    writeFile(dir.path() + QStringLiteral("/AGENTS.md"), "instructions");
    writeFile(config + QStringLiteral("/skills/s/SKILL.md"), "---\ndescription: d\n---\n");
    EXPECT_EQ(loader.load(dir.path()).projectFingerprint, swapped.projectFingerprint);
}

TEST(ProjectTrustStore, TrustPersistsPerPathAndFingerprint) {
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/nested/data/project-trust.json");
    const QString project = QStringLiteral("/work/project");
    ProjectConfig config;
    config.hooks.push_back(HookDefinition{QStringLiteral("h"), HookEvent::stop, std::nullopt,
                                          QStringLiteral("x"), 60, ProjectConfigOrigin::project});
    config.projectFingerprint = ProjectTrustStore::fingerprint(QByteArray("a"), std::nullopt);

    ProjectTrustStore store(file);
    EXPECT_FALSE(store.isTrusted(config, project));
    ProjectConfig userOnly = config;
    userOnly.hooks[0].origin = ProjectConfigOrigin::user;
    EXPECT_TRUE(store.isTrusted(userOnly, project));
    EXPECT_FALSE(QFileInfo::exists(file));

    store.trust(project, config.projectFingerprint);
    EXPECT_TRUE(store.isTrusted(config, project));
    EXPECT_FALSE(store.isTrusted(config, QStringLiteral("/work/other")));
    EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther),
              QFileDevice::Permissions());

    // A new store reads the file back; a changed configuration is untrusted until trusted again,
    // and trusting it replaces the path's one entry.
    ProjectTrustStore reloaded(file);
    EXPECT_TRUE(reloaded.isTrusted(config, project));
    ProjectConfig changed = config;
    changed.projectFingerprint = ProjectTrustStore::fingerprint(QByteArray("a "), std::nullopt);
    EXPECT_FALSE(reloaded.isTrusted(changed, project));
    reloaded.trust(project, changed.projectFingerprint);
    const nlohmann::json saved = nlohmann::json::parse(contents(file).toStdString());
    EXPECT_EQ(saved, nlohmann::json({{"/work/project", changed.projectFingerprint.toStdString()}}));
    EXPECT_TRUE(ProjectTrustStore(file).isTrusted(changed, project));
}

TEST(ProjectTrustStore, UnusableFilesGiveNoEntries) {
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/project-trust.json");
    for (const char* text : {"[\"/p\"]", "{\"/p\": 1}", "{\"/p\": \"f\", \"/q\": null}", "{", "", "\"/p\""}) {
        SCOPED_TRACE(text);
        writeFile(file, text);
        EXPECT_TRUE(ProjectTrustStore(file).load().empty());
    }
    writeFile(file, "{\"/p\": \"f\", \"/q\": \"g\"}");
    EXPECT_EQ(ProjectTrustStore(file).load(),
              (std::map<QString, QString>{{QStringLiteral("/p"), QStringLiteral("f")},
                                          {QStringLiteral("/q"), QStringLiteral("g")}}));

    writeFile(file, "[1]");
    ProjectTrustStore store(file);
    store.trust(QStringLiteral("/p"), QStringLiteral("f"));
    EXPECT_EQ(ProjectTrustStore(file).load(),
              (std::map<QString, QString>{{QStringLiteral("/p"), QStringLiteral("f")}}));
    EXPECT_TRUE(ProjectTrustStore::defaultFileURL().endsWith(QStringLiteral("/project-trust.json")));
}

} // namespace
