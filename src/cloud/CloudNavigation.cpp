/*
 * Holds the view state of the cloud area and turns whole moves, such as opening a run, into
 * changes of its fields. The moves go through setters that signal just when a value differs, so
 * repeating one does not make observers redraw. Each move clears the workspace or the synced
 * session before it shows the other, so the two do not overlap on the way.
 */
#include "cloud/CloudNavigation.h"

#include "start/UserDefaults.h"

namespace quorlai {

CloudNavigation::CloudNavigation(QObject* parent) : QObject(parent) {}

void CloudNavigation::setShowingCloud(bool showing) {
    if (m_isShowingCloud == showing)
        return;
    m_isShowingCloud = showing;
    Q_EMIT isShowingCloudChanged();
}

void CloudNavigation::setPath(const QList<Route>& path) {
    if (m_path == path)
        return;
    m_path = path;
    Q_EMIT pathChanged();
}

void CloudNavigation::setNewTask(const std::optional<CloudTaskPrefill>& prefill) {
    if (m_newTask == prefill)
        return;
    m_newTask = prefill;
    Q_EMIT newTaskChanged();
}

void CloudNavigation::setSyncedSession(const std::optional<SyncedSessionRef>& session) {
    if (m_syncedSession == session)
        return;
    m_syncedSession = session;
    Q_EMIT syncedSessionChanged();
}

void CloudNavigation::showCloud() {
    // Stored before the signal, so a slot that reads the setting already finds "code".
    UserDefaults::setValue(selectedSurfaceKey, QStringLiteral("code"));
    Q_EMIT codeSurfaceSelected();
    setSyncedSession(std::nullopt);
    setShowingCloud(true);
}

void CloudNavigation::showSyncedSession(const SyncedSessionRef& session) {
    UserDefaults::setValue(selectedSurfaceKey, QStringLiteral("code"));
    Q_EMIT codeSurfaceSelected();
    setShowingCloud(false);
    setSyncedSession(session);
}

void CloudNavigation::startNewTask(const CloudTaskPrefill& prefill) {
    showCloud();
    // showCloud() keeps the old path, so it is emptied here.
    setPath({});
    setNewTask(prefill);
}

void CloudNavigation::reset() {
    // Raised first, so slots run by the signals below already see the new count.
    ++m_generation;
    setNewTask(std::nullopt);
    setPath({});
    setShowingCloud(false);
    setSyncedSession(std::nullopt);
}

void CloudNavigation::openRun(const QString& runId) {
    showCloud();
    setNewTask(std::nullopt);
    setPath({Route::run(runId)});
}

} // namespace quorlai
