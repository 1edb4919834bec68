/*
 * Offers the model a tool that hands a piece of work to a subagent and returns that agent's output
 * as its own result. The agent names given at construction feed both the parameter schema and the
 * check made on each call, so what is offered and what is accepted agree. A call is checked and
 * turned into a request first; the context's subagent bridge then does the work.
 */
#include "agent/tools/TaskTool.h"

namespace quorlai {

TaskTool::TaskTool(QStringList agentNames)
    : NamedAgentTool(
          QStringLiteral("task"),
          QStringLiteral(
              "Delegate a self-contained task to a subagent that works in the same project with its own "
              "fresh context, and get back its final report. Use it for independent investigations or "
              "changes that would otherwise fill your context, and call it several times in one turn to "
              "run up to four in parallel. The subagent cannot see this conversation, so put everything "
              "it needs in the prompt.")),
      m_agentNames(std::move(agentNames)) {}

JSONValue TaskTool::parameters() const {
    // With no names the schema takes the text-only form, so the model is told that none exist
    // instead of being given an empty list.
    const JSONValue agent =
        m_agentNames.isEmpty()
            ? JSONValue::stringSchema(
                  QStringLiteral("Optional custom agent to run as. None are defined in this project."))
            : JSONValue::stringSchema(QStringLiteral("Optional custom agent to run as: ") +
                                          m_agentNames.join(QStringLiteral(", ")) + QLatin1Char('.'),
                                      m_agentNames);
    return JSONValue::objectSchema(
        {{QStringLiteral("description"),
          JSONValue::stringSchema(QStringLiteral("A short label for the task, 3 to 6 words."))},
         {QStringLiteral("prompt"),
          JSONValue::stringSchema(
              QStringLiteral("Complete instructions for the subagent, including what to report back."))},
         {QStringLiteral("model"),
          JSONValue::stringSchema(QStringLiteral("Optional model id for the subagent. Defaults to yours."))},
         {QStringLiteral("agent"), agent}},
        {QStringLiteral("description"), QStringLiteral("prompt")});
}

QCoro::Task<ToolOutput> TaskTool::execute(JSONValue arguments, ToolContext context) {
    // A context without the bridge is refused before any argument is read, which keeps delegation
    // from nesting.
    if (!context.subagents)
        throw ToolError::failed(QStringLiteral("Subagents cannot start their own subagents."));
    auto required = [&](const QString& name) {
        const std::optional<QString> value = argumentText(arguments, name);
        if (!value || value->isEmpty())
            throw ToolError::missingArgument(name);
        return *value;
    };
    // Empty text counts as absent: an agent of "" becomes nullopt, skips the name check below and
    // is not refused as unknown.
    auto optional = [&](const QString& name) -> std::optional<QString> {
        std::optional<QString> value = argumentText(arguments, name);
        if (value && value->isEmpty())
            return std::nullopt;
        return value;
    };
    SubagentRequest request;
    request.description = required(QStringLiteral("description"));
    request.prompt = required(QStringLiteral("prompt"));
    request.agent = optional(QStringLiteral("agent"));
    // The match is exact and case-sensitive; with no names defined, any non-empty agent is
    // refused.
    if (request.agent && !m_agentNames.contains(*request.agent)) {
        throw ToolError::invalidArgument(QStringLiteral("agent"),
                                         QStringLiteral("no custom agent named '%1'.").arg(*request.agent));
    }
    request.model = optional(QStringLiteral("model"));
    // The fallback applies only when the id is absent, and its fresh UUID keeps parallel calls
    // apart.
    request.callId =
        argumentText(arguments, QStringLiteral("__tool_call_id"))
            .value_or(QStringLiteral("task-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    co_return co_await context.subagents->runSubagent(std::move(request));
}

} // namespace quorlai
