#include "agent/session/ProjectContext.h"

#include "agent/config/ProjectTrustStore.h"
#include "agent/process/HookRunner.h"
#include "agent/sandbox/NoSandboxHere.h"
#include "agent/session/SessionState.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorlai;

namespace {

void writeProjectFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// The session a context serves: its shared state (the project, the mode; the sandbox off for the
// agent's commands), the folder it works in and its notices.
struct ServedSession {
    ServedSession(const QString& project, const QString& folder)
        : state(WorkspaceScope(project), QString(), {}), folder(folder) {}
    ProjectContext::Session parts() {
        return {.effectiveScope = [this] { return std::optional(WorkspaceScope(folder)); },
                .appendNotice = [this](const QString& text, bool) { notices << text; },
                .extraWritableRoots = [] { return QStringList(); }};
    }
    SessionState state;
    QString folder;
    QStringList notices;
};

} // namespace

// The session works in a worktree, but the user trusts the project: the trust is kept under the
// project folder, and a project's agent never raises the mode the user chose.
TEST(ProjectContext, TrustIsKeptUnderTheProjectWhileWorkingInAWorktree) {
    QTemporaryDir temp;
    const QString project = QDir(temp.path()).filePath(QStringLiteral("project"));
    const QString worktree = QDir(temp.path()).filePath(QStringLiteral("worktree"));
    for (const QString& folder : {project, worktree}) {
        writeProjectFile(folder + "/.quorlai/hooks.json",
                         R"({"hooks": [{"name": "h", "event": "Stop", "command": "true"}]})");
        writeProjectFile(folder + "/.quorlai/agents/strict.md",
                         "---\nname: Strict\npermissionMode: fullAuto\n---\nBe strict.");
    }
    ProjectTrustStore store(QDir(temp.path()).filePath(QStringLiteral("trust.json")));
    ServedSession session(project, worktree);
    ProjectContext context(ProjectConfigLoader(), &store, session.state, session.parts());
    const SessionState& state = session.state;
    const QStringList& notices = session.notices;

    test::run(context.reloadProjectConfig());
    EXPECT_TRUE(context.needsProjectTrust());
    test::run(context.trustProject());
    EXPECT_TRUE(context.projectTrusted());
    EXPECT_FALSE(context.needsProjectTrust());
    QFile saved(store.fileURL());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(saved.readAll());
    EXPECT_TRUE(text.contains(project + "\"")) << text.toStdString();
    EXPECT_FALSE(text.contains(worktree)) << text.toStdString();

    context.selectAgent(QStringLiteral("Strict"));
    EXPECT_EQ(context.selectedAgentName(), QStringLiteral("Strict"));
    EXPECT_EQ(state.permissionMode(), AgentPermissionMode::acceptEdits);
    EXPECT_EQ(notices,
              QStringList{"Agent Strict asks for Full auto; switch the mode yourself if you want that."});
}

// Where the sandbox cannot run, the project's hooks start outside it: any change of the agent's to
// the project withdraws the trust (kept on disk too), a hook of the run already under way does not
// start and says what changed, and the next run asks again, naming it. Where the sandbox runs, the
// hooks run inside it and a change leaves the trust alone.
TEST(ProjectContext, WithoutASandboxAnAgentChangeWithdrawsTheTrust) {
    QTemporaryDir temp;
    const QString project = QFileInfo(temp.path()).canonicalFilePath() + QStringLiteral("/project");
    writeProjectFile(
        project + "/.quorlai/hooks.json",
        R"({"hooks": [{"name": "check", "event": "Stop", "command": "sh \"$QUORLAI_PROJECT_DIR/check.sh\""}]})");
    writeProjectFile(project + "/check.sh", "echo checked\n");
    ProjectTrustStore store(QDir(temp.path()).filePath(QStringLiteral("trust.json")));
    ServedSession session(project, project);
    ProjectContext context(ProjectConfigLoader(), &store, session.state, session.parts());
    const QStringList& notices = session.notices;
    // An empty home keeps the machine's login profile out of the hook's output.
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(temp.path()));
    const auto restoreHome = qScopeGuard([&] { qputenv("HOME", savedHome); });
    const auto runHook = [&](const ProjectConfig& config) {
        HookRunner runner;
        runner.projectRoot = project;
        runner.changesSinceTrust = context.changesSinceTrust();
        return test::run(runner.run(config.hooks.front(), "{}"));
    };

    const bool sandboxRuns = !test::run(CommandSandbox::unavailableReason(true));
    if (sandboxRuns) {
        test::run(context.reloadProjectConfig());
        test::run(context.trustProject());
        context.noteAgentChange(QStringLiteral("Edited check.sh (+1 -1)"));
        EXPECT_TRUE(context.projectTrusted());
        EXPECT_TRUE(store.changesSinceTrust(project).isEmpty());
    }

    const test::NoSandboxHere noSandbox;
    test::run(context.reloadProjectConfig());
    test::run(context.trustProject());
    ASSERT_TRUE(context.projectTrusted());
    const ProjectConfig trusted = context.projectConfig();
    EXPECT_EQ(runHook(trusted).standardOutput.trimmed(), QStringLiteral("checked"));

    context.noteAgentChange(QStringLiteral("Edited check.sh (+1 -1)"));
    context.noteAgentChange(QStringLiteral("$ make lint \u2014 ok"));
    EXPECT_FALSE(context.projectTrusted());
    EXPECT_FALSE(ProjectTrustStore(store.fileURL()).load().count(project));
    const HookOutcome refused = runHook(trusted);
    EXPECT_EQ(refused.summary(), QStringLiteral("could not start"));
    EXPECT_TRUE(
        refused.standardError.contains(QStringLiteral("(Edited check.sh (+1 -1); $ make lint \u2014 ok)")))
        << refused.standardError.toStdString();

    const ProjectConfig reloaded = test::run(context.reloadProjectConfig());
    EXPECT_TRUE(context.needsProjectTrust());
    context.announceUntrustedProjectConfig(reloaded);
    ASSERT_FALSE(notices.isEmpty());
    EXPECT_TRUE(notices.back().startsWith(
        QStringLiteral("The agent changed this project since you trusted it (Edited check.sh")))
        << notices.back().toStdString();

    test::run(context.trustProject());
    EXPECT_TRUE(context.projectTrusted());
    EXPECT_EQ(runHook(context.projectConfig()).standardOutput.trimmed(), QStringLiteral("checked"));
}
