/*
 * Turns run statuses, task states and tasks into the text and JSON they are saved as, and back,
 * and picks the one badge that stands for several. Both text readers search by writing out each
 * candidate and comparing, so each word is spelled in one place. Reading a task builds on them: an
 * id that is not an integer or a state that is not known throws DecodingError.
 */
#include "agent/session/AgentRunStatus.h"

#include "api/LenientDecoding.h"

namespace quorlai {

QString textValue(AgentRunStatus status) {
    switch (status) {
    case AgentRunStatus::idle:
        return QStringLiteral("idle");
    case AgentRunStatus::running:
        return QStringLiteral("running");
    case AgentRunStatus::succeeded:
        return QStringLiteral("succeeded");
    case AgentRunStatus::failed:
        return QStringLiteral("failed");
    case AgentRunStatus::stopped:
        return QStringLiteral("stopped");
    }
    return {};
}

std::optional<AgentRunStatus> agentRunStatusFromText(const QString& text) {
    // A status left out of this list could be written but never read back, so a new enumerator
    // belongs here as well as in textValue.
    for (AgentRunStatus status : {AgentRunStatus::idle, AgentRunStatus::running, AgentRunStatus::succeeded,
                                  AgentRunStatus::failed, AgentRunStatus::stopped}) {
        if (textValue(status) == text)
            return status;
    }
    return std::nullopt;
}

namespace {

int priority(AgentStatusBadge badge) {
    switch (badge) {
    case AgentStatusBadge::needsAttention:
        return 5;
    case AgentStatusBadge::failed:
        return 4;
    case AgentStatusBadge::running:
        return 3;
    case AgentStatusBadge::stopped:
        return 2;
    case AgentStatusBadge::succeeded:
        return 1;
    }
    // Reached only by a value outside the enumeration; it ranks below every real badge.
    return 0;
}

} // namespace

std::optional<AgentStatusBadge> combined(const std::vector<AgentStatusBadge>& badges) {
    if (badges.empty())
        return std::nullopt;
    AgentStatusBadge best = badges.front();
    for (AgentStatusBadge badge : badges) {
        // Strictly greater, so the first of equals stays. For {running, failed, succeeded}, best
        // starts at running (3), moves to failed (4) and stays there, as succeeded is only 1.
        if (priority(badge) > priority(best))
            best = badge;
    }
    return best;
}

std::optional<AgentTask::State> agentTaskStateFromText(const QString& text) {
    for (AgentTask::State state :
         {AgentTask::State::pending, AgentTask::State::inProgress, AgentTask::State::completed}) {
        if (AgentTask::wireWord(state) == text)
            return state;
    }
    return std::nullopt;
}

nlohmann::json toJson(const AgentTask& task) {
    return nlohmann::json{{"id", task.id},
                          {"title", task.title.toStdString()},
                          {"state", AgentTask::wireWord(task.state).toStdString()}};
}

AgentTask agentTaskFromJson(const nlohmann::json& json) {
    decode::requireObject(json);
    AgentTask task;
    const nlohmann::json* id = decode::field(json, "id");
    // Only a JSON integer passes: 2 is taken, while 2.5 and "2" throw.
    if (!id || !id->is_number_integer())
        throw DecodingError("Expected Int value for key \"id\".");
    task.id = id->get<int>();
    task.title = decode::requiredText(json, "title");
    const auto state = agentTaskStateFromText(decode::requiredText(json, "state"));
    if (!state)
        throw DecodingError("Cannot initialize State from invalid String value for key \"state\".");
    task.state = *state;
    return task;
}

} // namespace quorlai
