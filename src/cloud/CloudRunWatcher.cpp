/*
 * Keeps one record per watched run and turns changes of status into signals and notices. Reports
 * come in through update() and record(), which both drop what is older than the record and then
 * hand over to store(), where the fields are merged, polling is restarted if needed and the notice
 * is decided. A single coroutine loop fetches the active runs one after another and feeds the
 * replies back through update(). The loop ends by itself when no active run is left to poll, and
 * reset() or the destructor cancels it.
 */
#include "cloud/CloudRunWatcher.h"

#include "base/Launch.h"
#include "cloud/CancellableDelay.h"
#include "cloud/CloudService.h"

#include <QPointer>
#include <vector>

namespace quorlai {

CloudRunWatcher::CloudRunWatcher(CloudService& service, std::chrono::milliseconds pollInterval, QObject* parent)
    : QObject(parent), m_service(service), m_pollInterval(pollInterval) {}

CloudRunWatcher::~CloudRunWatcher() {
    if (m_poll)
        m_poll->source.cancel();
}

void CloudRunWatcher::watch(const CloudRun& run) {
    // An entry that exists is left untouched. A new one takes its status silently, so a run
    // already waiting for an approval when first watched raises no notice.
    auto [entry, added] = m_watched.try_emplace(run.id);
    if (added) {
        entry->second.status = run.status;
        entry->second.repo = run.repoFullName;
        if (run.pendingApproval)
            entry->second.approvalTitle = run.pendingApproval->title;
        entry->second.error = run.error;
        entry->second.hasPullRequest = run.prUrl.has_value();
        entry->second.updatedAt = updateTime(run);
    }
    // The run was just read from the service, so it can be polled again.
    entry->second.polled = true;
    if (m_notifier)
        m_notifier->requestPermission();
    ensurePolling();
}

void CloudRunWatcher::update(const CloudRun& run) {
    const auto entry = m_watched.find(run.id);
    if (entry == m_watched.end())
        return;
    const auto time = updateTime(run);
    // A reply that was overtaken by a newer one must not take a finished run back to running.
    if (time && entry->second.updatedAt && *time < *entry->second.updatedAt)
        return;
    if (time)
        entry->second.updatedAt = time;
    // A missing approval becomes none, which store() takes as "keep the last title", while the
    // pull request flag is always given and so can also go back to false.
    store(run.id, run.status, run.repoFullName,
          run.pendingApproval ? std::optional<QString>(run.pendingApproval->title) : std::nullopt, run.error,
          run.prUrl.has_value());
}

void CloudRunWatcher::record(const QString& runId, RunStatus status, const std::optional<QString>& repo,
                             const std::optional<QString>& approvalTitle, const std::optional<QString>& error,
                             std::optional<bool> pullRequest, const std::optional<QString>& reportedAt) {
    const auto found = m_watched.find(runId);
    if (found == m_watched.end() || status == RunStatus::unknown)
        return;
    Watched& entry = found->second;
    // The events of a finished run played again on its screen must neither move the record back nor
    // announce the run a second time.
    std::optional<QDateTime> time;
    // Text that does not parse leaves the time unset, and the report is then taken without the age
    // check. With a record of 10:00:05, a report of 10:00:03 is dropped and one of 10:00:05 is
    // taken.
    if (reportedAt) {
        const QDateTime parsed = QDateTime::fromString(*reportedAt, Qt::ISODateWithMs);
        if (parsed.isValid())
            time = parsed;
    }
    if (time && entry.updatedAt && *time < *entry.updatedAt)
        return;
    if (time)
        entry.updatedAt = time;
    store(runId, status, repo, approvalTitle, error, pullRequest);
}

void CloudRunWatcher::store(const QString& runId, RunStatus status, const std::optional<QString>& repo,
                            const std::optional<QString>& approvalTitle, const std::optional<QString>& error,
                            std::optional<bool> pullRequest) {
    const auto found = m_watched.find(runId);
    if (found == m_watched.end() || status == RunStatus::unknown)
        return;
    Watched& entry = found->second;
    // Kept before the overwrite, because both the signal and the notice depend on the status
    // having changed.
    const RunStatus old = entry.status;
    entry.status = status;
    if (repo && !repo->isEmpty())
        entry.repo = *repo;
    if (approvalTitle)
        entry.approvalTitle = approvalTitle;
    if (error)
        entry.error = error;
    if (pullRequest)
        entry.hasPullRequest = *pullRequest;
    // The loop may have ended while the run was inactive, so a run that becomes active again has
    // to start it anew.
    if (isActive(status))
        ensurePolling();
    if (status != old)
        Q_EMIT runStatusChanged(runId);
    // Going from running to awaitingApproval gives one notice; fetching awaitingApproval again
    // gives none.
    if (status == old || (status != RunStatus::awaitingApproval && !isTerminal(status)))
        return;
    if (!m_notifier || (m_notifier->isAppActive() && m_visibleRunId == runId))
        return;
    // The record keeps old titles and errors, so each is passed on only with the status it belongs
    // to.
    m_notifier->notify(CloudRunNotice{runId, status, entry.repo,
                                      status == RunStatus::awaitingApproval ? entry.approvalTitle : std::nullopt,
                                      status == RunStatus::failed ? entry.error : std::nullopt,
                                      entry.hasPullRequest});
}

void CloudRunWatcher::clearVisibleRunId(const QString& runId) {
    if (m_visibleRunId == runId)
        m_visibleRunId.reset();
}

void CloudRunWatcher::reset() {
    m_watched.clear();
    m_visibleRunId.reset();
    if (m_poll) {
        // The loop still winding down finds itself replaced and clears nothing.
        m_poll->source.cancel();
        m_poll.reset();
        Q_EMIT pollingChanged();
    }
}

std::optional<CloudRunWatcher::Watched> CloudRunWatcher::watched(const QString& runId) const {
    const auto found = m_watched.find(runId);
    if (found == m_watched.end())
        return std::nullopt;
    return found->second;
}

bool CloudRunWatcher::hasPolledActiveRun() const {
    for (const auto& [id, entry] : m_watched) {
        if (entry.polled && isActive(entry.status))
            return true;
    }
    return false;
}

void CloudRunWatcher::ensurePolling() {
    if (isPolling() || !hasPolledActiveRun())
        return;
    m_poll.emplace();
    // The counter goes on across reset(), so no two loops of this watcher share an id.
    m_poll->id = ++m_pollCounter;
    launch(pollLoop(m_poll->id, m_poll->source.token()));
    Q_EMIT pollingChanged();
}

QCoro::Task<> CloudRunWatcher::pollLoop(quint64 id, CancellationToken cancel) {
    QPointer<CloudRunWatcher> self(this);
    while (!cancel.isCancelled()) {
        // The wait comes first, so the first fetch happens one interval after the start.
        co_await waitUnlessCancelled(m_pollInterval, cancel);
        if (!self || cancel.isCancelled())
            co_return;
        // The ids are copied because m_watched can change while a request is awaited, which could
        // invalidate an iterator into it.
        std::vector<QString> ids;
        for (const auto& [runId, entry] : m_watched) {
            if (entry.polled && isActive(entry.status))
                ids.push_back(runId);
        }
        if (ids.empty())
            break;
        for (const QString& runId : ids) {
            std::optional<CloudRun> fetched;
            bool refused = false;
            try {
                fetched = co_await m_service.run(runId, cancel);
            } catch (const APIError& error) {
                refused = CloudService::isRefusal(error);
            } catch (const std::exception&) {
                // Dropped: tried again in the next pass.
            }
            // Checked after each await, since the watcher may have been destroyed or reset
            // meanwhile.
            if (!self || cancel.isCancelled())
                co_return;
            if (fetched) {
                update(*fetched);
            } else if (refused) {
                // The record stays with its last status; only a new watch() makes the run polled
                // again.
                if (const auto entry = m_watched.find(runId); entry != m_watched.end())
                    entry->second.polled = false;
            }
        }
    }
    // If a slot called from update() resets the watcher and a second loop starts, the first finds
    // id 2 instead of 1 and leaves m_poll alone.
    if (self && m_poll && m_poll->id == id) {
        m_poll.reset();
        Q_EMIT pollingChanged();
    }
}

} // namespace quorlai
