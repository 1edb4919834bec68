/*
 * Turns each call into one request below the cloud-run base path and decodes the JSON reply into a
 * typed result. Methods build a path, pass it through request() and await the API client's send(),
 * whose template argument names the expected reply. Most replies wrap their content in a data
 * envelope that is removed here, while the pages of runs and events are returned whole. Errors are
 * not caught here but reach the caller, who can use isRefusal() to tell whether asking again makes
 * sense.
 */
#include "cloud/CloudService.h"

#include "api/LenientDecoding.h"
#include "api/ReplyHead.h"
#include "base/Text.h"

#include <QCoro/QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

namespace quorlai {
namespace {

struct InstallURLPayload {
    QString url;
    static InstallURLPayload fromJson(const nlohmann::json& json) {
        return InstallURLPayload{decode::requiredText(json, "url")};
    }
};

struct DiffPayload {
    std::vector<RunDiffFile> files;
    static DiffPayload fromJson(const nlohmann::json& json) {
        decode::requireObject(json);
        // A reply without "files" gives an empty list instead of an error.
        const nlohmann::json* files = decode::field(json, "files");
        return DiffPayload{files ? decodeJson<std::vector<RunDiffFile>>(*files) : std::vector<RunDiffFile>{}};
    }
};

} // namespace

CloudService::CloudService(APIClient& api) : m_api(api) {}

// Takes raw text, since "%" is encoded too and escaping twice would change the value. For example
// "a/b c" becomes "a%2Fb%20c", so a slash inside an id cannot split the path.
QString CloudService::escapePathComponent(const QString& text) {
    // The path-allowed set without "/".
    return QString::fromLatin1(text.toUtf8().toPercentEncoding("!$&'()*+,=:@"));
}

// The path must start with "/" and have its parts escaped already, because it is appended as it
// stands: "/runs" becomes "/api/agent/cloud/runs".
APIRequest CloudService::request(const QString& path, const QByteArray& method,
                                 const std::optional<nlohmann::json>& body) const {
    return api().makeRequest(QString::fromLatin1(base) + path, method, body);
}

// The id is escaped here, so callers pass it raw and may append further segments to the result.
QString CloudService::runPath(const QString& runId) const {
    return QStringLiteral("/runs/") + escapePathComponent(runId);
}

QCoro::Task<CloudRunPage> CloudService::listRuns(std::optional<RunStatus> status, int limit,
                                                 std::optional<QString> cursor) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("limit"), QString::number(limit));
    // Status and cursor are left out of the query when they are none; with a limit of 20 alone the
    // path ends in "/runs?limit=20".
    if (status)
        query.addQueryItem(QStringLiteral("status"), rawValue(*status));
    if (cursor)
        query.addQueryItem(QStringLiteral("cursor"), *cursor);
    co_return co_await api().send<CloudRunPage>(
        request(QStringLiteral("/runs?") + query.toString(QUrl::FullyEncoded), "GET"));
}

// The id and the token are taken by value because the coroutine can outlive the caller's arguments
// while it is suspended.
QCoro::Task<CloudRun> CloudService::run(QString runId, CancellationToken cancel) {
    co_return (co_await api().send<CloudDataEnvelope<CloudRun>>(request(runPath(runId), "GET"), std::move(cancel))).data;
}

QCoro::Task<CloudRun> CloudService::createRun(CreateCloudRunRequest create) {
    co_return (co_await api().send<CloudDataEnvelope<CloudRun>>(
                   request(QStringLiteral("/runs"), "POST", create.jsonObject())))
        .data;
}

QCoro::Task<RunEventPage> CloudService::events(QString runId, qint64 after, CancellationToken cancel) {
    co_return co_await api().send<RunEventPage>(
        request(runPath(runId) + QStringLiteral("/events?after=") + QString::number(after), "GET"), std::move(cancel));
}

// Each id is escaped as its own segment, and the flag is sent as the word "allow" or "deny".
QCoro::Task<ApprovalDecisionResult> CloudService::decideApproval(QString runId, QString approvalId, bool allow) {
    const nlohmann::json body{{"decision", allow ? "allow" : "deny"}};
    co_return (co_await api().send<CloudDataEnvelope<ApprovalDecisionResult>>(request(
                   runPath(runId) + QStringLiteral("/approvals/") + escapePathComponent(approvalId), "POST", body)))
        .data;
}

QCoro::Task<CloudRun> CloudService::sendMessage(QString runId, QString content) {
    // toStdString() yields UTF-8, the encoding the JSON library expects in its strings.
    const nlohmann::json body{{"content", content.toStdString()}};
    co_return (co_await api().send<CloudDataEnvelope<CloudRun>>(
                   request(runPath(runId) + QStringLiteral("/messages"), "POST", body)))
        .data;
}

QCoro::Task<CloudRun> CloudService::stopRun(QString runId) {
    co_return (co_await api().send<CloudDataEnvelope<CloudRun>>(request(runPath(runId) + QStringLiteral("/stop"), "POST")))
        .data;
}

QCoro::Task<CloudPullRequestResult> CloudService::openPullRequest(QString runId) {
    co_return (co_await api().send<CloudDataEnvelope<CloudPullRequestResult>>(
                   request(runPath(runId) + QStringLiteral("/pull-request"), "POST")))
        .data;
}

// The list is unwrapped twice, from the envelope and from the payload's "files" field.
QCoro::Task<std::vector<RunDiffFile>> CloudService::diff(QString runId) {
    co_return (co_await api().send<CloudDataEnvelope<DiffPayload>>(request(runPath(runId) + QStringLiteral("/diff"), "GET")))
        .data.files;
}

QCoro::Task<std::vector<GitHubInstallation>> CloudService::installations() {
    co_return (co_await api().send<CloudDataEnvelope<std::vector<GitHubInstallation>>>(
                   request(QStringLiteral("/github/installations"), "GET")))
        .data;
}

QCoro::Task<QUrl> CloudService::installURL() {
    const auto payload = (co_await api().send<CloudDataEnvelope<InstallURLPayload>>(
                              request(QStringLiteral("/github/install-url"), "GET")))
                             .data;
    // Strict parsing rejects a malformed address, where the default mode would try to repair it.
    const QUrl url(payload.url, QUrl::StrictMode);
    if (payload.url.isEmpty() || !url.isValid() || !isWebAddress(url))
        throw APIError::invalidURL();
    co_return url;
}

// A 401 has its own error kind, so only 403 and 404 are matched by number. Other failures, such as
// a 500, give false, and CloudRunWatcher then keeps polling the run.
bool CloudService::isRefusal(const APIError& error) {
    return error.kind() == APIError::Kind::unauthorized ||
           (error.kind() == APIError::Kind::serverError && (error.status() == 403 || error.status() == 404));
}

bool CloudService::isWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// The reply carries nothing to return; a failure shows only as the exception from send().
QCoro::Task<> CloudService::deleteInstallation(QString installationId) {
    co_await api().send<CloudEmptyResponse>(
        request(QStringLiteral("/github/installations/") + escapePathComponent(installationId), "DELETE"));
}

QCoro::Task<std::vector<GitHubRepo>> CloudService::repos() {
    auto list = (co_await api().send<CloudDataEnvelope<std::vector<GitHubRepo>>>(
                     request(QStringLiteral("/github/repos"), "GET")))
                    .data;
    // Filtered after decoding, so one nameless repository does not cost the caller the rest of the
    // list.
    std::erase_if(list, [](const GitHubRepo& repo) { return repo.fullName.isEmpty(); });
    co_return list;
}

} // namespace quorlai
