/*
 * Takes the tool calls of a model reply through hooks and execution, and runs the hooks that
 * surround a prompt and the end of a run. A call moves from argument parsing through the
 * pre-hooks, the tool and the post-hooks to a result for the model, while a row copied out through
 * a callback shows its state to the user. Tool failures and hook blocks come back as error
 * results; an exception is how a retired run or a destroyed runner ends the work. The tool set
 * offered to the model is put together here as well.
 */
#include "agent/session/ToolCallRunner.h"

#include "agent/mcp/MCPManager.h"
#include "agent/process/HookInput.h"
#include "agent/process/TextTruncation.h"
#include "agent/session/AgentConversation.h"
#include "agent/session/AgentSessionRunState.h"
#include "agent/session/ProjectContext.h"
#include "agent/session/SessionState.h"
#include "agent/tools/TaskTool.h"
#include "agent/tools/UseSkillTool.h"
#include "api/Decoding.h"
#include "base/Text.h"

#include <QPointer>

namespace quorlai {

using namespace runtext;

// The callback captures `this`, so it may only be called while the runner exists. Callers that
// show hooks elsewhere, as SubagentRunner does on its card, pass their own to executeToolCall.
ToolCallRunner::ToolCallRunner(Session session, QObject* parent)
    : QObject(parent), m_session(std::move(session)), m_showHook([this](const HookOutcome& outcome) {
          m_session.conversation.appendHookRecords({outcome});
      }) {}

void ToolCallRunner::checkCurrent(const RunPtr& run) const {
    if (!m_session.isCurrent(run))
        throw CancelledError();
}

// Calls run in order, except that the first task call brings all the other task calls forward with
// it. For read, task A, edit, task B, the order is read, then A and B side by side, then edit; the
// results still sit at positions 0 to 3 of the reply.
QCoro::Task<std::vector<std::optional<ToolResult>>>
ToolCallRunner::executeToolCalls(RunPtr run, std::vector<ToolCall> calls, ToolRegistry tools,
                                 HookRunner hooks, ToolContext context) {
    QPointer<ToolCallRunner> self(this);
    std::vector<std::optional<ToolResult>> results(calls.size());
    std::vector<std::size_t> taskPositions;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name == QLatin1String("task"))
            taskPositions.push_back(i);
    }
    const InvocationCallback onInvocation = [this](const ToolInvocation& invocation) {
        m_session.conversation.showToolInvocation(invocation);
    };
    // Also records each result in the run as soon as its call ends, without waiting for the whole
    // reply. A retired run is left untouched.
    const auto store = [&](std::size_t position, const ToolResult& result) {
        results[position] = result;
        if (m_session.isCurrent(run))
            run->stepResults[position] = result;
    };
    bool tasksDone = false;
    for (std::size_t p = 0; p < calls.size(); ++p) {
        if (run->cancel.isCancelled())
            break;
        if (calls[p].name == QLatin1String("task")) {
            // The first task call already ran this one.
            if (tasksDone)
                continue;
            tasksDone = true;
            // At most four subagents run at a time: ten task calls go as batches of 4, 4 and 2,
            // each starting when the one before has ended.
            for (std::size_t start = 0; start < taskPositions.size(); start += 4) {
                if (run->cancel.isCancelled())
                    break;
                const std::size_t end = std::min(start + 4, taskPositions.size());
                std::vector<QCoro::Task<ToolResult>> batch;
                // A QCoro task starts running when it is called, so filling the batch is what sets
                // its members going side by side.
                for (std::size_t i = start; i < end; ++i)
                    batch.push_back(executeToolCall(run, calls[taskPositions[i]], tools, hooks, context,
                                                    m_showHook, onInvocation));
                std::exception_ptr failure;
                // Each member is awaited even after one has failed, so no sibling is still at work
                // when the exception leaves, and the results of those that succeeded are stored.
                // The first failure is the one passed on.
                for (std::size_t i = start; i < end; ++i) {
                    try {
                        ToolResult result = co_await std::move(batch[i - start]);
                        if (self)
                            store(taskPositions[i], result);
                    } catch (...) {
                        if (!failure)
                            failure = std::current_exception();
                    }
                }
                if (failure)
                    std::rethrow_exception(failure);
                if (!self)
                    throw CancelledError();
            }
            continue;
        }
        auto pending = executeToolCall(run, calls[p], tools, hooks, context, m_showHook, onInvocation);
        ToolResult result = co_await std::move(pending);
        if (!self)
            throw CancelledError();
        store(p, result);
    }
    co_return results;
}

// The outcomes end with the blocking hook, if there is one. Nothing is shown until the loop is
// over, so a run retired meanwhile shows none of them.
QCoro::Task<std::vector<HookOutcome>> ToolCallRunner::runHooks(RunPtr run,
                                                               std::vector<HookDefinition> definitions,
                                                               HookRunner runner, HookInput input,
                                                               HookCallback show) {
    QPointer<ToolCallRunner> self(this);
    const QByteArray encoded = input.encoded();
    std::vector<HookOutcome> outcomes;
    for (const HookDefinition& hook : definitions) {
        if (run->cancel.isCancelled())
            break;
        HookOutcome outcome = co_await runner.run(hook, encoded, run->cancel.token());
        if (!self)
            throw CancelledError();
        checkCurrent(run);
        outcomes.push_back(outcome);
        if (blocks(outcome))
            break;
    }
    // Covers the case where the loop awaited nothing, because there were no hooks or the run was
    // already stopped.
    if (!self)
        throw CancelledError();
    checkCurrent(run);
    for (const HookOutcome& outcome : outcomes)
        show(outcome);
    co_return outcomes;
}

// Fills in what all events share; callers add the tool's or the prompt's fields.
HookInput ToolCallRunner::hookInput(const HookRunner& runner, HookEvent event) {
    HookInput input;
    input.event = event;
    input.sessionId = runner.sessionId;
    input.cwd = runner.projectRoot;
    return input;
}

// The pointer leads into `outcomes` and is valid only as long as that vector lives; null means
// nothing blocked.
const HookOutcome* ToolCallRunner::firstBlocking(const std::vector<HookOutcome>& outcomes) {
    const auto found = std::find_if(outcomes.begin(), outcomes.end(), blocks);
    return found == outcomes.end() ? nullptr : &*found;
}

// Each way out that returns has first sent the row in its final state. CancelledError leaves
// instead when the runner is gone or the run retired.
QCoro::Task<ToolResult> ToolCallRunner::executeToolCall(RunPtr run, ToolCall call, ToolRegistry tools,
                                                        HookRunner hooks, ToolContext context,
                                                        HookCallback onHook,
                                                        InvocationCallback onInvocation) {
    QPointer<ToolCallRunner> self(this);
    // The runner must be tested first, since checkCurrent reads its members.
    const auto alive = [&] {
        if (!self)
            throw CancelledError();
        checkCurrent(run);
    };
    // The row id serves the timeline and the tool, whereas the ToolResult keeps call.id, by which
    // the model matches the answer to its call.
    const QString rowId = m_session.conversation.claimRowId(call.id);
    std::optional<JSONValue> parsed;
    QString parseError;
    // A parse error is only noted here, so that the row can first appear with the raw arguments
    // and an unknown tool is reported ahead of bad arguments.
    try {
        parsed = JSONValue::parse(call.arguments);
    } catch (const DecodingError& error) {
        parseError = error.description();
    }
    ToolInvocation row{rowId,
                       call.name,
                       parsed ? parsed->jsonString() : call.arguments,
                       ToolInvocation::Status::running,
                       {},
                       {},
                       {},
                       {}};
    onInvocation(row);
    const auto finish = [&](ToolInvocation::Status status, const QString& summary, const QString& output) {
        row.status = status;
        row.summary = summary;
        row.output = output;
        onInvocation(row);
    };
    const std::shared_ptr<AgentTool> tool = tools.tool(call.name);
    if (!tool) {
        finish(ToolInvocation::Status::failed, QStringLiteral("Unknown tool"),
               QStringLiteral("No tool named '") + call.name + QStringLiteral("' is available."));
        co_return ToolResult{
            call.id, call.name,
            QStringLiteral("Error: no tool named '") + call.name + QStringLiteral("' is available."), true};
    }
    if (!parsed) {
        finish(ToolInvocation::Status::failed, QStringLiteral("Failed"), parseError);
        co_return ToolResult{call.id, call.name, parseError, true};
    }
    // Dereferences `parsed`, so it may be used only below the check above.
    const auto toolHookInput = [&](HookEvent event, std::optional<QString> result) {
        HookInput input = hookInput(hooks, event);
        input.toolName = call.name;
        input.toolInput = *parsed;
        input.toolResult = std::move(result);
        return input;
    };
    // A blocking hook keeps the tool from running, and its trimmed error output tells the model
    // why.
    const auto pre = hooks.matchingHooks(HookEvent::preToolUse, call.name);
    if (!pre.empty()) {
        const HookInput input = toolHookInput(HookEvent::preToolUse, std::nullopt);
        const auto outcomes = co_await runHooks(run, pre, hooks, input, onHook);
        if (const HookOutcome* blocking = firstBlocking(outcomes)) {
            const QString text = QStringLiteral("Blocked by hook ") + quoted(blocking->hook.name) +
                                 QStringLiteral(": ") + text::trimmed(blocking->standardError);
            finish(ToolInvocation::Status::failed, QStringLiteral("Blocked by hook"), text);
            co_return ToolResult{call.id, call.name, text, true};
        }
    }
    // The id goes into a copy, so the hooks after the tool see the arguments as the model sent
    // them. Arguments that are not a JSON object get no id.
    JSONValue arguments = *parsed;
    if (auto* object = arguments.object())
        (*object)[QStringLiteral("__tool_call_id")] = JSONValue(rowId);
    QString modelText;
    bool isError = false;
    bool denied = false;
    try {
        ToolOutput output = co_await tool->execute(std::move(arguments), context);
        // Nothing of the row or the session may be touched before this check, because the tool may
        // have taken long enough for the run to be retired. The handlers below begin with it for
        // the same reason.
        alive();
        row.status = ToolInvocation::Status::succeeded;
        row.summary = output.summary;
        if (output.pendingEdit)
            row.editID = output.pendingEdit->id;
        row.approvalNote = output.approvalNote;
        modelText = output.content;
        // Noted only after success; a tool that threw never gets here.
        if (tool->isMutating())
            m_session.project.noteAgentChange(output.summary);
    } catch (const ToolError& error) {
        alive();
        isError = true;
        modelText = error.errorDescription();
        // A refusal is kept apart from a failure because it also skips the post-hooks.
        if (error.kind() == ToolError::Kind::denied) {
            denied = true;
            row.status = ToolInvocation::Status::denied;
            row.summary = QStringLiteral("Declined by you");
        } else {
            row.status = ToolInvocation::Status::failed;
            row.summary = QStringLiteral("Failed");
        }
    } catch (const std::exception& error) {
        alive();
        isError = true;
        modelText = describe(std::current_exception());
        row.status = ToolInvocation::Status::failed;
        row.summary = QStringLiteral("Failed");
    }
    row.output = modelText;
    // Post-hooks follow failed tools as well as successful ones, and read the text meant for the
    // model. They do not run after a refusal or once the run is stopped.
    if (!denied && !run->cancel.isCancelled()) {
        const auto post = hooks.matchingHooks(HookEvent::postToolUse, call.name);
        if (!post.empty()) {
            const HookInput input = toolHookInput(HookEvent::postToolUse, modelText);
            const auto outcomes = co_await runHooks(run, post, hooks, input, onHook);
            QString blocks;
            for (const auto& outcome : outcomes) {
                // Only hooks that ended well add text. The tool has already run, so no outcome
                // here changes isError.
                if (outcome.exitCode != 0 || outcome.timedOut)
                    continue;
                // The 10240-byte limit applies to each hook, so three hooks can add about 30 KB.
                const QString added = truncatedToUTF8Bytes(text::trimmed(outcome.standardOutput), 10240);
                if (!added.isEmpty())
                    blocks += QStringLiteral("\n\n[Hook ") + quoted(outcome.hook.name) +
                              QStringLiteral(" output]\n") + added;
            }
            if (!blocks.isEmpty()) {
                modelText += blocks;
                row.output = modelText;
            }
        }
    }
    // The row stays "running" for the user until the post-hooks are done, as this is the first
    // update since the tool began.
    onInvocation(row);
    co_return ToolResult{call.id, call.name, modelText, isError};
}

// Gives nothing for a hook that timed out, failed or printed only white space, so callers add no
// empty blocks to the prompt.
std::optional<QString> ToolCallRunner::hookContextBlock(const HookOutcome& outcome) {
    if (outcome.timedOut || outcome.exitCode != 0)
        return std::nullopt;
    const QString text = truncatedToUTF8Bytes(text::trimmed(outcome.standardOutput), 10240);
    if (text.isEmpty())
        return std::nullopt;
    return QStringLiteral("<hook name=") + quoted(outcome.hook.name) + QStringLiteral(" event=") +
           quoted(wireName(outcome.hook.event)) + QStringLiteral(">\n") + text + QStringLiteral("\n</hook>");
}

// Collects the output of both kinds of hooks and appends it to the last prompt in one go. Members
// can be used after each await without a check here, because runHooks throws once the runner is
// gone. Only a userPromptSubmit hook can block the prompt.
QCoro::Task<bool> ToolCallRunner::runPromptHooks(RunPtr run, HookRunner runner, QString prompt) {
    QStringList contexts;
    const auto addContexts = [&contexts](const std::vector<HookOutcome>& outcomes) {
        for (const auto& outcome : outcomes)
            if (auto block = hookContextBlock(outcome))
                contexts << *block;
    };
    const auto sessionStart = runner.matchingHooks(HookEvent::sessionStart, std::nullopt);
    if (!m_didRunSessionStartHooks && !sessionStart.empty()) {
        // Set before the await, so a prompt arriving while these hooks run does not start them
        // again. With no such hooks configured it stays false, and ones added later still run
        // once.
        m_didRunSessionStartHooks = true;
        const auto outcomes = co_await runHooks(run, sessionStart, runner,
                                                hookInput(runner, HookEvent::sessionStart), m_showHook);
        addContexts(outcomes);
    }
    const auto submit = runner.matchingHooks(HookEvent::userPromptSubmit, std::nullopt);
    if (!submit.empty()) {
        HookInput input = hookInput(runner, HookEvent::userPromptSubmit);
        input.prompt = prompt;
        const auto outcomes = co_await runHooks(run, submit, runner, input, m_showHook);
        if (const HookOutcome* blocking = firstBlocking(outcomes)) {
            // The blocked prompt is taken out of the conversation, and the user gets the reason as
            // both the last error and a notice.
            m_session.conversation.dropLastPrompt();
            const QString reason = text::trimmed(blocking->standardError);
            const QString text = QStringLiteral("Blocked by hook ") + quoted(blocking->hook.name) +
                                 (reason.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + reason);
            m_session.state.setLastError(text);
            m_session.conversation.appendNotice(text, true);
            co_return false;
        }
        addContexts(outcomes);
    }
    if (!contexts.isEmpty())
        m_session.conversation.extendLastPrompt(QStringLiteral("\n\n") +
                                                contexts.join(QStringLiteral("\n\n")));
    co_return true;
}

// No value lets the run end; a text is what the model should go on with.
QCoro::Task<std::optional<QString>> ToolCallRunner::runStopHooks(RunPtr run, HookRunner runner,
                                                                 int continuations) {
    const auto stopHooks = runner.matchingHooks(HookEvent::stop, std::nullopt);
    if (stopHooks.empty() || run->cancel.isCancelled())
        co_return std::nullopt;
    const auto outcomes =
        co_await runHooks(run, stopHooks, runner, hookInput(runner, HookEvent::stop), m_showHook);
    const HookOutcome* blocking = firstBlocking(outcomes);
    if (!blocking)
        co_return std::nullopt;
    // For counts 0, 1 and 2 the hook's wish is passed on; from 3 the hooks still run, but the user
    // only gets a notice. This keeps a hook that blocks each time from holding the run open
    // forever.
    if (continuations > 2) {
        m_session.conversation.appendNotice(
            QStringLiteral("Stop hook ") + quoted(blocking->hook.name) +
                QStringLiteral(" asked to keep going again; ignored after 3 continuations in this run."),
            false);
        co_return std::nullopt;
    }
    const QString reason = text::trimmed(blocking->standardError);
    // A hook that blocks without a reason still yields a text, so the model has something to act
    // on.
    co_return reason.isEmpty() ? QStringLiteral("The Stop hook ") + quoted(blocking->hook.name) +
                                     QStringLiteral(" asked you to continue.")
                               : reason;
}

// An agent without a tool list keeps all tools, while an empty list keeps none. A trailing star
// matches by prefix: "git_*" keeps "git_log", and "*" alone keeps everything. Elsewhere in an
// entry a star is an ordinary character.
ToolRegistry ToolCallRunner::narrowed(const ToolRegistry& registry, const std::optional<CustomAgent>& agent) {
    if (!agent || !agent->tools)
        return registry;
    std::vector<std::shared_ptr<AgentTool>> kept;
    for (const auto& tool : registry.orderedTools()) {
        const QString name = tool->name();
        for (const QString& entry : *agent->tools) {
            const bool matches =
                entry.endsWith(QLatin1Char('*')) ? name.startsWith(entry.chopped(1)) : entry == name;
            if (matches) {
                kept.push_back(tool);
                // Stops at the first match, so a tool named by two entries is kept once.
                break;
            }
        }
    }
    return ToolRegistry(kept);
}

QCoro::Task<ToolRegistry> ToolCallRunner::prepareToolRegistry(ProjectConfig config,
                                                              std::optional<CustomAgent> agent,
                                                              bool allowTask, WorkspaceScope scope) {
    // Optional tools are added before narrowing, so an agent's list governs the skill, task and
    // MCP tools too.
    std::vector<std::shared_ptr<AgentTool>> candidates = m_session.registry.orderedTools();
    if (!config.skills.empty())
        candidates.push_back(std::make_shared<UseSkillTool>(config.skills, scope.root()));
    if (allowTask && m_session.subagentsEnabled) {
        QStringList names;
        for (const CustomAgent& custom : config.agents)
            names << custom.name;
        candidates.push_back(std::make_shared<TaskTool>(names));
    }
    if (std::shared_ptr<MCPManager> manager = m_session.project.mcpManager()) {
        for (auto& adapter : manager->toolAdapters())
            candidates.push_back(std::move(adapter));
    }
    ToolRegistry registry = narrowed(ToolRegistry(candidates), agent);
    auto ordered = registry.orderedTools();
    // The limit comes after narrowing, so tools the agent excludes take up no places. Of 140 tools
    // left, the last 12 in the registry's order are dropped.
    if (ordered.size() > std::size_t(toolLimit)) {
        ordered.resize(toolLimit);
        registry = ToolRegistry(ordered);
    }
    co_return registry;
}

} // namespace quorlai
