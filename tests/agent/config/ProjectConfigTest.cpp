#include "agent/config/ProjectConfig.h"

#include "agent/config/ProjectTrustStore.h"

#include <gtest/gtest.h>

using namespace quorlai;

namespace {

using Inclusion = InstructionFile::Inclusion;

InstructionFile file(const QString& source, Inclusion inclusion) {
    InstructionFile result;
    result.source = source;
    result.fullText = QStringLiteral("text");
    result.inclusion = inclusion;
    result.includedText = inclusion == Inclusion::skipped ? QString() : result.fullText;
    return result;
}

MCPServerConfig stdio(QString command, QStringList args) {
    return MCPServerConfig{QStringLiteral("s"),
                           MCPServerConfig::Stdio{std::move(command), std::move(args), {}}};
}

MCPServerConfig http(QString url) {
    return MCPServerConfig{QStringLiteral("s"), MCPServerConfig::Http{std::move(url), {}}};
}

TEST(InstructionSet, BudgetSummary) {
    const InstructionSet cut{{file(QStringLiteral("AGENTS.md"), Inclusion::full),
                              file(QStringLiteral("CLAUDE.md"), Inclusion::truncated),
                              file(QStringLiteral(".quorlai/rules/a.md"), Inclusion::skipped),
                              file(QStringLiteral(".quorlai/rules/b.md"), Inclusion::skipped)}};
    EXPECT_EQ(cut.budgetSummary(), QStringLiteral("2 instruction files skipped: over the 20K-token budget; "
                                                  "CLAUDE.md truncated to fit the 20K-token budget"));
    EXPECT_EQ(cut.firstTruncatedFile()->source, QStringLiteral("CLAUDE.md"));
    EXPECT_EQ(cut.includedFiles().size(), 2u);
    EXPECT_EQ(cut.skippedFiles().size(), 2u);

    const InstructionSet oneSkipped{{file(QStringLiteral("AGENTS.md"), Inclusion::skipped)}};
    EXPECT_EQ(oneSkipped.budgetSummary(),
              QStringLiteral("1 instruction file skipped: over the 20K-token budget"));
    const InstructionSet whole{{file(QStringLiteral("AGENTS.md"), Inclusion::full)}};
    EXPECT_EQ(whole.budgetSummary(), std::nullopt);
    EXPECT_EQ(InstructionSet::empty().budgetSummary(), std::nullopt);
}

TEST(ProjectConfig, DerivedViewsFollowOriginAndTrust) {
    ProjectConfig config;
    const auto hook = [](const char* name, ProjectConfigOrigin origin) {
        return HookDefinition{QString::fromUtf8(name),
                              HookEvent::preToolUse,
                              std::nullopt,
                              QStringLiteral("npm run lint"),
                              60,
                              origin};
    };
    config.hooks = {hook("lint", ProjectConfigOrigin::project), hook("fmt", ProjectConfigOrigin::user),
                    hook("lint", ProjectConfigOrigin::user)};
    MCPServerConfig userServer = stdio(QStringLiteral("a"), {});
    userServer.name = QStringLiteral("u");
    userServer.origin = ProjectConfigOrigin::user;
    MCPServerConfig disabledProject = stdio(QStringLiteral("b"), {});
    disabledProject.name = QStringLiteral("d");
    disabledProject.disabled = true;
    MCPServerConfig project = http(QStringLiteral("http://x"));
    project.name = QStringLiteral("p");
    config.mcpServers = {disabledProject, userServer, project};

    EXPECT_EQ(config.hooks[0].identity(), QStringLiteral("project:PreToolUse:lint:npm run lint"));
    EXPECT_NE(config.hooks[0].identity(), config.hooks[2].identity());
    EXPECT_EQ(config.projectHooks(), std::vector<HookDefinition>{config.hooks[0]});
    EXPECT_EQ(config.runnableHooks(false), (std::vector<HookDefinition>{config.hooks[1], config.hooks[2]}));
    EXPECT_EQ(config.runnableHooks(true), config.hooks);
    EXPECT_EQ(config.projectMCPServers(), (std::vector<MCPServerConfig>{disabledProject, project}));
    EXPECT_EQ(config.runnableMCPServers(false), std::vector<MCPServerConfig>{userServer});
    EXPECT_EQ(config.runnableMCPServers(true), (std::vector<MCPServerConfig>{userServer, project}));

    config.agents = {CustomAgent{.name = QString()}, CustomAgent{.name = QStringLiteral("Reviewer")}};
    EXPECT_EQ(config.agent(std::nullopt), std::nullopt);
    EXPECT_EQ(config.agent(QStringLiteral("reviewer")), std::nullopt);
    EXPECT_EQ(config.agent(QStringLiteral("Reviewer"))->name, QStringLiteral("Reviewer"));

    EXPECT_EQ(ProjectConfig::empty().projectFingerprint,
              ProjectTrustStore::fingerprint(std::nullopt, std::nullopt));
    EXPECT_NE(config, ProjectConfig::empty());
}

TEST(MCPServerConfig, DisplayTargetQuotesForTheShell) {
    const std::vector<std::pair<MCPServerConfig, QString>> cases = {
        {stdio(QStringLiteral("npx"),
               {QStringLiteral("-y"), QStringLiteral("@scope/server"), QStringLiteral("--dir=/tmp/a b")}),
         QStringLiteral("npx -y @scope/server '--dir=/tmp/a b'")},
        {stdio(QStringLiteral("run"), {QStringLiteral("it's"), QString()}),
         QStringLiteral("run 'it'\\''s' ''")},
        {stdio(QStringLiteral("/usr/bin/srv"),
               {QStringLiteral("a,b+c%d@e:f"), QStringLiteral("naïve"), QStringLiteral("数据"),
                QStringLiteral("$HOME"), QStringLiteral("${env:HOME}/x"), QStringLiteral("a*")}),
         QStringLiteral("/usr/bin/srv a,b+c%d@e:f naïve 数据 '$HOME' '${env:HOME}/x' 'a*'")},
        {http(QStringLiteral("https://example.com/mcp?team=a&x=1#top")),
         QStringLiteral("https://example.com/mcp?team=a&x=1#top")},
    };
    for (const auto& [server, expected] : cases) {
        SCOPED_TRACE(expected.toStdString());
        EXPECT_EQ(server.displayTarget(), expected);
    }
}

TEST(MCPServerConfig, DisplayTargetHidesCredentials) {
    const std::vector<std::pair<MCPServerConfig, QString>> cases = {
        {http(QStringLiteral("https://user:pa%40ss@example.com:8443/mcp")),
         QStringLiteral("https://example.com:8443/mcp")},
        {http(QStringLiteral(
             "https://example.com/mcp?api_key=abc&team=a&Access_Token=t&sig=s&code=c&page=2#f")),
         QStringLiteral(
             "https://example.com/mcp?api_key=***&team=a&Access_Token=***&sig=***&code=***&page=2#f")},
        {http(QStringLiteral("https://example.com/mcp?token=${env:MCP_TOKEN}&flag&key=")),
         QStringLiteral("https://example.com/mcp?token=${env:MCP_TOKEN}&flag&key=")},
        {stdio(QStringLiteral("server"),
               {QStringLiteral("--api-key"), QStringLiteral("sk-123"), QStringLiteral("--token=abc"),
                QStringLiteral("--password"), QStringLiteral("hunter2"), QStringLiteral("--port"),
                QStringLiteral("8080")}),
         QStringLiteral("server --api-key '***' '--token=***' --password '***' --port 8080")},
        {stdio(QStringLiteral("server"), {QStringLiteral("--auth"), QStringLiteral("--verbose"),
                                          QStringLiteral("--secret"), QStringLiteral("${env:SECRET}")}),
         QStringLiteral("server --auth --verbose --secret '${env:SECRET}'")},
        {stdio(QStringLiteral("env"),
               {QStringLiteral("GITHUB_TOKEN=ghp_x"), QStringLiteral("DEBUG=1"), QStringLiteral("mcp-remote"),
                QStringLiteral("https://u:p@host/sse?key=k"), QStringLiteral("--header"),
                QStringLiteral("Authorization: Bearer xyz")}),
         QStringLiteral("env 'GITHUB_TOKEN=***' DEBUG=1 mcp-remote 'https://host/sse?key=***' --header "
                        "'Authorization: ***'")},
    };
    for (const auto& [server, expected] : cases) {
        SCOPED_TRACE(expected.toStdString());
        EXPECT_EQ(server.displayTarget(), expected);
    }
}

} // namespace
