#pragma once

#include "api/APIClient.h"
#include "base/CancellationToken.h"
#include "base/Error.h"
#include "cloud/CloudRun.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace quorlai {

// The client of the service's cloud-run API. Keeps no state between calls: no cache, no retry.
class CloudService {
public:
    // A run-event stream that ended other than by its end event.
    class StreamEnd : public Error {
    public:
        enum class Kind {
            notAStream,  // the reply was not an event stream; status() is its HTTP status
            closedEarly, // the input ended before the end event
            lineTooLong, // one line went past maxStreamLineBytes
        };
        static StreamEnd notAStream(int status);
        static StreamEnd closedEarly();
        static StreamEnd lineTooLong();
        Kind kind() const { return m_kind; }
        int status() const { return m_status; }

    private:
        StreamEnd(Kind kind, QString text, int status = 0);
        Kind m_kind;
        int m_status;
    };

    using RunEventHandler = std::function<void(const RunEvent&)>;
    using RunEventBatchHandler = std::function<void(std::vector<RunEvent>)>;

    // A longer line is never buffered: the stream fails with StreamEnd::lineTooLong.
    static constexpr qsizetype maxStreamLineBytes = 4 * 1024 * 1024;
    static constexpr std::chrono::milliseconds defaultStreamIdleTimeout{300000};
    // At most this many events are handed over at once; the rest wait for the next turn of the event loop,
    // so a long backlog (a finished run played from its start) never holds the GUI thread for long.
    static constexpr std::size_t maxEventBatch = 64;

    explicit CloudService(APIClient& api);

    // How long a stream may wait for its next bytes before it fails as timed out.
    void setStreamIdleTimeout(std::chrono::milliseconds timeout) { m_streamIdleTimeout = timeout; }

    QCoro::Task<CloudRunPage> listRuns(std::optional<RunStatus> status, int limit, std::optional<QString> cursor);
    QCoro::Task<CloudRun> run(QString runId, CancellationToken cancel = {});
    QCoro::Task<CloudRun> createRun(CreateCloudRunRequest request);
    QCoro::Task<RunEventPage> events(QString runId, qint64 after, CancellationToken cancel = {});
    // Follows the run's events after `after` over server-sent events, handing each to `handler` on the
    // calling thread, in order. Returns only after the end event; every other way out
    // throws: APIError (unauthorized, a transport failure or timeout), StreamEnd, or CancelledError when
    // `cancel` fires. One call is one connection: it never reconnects by itself.
    QCoro::Task<> streamEvents(QString runId, qint64 after, RunEventHandler handler, CancellationToken cancel = {});
    // The same stream, handing over the events of the lines read so far together, in order, at most a few
    // dozen at a time; between two batches the event loop runs, so a long backlog never freezes the screens.
    QCoro::Task<> streamEventBatches(QString runId, qint64 after, RunEventBatchHandler handler,
                                     CancellationToken cancel = {});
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

    // The service refuses this session (401) or this run (403, 404): asking again only repeats it.
    static bool isRefusal(const APIError& error);

    // Addresses from the service are opened in the browser only when they are http or https.
    static bool isWebAddress(const QUrl& url);

    // One path segment: everything outside the path-safe set, "/" included, is percent-encoded.
    static QString escapePathComponent(const QString& text);

    static constexpr auto base = "/api/agent/cloud";

private:
    APIRequest request(const QString& path, const QByteArray& method,
                       const std::optional<nlohmann::json>& body = std::nullopt) const;
    QString runPath(const QString& runId) const;

    APIClient& api() const { return m_api; }

    APIClient& m_api;
    std::chrono::milliseconds m_streamIdleTimeout = defaultStreamIdleTimeout;
};

} // namespace quorlai
