#include "agent/tools/RunCommandTool.h"

#include "OutsideFolder.h"

#include "agent/tools/CommandSandbox.h"
#include "agent/tools/ToolTestSupport.h"

#include <QCoreApplication>

namespace quorlai {
namespace {

// The login shell reads the start-up files of the home folder: an empty home keeps the machine's
// own profile out of the commands' output.
class RunCommandToolTest : public test::ProjectFixture {
protected:
    void SetUp() override {
        ProjectFixture::SetUp();
        ASSERT_TRUE(m_home.isValid());
        m_savedHome = qgetenv("HOME");
        qputenv("HOME", m_home.path().toLocal8Bit());
    }
    void TearDown() override { qputenv("HOME", m_savedHome); }

    ToolOutput runWith(const JSONValue& arguments, CommandSandboxSettings sandbox = {}) {
        ToolContext call = context();
        call.sandbox = sandbox;
        return test::run(m_tool.execute(arguments, call));
    }

    static JSONValue command(const QString& text) {
        return JSONValue::object({{QStringLiteral("command"), text}});
    }

    RunCommandTool m_tool;
    QTemporaryDir m_home;
    QByteArray m_savedHome;
};

TEST_F(RunCommandToolTest, ReportsExitCodeAndOutputAsAResult) {
    struct Case {
        const char* command;
        const char* content;
        const char* summary;
    };
    const std::vector<Case> cases{
        {"true", "$ true\nexit code: 0\n\n(no output)", "$ true — ok"},
        {"echo out; echo err >&2; exit 2", "$ echo out; echo err >&2; exit 2\nexit code: 2\n\nout\nerr\n",
         "$ echo out; echo err >&2; exit 2 — exit 2"},
        {"printf '  '", "$ printf '  '\nexit code: 0\n\n  ", "$ printf '  ' — ok"},
        {"cat; echo \"$TERM $PAGER $GIT_PAGER $NO_COLOR $CI\"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const ToolOutput output = runWith(command(QString::fromUtf8(c.command)));
        if (c.content) {
            EXPECT_EQ(output.content, QString::fromUtf8(c.content));
            EXPECT_EQ(output.summary, QString::fromUtf8(c.summary));
        } else {
            EXPECT_TRUE(output.content.endsWith(QStringLiteral("\n\ndumb cat cat 1 1\n")))
                << output.content.toStdString();
        }
        EXPECT_FALSE(output.approvalNote);
    }
    const QString longCommand = QStringLiteral("echo ") + QString(95, QLatin1Char('x'));
    EXPECT_EQ(runWith(command(longCommand)).summary,
              QStringLiteral("$ ") + longCommand.left(60) + QStringLiteral(" — ok"));
}

TEST_F(RunCommandToolTest, RunsInTheChosenFolderOfTheProject) {
    mkdir(QStringLiteral("src/inner"));
    write(QStringLiteral("file"), "x");
    const ToolOutput output = runWith(JSONValue::object(
        {{QStringLiteral("command"), "pwd"}, {QStringLiteral("working_directory"), "src/inner"}}));
    EXPECT_TRUE(output.content.endsWith(pathOf(QStringLiteral("src/inner")) + QLatin1Char('\n')));
    ASSERT_EQ(approvals->requests.size(), 1u);
    EXPECT_EQ(approvals->requests[0].kind, ApprovalRequest::Kind::runCommand);
    EXPECT_EQ(approvals->requests[0].workingDirectory, QStringLiteral("src/inner"));
    EXPECT_EQ(approvals->requests[0].detail, QStringLiteral("$ pwd\n\nin src/inner"));

    struct Case {
        JSONValue arguments;
        const char* failure;
    };
    const std::vector<Case> cases{
        {JSONValue::object({}), "Required argument 'command' was not provided."},
        {JSONValue::array({"ls"}), "Required argument 'command' was not provided."},
        {command(QString()), "Required argument 'command' was not provided."},
        {JSONValue::object(
             {{QStringLiteral("command"), "ls"}, {QStringLiteral("working_directory"), "file"}}),
         "'file' is not a directory."},
        {JSONValue::object(
             {{QStringLiteral("command"), "ls"}, {QStringLiteral("working_directory"), "missing"}}),
         "'missing' is not a directory."},
        {JSONValue::object(
             {{QStringLiteral("command"), "ls"}, {QStringLiteral("working_directory"), "../x"}}),
         "Path '../x' is outside the open project folder and cannot be accessed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        EXPECT_EQ(failure(m_tool, c.arguments), QString::fromUtf8(c.failure));
    }
}

TEST_F(RunCommandToolTest, ApprovalCarriesRiskNotesAndItsAnswerDecides) {
    approvals->decision = ApprovalDecision::deny;
    EXPECT_EQ(failure(m_tool, command(QStringLiteral("rm -rf build && touch x"))),
              QStringLiteral("The user declined: running `rm -rf build && touch x`"));
    EXPECT_EQ(
        approvals->requests.back().detail,
        QStringLiteral("$ rm -rf build && touch x\n\nin .\n\nWarning: Deletes files recursively or without "
                       "confirmation (rm -r / -f). Runs several commands in one line."));
    EXPECT_FALSE(exists(QStringLiteral("x")));

    approvals->decision = ApprovalDecision::allowReadOnly;
    EXPECT_EQ(runWith(command(QStringLiteral("ls"))).approvalNote,
              QStringLiteral("Auto-approved (read-only)"));

    // With the sandbox off an unsandboxed request is an ordinary one.
    approvals->decision = ApprovalDecision::allowOnce;
    const ToolOutput plain = runWith(
        JSONValue::object({{QStringLiteral("command"), "true"}, {QStringLiteral("unsandboxed"), true}}));
    EXPECT_EQ(approvals->requests.back().kind, ApprovalRequest::Kind::runCommand);
    EXPECT_FALSE(approvals->requests.back().detail.contains(QStringLiteral("outside the command sandbox")));
    EXPECT_FALSE(plain.approvalNote);
}

TEST_F(RunCommandToolTest, TimeLimitKillsTheCommandGroup) {
    const ToolOutput output = runWith(JSONValue::object(
        {{QStringLiteral("command"), "echo started; sleep 30"}, {QStringLiteral("timeout_seconds"), 0}}));
    EXPECT_EQ(
        output.content,
        QStringLiteral("$ echo started; sleep 30\nexit code: 143 (killed after 1s timeout)\n\nstarted\n"));
    EXPECT_EQ(output.summary, QStringLiteral("$ echo started; sleep 30 — timed out"));

    // Ignoring SIGTERM earns SIGKILL after the grace.
    const ToolOutput stubborn = runWith(JSONValue::object(
        {{QStringLiteral("command"), "trap '' TERM; sleep 30"}, {QStringLiteral("timeout_seconds"), "1"}}));
    EXPECT_TRUE(stubborn.content.contains(QStringLiteral("exit code: 137 (killed after 1s timeout)")) ||
                stubborn.content.contains(QStringLiteral("exit code: 143 (killed after 1s timeout)")))
        << stubborn.content.toStdString();
}

TEST_F(RunCommandToolTest, StoppingTheRunEndsTheCommand) {
    CancellationSource stop;
    ToolContext call = context();
    call.cancellation = stop.token();
    auto running = m_tool.execute(command(QStringLiteral("sleep 30")), call);
    stop.cancel();
    const ToolOutput output = test::run(std::move(running));
    EXPECT_TRUE(output.content.startsWith(QStringLiteral("$ sleep 30\nexit code: 143\n")))
        << output.content.toStdString();
}

TEST_F(RunCommandToolTest, OutputIsCappedWithANote) {
    const ToolOutput output = runWith(command(QStringLiteral("head -c 150000 /dev/zero | tr '\\0' 'y'")));
    const QString header = QStringLiteral("$ head -c 150000 /dev/zero | tr '\\0' 'y'\nexit code: 0\n\n");
    EXPECT_EQ(output.content, header + QString(102400, QLatin1Char('y')) +
                                  QStringLiteral("\n... output truncated at 100KB."));
}

TEST_F(RunCommandToolTest, SandboxDenialGetsTheRetryHint) {
    if (!CommandSandbox::bubblewrapPath() || test::run(CommandSandbox::unavailableReason(false)))
        GTEST_SKIP() << "bubblewrap cannot run here";
    const QString outside = test::makeOutsideFolder(QStringLiteral("sandbox-denial-"));
    if (outside.isEmpty())
        GTEST_SKIP() << "no folder outside the sandbox's writable places";
    const JSONValue escape = command(QStringLiteral("touch '%1/x'").arg(outside));

    for (bool allowNetwork : {true, false}) {
        SCOPED_TRACE(allowNetwork);
        const ToolOutput output = runWith(escape, {true, allowNetwork});
        EXPECT_TRUE(output.summary.endsWith(QStringLiteral(" — blocked by sandbox")))
            << output.summary.toStdString();
        EXPECT_TRUE(output.content.contains(QStringLiteral("The command sandbox blocked this:")));
        EXPECT_EQ(output.content.contains(QStringLiteral("Network access is also off")), !allowNetwork);
        EXPECT_TRUE(output.content.endsWith(
            QStringLiteral("The user will be asked to approve that separately, every time.")));
    }
    EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/x")));

    // Asked for outside the sandbox, approved separately: it runs there and says so.
    const ToolOutput freed =
        runWith(JSONValue::object({{QStringLiteral("command"), QStringLiteral("touch '%1/x'").arg(outside)},
                                   {QStringLiteral("unsandboxed"), true}}),
                {true, false});
    EXPECT_EQ(approvals->requests.back().kind, ApprovalRequest::Kind::unsandboxedCommand);
    EXPECT_TRUE(approvals->requests.back().detail.contains(
        QStringLiteral("Runs outside the command sandbox: it can change files anywhere your account can.")));
    EXPECT_EQ(freed.approvalNote, QStringLiteral("Ran outside the sandbox"));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/x")));
    QDir(outside).removeRecursively();
}

} // namespace
} // namespace quorlai
