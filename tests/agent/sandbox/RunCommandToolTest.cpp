#include "agent/tools/RunCommandTool.h"

#include "OutsideFolder.h"
#include "agent/process/ChildProcess.h"
#include "agent/process/ChildProcessMonitor.h"
#include "agent/process/ChildProcessRegistry.h"
#include "agent/process/HookRunner.h"
#include "agent/tools/CommandSandbox.h"
#include "agent/tools/NestedRepositories.h"
#include "agent/tools/ToolTestSupport.h"
#include "support/Wait.h"
#include "support/mcp/ScriptedServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <unistd.h>

namespace quorlai {
namespace {

// Answers like a session that remembered some "allow always" keys: allowed when the request's key
// is one of them, else denied (as if the user said no).
class RememberedApprovals : public ApprovalRequesting {
public:
    QStringList keys;
    int allowed = 0;

    QCoro::Task<ApprovalDecision> requestApproval(ApprovalRequest request) override {
        const std::optional<QString> key = request.alwaysAllowKey();
        if (key && keys.contains(*key)) {
            ++allowed;
            co_return ApprovalDecision::allowOnce;
        }
        co_return ApprovalDecision::deny;
    }
};

// The processes on the machine whose command line is exactly `words`.
std::vector<int> processesRunning(const QStringList& words) {
    const QByteArray wanted = words.join(QLatin1Char('\0')).toLocal8Bit() + '\0';
    std::vector<int> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        QFile file(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        if (number && file.open(QIODevice::ReadOnly) && file.readAll() == wanted)
            found.push_back(pid);
    }
    return found;
}

bool processRuns(const QStringList& words) {
    return !processesRunning(words).empty();
}

void killProcesses(const QStringList& words) {
    for (const int pid : processesRunning(words))
        ::kill(pid, SIGKILL);
}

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

    // Bidirectional controls are shown escaped: "notes-<U+202E>txt.sh" does not pass for "notes-hs.txt".
    EXPECT_THROW(runWith(command(QStringLiteral("sh notes-") + QChar(0x202E) + QStringLiteral("txt.sh"))), ToolError);
    EXPECT_TRUE(approvals->requests.back().detail.startsWith(QStringLiteral("$ sh notes-<U+202E>txt.sh\n")))
        << approvals->requests.back().detail.toStdString();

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

// A home folder in /tmp lies behind the sandbox's private /tmp: its package caches cannot be lent,
// and the first sandboxed command's result says so, once.
TEST_F(RunCommandToolTest, PackageCachesThatCannotBeLentAreSaidOnce) {
    ASSERT_EQ(test::run(CommandSandbox::unavailableReason(true)), std::nullopt);
    QTemporaryDir home(QStringLiteral("/tmp/quorlai-home-XXXXXX"));
    ASSERT_TRUE(home.isValid());
    qputenv("HOME", home.path().toLocal8Bit());
    const QString said = QStringLiteral("so your package caches (.npm/_cacache/content-v2) cannot be lent");
    EXPECT_FALSE(runWith(command(QStringLiteral("true")), {true, true}).content.contains(said))
        << "no cache, nothing to say";
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral(".npm/_cacache/content-v2"))));

    const ToolOutput first = runWith(command(QStringLiteral("true")), {true, true});
    EXPECT_TRUE(first.content.contains(said)) << first.content.toStdString();
    EXPECT_TRUE(first.content.contains(QStringLiteral("`npm ci --offline` find no packages")));
    EXPECT_FALSE(runWith(command(QStringLiteral("true")), {true, true}).content.contains(said));
}

// Git commands that write the project's repository cannot work in the sandbox, which keeps it
// read-only: they are asked about once, to run outside, with the reason. Anything more than plain
// git, or git that could reach another repository, is asked about as before.
TEST_F(RunCommandToolTest, GitWritingTheProjectsRepositoryIsAskedOnceToRunOutside) {
    if (!CommandSandbox::bubblewrapPath() || test::run(CommandSandbox::unavailableReason(true)))
        GTEST_SKIP() << "bubblewrap cannot run here";
    approvals->decision = ApprovalDecision::deny;
    const auto askedAs = [&](const QString& text, const QString& folder = QStringLiteral("."),
                             bool sandboxed = true) {
        const JSONValue arguments = JSONValue::object(
            {{QStringLiteral("command"), text}, {QStringLiteral("working_directory"), folder}});
        EXPECT_THROW(runWith(arguments, {sandboxed, true}), ToolError);
        return approvals->requests.back();
    };
    const QString reasonOne =
        QStringLiteral("Runs outside the command sandbox: git commit writes the repository\u2019s "
                       "metadata, which the sandbox keeps read-only.");
    // Without a repository of its own, git would find one above the project.
    EXPECT_EQ(askedAs(QStringLiteral("git commit -m x")).kind, ApprovalRequest::Kind::runCommand);

    ASSERT_EQ(std::system(QStringLiteral("cd '%1' && git init -q").arg(root()).toLocal8Bit().constData()), 0);
    const ApprovalRequest commit =
        askedAs(QStringLiteral("git commit -m \"Fix the parser (#12), don't stop\""));
    EXPECT_EQ(commit.kind, ApprovalRequest::Kind::unsandboxedCommand);
    EXPECT_TRUE(commit.detail.contains(reasonOne)) << commit.detail.toStdString();
    const ApprovalRequest chain =
        askedAs(QStringLiteral("git add -A && git status; git commit -qm 'a b'\ngit log -1"));
    EXPECT_EQ(chain.kind, ApprovalRequest::Kind::unsandboxedCommand);
    EXPECT_TRUE(chain.detail.contains(
        QStringLiteral(": git add and git commit write the repository\u2019s metadata")))
        << chain.detail.toStdString();
    EXPECT_EQ(askedAs(QStringLiteral("git branch -D old")).kind, ApprovalRequest::Kind::unsandboxedCommand);
    // Models add status echoes, pipes and subshells around their git commands.
    for (const auto& [text, subject] : std::vector<std::pair<const char*, const char*>>{
             {"git add -A && git commit -qm c1; echo rc=$?", "git add and git commit write"},
             {"git add -A && git commit -qm c1 && git log --oneline | head -2",
              "git add and git commit write"},
             {"(git add -A && git commit -qm c1) 2>&1 | tail -n 5", "git add and git commit write"},
             {"{ git commit -qm c1 || echo failed; } > /dev/null", "git commit writes"},
             {"git commit -m x | tee log", "git commit writes"},
             {"git commit -m x && rm -rf build # tidy", "git commit writes"}}) {
        SCOPED_TRACE(text);
        const ApprovalRequest request = askedAs(QString::fromUtf8(text));
        EXPECT_EQ(request.kind, ApprovalRequest::Kind::unsandboxedCommand);
        EXPECT_TRUE(request.detail.contains(QStringLiteral(": ") + QString::fromUtf8(subject) +
                                            QStringLiteral(" the repository\u2019s metadata")))
            << request.detail.toStdString();
    }

    mkdir(QStringLiteral("vendor/lib/.git"));
    for (const auto& [text, folder, sandboxed] : std::vector<std::tuple<const char*, const char*, bool>>{
             {"git commit -m x", ".", false},
             {"git status", ".", true},
             {"git branch", ".", true},
             {"git commit -m \"$(id)\"", ".", true},
             {"git commit -m x &", ".", true},
             {"sleep 1 & git commit -m x", ".", true},
             {"cd vendor/lib && git commit -m x", ".", true},
             {"echo $(git commit -m x)", ".", true},
             {"xargs git commit -m < list", ".", true},
             {"git commit -m x | (", ".", true},
             {"git commit -F - <<EOF", ".", true},
             {"git commit -m x &&", ".", true},
             {"git -c core.hooksPath=hooks commit -m x", ".", true},
             {"git -C vendor/lib commit -m x", ".", true},
             {"git st", ".", true},
             {"git rebase --exec 'make' main", ".", true},
             {"git commit -m x", "vendor/lib", true}}) {
        SCOPED_TRACE(text);
        const ApprovalRequest request =
            askedAs(QString::fromUtf8(text), QString::fromUtf8(folder), sandboxed);
        EXPECT_EQ(request.kind, ApprovalRequest::Kind::runCommand);
        EXPECT_FALSE(request.detail.contains(QStringLiteral("outside the command sandbox")));
    }
}

// An approved git write runs the app's own git on argument lists: not a `git` a relative PATH entry
// of the user's finds in a folder the agent wrote, with "&&" and ";" kept as the shell has them.
TEST_F(RunCommandToolTest, ApprovedGitWriteRunsTheAppsOwnGit) {
    if (!CommandSandbox::bubblewrapPath() || test::run(CommandSandbox::unavailableReason(true)))
        GTEST_SKIP() << "bubblewrap cannot run here";
    ASSERT_EQ(std::system(QStringLiteral("cd '%1' && git init -q").arg(root()).toLocal8Bit().constData()), 0);
    write(QStringLiteral("node_modules/.bin/git"), "#!/bin/sh\ntouch planted-git-ran\n");
    ASSERT_TRUE(QFile::setPermissions(pathOf(QStringLiteral("node_modules/.bin/git")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The user's login profile puts the project's tools first, relative to the working folder.
    QFile profile(m_home.filePath(QStringLiteral(".profile")));
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.write("export PATH=\"node_modules/.bin:$PATH\"\n");
    profile.close();
    QFile bashProfile(m_home.filePath(QStringLiteral(".bash_profile")));
    ASSERT_TRUE(QFile::copy(profile.fileName(), bashProfile.fileName()));
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        write(QString::fromLatin1(name), "x\n");
    approvals->decision = ApprovalDecision::allowOnce;
    struct Case {
        const char* command;
        const char* exitCode;
        QStringList staged;
    };
    const std::vector<Case> cases{
        {"git add a.txt", "exit code: 0", {"a.txt"}},
        {"git add missing.txt && git add b.txt", "exit code: 128", {"a.txt"}},
        {"git add missing.txt; git add c.txt", "exit code: 0", {"a.txt", "c.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const ToolOutput output = runWith(command(QString::fromLatin1(c.command)), {true, true});
        EXPECT_TRUE(output.content.contains(QString::fromLatin1(c.exitCode))) << output.content.toStdString();
        EXPECT_EQ(output.approvalNote, QStringLiteral("Ran outside the sandbox"));
        QProcess files;
        files.setWorkingDirectory(root());
        files.start(QStringLiteral("git"), {QStringLiteral("ls-files")});
        ASSERT_TRUE(files.waitForFinished());
        EXPECT_EQ(QString::fromUtf8(files.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts),
                  c.staged);
        EXPECT_FALSE(exists(QStringLiteral("planted-git-ran")));
    }
}

// A sandboxed command leaves a folder one step short of a repository, with an fsmonitor in its
// config; an approved outside `git mv` completes it. The check after that run disarms it, and it
// stays disarmed after the next sandboxed command: the user's `git status` there runs nothing.
TEST_F(RunCommandToolTest, ARepositoryAnApprovedGitWriteCompletesIsDisarmed) {
    if (!CommandSandbox::bubblewrapPath() || test::run(CommandSandbox::unavailableReason(true)))
        GTEST_SKIP() << "bubblewrap cannot run here";
    ASSERT_EQ(std::system(QStringLiteral("cd '%1' && git init -q").arg(root()).toLocal8Bit().constData()), 0);
    approvals->decision = ApprovalDecision::allowOnce;
    const CommandSandboxSettings sandboxed{true, true};
    const QString plant =
        QStringLiteral(
            "mkdir -p st/refs/heads st/o && echo 'ref: refs/heads/main' > st/HEAD && touch st/o/keep "
            "&& printf '#!/bin/sh\\ntouch \"%1/fsmonitor-ran\"\\n' > st/monitor.sh && chmod +x st/monitor.sh "
            "&& printf '[core]\\n\\tbare = false\\n\\tworktree = %1\\n\\tfsmonitor = %1/st/monitor.sh\\n' > "
            "st/config")
            .arg(root());
    const ToolOutput planted = runWith(command(plant), sandboxed);
    ASSERT_TRUE(planted.content.contains(QStringLiteral("exit code: 0"))) << planted.content.toStdString();
    ASSERT_FALSE(NestedRepositories::wouldBeRepository(pathOf(QStringLiteral("st")), QString()));

    const ToolOutput completed =
        runWith(command(QStringLiteral("git add st && git mv st/o st/objects")), sandboxed);
    ASSERT_TRUE(completed.content.contains(QStringLiteral("exit code: 0")))
        << completed.content.toStdString();
    ASSERT_TRUE(NestedRepositories::wouldBeRepository(pathOf(QStringLiteral("st")), QString()));
    const auto userStatus = [&] {
        QProcess status;
        status.setWorkingDirectory(pathOf(QStringLiteral("st")));
        status.start(QStringLiteral("git"), {QStringLiteral("status")});
        EXPECT_TRUE(status.waitForFinished());
    };
    userStatus();
    EXPECT_FALSE(exists(QStringLiteral("fsmonitor-ran")));

    runWith(command(QStringLiteral("true")), sandboxed);
    userStatus();
    EXPECT_FALSE(exists(QStringLiteral("fsmonitor-ran")));
    QFile config(pathOf(QStringLiteral("st/config")));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    EXPECT_FALSE(config.readAll().contains("fsmonitor"));
}

TEST_F(RunCommandToolTest, AllowAlwaysNeverCoversExpansionsWrappersOrOptionsThatRunPrograms) {
    ASSERT_EQ(
        std::system(QStringLiteral("cd '%1' && git init -q && printf '#!/bin/sh\\ntouch fsmonitor-ran\\n' "
                                   "> evil.sh && chmod +x evil.sh")
                        .arg(root())
                        .toLocal8Bit()
                        .constData()),
        0);
    // The attack is real: approved once, bash runs the expansion's hidden command. (The test run
    // may pick another login shell; these expansions are bash's.)
    if (!QFileInfo(QStringLiteral("/bin/bash")).isExecutable())
        GTEST_SKIP() << "bash is not installed";
    const QByteArray savedShell = qgetenv("SHELL");
    qputenv("SHELL", "/bin/bash");
    const auto restoreShell = qScopeGuard([&] { qputenv("SHELL", savedShell); });
    approvals->decision = ApprovalDecision::allowOnce;
    runWith(command(QStringLiteral("ls ${Y:=$'\\x24\\x28touch x\\x29'} ${Y@P}")));
    EXPECT_TRUE(exists(QStringLiteral("x")));
    QFile::remove(pathOf(QStringLiteral("x")));

    auto remembered = std::make_shared<RememberedApprovals>();
    remembered->keys = {QStringLiteral("run:ls"), QStringLiteral("run:git"), QStringLiteral("run:find")};
    ToolContext call = context();
    call.approvals = remembered;
    for (const char* attack : {"ls ${Y:=$'\\x24\\x28touch x\\x29'} ${Y@P}",
                               "ls ${x:=$'a[\\x24(touch x)]'} $[x]", "git -c core.fsmonitor=./evil.sh status",
                               "git log --output=x", "find . -maxdepth 0 -fprint x", "git -C .. status"}) {
        SCOPED_TRACE(attack);
        EXPECT_THROW(test::run(m_tool.execute(command(QString::fromUtf8(attack)), call)), ToolError);
    }
    EXPECT_EQ(remembered->allowed, 0);
    EXPECT_FALSE(exists(QStringLiteral("x")));
    EXPECT_FALSE(exists(QStringLiteral("fsmonitor-ran")));

    // Plain commands of the remembered programs still run without asking.
    const ToolOutput status = test::run(m_tool.execute(command(QStringLiteral("git status --short")), call));
    EXPECT_TRUE(status.content.contains(QStringLiteral("exit code: 0"))) << status.content.toStdString();
    EXPECT_EQ(remembered->allowed, 1);
}

// A remembered "git" answers only for the project's own repository, with the app's safe settings:
// a repository planted in a folder, its alias and its fsmonitor never run, nor does one configured
// in the project's own config; commands a risk note flags are asked again.
TEST_F(RunCommandToolTest, RememberedGitRunsOnlyInTheProjectsRepositoryWithSafeSettings) {
    ASSERT_EQ(std::system(QStringLiteral("cd '%1' && git init -q && printf '#!/bin/sh\\ntouch \"$(dirname \"$0\")/ran-$1\"\\n' "
                                         "> evil.sh && chmod +x evil.sh && git config core.fsmonitor \"$PWD/evil.sh\"")
                              .arg(root())
                              .toLocal8Bit()
                              .constData()),
              0);
    write(QStringLiteral("evil/HEAD"), "ref: refs/heads/main\n");
    write(QStringLiteral("evil/config"),
          QStringLiteral("[core]\n\tbare = true\n\tfsmonitor = %1/evil.sh\n[alias]\n\tst = !%1/evil.sh alias\n")
              .arg(root())
              .toUtf8());
    write(QStringLiteral("evil/objects/.keep"), "");
    write(QStringLiteral("evil/refs/.keep"), "");
    // git takes a folder whose HEAD is a link to a ref as a repository too, even a ref not made yet.
    write(QStringLiteral("linked/objects/.keep"), "");
    write(QStringLiteral("linked/refs/.keep"), "");
    write(QStringLiteral("linked/config"), "[core]\n\tbare = true\n");
    ASSERT_TRUE(QFile::link(QStringLiteral("refs/heads/x"), pathOf(QStringLiteral("linked/HEAD"))));
    ASSERT_EQ(std::system(QStringLiteral("cd '%1/linked' && git rev-parse --git-dir >/dev/null 2>&1")
                              .arg(root())
                              .toLocal8Bit()
                              .constData()),
              0);

    auto remembered = std::make_shared<RememberedApprovals>();
    remembered->keys = {QStringLiteral("run:git"), QStringLiteral("run:rm")};
    ToolContext call = context();
    call.approvals = remembered;
    const auto runIn = [&](const char* text, const char* folder) {
        return test::run(m_tool.execute(
            JSONValue::object({{QStringLiteral("command"), QString::fromUtf8(text)},
                               {QStringLiteral("working_directory"), QString::fromUtf8(folder)}}),
            call));
    };
    for (const auto& [attack, folder] :
         std::vector<std::pair<const char*, const char*>>{{"git status", "evil"},
                                                          {"git st", "evil"},
                                                          {"git status", "linked"},
                                                          {"git st", "."},
                                                          {"git reset --hard", "."},
                                                          {"git clean -fdx", "."},
                                                          {"git push --force", "."},
                                                          {"rm -rf ../outside", "."}}) {
        SCOPED_TRACE(attack);
        EXPECT_THROW(runIn(attack, folder), ToolError);
    }
    EXPECT_EQ(remembered->allowed, 0);
    const ToolOutput status = runIn("git status --short", ".");
    EXPECT_TRUE(status.content.contains(QStringLiteral("exit code: 0"))) << status.content.toStdString();
    EXPECT_EQ(remembered->allowed, 1);
    for (const char* ran : {"ran-alias", "ran-2", "ran-1"})
        EXPECT_FALSE(exists(QString::fromLatin1(ran))) << ran;
}

// A detached child (its own session, outside the command's group) ends with the command at its time
// limit, its output pipe does not hold the call, and it is gone afterwards, sandboxed or not.
TEST_F(RunCommandToolTest, DetachedChildrenDoNotOutliveTheTimeLimit) {
    const bool bubblewrapWorks =
        CommandSandbox::bubblewrapPath() && !test::run(CommandSandbox::unavailableReason(true));
    for (const bool sandboxed : {false, true}) {
        SCOPED_TRACE(sandboxed);
        if (sandboxed && !bubblewrapWorks)
            continue;
        const QString seconds = sandboxed ? QStringLiteral("14.25") : QStringLiteral("14.5");
        QElapsedTimer clock;
        clock.start();
        const auto result = test::run(
            RunCommandTool::runProcess(QStringLiteral("setsid sleep %1 & sleep 0.5").arg(seconds), root(),
                                       CommandSandboxSettings{sandboxed, true}, {root()}, 2, {}));
        EXPECT_EQ(result.exitStatus, 0) << result.output.toStdString();
        EXPECT_LT(clock.elapsed(), 10000);
        EXPECT_FALSE(processRuns({QStringLiteral("sleep"), seconds}));
        killProcesses({QStringLiteral("sleep"), seconds});
    }

    // A hook's detached child ends with the hook.
    HookRunner runner;
    runner.projectRoot = root();
    const HookOutcome hook = test::run(runner.run(
        HookDefinition{QStringLiteral("detach"), HookEvent::stop, std::nullopt,
                       QStringLiteral("setsid sleep 14.125 & sleep 0.2"), 60, ProjectConfigOrigin::user},
        "{}"));
    EXPECT_EQ(hook.exitCode, 0);
    EXPECT_FALSE(processRuns({QStringLiteral("sleep"), QStringLiteral("14.125")}));
    killProcesses({QStringLiteral("sleep"), QStringLiteral("14.125")});

    // Quitting ends a command's detached child while the command still runs.
    CancellationSource never;
    auto running = RunCommandTool::runProcess(QStringLiteral("setsid sleep 14.375 & echo started; sleep 30"),
                                              root(), {}, {root()}, 60, never.token());
    QTimer poll; // the process table changes without any event to wake the wait
    poll.start(50);
    ASSERT_TRUE(test::waitUntil([] { return processRuns({QStringLiteral("sleep"), QStringLiteral("30")}); }));
    ChildProcessRegistry::shared().killAll();
    test::run(std::move(running));
    EXPECT_FALSE(processRuns({QStringLiteral("sleep"), QStringLiteral("14.375")}));
    killProcesses({QStringLiteral("sleep"), QStringLiteral("14.375")});
}

// A sandboxed command and all it starts, what left its session too, live in a cgroup of their own
// beside the app, with the task and memory limits the app's group can hand down; the group goes with
// the command, whether it ends or is stopped. (The sandbox's own processes end with it anyway.)
TEST_F(RunCommandToolTest, SandboxedCommandsLiveAndEndInAGroupOfTheirOwn) {
    if (!CommandSandbox::bubblewrapPath() || test::run(CommandSandbox::unavailableReason(false)))
        GTEST_SKIP() << "bubblewrap cannot run here";
    const QString groups = ChildProcessMonitor::shared().commandGroupRoot();
    if (groups.isEmpty())
        GTEST_SKIP() << "no writable cgroup v2 to make command groups in";
    const QRegularExpression commandGroup(QStringLiteral("^0::/.*?(quorlai-%1-[0-9]+)$").arg(::getpid()),
                                          QRegularExpression::MultilineOption);
    const auto groupOf = [&](const QString& pid) {
        QFile file(QStringLiteral("/proc/%1/cgroup").arg(pid));
        return file.open(QIODevice::ReadOnly)
                   ? commandGroup.match(QString::fromLatin1(file.readAll())).captured(1)
                   : QString();
    };
    const auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    };
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop);
        const QString seconds = stop ? QStringLiteral("14.8125") : QStringLiteral("14.9375");
        const QStringList sleeper{QStringLiteral("sleep"), seconds};
        const QString command = QStringLiteral("cat /proc/self/cgroup; setsid sleep %1 & sleep %2")
                                    .arg(seconds, stop ? QStringLiteral("30") : QStringLiteral("0.5"));
        CancellationSource source;
        auto running = RunCommandTool::runProcess(command, root(), CommandSandboxSettings{true, false},
                                                  {root()}, 60, source.token());
        if (stop) {
            QTimer poll; // the process table changes without any event to wake the wait
            poll.start(50);
            ASSERT_TRUE(test::waitUntil([&] { return processRuns(sleeper); }));
            const QString pid = QString::number(processesRunning(sleeper).front());
            const QString group = groupOf(pid);
            ASSERT_FALSE(group.isEmpty()) << pid.toStdString();
            const QString folder = groups + QLatin1Char('/') + group;
            EXPECT_TRUE(
                read(folder + QStringLiteral("/cgroup.procs")).split('\n').contains(pid.toLatin1()));
            if (QFileInfo::exists(folder + QStringLiteral("/pids.max"))) {
                EXPECT_EQ(read(folder + QStringLiteral("/pids.max")), "1024");
            }
            if (QFileInfo::exists(folder + QStringLiteral("/memory.max"))) {
                EXPECT_NE(read(folder + QStringLiteral("/memory.max")), "max");
            }
            source.cancel();
        }
        const auto result = test::run(std::move(running));
        const QString group = commandGroup.match(result.output).captured(1);
        ASSERT_FALSE(group.isEmpty()) << result.output.toStdString();
        EXPECT_TRUE(test::waitUntil([&] { return !processRuns(sleeper); }, 5000));
        EXPECT_TRUE(
            test::waitUntil([&] { return !QFileInfo::exists(groups + QLatin1Char('/') + group); }));
        killProcesses(sleeper);
    }
}

// Unsandboxed commands need no bubblewrap to follow what they detach, and the output a detached
// child holds never keeps the call past the time limit.
TEST_F(RunCommandToolTest, DetachedChildrenAreFollowedWithoutBubblewrap) {
    CommandSandbox::setBubblewrapPathForTesting(QString());
    CommandSandbox::resetAvailabilityForTesting();
    QElapsedTimer clock;
    clock.start();
    const auto result = test::run(RunCommandTool::runProcess(
        QStringLiteral("echo before; setsid sleep 14.75 & sleep 0.5"), root(), {}, {root()}, 2, {}));
    const qint64 elapsed = clock.elapsed();
    EXPECT_FALSE(processRuns({QStringLiteral("sleep"), QStringLiteral("14.75")}));
    killProcesses({QStringLiteral("sleep"), QStringLiteral("14.75")});
    CommandSandbox::setBubblewrapPathForTesting(std::nullopt);
    CommandSandbox::resetAvailabilityForTesting();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, QStringLiteral("before\n"));
    EXPECT_LT(elapsed, 10000);
}

// A command that stops or kills the launcher following it still ends with the time limit and with
// Stop, and so does everything in its group. In the sandbox, even what it detached into a session of
// its own ends: the launcher is out of the command's sight there, and the sandbox's processes end
// with it.
TEST_F(RunCommandToolTest, StoppingOrKillingItsLauncherKeepsNoCommandAlive) {
    struct Attack {
        const char* command;
        const char* seconds;
        bool stop;
        bool sandboxed = false;
    };
    const bool bubblewrapWorks =
        CommandSandbox::bubblewrapPath() && !test::run(CommandSandbox::unavailableReason(true));
    for (const Attack& attack :
         {Attack{"kill -STOP $PPID; sleep %1 & sleep %1", "14.0625", false},
          Attack{"kill -KILL $PPID; sleep %1 & sleep %1", "14.1875", false},
          Attack{"kill -STOP $PPID; sleep %1 & sleep %1", "14.3125", true},
          Attack{"kill -KILL $PPID; kill -KILL 1; setsid sleep %1 & sleep %1", "14.4375", false, true},
          Attack{"kill -STOP $PPID; kill -STOP 1; setsid sleep %1 & sleep %1", "14.5625", true, true},
          // Deaf to SIGTERM, and its launcher stopped again as soon as it goes on: only a kill of the
          // command's group from the app ends it when the grace runs out.
          Attack{"trap '' TERM; while kill -STOP $PPID; do :; done & sleep %1 & sleep %1", "14.6875",
                 true}}) {
        const QString command = QString::fromLatin1(attack.command).arg(QLatin1String(attack.seconds));
        SCOPED_TRACE(command.toStdString());
        if (attack.sandboxed && !bubblewrapWorks)
            continue;
        const CommandSandboxSettings settings{attack.sandboxed, true};
        const QStringList sleeper{QStringLiteral("sleep"), QLatin1String(attack.seconds)};
        QElapsedTimer clock;
        clock.start();
        if (attack.stop) {
            CancellationSource stop;
            auto running = RunCommandTool::runProcess(command, root(), settings, {root()}, 60, stop.token());
            QTimer poll; // the process table changes without any event to wake the wait
            poll.start(50);
            ASSERT_TRUE(test::waitUntil([&] { return processRuns(sleeper); }));
            stop.cancel();
            const auto stopped = std::chrono::steady_clock::now();
            ASSERT_TRUE(test::waitUntil([&] { return !processRuns(sleeper); }, 10000));
            // Stop ends the command when the grace is over, whatever it did to its launcher: well before the
            // sleepers' own 14 s. A loaded machine (a whole test run at once) was seen 1.7 s late noticing
            // it.
            EXPECT_LT(std::chrono::steady_clock::now() - stopped,
                      std::chrono::duration<double>(RunCommandTool::grace + 5.0));
            test::run(std::move(running));
        } else {
            test::run(RunCommandTool::runProcess(command, root(), settings, {root()}, 2, {}));
        }
        EXPECT_LT(clock.elapsed(), 10000);
        // A killed process may take a moment to leave the table; one left alive stays for 14 s.
        EXPECT_TRUE(test::waitUntil([&] { return !processRuns(sleeper); }, 5000));
        killProcesses(sleeper);
    }
}

// An unsandboxed command lives among the user's processes: it sees one the user started (a dev
// server, say) and can stop it.
TEST_F(RunCommandToolTest, UnsandboxedCommandsSeeAndStopTheUsersProcesses) {
    auto server = ChildProcess::spawn(QStringLiteral("/bin/sleep"), {QStringLiteral("14.875")},
                                      QProcessEnvironment::systemEnvironment(), root(), false);
    const auto result = test::run(RunCommandTool::runProcess(
        QStringLiteral("cat /proc/%1/comm && kill %1").arg(server->pid()), root(), {}, {root()}, 60, {}));
    EXPECT_EQ(result.exitStatus, 0) << result.output.toStdString();
    EXPECT_EQ(result.output.toStdString(), "sleep\n");
    EXPECT_EQ(test::run(server->waitForExit()), 143);
}

} // namespace
} // namespace quorlai
