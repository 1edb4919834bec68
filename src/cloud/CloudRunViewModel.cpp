/*
 * Follows one cloud run for its screen, joining the last fetched record with a timeline folded
 * from events. follow() starts a task that fetches the record, reads the event stream and turns to
 * polling when the stream does not hold. Stream and polling both feed ingest(), which folds the
 * events, signals the view and reports status changes to the watcher. User actions send one
 * request each and put the reply into the same state. Work that resumes after a wait checks that
 * the object still exists, and in the follow task also that it was not cancelled, before it
 * touches members.
 */
#include "cloud/CloudRunViewModel.h"

#include "base/Launch.h"
#include "base/Text.h"
#include "cloud/CancellableDelay.h"
#include "cloud/CloudRunWatcher.h"
#include "cloud/CloudService.h"

#include <QPointer>
#include <algorithm>

namespace quorlai {

namespace {

// The application's own errors carry a ready message; for others the text of what() is read as
// UTF-8.
QString describe(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}

// The stream's own form of a refusal of the run.
bool isRefusal(const CloudService::StreamEnd& end) {
    return end.kind() == CloudService::StreamEnd::Kind::notAStream && (end.status() == 403 || end.status() == 404);
}

// With a cap of 5 s, a delay of 1 s grows to 2 s, 4 s and then stays at 5 s.
std::chrono::milliseconds doubled(std::chrono::milliseconds delay, std::chrono::milliseconds cap) {
    return std::min(delay * 2, cap);
}

} // namespace

// The run may be absent when just its id is known; the first refresh then fills it in. Service and
// watcher are kept by reference and must outlive this object.
CloudRunViewModel::CloudRunViewModel(QString runId, std::optional<CloudRun> run, CloudService& service,
                                     CloudRunWatcher& watcher, Timing timing, QObject* parent)
    : QObject(parent), m_runId(std::move(runId)), m_run(std::move(run)), m_service(service), m_watcher(watcher),
      m_timing(timing) {}

// Two sources are cancelled because work hangs on two tokens: the follow task on its own, and
// refreshes started through refresh() on m_alive.
CloudRunViewModel::~CloudRunViewModel() {
    if (m_follow)
        m_follow->source.cancel();
    m_alive.cancel();
}

// MARK: - Derived values

RunStatus CloudRunViewModel::status() const {
    // The folded status goes before the record's, which is a snapshot from the last fetch.
    if (m_timeline.status)
        return *m_timeline.status;
    return m_run ? m_run->status : RunStatus::unknown;
}

std::optional<PendingApproval> CloudRunViewModel::pendingApproval() const {
    // Once events are folded, the timeline alone knows whether an approval still waits.
    if (m_timeline.lastSeq < 1)
        return m_run ? m_run->pendingApproval : std::nullopt;
    return m_timeline.pendingApproval;
}

std::optional<RunUsage> CloudRunViewModel::usage() const {
    if (m_timeline.usage)
        return m_timeline.usage;
    if (m_run)
        return RunUsage{m_run->modelCredits, m_run->computeCredits, m_run->totalCredits};
    return std::nullopt;
}

std::optional<QString> CloudRunViewModel::prURL() const {
    if (m_timeline.prUrl)
        return m_timeline.prUrl;
    return m_run ? m_run->prUrl : std::nullopt;
}

PullRequestAction CloudRunViewModel::pullRequestAction() const {
    // An address that is empty or not a web address does not end the search: the run may still
    // qualify for opening a pull request below.
    if (const auto address = prURL(); address && !address->isEmpty()) {
        const QUrl url(*address, QUrl::StrictMode);
        if (CloudService::isWebAddress(url))
            return PullRequestAction::view(url);
    }
    // Opening is offered for a run that has ended with at least one changed file. The file count
    // comes from the fetched record alone, so without a record there is nothing to offer.
    if (isTerminal(status()) && m_run && m_run->diffStat && m_run->diffStat->files >= 1)
        return PullRequestAction::open();
    return PullRequestAction::none();
}

// MARK: - Following

void CloudRunViewModel::follow() {
    if (m_follow)
        return;
    // The follow state and its id must be in place before the launch: a QCoro task runs at once up
    // to its first suspension, and followTask compares its id with this state when it finishes.
    m_follow.emplace();
    m_follow->id = ++m_followCounter;
    launch(followTask(m_follow->id, m_follow->source.token()));
    Q_EMIT isFollowingChanged();
}

void CloudRunViewModel::stopFollowing() {
    if (!m_follow)
        return;
    // The cancelled task finds itself replaced and clears nothing of a later one.
    m_follow->source.cancel();
    m_follow.reset();
    // Cleared here because a cancelled pollEvents returns without touching the flag.
    setIsPolling(false);
    Q_EMIT isFollowingChanged();
}

QCoro::Task<> CloudRunViewModel::followTask(quint64 id, CancellationToken cancel) {
    QPointer<CloudRunViewModel> self(this);
    co_await refreshRun(cancel);
    if (self && !cancel.isCancelled()) {
        const StreamOutcome outcome = co_await followStream(cancel);
        if (self && !cancel.isCancelled()) {
            if (outcome == StreamOutcome::ended)
                co_await refreshRun(cancel);
            else if (outcome == StreamOutcome::poll)
                co_await pollEvents(id, cancel);
        }
    }
    // If following was stopped and started again during a wait, the state now belongs to a later
    // id, say 2 while this task holds 1, and must be left alone.
    if (self && isCurrentFollow(id)) {
        m_follow.reset();
        Q_EMIT isFollowingChanged();
    }
}

QCoro::Task<CloudRunViewModel::StreamOutcome> CloudRunViewModel::followStream(CancellationToken cancel) {
    QPointer<CloudRunViewModel> self(this);
    int failures = 0;
    std::chrono::milliseconds delay = m_timing.reconnectDelay;
    for (;;) {
        // Read anew on each round, so a reconnect asks for what follows the last folded event. It
        // is also the mark against which progress is measured further down.
        const qint64 after = m_timeline.lastSeq;
        bool ended = false;
        // The handlers just note what happened. Acting on it comes after them, where one check of
        // self covers the cases that go on, and where co_await is allowed, which C++ forbids
        // inside a catch block.
        bool retry = false;
        std::optional<QString> shown;
        StreamOutcome otherwise = StreamOutcome::poll;
        // Built outside the awaited call: g++ 12 mishandles a capturing lambda inside a co_await expression.
        // A stream stopped with its screen may still hand over what it had read: that is not applied.
        CloudService::RunEventBatchHandler handler = [self, cancel](std::vector<RunEvent> events) {
            if (self && !cancel.isCancelled())
                self->ingest(std::move(events));
        };
        try {
            co_await m_service.streamEventBatches(m_runId, after, std::move(handler), cancel);
            ended = true;
        } catch (const CancelledError&) {
            co_return StreamOutcome::cancelled;
        } catch (const APIError& error) {
            if (CloudService::isRefusal(error)) {
                shown = error.message();
                otherwise = StreamOutcome::refused;
            } else {
                // Any other API error is taken as passing and earns another attempt.
                retry = true;
            }
        } catch (const CloudService::StreamEnd& end) {
            if (isRefusal(end)) {
                shown = end.message();
                otherwise = StreamOutcome::refused;
            } else if (end.kind() == CloudService::StreamEnd::Kind::lineTooLong) {
                // The page carries the event the stream could not; the user learns why it is missing live.
                shown = end.message();
            } else {
                // Just a stream cut before its end is tried again. The remaining kinds, such as a
                // reply with status 500 that is not a stream, go straight to polling without a
                // message.
                retry = end.kind() == CloudService::StreamEnd::Kind::closedEarly;
            }
        } catch (const std::exception&) {
            retry = true;
        }
        if (!self || cancel.isCancelled())
            co_return StreamOutcome::cancelled;
        if (ended)
            co_return StreamOutcome::ended;
        if (shown)
            setErrorMessage(shown);
        if (!retry)
            co_return otherwise;
        // A stream that brought new events was working: its cut starts the count afresh.
        if (m_timeline.lastSeq > after) {
            failures = 0;
            delay = m_timing.reconnectDelay;
        }
        // With streamAttempts at 3, two failures in a row are followed by waits of one and two
        // reconnect delays, and the third goes to polling without a wait.
        if (++failures >= m_timing.streamAttempts)
            co_return StreamOutcome::poll;
        co_await waitUnlessCancelled(delay, cancel);
        if (!self || cancel.isCancelled())
            co_return StreamOutcome::cancelled;
        delay = doubled(delay, m_timing.maxBackoff);
    }
}

// Asks for pages of events until the run has ended, the service refuses it or the follow is
// cancelled. A page that could not be fetched just lengthens the wait before the next try.
QCoro::Task<> CloudRunViewModel::pollEvents(quint64 id, CancellationToken cancel) {
    QPointer<CloudRunViewModel> self(this);
    setIsPolling(true);
    std::chrono::milliseconds delay = m_timing.pollInterval;
    for (;;) {
        std::optional<RunEventPage> page;
        std::optional<QString> refusal;
        try {
            page = co_await m_service.events(m_runId, m_timeline.lastSeq, cancel);
        } catch (const CancelledError&) {
        } catch (const APIError& error) {
            if (CloudService::isRefusal(error))
                refusal = error.message();
        } catch (const std::exception&) {
        }
        if (!self || cancel.isCancelled())
            co_return;
        if (refusal) {
            setErrorMessage(refusal);
            break;
        }
        // An empty page still counts as success and restores the normal pace. With an interval of
        // 3 s and a cap of 10 s, failures wait 6 s and then 10 s, and the next page brings back 3
        // s.
        if (page) {
            ingest(std::move(page->data));
            delay = m_timing.pollInterval;
        } else {
            delay = doubled(delay, m_timing.maxBackoff);
        }
        // The timeline's status is preferred, as in status(), but with neither source there is no
        // value rather than unknown. Both conditions are needed: a done mark without a terminal
        // status keeps the polling going.
        const std::optional<RunStatus> effective =
            m_timeline.status ? m_timeline.status : (m_run ? std::optional(m_run->status) : std::nullopt);
        if (m_timeline.done && effective && isTerminal(*effective)) {
            co_await refreshRun(cancel);
            break;
        }
        co_await waitUnlessCancelled(delay, cancel);
        if (!self || cancel.isCancelled())
            co_return;
    }
    // The last refresh may have waited while a new follow began, so the flag is cleared just by
    // the task that is still current.
    if (self && isCurrentFollow(id))
        setIsPolling(false);
}

// MARK: - Fetching and events

QCoro::Task<> CloudRunViewModel::refresh() {
    // Uses the token that lasts as long as the object, so a refresh outlives stopFollowing().
    co_await refreshRun(m_alive.token());
}

QCoro::Task<> CloudRunViewModel::refreshRun(CancellationToken cancel) {
    QPointer<CloudRunViewModel> self(this);
    std::optional<CloudRun> fetched;
    std::optional<QString> failure;
    try {
        fetched = co_await m_service.run(m_runId, cancel);
    } catch (const CancelledError&) {
        // A cancelled fetch is no failure to report, so it leaves the message alone.
        co_return;
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    if (!self || cancel.isCancelled())
        co_return;
    if (fetched) {
        // A stale reply is kept from the watcher too, so its record does not fall behind what the
        // screen shows.
        if (takeRun(*fetched)) {
            m_watcher.watch(*fetched);
            m_watcher.update(*fetched);
        }
    } else if (!m_run) {
        // A failed fetch is shown just when there is no record at all; otherwise the screen goes
        // on with the one it has.
        setErrorMessage(failure);
    }
}

void CloudRunViewModel::ingest(std::vector<RunEvent> events) {
    if (events.empty())
        return;
    // Worked out before the events are moved into the timeline, after which the vector must not be
    // read. The status before the batch is saved for the same reason: append() may change it.
    const bool refetch = std::any_of(events.begin(), events.end(), [](const RunEvent& event) {
        return event.type == QLatin1String("pr") || event.type == QLatin1String("done");
    });
    const std::optional<RunStatus> before = m_timeline.status;
    const TimelineDelta delta = m_timeline.append(std::move(events));
    // The answered approval stops waiting once its resolution (or the run's end) is folded.
    if (m_answeredApprovalId) {
        const auto pending = pendingApproval();
        if (!pending || pending->id != *m_answeredApprovalId)
            m_answeredApprovalId.reset();
    }
    publish(delta);
    // Each change of status reaches the watcher with the time the service made it, so a replay of older
    // events (a finished run opened again) cannot move its record back.
    std::optional<RunStatus> reported = before;
    for (std::size_t i = 0; i < delta.statusSteps.size(); ++i) {
        const TimelineDelta::StatusStep& step = delta.statusSteps[i];
        // Repeats are skipped. With status A before the batch and steps A, B, B, A, the watcher
        // hears B and then A.
        if (step.status == reported)
            continue;
        reported = step.status;
        // The approval a batch ends with may come after its status.
        const bool last = i + 1 == delta.statusSteps.size();
        // The timeline already stands at the end of the batch, so its approval fits the last step
        // alone; earlier steps use the title noted with them.
        const std::optional<QString> approval =
            last ? (m_timeline.pendingApproval ? std::optional(m_timeline.pendingApproval->title) : std::nullopt)
                 : step.approvalTitle;
        // Without an address the pull request is passed as not known rather than as false.
        m_watcher.record(m_runId, step.status, m_run ? std::optional(m_run->repoFullName) : std::nullopt, approval,
                         m_run ? m_run->error : std::nullopt, prURL() ? std::optional(true) : std::nullopt,
                         step.createdAt);
    }
    // "pr" and "done" events call for a new record because some values, such as the diff counts
    // behind pullRequestAction(), are read from the record alone. It is launched, as this plain
    // function cannot await it.
    if (refetch)
        launch(refresh());
}

// MARK: - Actions

QCoro::Task<> CloudRunViewModel::decide(QString approvalId, bool allow) {
    const auto pending = pendingApproval();
    // A decision meant for an approval that is no longer waiting must not answer the next one, and one
    // answer is enough: the approval waits only for its resolution to arrive.
    if (!pending || pending->id != approvalId || isAnswered(approvalId))
        co_return;
    QPointer<CloudRunViewModel> self(this);
    // Marked before the request is sent, so a second press during the wait is turned away by the
    // check above. On success the mark stays until ingest() sees the approval gone or replaced.
    m_answeredApprovalId = approvalId;
    setIsBusy(true);
    setErrorMessage(std::nullopt);
    std::optional<QString> failure;
    try {
        co_await m_service.decideApproval(m_runId, approvalId, allow);
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    if (!self)
        co_return;
    if (failure) {
        // Not answered after all: the user may try again.
        if (isAnswered(approvalId))
            m_answeredApprovalId.reset();
        setErrorMessage(failure);
    }
    setIsBusy(false);
}

QCoro::Task<bool> CloudRunViewModel::sendFollowUp(QString input) {
    // The limit applies after trimming and counts graphemes, so an emoji made of several code
    // points counts once. Text that is empty or too long returns false without touching the error
    // message.
    const QString content = text::trimmed(input);
    if (content.isEmpty() || text::graphemeCount(content) > maxFollowUpLength)
        co_return false;
    QPointer<CloudRunViewModel> self(this);
    setIsBusy(true);
    setErrorMessage(std::nullopt);
    std::optional<CloudRun> accepted;
    std::optional<QString> failure;
    try {
        accepted = co_await m_service.sendMessage(m_runId, content);
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    if (!self)
        co_return false;
    if (!accepted) {
        setErrorMessage(failure);
        setIsBusy(false);
        co_return false;
    }
    takeRun(*accepted);
    setIsBusy(false);
    // The mark of the earlier end must go before following starts again: the timeline may still
    // hold the old terminal status, and together the two would make pollEvents() stop after its
    // first page.
    if (m_timeline.done) {
        m_timeline.done = false;
        publishSummary();
    }
    m_watcher.update(*accepted);
    // follow() does nothing while a follow exists, so the old one is ended first. The new one
    // continues from the last folded event with a fresh count of failures.
    stopFollowing();
    follow();
    co_return true;
}

QCoro::Task<> CloudRunViewModel::stop() {
    QPointer<CloudRunViewModel> self(this);
    setIsBusy(true);
    setErrorMessage(std::nullopt);
    std::optional<CloudRun> stopped;
    std::optional<QString> failure;
    try {
        stopped = co_await m_service.stopRun(m_runId);
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    if (!self)
        co_return;
    // Following is not ended here, so a running follow task can still bring in the run's closing
    // events.
    if (stopped)
        takeRun(*stopped);
    else
        setErrorMessage(failure);
    setIsBusy(false);
}

QCoro::Task<std::optional<QUrl>> CloudRunViewModel::openPullRequest() {
    QPointer<CloudRunViewModel> self(this);
    setIsBusy(true);
    setErrorMessage(std::nullopt);
    std::optional<CloudPullRequestResult> result;
    std::optional<QString> failure;
    try {
        result = co_await m_service.openPullRequest(m_runId);
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    if (!self)
        co_return std::nullopt;
    if (!result) {
        setErrorMessage(failure);
        setIsBusy(false);
        co_return std::nullopt;
    }
    // The result goes into the timeline because prURL() looks there first; the button then changes
    // without waiting for an event. An unchanged result sends no signal.
    if (m_timeline.prUrl != result->prUrl || m_timeline.prNumber != result->prNumber) {
        m_timeline.prUrl = result->prUrl;
        m_timeline.prNumber = result->prNumber;
        publishSummary();
    }
    setIsBusy(false);
    const QUrl url(result->prUrl, QUrl::StrictMode);
    // A reply whose address is not a web address gives the caller nothing to open, though the
    // request itself succeeded.
    if (result->prUrl.isEmpty() || !CloudService::isWebAddress(url))
        co_return std::nullopt;
    co_return url;
}

// MARK: - Published state

bool CloudRunViewModel::takeRun(const CloudRun& run) {
    // A reply overtaken by a newer one must not take a finished run back to running.
    if (m_run && isOlderThan(run, *m_run))
        return false;
    // An identical run sends no signal but still returns true: the result says that the reply was
    // not stale, not that something changed.
    if (m_run != run) {
        m_run = run;
        Q_EMIT runChanged();
    }
    return true;
}

void CloudRunViewModel::publishSummary() {
    TimelineDelta delta;
    // A start equal to the size means nothing was appended, so publish() sends just the summary
    // and general signals.
    delta.appendedFrom = m_timeline.items.size();
    delta.summaryChanged = true;
    publish(delta);
}

// Signals go from the particular to the general: new rows, changed rows, summary, then
// timelineChanged once for the whole delta. With appendedFrom 5 and 8 items now present, the first
// reports 3 rows from index 5. A delta that changes nothing sends no signal.
void CloudRunViewModel::publish(const TimelineDelta& delta) {
    const std::size_t size = m_timeline.items.size();
    const bool appended = delta.appendedFrom < size;
    if (!appended && delta.updated.empty() && !delta.summaryChanged)
        return;
    if (appended)
        Q_EMIT timelineItemsAppended(qsizetype(delta.appendedFrom), qsizetype(size - delta.appendedFrom));
    for (std::size_t index : delta.updated)
        Q_EMIT timelineItemChanged(qsizetype(index));
    if (delta.summaryChanged)
        Q_EMIT timelineSummaryChanged();
    Q_EMIT timelineChanged();
}

// Passing nullopt clears the message, which the actions do before each request so that an old
// failure does not linger.
void CloudRunViewModel::setErrorMessage(std::optional<QString> message) {
    if (message == m_errorMessage)
        return;
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

void CloudRunViewModel::setIsBusy(bool busy) {
    if (busy == m_isBusy)
        return;
    m_isBusy = busy;
    Q_EMIT isBusyChanged();
}

void CloudRunViewModel::setIsPolling(bool polling) {
    if (polling == m_isPolling)
        return;
    m_isPolling = polling;
    Q_EMIT isPollingChanged();
}

} // namespace quorlai
