/*
 * Drives the plan, skill and subagent tools with JSON arguments and checks the exact text that
 * comes back. A call expected to succeed goes through run(), which yields the tool's content and
 * summary; one expected to fail goes through failure(), which yields the error sentence. Side
 * effects are read from two recorders the fixture owns: plan collects recorded plans and subagents
 * collects delegated requests. Both grow by one entry per successful call, so the indexes used in
 * the checks follow the order of the calls within a test.
 */
#include "ToolTestSupport.h"
#include "agent/tools/TaskTool.h"
#include "agent/tools/UpdatePlanTool.h"
#include "agent/tools/UseSkillTool.h"

using namespace quorlai;
using quorlai::test::ProjectFixture;

namespace {

// The tool is a member because two tests need it with the same name and description; the skill and
// task tools are built inside their tests, since each needs its own list of skills or agents.
class PlanSkillTaskTest : public ProjectFixture {
protected:
    UpdatePlanTool planTool{QStringLiteral("update_plan"), QStringLiteral("Plan.")};
};

TEST_F(PlanSkillTaskTest, RecordsBareAndObjectTasks) {
    // Titles are trimmed on the way in, so " Fix it " is shown and stored as "Fix it".
    const ToolOutput output =
        run(planTool, JSONValue::object({{"tasks", JSONValue::array({"Read the code", " Fix it "})}}));
    EXPECT_EQ(output.content,
              QStringLiteral(
                  "Plan recorded and shown to the user.\n1. [pending] Read the code\n2. [pending] Fix it"));
    EXPECT_EQ(output.summary, QStringLiteral("Plan: 0 of 2 done"));
    ASSERT_EQ(plan->plans.size(), 1u);
    // Ids are one-based positions in the list, so the entry at index 1 carries id 2, matching the
    // number shown in the content.
    EXPECT_EQ(plan->plans[0][1], (AgentTask{2, QStringLiteral("Fix it"), AgentTask::State::pending}));

    // Mixes the accepted shapes in one list. An unknown status ("blocked") or a missing one falls
    // back to pending instead of failing the call, and bare numbers and booleans are taken as
    // titles by their JSON text, so 2.5 becomes "2.5".
    run(planTool,
        JSONValue::object(
            {{"tasks", JSONValue::array({JSONValue::object({{"title", "a"}, {"status", "Done"}}),
                                         JSONValue::object({{"title", "b"}, {"status", "in progress"}}),
                                         JSONValue::object({{"title", "c"}, {"status", "in-progress"}}),
                                         JSONValue::object({{"title", "d"}, {"status", "blocked"}}),
                                         JSONValue::object({{"title", "e"}}), 3, true, 2.5})}}));
    std::vector<AgentTask::State> states;
    QStringList titles;
    // The second call is found at index 1 because it adds a plan and leaves the first in place.
    for (const AgentTask& task : plan->plans[1]) {
        states.push_back(task.state);
        titles.append(task.title);
    }
    using S = AgentTask::State;
    EXPECT_EQ(states, (std::vector<S>{S::completed, S::inProgress, S::inProgress, S::pending, S::pending,
                                      S::pending, S::pending, S::pending}));
    EXPECT_EQ(titles, (QStringList{"a", "b", "c", "d", "e", "3", "true", "2.5"}));
}

// Every word of the status table, in the spellings a model writes.
TEST(AgentTaskStatus, EveryWordOfTheTableParses) {
    using S = AgentTask::State;
    // The word is optional because a task may carry no status at all. Case, and a space, hyphen or
    // underscore between the words, make no difference, but the text is not trimmed: "in progress
    // " with a trailing space ends up pending, as does any word the table lacks.
    const std::vector<std::pair<std::optional<QString>, S>> cases{
        {"completed", S::completed}, {"Complete", S::completed},    {"DONE", S::completed},
        {"finished", S::completed},  {"in_progress", S::inProgress}, {"inProgress", S::inProgress},
        {"InProgress", S::inProgress}, {"In Progress", S::inProgress}, {"in-progress", S::inProgress},
        {"active", S::inProgress},   {"current", S::inProgress},    {"running", S::inProgress},
        {"started", S::inProgress},  {"doing", S::inProgress},      {"in progress ", S::pending},
        {"cancelled", S::pending},   {"", S::pending},              {std::nullopt, S::pending},
    };
    for (const auto& [word, state] : cases) {
        // Prints "(none)" for an absent status, so that a failure there can be told from one for
        // the empty string.
        SCOPED_TRACE(word.value_or("(none)").toStdString());
        EXPECT_EQ(AgentTask::stateFromStatus(word), state);
    }
}

TEST_F(PlanSkillTaskTest, PlanFailuresRecordNothing) {
    struct Case {
        JSONValue arguments;
        QString sentence;
    };
    // A tasks value of the wrong type is reported as missing, the same as no value, while an empty
    // array counts as present but invalid. Positions in the sentences are one-based: in "ok",
    // "fine", "   " the blank entry at index 2 is called task 3. An object with a blank title gets
    // a different sentence from a blank string.
    const std::vector<Case> cases{
        {JSONValue::array({}), QStringLiteral("Required argument 'tasks' was not provided.")},
        {JSONValue::object({{"tasks", "a, b"}}),
         QStringLiteral("Required argument 'tasks' was not provided.")},
        {JSONValue::object({{"tasks", JSONValue::array({})}}),
         QStringLiteral(
             "Argument 'tasks' is invalid: a plan needs at least one task. Omit the call rather than sending "
             "an empty plan.")},
        {JSONValue::object({{"tasks", JSONValue::array({"ok", JSONValue::object({{"title", "  "}})})}}),
         QStringLiteral("Argument 'tasks' is invalid: task 2 has no title.")},
        {JSONValue::object({{"tasks", JSONValue::array({"ok", "fine", "   "})}}),
         QStringLiteral("Argument 'tasks' is invalid: task 3 is neither an object with a title nor a "
                        "non-empty string.")},
        {JSONValue::object({{"tasks", JSONValue::array({nullptr})}}),
         QStringLiteral("Argument 'tasks' is invalid: task 1 is neither an object with a title nor a "
                        "non-empty string.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.jsonString().toStdString());
        EXPECT_EQ(failure(planTool, c.arguments), c.sentence);
    }
    // Several cases start with a valid "ok" task, so an empty recorder here shows that the whole
    // list is checked before anything is recorded.
    EXPECT_TRUE(plan->plans.empty());
}

TEST_F(PlanSkillTaskTest, SkillListsItsFilesRelativeToTheProject) {
    // Sets up what the listing has to tell apart: the skill's own top-level SKILL.md and the
    // hidden file are left out, while a SKILL.md in a subfolder is listed like any other file.
    write(QStringLiteral(".quorlai/skills/review/SKILL.md"), "---\nname: review\n---\nbody");
    write(QStringLiteral(".quorlai/skills/review/docs/a.md"), "a");
    write(QStringLiteral(".quorlai/skills/review/docs/.hidden"), "h");
    write(QStringLiteral(".quorlai/skills/review/sub/SKILL.md"), "nested");
    write(QStringLiteral(".quorlai/skills/empty/SKILL.md"), "x");
    // This skill lives outside the project. The directory is deleted when the object goes out of
    // scope, so it has to outlive the calls that list it.
    QTemporaryDir userSkill;
    QFile file(userSkill.path() + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The order of these entries matters, since the "Available" sentence and the schema's enum
    // repeat it. The first body has blank space around it to show that it is trimmed before it
    // follows the heading.
    UseSkillTool tool(
        {{QStringLiteral("review"), QString(), QStringLiteral("\n  Review carefully.\n"),
          pathOf(QStringLiteral(".quorlai/skills/review")), ProjectConfigOrigin::project},
         {QStringLiteral("empty"), QString(), QStringLiteral("Only this."),
          pathOf(QStringLiteral(".quorlai/skills/empty")), ProjectConfigOrigin::project},
         {QStringLiteral("mine"), QString(), QStringLiteral("User."), userSkill.path(), ProjectConfigOrigin::user}},
        root());
    const ToolOutput review = run(tool, JSONValue::object({{"name", "review"}}));
    EXPECT_EQ(review.content,
              QStringLiteral("# Skill: review\n\nReview carefully.\n\n## Files in this skill\n"
                             "- .quorlai/skills/review/docs/a.md\n- .quorlai/skills/review/sub/SKILL.md"));
    EXPECT_EQ(review.summary, QStringLiteral("Loaded skill review"));
    // With only its own SKILL.md in the folder, the files section is dropped altogether, heading
    // included.
    EXPECT_EQ(run(tool, JSONValue::object({{"name", "empty"}})).content,
              QStringLiteral("# Skill: empty\n\nOnly this."));
    // A file outside the project has no relative name and is listed by its absolute path. The
    // expected path is canonical because a temporary directory may be reached through a symbolic
    // link.
    EXPECT_TRUE(run(tool, JSONValue::object({{"name", "mine"}}))
                    .content.endsWith(QStringLiteral("- ") + QFileInfo(file.fileName()).canonicalFilePath()));
    // Names match by exact case, so "Review" does not find "review".
    EXPECT_EQ(failure(tool, JSONValue::object({{"name", "Review"}})),
              QStringLiteral(
                  "Argument 'name' is invalid: no skill named 'Review'. Available: review, empty, mine."));
    EXPECT_EQ(failure(tool, JSONValue::object({})),
              QStringLiteral("Required argument 'name' was not provided."));
    EXPECT_EQ(tool.parameters()[QStringLiteral("properties")][QStringLiteral("name")][QStringLiteral("enum")],
              JSONValue::array({"review", "empty", "mine"}));
}

TEST_F(PlanSkillTaskTest, SkillFolderListingIsCapped) {
    // Five files more than the cap. The expected size is written as 200, not as maxFiles, so
    // changing the constant fails this test.
    for (int i = 0; i < 205; ++i)
        write(QStringLiteral("skill/f%1.md").arg(i), "");
    EXPECT_EQ(UseSkillTool::listSkillFiles(pathOf(QStringLiteral("skill")), UseSkillTool::maxFiles).size(),
              200);
}

TEST_F(PlanSkillTaskTest, TaskDelegatesThroughTheBridge) {
    // The list holds the custom agent names a call may ask for.
    TaskTool tool({QStringLiteral("reviewer")});
    // The empty agent must arrive as no agent rather than as an unknown name, and "__tool_call_id"
    // must become the request's callId.
    const ToolOutput output = run(tool, JSONValue::object({{"description", "Check it"},
                                                           {"prompt", "Look"},
                                                           {"agent", ""},
                                                           {"model", "m1"},
                                                           {"__tool_call_id", "call-9"}}));
    EXPECT_EQ(output.content, QStringLiteral("report of Check it"));
    ASSERT_EQ(subagents->requests.size(), 1u);
    EXPECT_EQ(subagents->requests[0],
              (SubagentRequest{QStringLiteral("call-9"), QStringLiteral("Check it"), QStringLiteral("Look"),
                               std::nullopt, QStringLiteral("m1")}));
    run(tool, JSONValue::object({{"description", "d"}, {"prompt", "p"}, {"agent", "reviewer"}}));
    // With no call id given, the tool makes one up with the prefix "task-".
    EXPECT_TRUE(subagents->requests[1].callId.startsWith(QStringLiteral("task-")));
    // Upper-casing the whole id and restoring the prefix must change nothing, which proves the
    // rest has no lower-case letters: "task-4F" survives the round trip, while "task-4f" would
    // come back as "task-4F".
    EXPECT_EQ(subagents->requests[1].callId, subagents->requests[1].callId.toUpper().replace(
                                                 QStringLiteral("TASK-"), QStringLiteral("task-")));
    EXPECT_EQ(subagents->requests[1].agent, QStringLiteral("reviewer"));
    EXPECT_EQ(failure(tool, JSONValue::object({{"description", "d"}, {"prompt", "p"}, {"agent", "other"}})),
              QStringLiteral("Argument 'agent' is invalid: no custom agent named 'other'."));
    EXPECT_EQ(failure(tool, JSONValue::object({{"description", "d"}})),
              QStringLiteral("Required argument 'prompt' was not provided."));
    // Without a bridge the tool refuses before it looks at its arguments: the array lacks every
    // required field, yet the sentence is about subagents. This step comes last because the
    // earlier checks read the requests through the same pointer.
    subagents.reset();
    EXPECT_EQ(failure(tool, JSONValue::array({})),
              QStringLiteral("Subagents cannot start their own subagents."));
}

} // namespace
