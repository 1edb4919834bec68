/*
 * Pins down how a unified diff is split into rows and how the events of a run are folded into a
 * timeline. The diff tests pass patch text to parseCloudUnifiedDiff and reduce the rows to their
 * kinds or their line numbers, so that each table judges one aspect. The timeline tests build
 * events with event(), fold them with RunTimelineState::apply or reduce, and compare the items and
 * the state. A fold takes the earlier state as its input, so a test goes on from where it was by
 * passing its own state back in.
 */
#include "cloud/CloudUnifiedDiff.h"
#include "cloud/RunTimelineState.h"

#include <gtest/gtest.h>

namespace quorlai {
namespace {

using Kind = CloudDiffLineKind;
using Numbers = std::pair<std::optional<qint64>, std::optional<qint64>>;
constexpr auto none = std::nullopt;

// Keeps the row order but drops numbers and text, so a numbering mistake cannot fail a test about
// classification.
std::vector<Kind> kinds(const std::vector<CloudDiffLine>& rows) {
    std::vector<Kind> result;
    for (const auto& row : rows)
        result.push_back(row.kind);
    return result;
}

// The old line comes first, the new line second. A deletion has no new number and an addition no
// old one; headers, the no-newline marker and rows outside a hunk have neither.
std::vector<Numbers> numbers(const std::vector<CloudDiffLine>& rows) {
    std::vector<Numbers> result;
    for (const auto& row : rows)
        result.push_back({row.oldLine, row.newLine});
    return result;
}

TEST(CloudUnifiedDiff, KindsOfLines) {
    struct Case {
        QString patch;
        std::vector<Kind> kinds;
    };
    // A header without a count means one line, so "@@ -1 +1 @@" is used up by one deletion and one
    // addition. That is why "--- a" directly after such a header is a deletion, while "--- c", met
    // when both counts are spent, is a file header. The newline at the end of a patch adds no row:
    // the last case gives four rows, not five.
    const std::vector<Case> cases = {
        {"", {}},
        {"\n", {Kind::context}},
        {"diff --git a/x b/x\nindex 1..2\n--- a/x\n+++ b/x\nBinary files a and b differ\n",
         {Kind::fileHeader, Kind::fileHeader, Kind::fileHeader, Kind::fileHeader, Kind::fileHeader}},
        // Counts used up: the rest is classified by its beginning.
        {"@@ -1 +1 @@\n-a\n+b\ndiff --git a b\n x\n+y\n",
         {Kind::hunkHeader, Kind::deletion, Kind::addition, Kind::fileHeader, Kind::context, Kind::addition}},
        // Inside a hunk "--- " and "+++ " are body lines.
        {"@@ -1,1 +1,1 @@\n--- a\n+++ b\n--- c\n",
         {Kind::hunkHeader, Kind::deletion, Kind::addition, Kind::fileHeader}},
        // Unreadable headers outside a hunk.
        {"@@ -1,2,3 +1 @@\n@@ -,2 +1 @@\n@@ -1 1 @@\n@@ -1 +1 +2 @@\n@@ -1,2 +1,2\n",
         {Kind::hunkHeader, Kind::hunkHeader, Kind::hunkHeader, Kind::hunkHeader, Kind::hunkHeader}},
        // An unreadable header inside a hunk is a context line.
        {"@@ -1,2 +1,2 @@\n@@ bad\n a\n", {Kind::hunkHeader, Kind::context, Kind::context}},
        {"@@ -1 +1 @@\n a\n\\ No newline at end of file\n", {Kind::hunkHeader, Kind::context, Kind::noNewline}},
        {"@@ -1,2 +1,2 @@\n a\n\n\n", {Kind::hunkHeader, Kind::context, Kind::context, Kind::context}},
    };
    for (const auto& [patch, expected] : cases) {
        // The cases share one assertion, so the patch itself has to tell which of them failed.
        SCOPED_TRACE(patch.toStdString());
        EXPECT_EQ(kinds(parseCloudUnifiedDiff(patch)), expected);
    }
}

TEST(CloudUnifiedDiff, NumbersTheLinesOfAHunk) {
    struct Case {
        QString patch;
        std::vector<Numbers> numbers;
    };
    // In the second case the hunk starts at 10 on both sides: "a" is 10/10, "b" takes old 11, "c"
    // and "d" take new 11 and 12, and "e" is therefore 12/13. In the "-3 +3,0" case "-x" uses the
    // only line of the hunk, so " y" lies outside it and gets no numbers. With a start at the
    // largest qint64 the second row repeats that number instead of wrapping round.
    const std::vector<Case> cases = {
        {"@@ -0,0 +1,3 @@\n+a\n+b\n+c", {{none, none}, {none, 1}, {none, 2}, {none, 3}}},
        {"@@ -10,3 +10,4 @@ f()\n a\n-b\n+c\n+d\n e\n",
         {{none, none}, {10, 10}, {11, none}, {none, 11}, {none, 12}, {12, 13}}},
        // The marker between body lines uses up nothing.
        {"@@ -1,2 +1,2 @@\n-a\n\\ No newline\n+b\n c\n", {{none, none}, {1, none}, {none, none}, {none, 1}, {2, 2}}},
        {"@@ -3 +3,0 @@\n-x\n y\n", {{none, none}, {3, none}, {none, none}}},
        // A trailing empty line inside a hunk is a numbered context row.
        {"@@ -1,2 +1,2 @@\n a\n\n\n", {{none, none}, {1, 1}, {2, 2}, {none, none}}},
        // Huge starts do not overflow.
        {"@@ -9223372036854775807,2 +9223372036854775807,2 @@\n a\n b\n",
         {{none, none}, {9223372036854775807LL, 9223372036854775807LL}, {9223372036854775807LL, 9223372036854775807LL}}},
    };
    for (const auto& [patch, expected] : cases) {
        SCOPED_TRACE(patch.toStdString());
        EXPECT_EQ(numbers(parseCloudUnifiedDiff(patch)), expected);
    }
}

TEST(CloudUnifiedDiff, CarriageReturnsAndIndexes) {
    const auto unix = parseCloudUnifiedDiff("@@ -1,2 +1,2 @@\n-a\n+b\n c\n");
    // Whole rows are compared here, text included, so the carriage return before each newline must
    // be gone from the text.
    EXPECT_EQ(parseCloudUnifiedDiff("@@ -1,2 +1,2 @@\r\n-a\r\n+b\r\n c\r\n"), unix);
    for (qsizetype i = 0; i < qsizetype(unix.size()); ++i)
        EXPECT_EQ(unix[i].index, i);
    // The text keeps its leading marker, here the blank of a context line.
    EXPECT_EQ(unix[3].text, " c");
    // Only a carriage return that ends a line is dropped; one in the middle neither splits the
    // line nor disappears.
    EXPECT_EQ(parseCloudUnifiedDiff("a\rb\n").front().text, "a\rb");
}

// The payload defaults to an empty object, so a call such as event(5, "error") exercises the
// fallbacks for absent fields.
RunEvent event(qint64 seq, const char* type, JSONValue payload = JSONValue::Object{}) {
    return RunEvent{seq, QString::fromLatin1(type), std::move(payload), std::nullopt};
}

using Item = TimelineItem;

// The events arrive as 3, 1, 2, 2, 0. They are put in order first, the second event numbered 2 is
// dropped, and the one numbered 0 adds nothing, which leaves three items and a last sequence of 3.
TEST(RunTimeline, AppliesEventsInSequenceOnce) {
    auto state = RunTimelineState::apply({}, {event(3, "assistant", JSONValue::object({{"text", "c"}})),
                                              event(1, "assistant", JSONValue::object({{"text", "a"}})),
                                              event(2, "assistant", JSONValue::object({{"text", "b"}})),
                                              event(2, "assistant", JSONValue::object({{"text", "dup"}})),
                                              event(0, "assistant", JSONValue::object({{"text", "zero"}}))});
    ASSERT_EQ(state.items.size(), 3u);
    EXPECT_EQ(state.items[0], (Item{Item::Assistant{1, "a"}}));
    EXPECT_EQ(state.items[2].id(), "assistant-3");
    EXPECT_EQ(state.lastSeq, 3);
    // Already past: never applied, even when new.
    state = RunTimelineState::apply(state, {event(2, "error")});
    EXPECT_EQ(state.items.size(), 3u);
    state = RunTimelineState::apply(state, {event(4, "assistant", JSONValue::object({{"text", "  \n"}})),
                                            event(5, "mystery")});
    // Blank assistant text and an unknown event type add no item, yet both move lastSeq on, so
    // they count as handled and are not applied again.
    EXPECT_EQ(state.items.size(), 3u);
    EXPECT_EQ(state.lastSeq, 5);
}

TEST(RunTimeline, ToolResultsFindTheirCall) {
    // A result goes to the latest call with its id that still has no result. Event 3 therefore
    // completes call 2, event 4 falls back to call 1, and event 5 finds no open call and becomes
    // an item of its own.
    auto state = RunTimelineState::apply(
        {}, {event(1, "tool_call", JSONValue::object({{"id", "c"}, {"name", "bash"}})),
             event(2, "tool_call", JSONValue::object({{"id", "c"}, {"summary", "ls"}})),
             event(3, "tool_result", JSONValue::object({{"id", "c"}, {"isError", "yes"}})),
             event(4, "tool_result", JSONValue::object({{"id", "c"}, {"content", "out"}})),
             event(5, "tool_result", JSONValue::object({{"id", "c"}, {"name", "late"}})),
             event(6, "tool_call", JSONValue::object({{"id", ""}})),
             event(7, "tool_result", JSONValue::object({{"summary", "orphan"}}))});
    ASSERT_EQ(state.items.size(), 5u);
    EXPECT_EQ(state.items[0], (Item{Item::ToolItem{1, "c", "bash", none, Item::ToolResult{false, none, "out"}}}));
    // A call without a name is shown as "tool", and the text "yes" counts as true for isError.
    EXPECT_EQ(state.items[1], (Item{Item::ToolItem{2, "c", "tool", "ls", Item::ToolResult{true, none, none}}}));
    EXPECT_EQ(state.items[2], (Item{Item::ToolItem{5, "c", "late", none, Item::ToolResult{}}}));
    EXPECT_EQ(state.items[3], (Item{Item::ToolItem{6, "", "tool", none, none}}));
    // A result without an id is not joined to the open call whose id is empty. It stands alone,
    // with its summary both on the item and in the result.
    EXPECT_EQ(state.items[4], (Item{Item::ToolItem{7, "", "tool", "orphan", Item::ToolResult{false, "orphan", none}}}));
}

TEST(RunTimeline, ApprovalsStatusAndDone) {
    auto requested = [](qint64 seq, const char* id) {
        return event(seq, "approval_requested", JSONValue::object({{"approvalId", id}, {"title", "rm -rf"}}));
    };
    auto state = RunTimelineState::apply(
        {}, {requested(1, "a1"), requested(2, "a2"),
             event(3, "approval_resolved", JSONValue::object({{"approvalId", "a1"}, {"decision", "approve"}}))});
    // The later request took the place of the first, so resolving a1 leaves a2 waiting. The kind
    // falls back to "command" when the event names none.
    EXPECT_EQ(state.pendingApproval, (PendingApproval{"a2", "command", "rm -rf", none}));
    EXPECT_EQ(std::get<Item::ApprovalItem>(state.items[0].value).decision, "approve");
    // Unlike apply, reduce folds a single event. A resolution without a decision overwrites the
    // "approve" stored before, so the last resolution wins even when it says less.
    state = RunTimelineState::reduce(state, event(4, "approval_resolved", JSONValue::object({{"approvalId", "a1"}})));
    EXPECT_EQ(std::get<Item::ApprovalItem>(state.items[0].value).decision, none);

    struct Case {
        std::vector<RunEvent> events;
        std::optional<RunStatus> status;
        bool done;
        bool pending;
    };
    const auto status = [](qint64 seq, const char* value) {
        return event(seq, "status", JSONValue::object({{"status", value}}));
    };
    // A running status after done reopens the run, while a failed one keeps it done. A final
    // status ends the waiting approval but does not set done by itself. A done event with an
    // unreadable status sets done and keeps the status known so far. An unreadable status event
    // turns the status to unknown: it takes back done, but leaves a waiting approval in place.
    const std::vector<Case> cases = {
        {{requested(1, "a"), event(2, "done", JSONValue::object({{"status", "succeeded"}})), status(3, "running")},
         RunStatus::running, false, false},
        {{event(2, "done", JSONValue::object({{"status", "succeeded"}})), status(3, "failed")}, RunStatus::failed, true, false},
        {{requested(1, "a"), status(2, "succeeded")}, RunStatus::succeeded, false, false},
        {{requested(1, "a"), status(2, "running"), event(3, "done", JSONValue::object({{"status", "paused"}}))},
         RunStatus::running, true, false},
        {{event(1, "done"), event(2, "status", "not an object")}, RunStatus::unknown, false, false},
        {{requested(1, "a"), status(2, "Running")}, RunStatus::unknown, false, true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto result = RunTimelineState::apply({}, cases[i].events);
        EXPECT_EQ(result.status, cases[i].status);
        EXPECT_EQ(result.done, cases[i].done);
        EXPECT_EQ(result.pendingApproval.has_value(), cases[i].pending);
    }
    const auto unknownDone = RunTimelineState::apply({}, {event(1, "done")});
    // The item records the unreadable status as unknown, while the state keeps no status at all,
    // since no event has named one.
    EXPECT_EQ(unknownDone.items.back(), (Item{Item::Done{1, RunStatus::unknown}}));
    EXPECT_EQ(unknownDone.status, none);
}

TEST(RunTimeline, PlanUsagePullRequestAndErrors) {
    auto state = RunTimelineState::apply(
        {}, {event(1, "plan", JSONValue::object({{"tasks", JSONValue::array({JSONValue::object({{"title", "a"}}), "x"})}})),
             event(2, "usage", JSONValue::object({{"totalCredits", "12.5"}, {"modelCredits", " 1"}, {"computeCredits", "abc"}})),
             event(3, "pr", JSONValue::object({{"prUrl", "https://gh/pr/4"}, {"prNumber", "4"}})),
             event(4, "pr", JSONValue::object({{"prUrl", ""}, {"prNumber", 9}})), event(5, "error"),
             event(6, "user_message")});
    // A task that is not an object keeps its place with an empty title, so the positions of the
    // other tasks do not shift.
    EXPECT_EQ(state.plan, (std::vector<PlanTask>{{0, "a", "pending"}, {1, "", "pending"}}));
    // Only "12.5" is readable; the leading blank in " 1" and the letters in "abc" both lead to 0.
    EXPECT_EQ(state.usage, (RunUsage{0, 0, 12.5}));
    EXPECT_EQ(state.prUrl, "https://gh/pr/4");
    // The second pull request event has an empty address and is ignored as a whole: neither its
    // number 9 nor an item for it appears.
    EXPECT_EQ(state.prNumber, 4);
    ASSERT_EQ(state.items.size(), 3u);
    EXPECT_EQ(state.items[0], (Item{Item::PullRequest{3, "https://gh/pr/4", 4}}));
    EXPECT_EQ(state.items[1], (Item{Item::Error{5, "Something went wrong.", none}}));
    EXPECT_EQ(state.items[2].id(), "user-6");

    // Unreadable payloads replace what was there instead of being skipped: the plan empties and
    // the usage returns to zero. A new address without a number also clears the old number, so 4
    // cannot stay beside the wrong pull request.
    state = RunTimelineState::apply(state, {event(7, "plan", JSONValue::object({{"tasks", "x"}})),
                                            event(8, "usage", "junk"),
                                            event(9, "pr", JSONValue::object({{"prUrl", 42}}))});
    EXPECT_TRUE(state.plan.empty());
    EXPECT_EQ(state.usage, RunUsage{});
    EXPECT_EQ(state.prUrl, "42");
    EXPECT_EQ(state.prNumber, none);
}

} // namespace
} // namespace quorlai
