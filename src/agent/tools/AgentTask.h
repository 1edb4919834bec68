#pragma once

#include <QString>
#include <optional>

namespace quorlai {

// One task of the agent's plan.
struct AgentTask {
    enum class State { pending, inProgress, completed };

    int id = 0; // 1-based position in the plan
    QString title;
    State state = State::pending;

    // Lenient reading of a status word; anything unknown (or absent) is pending.
    static State stateFromStatus(const std::optional<QString>& status);
    // "pending", "in_progress", "completed".
    static QString wireWord(State state);

    friend bool operator==(const AgentTask&, const AgentTask&) = default;
};

} // namespace quorlai
