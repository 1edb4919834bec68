/*
 * Keeps the set of tools a run can call, pairing a hash for lookup by name with a list that
 * remembers registration order. The constructor fills both together, so a name is in the list
 * exactly when the hash holds its tool. standard() builds the built-in set and passes it through
 * that same constructor. After construction, tool() answers single lookups, while schemas() walks
 * orderedTools() to describe the same tools in the same order.
 */
#include "agent/tools/ToolRegistry.h"

#include "agent/tools/EditFileTool.h"
#include "agent/tools/GlobTool.h"
#include "agent/tools/GrepTool.h"
#include "agent/tools/ListDirectoryTool.h"
#include "agent/tools/ReadFileTool.h"
#include "agent/tools/RunCommandTool.h"
#include "agent/tools/UpdatePlanTool.h"
#include "agent/tools/WriteFileTool.h"

namespace quorlai {

// Walks the tools in the order given, so that order becomes the one orderedTools() and schemas()
// report. Each pointer must be non-null, since its name is read at once.
ToolRegistry::ToolRegistry(const std::vector<std::shared_ptr<AgentTool>>& tools) {
    for (const std::shared_ptr<AgentTool>& tool : tools) {
        const QString name = tool->name();
        // Skipping here keeps the hash and the list in step. Given grep (A), glob, grep (B), the
        // hash holds A and glob and the list reads grep, glob. Without the check, insert would
        // replace A with B and grep would be listed twice.
        if (m_tools.contains(name))
            continue;
        m_tools.insert(name, tool);
        m_order.append(name);
    }
}

ToolRegistry ToolRegistry::standard(bool includeRunCommand) {
    // The order of these entries is the order the schemas come out in. Some descriptions name
    // other tools (write_file's points to edit_file), so renaming a tool means changing those
    // texts as well.
    std::vector<std::shared_ptr<AgentTool>> tools{
        std::make_shared<ReadFileTool>(
            QStringLiteral("read_file"),
            QStringLiteral(
                "Read the contents of a text file in the project. Returns the file with 1-based line "
                "numbers prefixed, which you should use when making edits. Prefer reading a specific range "
                "for large files by passing start_line and end_line.")),
        std::make_shared<ListDirectoryTool>(
            QStringLiteral("list_directory"),
            QStringLiteral(
                "List the files and subdirectories of a directory in the project. Ignored paths such as "
                ".git, node_modules and build output are omitted.")),
        std::make_shared<GlobTool>(
            QStringLiteral("glob"),
            QStringLiteral(
                "Find files in the project whose path matches a glob pattern, for example "
                "'Sources/**/*.swift' or '*.json'. Use this to locate files by name when you do not know "
                "where they live. Returns paths relative to the project root.")),
        std::make_shared<GrepTool>(
            QStringLiteral("grep"),
            QStringLiteral(
                "Search the project's text files for a regular expression and return matching lines with "
                "their file and line number. Use this to find symbols, callers, or strings when you do not "
                "know which file they are in.")),
        std::make_shared<WriteFileTool>(
            QStringLiteral("write_file"),
            QStringLiteral(
                "Create a new file or completely replace an existing file's contents. Prefer edit_file for "
                "changing part of an existing file — a full rewrite risks discarding code you have not "
                "read.")),
        std::make_shared<EditFileTool>(
            QStringLiteral("edit_file"),
            QStringLiteral(
                "Replace an exact string in a file. old_string must appear EXACTLY once, including "
                "whitespace and indentation, so include enough surrounding context to make it unique. Read "
                "the file first — do not guess at its contents. Set replace_all to true to change every "
                "occurrence, which is useful for renaming a symbol.")),
        std::make_shared<UpdatePlanTool>(
            QStringLiteral("update_plan"),
            QStringLiteral(
                "Record the task list for the work you are doing so the user can follow it. Send the whole "
                "plan every time, in order, each task with its status: what you send replaces the previous "
                "list. Use this for work that takes several steps — post the plan before you start, then "
                "call it again each time a task changes state, keeping exactly one task in_progress. Skip "
                "it entirely for a one-step change. Do not include a task for calling this tool.")),
    };
    // Appended last, so the seven tools before it keep their positions whether or not commands are
    // allowed.
    if (includeRunCommand) {
        tools.push_back(std::make_shared<RunCommandTool>(
            QStringLiteral("run_command"),
            QStringLiteral(
                "Run a shell command in the project directory and return its combined stdout and stderr "
                "plus the exit code. Use this to run tests, builds, linters, formatters and git commands. "
                "Commands run non-interactively, so do not use anything that waits for input, and do not "
                "start long-running servers or file watchers. Commands run in a sandbox that limits writes "
                "to the project, temp folders and package caches.")));
    }
    return ToolRegistry(tools);
}

// An unknown name gives a null pointer, the hash's default value, rather than an error, so the
// caller has to test the result before using it.
std::shared_ptr<AgentTool> ToolRegistry::tool(const QString& name) const {
    return m_tools.value(name);
}

std::vector<std::shared_ptr<AgentTool>> ToolRegistry::orderedTools() const {
    // Built from the name list because QHash iterates in no dependable order. The result shares
    // ownership of the tools and stays valid after the registry is gone.
    std::vector<std::shared_ptr<AgentTool>> result;
    result.reserve(m_order.size());
    for (const QString& name : m_order) {
        if (const std::shared_ptr<AgentTool> found = m_tools.value(name))
            result.push_back(found);
    }
    return result;
}

std::vector<ToolSchema> ToolRegistry::schemas() const {
    std::vector<ToolSchema> result;
    // The vector returned by orderedTools() is a temporary that the range-for keeps alive until
    // the loop ends, so the references into it are good for the whole body.
    for (const std::shared_ptr<AgentTool>& tool : orderedTools())
        result.push_back({tool->name(), tool->description(), tool->parameters()});
    return result;
}

} // namespace quorlai
