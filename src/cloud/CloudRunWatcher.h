#pragma once

#include "base/CancellationToken.h"
#include "cloud/CloudRun.h"
#include "cloud/CloudRunNotifier.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

namespace quorlai {

class CloudService;

// Keeps an eye on the cloud runs the user started or opened and raises a notice when one starts waiting
// for an approval or comes to an end, unless the user is looking at that run. Polls the active runs in
// the background while there are any; a run the service refuses (401, 403, 404) is no longer polled, and
// signing out forgets everything. Main thread only.
class CloudRunWatcher : public QObject {
    Q_OBJECT

public:
    struct Watched {
        RunStatus status = RunStatus::unknown;
        QString repo;
        std::optional<QString> approvalTitle;
        std::optional<QString> error;
        bool hasPullRequest = false;
        // The update time of the newest fetched record; an older record is not taken.
        std::optional<QDateTime> updatedAt;
        // False once the service refused to show the run.
        bool polled = true;
    };

    static constexpr std::chrono::milliseconds defaultPollInterval{5000};

    explicit CloudRunWatcher(CloudService& service, std::chrono::milliseconds pollInterval = defaultPollInterval,
                             QObject* parent = nullptr);
    ~CloudRunWatcher() override;

    // Where notices go; without one they are dropped.
    void setNotifier(std::shared_ptr<CloudRunNotifier> notifier) { m_notifier = std::move(notifier); }

    // Starts watching a run; a run already watched keeps its record.
    void watch(const CloudRun& run);
    // Records a freshly fetched run, unless it is older than the record.
    void update(const CloudRun& run);
    // A status change; an argument that is none keeps what was recorded. `reportedAt` is when the service
    // made the change (an event's creation time): a report older than the record is stale and ignored.
    void record(const QString& runId, RunStatus status, const std::optional<QString>& repo,
                const std::optional<QString>& approvalTitle, const std::optional<QString>& error,
                std::optional<bool> pullRequest, const std::optional<QString>& reportedAt = std::nullopt);

    const std::optional<QString>& visibleRunId() const { return m_visibleRunId; }
    void setVisibleRunId(const QString& runId) { m_visibleRunId = runId; }
    // The run's screen went away: forgotten unless another run's screen took its place.
    void clearVisibleRunId(const QString& runId);

    // Forgets every run and stops polling: the account signed out.
    void reset();

    std::optional<Watched> watched(const QString& runId) const;
    bool isPolling() const { return m_poll && !m_poll->source.isCancelled(); }

Q_SIGNALS:
    // Polling started or ended.
    void pollingChanged();
    // A watched run's recorded status moved.
    void runStatusChanged(const QString& runId);

private:
    struct Poll {
        CancellationSource source;
        quint64 id = 0;
    };

    void store(const QString& runId, RunStatus status, const std::optional<QString>& repo,
               const std::optional<QString>& approvalTitle, const std::optional<QString>& error,
               std::optional<bool> pullRequest);
    void ensurePolling();
    QCoro::Task<> pollLoop(quint64 id, CancellationToken cancel);
    bool hasPolledActiveRun() const;

    CloudService& m_service;
    std::chrono::milliseconds m_pollInterval;
    std::shared_ptr<CloudRunNotifier> m_notifier;
    std::map<QString, Watched> m_watched;
    std::optional<Poll> m_poll;
    quint64 m_pollCounter = 0;
    std::optional<QString> m_visibleRunId;
};

} // namespace quorlai
