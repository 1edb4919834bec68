#pragma once

#include "api/APIClient.h"
#include "cloud/CloudRun.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <optional>
#include <vector>

namespace quorlai {

// The client of the service's cloud-run API. Keeps no state between calls: no cache, no retry.
class CloudService {
public:
    explicit CloudService(APIClient& api);
    static CloudService& shared();

    QCoro::Task<CloudRunPage> listRuns(std::optional<RunStatus> status, int limit, std::optional<QString> cursor);
    QCoro::Task<CloudRun> run(QString runId);
    QCoro::Task<CloudRun> createRun(CreateCloudRunRequest request);
    QCoro::Task<RunEventPage> events(QString runId, qint64 after);
    QCoro::Task<ApprovalDecisionResult> decideApproval(QString runId, QString approvalId, bool allow);
    QCoro::Task<CloudRun> sendMessage(QString runId, QString content);
    QCoro::Task<CloudRun> stopRun(QString runId);
    QCoro::Task<CloudPullRequestResult> openPullRequest(QString runId);
    QCoro::Task<std::vector<RunDiffFile>> diff(QString runId);
    QCoro::Task<std::vector<GitHubInstallation>> installations();
    QCoro::Task<QUrl> installURL();
    QCoro::Task<> deleteInstallation(QString installationId);
    // Repositories with an empty full name are dropped.
    QCoro::Task<std::vector<GitHubRepo>> repos();

    // One path segment: everything outside the path-safe set, "/" included, is percent-encoded.
    static QString escapePathComponent(const QString& text);

    static constexpr auto base = "/api/agent/cloud";

private:
    APIRequest request(const QString& path, const QByteArray& method,
                       const std::optional<nlohmann::json>& body = std::nullopt) const;
    QString runPath(const QString& runId) const;

    APIClient& m_api;
};

} // namespace quorlai
