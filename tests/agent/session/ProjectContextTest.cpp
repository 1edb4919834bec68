#include "agent/session/ProjectContext.h"

#include "agent/config/ProjectTrustStore.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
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
    std::optional<WorkspaceScope> scope{WorkspaceScope(project)};
    AgentPermissionMode mode = AgentPermissionMode::acceptEdits;
    QStringList notices;
    ProjectContext context(ProjectConfigLoader(), &store,
                           {[&]() -> const std::optional<WorkspaceScope>& { return scope; },
                            [&] { return std::optional(WorkspaceScope(worktree)); },
                            [&](const QString& text, bool) { notices << text; }, [&] { return mode; },
                            [&](AgentPermissionMode value) { mode = value; },
                            [] { return CommandSandboxSettings{}; }, [] { return QStringList(); }});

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
    EXPECT_EQ(mode, AgentPermissionMode::acceptEdits);
    EXPECT_EQ(notices,
              QStringList{"Agent Strict asks for Full auto; switch the mode yourself if you want that."});
}
