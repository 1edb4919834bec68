/*
 * Tests the sheet in which a user reviews an agent's edits and keeps or reverts them hunk by hunk.
 * A scripted run changes files, the sheet is built over the session's pending edits, and the tests
 * tick hunks and press buttons, then check the files on disk, the notices and lastError(). The
 * sheet follows the session, so after a decision or a new run the tests wait for its edits or
 * hunks to change before they go on. Further tests cover accessible row names, CR LF lines and the
 * cost of a very long hunk.
 */
#include "CodeAreaFixture.h"
#include "agent/session/SessionState.h"
#include "agent/session/WorktreeController.h"
#include "ui/agent/DiffLinesView.h"
#include "ui/agent/DiffReviewView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QLabel>

using namespace quorlai;
using namespace quorlai::test;
using json = nlohmann::json;

namespace {

QByteArray numberedLines(int count, const std::map<int, QByteArray>& replaced = {}) {
    QByteArray text;
    for (int i = 1; i <= count; ++i) {
        const auto it = replaced.find(i);
        text += (it != replaced.end() ? it->second : "line " + QByteArray::number(i)) + "\n";
    }
    return text;
}

class CodeAreaDiffReviewTest : public CodeAreaTest {
protected:
    // A finished run that changed three separate lines of a.txt and created c.txt.
    AgentSession* sessionWithEdits() {
        // Written before the run, so this text is what a full revert has to bring back.
        writeText(project + "/a.txt", numberedLines(40));
        script(json::array(
            {json::array({callsEvent({{"ra", "read_file", {{"path", "a.txt"}}}})}),
             json::array({callsEvent(
                 {{"a",
                   "write_file",
                   {{"path", "a.txt"},
                    {"content", numberedLines(40, {{2, "A2"}, {20, "A20"}, {38, "A38"}}).toStdString()}}},
                  {"c", "write_file", {{"path", "c.txt"}, {"content", "created\n"}}}})}),
             json::array({textEvent("done")})}));
        AgentSession* session = makeSession();
        send(session, "Edit");
        EXPECT_TRUE(finished(session));
        return session;
    }

    // Returns the kept marker of the row with this path. A file kept in full has an empty marker,
    // so a missing row gives a different text and cannot pass for one.
    static QString marker(DiffReviewView& sheet, const QString& path) {
        for (QWidget* row : sheet.findChildren<QWidget*>(QStringLiteral("diffReviewFileRow")))
            if (row->property("path").toString() == path)
                return row->findChild<QLabel*>(QStringLiteral("keptMarker"))->text();
        return QStringLiteral("(no row)");
    }

    // Finds the checkbox of a hunk by id among the cards on show. Cards that are hidden are
    // skipped, since one of them may carry the same id. Null if nothing matches.
    static QCheckBox* hunkBox(DiffReviewView& sheet, int id) {
        for (QWidget* card : sheet.findChildren<QWidget*>(QStringLiteral("hunkCard")))
            if (card->property("hunkId").toInt() == id && card->isVisibleTo(&sheet))
                return card->findChild<QCheckBox*>(QStringLiteral("hunkKeep"));
        return nullptr;
    }

    static QAbstractButton* button(DiffReviewView& sheet, const char* name) {
        return sheet.findChild<QAbstractButton*>(QLatin1String(name));
    }
};

TEST_F(CodeAreaDiffReviewTest, KeepingChosenHunksAndRevertingGoThroughTheSession) {
    AgentSession* session = sessionWithEdits();
    ASSERT_EQ(session->git().pendingEdits().size(), 2);
    // Made without a parent, so the pointer here is the sole owner.
    std::unique_ptr<QDialog> dialog(makeDiffReviewSheet(*session, nullptr));
    auto& sheet = static_cast<DiffReviewView&>(*dialog);
    sheet.show();
    // Each of the three replaced lines in a.txt counts as one added and one removed, and c.txt
    // adds one: +4 and −3. The minus is U+2212, not a hyphen.
    EXPECT_EQ(sheet.findChild<QLabel*>(QStringLiteral("diffReviewSummary"))->text(),
              QStringLiteral("2 files \u00b7 +4 \u22123"));
    ASSERT_EQ(sheet.selectedEdit()->path, QStringLiteral("a.txt"));
    // Everything starts kept: no marker, nothing to apply.
    EXPECT_EQ(marker(sheet, "a.txt"), QString());
    EXPECT_FALSE(button(sheet, "diffReviewApply")->isEnabled());
    EXPECT_EQ(button(sheet, "diffReviewRevert")->text(), QStringLiteral("Revert File"));

    ASSERT_TRUE(hunkBox(sheet, 1));
    hunkBox(sheet, 1)->click();
    EXPECT_EQ(marker(sheet, "a.txt"), QStringLiteral("\u00b7 2/3 kept"));
    EXPECT_TRUE(button(sheet, "diffReviewKeepAll")->isEnabled());
    button(sheet, "diffReviewKeepAll")->click();
    EXPECT_EQ(marker(sheet, "a.txt"), QString());
    // Keep All ticked the hunk again, so it is unticked once more to give Apply something to
    // revert.
    hunkBox(sheet, 1)->click();
    button(sheet, "diffReviewApply")->click();
    ASSERT_TRUE(waitUntil([&] {
        return readText(project + "/a.txt") == numberedLines(40, {{2, "A2"}, {38, "A38"}});
    }));
    // The notice is waited for apart from the file, as it may follow the write. The check for an
    // empty list guards back().
    ASSERT_TRUE(waitUntil([&] {
        return !notices(session).empty() &&
               notices(session).back() == QStringLiteral("Kept 2 of 3 changes in a.txt; reverted 1.");
    }));
    // The sheet follows the session: the file comes back with its two hunks, all kept.
    ASSERT_TRUE(waitUntil([&] { return sheet.selectedEdit() && sheet.selectedEdit()->hunks.size() == 2; }));
    EXPECT_EQ(marker(sheet, "a.txt"), QString());

    // The created file: "Delete File" removes it and the selection moves to what is left.
    sheet.selectPath(QStringLiteral("c.txt"));
    EXPECT_EQ(button(sheet, "diffReviewRevert")->text(), QStringLiteral("Delete File"));
    // A copy, because the selection moves on after the revert and the old edit is handed in again
    // further down.
    const PendingEdit created = *sheet.selectedEdit();
    button(sheet, "diffReviewRevert")->click();
    ASSERT_TRUE(waitUntil([&] { return sheet.edits().size() == 1; }));
    EXPECT_FALSE(QFile::exists(project + "/c.txt"));
    EXPECT_EQ(sheet.selectedEdit()->path, QStringLiteral("a.txt"));
    // A decision on an edit reverted already is never carried out again.
    writeText(project + "/c.txt", "the user's new file\n");
    run(session->git().revertPendingEdit(created));
    EXPECT_EQ(readText(project + "/c.txt"), "the user's new file\n");

    button(sheet, "diffReviewRevert")->click();
    ASSERT_TRUE(waitUntil([&] { return sheet.edits().isEmpty(); }));
    EXPECT_EQ(readText(project + "/a.txt"), numberedLines(40));
    EXPECT_TRUE(sheet.findChild<QWidget*>(QStringLiteral("diffReviewEmpty"))->isVisibleTo(&sheet));
    EXPECT_FALSE(sheet.findChild<QLabel*>(QStringLiteral("diffReviewSummary"))->isVisibleTo(&sheet));
    button(sheet, "diffReviewDone")->click();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

TEST_F(CodeAreaDiffReviewTest, ADecisionAppliesOnlyToTheHunksTheUserSaw) {
    AgentSession* session = sessionWithEdits();
    std::unique_ptr<QDialog> dialog(makeDiffReviewSheet(*session, nullptr));
    auto& sheet = static_cast<DiffReviewView&>(*dialog);
    sheet.show();
    // Unticks hunk 0, so the choice under test is hunks 1 and 2.
    hunkBox(sheet, 0)->click();
    // Keeps the edit as the user saw it, to be passed in after the file has moved on.
    const PendingEdit seen = *sheet.selectedEdit();
    ASSERT_EQ(sheet.keptHunkIDs(seen), (QSet<int>{1, 2}));

    // The agent changes the file again while the sheet is open.
    const QByteArray agentAgain = numberedLines(40, {{2, "A2"}, {20, "A20"}, {30, "A30"}, {38, "A38"}});
    script(json::array({json::array({callsEvent({{"ra", "read_file", {{"path", "a.txt"}}}})}),
                        json::array({writeCall("a2", "a.txt", agentAgain.toStdString())}),
                        json::array({textEvent("done")})}));
    send(session, "Once more");
    ASSERT_TRUE(finished(session));
    // The file's hunks changed: its choice starts over with every hunk kept.
    ASSERT_TRUE(waitUntil([&] { return sheet.selectedEdit() && sheet.selectedEdit()->hunks.size() == 4; }));
    EXPECT_EQ(sheet.keptHunkIDs(*sheet.selectedEdit()).size(), 4);
    EXPECT_EQ(marker(sheet, "a.txt"), QString());

    // A decision made on the older hunks changes nothing.
    run(session->git().keepSelectedHunks(seen, {1, 2}));
    EXPECT_EQ(readText(project + "/a.txt"), agentAgain);
    ASSERT_TRUE(session->state().lastError());
    EXPECT_EQ(*session->state().lastError(),
              QStringLiteral("Could not update a.txt: a.txt changed since you reviewed it. "
                             "Review it again before keeping or reverting."));
    // This message lacks the "Could not update" prefix, so the error left by the call before
    // cannot satisfy the check.
    run(session->git().revertPendingEdit(seen));
    EXPECT_EQ(readText(project + "/a.txt"), agentAgain);
    EXPECT_EQ(
        *session->state().lastError(),
        QStringLiteral("a.txt changed since you reviewed it. Review it again before keeping or reverting."));
}

// A screen reader hears each file row as its path and counts, and how much of it is kept.
TEST_F(CodeAreaDiffReviewTest, FileRowsHaveAccessibleNames) {
    AgentSession* session = sessionWithEdits();
    std::unique_ptr<QDialog> dialog(makeDiffReviewSheet(*session, nullptr));
    auto& sheet = static_cast<DiffReviewView&>(*dialog);
    sheet.show();
    QAccessibleInterface* list =
        QAccessible::queryAccessibleInterface(sheet.findChild<QWidget*>("diffReviewFiles"));
    ASSERT_TRUE(list);
    // Reads the children anew on each call, so it shows changes made after the sheet opened.
    // Children with another role are passed over.
    const auto names = [&] {
        QStringList result;
        for (int i = 0; i < list->childCount(); ++i)
            if (QAccessibleInterface* child = list->child(i); child && child->role() == QAccessible::ListItem)
                result << child->text(QAccessible::Name);
        return result;
    };
    EXPECT_EQ(names(), QStringList({"a.txt, 3 lines added, 3 removed", "c.txt, 1 line added, 0 removed"}));
    // The kept part is added to the name only once a hunk is unticked; value(0) gives an empty
    // string if there are no rows.
    hunkBox(sheet, 1)->click();
    EXPECT_EQ(names().value(0), "a.txt, 3 lines added, 3 removed, 2 of 3 changes kept");
}

// A line that ends in CR LF shows without its CR, and copies without it.
TEST_F(CodeAreaDiffReviewTest, CRLFLinesShowWithoutTheirCR) {
    // Mixed endings on purpose: the first two lines end in CR LF, the last in LF alone.
    writeText(project + "/dos.txt", "one\r\ntwo\r\nthree\n");
    script(json::array({json::array({callsEvent({{"r", "read_file", {{"path", "dos.txt"}}}})}),
                        json::array({writeCall("w", "dos.txt", "one\r\nTWO\r\nthree\n")}),
                        json::array({textEvent("done")})}));
    AgentSession* session = makeSession();
    send(session, "Edit");
    ASSERT_TRUE(finished(session));
    ASSERT_EQ(session->git().pendingEdits().size(), 1);
    std::unique_ptr<QDialog> sheet(makeDiffReviewSheet(*session, nullptr));
    sheet->show();
    auto* lines = sheet->findChild<DiffLinesView*>("hunkLines");
    ASSERT_TRUE(lines);
    QStringList shown;
    for (int row = 0; row < lines->lineCount(); ++row)
        shown << lines->shownText(row);
    // The unchanged lines appear once and the changed one twice, old text before new, which makes
    // the four rows measured below.
    EXPECT_EQ(shown, QStringList({"one", "two", "TWO", "three"}));
    EXPECT_EQ(lines->height(), 4 * lines->rowHeight());
    lines->selectAll();
    EXPECT_EQ(lines->selectedText(), "one\ntwo\nTWO\nthree");
}

// A write of 16,000 lines opens in a sheet of a few widgets, its lines drawn by one view sized for
// all of them.
TEST_F(CodeAreaDiffReviewTest, ALongHunkIsOneView) {
    script(json::array({json::array({writeCall("w", "big.txt", numberedLines(16000).toStdString())}),
                        json::array({textEvent("done")})}));
    AgentSession* session = makeSession();
    send(session, "Write");
    ASSERT_TRUE(finished(session));
    std::unique_ptr<QDialog> sheet(makeDiffReviewSheet(*session, nullptr));
    sheet->show();
    // Far below the line count, so one widget per line would break this limit at once.
    EXPECT_LT(sheet->findChildren<QWidget*>().size(), 200);
    auto* lines = sheet->findChild<DiffLinesView*>("hunkLines");
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->lineCount(), 16000);
    EXPECT_EQ(lines->height(), 16000 * lines->rowHeight());
    EXPECT_EQ(lines->shownText(15999), "line 16000");
}

TEST_F(CodeAreaDiffReviewTest, Screenshots) {
    AgentSession* session = sessionWithEdits();
    shootLightAndDark(QStringLiteral("code-area-diff-review"), {960, 620}, [&] {
        auto* sheet = static_cast<DiffReviewView*>(makeDiffReviewSheet(*session, nullptr));
        // Unticks one hunk so the picture also shows a partly kept file.
        sheet->setHunkKept(*sheet->selectedEdit(), 1, false);
        return sheet;
    });
    // As large as the smallest window lets it be.
    shootLightAndDark(QStringLiteral("code-area-diff-review-small"), {800, 600},
                      [&] { return makeDiffReviewSheet(*session, nullptr); });
    // Built directly from empty arguments, as a session with edits would not give the empty state.
    shootLightAndDark(QStringLiteral("code-area-diff-review-empty"), {900, 560},
                      [&] { return new DiffReviewView({}, {}, {}, nullptr); });
}

} // namespace
