#pragma once

#include "base/CancellationToken.h"
#include "cloud/CloudRun.h"
#include "cloud/RunTimelineState.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>
#include <vector>

namespace quorlai {

class CloudRunWatcher;
class CloudService;

// What the run screen offers for the run's pull request.
struct PullRequestAction {
    enum class Kind { view, none, open };
    Kind kind = Kind::none;
    QUrl url; // view only: an http or https address

    static PullRequestAction view(QUrl url) { return {Kind::view, std::move(url)}; }
    static PullRequestAction none() { return {}; }
    static PullRequestAction open() { return {Kind::open, {}}; }
    friend bool operator==(const PullRequestAction&, const PullRequestAction&) = default;
};

// Everything one run's detail screen shows of a cloud run, and the user's actions on it. Follows the run
// over its event stream (reconnecting with back-off after a cut, from the last event it has) and falls
// back to polling the events page while the stream is unavailable. A refusal of the session or of the run
// is shown and ends following. Following stops when the owner says so or the model goes. Main thread only.
class CloudRunViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<quorlai::CloudRun> run READ run NOTIFY runChanged)
    Q_PROPERTY(quorlai::RunTimelineState timeline READ timeline NOTIFY timelineChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(bool isPolling READ isPolling NOTIFY isPollingChanged)
    Q_PROPERTY(bool isFollowing READ isFollowing NOTIFY isFollowingChanged)

public:
    // The waits of following; tests shorten them.
    struct Timing {
        std::chrono::milliseconds pollInterval{2000};
        // The first wait before reopening a cut stream; it doubles with each failure in a row.
        std::chrono::milliseconds reconnectDelay{1000};
        std::chrono::milliseconds maxBackoff{30000};
        // Failed streams in a row, without a new event, before polling takes over.
        int streamAttempts = 3;
    };

    static constexpr qsizetype maxFollowUpLength = 20000;

    CloudRunViewModel(QString runId, std::optional<CloudRun> run, CloudService& service, CloudRunWatcher& watcher,
                      Timing timing, QObject* parent = nullptr);
    // Stops following: nothing streams or polls for a model that is gone.
    ~CloudRunViewModel() override;

    const QString& runId() const { return m_runId; }
    const std::optional<CloudRun>& run() const { return m_run; }
    const RunTimelineState& timeline() const { return m_timeline; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    bool isBusy() const { return m_isBusy; }
    bool isPolling() const { return m_isPolling; }
    bool isFollowing() const { return m_follow.has_value(); }

    RunStatus status() const;
    std::optional<PendingApproval> pendingApproval() const;
    std::optional<RunUsage> usage() const;
    std::optional<QString> prURL() const;
    PullRequestAction pullRequestAction() const;

    // Starts following unless it already does; returns at once.
    void follow();
    // The screen is no longer shown: following ends now, whatever it was waiting for.
    void stopFollowing();

    QCoro::Task<> refresh();
    void ingest(std::vector<RunEvent> events);
    // Answers the approval the user saw; nothing happens when it is no longer the pending one, or when it
    // was answered already and its resolution has not arrived yet.
    QCoro::Task<> decide(QString approvalId, bool allow);
    // The pending approval was answered and the service has not reported its resolution yet.
    bool isAnswered(const QString& approvalId) const { return m_answeredApprovalId == approvalId; }
    QCoro::Task<bool> sendFollowUp(QString text);
    QCoro::Task<> stop();
    // The new pull request's address when it is an http or https one.
    QCoro::Task<std::optional<QUrl>> openPullRequest();

Q_SIGNALS:
    void runChanged();
    // Anything in the timeline changed; sent once per batch, after the finer signals below.
    void timelineChanged();
    // Items [first, first + count) were added at the end of the timeline.
    void timelineItemsAppended(qsizetype first, qsizetype count);
    // The item at `index` changed in place.
    void timelineItemChanged(qsizetype index);
    // The plan, the pending approval, usage, the pull request, the status or `done` changed.
    void timelineSummaryChanged();
    void errorMessageChanged();
    void isBusyChanged();
    void isPollingChanged();
    void isFollowingChanged();

private:
    struct Follow {
        CancellationSource source;
        quint64 id = 0;
    };
    enum class StreamOutcome { ended, cancelled, refused, poll };

    QCoro::Task<> followTask(quint64 id, CancellationToken cancel);
    QCoro::Task<> refreshRun(CancellationToken cancel);
    QCoro::Task<StreamOutcome> followStream(CancellationToken cancel);
    QCoro::Task<> pollEvents(quint64 id, CancellationToken cancel);
    bool isCurrentFollow(quint64 id) const { return m_follow && m_follow->id == id; }

    // Takes a record unless it is older than the one shown.
    bool takeRun(const CloudRun& run);
    void publish(const TimelineDelta& delta);
    // Only fields beside the items changed.
    void publishSummary();
    void setErrorMessage(std::optional<QString> message);
    void setIsBusy(bool busy);
    void setIsPolling(bool polling);

    QString m_runId;
    std::optional<CloudRun> m_run;
    RunTimelineState m_timeline;
    // The approval answered last; cleared when the answer fails or the approval stops waiting.
    std::optional<QString> m_answeredApprovalId;
    std::optional<QString> m_errorMessage;
    bool m_isBusy = false;
    bool m_isPolling = false;
    CloudService& m_service;
    CloudRunWatcher& m_watcher;
    Timing m_timing;
    std::optional<Follow> m_follow;
    quint64 m_followCounter = 0;
    // Cancelled when the model goes: ends the refreshes started by events.
    CancellationSource m_alive;
};

} // namespace quorlai
