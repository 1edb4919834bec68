#pragma once

#include "api/JSONValue.h"
#include "cloud/RunStatus.h"

#include <QDateTime>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

// The records of the cloud-run endpoints and the run-event stream. Decoding is tolerant: a field
// that is missing, null or mistyped takes its default. Only a value that is not an object where a
// record is expected, or a run without a usable id, fails (DecodingError).
namespace quorlai {

struct PendingApproval {
    QString id;
    QString kind = QStringLiteral("command");
    QString title;
    std::optional<QString> detail;

    static PendingApproval fromJson(const nlohmann::json& json);
    friend bool operator==(const PendingApproval&, const PendingApproval&) = default;
};

struct DiffStat {
    qint64 files = 0;
    qint64 additions = 0;
    qint64 deletions = 0;

    static DiffStat fromJson(const nlohmann::json& json);
    friend bool operator==(const DiffStat&, const DiffStat&) = default;
};

struct CloudRun {
    QString id;
    QString repoFullName;
    std::optional<QString> baseBranch;
    std::optional<QString> branch;
    QString prompt;
    QString model;
    std::optional<QString> agent;
    QString permissionMode = QStringLiteral("fullAuto"); // kept as sent, known or not
    double budgetCredits = 0;
    double modelCredits = 0;
    double computeCredits = 0;
    double totalCredits = 0;
    RunStatus status = RunStatus::unknown;
    std::optional<QString> prUrl;
    std::optional<qint64> prNumber;
    std::optional<DiffStat> diffStat;
    std::optional<QString> error;
    std::optional<qint64> conversationId;
    std::optional<PendingApproval> pendingApproval;
    // Times as received (ISO-8601 text).
    std::optional<QString> createdAt;
    std::optional<QString> startedAt;
    std::optional<QString> finishedAt;
    std::optional<QString> updatedAt;

    static CloudRun fromJson(const nlohmann::json& json);
    friend bool operator==(const CloudRun&, const CloudRun&) = default;
};

// Whether `candidate` was last updated before `current` by their update times; false when either time is
// missing or unreadable, since nothing then shows it to be stale.
bool isOlderThan(const CloudRun& candidate, const CloudRun& current);
// The run's update time, when it reads as an ISO-8601 date.
std::optional<QDateTime> updateTime(const CloudRun& run);

struct RunDiffFile {
    QString path;
    QString status = QStringLiteral("modified");
    qint64 additions = 0;
    qint64 deletions = 0;
    QString patch; // unified diff of this file

    static RunDiffFile fromJson(const nlohmann::json& json);
    friend bool operator==(const RunDiffFile&, const RunDiffFile&) = default;
};

struct RunEvent {
    qint64 seq = 0;
    QString type;
    JSONValue payload = JSONValue(JSONValue::Object{});
    std::optional<QString> createdAt;

    static RunEvent fromJson(const nlohmann::json& json);
    friend bool operator==(const RunEvent&, const RunEvent&) = default;
};

// The event list decodes as a whole: one element that is not an object empties it.
struct RunEventPage {
    std::vector<RunEvent> data;
    std::optional<qint64> nextAfter;

    static RunEventPage fromJson(const nlohmann::json& json);
    friend bool operator==(const RunEventPage&, const RunEventPage&) = default;
};

// A run that does not decode is dropped; the others keep their order.
struct CloudRunPage {
    std::vector<CloudRun> data;
    std::optional<QString> nextCursor;

    static CloudRunPage fromJson(const nlohmann::json& json);
    friend bool operator==(const CloudRunPage&, const CloudRunPage&) = default;
};

struct GitHubRepo {
    QString fullName;
    QString defaultBranch = QStringLiteral("main");
    bool isPrivate = false; // key "private"
    std::optional<QString> installationId;

    static GitHubRepo fromJson(const nlohmann::json& json);
    friend bool operator==(const GitHubRepo&, const GitHubRepo&) = default;
};

struct GitHubInstallation {
    QString id;
    QString installationId;
    QString accountLogin;
    std::optional<QString> accountType;

    static GitHubInstallation fromJson(const nlohmann::json& json);
    friend bool operator==(const GitHubInstallation&, const GitHubInstallation&) = default;
};

struct CloudPullRequestResult {
    QString prUrl;
    std::optional<qint64> prNumber;

    static CloudPullRequestResult fromJson(const nlohmann::json& json);
    friend bool operator==(const CloudPullRequestResult&, const CloudPullRequestResult&) = default;
};

struct ApprovalDecisionResult {
    QString id;
    QString status;

    static ApprovalDecisionResult fromJson(const nlohmann::json& json);
    friend bool operator==(const ApprovalDecisionResult&, const ApprovalDecisionResult&) = default;
};

// Built from events, never read from a reply.
struct PlanTask {
    qint64 index = 0;
    QString title;
    QString status;

    friend bool operator==(const PlanTask&, const PlanTask&) = default;
};

struct RunUsage {
    double modelCredits = 0;
    double computeCredits = 0;
    double totalCredits = 0;

    friend bool operator==(const RunUsage&, const RunUsage&) = default;
};

struct CreateCloudRunRequest {
    QString repoFullName;
    std::optional<QString> baseBranch;
    QString prompt;
    QString model;
    qint64 budgetCredits = 0;
    std::optional<QString> agent;
    CloudPermissionMode permissionMode = CloudPermissionMode::fullAuto;
    bool openPullRequest = false;

    // The body of a new run; empty optional texts are left out.
    nlohmann::json jsonObject() const;
    friend bool operator==(const CreateCloudRunRequest&, const CreateCloudRunRequest&) = default;
};

} // namespace quorlai
