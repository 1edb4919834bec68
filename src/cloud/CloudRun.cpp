/*
 * Turns the service's JSON replies into the records of cloud runs, and a request for a new run
 * into JSON. Each fromJson first insists on an object and then reads field by field through
 * lenient helpers, so a bad field costs its own value and not the record. Pages build on the
 * element decoders: a page of runs drops what fails, while a page of events stands or falls as a
 * whole. The update times read here let callers tell a stale copy of a run from a fresh one.
 */
#include "cloud/CloudRun.h"

#include "api/LenientDecoding.h"

namespace quorlai {

using namespace decode;

namespace {

// The fallback stands in just when no text could be read; a text that is present but empty is kept
// as it is.
QString textOr(const nlohmann::json& json, std::string_view key, const QString& fallback) {
    return decodeLenientString(json, key).value_or(fallback);
}

} // namespace

PendingApproval PendingApproval::fromJson(const nlohmann::json& json) {
    requireObject(json);
    PendingApproval approval;
    approval.id = textOr(json, "id", {});
    // The member's own initial value is passed as the fallback, so the default "command" is
    // written once, in the struct.
    approval.kind = textOr(json, "kind", approval.kind);
    approval.title = textOr(json, "title", {});
    approval.detail = decodeLenientString(json, "detail");
    return approval;
}

DiffStat DiffStat::fromJson(const nlohmann::json& json) {
    requireObject(json);
    // Filled by position: the order must stay files, additions, deletions, since a swap of equal
    // types would still compile.
    return DiffStat{decodeLenientInt(json, "files").value_or(0), decodeLenientInt(json, "additions").value_or(0),
                    decodeLenientInt(json, "deletions").value_or(0)};
}

CloudRun CloudRun::fromJson(const nlohmann::json& json) {
    requireObject(json);
    CloudRun run;
    // A missing id and an empty one end the same way, since both become an empty text that the
    // next check refuses.
    run.id = decodeLenientString(json, "id").value_or(QString());
    if (run.id.isEmpty())
        throw DecodingError("CloudRun needs an id");
    run.repoFullName = textOr(json, "repoFullName", {});
    run.baseBranch = decodeLenientString(json, "baseBranch");
    run.branch = decodeLenientString(json, "branch");
    run.prompt = textOr(json, "prompt", {});
    run.model = textOr(json, "model", {});
    run.agent = decodeLenientString(json, "agent");
    run.permissionMode = textOr(json, "permissionMode", run.permissionMode);
    run.budgetCredits = decodeLenientDouble(json, "budgetCredits").value_or(0);
    run.modelCredits = decodeLenientDouble(json, "modelCredits").value_or(0);
    run.computeCredits = decodeLenientDouble(json, "computeCredits").value_or(0);
    // Must follow the two parts it may be built from. With modelCredits 1.5 and computeCredits 0.5
    // and no total sent, it becomes 2.0; a total that was sent wins even if it differs from the
    // sum.
    run.totalCredits = decodeLenientDouble(json, "totalCredits").value_or(run.modelCredits + run.computeCredits);
    const auto status = decodeLenientString(json, "status");
    // Two cases end as unknown: no readable status, and a text that runStatusFromRaw does not
    // recognise. A new status on the service side therefore does not make the run fail to decode.
    run.status = status ? runStatusFromRaw(*status).value_or(RunStatus::unknown) : RunStatus::unknown;
    run.prUrl = decodeLenientString(json, "prUrl");
    // An empty address counts as none, so callers that just test whether the optional is set do
    // not take it for a pull request.
    if (run.prUrl && run.prUrl->isEmpty())
        run.prUrl.reset();
    run.prNumber = decodeLenientInt(json, "prNumber");
    run.conversationId = decodeLenientInt(json, "conversationId");
    run.diffStat = recordOrAbsent<DiffStat>(json, "diffStat");
    run.error = decodeLenientString(json, "error");
    run.pendingApproval = recordOrAbsent<PendingApproval>(json, "pendingApproval");
    run.createdAt = decodeLenientString(json, "createdAt");
    run.startedAt = decodeLenientString(json, "startedAt");
    run.finishedAt = decodeLenientString(json, "finishedAt");
    run.updatedAt = decodeLenientString(json, "updatedAt");
    return run;
}

// The record keeps the time as text and it is parsed here on each call. Missing and unparsable
// text both give nullopt, so a caller has one case to handle.
std::optional<QDateTime> updateTime(const CloudRun& run) {
    if (!run.updatedAt)
        return std::nullopt;
    const QDateTime time = QDateTime::fromString(*run.updatedAt, Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time;
}

// The comparison is strict, so copies with equal times are not older than each other and a reply
// with an unchanged time is still accepted. A candidate of 10:00:01 against a current 10:00:02 is
// older; with either time absent the answer is false.
bool isOlderThan(const CloudRun& candidate, const CloudRun& current) {
    const auto candidateTime = updateTime(candidate);
    const auto currentTime = updateTime(current);
    return candidateTime && currentTime && *candidateTime < *currentTime;
}

RunDiffFile RunDiffFile::fromJson(const nlohmann::json& json) {
    requireObject(json);
    RunDiffFile file;
    file.path = textOr(json, "path", {});
    file.status = textOr(json, "status", file.status);
    file.additions = decodeLenientInt(json, "additions").value_or(0);
    file.deletions = decodeLenientInt(json, "deletions").value_or(0);
    file.patch = textOr(json, "patch", {});
    return file;
}

RunEvent RunEvent::fromJson(const nlohmann::json& json) {
    requireObject(json);
    RunEvent event;
    event.seq = decodeLenientInt(json, "seq").value_or(0);
    event.type = textOr(json, "type", {});
    // A payload that cannot be converted is given up alone: the event keeps its seq and type, and
    // so its place in the sequence.
    if (const nlohmann::json* payload = field(json, "payload")) {
        try {
            event.payload = JSONValue::fromJson(*payload);
        } catch (const std::exception&) {
            // keeps the empty object
        }
    }
    event.createdAt = decodeLenientString(json, "createdAt");
    return event;
}

RunEventPage RunEventPage::fromJson(const nlohmann::json& json) {
    requireObject(json);
    RunEventPage page;
    if (const nlohmann::json* data = field(json, "data")) {
        // A failed list does not fail the page: it ends empty, and nextAfter is still read below.
        try {
            page.data = decodeJson<std::vector<RunEvent>>(*data);
        } catch (const DecodingError&) {
            page.data.clear();
        }
    }
    page.nextAfter = decodeLenientInt(json, "nextAfter");
    return page;
}

CloudRunPage CloudRunPage::fromJson(const nlohmann::json& json) {
    requireObject(json);
    CloudRunPage page;
    // Elements are decoded one at a time, so a failure stays with its element: of three runs whose
    // second has no id, the first and third are kept. If data is not an array the page is empty,
    // but its cursor is still read.
    if (const nlohmann::json* data = field(json, "data"); data && data->is_array()) {
        for (const auto& element : *data)
            if (auto run = FailableDecodable<CloudRun>::fromJson(element).value)
                page.data.push_back(std::move(*run));
    }
    page.nextCursor = decodeLenientString(json, "nextCursor");
    return page;
}

GitHubRepo GitHubRepo::fromJson(const nlohmann::json& json) {
    requireObject(json);
    GitHubRepo repo;
    repo.fullName = textOr(json, "fullName", {});
    repo.defaultBranch = textOr(json, "defaultBranch", repo.defaultBranch);
    // When asBool finds no boolean, the text must equal "true" exactly, case included. Without the
    // key the repository stays at its default, not private.
    if (const nlohmann::json* flag = field(json, "private")) {
        if (auto value = asBool(*flag))
            repo.isPrivate = *value;
        else
            repo.isPrivate = asText(*flag) == QStringLiteral("true");
    }
    repo.installationId = decodeLenientString(json, "installationId");
    return repo;
}

GitHubInstallation GitHubInstallation::fromJson(const nlohmann::json& json) {
    requireObject(json);
    // Also filled by position. The first three fields are all texts, so a changed order would mix
    // up the two ids without a compile error.
    return GitHubInstallation{textOr(json, "id", {}), textOr(json, "installationId", {}),
                              textOr(json, "accountLogin", {}), decodeLenientString(json, "accountType")};
}

CloudPullRequestResult CloudPullRequestResult::fromJson(const nlohmann::json& json) {
    requireObject(json);
    return CloudPullRequestResult{textOr(json, "prUrl", {}), decodeLenientInt(json, "prNumber")};
}

ApprovalDecisionResult ApprovalDecisionResult::fromJson(const nlohmann::json& json) {
    requireObject(json);
    return ApprovalDecisionResult{textOr(json, "id", {}), textOr(json, "status", {})};
}

nlohmann::json CreateCloudRunRequest::jsonObject() const {
    // A braced list of pairs that each start with a text becomes a JSON object. These keys are
    // sent even when their text is empty; the optional ones are added below, because a key placed
    // here would always be sent.
    nlohmann::json body = {
        {"repoFullName", repoFullName.toStdString()},
        {"prompt", prompt.toStdString()},
        {"model", model.toStdString()},
        {"budgetCredits", budgetCredits},
        {"permissionMode", rawValue(permissionMode).toStdString()},
        {"openPullRequest", openPullRequest},
    };
    if (baseBranch && !baseBranch->isEmpty())
        body["baseBranch"] = baseBranch->toStdString();
    if (agent && !agent->isEmpty())
        body["agent"] = agent->toStdString();
    return body;
}

} // namespace quorlai
