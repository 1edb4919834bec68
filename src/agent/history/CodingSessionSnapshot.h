#pragma once

#include "agent/config/CommandSandboxSettings.h"
#include "agent/history/WorktreeSessionState.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace quorlai {

// The saved form of one coding session. The nested records of the agent session (timeline items,
// transcript messages, plan tasks, queued prompts) are kept as their own JSON; the archive only
// shortens tool outputs in the timeline.
struct CodingSessionSnapshot {
    QUuid id;
    QString projectPath;
    QString title;
    QString placeholderTitle;
    std::optional<qint64> conversationId;
    QString draft;
    std::vector<nlohmann::json> timeline;
    std::vector<nlohmann::json> transcript;
    std::vector<nlohmann::json> tasks;
    std::vector<nlohmann::json> queuedPrompts;
    double runCost = 0;
    QString status = QStringLiteral("idle");        // idle, running, succeeded, failed, stopped
    QString permissionMode = QStringLiteral("ask"); // ask, acceptEdits, fullAuto
    std::optional<double> budgetCredits;
    std::optional<QString> lastModel;
    QDateTime updatedAt;
    std::optional<QString> selectedAgent;
    std::optional<CommandSandboxSettings> sandbox;
    std::optional<bool> assistedApprovals;
    std::optional<bool> useWorktree;
    std::optional<WorktreeSessionState> worktree;
    // The changes the user has not reviewed yet; left out of the file when there are none.
    std::vector<nlohmann::json> pendingEdits;

    bool operator==(const CodingSessionSnapshot&) const = default;

    static constexpr qsizetype maxToolOutput = 8192;
    // The same snapshot with every timeline tool output longer than 8192 characters cut, with a notice.
    CodingSessionSnapshot truncatedForArchive() const;

    // Throws when a value cannot be written as JSON (a number that is not finite).
    nlohmann::json toJson() const;
    // Throws when a required key is missing or any key has the wrong type.
    static CodingSessionSnapshot fromJson(const nlohmann::json& json);
};

// ISO 8601 in UTC without fractional seconds ("2026-01-02T10:00:00Z"); reading rejects fractions.
QString archiveDateText(const QDateTime& date);
std::optional<QDateTime> parseArchiveDate(const QString& text);

} // namespace quorlai
