/*
 * Ties the parts of one coding session together: a prompt enters through send() or the queue, is
 * added to the conversation and starts the run loop, which reports status and plan back through
 * callbacks. The parts live in one Parts object and reach each other through callbacks set up
 * there, while their signals are passed on as the session's own activity and persistence signals.
 * makeSnapshot() and restore() carry the session's state to its saved form and back. reset()
 * empties the conversation but leaves the session usable for a new one.
 */
#include "agent/session/AgentSession.h"

#include "agent/config/CodeSettingKeys.h"
#include "agent/config/ProjectConfigLoader.h"
#include "agent/session/AgentConversation.h"
#include "agent/session/AgentRunLoop.h"
#include "agent/session/ApprovalQueue.h"
#include "agent/session/ProjectContext.h"
#include "agent/session/PromptQueue.h"
#include "agent/session/SavedList.h"
#include "agent/session/SessionState.h"
#include "agent/session/WorktreeController.h"
#include "agent/tools/ReadOnlyCommandClassifier.h"
#include "base/Launch.h"
#include "base/Text.h"
#include "start/UserDefaults.h"

#include <cmath>

namespace quorlai {

AgentSession::Defaults AgentSession::Defaults::fromUserDefaults() {
    // The values are matched by position, so they must stay in the order in which Defaults
    // declares its fields.
    return {UserDefaults::value(codekeys::sandboxCommands),
            UserDefaults::value(codekeys::sandboxAllowNetwork),
            UserDefaults::value(codekeys::assistedApprovals), UserDefaults::value(codekeys::useWorktree)};
}

// The parts, in the order they are built; the run loop last, so that its runs end before the parts
// they use go.
struct AgentSession::Parts {
    // Members are built in the order of their declaration below. Some callbacks given to an early
    // part reach a later one, as git's do with project and runner, so no part may call them before
    // the whole of Parts is built.
    Parts(AgentSession& session, AgentService* service, ToolRegistry tools,
          std::optional<WorkspaceScope> scope, const QString& title,
          std::shared_ptr<AgentRunAnalytics> analytics, ProjectConfigLoader projectLoader,
          ProjectTrustStore* trustStore, SnapshotStoreRegistry& snapshotStores, bool subagentsEnabled,
          const Defaults& switches)
        : state(std::move(scope), title,
                {.sandboxCommands = switches.sandboxCommands,
                 .sandboxAllowNetwork = switches.sandboxAllowNetwork,
                 .assistedApprovals = switches.assistedApprovals,
                 .useWorktree = switches.useWorktree}),
          registry(std::move(tools)),
          git(state,
              {.key = upperUuid(session.id()),
               .dataDirectory = session.dataDirectory(),
               .isRunning = [this] { return runner.isRunning(); },
               .checkpointBudgetSeconds = [&session] { return session.checkpointBudgetSeconds; },
               .appendNotice = [this](const QString& text,
                                      bool isError) { conversation.appendNotice(text, isError); },
               .setRunActivity = [this](const QString& text) { project.setRunActivity(text); },
               .folderChanged = [this] { return project.followFolder(); },
               .otherSessionRunsIn =
                   [&session](const QString& folder) {
                       // Without a check installed, the answer is that no other session runs in
                       // the folder.
                       return session.otherRunningSessionCheck &&
                              session.otherRunningSessionCheck(folder, &session);
                   }},
              snapshotStores),
          approvals(state,
                    [&session](const QString& command, const QString& folder) {
                        return session.isReadOnlyCommandRequest(command, folder);
                    }),
          project(std::move(projectLoader), trustStore, state,
                  {.effectiveScope = [this] { return git.effectiveScope(); },
                   .appendNotice = [this](const QString& text,
                                          bool isError) { conversation.appendNotice(text, isError); },
                   .extraWritableRoots = [this] { return git.extraWritableRoots(); }}),
          runner({.state = state,
                  .conversation = conversation,
                  .approvals = approvals,
                  .project = project,
                  .git = git},
                 {.key = upperUuid(session.id()),
                  .service = service,
                  .registry = registry,
                  .subagentsEnabled = subagentsEnabled,
                  .analytics = analytics ? std::move(analytics) : AgentRunAnalytics::none(),
                  .setStatus = [&session](AgentRunStatus status) { session.setStatus(status); },
                  .recordPlan =
                      [&session](std::vector<AgentTask> tasks) { session.recordPlan(std::move(tasks)); },
                  .runNextQueuedPrompt = [&session] { return session.runNextQueuedPrompt(); }}) {}

    // First, because git, approvals, project and runner are all handed a reference to it and must
    // be destroyed before it.
    SessionState state;
    ToolRegistry registry;
    PromptQueue prompts;
    AgentConversation conversation;
    WorktreeController git;
    ApprovalQueue approvals;
    ProjectContext project;
    AgentRunLoop runner;
};

AgentSession::AgentSession(QUuid id, AgentService* service, ToolRegistry registry,
                           std::optional<WorkspaceScope> scope, QString title,
                           std::shared_ptr<AgentRunAnalytics> analytics, ProjectConfigLoader projectLoader,
                           ProjectTrustStore* trustStore, SnapshotStoreRegistry& snapshotStores,
                           bool subagentsEnabled, QString dataDirectory, std::optional<Defaults> defaults,
                           QObject* parent)
    : QObject(parent), m_id(id), m_placeholderTitle(title), m_dataDirectory(std::move(dataDirectory)) {
    // Built in the body, once m_id and m_dataDirectory are set, because the Parts constructor
    // reads both through the session. m_parts is still null during that time, so nothing called
    // from there may use the accessors below.
    m_parts =
        std::make_unique<Parts>(*this, service, std::move(registry), std::move(scope), title,
                                std::move(analytics), std::move(projectLoader), trustStore, snapshotStores,
                                subagentsEnabled, defaults.value_or(Defaults::fromUserDefaults()));
    // What the session announces of its parts as a whole: activity (the sidebar's badges) and changes
    // worth saving.
    connect(&m_parts->state, &SessionState::switchesChanged, this, &AgentSession::persistenceDidChange);
    // The queue counts as both: its change is announced as activity, and its prompts are part of
    // the snapshot.
    connect(&m_parts->prompts, &PromptQueue::changed, this, &AgentSession::activityDidChange);
    connect(&m_parts->prompts, &PromptQueue::changed, this, &AgentSession::persistenceDidChange);
    // Activity only: makeSnapshot() takes nothing from the approval queue.
    connect(&m_parts->approvals, &ApprovalQueue::presenceChanged, this, &AgentSession::activityDidChange);
    connect(&m_parts->git, &WorktreeController::persistenceDidChange, this,
            &AgentSession::persistenceDidChange);
    connect(&m_parts->project, &ProjectContext::persistenceDidChange, this,
            &AgentSession::persistenceDidChange);
    connect(&m_parts->runner, &AgentRunLoop::activityDidChange, this, &AgentSession::activityDidChange);
    connect(&m_parts->runner, &AgentRunLoop::persistenceDidChange, this, &AgentSession::persistenceDidChange);
}

// Defined here, where Parts is a complete type, as the unique_ptr needs in order to delete it.
AgentSession::~AgentSession() = default;

SessionState& AgentSession::state() const {
    return m_parts->state;
}
AgentConversation& AgentSession::conversation() const {
    return m_parts->conversation;
}
AgentRunLoop& AgentSession::runner() const {
    return m_parts->runner;
}
WorktreeController& AgentSession::git() const {
    return m_parts->git;
}
ApprovalQueue& AgentSession::approvals() const {
    return m_parts->approvals;
}
PromptQueue& AgentSession::prompts() const {
    return m_parts->prompts;
}
ProjectContext& AgentSession::project() const {
    return m_parts->project;
}
const ToolRegistry& AgentSession::registry() const {
    return m_parts->registry;
}

// Setters and their announcements.

void AgentSession::setDraft(const QString& draft) {
    if (m_draft == draft)
        return;
    m_draft = draft;
    Q_EMIT draftChanged();
}

void AgentSession::setStatus(AgentRunStatus status) {
    if (m_status == status)
        return;
    // Stored before the signals go out, so that a slot reading the session sees the new status. An
    // unchanged status announces nothing.
    m_status = status;
    Q_EMIT statusChanged();
    Q_EMIT activityDidChange();
    Q_EMIT persistenceDidChange();
}

// Derived values.

std::optional<AgentStatusBadge> AgentSession::statusBadge() const {
    // A waiting approval outranks the status: a session that is running but waits for an answer
    // shows needsAttention.
    if (approvals().pending())
        return AgentStatusBadge::needsAttention;
    switch (m_status) {
    case AgentRunStatus::idle:
        return std::nullopt;
    case AgentRunStatus::running:
        return AgentStatusBadge::running;
    case AgentRunStatus::succeeded:
        return AgentStatusBadge::succeeded;
    case AgentRunStatus::failed:
        return AgentStatusBadge::failed;
    case AgentRunStatus::stopped:
        return AgentStatusBadge::stopped;
    }
    return std::nullopt;
}

bool AgentSession::canToggleWorktree() const {
    // The choice is open only before the first message and while no worktree exists. As long as it
    // is not known whether the project is a Git repository, it counts as one.
    return !git().worktree() && conversation().transcript().empty() && !runner().isRunning() &&
           git().projectIsGitRepo().value_or(true);
}

void AgentSession::shutdown() {
    // The run is stopped first, so that it is not still going when the project's servers are
    // stopped.
    runner().stop();
    project().stopMCPServers();
}

// Notices.

void AgentSession::reportFailure(const QString& message) {
    // The error is stored before the status changes, so a slot of statusChanged already finds the
    // message.
    state().setLastError(message);
    setStatus(AgentRunStatus::failed);
    conversation().appendNotice(message, true);
}

// Prompt queue and run control.

void AgentSession::send(const QString& prompt, qint64 conversationId, const QString& model,
                        const WorkspaceScope& scope, const QString& source) {
    // The first prompt gives the session its scope if it has none; later prompts leave it as it
    // is.
    if (!state().scope())
        state().setScope(scope);
    if (m_conversationId != conversationId) {
        m_conversationId = conversationId;
        Q_EMIT conversationIdChanged();
    }
    // Only a title that is still the placeholder is replaced, so a title set in another way
    // survives further prompts.
    if (state().title() == m_placeholderTitle)
        state().setTitle(AgentConversation::titleFromPrompt(prompt));
    state().setLastError(std::nullopt);
    // The plan and the last error belong to the previous prompt and are cleared before the new one
    // starts.
    conversation().setTasks({});
    conversation().appendTimelineItem(
        AgentTimelineItem{AgentTimelineItem::UserPrompt{newIdentifier("user-"), prompt}});
    const AgentMessage message = AgentMessage::user(prompt);
    conversation().appendMessage(message);
    // Kept so that continueRun() can go on with the same model, also after a restore.
    m_lastModel = model;
    // Counted after the message was appended, so a size of 1 means that this prompt opens the
    // conversation.
    const bool first = conversation().transcript().size() == 1;
    runner().start(prompt, first, scope, conversationId, model, source);
}

bool AgentSession::runNextQueuedPrompt() {
    // Returns true only if a prompt was started. A pending approval holds the queue back, and a
    // session that has no conversation or scope yet can't start from it.
    if (runner().isRunning() || approvals().pending() || prompts().prompts().empty() || !m_conversationId ||
        !state().scope())
        return false;
    // Taken out of the queue before it is sent, so the same prompt is not started twice. The
    // dereference relies on the check above that the queue is not empty.
    const QueuedPrompt next = *prompts().takeNext();
    // Each queued prompt runs with the model stored with it, not with the last one used.
    send(next.text, *m_conversationId, next.model, *state().scope(), QStringLiteral("queue"));
    return true;
}

void AgentSession::continueRun() {
    // Does nothing unless there is an interrupted run to take up, with a transcript, a
    // conversation, a scope and a model. No user message is added: the run resumes on the
    // transcript as it stands.
    if (runner().isRunning() || !runner().canContinue() || conversation().transcript().empty() ||
        !m_conversationId || !state().scope() || !m_lastModel)
        return;
    state().setLastError(std::nullopt);
    // The effective scope is preferred, and the session's own scope serves when there is none.
    runner().resume(git().effectiveScope().value_or(*state().scope()), *m_conversationId, *m_lastModel);
}

void AgentSession::reset() {
    // Stopped before anything is cleared, so that the run does not go on working with a
    // conversation being emptied.
    runner().stop();
    conversation().setTimeline({});
    conversation().clearMessages();
    git().setPendingEdits({});
    conversation().setTasks({});
    prompts().clear();
    runner().reset();
    state().setLastError(std::nullopt);
    runner().setCanContinue(false);
    setStatus(AgentRunStatus::idle);
    m_lastModel.reset();
    if (m_conversationId) {
        m_conversationId.reset();
        Q_EMIT conversationIdChanged();
    }
    // Back to the placeholder, so that the next send() derives a title from its prompt again.
    state().setTitle(m_placeholderTitle);
    approvals().forgetAlwaysAllowed();
    // A new holder of edits: a late edit of the retired run lands in the old one, never in this conversation.
    git().renewCheckpoints();
    // Announced here for the whole reset, since some changes, such as dropping m_lastModel, emit
    // nothing themselves.
    Q_EMIT persistenceDidChange();
}

// Approvals.

bool AgentSession::isReadOnlyCommandRequest(const QString& command, const QString& workingDirectory) const {
    const auto scope = git().effectiveScope();
    // Without a scope there is no root to judge the command against, so it does not count as
    // read-only.
    return scope && isReadOnlyCommand(command, scope->root(), workingDirectory);
}

// Plan.

void AgentSession::recordPlan(std::vector<AgentTask> tasks) {
    conversation().setTasks(std::move(tasks));
    // The session announces the change itself, because the plan is part of the snapshot.
    Q_EMIT persistenceDidChange();
}

// Persistence.

std::optional<CodingSessionSnapshot> AgentSession::makeSnapshot() const {
    // A snapshot is filed with its project path, so a session without a scope has nothing to save.
    if (!state().scope())
        return std::nullopt;
    CodingSessionSnapshot snapshot;
    snapshot.id = m_id;
    snapshot.projectPath = state().scope()->root();
    snapshot.title = state().title();
    snapshot.placeholderTitle = m_placeholderTitle;
    snapshot.conversationId = m_conversationId;
    snapshot.draft = m_draft;
    // The conversation writes its own share into the snapshot; the plan is added separately below.
    conversation().save(snapshot);
    for (const auto& task : conversation().tasks())
        snapshot.tasks.push_back(toJson(task));
    for (const auto& prompt : prompts().prompts())
        snapshot.queuedPrompts.push_back(toJson(prompt));
    snapshot.runCost = runner().runCost();
    // Saved as words, which restore() reads back with the matching FromText functions; renaming a
    // word would make older snapshots fall back to the default.
    snapshot.status = textValue(m_status);
    snapshot.permissionMode = textValue(state().permissionMode());
    snapshot.budgetCredits = runner().budgetCredits();
    snapshot.lastModel = m_lastModel;
    snapshot.updatedAt = QDateTime::currentDateTimeUtc();
    snapshot.selectedAgent = project().selectedAgentName();
    snapshot.sandbox = state().sandbox();
    snapshot.assistedApprovals = state().assistedApprovals();
    snapshot.useWorktree = state().useWorktree();
    snapshot.worktree = git().worktree();
    for (const auto& edit : git().pendingEdits())
        snapshot.pendingEdits.push_back(toJson(edit));
    return snapshot;
}

void AgentSession::restore(const CodingSessionSnapshot& snapshot) {
    // Title and placeholder are restored as a pair: if they are equal, the session is still
    // unnamed and the next send() gives it a title.
    state().setTitle(snapshot.title);
    m_placeholderTitle = snapshot.placeholderTitle;
    if (m_conversationId != snapshot.conversationId) {
        m_conversationId = snapshot.conversationId;
        Q_EMIT conversationIdChanged();
    }
    // The setters announce changes as usual, so a restore can itself emit draftChanged,
    // statusChanged and persistenceDidChange.
    setDraft(snapshot.draft);
    conversation().setTasks(readAll<AgentTask>(snapshot.tasks, agentTaskFromJson));
    prompts().setPrompts(readAll<QueuedPrompt>(snapshot.queuedPrompts, queuedPromptFromJson));
    runner().setRunCost(snapshot.runCost);
    // A mode that is not recognised falls back to acceptEdits.
    state().setPermissionMode(
        agentPermissionModeFromText(snapshot.permissionMode).value_or(AgentPermissionMode::acceptEdits));
    // A budget that is missing, zero, negative or not finite is ignored, and the run loop keeps
    // the one it has.
    if (snapshot.budgetCredits && std::isfinite(*snapshot.budgetCredits) && *snapshot.budgetCredits > 0)
        runner().setBudgetCredits(snapshot.budgetCredits);
    m_lastModel = snapshot.lastModel;
    project().setSelectedAgentName(snapshot.selectedAgent);
    // A snapshot without sandbox settings gets the sandbox off and the network allowed, whatever
    // the user's current defaults are. The missing switches below likewise become false.
    state().setSandboxCommands(snapshot.sandbox ? snapshot.sandbox->enabled : false);
    state().setSandboxAllowNetwork(snapshot.sandbox ? snapshot.sandbox->allowNetwork : true);
    state().setAssistedApprovals(snapshot.assistedApprovals.value_or(false));
    state().setUseWorktree(snapshot.useWorktree.value_or(false));
    conversation().restore(snapshot);
    git().restore(snapshot);
    // No run survives a restart of the session, so "running" is restored as stopped. "failed"
    // stays failed, and a word that is not known, such as "paused", becomes idle.
    setStatus(agentRunStatusFromText(snapshot.status)
                  .transform([](AgentRunStatus status) {
                      return status == AgentRunStatus::running ? AgentRunStatus::stopped : status;
                  })
                  .value_or(AgentRunStatus::idle));
    // Must come after conversation().restore(), as it looks at the restored transcript. If the
    // last message is a tool's result, the model has not answered it yet: user, assistant, tool
    // can be continued, while user, assistant can't. The model must be known too, because
    // continueRun() needs it.
    runner().setCanContinue(!conversation().transcript().empty() &&
                            conversation().transcript().back().role == QLatin1String("tool") && m_lastModel);
}

} // namespace quorlai
