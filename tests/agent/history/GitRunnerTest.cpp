/*
 * These tests launch real git and shell children and check what comes back: the exit status, the
 * raw bytes of both streams, and the error text. Each launch is handed to run(), which yields the
 * result or lets the error through to the test. The fixture gives each test its own temporary root
 * and git configuration and clears inherited git variables. Repositories are built first through
 * sh(), and only then does a test bend the environment, the configuration or the tree. The tests
 * need a Linux /proc, /bin/sh and an installed git.
 */
#include "agent/history/GitRunner.h"

#include "agent/history/HistoryTestSupport.h"
#include "agent/process/ChildProcess.h"
#include "agent/process/ChildProcessRegistry.h"
#include "agent/tools/CommandSandbox.h"
#include "platform/AppDataFolder.h"
#include "support/Wait.h"

#include <QFile>
#include <csignal>

using namespace quorlai;
using namespace quorlai::test;

namespace {

class GitRunnerTest : public GitTestCase {};

} // namespace

TEST_F(GitRunnerTest, ErrorTextNamesTheArgumentsStatusAndDetail) {
    struct Case {
        QByteArray out;
        QByteArray err;
        QString expected;
    };
    // The detail after the colon is the trimmed stderr. In the second case stderr is only white
    // space, so trimmed stdout takes its place. With both empty the text still ends in the colon
    // and a space.
    const std::vector<Case> cases = {
        {"", "  fatal: bad\n", QStringLiteral("git log -1 failed (128): fatal: bad")},
        {" out text \n", " \n\t", QStringLiteral("git log -1 failed (128): out text")},
        {"", "", QStringLiteral("git log -1 failed (128): ")},
    };
    for (const Case& c : cases) {
        const GitError error(gitArgs("log", "-1"), GitResult{128, c.out, c.err});
        EXPECT_EQ(error.message(), c.expected);
    }
}

TEST_F(GitRunnerTest, FailingRunThrowsOrReturnsItsStatus) {
    // A folder outside any repository, where rev-parse HEAD ends with status 128.
    const QString folder = path(QStringLiteral("plain"));
    QDir().mkpath(folder);
    try {
        run(runGit(gitArgs("rev-parse", "HEAD"), folder));
        FAIL() << "must throw";
    } catch (const GitError& error) {
        EXPECT_EQ(error.args(), gitArgs("rev-parse", "HEAD"));
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("git rev-parse HEAD failed (128): fatal:")))
            << error.message().toStdString();
    }
    // The last argument turns a failing status into an ordinary result, so the same command that
    // threw above now returns 128 with its stderr kept for the caller.
    const GitResult result = run(runGit(gitArgs("rev-parse", "HEAD"), folder, {}, std::nullopt, true));
    EXPECT_EQ(result.code, 128);
    EXPECT_FALSE(result.stderrBytes.isEmpty());
}

TEST_F(GitRunnerTest, InheritedGitLocationsAreIgnoredButOverridesApply) {
    const QString repo = makeRepository(QStringLiteral("repo"));
    // Set only after makeRepository, because its shell children inherit these variables and git
    // init would follow them away from the folder.
    m_env.set("GIT_DIR", path(QStringLiteral("nowhere")).toUtf8());
    m_env.set("GIT_INDEX_FILE", path(QStringLiteral("nowhere/index")).toUtf8());
    // README is listed only if both variables are dropped: the missing GIT_DIR would make git
    // fail, and the missing index would give an empty list.
    EXPECT_EQ(run(runGit(gitArgs("ls-files"), repo)).stdoutText(), QStringLiteral("README\n"));
    // An explicit override does reach git. It names an index file that does not exist, which git
    // takes as an empty index, so ls-files prints nothing.
    const GitEnvironment overrides{{QStringLiteral("GIT_INDEX_FILE"), path(QStringLiteral("empty-index"))}};
    EXPECT_EQ(run(runGit(gitArgs("ls-files"), repo, overrides)).stdoutText(), QString());

    const QProcessEnvironment environment = gitEnvironment();
    EXPECT_EQ(environment.value(QStringLiteral("GIT_TERMINAL_PROMPT")), QStringLiteral("0"));
    EXPECT_EQ(environment.value(QStringLiteral("GIT_PAGER")), QStringLiteral("cat"));
    // With the C locale git's messages stay untranslated, which matters to code that matches
    // prefixes such as "fatal:".
    EXPECT_EQ(environment.value(QStringLiteral("LC_ALL")), QStringLiteral("C"));
    // GIT_DIR is still set in this process at this point, so its absence shows that gitEnvironment
    // filters what it inherits.
    EXPECT_FALSE(environment.contains(QStringLiteral("GIT_DIR")));
}

TEST_F(GitRunnerTest, StandardInputIsFedAsBytesOrClosedAtOnce) {
    const QString repo = makeRepository(QStringLiteral("repo"));
    const QString emptyBlob = QStringLiteral("e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
    // Without an input argument git must meet end of file at once. Were its standard input left
    // open, hash-object --stdin would wait for it and the test would hang.
    EXPECT_EQ(run(runGit(gitArgs("hash-object", "--stdin"), repo)).stdoutText().trimmed(), emptyBlob);
    EXPECT_EQ(run(runGit(gitArgs("hash-object", "--stdin"), repo, {}, QByteArray())).stdoutText().trimmed(),
              emptyBlob);
    // Bytes that are not UTF-8 reach git unchanged: the hash is that of the raw bytes.
    const QByteArray raw("\xff\xfe\x00 latin1 \xe9", 13);
    writeFile(path(QStringLiteral("raw.bin")), raw);
    // The second run reads the same bytes from a file, so equal hashes show that the zero byte did
    // not cut the input short and that no text conversion changed it.
    EXPECT_EQ(run(runGit(gitArgs("hash-object", "--stdin"), repo, {}, raw)).stdoutText(),
              run(runGit(gitArgs("hash-object", path(QStringLiteral("raw.bin"))), repo)).stdoutText());
    // A command that would ask for credentials ends instead of waiting for a terminal.
    const GitResult clone =
        run(runGit(gitArgs("ls-remote", "https://127.0.0.1:1/x.git"), repo, {}, std::nullopt, true));
    EXPECT_NE(clone.code, 0);
}

TEST_F(GitRunnerTest, OutputIsCapturedAsBytesAndCapped) {
    // The shell writes 12 bytes, two from octal escapes and ten letters, against a cap of 5. The
    // result holds the first five, 0xFF 0xFE a b c. Reaching the cap is no failure, so the status
    // stays 0.
    const GitResult result = run(runCapturedProgram(
        QStringLiteral("/bin/sh"), gitArgs("-c", "printf '\\377\\376abcdefghij'; printf err >&2"), m_root,
        QProcessEnvironment::systemEnvironment(), std::nullopt, 5));
    EXPECT_EQ(result.code, 0);
    // The literal is split because "abc" are hex digits and would otherwise be read as part of the
    // \xfe escape.
    EXPECT_EQ(result.stdoutBytes, QByteArray("\xff\xfe"
                                             "abc"));
    EXPECT_EQ(result.stderrBytes, QByteArray("err"));
    const GitResult killed = run(runCapturedProgram(QStringLiteral("/bin/sh"), gitArgs("-c", "kill -TERM $$"),
                                                    m_root, QProcessEnvironment::systemEnvironment()));
    // Death by a signal is reported the way a shell does it, as 128 plus the signal number: 143
    // for SIGTERM.
    EXPECT_EQ(killed.code, 128 + 15);
}

// Git and gh run as children of the registry: each leads a process group of its own (so a stop
// reaches what it started), and quitting ends them.
TEST_F(GitRunnerTest, ChildrenLeadTheirOwnGroupAndEndWithTheApp) {
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const GitResult ids =
        run(runCapturedProgram(QStringLiteral("/bin/sh"),
                               gitArgs("-c", "echo $$ $(cut -d' ' -f5 /proc/$$/stat)"), m_root, environment));
    // The shell prints its own pid and field 5 of its stat record, the process group id. The two
    // are equal only for the leader of a group.
    const QStringList pidAndGroup = ids.stdoutText().simplified().split(QLatin1Char(' '));
    ASSERT_EQ(pidAndGroup.size(), 2);
    EXPECT_EQ(pidAndGroup[0], pidAndGroup[1]);

    // Children of earlier runs may still be on their way out; none may linger.
    const auto liveNames = [] {
        std::string names;
        for (const auto& child : ChildProcessRegistry::shared().liveProcesses()) {
            // The arguments in cmdline are separated by zero bytes, hence the replacement by
            // spaces. A process that is already gone shows as "?".
            QFile command(QStringLiteral("/proc/%1/cmdline").arg(child->pid()));
            names += std::to_string(child->pid()) + " " +
                     (command.open(QIODevice::ReadOnly) ? command.readAll().replace('\0', ' ').toStdString()
                                                        : "?") +
                     "; ";
        }
        return names;
    };
    // The count of exactly one below is meaningful only when the shared registry starts out empty.
    ASSERT_TRUE(waitUntil([] { return ChildProcessRegistry::shared().liveProcesses().empty(); }))
        << "still running: " << liveNames();
    // The child starts with this call, before run() waits for it, so the registry can be inspected
    // meanwhile. Thanks to exec, sleep takes over the shell's pid and no second process is left
    // behind.
    auto running =
        runCapturedProgram(QStringLiteral("/bin/sh"), gitArgs("-c", "exec sleep 60"), m_root, environment);
    EXPECT_EQ(ChildProcessRegistry::shared().liveProcesses().size(), 1u) << liveNames();
    // Must come before run(), which would otherwise wait out the whole sleep.
    ChildProcessRegistry::shared().killAll();
    EXPECT_EQ(run(std::move(running)).code, 128 + SIGTERM);
}

TEST_F(GitRunnerTest, GitIsFoundAtTheFirstExecutableCandidate) {
    writeFile(path(QStringLiteral("bin1/git")), "#!/bin/sh\n");
    writeFile(path(QStringLiteral("bin2/git")), "#!/bin/sh\n");
    // Only bin2/git is given execute permission. The search has to pass over both the missing path
    // and the plain file in bin1, which shows that existing is not enough.
    QFile::setPermissions(path(QStringLiteral("bin2/git")), QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_EQ(findGitExecutable({path(QStringLiteral("missing/git")), path(QStringLiteral("bin1/git")),
                                 path(QStringLiteral("bin2/git"))}),
              path(QStringLiteral("bin2/git")));
    EXPECT_EQ(findGitExecutable({path(QStringLiteral("missing/git")), QStringLiteral("/usr/bin/git")}),
              QStringLiteral("/usr/bin/git"));
    try {
        // A program that cannot be started has no exit status, so this surfaces as
        // ProgramStartError and not as a GitResult.
        run(runCapturedProgram(path(QStringLiteral("missing/git")), {}, m_root, QProcessEnvironment()));
        FAIL() << "must not start";
    } catch (const ProgramStartError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Could not start ") + path(QStringLiteral("missing/git")) +
                                       QStringLiteral(": No such file or directory"));
    }
}

TEST_F(GitRunnerTest, ARepositorysFileSystemMonitorProgramNeverRuns) {
    const QString repo = makeRepository(QStringLiteral("repo"));
    const QString marker = path(QStringLiteral("monitor-ran"));
    writeFile(path(QStringLiteral("monitor.sh")), ("#!/bin/sh\ntouch " + marker + "\n").toUtf8());
    QFile::setPermissions(path(QStringLiteral("monitor.sh")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The setting lands in the repository's own configuration. Git would ask this program for
    // changed files whenever it refreshes the index, as both status and add do, and the script
    // would then leave the marker.
    sh(QStringLiteral("git config core.fsmonitor ") + path(QStringLiteral("monitor.sh")), repo);
    run(runGit(gitArgs("status", "--porcelain"), repo));
    run(runGit(gitArgs("add", "-A"), repo));
    EXPECT_FALSE(QFile::exists(marker));
}

// Git taking in a tree checks what a name is and then opens it by name: a link a sandboxed command swaps
// in between leads it out of the tree. Played here without the race: hash-object opens the name it is
// given, a link to a key outside. Plainly git reads the key; on the tree's own view the link leads nowhere,
// while the tree's files, its links (kept as links) and the user's own ignore file still count.
TEST_F(GitRunnerTest, GitOnAWorkTreeReachesNothingALinkOutOfItLeadsTo) {
    // The work tree view depends on the sandbox. Where that is unavailable the test fails here
    // instead of passing without having checked anything.
    ASSERT_EQ(run(CommandSandbox::unavailableReason(false)), std::nullopt);
    const QString tree = path(QStringLiteral("tree"));
    const QString key = path(QStringLiteral("outside/id_rsa"));
    writeFile(key, "SECRET-KEY\n");
    writeFile(tree + QStringLiteral("/a.txt"), "alpha\n");
    writeFile(tree + QStringLiteral("/debug.log"), "noise\n");
    ASSERT_TRUE(QFile::link(key, tree + QStringLiteral("/key")));
    writeFile(path(QStringLiteral("ignores/global")), "*.log\n");
    // The fixture points GIT_CONFIG_GLOBAL at its temporary file, so --global does not touch the
    // settings of whoever runs the tests.
    sh(QStringLiteral("git config --global core.excludesFile ") + path(QStringLiteral("ignores/global")),
       m_root);
    const QString store = makeRepository(QStringLiteral("store")) + QStringLiteral("/.git");
    const QStringList where{QStringLiteral("--git-dir=") + store, QStringLiteral("--work-tree=") + tree};
    const GitWorkTree view{tree, false, {store}};
    // Hashed without -w, so this gives the expected object id but stores nothing.
    const QString keyObject = sh(QStringLiteral("git hash-object ") + key, m_root);
    const QStringList hashKey = gitArgs("hash-object", "-w", "--no-filters", tree + QStringLiteral("/key"));

    EXPECT_EQ(run(runGit(where + hashKey, tree)).stdoutText().trimmed(), keyObject);
    // The plain run above wrote the key into the store. No reference reaches that blob, so pruning
    // removes it; otherwise the search for SECRET at the end would find it.
    sh(QStringLiteral("git --git-dir=") + store + QStringLiteral(" prune --expire=now"), m_root);
    const GitResult viewed = run(runGitOnWorkTree(view, where + hashKey, tree, {}, std::nullopt, true));
    EXPECT_NE(viewed.code, 0);

    run(runGitOnWorkTree(view, where + gitArgs("add", "-A"), tree));
    const QString index = run(runGit(where + gitArgs("ls-files", "-s"), tree)).stdoutText();
    // Mode 100644 is a regular file and 120000 a symbolic link. debug.log is absent because of the
    // global ignore file, and the README of the store's commit is absent because this tree has
    // none, so add -A drops it.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^100644 \\w+ 0\ta.txt\n120000 \\w+ 0\tkey\n$"))
                    .match(index)
                    .hasMatch())
        << index.toStdString();
    // Goes through every object in the store, reachable or not. The link's own blob holds just the
    // path it points to.
    EXPECT_FALSE(
        sh(QStringLiteral("git --git-dir=") + store + QStringLiteral(" cat-file --batch-all-objects --batch"),
           m_root)
            .contains(QStringLiteral("SECRET")));
}

// Being inside .git, outside any repository, or in a folder that does not exist are all answered
// with false; none of them may surface as an error.
TEST_F(GitRunnerTest, WorkTreeProbe) {
    const QString repo = makeRepository(QStringLiteral("repo"));
    QDir().mkpath(repo + QStringLiteral("/sub/deeper"));
    QDir().mkpath(path(QStringLiteral("outside")));
    EXPECT_TRUE(run(gitIsInsideWorkTree(repo + QStringLiteral("/sub/deeper"))));
    EXPECT_FALSE(run(gitIsInsideWorkTree(repo + QStringLiteral("/.git"))));
    EXPECT_FALSE(run(gitIsInsideWorkTree(path(QStringLiteral("outside")))));
    EXPECT_FALSE(run(gitIsInsideWorkTree(path(QStringLiteral("does-not-exist")))));
}

TEST_F(GitRunnerTest, KeysHexAndRecords) {
    const QString folder = path(QStringLiteral("project"));
    QDir().mkpath(folder);
    QFile::link(folder, path(QStringLiteral("link")));
    const QString key = projectKey(folder);
    EXPECT_EQ(key.size(), 12);
    // The key follows the resolved folder, not its spelling: a "./" part, a trailing slash and a
    // symbolic link all lead to the same 12 characters.
    EXPECT_EQ(projectKey(m_root + QStringLiteral("/./project/")), key);
    EXPECT_EQ(projectKey(path(QStringLiteral("link"))), key);
    EXPECT_NE(projectKey(m_root), key);

    // The argument counts bytes, so 3 gives six hex digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{6}$")).match(randomHex(3)).hasMatch());
    EXPECT_EQ(randomHex(0), QString());

    const QString text = QStringLiteral("one") + QChar(0) + QChar(0) + QStringLiteral("two") + QChar(0);
    // Splitting at each zero character would give "one", "", "two", ""; the empty pieces are
    // dropped.
    EXPECT_EQ(nulSeparatedRecords(text), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
}
