/*
 * Fixes how JSON from the cloud service is read into records when fields are missing, of another
 * type or malformed. The first tests cover the lenient readers for text, integers and decimals;
 * the later ones cover the records, where the same leniency shows up as defaults, dropped list
 * elements or a DecodingError. The last test goes the other way and checks the body that is sent
 * to create a run. Everything works on JSON built in place, without a service.
 */
#include "api/LenientDecoding.h"
#include "cloud/CloudRun.h"

#include <gtest/gtest.h>

namespace quorlai {
namespace {

using nlohmann::json;

// Returns the error text, or "decoded" when nothing was thrown, so one comparison can ask for
// success, for any failure or for an exact message. Only DecodingError is caught: another
// exception type escapes and fails the test.
template <typename T> std::string failure(const json& value) {
    try {
        decodeJson<T>(value);
    } catch (const DecodingError& error) {
        return error.what();
    }
    return "decoded";
}

TEST(LenientDecoding, StringReadsTextsAndNumbers) {
    // Whole numbers lose their fraction, so 3.0 reads as "3". Booleans, null and arrays are not
    // turned into text, and neither is a number as large as 1e300.
    const std::vector<std::pair<json, std::optional<QString>>> cases = {
        {42, "42"},      {-7, "-7"},  {3.0, "3"},         {2.5, "2.5"},      {0.1, "0.1"},
        {0.00001, "1e-05"}, {"", ""}, {"abc", "abc"},     {true, std::nullopt}, {nullptr, std::nullopt},
        {json::array(), std::nullopt}, {1e300, std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(decode::decodeLenientString(json{{"k", value}}, "k"), expected);
    }
    // An absent key gives the same result as an unreadable value.
    EXPECT_EQ(decode::decodeLenientString(json::object(), "k"), std::nullopt);
}

TEST(LenientDecoding, IntReadsNumbersAndStrictIntegerText) {
    // Numbers are cut towards zero, 4.9 to 4 and -4.9 to -4, but text must be an integer from its
    // first to its last character, so "4.2" and "42 " are refused. Values beyond the range of
    // qint64 give nothing instead of a wrapped number.
    const std::vector<std::pair<json, std::optional<qint64>>> cases = {
        {"42", 42},           {"+42", 42},           {"-42", -42},          {"+", std::nullopt},
        {" 42", std::nullopt}, {"42 ", std::nullopt}, {"4.2", std::nullopt}, {"1e3", std::nullopt},
        {4.9, 4},             {-4.9, -4},            {"99999999999999999999", std::nullopt},
        {false, std::nullopt}, {1e30, std::nullopt},  {"", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(decode::decodeLenientInt(json{{"k", value}}, "k"), expected);
    }
}

TEST(LenientDecoding, DoubleReadsNumbersAndWholeNumberText) {
    // The whole text has to be a number, so blanks at either end and the comma in "2,5" make it
    // unreadable, while exponents and the hexadecimal "0x10" are accepted.
    const std::vector<std::pair<json, std::optional<double>>> cases = {
        {"2.5", 2.5},          {"1e3", 1000.0},        {" 2.5", std::nullopt}, {"2.5 ", std::nullopt},
        {7, 7.0},              {"2,5", std::nullopt},  {false, std::nullopt},  {"", std::nullopt},
        {"0x10", 16.0},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(decode::decodeLenientDouble(json{{"k", value}}, "k"), expected);
    }
}

TEST(LenientDecoding, EnvelopesAndFailableElements) {
    // Unknown keys beside the data are ignored, but the data itself is required: null, a missing
    // key and an array in place of the envelope all throw.
    EXPECT_EQ(decodeJson<CloudDataEnvelope<CloudRun>>(json{{"data", {{"id", "r1"}}}, {"extra", 1}}).data.id, "r1");
    EXPECT_NE(failure<CloudDataEnvelope<CloudRun>>(json{{"data", nullptr}}), "decoded");
    EXPECT_NE(failure<CloudDataEnvelope<CloudRun>>(json::object()), "decoded");
    EXPECT_NE(failure<CloudDataEnvelope<CloudRun>>(json::array()), "decoded");
    // A run without an id leaves the wrapper empty instead of throwing, so one bad element need
    // not fail its whole list.
    EXPECT_FALSE(FailableDecodable<CloudRun>::fromJson(json{{"prompt", "x"}}).value);
    for (const json& body : {json::object(), json{{"a", 1}}, json::array(), json("x")})
        EXPECT_EQ(failure<CloudEmptyResponse>(body), "decoded");
}

TEST(CloudRecords, RunStatusReading) {
    // The match is exact, capitals included. Anything unreadable becomes unknown and never makes
    // the record itself fail.
    const std::vector<std::pair<json, RunStatus>> cases = {
        {"awaiting_approval", RunStatus::awaitingApproval}, {"budget_exceeded", RunStatus::budgetExceeded},
        {"paused", RunStatus::unknown}, {"Running", RunStatus::unknown}, {nullptr, RunStatus::unknown},
        {3, RunStatus::unknown}, {"running", RunStatus::running},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(CloudRun::fromJson({{"id", "r"}, {"status", value}}).status, expected);
        EXPECT_EQ(runStatusFromJson(value), expected);
    }
    EXPECT_EQ(CloudRun::fromJson({{"id", "r"}}).status, RunStatus::unknown);
    // Each listed status must survive the way to its raw text and back, which catches a status
    // added to only one of the two directions. No status may count as both active and terminal.
    for (RunStatus status : allRunStatuses) {
        EXPECT_EQ(runStatusFromRaw(rawValue(status)), status);
        EXPECT_FALSE(isActive(status) && isTerminal(status));
    }
    // Unknown belongs to neither group, so code must not take "not active" to mean that the run
    // has ended.
    EXPECT_FALSE(isActive(RunStatus::unknown) || isTerminal(RunStatus::unknown));
    EXPECT_TRUE(isActive(RunStatus::awaitingApproval));
    EXPECT_TRUE(isTerminal(RunStatus::budgetExceeded));
    EXPECT_EQ(cloudPermissionModeFromRaw("ask"), CloudPermissionMode::ask);
    // An unreadable mode gives no value here, whereas an unreadable status gives unknown.
    EXPECT_EQ(cloudPermissionModeFromRaw("Ask"), std::nullopt);
}

TEST(CloudRecords, RunIdIsRequired) {
    // A numeric id is turned into text, and an id of blanks is kept as it is; only an empty or
    // unreadable one is refused.
    EXPECT_EQ(CloudRun::fromJson({{"id", 42}}).id, "42");
    EXPECT_EQ(CloudRun::fromJson({{"id", "  "}}).id, "  ");
    for (const json& run : {json{{"id", ""}}, json::object(), json{{"id", nullptr}}, json{{"id", true}},
                            json{{"id", json::array()}}})
        EXPECT_EQ(failure<CloudRun>(run), "CloudRun needs an id") << run.dump();
    // For a value that is no object at all some failure is required, but its wording is left open.
    EXPECT_NE(failure<CloudRun>(json("r1")), "decoded");
}

TEST(CloudRecords, RunFieldsFallBackToTheirDefaults) {
    const CloudRun run = CloudRun::fromJson({{"id", "r"},
                                             {"modelCredits", 1.5},
                                             {"computeCredits", "2"},
                                             {"budgetCredits", "12.5"},
                                             {"prUrl", ""},
                                             {"prNumber", "17"},
                                             {"diffStat", "3 files"},
                                             {"pendingApproval", {{"id", 5}, {"title", "rm"}}},
                                             {"permissionMode", "yolo"},
                                             {"conversationId", 9.7}});
    // No total was sent, so it is the sum of the two parts: 1.5 plus the text "2" makes 3.5.
    EXPECT_EQ(run.totalCredits, 3.5);
    EXPECT_EQ(run.budgetCredits, 12.5);
    EXPECT_EQ(run.prUrl, std::nullopt);
    EXPECT_EQ(run.prNumber, 17);
    EXPECT_EQ(run.diffStat, std::nullopt);
    EXPECT_EQ(run.pendingApproval, (PendingApproval{"5", "command", "rm", std::nullopt}));
    // The mode stays as raw text, so a value this program does not know is kept, not replaced by
    // the default.
    EXPECT_EQ(run.permissionMode, "yolo");
    EXPECT_EQ(run.conversationId, 9);
    EXPECT_EQ(run.repoFullName, "");

    const CloudRun other = CloudRun::fromJson(
        {{"id", "r"}, {"totalCredits", nullptr}, {"modelCredits", 1}, {"budgetCredits", "12,5"},
         {"diffStat", {{"files", "3"}}}});
    // A null total counts as absent and a missing part as 0, so the total is 1 + 0.
    EXPECT_EQ(other.totalCredits, 1.0);
    EXPECT_EQ(other.budgetCredits, 0.0);
    // An object with some of its counts is accepted and the rest become 0, unlike the text "3
    // files" above, which gives no statistics at all.
    EXPECT_EQ(other.diffStat, (DiffStat{3, 0, 0}));
    EXPECT_EQ(other.permissionMode, "fullAuto");
    // A total that was sent wins over the sum of the parts.
    EXPECT_EQ(CloudRun::fromJson({{"id", "r"}, {"totalCredits", 9}, {"modelCredits", 1}}).totalCredits, 9.0);
}

TEST(CloudRecords, PagesDropBadRunsButEmptyBadEventLists) {
    // Each run is judged alone, so the two good ones survive in their order.
    const auto runs = CloudRunPage::fromJson(
        {{"data", {{{"id", "a"}}, {{"prompt", "no id"}}, {{"id", "c"}}, "junk"}}, {"nextCursor", ""}});
    ASSERT_EQ(runs.data.size(), 2u);
    EXPECT_EQ(runs.data[0].id, "a");
    EXPECT_EQ(runs.data[1].id, "c");
    EXPECT_EQ(runs.nextCursor, "");
    // The nested braces make "data" a JSON object here, not a list. The list comes out empty, but
    // the cursor is still read.
    const auto objectData = CloudRunPage::fromJson({{"data", {{"id", "a"}}}, {"nextCursor", "n2"}});
    EXPECT_TRUE(objectData.data.empty());
    EXPECT_EQ(objectData.nextCursor, "n2");

    // One bad element empties the whole event list, since leaving out a single event would create
    // an unnoticed gap in the sequence. The position after the page is read all the same.
    const auto events = RunEventPage::fromJson({{"data", {{{"seq", 1}}, "junk"}}, {"nextAfter", "4"}});
    EXPECT_TRUE(events.data.empty());
    EXPECT_EQ(events.nextAfter, 4);
    const auto good = RunEventPage::fromJson(
        {{"data", {{{"seq", "7"}, {"type", "log"}, {"payload", nullptr}}, {{"seq", 8}, {"payload", {1, "a"}}}}}});
    ASSERT_EQ(good.data.size(), 2u);
    EXPECT_EQ(good.data[0].seq, 7);
    // A null payload becomes an empty object, while an array is kept as an array.
    EXPECT_EQ(good.data[0].payload, JSONValue(JSONValue::Object{}));
    EXPECT_EQ(good.data[1].payload, JSONValue::array({1, "a"}));
    EXPECT_EQ(good.nextAfter, std::nullopt);
}

TEST(CloudRecords, GitHubRecordsAndDiffFiles) {
    // Besides the boolean, only the exact text "true" marks a repository as private; "TRUE" and
    // the number 1 do not.
    const std::vector<std::pair<json, bool>> privacy = {
        {true, true}, {"true", true}, {"TRUE", false}, {"yes", false}, {1, false}, {false, false},
    };
    for (const auto& [value, expected] : privacy)
        EXPECT_EQ(GitHubRepo::fromJson({{"fullName", "o/r"}, {"private", value}}).isPrivate, expected) << value.dump();
    const GitHubRepo bare = GitHubRepo::fromJson({{"fullName", "o/r"}, {"installationId", 77}});
    EXPECT_FALSE(bare.isPrivate);
    EXPECT_EQ(bare.defaultBranch, "main");
    EXPECT_EQ(bare.installationId, "77");
    EXPECT_EQ(RunDiffFile::fromJson({{"path", "a.txt"}}).status, "modified");
    EXPECT_EQ(GitHubInstallation::fromJson({{"id", 1}, {"accountLogin", "me"}}),
              (GitHubInstallation{"1", "", "me", std::nullopt}));
    EXPECT_EQ(CloudPullRequestResult::fromJson({{"prUrl", "https://x/pr/1"}, {"prNumber", "1"}}).prNumber, 1);
}

TEST(CloudRecords, CreateBodyLeavesOutEmptyOptionalTexts) {
    // The empty base branch is left out of the body, and the prompt goes out with its blanks
    // untouched.
    CreateCloudRunRequest request{"o/r", "", " fix ", "m1", 25, "coder", CloudPermissionMode::ask, true};
    EXPECT_EQ(request.jsonObject(), (json{{"repoFullName", "o/r"},
                                         {"prompt", " fix "},
                                         {"model", "m1"},
                                         {"budgetCredits", 25},
                                         {"permissionMode", "ask"},
                                         {"openPullRequest", true},
                                         {"agent", "coder"}}));
    request.agent.reset();
    request.baseBranch = "dev";
    EXPECT_FALSE(request.jsonObject().contains("agent"));
    EXPECT_EQ(request.jsonObject()["baseBranch"], "dev");
    request.baseBranch.reset();
    // With neither a branch nor an agent, just the six fixed keys remain, so nothing is sent as
    // null.
    EXPECT_EQ(request.jsonObject().size(), 6u);
}

} // namespace
} // namespace quorlai
