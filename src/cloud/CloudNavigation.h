#pragma once

#include "base/SettingKey.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUuid>
#include <optional>

namespace quorlai {

// A task handed to the new-task form of the cloud area.
struct CloudTaskPrefill {
    QUuid id = QUuid::createUuid();
    std::optional<QString> repoFullName; // "owner/name"
    QString prompt;
    std::optional<QString> note; // a line shown under the repository picker

    friend bool operator==(const CloudTaskPrefill&, const CloudTaskPrefill&) = default;
};

// A coding session stored in the account, shown read-only.
struct SyncedSessionRef {
    QString id;
    QString title;

    friend bool operator==(const SyncedSessionRef&, const SyncedSessionRef&) = default;
};

// What the cloud area of the Code surface shows. Plain view state on the main thread, made once with the
// app's services and observed by the screens.
class CloudNavigation : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isShowingCloud READ isShowingCloud WRITE setShowingCloud NOTIFY isShowingCloudChanged)
    Q_PROPERTY(QList<quorlai::CloudNavigation::Route> path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(
        std::optional<quorlai::CloudTaskPrefill> newTask READ newTask WRITE setNewTask NOTIFY newTaskChanged)
    Q_PROPERTY(std::optional<quorlai::SyncedSessionRef> syncedSession READ syncedSession WRITE
                   setSyncedSession NOTIFY syncedSessionChanged)

public:
    // One screen on the cloud workspace's navigation stack.
    struct Route {
        enum class Kind { run, diff };
        Kind kind = Kind::run;
        QString runId;

        static Route run(const QString& id) { return {Kind::run, id}; }
        static Route diff(const QString& id) { return {Kind::diff, id}; }
        friend bool operator==(const Route&, const Route&) = default;
    };

    static inline const QString selectedSurfaceKey = QString::fromLatin1(settingnames::selectedSurface);

    explicit CloudNavigation(QObject* parent = nullptr);

    bool isShowingCloud() const { return m_isShowingCloud; }
    void setShowingCloud(bool showing);
    const QList<Route>& path() const { return m_path; }
    void setPath(const QList<Route>& path);
    const std::optional<CloudTaskPrefill>& newTask() const { return m_newTask; }
    void setNewTask(const std::optional<CloudTaskPrefill>& prefill);
    const std::optional<SyncedSessionRef>& syncedSession() const { return m_syncedSession; }
    void setSyncedSession(const std::optional<SyncedSessionRef>& session);

    // Shows the cloud workspace on the Code surface, where the user left it.
    void showCloud();
    // Shows that synced coding session in place of the cloud workspace, which keeps its place.
    void showSyncedSession(const SyncedSessionRef& session);
    // Shows the cloud workspace at its runs list with the new-task form on top.
    void startNewTask(const CloudTaskPrefill& prefill);
    // Shows the cloud workspace with that run's detail screen.
    void openRun(const QString& runId);
    // The account signed out: the next one starts with nothing open and no draft.
    void reset();
    // Counts the resets: a reply that comes back under another count belongs to an earlier sign-in.
    quint64 generation() const { return m_generation; }

Q_SIGNALS:
    void isShowingCloudChanged();
    void pathChanged();
    void newTaskChanged();
    void syncedSessionChanged();
    // "code" was stored under "selectedSurface": the window switches to the Code surface.
    void codeSurfaceSelected();

private:
    bool m_isShowingCloud = false;
    QList<Route> m_path;
    std::optional<CloudTaskPrefill> m_newTask;
    std::optional<SyncedSessionRef> m_syncedSession;
    quint64 m_generation = 0;
};

} // namespace quorlai
