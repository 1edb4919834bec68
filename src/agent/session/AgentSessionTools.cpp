/*
 * Carries out the tool calls of a model reply, runs the hooks around prompts, tools and run ends,
 * and drives nested subagents. executeToolCall does the work for a single call and serves both the
 * main run and runSubagent; the callbacks it is given decide whether its rows and hook records
 * land in the session timeline or inside a subagent's card. Results travel by call position from
 * executeToolCalls to appendToolResults, which turns them into transcript messages. The session
 * can be destroyed or the run replaced while a coroutine is suspended, so the code tests its
 * QPointer first and then the run before it touches members again.
 */
#include "agent/session/AgentSession.h"

#include "agent/mcp/MCPManager.h"
#include "agent/process/HookInput.h"
#include "agent/process/TextTruncation.h"
#include "agent/session/AgentSessionRunState.h"
#include "agent/session/AgentSystemPrompt.h"
#include "agent/session/WithTimeBudget.h"
#include "agent/tools/TaskTool.h"
#include "agent/tools/UseSkillTool.h"
#include "api/Decoding.h"
#include "base/Background.h"
#include "base/Launch.h"
#include "base/Text.h"

#include <QDir>
#include <QPointer>

namespace quorlai {

using namespace runtext;

// A run's tool calls, hooks and subagents, apart from the rest of the run (AgentSessionRun.cpp) so that neither
// source's coroutines make one long compile step.

QCoro::Task<std::vector<std::optional<ToolResult>>> AgentSession::executeToolCalls(RunPtr run, std::vector<ToolCall> calls,
                                                                                     ToolRegistry tools, HookRunner hooks,
                                                                                     ToolContext context) {
    // QPointer turns null when the session object is destroyed, which can happen during any
    // co_await below. Members may be used after a co_await only once self has been tested.
    QPointer<AgentSession> self(this);
    // One slot per call. A slot left empty means the call never ran, and appendToolResults later
    // fills it with a "not run" answer.
    std::vector<std::optional<ToolResult>> results(calls.size());
    std::vector<std::size_t> taskPositions;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name == QLatin1String("task"))
            taskPositions.push_back(i);
    }
    const HookCallback onHook = [this](const HookOutcome& outcome) { appendHookRecords({outcome}); };
    const InvocationCallback onInvocation = [this](const ToolInvocation& invocation) { showToolInvocation(invocation); };
    // Writes to the local results even for an outdated run, but mirrors into run->stepResults only
    // while the run is current. The same position indexes both, and this method never sizes
    // stepResults, so it must already have room for these calls.
    const auto store = [&](std::size_t position, const ToolResult& result) {
        results[position] = result;
        if (isCurrent(run))
            run->stepResults[position] = result;
    };
    // The first "task" call met starts every task of the reply, and later ones are skipped because
    // their slots were dealt with then. With calls read, task, write, task, positions 1 and 3 run
    // together before write at position 2.
    bool tasksDone = false;
    for (std::size_t p = 0; p < calls.size(); ++p) {
        if (run->cancel.isCancelled())
            break;
        if (calls[p].name == QLatin1String("task")) {
            if (tasksDone)
                continue;
            tasksDone = true;
            // Tasks go in batches of at most four, each batch finishing before the next starts.
            // Six tasks run as list indices 0 to 3, then 4 and 5.
            for (std::size_t start = 0; start < taskPositions.size(); start += 4) {
                if (run->cancel.isCancelled())
                    break;
                const std::size_t end = std::min(start + 4, taskPositions.size());
                // A QCoro task starts running as soon as it is created, up to its first
                // suspension, so filling this vector is what makes the batch concurrent. The
                // awaits below only collect the results.
                std::vector<QCoro::Task<ToolResult>> batch;
                for (std::size_t i = start; i < end; ++i)
                    batch.push_back(executeToolCall(run, calls[taskPositions[i]], tools, hooks, context, onHook, onInvocation));
                // Only the first exception is kept, and it is rethrown after the whole batch has
                // been awaited. Throwing at once would lose the results of sibling tasks that
                // still finish.
                std::exception_ptr failure;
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
                // Tested only after the loop, so that the rest of the batch is awaited even when
                // the session is already gone.
                if (!self)
                    throw CancelledError();
            }
            continue;
        }
        // Calls other than tasks run strictly one after another, so a later call sees the effects
        // of an earlier one.
        auto pending = executeToolCall(run, calls[p], tools, hooks, context, onHook, onInvocation);
        ToolResult result = co_await std::move(pending);
        if (!self)
            throw CancelledError();
        store(p, result);
    }
    co_return results;
}

// Runs the hooks in order, each after the one before has ended, and stops at the first that
// blocks. A blocking outcome is therefore the last in the list. Cancellation ends the loop early
// and returns the outcomes so far, which may be none. Recording the outcomes and acting on a block
// is left to the caller.
QCoro::Task<std::vector<HookOutcome>> AgentSession::runHooks(RunPtr run, std::vector<HookDefinition> definitions,
                                                             HookRunner runner, QByteArray input) {
    QPointer<AgentSession> self(this);
    std::vector<HookOutcome> outcomes;
    for (const HookDefinition& hook : definitions) {
        if (run->cancel.isCancelled())
            break;
        HookOutcome outcome = co_await runner.run(hook, input, run->cancel.token());
        if (!self)
            throw CancelledError();
        checkCurrent(run);
        // Stored before the blocking test, so that callers find the blocking outcome in the list.
        outcomes.push_back(outcome);
        if (blocks(outcome))
            break;
    }
    co_return outcomes;
}

// Takes one call through argument parsing, pre-tool hooks, the tool and post-tool hooks, reporting
// its row through onInvocation at the start and again at the end. An unknown tool, bad arguments,
// a blocking hook or a failing tool come back as an error result the model can read; only a lost
// session or run is meant to leave as an exception.
QCoro::Task<ToolResult> AgentSession::executeToolCall(RunPtr run, ToolCall call, ToolRegistry tools, HookRunner hooks,
                                                      ToolContext context, HookCallback onHook,
                                                      InvocationCallback onInvocation) {
    QPointer<AgentSession> self(this);
    // Called after each co_await here. The order matters: checkCurrent is a member call, so self
    // has to be tested before it.
    const auto alive = [&] {
        if (!self)
            throw CancelledError();
        checkCurrent(run);
    };
    // Call ids are unique only within one reply: a row keeps the model's id unless an earlier row of
    // the session has it, so a later call never takes over an earlier call's row or card.
    const QString rowId = call.id.isEmpty() || isRowIdTaken(call.id) ? newIdentifier("call-") : call.id;
    // Claimed before the first co_await, so that a concurrent task whose call has the same id
    // finds it taken and gets a new one.
    m_rowIds.insert(rowId);
    std::optional<JSONValue> parsed;
    QString parseError;
    try {
        parsed = JSONValue::parse(call.arguments);
    } catch (const DecodingError& error) {
        parseError = error.description();
    }
    // Valid arguments are shown as re-serialized JSON, invalid ones as the raw text the model
    // sent.
    ToolInvocation row{rowId, call.name, parsed ? parsed->jsonString() : call.arguments, ToolInvocation::Status::running,
                       {}, {}, {}, {}};
    onInvocation(row);
    // Ends a call whose tool never ran. The row keeps its id, so this report updates the running
    // row instead of adding another.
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
        // The result carries call.id, the model's own id, even if the row was given a new one: the
        // model knows its call only by the id it sent.
        co_return ToolResult{call.id, call.name, QStringLiteral("Error: no tool named '") + call.name + QStringLiteral("' is available."), true};
    }
    if (!parsed) {
        finish(ToolInvocation::Status::failed, QStringLiteral("Failed"), parseError);
        co_return ToolResult{call.id, call.name, parseError, true};
    }
    // Dereferences parsed, so it may be called only after the check above has ruled out invalid
    // arguments.
    const auto hookInput = [&](HookEvent event, std::optional<QString> result) {
        HookInput input;
        input.event = event;
        input.sessionId = hooks.sessionId;
        input.cwd = hooks.projectRoot;
        input.toolName = call.name;
        input.toolInput = *parsed;
        input.toolResult = std::move(result);
        return input.encoded();
    };
    const auto pre = hooks.matchingHooks(HookEvent::preToolUse, call.name);
    if (!pre.empty()) {
        const auto outcomes = co_await runHooks(run, pre, hooks, hookInput(HookEvent::preToolUse, std::nullopt));
        alive();
        // Every outcome is recorded before the blocking test, because that test can return from
        // the method.
        for (const auto& outcome : outcomes)
            onHook(outcome);
        for (const auto& outcome : outcomes) {
            if (!blocks(outcome))
                continue;
            const QString text = QStringLiteral("Blocked by hook ") + quoted(outcome.hook.name) + QStringLiteral(": ") +
                                 text::trimmed(outcome.standardError);
            finish(ToolInvocation::Status::failed, QStringLiteral("Blocked by hook"), text);
            co_return ToolResult{call.id, call.name, text, true};
        }
    }
    // A copy, so that the added key reaches only the tool; post-tool hooks still get the arguments
    // as the model sent them. The key holds the row id rather than the model's id. Arguments that
    // are valid JSON but not an object get no key.
    JSONValue arguments = *parsed;
    if (auto* object = arguments.object())
        (*object)[QStringLiteral("__tool_call_id")] = JSONValue(rowId);
    QString modelText;
    bool isError = false;
    bool denied = false;
    try {
        ToolOutput output = co_await tool->execute(std::move(arguments), context);
        // Should the exception thrown here be caught by a handler below, that handler's own
        // alive() throws again from outside the try, so a lost run is not reported as a failed
        // tool.
        alive();
        row.status = ToolInvocation::Status::succeeded;
        row.summary = output.summary;
        if (output.pendingEdit)
            row.editID = output.pendingEdit->id;
        row.approvalNote = output.approvalNote;
        modelText = output.content;
    } catch (const ToolError& error) {
        alive();
        isError = true;
        modelText = error.errorDescription();
        // A refusal by the user is an error for the model too, but it gets its own row status and
        // skips the post-tool hooks.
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
    // A failed tool still gets its post-tool hooks; a denied or cancelled call does not.
    if (!denied && !run->cancel.isCancelled()) {
        const auto post = hooks.matchingHooks(HookEvent::postToolUse, call.name);
        if (!post.empty()) {
            const auto outcomes = co_await runHooks(run, post, hooks, hookInput(HookEvent::postToolUse, modelText));
            alive();
            for (const auto& outcome : outcomes)
                onHook(outcome);
            // This local hides the blocks() function for the rest of the scope. Post-tool hooks
            // cannot block here: they can only add text, and only when they exit with 0 in time.
            QString blocks;
            for (const auto& outcome : outcomes) {
                if (outcome.exitCode != 0 || outcome.timedOut)
                    continue;
                // The limit of 10240 bytes holds for each hook separately, so several hooks can
                // together add more than that.
                const QString added = truncatedToUTF8Bytes(text::trimmed(outcome.standardOutput), 10240);
                if (!added.isEmpty())
                    blocks += QStringLiteral("\n\n[Hook ") + quoted(outcome.hook.name) + QStringLiteral(" output]\n") + added;
            }
            if (!blocks.isEmpty()) {
                modelText += blocks;
                // Keeps the row's output equal to what the model receives, including the hook
                // text.
                row.output = modelText;
            }
        }
    }
    // The final status set above first becomes visible here, so the row still shows as running
    // while post-tool hooks work.
    onInvocation(row);
    co_return ToolResult{call.id, call.name, modelText, isError};
}

// Adds exactly one tool message for each call, since chat models expect an answer to each call
// they made. If a run stops after the first of three calls, the transcript gets one real result
// and two marked as not run.
void AgentSession::appendToolResults(const std::vector<std::optional<ToolResult>>& results,
                                     const std::vector<ToolCall>& calls) {
    // In the order of the calls: results are matched to calls by position, never by id, since ids
    // may be empty or repeated.
    std::vector<ToolResult> answers;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // The results may be shorter than the calls; missing positions are treated like empty
        // slots.
        if (i < results.size() && results[i])
            answers.push_back(*results[i]);
        else
            answers.push_back(ToolResult{calls[i].id, calls[i].name, notRunStopped, true});
    }
    for (const ToolResult& result : answers) {
        const AgentMessage message{QStringLiteral("tool"), result.content, std::nullopt, result};
        m_transcript.push_back(message);
        m_unpersisted.push_back(message);
    }
}

void AgentSession::appendHookRecords(const std::vector<HookOutcome>& outcomes) {
    for (const auto& outcome : outcomes)
        appendTimelineItem(AgentTimelineItem{HookRunRecord::fromOutcome(outcome)});
}

bool AgentSession::isRowIdTaken(const QString& id) const {
    if (m_rowIds.contains(id))
        return true;
    // Rows of a restored session were made before this object.
    return std::any_of(m_timeline.begin(), m_timeline.end(), [&](const AgentTimelineItem& item) {
        if (item.id() == id)
            return true;
        // Rows of a subagent's own calls are entries within its card, not timeline items, so they
        // have to be searched separately.
        const auto* card = item.as<SubagentRun>();
        return card && std::any_of(card->entries.begin(), card->entries.end(),
                                   [&](const SubagentRun::Entry& entry) { return entryId(entry) == id; });
    });
}

bool AgentSession::hasSubagentItem(const QString& id) const {
    return std::any_of(m_timeline.begin(), m_timeline.end(), [&](const AgentTimelineItem& item) {
        const auto* card = item.as<SubagentRun>();
        return card && card->id == id;
    });
}

// A "task" call is normally shown by the card runSubagent writes, so its plain row is dropped
// while running and whenever a card with that id exists. If the call ends before a card was made,
// say because a hook blocked it, the row is shown so that the failure stays visible.
void AgentSession::showToolInvocation(const ToolInvocation& invocation) {
    if (invocation.name == QLatin1String("task")) {
        if (invocation.status == ToolInvocation::Status::running || hasSubagentItem(invocation.id))
            return;
    }
    upsertTimelineItem(invocation.id, AgentTimelineItem{invocation});
}

// Gives the text a hook adds to the prompt, or nothing if it timed out, exited with a non-zero
// code or printed only whitespace.
std::optional<QString> AgentSession::hookContextBlock(const HookOutcome& outcome) {
    if (outcome.timedOut || outcome.exitCode != 0)
        return std::nullopt;
    const QString text = truncatedToUTF8Bytes(text::trimmed(outcome.standardOutput), 10240);
    if (text.isEmpty())
        return std::nullopt;
    return QStringLiteral("<hook name=") + quoted(outcome.hook.name) + QStringLiteral(" event=") +
           quoted(wireName(outcome.hook.event)) + QStringLiteral(">\n") + text + QStringLiteral("\n</hook>");
}

// Returns false when a hook refuses the prompt, and true when the run may go on. The prompt must
// already be the last user message of m_transcript, because this method edits or removes that
// message.
QCoro::Task<bool> AgentSession::runPromptHooks(RunPtr run, HookRunner runner, QString prompt) {
    QPointer<AgentSession> self(this);
    QStringList contexts;
    const auto input = [&](HookEvent event, std::optional<QString> text) {
        HookInput value;
        value.event = event;
        value.sessionId = runner.sessionId;
        value.cwd = runner.projectRoot;
        value.prompt = std::move(text);
        return value.encoded();
    };
    const auto sessionStart = runner.matchingHooks(HookEvent::sessionStart, std::nullopt);
    if (!m_didRunSessionStartHooks && !sessionStart.empty()) {
        // Raised before the co_await, so that hooks interrupted halfway are not started again by
        // the next prompt. It stays down while no hook matches, so session-start hooks added later
        // still run once.
        m_didRunSessionStartHooks = true;
        const auto outcomes = co_await runHooks(run, sessionStart, runner, input(HookEvent::sessionStart, std::nullopt));
        if (!self)
            throw CancelledError();
        checkCurrent(run);
        appendHookRecords(outcomes);
        // A blocking outcome here does not refuse the prompt. It only keeps runHooks from running
        // the remaining session-start hooks.
        for (const auto& outcome : outcomes)
            if (auto block = hookContextBlock(outcome))
                contexts << *block;
    }
    const auto submit = runner.matchingHooks(HookEvent::userPromptSubmit, std::nullopt);
    if (!submit.empty()) {
        const auto outcomes = co_await runHooks(run, submit, runner, input(HookEvent::userPromptSubmit, prompt));
        if (!self)
            throw CancelledError();
        checkCurrent(run);
        appendHookRecords(outcomes);
        for (const auto& outcome : outcomes) {
            if (!blocks(outcome))
                continue;
            const auto dropLastUser = [](std::vector<AgentMessage>& list) {
                for (auto it = list.rbegin(); it != list.rend(); ++it) {
                    if (it->role == QLatin1String("user")) {
                        // The base() of a reverse iterator points one past its element, hence the
                        // step with std::next. For the last of three messages, it.base() is index
                        // 3 and std::next(it).base() is index 2, the message itself.
                        list.erase(std::next(it).base());
                        return;
                    }
                }
            };
            // The refused prompt leaves both lists, so that later turns built from the transcript
            // do not contain it.
            dropLastUser(m_transcript);
            dropLastUser(m_unpersisted);
            const QString reason = text::trimmed(outcome.standardError);
            const QString text = QStringLiteral("Blocked by hook ") + quoted(outcome.hook.name) +
                                 (reason.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + reason);
            setLastError(text);
            appendNotice(text, true);
            co_return false;
        }
        for (const auto& outcome : outcomes)
            if (auto block = hookContextBlock(outcome))
                contexts << *block;
    }
    if (!contexts.isEmpty()) {
        // Session-start blocks come before prompt blocks. They are appended to the user's message
        // instead of forming a message of their own.
        const QString added = QStringLiteral("\n\n") + contexts.join(QStringLiteral("\n\n"));
        const auto lastUser = [](std::vector<AgentMessage>& list) -> AgentMessage* {
            for (auto it = list.rbegin(); it != list.rend(); ++it)
                if (it->role == QLatin1String("user"))
                    return &*it;
            return nullptr;
        };
        if (AgentMessage* message = lastUser(m_transcript)) {
            message->content += added;
            // Copies the finished content instead of appending again, so that both lists hold the
            // same text.
            if (AgentMessage* pending = lastUser(m_unpersisted))
                pending->content = message->content;
        }
    }
    co_return true;
}

// Returns the text with which the run should continue, or nothing if it may end. Only the first
// blocking hook counts.
QCoro::Task<std::optional<QString>> AgentSession::runStopHooks(RunPtr run, HookRunner runner, int continuations) {
    QPointer<AgentSession> self(this);
    const auto stopHooks = runner.matchingHooks(HookEvent::stop, std::nullopt);
    if (stopHooks.empty() || run->cancel.isCancelled())
        co_return std::nullopt;
    HookInput input;
    input.event = HookEvent::stop;
    input.sessionId = runner.sessionId;
    input.cwd = runner.projectRoot;
    const auto outcomes = co_await runHooks(run, stopHooks, runner, input.encoded());
    if (!self)
        throw CancelledError();
    checkCurrent(run);
    appendHookRecords(outcomes);
    for (const auto& outcome : outcomes) {
        if (!blocks(outcome))
            continue;
        // The caller passes how many continuations the run has had. Values 0, 1 and 2 allow
        // another, which makes three; at 3 the request is answered with a notice and the run ends,
        // so a hook that always blocks cannot keep it going forever.
        if (continuations > 2) {
            appendNotice(QStringLiteral("Stop hook ") + quoted(outcome.hook.name) +
                             QStringLiteral(" asked to keep going again; ignored after 3 continuations in this run."),
                         false);
            co_return std::nullopt;
        }
        const QString reason = text::trimmed(outcome.standardError);
        co_return reason.isEmpty()
            ? QStringLiteral("The Stop hook ") + quoted(outcome.hook.name) + QStringLiteral(" asked you to continue.")
            : reason;
    }
    co_return std::nullopt;
}

// Keeps the registry's order, not that of the agent's list. No agent or no list means no
// restriction, whereas an empty list leaves no tools at all.
ToolRegistry AgentSession::narrowed(const ToolRegistry& registry, const std::optional<CustomAgent>& agent) {
    if (!agent || !agent->tools)
        return registry;
    std::vector<std::shared_ptr<AgentTool>> kept;
    for (const auto& tool : registry.orderedTools()) {
        const QString name = tool->name();
        for (const QString& entry : *agent->tools) {
            // Only a trailing star is special: "run_*" keeps every tool whose name starts with
            // "run_", and "*" alone keeps all of them. Other entries must equal the name exactly.
            const bool matches = entry.endsWith(QLatin1Char('*')) ? name.startsWith(entry.chopped(1)) : entry == name;
            if (matches) {
                kept.push_back(tool);
                // Without this, a tool matched by two entries would be added twice.
                break;
            }
        }
    }
    return ToolRegistry(kept);
}

// Gathers every tool the run could offer, narrows them to the agent's list and then applies the
// tool limit. Narrowing comes first, so that tools the agent may not use do not take up places
// under the limit.
QCoro::Task<ToolRegistry> AgentSession::prepareToolRegistry(ProjectConfig config, std::optional<CustomAgent> agent,
                                                            bool allowTask, WorkspaceScope scope) {
    std::vector<std::shared_ptr<AgentTool>> candidates = m_registry.orderedTools();
    if (!config.skills.empty())
        candidates.push_back(std::make_shared<UseSkillTool>(config.skills, scope.root()));
    // runSubagent passes false for allowTask, so a subagent cannot start further subagents.
    if (allowTask && m_subagentsEnabled) {
        QStringList names;
        for (const CustomAgent& custom : config.agents)
            names << custom.name;
        candidates.push_back(std::make_shared<TaskTool>(names));
    }
    if (std::shared_ptr<MCPManager> manager = mcpManager()) {
        for (auto& adapter : manager->toolAdapters())
            candidates.push_back(std::move(adapter));
    }
    ToolRegistry registry = narrowed(ToolRegistry(candidates), agent);
    auto ordered = registry.orderedTools();
    if (ordered.size() > std::size_t(toolLimit)) {
        ordered.resize(toolLimit);
        registry = ToolRegistry(ordered);
    }
    co_return registry;
}

// Runs a separate conversation with the model until it replies without tool calls, reaches the
// step limit or fails. It shares the parent run's cancellation, budget and cost. The parent model
// gets only the final report as tool output, while the steps in between appear in the card.
QCoro::Task<ToolOutput> AgentSession::runSubagent(SubagentRequest request) {
    QPointer<AgentSession> self(this);
    // Both the run and its environment are copied before the first co_await, because the members
    // may change while this coroutine is suspended.
    RunPtr run = m_run;
    if (!m_activeRun || !run)
        throw ToolError::failed(QStringLiteral("No agent run is in progress."));
    const RunEnvironment environment = *m_activeRun;
    std::optional<CustomAgent> agent;
    if (request.agent) {
        for (const CustomAgent& candidate : environment.config.agents) {
            if (candidate.name == *request.agent) {
                agent = candidate;
                break;
            }
        }
        if (!agent)
            throw ToolError::invalidArgument(QStringLiteral("agent"),
                                             QStringLiteral("no custom agent named '") + *request.agent + QStringLiteral("'."));
    }
    // The request's model wins over the custom agent's, and that over the parent run's.
    const QString model = request.model ? *request.model : (agent && agent->model ? *agent->model : environment.model);
    // Narrowed by the parent run's agent here and by the subagent's own list below, so a subagent
    // never gets a tool its parent's agent is denied.
    ToolRegistry tools = co_await prepareToolRegistry(environment.config, environment.agent, false, environment.scope);
    if (!self)
        throw CancelledError();
    checkCurrent(run);
    if (agent && agent->tools)
        tools = narrowed(tools, agent);
    AgentPromptProject project;
    project.instructions = environment.config.instructions.includedFiles();
    // Skills are listed in the prompt only if the tool that loads them survived the narrowing.
    if (tools.tool(QStringLiteral("use_skill")))
        project.skills = environment.config.skills;
    project.agent = agent;
    project.isSubagent = true;
    const QString systemPrompt = assembleSystemPrompt(QDir(environment.scope.root()).dirName(),
                                                      bool(tools.tool(QStringLiteral("run_command"))),
                                                      bool(tools.tool(QStringLiteral("update_plan"))), project);
    const ToolContext context = makeToolContext(run, environment.scope, environment.config, true, request.description);

    SubagentRun card;
    card.id = request.callId;
    card.subagentId = QStringLiteral("sub-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    card.label = request.description;
    card.agentName = agent ? std::optional(agent->name) : std::nullopt;
    card.model = model;
    // Puts a copy of the whole card into the timeline under its fixed id, so each write replaces
    // the one before. It uses this, which is why the catch block below tests self before calling
    // it.
    const auto writeCard = [this, &card, run] {
        if (isCurrent(run))
            upsertTimelineItem(card.id, AgentTimelineItem{card});
    };
    writeCard();
    // The subagent starts with the request's prompt alone and sees nothing of the parent's
    // conversation.
    std::vector<AgentMessage> transcript{AgentMessage::user(request.prompt)};
    QString lastText;
    QString finalText;
    bool atLimit = false;
    try {
        for (;;) {
            if (run->cancel.isCancelled())
                throw CancelledError();
            if (auto spent = budgetSpent())
                throw *spent;
            // Tested before the step is counted, so exactly subagentStepLimit model turns can run.
            // The last non-empty text then serves as the report.
            if (card.steps >= subagentStepLimit) {
                atLimit = true;
                finalText = lastText;
                break;
            }
            card.steps += 1;
            writeCard();
            AgentTurnRequest turn = turnRequest(environment.conversationId, model, transcript, tools, systemPrompt);
            turn.subagentId = card.subagentId;
            // A new id per step gives each turn its own text entry, while updates within the turn
            // reuse that entry.
            const QString textId = newIdentifier("sub-text-");
            TextCallback onText = [&](const QString& text) {
                card.upsertEntry(SubagentRun::TextEntry{textId, text});
                writeCard();
            };
            UsageCallback onUsage = [&](const AgentUsage& usage) {
                card.cost += usage.turnCost;
                // A reported run total is taken only if it is higher, since parallel subagents may
                // report out of order: with 0.50 stored, a total of 0.45 changes nothing. Without
                // a total the turn's cost is added, so 0.02 gives 0.52.
                if (isCurrent(run))
                    setRunCost(usage.runCost ? std::max(m_runCost, *usage.runCost) : m_runCost + usage.turnCost);
                writeCard();
            };
            auto pending = runModelTurn(run, std::move(turn), std::move(onText), std::move(onUsage));
            auto reply = co_await std::move(pending);
            if (!self)
                throw CancelledError();
            checkCurrent(run);
            // The assistant message has to precede the tool messages that answer its calls.
            transcript.push_back(AgentMessage{QStringLiteral("assistant"), reply.first,
                                              reply.second.empty() ? std::nullopt : std::optional(reply.second), std::nullopt});
            if (reply.second.empty()) {
                finalText = reply.first.isEmpty() ? lastText : reply.first;
                break;
            }
            std::vector<std::optional<ToolResult>> results(reply.second.size());
            for (std::size_t i = 0; i < reply.second.size(); ++i) {
                if (run->cancel.isCancelled())
                    break;
                // These callbacks send hook records and tool rows into the card, where the main
                // run's go to the session timeline.
                HookCallback onHook = [&](const HookOutcome& outcome) {
                    card.upsertEntry(HookRunRecord::fromOutcome(outcome));
                    writeCard();
                };
                InvocationCallback onInvocation = [&](const ToolInvocation& invocation) {
                    card.upsertEntry(invocation);
                    writeCard();
                };
                auto call = executeToolCall(run, reply.second[i], tools, environment.hooks, context, std::move(onHook),
                                            std::move(onInvocation));
                ToolResult result = co_await std::move(call);
                results[i] = std::move(result);
                if (!self)
                    throw CancelledError();
            }
            for (std::size_t i = 0; i < reply.second.size(); ++i) {
                const ToolResult result = results[i].value_or(
                    ToolResult{reply.second[i].id, reply.second[i].name, notRunStopped, true});
                transcript.push_back(AgentMessage{QStringLiteral("tool"), result.content, std::nullopt, result});
            }
            co_await publishPendingEdits(run);
            if (!self)
                throw CancelledError();
            if (run->cancel.isCancelled())
                throw CancelledError();
            // Remembered for two cases: a final reply without text, and a stop at the step limit.
            if (!reply.first.isEmpty())
                lastText = reply.first;
        }
    } catch (...) {
        const auto error = std::current_exception();
        bool cancelled = false;
        // Rethrowing inside a nested try is how the caught exception's type is found out; the
        // outer exception stays the current one, so the bare throw below still passes it on.
        try {
            std::rethrow_exception(error);
        } catch (const CancelledError&) {
            cancelled = true;
        } catch (...) {
        }
        if (self) {
            card.status = ToolInvocation::Status::failed;
            card.result = cancelled ? QStringLiteral("Stopped.") : describe(error);
            writeCard();
        }
        // Cancellation goes on unchanged so that callers can recognize it. Other errors become a
        // ToolError, which executeToolCall turns into an error result.
        if (cancelled)
            throw;
        throw ToolError::failed(QStringLiteral("Subagent \u201C") + request.description + QStringLiteral("\u201D failed: ") +
                                describe(error));
    }
    // Stopping at the step limit counts as success too; only the report's header tells the
    // difference.
    card.status = ToolInvocation::Status::succeeded;
    card.result = finalText.isEmpty() ? QStringLiteral("(The subagent finished without a final message.)") : finalText;
    writeCard();
    const QString cost = QString::asprintf("%.2f", card.cost);
    QString header = QStringLiteral("[Subagent \u201C") + request.description + QStringLiteral("\u201D: ") +
                     QString::number(card.steps) + QStringLiteral(" step") +
                     (card.steps == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(", ") + cost +
                     QStringLiteral(" credits");
    if (atLimit)
        header += QStringLiteral(", stopped at the %1-step limit").arg(subagentStepLimit);
    header += QStringLiteral("]");
    QString body = finalText.isEmpty() ? QStringLiteral("(no final message)") : finalText;
    // Measured in UTF-8 bytes, not in QString characters, and without the header. 20480 bytes are
    // the 20 KB named in the note.
    if (body.toUtf8().size() > 20480)
        body = truncatedToUTF8Bytes(body, 20480) + QStringLiteral("\n\u2026 report truncated at 20 KB.");
    ToolOutput output;
    output.content = header + QStringLiteral("\n") + body;
    output.summary = QString::number(card.steps) + QStringLiteral(" steps \u00B7 ") + cost + QStringLiteral(" credits");
    co_return output;
}

} // namespace quorlai
