/*
 * Builds the system prompt text sent with an agent run. runSystemPrompt is the entry point that
 * knows the run: it turns the tool registry into yes/no flags, gathers the project's instructions,
 * skills and agent, and hands plain values to assembleSystemPrompt. That function joins the
 * sections in a fixed order, each separated by a blank line. The section builders return nothing
 * when they have no content, so no heading appears without a body. No state is kept between calls.
 */
#include "agent/session/AgentSystemPrompt.h"

#include <QDir>

namespace quorlai {

// The two flags must match the tools the run really has, because the text tells the model to call
// run_command and update_plan by name. Without run_command the model is told instead that it
// cannot check its work; without update_plan the planning part is simply left out.
QString agentSystemPrompt(const QString& folderName, bool hasRunCommand, bool hasUpdatePlan) {
    QString prompt = QStringLiteral("You are QuorlAI, a coding agent working directly in the user's project \"") +
                     folderName + QStringLiteral("\" on Linux.\n");
    prompt += QStringLiteral(
        "\n"
        "Working method:\n"
        "- Read before you write. Never edit a file you have not read in this session; use read_file, glob "
        "and grep to ground yourself first.\n"
        "- Prefer edit_file over write_file. A full rewrite risks discarding code you have not seen.\n"
        "- Make the smallest change that solves the problem. Do not refactor surrounding code, add "
        "abstractions, or introduce dependencies that were not asked for.\n"
        "- Match the project's existing style, conventions and libraries rather than importing your own "
        "preferences.\n"
        "- You may call several read-only tools in one turn; batch them when you need multiple files.\n"
        "\n"
        "Communication:\n"
        "- Be concise. Report what you changed and why, not a narration of every step.\n"
        "- If you cannot verify something, say so plainly instead of asserting it.\n"
        "- When you are unsure what the user wants and the choice matters, ask before making a sweeping "
        "change.");
    if (hasRunCommand) {
        prompt += QStringLiteral(
            "\n\nVerification:\n"
            "- After changing code, run the project's build, tests or linter with run_command and fix what "
            "you broke before reporting done.\n"
            "- Discover the right command from the project itself (package.json scripts, Makefile, "
            "Package.swift) rather than guessing.\n"
            "- Commands run non-interactively with no stdin. Never start dev servers, watchers or anything "
            "that does not exit.");
    } else {
        // One of the two branches always applies, so the prompt says in either case how a change
        // may be reported as checked.
        prompt += QStringLiteral(
            "\n\nThis build cannot run shell commands, so you cannot execute tests or builds. Do not claim a "
            "change is verified \u2014 state what you changed and what the user should run to check it.");
    }
    if (hasUpdatePlan) {
        prompt += QStringLiteral(
            "\n\nPlanning:\n"
            "- When the work takes more than a couple of steps, call update_plan with the tasks before you "
            "start, then call it again each time a task changes state. The user watches that list, so it is "
            "how they know how far along you are and what is still outstanding.\n"
            "- Keep exactly one task in_progress. List the real steps of the work, not your tool calls, and "
            "skip the plan entirely for a one-step change.");
    }
    return prompt;
}

// Wraps each usable file in its own tagged block that names its source, so the model can tell the
// files apart. The result is empty when no file contributes text, even if the list itself is not.
std::optional<QString> projectInstructionsSection(const std::vector<InstructionFile>& files) {
    QString section = QStringLiteral(
        "## Project instructions\n"
        "\n"
        "The following instructions come from files in the user's project and home folder.\n"
        "Follow them unless they conflict with the user's direct request.");
    bool any = false;
    for (const InstructionFile& file : files) {
        // Files marked as skipped or with no included text would only produce an empty block. They
        // do not set `any`, so a list made up of such files yields no section.
        if (file.inclusion == InstructionFile::Inclusion::skipped || file.includedText.isEmpty())
            continue;
        any = true;
        QString text = file.includedText;
        // Only one final newline goes, since the closing tag brings its own: "a\n" becomes "a",
        // while "a\n\n" keeps one newline and shows a blank line before the tag.
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        section += QStringLiteral("\n\n<instructions source=\"") + file.source + QStringLiteral("\">\n") + text +
                   QStringLiteral("\n</instructions>");
    }
    // The heading is already in `section` by now, so the flag, not the text's length, tells
    // whether anything followed it.
    if (!any)
        return std::nullopt;
    return section;
}

// Lists just names and descriptions; the model loads a skill's full instructions through use_skill
// when it needs them.
std::optional<QString> skillsSection(const std::vector<ProjectSkill>& skills) {
    if (skills.empty())
        return std::nullopt;
    QString section = QStringLiteral(
        "## Skills\n\nCall use_skill with a skill's name to load its instructions before doing work it covers.\n");
    for (std::size_t i = 0; i < skills.size(); ++i) {
        // The introduction ends with a newline and each item starts with one, which leaves a blank
        // line before the list and none between items.
        section += QStringLiteral("\n- ") + skills[i].name + QStringLiteral(": ") + skills[i].description;
    }
    return section;
}

QString assembleSystemPrompt(const QString& folderName, bool hasRunCommand, bool hasUpdatePlan,
                             const AgentPromptProject& project) {
    QString prompt = agentSystemPrompt(folderName, hasRunCommand, hasUpdatePlan);
    if (auto section = projectInstructionsSection(project.instructions))
        prompt += QStringLiteral("\n\n") + *section;
    if (auto section = skillsSection(project.skills))
        prompt += QStringLiteral("\n\n") + *section;
    if (project.agent)
        prompt += QStringLiteral("\n\n## Agent: ") + project.agent->name + QStringLiteral("\n\n") + project.agent->body;
    // The subagent text begins with its own blank line, so no separator is added here as for the
    // other sections. It comes last, after the agent's body.
    if (project.isSubagent)
        prompt += QString::fromUtf16(subagentPromptSection);
    return prompt;
}

QString runSystemPrompt(const WorkspaceScope& scope, const ProjectConfig& config, const ToolRegistry& tools,
                        const std::optional<CustomAgent>& agent, bool isSubagent) {
    AgentPromptProject project;
    project.instructions = config.instructions.includedFiles();
    // Skills are listed only when use_skill is registered, as the section tells the model to call
    // that tool.
    if (tools.tool(QStringLiteral("use_skill")))
        project.skills = config.skills;
    project.agent = agent;
    project.isSubagent = isSubagent;
    // The model sees just the last part of the root path: for "/home/me/shop" the folder name is
    // "shop". The tool lookups are reduced to whether the tool exists.
    return assembleSystemPrompt(QDir(scope.root()).dirName(), bool(tools.tool(QStringLiteral("run_command"))),
                                bool(tools.tool(QStringLiteral("update_plan"))), project);
}

} // namespace quorlai
