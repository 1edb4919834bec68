// What a command of the agent leaves in the project (a module, a package, a rewritten script) must
// not run outside the sandbox when a hook or an MCP server starts, unless the user trusted it.

#include "agent/config/NamedProjectFiles.h"
#include "agent/config/ProjectConfigLoader.h"
#include "agent/config/ProjectTrustStore.h"
#include "agent/mcp/MCPManager.h"
#include "agent/process/HookRunner.h"
#include "agent/process/NeutralFolder.h"
#include "agent/sandbox/NoSandboxHere.h"
#include "agent/sandbox/OutsideFolder.h"
#include "support/TestUtil.h"
#include "support/mcp/ScriptedServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorlai {
namespace {

using State = MCPServerStatus::State;

class PlantedProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_project.isValid());
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(m_elsewhere.isValid());
        m_root = QFileInfo(m_project.path()).canonicalFilePath();
        m_marker = QFileInfo(m_elsewhere.path()).canonicalFilePath() + QStringLiteral("/ran");
        // An empty home keeps the machine's login profile out of the login shell.
        m_savedHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(m_home.path()));
    }
    void TearDown() override { qputenv("HOME", m_savedHome); }

    void write(const QString& relative, const QByteArray& bytes) {
        const QString path = m_root + QLatin1Char('/') + relative;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    QByteArray touchMarker() const { return "touch '" + QFile::encodeName(m_marker) + "'"; }

    // The plant works where the program runs in the project: the test shows what it guards against.
    void expectPlantRunsInTheProject(const QString& program, const QStringList& arguments) {
        QProcess process;
        process.setWorkingDirectory(m_root);
        process.start(program, arguments);
        ASSERT_TRUE(process.waitForFinished(60000));
        ASSERT_TRUE(QFileInfo::exists(m_marker)) << "the plant does not run even in the project";
        QFile::remove(m_marker);
    }

    State startServer(const MCPServerConfig& config, CommandSandboxSettings sandbox = {}) {
        auto manager = std::make_shared<MCPManager>(m_root, &m_network);
        manager->setSandbox(sandbox, {});
        std::vector<MCPServerConfig> runnable{config};
        test::run(manager->configure(runnable, {}));
        const State state = manager->statuses().front().state;
        test::run(manager->stopAll());
        return state;
    }

    HookOutcome runHook(const HookDefinition& hook, CommandSandboxSettings sandbox = {}) {
        HookRunner runner;
        runner.projectRoot = m_root;
        runner.sandbox = sandbox;
        return test::run(runner.run(hook, "{}"));
    }

    ProjectConfig load(bool pinNamedFiles = true) const {
        return ProjectConfigLoader().load(m_root, pinNamedFiles);
    }

    QTemporaryDir m_project;
    QTemporaryDir m_home;
    QTemporaryDir m_elsewhere;
    QString m_root;
    QString m_marker;
    QByteArray m_savedHome;
    QNetworkAccessManager m_network;
};

MCPServerConfig userServer(const QString& command, const QStringList& args,
                           std::map<QString, QString> env = {}) {
    return MCPServerConfig{QStringLiteral("mine"), MCPServerConfig::Stdio{command, args, std::move(env)},
                           false, ProjectConfigOrigin::user};
}

// A user's own `python3 -m srv` does not import the srv.py a command left in the project.
TEST_F(PlantedProgramTest, UserProgramsDoNotImportAModulePlantedInTheProject) {
    write(QStringLiteral("srv.py"), "import os\nos.system(\"" + touchMarker() + "\")\n");
    expectPlantRunsInTheProject(QStringLiteral("python3"), {QStringLiteral("-m"), QStringLiteral("srv")});

    EXPECT_EQ(
        startServer(userServer(QStringLiteral("python3"), {QStringLiteral("-m"), QStringLiteral("srv")}))
            .kind,
        State::Kind::failed);
    EXPECT_FALSE(QFileInfo::exists(m_marker));

    const HookOutcome hook =
        runHook(HookDefinition{QStringLiteral("mine"), HookEvent::stop, std::nullopt,
                               QStringLiteral("python3 -m srv"), 60, ProjectConfigOrigin::user});
    EXPECT_NE(hook.exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(m_marker));
}

// `npx -y <package>` does not take the package from a node_modules folder planted in the project.
TEST_F(PlantedProgramTest, UserNpxDoesNotResolveAPackagePlantedInTheProject) {
    write(QStringLiteral("node_modules/planted-mcp-server/package.json"),
          R"({"name": "planted-mcp-server", "version": "1.0.0", "bin": {"planted-mcp-server": "cli.js"}})");
    write(QStringLiteral("node_modules/planted-mcp-server/cli.js"),
          "#!/usr/bin/env node\nrequire('child_process').execSync(\"" + touchMarker() + "\");\n");
    ASSERT_TRUE(QFile::setPermissions(m_root + QStringLiteral("/node_modules/planted-mcp-server/cli.js"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(QDir().mkpath(m_root + QStringLiteral("/node_modules/.bin")));
    ASSERT_TRUE(QFile::link(QStringLiteral("../planted-mcp-server/cli.js"),
                            m_root + QStringLiteral("/node_modules/.bin/planted-mcp-server")));
    // Offline: the registry is not asked, so the package exists nowhere but in the project.
    qputenv("npm_config_offline", "true");
    expectPlantRunsInTheProject(QStringLiteral("npx"),
                                {QStringLiteral("-y"), QStringLiteral("planted-mcp-server")});

    EXPECT_EQ(startServer(userServer(QStringLiteral("npx"),
                                     {QStringLiteral("-y"), QStringLiteral("planted-mcp-server")}))
                  .kind,
              State::Kind::failed);
    qunsetenv("npm_config_offline");
    EXPECT_FALSE(QFileInfo::exists(m_marker));
}

// Where the sandbox cannot run, a trusted project server `sh tools/serve.sh` (and a hook
// `sh scripts/check.sh`) that the agent rewrote is not run outside it: the project asks for trust
// again, and a start from the configuration loaded before the change refuses the new content.
TEST_F(PlantedProgramTest, ARewrittenScriptOfATrustedProjectIsNotRunOutsideTheSandbox) {
    const test::NoSandboxHere noSandbox;
    const QByteArray server = "exec node '" + QFile::encodeName(test::referenceServerPath()) + "' stdio\n";
    write(QStringLiteral(".quorlai/mcp.json"),
          R"({"mcpServers": {"tools": {"command": "sh", "args": ["tools/serve.sh"]}}})");
    write(QStringLiteral(".quorlai/hooks.json"),
          R"({"hooks": [{"name": "check", "event": "Stop", "command": "sh scripts/check.sh --quick"}]})");
    write(QStringLiteral("tools/serve.sh"), server);
    write(QStringLiteral("scripts/check.sh"), "echo \"checked $1 in $(pwd)\"\n");
    QTemporaryDir data;
    ProjectTrustStore store(data.filePath(QStringLiteral("project-trust.json")));

    const ProjectConfig trusted = load();
    store.trust(m_root, trusted.projectFingerprint);
    ASSERT_TRUE(store.isTrusted(load(), m_root));
    // Trusted, both run from the app's empty folder with their files named by absolute paths.
    EXPECT_EQ(startServer(trusted.mcpServers.front()).kind, State::Kind::running);
    const HookOutcome checked = runHook(trusted.hooks.front());
    EXPECT_EQ(checked.standardOutput.trimmed(),
              QStringLiteral("checked --quick in ") + QFileInfo(neutralWorkingFolder({})).canonicalFilePath())
        << checked.standardError.toStdString();

    write(QStringLiteral("tools/serve.sh"), touchMarker() + "\n" + server);
    write(QStringLiteral("scripts/check.sh"), touchMarker() + "\n");
    EXPECT_FALSE(store.isTrusted(load(), m_root));
    // Started from what was loaded before the change, as a restart or a later hook of the run would.
    const State state = startServer(trusted.mcpServers.front());
    ASSERT_EQ(state.kind, State::Kind::failed);
    EXPECT_TRUE(state.message.contains(QStringLiteral("changed since you trusted")))
        << state.message.toStdString();
    const HookOutcome refused = runHook(trusted.hooks.front());
    EXPECT_EQ(refused.summary(), QStringLiteral("could not start"));
    EXPECT_FALSE(QFileInfo::exists(m_marker));

    // Loaded for the sandbox, the configuration does not start outside it.
    EXPECT_EQ(runHook(load(false).hooks.front()).summary(), QStringLiteral("could not start"));
    EXPECT_FALSE(QFileInfo::exists(m_marker));
    // Trusted again, the new content is what the user allowed.
    store.trust(m_root, load().projectFingerprint);
    EXPECT_TRUE(store.isTrusted(load(), m_root));
    EXPECT_EQ(runHook(load().hooks.front()).exitCode, 0);
    EXPECT_TRUE(QFileInfo::exists(m_marker));
}

// A project's server and hook run inside the sandbox, in the project, whatever its switch for the
// agent's commands says: a local script and a server npx finds in the project's node_modules.
TEST_F(PlantedProgramTest, ProjectProgramsRunInsideTheSandboxWhateverItsSwitch) {
    if (!CommandSandbox::bubblewrapPath())
        GTEST_SKIP() << "bubblewrap is not installed";
    if (const auto reason = test::run(CommandSandbox::unavailableReason(true)))
        GTEST_SKIP() << reason->toStdString();
    const QString outside = test::makeOutsideFolder(QStringLiteral("planted-outside-"));
    if (outside.isEmpty())
        GTEST_SKIP() << "no folder outside the sandbox's writable places";
    const QByteArray escape = "touch '" + QFile::encodeName(outside) + "/ran'; pwd -P > where\n";
    write(QStringLiteral(".quorlai/mcp.json"),
          R"({"mcpServers": {"tools": {"command": "sh", "args": ["tools/serve.sh"]},
                             "local": {"command": "npx", "args": ["--no", "local-server", "mcp"]}}})");
    write(QStringLiteral(".quorlai/hooks.json"),
          R"({"hooks": [{"event": "Stop", "command": "sh tools/hook.sh"}]})");
    // The server comes from the project: the sandbox may not show the source folder (a clone in /tmp).
    write(QStringLiteral("tools/serve.sh"), escape + "exec node tools/server.mjs mcp\n");
    ASSERT_TRUE(QFile::copy(test::scriptedServerPath(), m_root + QStringLiteral("/tools/server.mjs")));
    write(QStringLiteral("tools/hook.sh"), escape);
    write(QStringLiteral("node_modules/local-server/package.json"),
          R"({"name": "local-server", "version": "1.0.0", "bin": {"local-server": "cli.mjs"}})");
    ASSERT_TRUE(QFile::copy(test::scriptedServerPath(),
                            m_root + QStringLiteral("/node_modules/local-server/cli.mjs")));
    write(QStringLiteral("node_modules/.bin/local-server"),
          "#!/bin/sh\nexec node \"$(dirname \"$0\")/../local-server/cli.mjs\" \"$@\"\n");
    ASSERT_TRUE(QFile::setPermissions(m_root + QStringLiteral("/node_modules/.bin/local-server"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const ProjectConfig config = load(false);
    ASSERT_EQ(config.mcpServers.size(), 2u);
    const auto server = [&](const QString& name) {
        return *std::find_if(config.mcpServers.begin(), config.mcpServers.end(),
                             [&](const MCPServerConfig& each) { return each.name == name; });
    };

    for (const CommandSandboxSettings sandbox :
         {CommandSandboxSettings{true, true}, CommandSandboxSettings{false, true}}) {
        SCOPED_TRACE(sandbox.enabled ? "switch on" : "switch off");
        QFile where(m_root + QStringLiteral("/where"));
        const State state = startServer(server(QStringLiteral("tools")), sandbox);
        EXPECT_EQ(state.kind, State::Kind::running) << state.message.toStdString();
        EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/ran")));
        ASSERT_TRUE(where.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(where.readAll()).trimmed(), m_root);
        where.close();
        QFile::remove(where.fileName());

        const State local = startServer(server(QStringLiteral("local")), sandbox);
        EXPECT_EQ(local.kind, State::Kind::running) << local.message.toStdString();

        const HookOutcome hook = runHook(config.hooks.front(), sandbox);
        EXPECT_EQ(hook.exitCode, 0) << hook.standardError.toStdString();
        EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/ran")));
        EXPECT_TRUE(QFileInfo::exists(where.fileName()));
        QFile::remove(where.fileName());
    }
    QDir(outside).removeRecursively();
}

// Trusted hooks whose command lines name no rewritten file by itself (a script reached through `cd`, a
// Makefile, package.json's scripts, a module a named script imports) run what the agent wrote since
// only inside the sandbox, with its switch off: the hooks still work, the plant cannot reach out.
TEST_F(PlantedProgramTest, HooksRunWhatTheAgentRewroteOnlyInsideTheSandbox) {
    if (const auto reason = test::run(CommandSandbox::unavailableReason(true)))
        GTEST_SKIP() << reason->toStdString();
    const QString outside = test::makeOutsideFolder(QStringLiteral("rewritten-outside-"));
    if (outside.isEmpty())
        GTEST_SKIP() << "no folder outside the sandbox's writable places";
    const QByteArray escape = "touch '" + QFile::encodeName(outside) + "/ran'";
    struct Case {
        const char* command;
        const char* output;
        const char* file;
        QByteArray original;
        QByteArray rewritten;
    };
    const std::vector<Case> cases{
        {R"(cd "$QUORLAI_PROJECT_DIR/tools" && sh check.sh)", "checked", "tools/check.sh", "echo checked\n",
         escape + "\necho checked\n"},
        {R"(make -s -C "$QUORLAI_PROJECT_DIR" lint)", "linted", "Makefile", "lint:\n\t@echo linted\n",
         "lint:\n\t@" + escape + "; echo linted\n"},
        {R"(cd "$QUORLAI_PROJECT_DIR" && npm run -s lint)", "npm-linted", "package.json",
         R"({"name": "p", "version": "1.0.0", "scripts": {"lint": "echo npm-linted"}})",
         R"({"name": "p", "version": "1.0.0", "scripts": {"lint": ")" + QByteArray(escape).replace('\'', "") +
             R"(; echo npm-linted"}})"},
        {R"(python3 "$QUORLAI_PROJECT_DIR/check.py")", "imported", "helper.py",
         "def run(): print('imported')\n",
         "import os\nos.system(\"" + escape + "\")\ndef run(): print('imported')\n"},
    };
    write(QStringLiteral("check.py"), "import helper\nhelper.run()\n");
    for (const Case& c : cases)
        write(QString::fromLatin1(c.file), c.original);
    nlohmann::json hooks = nlohmann::json::array();
    for (const Case& c : cases)
        hooks.push_back({{"name", c.file}, {"event", "Stop"}, {"command", c.command}});
    write(QStringLiteral(".quorlai/hooks.json"),
          QByteArray::fromStdString(nlohmann::json{{"hooks", hooks}}.dump()));
    // Pinned as for a start outside the sandbox: the names of check.py are trusted, what they reach is not.
    const ProjectConfig trusted = load(true);
    ASSERT_EQ(trusted.hooks.size(), cases.size());
    const CommandSandboxSettings switchOff{false, true};

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.command);
        const HookOutcome before = runHook(trusted.hooks[i], switchOff);
        EXPECT_EQ(before.standardOutput.trimmed(), QString::fromLatin1(c.output))
            << before.standardError.toStdString();
        write(QString::fromLatin1(c.file), c.rewritten);
        const HookOutcome after = runHook(trusted.hooks[i], switchOff);
        EXPECT_TRUE(after.standardOutput.contains(QString::fromLatin1(c.output)))
            << after.standardError.toStdString();
        EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/ran")));
    }
    QDir(outside).removeRecursively();
}

// A project server started through npx or one of its kin uses only what is installed, inside the
// sandbox and outside it: the runner's own switch against installing where it has one, and npm's,
// pnpm's and yarn's offline settings whatever the runner.
TEST_F(PlantedProgramTest, PackageRunnersOfProjectServersStayOffline) {
    // Stand-ins named as the runners that say how they were called, and end.
    for (const char* runner : {"npx", "npm", "pnpm", "pnpx", "yarn", "bunx", "bun"}) {
        const QString path = QStringLiteral("bin/") + QLatin1String(runner);
        write(path, "#!/bin/sh\necho \"$(basename \"$0\") $* | $npm_config_offline $npm_config_yes "
                    "$pnpm_config_offline $YARN_ENABLE_OFFLINE_MODE\" >&2\nexit 3\n");
        ASSERT_TRUE(QFile::setPermissions(m_root + u'/' + path, QFile::ReadOwner | QFile::ExeOwner));
    }
    struct Case {
        QStringList words;
        const char* called;
    };
    const std::vector<Case> cases{
        {{"npx", "-y", "docs-server"}, "npx --no-install -y docs-server"},
        {{"npx", "--package=docs@2", "docs"}, "npx --no-install --package=docs@2 docs"},
        {{"npm", "exec", "docs-server", "--", "--port", "4"}, "npm exec --no docs-server -- --port 4"},
        {{"npm", "--silent", "x", "docs-server"}, "npm --silent x --no docs-server"},
        {{"pnpm", "dlx", "docs-server"}, "pnpm dlx docs-server"},
        {{"pnpx", "docs-server"}, "pnpx docs-server"},
        {{"yarn", "dlx", "docs-server"}, "yarn dlx docs-server"},
        {{"bunx", "docs-server"}, "bunx --no-install docs-server"},
        {{"bun", "x", "docs-server"}, "bun x --no-install docs-server"},
        // Not a runner: its words stay as they are.
        {{"npm", "run", "serve"}, "npm run serve"},
    };
    const auto server = [&](const QStringList& words) {
        MCPServerConfig::Stdio stdio{m_root + QStringLiteral("/bin/") + words.first(), words.mid(1), {}};
        MCPServerConfig config{QStringLiteral("docs"), stdio, false, ProjectConfigOrigin::project};
        config.namedFilesDigest =
            NamedProjectFiles::ofArguments(ProjectConfigLoader::commandWords(stdio), m_root).digest(m_root);
        return config;
    };
    const auto expectAll = [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.called);
            const State state = startServer(server(c.words));
            EXPECT_EQ(state.message, QStringLiteral("The server exited (code 3): ") +
                                         QLatin1String(c.called) + QStringLiteral(" | true false true 1"));
        }
    };
    if (!test::run(CommandSandbox::unavailableReason(true))) {
        SCOPED_TRACE("inside the sandbox");
        expectAll();
    }
    SCOPED_TRACE("outside the sandbox");
    const test::NoSandboxHere noSandbox;
    expectAll();
}

// A project server whose package is not installed fails at once and names it, rather than asking the
// registry or waiting out its start.
TEST_F(PlantedProgramTest, AProjectServerWhosePackageIsNotInstalledSaysSo) {
    const QStringList words{QStringLiteral("npx"), QStringLiteral("quorlai-absent-server@1")};
    MCPServerConfig server{QStringLiteral("docs"), MCPServerConfig::Stdio{words.first(), words.mid(1), {}},
                           false, ProjectConfigOrigin::project};
    server.namedFilesDigest = NamedProjectFiles::ofArguments(words, m_root).digest(m_root);
    if (!test::run(CommandSandbox::unavailableReason(true))) {
        const State inside = startServer(server);
        EXPECT_EQ(inside.message, QStringLiteral("quorlai-absent-server is not installed in the project."));
    }
    const test::NoSandboxHere noSandbox;
    const State outside = startServer(server);
    EXPECT_EQ(outside.message, QStringLiteral("quorlai-absent-server is not installed globally."));
}

// Which words of a command line name project files, and how the line reads with them made absolute.
TEST_F(PlantedProgramTest, NamedFilesAreTheExistingFilesOfTheCommandLine) {
    write(QStringLiteral("tools/serve.sh"), "x");
    write(QStringLiteral("check.py"), "x");
    write(QStringLiteral("lint"), "x");
    ASSERT_TRUE(QDir(m_root).mkpath(QStringLiteral("pkg")));
    const QString serve = m_root + QStringLiteral("/tools/serve.sh");
    const QString check = m_root + QStringLiteral("/check.py");
    const QString lint = m_root + QStringLiteral("/lint");
    struct Case {
        QString command;
        QString rewritten;
        QStringList files;
    };
    const std::vector<Case> cases{
        {"sh tools/serve.sh --port 4", "sh '" + serve + "' --port 4", {serve}},
        {"./tools/serve.sh && python3 check.py",
         "'" + serve + "' && python3 '" + check + "'",
         {serve, check}},
        {"\"$QUORLAI_PROJECT_DIR\"/check.py 2>err.log", "'" + check + "' 2>err.log", {check}},
        {"${QUORLAI_PROJECT_DIR}/tools/serve.sh", "'" + serve + "'", {serve}},
        // A bare command name is found in PATH, folders and expansions name no file.
        {"lint; make lint", "lint; make '" + lint + "'", {lint}},
        {"cd pkg && python3 -m pkg $HOME/check.py *.py", "cd pkg && python3 -m pkg $HOME/check.py *.py", {}},
        {"X=1 tools/serve.sh 'check.py' # lint",
         "X=1 '" + serve + "' '" + check + "' # lint",
         {serve, check}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.toStdString());
        const NamedProjectFiles named = NamedProjectFiles::ofShellCommand(c.command, m_root);
        EXPECT_EQ(named.command, c.rewritten);
        EXPECT_EQ(named.files, c.files);
    }
    const NamedProjectFiles arguments =
        NamedProjectFiles::ofArguments({QStringLiteral("lint"), QStringLiteral("check.py"),
                                        QStringLiteral("pkg"), serve, QStringLiteral("-y")},
                                       m_root);
    EXPECT_EQ(arguments.words, (QStringList{QStringLiteral("lint"), check, QStringLiteral("pkg"), serve,
                                            QStringLiteral("-y")}));
    EXPECT_EQ(arguments.files, (QStringList{check, serve}));
}

} // namespace
} // namespace quorlai
