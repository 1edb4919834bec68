#pragma once

#include "api/AppConfig.h"
#include "base/CancellationToken.h"
#include "update/RequiredUpdateRecord.h"
#include "update/UpdateState.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace quorlai {

// The download addresses `build` takes packages from when no other rule is given: the maker's hosts, and
// for a local build also the stand-in service on this machine that it talks to. Either way a package must
// carry a signature by one of the built-in keys.
std::optional<QUrl> defaultTrustedDownloadURL(const QString& text, const AppConfig::Values& build);

// What differs between the app's updater and one under test. Unset values take the running app's.
struct UpdateServiceOptions {
    std::optional<QString> versionOverride;
    std::optional<QString> buildOverride;
    std::optional<QString> architectureOverride;
    std::optional<QString> baseURL;
    // The rule for download addresses (every redirect included); unset: https on the maker's hosts.
    std::function<std::optional<QUrl>(const QString&)> trustedDownloadURL;
    // Raw Ed25519 keys the package must be signed with; unset: the keys built into the app.
    std::optional<QList<QByteArray>> publicKeys;
    std::optional<QString> appIdentifier;
    // The installed folder and the program in it to start after the swap (relative).
    std::optional<QString> installFolder;
    std::optional<QString> relaunchProgram;
    // Whether the installed folder may be replaced by this process; unset: file-system access checks.
    std::function<bool(const QString& folder)> canWriteInstallFolder;
    // Where downloads and the swap script go (a private folder is made inside); unset: the user's cache.
    std::optional<QString> workFolder;
    // The process the swap script waits for; unset: this one.
    std::optional<qint64> appPid;
    int swapWaitPasses = 60;
    // The wait between automatic checks; unset: checkIntervalSeconds.
    std::optional<int> checkIntervalMs;
    // The network session: the app's is the service client's, with its cookies. Unset: one of the
    // updater's own.
    QNetworkAccessManager* network = nullptr;
};

// The update prompt as the screens show it.
struct UpdatePrompt {
    QString title;
    QString message;
    std::optional<QString> releaseNotes; // plain text
    // Only with a trusted download and an install folder this app may replace.
    bool canInstall = false;
    // Set when the app was installed by the system: how to get the new version instead.
    std::optional<QString> packageManagerNote;
};

// The self-update: the update check (at launch, every 6 hours, on demand), the required update kept
// across restarts, and the download, verification and hand-over of a signed package to the swap script.
// Main thread; blocking steps (signature, unpacking) run in the background.
class UpdateService : public QObject {
    Q_OBJECT
    Q_PROPERTY(quorlai::UpdateState state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateAvailableChanged)
    Q_PROPERTY(std::optional<QString> latestVersion READ latestVersion NOTIFY latestVersionChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
    Q_PROPERTY(std::optional<quorlai::RequiredUpdateRecord> requiredUpdate READ requiredUpdate NOTIFY
                   requiredUpdateChanged)
    Q_PROPERTY(bool hasTrustedDownload READ hasTrustedDownload NOTIFY downloadChanged)

public:
    static constexpr auto requiredUpdateKey = "com.quorlai.update.required.v1";
    static constexpr int checkIntervalSeconds = 21600;

    using AlertPresenter = std::function<QCoro::Task<>(const QString& title, const QString& message)>;
    // True when the user chose to install.
    using PromptPresenter = std::function<QCoro::Task<bool>(const UpdatePrompt& prompt)>;
    enum class Event { updateStarted, updateInstallHandoff };

    // Restores a stored required update that is still newer than the running version.
    explicit UpdateService(std::optional<QString> versionOverride = std::nullopt, QObject* parent = nullptr);
    explicit UpdateService(UpdateServiceOptions options, QObject* parent = nullptr);
    ~UpdateService() override;
    // Until reset with none, a service made without a base address asks this one instead of the
    // built-in service, so tests never reach a compiled-in address.
    static void setBaseURLForTesting(std::optional<QString> baseURL);

    QString currentVersion() const;
    QString currentBuild() const;
    const UpdateState& state() const { return m_state; }
    bool updateAvailable() const { return m_updateAvailable; }
    const std::optional<QString>& latestVersion() const { return m_latestVersion; }
    double downloadProgress() const { return m_downloadProgress; }
    const std::optional<RequiredUpdateRecord>& requiredUpdate() const { return m_requiredUpdate; }
    const std::optional<QString>& downloadURL() const { return m_downloadURL; }
    const std::optional<QString>& releaseNotes() const { return m_releaseNotes; }
    bool hasTrustedDownload() const;
    // False when the installed folder cannot be replaced by this user (a system package, a read-only
    // place): then the new version comes from the system's package manager.
    bool canInstallInPlace() const { return m_canInstallInPlace; }
    QString installFolder() const { return m_installFolder; }
    // The sentence that sends the user to the package manager for `version`.
    static QString packageManagerNote(const QString& version);
    // Why this copy cannot install an update itself: a system package's, or a build without update keys.
    QString cannotInstallNote(const QString& version) const;
    // Published state as the update steps go; the screens only read it.
    void setState(const UpdateState& state);

    // One check against the service. Not silent: its alerts are shown (the menu command).
    QCoro::Task<> checkForUpdates(bool silent);
    // The prompt for an available update; nothing while an update is required or none is known.
    QCoro::Task<> presentUpdateAvailableAlert();
    UpdatePrompt updatePrompt() const;
    // Starts the one automatic-check task (check, prompt, wait checkIntervalSeconds, until cancelled).
    void startAutomaticChecks();
    // The running automatic-check task, as a handle the application cancels at quit.
    std::optional<CancellationSource>& automaticChecksTask() { return m_automaticChecksTask; }
    // Downloads, verifies and hands the update to the swap script; the outcome shows in `state`.
    void downloadAndInstall();

    // Hooks of the application: what stops the agents when an update becomes required, the product
    // events, the alert and prompt windows, and the quit request (false when the app refused to quit).
    void setLockApplication(std::function<void()> action) { m_lockApplication = std::move(action); }
    void setEventSink(std::function<void(Event, bool required)> sink) { m_eventSink = std::move(sink); }
    void setFlushEvents(std::function<void()> flush) { m_flushEvents = std::move(flush); }
    void setAlertPresenter(AlertPresenter presenter) { m_alertPresenter = std::move(presenter); }
    void setPromptPresenter(PromptPresenter presenter) { m_promptPresenter = std::move(presenter); }
    void setQuitRequester(std::function<bool()> quit) { m_quit = std::move(quit); }

    QCoro::Task<> showAlert(const QString& title, const QString& message);

Q_SIGNALS:
    void stateChanged();
    void updateAvailableChanged();
    void latestVersionChanged();
    void downloadProgressChanged();
    void requiredUpdateChanged();
    void downloadChanged();

private:
    struct Download;
    void restoreRequiredUpdate();
    void storeRequiredUpdate(const RequiredUpdateRecord& record);
    void clearRequiredUpdate();
    void setOffer(const std::optional<QString>& version, const std::optional<QString>& url,
                  const std::optional<QString>& notes);
    std::optional<QUrl> trusted(const QString& text) const;
    QCoro::Task<> failCheck(const QString& message, bool silent);
    QCoro::Task<> runAutomaticCheck(CancellationToken cancel);
    QCoro::Task<> runDownloadAndInstall();
    // Downloads `url` into `path`, following only trusted redirects; a failure's message, or nothing.
    QCoro::Task<std::optional<QString>> download(QUrl url, QString path, bool reportProgress);
    void fail(const QString& message);
    void terminateSoon(quint64 handoff);
    void abandonHandoff(const QString& message);
    QNetworkAccessManager* network() const;

    UpdateServiceOptions m_options;
    UpdateState m_state;
    bool m_updateAvailable = false;
    std::optional<QString> m_latestVersion;
    double m_downloadProgress = 0;
    std::optional<RequiredUpdateRecord> m_requiredUpdate;
    std::optional<QString> m_downloadURL;
    std::optional<QString> m_releaseNotes;
    std::optional<CancellationSource> m_automaticChecksTask;
    // Owned by the service, so no check waits in a suspended coroutine that would outlive it.
    QTimer* m_nextAutomaticCheck = nullptr;
    QString m_baseURL;
    QString m_installFolder;
    bool m_canInstallInPlace = true;
    bool m_packageManaged = false;
    bool m_hasKeys = false;

    // The hand-over in progress: the script's process and what it would have cleaned up.
    quint64 m_handoff = 0;
    qint64 m_scriptPid = 0;
    QString m_stagedFolder;
    QString m_workFolder;

    std::function<void()> m_lockApplication;
    std::function<void(Event, bool)> m_eventSink;
    std::function<void()> m_flushEvents;
    AlertPresenter m_alertPresenter;
    PromptPresenter m_promptPresenter;
    std::function<bool()> m_quit;
};

} // namespace quorlai
