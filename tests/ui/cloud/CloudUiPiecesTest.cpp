/*
 * Checks the building blocks of the cloud screens without a service: number and budget texts,
 * remote parsing, diff and timeline looks, run labels. Most tests feed a value to a function and
 * compare the result, so they need no event loop of their own. The fixture tests differ: they run
 * a git process in a temporary folder, first the real one and then a script that hangs, and wait
 * for the asynchronous lookup through run(). A few tests build a row or badge widget and look up
 * its children by object name, so those names are part of what is tested.
 */
#include "cloud/CloudNavigation.h"
#include "cloud/RunTimelineState.h"
#include "start/UserDefaults.h"
#include "ui/cloud/CloudRunDiffView.h"
#include "ui/cloud/CloudRunsView.h"
#include "ui/cloud/CloudStyle.h"
#include "ui/cloud/CloudTimelineRow.h"
#include "app/GitHubRemote.h"
#include "ui/cloud/NewCloudTaskView.h"
#include "support/TestUtil.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace quorlai::test {
namespace {

TEST(CloudUiPiecesTest, CreditAmountsAreShortDecimals) {
    // Amounts are rounded to two decimals and trailing zeros are dropped, so 2.345678 gives 2.35
    // and 1.5 stays 1.5. 0.125 is exact in binary, so it is a true tie, and it goes to the even
    // digit: 0.12. A tiny negative amount must not come out as "-0".
    const std::vector<std::pair<double, QString>> cases{
        {0, "0"}, {300, "300"}, {0.5, "0.5"}, {10, "10"}, {1.5, "1.5"}, {2.345678, "2.35"}, {0.125, "0.12"},
        {100000, "100000"}, {-0.001, "0"}};
    for (const auto& [amount, expected] : cases)
        EXPECT_EQ(formatCreditAmount(amount), expected) << amount;
}

TEST(CloudUiPiecesTest, EveryStatusHasItsLook) {
    const std::vector<std::tuple<RunStatus, QString, PaletteRole>> cases{
        {RunStatus::queued, "Queued", &ThemePalette::info},
        {RunStatus::provisioning, "Starting", &ThemePalette::info},
        {RunStatus::running, "Running", &ThemePalette::info},
        {RunStatus::awaitingApproval, "Needs approval", &ThemePalette::warning},
        {RunStatus::succeeded, "Succeeded", &ThemePalette::success},
        {RunStatus::failed, "Failed", &ThemePalette::error},
        {RunStatus::stopped, "Stopped", &ThemePalette::textSecondary},
        {RunStatus::budgetExceeded, "Budget reached", &ThemePalette::error},
        {RunStatus::unknown, "Unknown", &ThemePalette::textSecondary}};
    for (const auto& [status, label, color] : cases) {
        // The symbol is only required to exist, so an icon can be changed without touching this
        // table, while label and color are fixed for each status.
        const CloudStatusLook look = cloudStatusLook(status);
        EXPECT_EQ(look.label, label);
        EXPECT_FALSE(look.symbol.isEmpty());
        EXPECT_TRUE(look.color == color) << label.toStdString();
    }
    CloudStatusBadge badge(RunStatus::awaitingApproval);
    EXPECT_EQ(badge.accessibleName(), "Status: Needs approval");
}

TEST(CloudUiPiecesTest, BudgetTexts) {
    // Valid budgets are whole numbers from 1 to 100000, both ends included. Blanks around the
    // number, a leading plus and leading zeros are accepted, but a trailing line break, separators
    // and non-ASCII characters are not. The twenty-digit case does not fit in 64 bits and has to
    // be refused rather than wrap into the range.
    const std::vector<std::pair<QString, std::optional<qint64>>> cases{
        {"300", 300}, {"  42  ", 42}, {"+5", 5}, {"007", 7}, {"100000", 100000}, {"\t9", 9},
        {"", std::nullopt}, {"   ", std::nullopt}, {"0", std::nullopt}, {"-3", std::nullopt}, {"+", std::nullopt},
        {"100001", std::nullopt}, {"1,000", std::nullopt}, {"1 000", std::nullopt}, {"1.5", std::nullopt},
        {"12a", std::nullopt}, {"12345678901234567890", std::nullopt}, {"5\n", std::nullopt},
        {QString::fromUtf8("\xd9\xa5"), std::nullopt}};
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(validateCloudBudget(input), expected);
        // The two functions must agree: a message is given exactly when validation yields no
        // number.
        EXPECT_EQ(cloudBudgetMessage(input).has_value(), !expected.has_value());
    }
    EXPECT_EQ(cloudBudgetMessage("0"), "Enter a whole number from 1 to 100000.");
}

TEST(CloudUiPiecesTest, GitHubRemotes) {
    const std::vector<std::pair<QString, std::optional<QString>>> cases{
        {"https://github.com/Owner/Repo.git", "Owner/Repo"},
        {"https://github.com/Owner/Repo", "Owner/Repo"},
        {"https://github.com/Owner/Repo.git/", "Owner/Repo"},
        {"https://GITHUB.COM/Owner/Repo", "Owner/Repo"},
        {"ssh://git@github.com:22/owner/repo.git", "owner/repo"},
        {"git@github.com:owner/repo.git", "owner/repo"},
        {"git@github.com:/owner/repo.git", "owner/repo"},
        {"a@b@github.com:owner/repo", "owner/repo"},
        {"https://github.com/owner/repo.GIT", "owner/repo.GIT"},
        {"file:///srv/owner/repo.git", std::nullopt},
        {"/srv/owner/repo", std::nullopt},
        {"https://gitlab.com/owner/repo", std::nullopt},
        {"https://github.com/owner/group/repo", std::nullopt},
        {"https://github.com/owner//repo", std::nullopt},
        {"https://github.com/owner/..", std::nullopt},
        {"https://github.com/owner/.", std::nullopt},
        {"https://github.com/owner/my.repo_2-x", "owner/my.repo_2-x"},
        {"https://github.com/owner/my%20repo", std::nullopt},
        {"https://github.com/owner/a+b", std::nullopt},
        {"https://github.com/owner/repo.git\n", "owner/repo"},
        {"", std::nullopt},
        {"evil.com:owner/repo", std::nullopt},
        {"git@github.com://owner/repo", std::nullopt}};
    for (const auto& [remote, expected] : cases)
        EXPECT_EQ(parseGitHubRemote(remote), expected) << remote.toStdString();
}

class CloudUiRemoteTest : public ::testing::Test {
protected:
    // Returns nothing because fatal assertions need a void function. A failure here leaves only
    // this helper: the calling test is marked failed but goes on with its next line.
    static void git(const QString& folder, const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(folder);
        p.start("git", args);
        ASSERT_TRUE(p.waitForFinished(10000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
    QTemporaryDir dir;
};

TEST_F(CloudUiRemoteTest, FindsTheOriginOfARealRepository) {
    git(dir.path(), {"init", "-q"});
    EXPECT_EQ(run(gitHubRepoFullName(dir.path())), std::nullopt); // no origin yet
    git(dir.path(), {"remote", "add", "origin", "git@github.com:Owner/Repo.git"});
    EXPECT_EQ(run(gitHubRepoFullName(dir.path())), "Owner/Repo");
    QTemporaryDir plain;
    EXPECT_EQ(run(gitHubRepoFullName(plain.path())), std::nullopt);

    // "Send to cloud" opens the form with the repository, or with a note when there is none.
    UserDefaults::useTemporaryFileForTesting();
    CloudNavigation navigation;
    run(sendTaskToCloud(dir.path(), "Fix it", navigation));
    ASSERT_TRUE(navigation.newTask());
    EXPECT_EQ(navigation.newTask()->repoFullName, "Owner/Repo");
    EXPECT_EQ(navigation.newTask()->prompt, "Fix it");
    EXPECT_FALSE(navigation.newTask()->note);
    // The second request replaces the first completely: the repository found before must not
    // linger beside the note.
    run(sendTaskToCloud(plain.path(), "Fix it", navigation));
    EXPECT_FALSE(navigation.newTask()->repoFullName);
    EXPECT_EQ(navigation.newTask()->note, QString(noRemoteNote));
    EXPECT_TRUE(navigation.isShowingCloud());
}

// A git that never answers is stopped at the time limit or on cancellation, and yields nothing.
TEST_F(CloudUiRemoteTest, AHangingGitIsStopped) {
    QFile script(dir.filePath("git"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho https://github.com/o/r\nexec sleep 60\n");
    script.close();
    // Without the execute permission the search through PATH would pass over this script and find
    // the real git.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // PATH belongs to the whole process, so it is put back at the end. The checks in between are
    // EXPECTs, which do not leave the test early and skip that step.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", dir.path().toLocal8Bit() + ":" + path);
    EXPECT_EQ(run(gitHubRepoFullName(dir.path(), {}, std::chrono::milliseconds(200))), std::nullopt);
    CancellationSource cancel;
    // The limit is as long as the script's sleep, so it is the cancellation, made before run()
    // waits, that should end this lookup.
    auto pending = gitHubRepoFullName(dir.path(), cancel.token(), std::chrono::seconds(60));
    cancel.cancel();
    EXPECT_EQ(run(std::move(pending)), std::nullopt);
    qputenv("PATH", path);
}

TEST(CloudUiPiecesTest, DiffRows) {
    const auto rows = parseCloudUnifiedDiff("diff --git a/x b/x\n@@ -1,3 +1,3 @@\n ctx\n-old\n+\n\\ No newline at end of file\n");
    // Fatal, because the rows up to index 4 are read below.
    ASSERT_GE(rows.size(), 6u);
    const CloudDiffRowLook header = cloudDiffRowLook(rows[0]);
    EXPECT_EQ(header.number, "");
    EXPECT_EQ(header.text, "diff --git a/x b/x");
    EXPECT_EQ(cloudDiffRowLook(rows[1]).accessibleName, "Hunk @@ -1,3 +1,3 @@");
    EXPECT_EQ(cloudDiffRowLook(rows[2]).number, "1");
    EXPECT_EQ(cloudDiffRowLook(rows[2]).text, "ctx");
    const CloudDiffRowLook removed = cloudDiffRowLook(rows[3]);
    EXPECT_EQ(removed.number, "2");
    // The marker is the minus sign U+2212, not the ASCII hyphen found in the diff text.
    EXPECT_EQ(removed.marker, QString(QChar(0x2212)));
    EXPECT_EQ(removed.accessibleName, "Removed: old");
    const CloudDiffRowLook added = cloudDiffRowLook(rows[4]);
    EXPECT_EQ(added.number, "2");
    EXPECT_EQ(added.marker, "+");
    // An added empty line is shown as one space, so its accessible name ends in two: one after the
    // colon and one for the text.
    EXPECT_EQ(added.text, " ");
    EXPECT_EQ(added.accessibleName, "Added:  ");
    EXPECT_EQ(capitalizedStatus("deleted"), "Deleted");
    EXPECT_EQ(capitalizedStatus("RENAMED file"), "Renamed File");
}

TEST(CloudUiPiecesTest, TimelineTexts) {
    using Approval = TimelineItem::ApprovalItem;
    EXPECT_EQ(CloudTimelineRow::approvalText(Approval{1, "a", "command", "Run", std::nullopt, std::nullopt}),
              std::pair(QString("Approval requested: Run"), QString("hand.raised")));
    EXPECT_EQ(CloudTimelineRow::approvalText(Approval{1, "a", "command", "Run", std::nullopt, QString("allow")}).first,
              "Allowed: Run");
    EXPECT_EQ(CloudTimelineRow::approvalText(Approval{1, "a", "command", "Run", std::nullopt, QString("deny")}),
              std::pair(QString("Denied: Run"), QString("hand.raised.slash")));
    // A decision other than allow or deny reads like an approval still open.
    EXPECT_EQ(CloudTimelineRow::approvalText(Approval{1, "a", "command", "Run", std::nullopt, QString("maybe")}).first,
              "Approval requested: Run");

    TimelineItem::ToolItem tool{1, "c", "bash", std::nullopt, std::nullopt};
    EXPECT_EQ(CloudTimelineRow::toolAccessibleName(tool), "Tool bash, running");
    // The output text is chosen in order: a running notice while there is no result, then the
    // result's output, and the call's summary when the result has none.
    EXPECT_EQ(CloudTimelineRow::toolOutput(tool), "Running…");
    tool.summary = "ls";
    tool.result = TimelineItem::ToolResult{true, std::nullopt, std::nullopt};
    EXPECT_EQ(CloudTimelineRow::toolAccessibleName(tool), "Tool bash, failed, ls");
    EXPECT_EQ(CloudTimelineRow::toolOutput(tool), "ls");
    tool.summary.reset();
    tool.result = TimelineItem::ToolResult{false, QString("1 file"), QString("a.txt")};
    EXPECT_EQ(CloudTimelineRow::toolAccessibleName(tool), "Tool bash, done");
    EXPECT_EQ(CloudTimelineRow::toolOutput(tool), "a.txt");

    // The row keeps its expanded state while its item gains a result.
    CloudTimelineRow row(TimelineItem{TimelineItem::ToolItem{1, "c", "bash", QString("ls"), std::nullopt}});
    EXPECT_TRUE(row.findChild<QWidget*>("toolRunning"));
    row.setExpanded(true);
    row.setItem(TimelineItem{TimelineItem::ToolItem{1, "c", "bash", QString("ls"),
                                                    TimelineItem::ToolResult{false, std::nullopt, QString("out")}}});
    EXPECT_TRUE(row.isExpanded());
    // findChild also returns widgets that merely wait for deletion, so the running mark has to be
    // out of the row as soon as setItem returns.
    EXPECT_FALSE(row.findChild<QWidget*>("toolRunning"));
    EXPECT_EQ(row.findChild<QLabel*>("toolOutput")->text(), "out");
}

// Pull-request links open only https addresses, and only when clicked.
TEST(CloudUiPiecesTest, OnlySecureAddressesOpen) {
    EXPECT_TRUE(isSecureWebAddress(QUrl("https://github.com/o/r/pull/1")));
    // The last address has the right scheme but no host, so checking the scheme alone would not be
    // enough.
    for (const char* address : {"http://github.com/o/r/pull/1", "javascript:alert(1)", "file:///etc/passwd", "https://"})
        EXPECT_FALSE(isSecureWebAddress(QUrl(address))) << address;
    CloudTimelineRow insecure(TimelineItem{TimelineItem::PullRequest{3, "http://example.com/pr/1", 1}});
    // For an address that is not https the row builds no link at all, rather than a disabled one.
    EXPECT_FALSE(insecure.findChild<QAbstractButton*>("pullRequestLink"));
    CloudTimelineRow secure(TimelineItem{TimelineItem::PullRequest{3, "https://example.com/pr/1", 12}});
    EXPECT_TRUE(secure.findChild<QAbstractButton*>("pullRequestLink"));
    EXPECT_EQ(secure.findChild<QLabel*>("text")->text(), "Pull request #12 opened");
}

TEST(CloudUiPiecesTest, RunRowLabels) {
    CloudRun run;
    run.id = "r";
    // The address decides whether there is a label; the number only adds detail, so an address
    // without a number still gives "PR".
    EXPECT_EQ(CloudRunRow::pullRequestLabel(run), std::nullopt);
    run.prUrl = "https://github.com/o/r/pull/3";
    EXPECT_EQ(CloudRunRow::pullRequestLabel(run), "PR");
    run.prNumber = 3;
    EXPECT_EQ(CloudRunRow::pullRequestLabel(run), "PR #3");
    run.totalCredits = 1.5;
    run.budgetCredits = 10;
    EXPECT_EQ(CloudRunRow::creditsText(run), "1.5 of 10 credits");
}

} // namespace
} // namespace quorlai::test
