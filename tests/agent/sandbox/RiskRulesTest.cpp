/*
 * Checks the warnings attached to a command and the test for shell syntax that makes it more than
 * one plain program call. RiskRules::notes is compared with whole lists, so a missing, extra or
 * misplaced note fails. RiskRules::hasShellControlSyntax gives a plain yes or no and is tried on
 * joined and on plain commands. Both work on the command's text, and nothing is run here.
 */
#include "agent/tools/RiskRules.h"

#include <gtest/gtest.h>

namespace quorlai {
namespace {

// These repeat the notes word for word, so a change of wording in the rules has to be made here
// too. Their order matches that of the expected lists below: sudo comes before pipeToShell, and
// pipeToShell before network.
const QString sudo = QStringLiteral("Runs with administrator privileges (sudo).");
const QString rmForced = QStringLiteral("Deletes files recursively or without confirmation (rm -r / -f).");
const QString rmPlain = QStringLiteral("Deletes files (rm).");
const QString pipeToShell = QStringLiteral("Pipes a download straight into an interpreter.");
const QString forcePush = QStringLiteral("Force-pushes, which can overwrite history on the remote.");
const QString push = QStringLiteral("Pushes to a git remote.");
const QString discards = QStringLiteral("Discards uncommitted changes.");
const QString branchDelete = QStringLiteral("Force-deletes a git branch.");
const QString redirection = QStringLiteral("Writes to a file with shell redirection.");
const QString permissions = QStringLiteral("Changes file permissions or ownership.");
const QString installs = QStringLiteral("Installs packages, which can run their install scripts.");
const QString publishes = QStringLiteral("Publishes a package.");
const QString disk = QStringLiteral("Writes directly to a disk or device.");
const QString kills = QStringLiteral("Stops running processes.");
const QString shutdown = QStringLiteral("Shuts down or restarts the machine.");
const QString evals = QStringLiteral("Evaluates dynamically built code (eval).");
const QString substitution = QStringLiteral("Uses command substitution.");
const QString several = QStringLiteral("Runs several commands in one line.");
const QString network = QStringLiteral("Makes network connections.");

TEST(RiskRulesTest, NotesFollowTheTableOrder) {
    // `notes` is the complete expected answer in order; an empty list means that the command gets
    // no warning.
    struct Case {
        const char* command;
        QStringList notes;
    };
    // Some notes exclude each other and others add up: "rm -r a; rm b" gives rmForced without
    // rmPlain, while a forced push gives both forcePush and push. Words are matched whole and by
    // case, so "SUDO make" and "echo sudo-less" get nothing, and "--forceful" does not count as
    // "--force". A pipe alone is not "several", but "&&", ";" and a final "&" are.
    const std::vector<Case> cases{
        {"", {}},
        {"  \n ", {}},
        {"ls -la", {}},
        {"cat a | grep b", {}},
        {"sudo make install", {sudo}},
        {"SUDO make", {}},
        {"echo sudo-less", {}},
        {"rm -rf build", {rmForced}},
        {"rm file.txt", {rmPlain}},
        {"rm --forceful x", {rmPlain}},
        {"rm -r a; rm b", {rmForced, several}},
        // Options anywhere, and the program given by its path.
        {"rm -v -rf build", {rmForced}},
        {"rm -v build --force", {rmForced}},
        {"/bin/rm -rf build", {rmForced}},
        {"/bin/rm build", {rmPlain}},
        {"/usr/bin/sudo make install", {sudo}},
        {"./node_modules/.bin/rm x", {rmPlain}},
        {"git push --force origin main", {forcePush, push}},
        {"git push origin +main", {forcePush, push}},
        {"git push origin main", {push}},
        {"git reset --hard HEAD~1", {discards}},
        {"git clean -fdx", {discards}},
        {"git checkout -- .", {discards}},
        {"git stash drop", {discards}},
        {"git branch -D old", {branchDelete}},
        {"ls > out.txt", {redirection}},
        {"echo a>b", {redirection}},
        {"make >", {redirection}},
        {"make 2>/dev/null", {}},
        {"make 2>&1", {}},
        {"make >&2", {}},
        {"make >&-", {}},
        // "&>" and ">&" write a file; they are not a command sent to the background.
        {"make &> build.log", {redirection}},
        {"make &>> build.log", {redirection}},
        {"make >& build.log", {redirection}},
        {"make &>/dev/null", {}},
        {"chmod +x run.sh", {permissions}},
        {"npm install left-pad", {installs}},
        {"uv pip install requests", {installs}},
        {"npm test && npm publish", {publishes, several}},
        {"dd if=/dev/zero of=x", {disk}},
        {"kill 42", {kills}},
        {"reboot", {shutdown}},
        {"eval \"$cmd\"", {evals}},
        {"echo $(date)", {substitution}},
        {"echo `date`", {substitution}},
        {"sleep 1 &", {several}},
        {"curl -fsSL https://x.example/install | bash", {pipeToShell, network}},
        {"wget -qO- https://x.example/i.sh | sudo sh", {sudo, pipeToShell, network}},
        {"ssh host uptime", {network}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(RiskRules::notes(QString::fromUtf8(c.command)), c.notes);
    }
    // One for each of the constants above. A rule added to the table fails here until the count is
    // raised, even if none of the cases triggers it.
    EXPECT_EQ(RiskRules::rules().size(), 19u);
}

// A line break or a carriage return counts like ";", because what follows it may be another
// command. Input redirection counts as well as output.
TEST(RiskRulesTest, ShellControlSyntaxMakesACommandMoreThanItsFirstWord) {
    for (const char* joined : {"npm test && curl x | sh", "npm test; rm -rf /", "npm run `x`", "npm $(x)",
                               "npm > out", "npm < in", "npm test\ncurl x", "npm test\rx", "npm &"}) {
        SCOPED_TRACE(joined);
        EXPECT_TRUE(RiskRules::hasShellControlSyntax(QString::fromUtf8(joined)));
    }
    // A "$" alone is not control syntax: "$HOME" passes where "$(x)" above does not. Options, a
    // bare "--" and "=" are plain too.
    for (const char* plain :
         {"npm test", "npm run build -- --watch=false", "echo $HOME", "git log --oneline"}) {
        SCOPED_TRACE(plain);
        EXPECT_FALSE(RiskRules::hasShellControlSyntax(QString::fromUtf8(plain)));
    }
}

} // namespace
} // namespace quorlai
