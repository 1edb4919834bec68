#include "update/UpdateService.h"

#include "base/Launch.h"
#include "platform/BuildInfo.h"
#include "platform/UserDefaults.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QTimer>

namespace quorlai {
namespace {

QString infoValue(const char* key, const QString& fallback) {
    const auto info = BuildInfo::infoDictionary();
    const QString value = info ? info->value(QString::fromLatin1(key)).toString() : QString();
    return value.isEmpty() ? fallback : value;
}

} // namespace

UpdateService::UpdateService(std::optional<QString> versionOverride, QObject* parent)
    : QObject(parent), m_versionOverride(std::move(versionOverride)) {
    restoreRequiredUpdate();
}

UpdateService& UpdateService::shared() {
    static UpdateService* service = new UpdateService();
    return *service;
}

QString UpdateService::currentVersion() const {
    return m_versionOverride ? *m_versionOverride : infoValue(BuildInfo::versionKey, QStringLiteral("1.0.0"));
}

QString UpdateService::currentBuild() const {
    return infoValue(BuildInfo::buildKey, QStringLiteral("1"));
}

void UpdateService::restoreRequiredUpdate() {
    const QString key = QString::fromLatin1(requiredUpdateKey);
    const QVariant stored = UserDefaults::value(key);
    const QByteArray data =
        stored.metaType().id() == QMetaType::QByteArray ? stored.toByteArray() : stored.toString().toUtf8();
    if (data.isEmpty()) {
        UserDefaults::remove(key);
        return;
    }
    const auto record = RequiredUpdateRecord::decode(data);
    if (!record || !isNewerVersion(record->latestVersion, currentVersion())) {
        UserDefaults::remove(key);
        return;
    }
    m_requiredUpdate = record;
    m_updateAvailable = true;
}

void UpdateService::setState(const UpdateState& state) {
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

QCoro::Task<> UpdateService::checkForUpdates(bool) {
    co_return;
}

void UpdateService::startAutomaticChecks() {
    if (m_automaticChecksTask)
        return;
    m_automaticChecksTask.emplace();
    launch(runAutomaticChecks(m_automaticChecksTask->token()));
}

QCoro::Task<> UpdateService::runAutomaticChecks(CancellationToken cancel) {
    QPointer<UpdateService> self(this);
    while (self && !cancel.isCancelled()) {
        co_await self->checkForUpdates(true);
        if (!self || cancel.isCancelled())
            co_return;
        // The wait ends early when the task is cancelled.
        QTimer wait;
        wait.setSingleShot(true);
        CancellationRegistration stop(cancel, [&wait] { wait.start(0); });
        wait.start(checkIntervalSeconds * 1000);
        co_await qCoro(&wait, &QTimer::timeout);
    }
}

} // namespace quorlai
