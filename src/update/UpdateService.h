#pragma once

#include "base/CancellationToken.h"
#include "update/RequiredUpdateRecord.h"
#include "update/UpdateState.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

namespace quorlai {

// The updater as far as the application shell needs it today: the running version, a required update
// restored from the user defaults, and the automatic-check task that quitting cancels. Main thread.
class UpdateService : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<quorlai::RequiredUpdateRecord> requiredUpdate READ requiredUpdate NOTIFY
                   requiredUpdateChanged)
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateAvailableChanged)
    Q_PROPERTY(quorlai::UpdateState state READ state NOTIFY stateChanged)

public:
    static constexpr auto requiredUpdateKey = "com.quorlai.update.required.v1";
    static constexpr int checkIntervalSeconds = 21600;

    // Restores a stored required update that is still newer than the running version.
    explicit UpdateService(std::optional<QString> versionOverride = std::nullopt, QObject* parent = nullptr);
    static UpdateService& shared();

    QString currentVersion() const;
    QString currentBuild() const;
    const std::optional<RequiredUpdateRecord>& requiredUpdate() const { return m_requiredUpdate; }
    bool updateAvailable() const { return m_updateAvailable; }
    const UpdateState& state() const { return m_state; }
    // Set by the update steps as they go.
    void setState(const UpdateState& state);

    // One update check. The check against the service is not part of this build yet.
    QCoro::Task<> checkForUpdates(bool silent);
    // Starts the one automatic-check task (check, then wait checkIntervalSeconds, until cancelled).
    void startAutomaticChecks();
    // The running automatic-check task, as a handle the application cancels at quit.
    std::optional<CancellationSource>& automaticChecksTask() { return m_automaticChecksTask; }

Q_SIGNALS:
    void requiredUpdateChanged();
    void updateAvailableChanged();
    void stateChanged();

private:
    void restoreRequiredUpdate();
    QCoro::Task<> runAutomaticChecks(CancellationToken cancel);

    std::optional<QString> m_versionOverride;
    std::optional<RequiredUpdateRecord> m_requiredUpdate;
    bool m_updateAvailable = false;
    UpdateState m_state;
    std::optional<CancellationSource> m_automaticChecksTask;
};

} // namespace quorlai
