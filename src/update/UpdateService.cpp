/*
 * Checks the update server for a newer version, downloads the package and its signature, verifies
 * and unpacks them, and hands the swap to a script that runs while the app quits. A check turns
 * the server's answer into an offer, a state and, for a required update, a record in the user's
 * settings that the next start restores. Installing starts from that offer and tests its address
 * again before using it. The long operations are coroutines that hold a QPointer to the service,
 * because it can be destroyed while they wait; after each such wait they must test it before
 * touching members. A handoff number ties the quit timers to the install that started them.
 */
#include "update/UpdateService.h"

#include "api/AppConfig.h"
#include "api/NetworkSession.h"
#include "base/Background.h"
#include "base/Launch.h"
#include "start/BuildInfo.h"
#include "platform/UrlSchemeHandler.h"
#include "start/UserDefaults.h"
#include "update/AppUpdateInfo.h"
#include "update/SwapScript.h"
#include "update/UpdatePackage.h"
#include "update/UpdateVerification.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QSysInfo>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>
#include <csignal>

namespace quorlai {
namespace {

// Starts with a space because it is appended directly to a finished sentence.
constexpr auto notChanged = " The installed version has not been changed.";
constexpr auto noApp = "The update package did not contain an app.";

// A missing dictionary, a missing key and an empty value all lead to the fallback, so callers
// never get an empty string unless the fallback is empty.
QString infoValue(const char* key, const QString& fallback) {
    const auto info = BuildInfo::infoDictionary();
    const QString value = info ? info->value(QString::fromLatin1(key)).toString() : QString();
    return value.isEmpty() ? fallback : value;
}

QString uuidText() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString unexpectedLocationMessage() {
    return QStringLiteral("The update server offered a download from an unexpected location. Retry shortly or "
                          "download the latest version from ") +
           QString::fromLatin1(UpdateVerification::siteDomain) + QStringLiteral(".");
}

// An unpacked update package holds its manifest beside the program and is replaced where it is; a copy
// installed by a system package has its desktop entry under its prefix and belongs to the package manager;
// a development build has neither and installs into the user's own app folder.
bool hasManifest(const QString& dir) {
    return QFileInfo::exists(dir + QStringLiteral("/app.json"));
}

// Both kinds of existing installation are replaced where the program runs. Without a manifest or
// desktop entry the result is a folder under the user's data location, so a build folder is never
// the target.
QString defaultInstallFolder() {
    const QString dir = QCoreApplication::applicationDirPath();
    if (hasManifest(dir) || !installedDesktopEntry(QCoreApplication::applicationFilePath()).isEmpty())
        return dir;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/quorlai-app");
}

// The manifest wins: a folder that has app.json counts as an unpacked package even if a desktop
// entry is found as well.
bool installedByPackage() {
    return !hasManifest(QCoreApplication::applicationDirPath()) &&
           !installedDesktopEntry(QCoreApplication::applicationFilePath()).isEmpty();
}

// mkpath also succeeds for a folder that is already there, so an existing folder has its
// permissions narrowed to the owner too.
bool makePrivateFolder(const QString& path) {
    return QDir().mkpath(path) &&
           QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void removeFolder(const QString& path) {
    UpdatePackage::removeUnpacked(path);
}

// Fewer than 2048 bytes whose start reads as text with "<html" in it: an error page, not a package.
bool isSmallWebPage(const QString& path) {
    // The size test comes before the read, so a real package is dismissed without looking at its
    // content.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() >= 2048)
        return false;
    const QByteArray head = file.read(512);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(head);
    // Lowercasing first lets pages with upper-case tags match as well. Bytes that do not decode as
    // UTF-8 rule the file out as a web page.
    return !decoder.hasError() && text.toLower().contains(QLatin1String("<html"));
}

// The build's configuration is read at each call, so the rule follows the current environment and
// service address.
std::optional<QUrl> trustedByDefault(const QString& text) {
    return defaultTrustedDownloadURL(text, AppConfig::Values{.environment = AppConfig::environment(),
                                                             .apiBaseURL = AppConfig::apiBaseURL()});
}

// Set by tests only, before services are made, on the main thread.
std::optional<QString>& testBaseURL() {
    static std::optional<QString> baseURL;
    return baseURL;
}

} // namespace

std::optional<QUrl> defaultTrustedDownloadURL(const QString& text, const AppConfig::Values& build) {
    if (auto url = UpdateVerification::trustedDownloadURL(text))
        return url;
    if (build.environment != AppConfig::Environment::local)
        return std::nullopt;
    const QUrl service(build.apiBaseURL);
    const QUrl url(text, QUrl::StrictMode);
    // The two loopback names are not interchangeable: the offered host must be spelled like the
    // configured one, so localhost fails against a service set to 127.0.0.1.
    const bool loopback = service.host() == QLatin1String("127.0.0.1") || service.host() == QLatin1String("localhost");
    if (loopback && url.isValid() && url.scheme() == service.scheme() && url.host() == service.host() &&
        url.port() == service.port() && url.path().startsWith(QLatin1String("/downloads/")))
        return url;
    return std::nullopt;
}

void UpdateService::setBaseURLForTesting(std::optional<QString> baseURL) {
    testBaseURL() = std::move(baseURL);
}

UpdateService::UpdateService(std::optional<QString> versionOverride, QObject* parent)
    : UpdateService(UpdateServiceOptions{.versionOverride = std::move(versionOverride)}, parent) {}

UpdateService::UpdateService(UpdateServiceOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {
    // A session made here is a child of the service and goes away with it; a supplied one is used
    // without changing its owner.
    if (!m_options.network)
        m_options.network = new NetworkSession(this);
    // An address in the options wins over the one set for tests, which wins over the configured
    // one. It is read once, so a later change of the test address does not reach this service.
    m_baseURL = m_options.baseURL.value_or(testBaseURL().value_or(AppConfig::apiBaseURL()));
    // cleanPath drops a trailing slash. The staged folder is placed in this path's parent, and
    // with the slash left on, QFileInfo would give the folder itself as the parent.
    m_installFolder = QDir::cleanPath(m_options.installFolder.value_or(defaultInstallFolder()));
    // An explicit install folder overrides package-manager detection, because the copy being
    // replaced is then not necessarily the one that is running.
    m_packageManaged = !m_options.installFolder && installedByPackage();
    // Without a key to check packages with, every download would be refused after it was fetched.
    m_hasKeys = !m_options.publicKeys.value_or(UpdateVerification::builtInPublicKeys()).isEmpty();
    // Decided once for the life of the service. The write test is skipped when a package manager
    // owns the copy or no key exists, since the answer would be no either way.
    m_canInstallInPlace = !m_packageManaged && m_hasKeys &&
                          (m_options.canWriteInstallFolder ? m_options.canWriteInstallFolder(m_installFolder)
                                                           : UpdateVerification::canWriteInstallFolder(m_installFolder));
    restoreRequiredUpdate();
}

UpdateService::~UpdateService() = default;

QString UpdateService::currentVersion() const {
    return m_options.versionOverride ? *m_options.versionOverride
                                     : infoValue(BuildInfo::versionKey, QStringLiteral("1.0.0"));
}

QString UpdateService::currentBuild() const {
    return m_options.buildOverride ? *m_options.buildOverride : infoValue(BuildInfo::buildKey, QStringLiteral("1"));
}

QNetworkAccessManager* UpdateService::network() const {
    return m_options.network;
}

// A rule given in the options replaces the default one entirely; the two are not combined.
std::optional<QUrl> UpdateService::trusted(const QString& text) const {
    return m_options.trustedDownloadURL ? m_options.trustedDownloadURL(text) : trustedByDefault(text);
}

// The offered address is kept as text and judged when asked, so an offer can exist without being
// installable.
bool UpdateService::hasTrustedDownload() const {
    return m_downloadURL && trusted(*m_downloadURL).has_value();
}

// The website is suggested only when the missing keys are the obstacle. A copy owned by the
// package manager gets the other note even if it has no keys, and so does a folder that cannot be
// written.
QString UpdateService::cannotInstallNote(const QString& version) const {
    if (!m_hasKeys && !m_packageManaged)
        return QStringLiteral("This copy of QuorlAI cannot update itself. Download QuorlAI ") + version +
               QStringLiteral(" from ") + QString::fromLatin1(UpdateVerification::siteDomain) + QStringLiteral(".");
    return packageManagerNote(version);
}

QString UpdateService::packageManagerNote(const QString& version) {
    return QStringLiteral("This copy of QuorlAI cannot update itself. Install QuorlAI ") + version +
           QStringLiteral(" with your system's package manager.");
}

// Setting an equal state is silent, so repeated progress reports with the same fraction do not
// wake listeners.
void UpdateService::setState(const UpdateState& state) {
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

// The three values describe one offer and are replaced together; no version means no update. The
// address and notes are stored before the first signal, so a listener to the version change
// already reads the download that belongs to it.
void UpdateService::setOffer(const std::optional<QString>& version, const std::optional<QString>& url,
                             const std::optional<QString>& notes) {
    const bool available = version.has_value();
    const bool urlChanged = m_downloadURL != url;
    m_downloadURL = url;
    m_releaseNotes = notes;
    if (m_latestVersion != version) {
        m_latestVersion = version;
        Q_EMIT latestVersionChanged();
    }
    if (m_updateAvailable != available) {
        m_updateAvailable = available;
        Q_EMIT updateAvailableChanged();
    }
    if (urlChanged)
        Q_EMIT downloadChanged();
}

// Brings a required update back at start, before the server has been asked, so that being offline
// does not lift the requirement. It runs from the constructor, where no listener can be connected
// yet, which is why the state is assigned directly.
void UpdateService::restoreRequiredUpdate() {
    const QString key = QString::fromLatin1(requiredUpdateKey);
    const QVariant stored = UserDefaults::value(key);
    // The settings may return the record as bytes or as text, so both forms are brought to UTF-8
    // bytes before decoding.
    const QByteArray data =
        stored.metaType().id() == QMetaType::QByteArray ? stored.toByteArray() : stored.toString().toUtf8();
    if (data.isEmpty()) {
        // Removing a key that is not there would still have the settings file written again at each start.
        if (stored.isValid())
            UserDefaults::remove(key);
        return;
    }
    const auto record = RequiredUpdateRecord::decode(data);
    // Drops a record that cannot be decoded or that the running version has caught up with. A
    // stored 2.1.0 is removed once 2.1.0 is running, which ends the requirement after a successful
    // install.
    if (!record || !UpdateVerification::isNewer(record->latestVersion, currentVersion())) {
        UserDefaults::remove(key);
        return;
    }
    m_requiredUpdate = record;
    setOffer(record->latestVersion, record->downloadURL, record->releaseNotes);
    m_state = UpdateState::available(record->latestVersion);
}

// The record is saved on every call, but the signal needs a change and the lock callback needs the
// step from no requirement to one. Repeated checks with the same answer therefore do not lock the
// app again.
void UpdateService::storeRequiredUpdate(const RequiredUpdateRecord& record) {
    const bool wasNone = !m_requiredUpdate;
    if (m_requiredUpdate != record) {
        m_requiredUpdate = record;
        Q_EMIT requiredUpdateChanged();
    }
    UserDefaults::setValue(QString::fromLatin1(requiredUpdateKey), record.encoded());
    if (wasNone && m_lockApplication)
        m_lockApplication();
}

// The stored copy is removed even when none is held in memory; the signal is sent only if there
// was one to drop.
void UpdateService::clearRequiredUpdate() {
    UserDefaults::remove(QString::fromLatin1(requiredUpdateKey));
    if (m_requiredUpdate) {
        m_requiredUpdate.reset();
        Q_EMIT requiredUpdateChanged();
    }
}

QCoro::Task<> UpdateService::showAlert(const QString& title, const QString& message) {
    if (!m_alertPresenter) {
        qInfo("Update: %s: %s", qUtf8Printable(title), qUtf8Printable(message));
        co_return;
    }
    // The presenter is copied: the service may be gone when the alert closes.
    AlertPresenter presenter = m_alertPresenter;
    co_await presenter(title, message);
}

// The state carries the message even for silent checks. The alert is left out while an update is
// required, whether or not the check was silent.
QCoro::Task<> UpdateService::failCheck(const QString& message, bool silent) {
    setState(UpdateState::error(message));
    if (!silent && !m_requiredUpdate)
        co_await showAlert(QStringLiteral("Update Check Failed"), message);
}

// A failure before the version comparison leaves the previous offer and the required record as
// they were, so a server outage cannot cancel a required update. Only a valid answer replaces or
// clears them.
QCoro::Task<> UpdateService::checkForUpdates(bool silent) {
    QPointer<UpdateService> self(this);
    setState(UpdateState::checking());

    QUrl url(m_baseURL + QStringLiteral("/api/v1/app/update-check"), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        co_await failCheck(QStringLiteral("Invalid update URL."), silent);
        co_return;
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("platform"), QStringLiteral("linux"));
    query.addQueryItem(QStringLiteral("version"), currentVersion());
    query.addQueryItem(QStringLiteral("arch"),
                       m_options.architectureOverride.value_or(QSysInfo::buildCpuArchitecture()));
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setTransferTimeout(15000);
    QNetworkReply* reply = network()->get(request);
    co_await qCoro(reply).waitForFinished();
    // Deletion waits for the event loop, so the reply can still be read below. Whatever is needed
    // from it must be read before the coroutine suspends again.
    reply->deleteLater();
    if (!self)
        co_return;

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QString connection = QStringLiteral("Could not check for updates. Please check your connection and try again.");
    // No status means that no HTTP response arrived, which is reported as a connection problem; a
    // status other than 200 means the server did answer.
    if (!status.isValid()) {
        co_await failCheck(connection, silent);
        co_return;
    }
    if (status.toInt() != 200) {
        co_await failCheck(QStringLiteral("Could not reach the update server."), silent);
        co_return;
    }
    const auto info = AppUpdateInfo::decode(reply->readAll());
    if (!info) {
        co_await failCheck(connection, silent);
        co_return;
    }
    // Checked before the offer is touched, so an unreadable version cannot be compared or stored.
    if (!UpdateVerification::parseVersion(info->latestVersion)) {
        co_await failCheck(QStringLiteral("The update server returned invalid release information."), silent);
        co_return;
    }

    const bool newer = UpdateVerification::isNewer(info->latestVersion, currentVersion());
    if (newer)
        setOffer(info->latestVersion, info->downloadURL, info->releaseNotes);
    else
        setOffer(std::nullopt, std::nullopt, std::nullopt);
    // The required flag counts only for a newer version. The record is stored before the address
    // is judged, so an untrusted address puts the service in the error state but the requirement
    // still holds.
    if (newer && info->isRequired)
        storeRequiredUpdate({info->latestVersion, info->downloadURL, info->releaseNotes});
    else
        clearRequiredUpdate();

    if (!newer) {
        setState(UpdateState::upToDate());
        if (!silent)
            co_await showAlert(QStringLiteral("You're up to date!"),
                               QStringLiteral("QuorlAI ") + currentVersion() +
                                   QStringLiteral(" is already the latest version."));
        co_return;
    }
    if (trusted(info->downloadURL)) {
        setState(UpdateState::available(info->latestVersion));
        co_return;
    }
    setState(UpdateState::error(unexpectedLocationMessage()));
    if (!silent && !m_requiredUpdate)
        co_await showAlert(QStringLiteral("Update Unavailable"), unexpectedLocationMessage());
}

UpdatePrompt UpdateService::updatePrompt() const {
    UpdatePrompt prompt;
    const QString version = m_latestVersion.value_or(QString());
    prompt.title = QStringLiteral("Update Available");
    prompt.message = QStringLiteral("QuorlAI ") + version + QStringLiteral(" is available. You're currently on ") +
                     currentVersion() + QStringLiteral(".");
    if (m_releaseNotes && !m_releaseNotes->isEmpty())
        prompt.releaseNotes = m_releaseNotes;
    // Installing needs both an accepted address and a replaceable folder. The note below concerns
    // the folder and keys alone, so an untrusted address gives a prompt with neither.
    prompt.canInstall = hasTrustedDownload() && m_canInstallInPlace;
    if (!m_canInstallInPlace)
        prompt.packageManagerNote = cannotInstallNote(version);
    return prompt;
}

// Does nothing while an update is required. A user's yes is ignored if the prompt did not allow
// installing or another operation has become busy meanwhile.
QCoro::Task<> UpdateService::presentUpdateAvailableAlert() {
    if (m_requiredUpdate || !m_latestVersion)
        co_return;
    const UpdatePrompt prompt = updatePrompt();
    if (!m_promptPresenter) {
        qInfo("Update: %s", qUtf8Printable(prompt.message));
        co_return;
    }
    QPointer<UpdateService> self(this);
    PromptPresenter presenter = m_promptPresenter;
    const bool install = co_await presenter(prompt);
    // Installing is offered only with a trusted download; check again, the answer may come late.
    if (self && install && prompt.canInstall && !self->m_state.isBusy())
        self->downloadAndInstall();
}

// Calling it again while the task exists has no effect, so there is a single chain of checks. The
// first check starts at once rather than after an interval.
void UpdateService::startAutomaticChecks() {
    if (m_automaticChecksTask)
        return;
    m_automaticChecksTask.emplace();
    if (!m_nextAutomaticCheck) {
        m_nextAutomaticCheck = new QTimer(this);
        // Single shot, because each run starts the timer again at its end; a repeating timer could
        // begin a check while the previous prompt is still open.
        m_nextAutomaticCheck->setSingleShot(true);
        connect(m_nextAutomaticCheck, &QTimer::timeout, this, [this] {
            if (m_automaticChecksTask && !m_automaticChecksTask->isCancelled())
                launch(runAutomaticCheck(m_automaticChecksTask->token()));
        });
    }
    launch(runAutomaticCheck(m_automaticChecksTask->token()));
}

// The next interval is counted from the end of this run, including the time the user takes to
// answer the prompt. A busy service skips the check but still sets the timer, so the chain
// continues after an install attempt fails.
QCoro::Task<> UpdateService::runAutomaticCheck(CancellationToken cancel) {
    QPointer<UpdateService> self(this);
    if (!m_state.isBusy()) {
        co_await checkForUpdates(true);
        if (!self || cancel.isCancelled())
            co_return;
        if (self->m_updateAvailable && !self->m_requiredUpdate)
            co_await self->presentUpdateAvailableAlert();
        if (!self || cancel.isCancelled())
            co_return;
    }
    self->m_nextAutomaticCheck->start(self->m_options.checkIntervalMs.value_or(checkIntervalSeconds * 1000));
}

void UpdateService::fail(const QString& message) {
    setState(UpdateState::error(message));
    if (!m_requiredUpdate)
        launch(showAlert(QStringLiteral("Update Failed"), message));
}

void UpdateService::downloadAndInstall() {
    launch(runDownloadAndInstall());
}

// Returns a message on failure. An empty result means success, but also that the service was
// destroyed during the transfer, so the caller must test its own pointer before treating the file
// as complete. The arguments are taken by value because they must outlive the first suspension.
QCoro::Task<std::optional<QString>> UpdateService::download(QUrl url, QString path, bool reportProgress) {
    QPointer<UpdateService> self(this);
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::WriteOnly))
        co_return QStringLiteral("Could not save the downloaded update.");
    // Restricted to the owner before the first byte is requested.
    file->setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    QNetworkRequest request(url);
    // Every hop must pass the same rule as the offered address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(60000);
    QNetworkReply* reply = network()->get(request);
    // The flags and the file are shared with the reply's handlers, which can outlive this
    // coroutine's frame because the reply is deleted later.
    auto untrusted = std::make_shared<bool>(false);
    auto writeFailed = std::make_shared<bool>(false);
    // Copied so that the redirect handler does not need the service, which may be gone while the
    // reply still runs.
    auto rule = m_options.trustedDownloadURL;
    // With this policy Qt follows a redirect only after redirectAllowed is emitted. A refused hop
    // is recorded before the abort, since the abort itself shows up as an ordinary cancelled
    // transfer.
    connect(reply, &QNetworkReply::redirected, reply, [reply, rule, untrusted](const QUrl& to) {
        const QString text = to.toString();
        if (rule ? rule(text).has_value() : trustedByDefault(text).has_value()) {
            Q_EMIT reply->redirectAllowed();
        } else {
            *untrusted = true;
            reply->abort();
        }
    });
    // Writing the body as it arrives keeps a large package out of memory, and a failed write stops
    // the transfer immediately.
    connect(reply, &QIODevice::readyRead, reply, [reply, file, writeFailed] {
        // Only the final reply's body is kept: a redirect's or an error page's is not a package.
        if (file->write(reply->readAll()) < 0) {
            *writeFailed = true;
            reply->abort();
        }
    });
    if (reportProgress) {
        // Bound to the service, unlike the handlers above, so it is disconnected when the service
        // goes. A total of zero or less means the size is unknown and no fraction can be given; 25
        // of 100 bytes gives 0.25.
        connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
            if (total <= 0)
                return;
            const double fraction = std::clamp(double(received) / double(total), 0.0, 1.0);
            m_downloadProgress = fraction;
            Q_EMIT downloadProgressChanged();
            setState(UpdateState::downloading(fraction));
        });
    }
    co_await qCoro(reply).waitForFinished();
    reply->deleteLater();
    // Takes bytes left after the last readyRead; an aborted reply may already be closed and is
    // then not read.
    if (reply->isOpen() && file->write(reply->readAll()) < 0)
        *writeFailed = true;
    // Buffered writes can fail as late as here, for example on a full disk, so the flush counts as
    // part of saving.
    if (!file->flush())
        *writeFailed = true;
    file->close();
    if (!self)
        co_return std::nullopt;

    // Comes first because the abort after a refused redirect also leaves an error on the reply,
    // which would hide the real reason.
    if (*untrusted)
        co_return unexpectedLocationMessage();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt reports a 404 as an error too, but with a status, so it passes this test and gets the
    // HTTP message below.
    if (reply->error() != QNetworkReply::NoError && !status.isValid())
        co_return QStringLiteral("Download failed: ") + reply->errorString();
    if (status.toInt() != 200)
        co_return QStringLiteral("Download failed: server returned HTTP ") + QString::number(status.toInt()) +
            QStringLiteral(".");
    // Reached with status 200 when the transfer broke after the headers, so a package cut off
    // halfway is not accepted.
    if (reply->error() != QNetworkReply::NoError)
        co_return QStringLiteral("Download failed: ") + reply->errorString();
    if (*writeFailed)
        co_return QStringLiteral("Could not save the downloaded update.");
    co_return std::nullopt;
}

// Runs the whole install: download, signature check, unpacking, payload checks, then the handoff.
// Unpacking starts only after the signature has passed. Until the handoff each exit removes the
// folders made so far; afterwards abandonHandoff takes over that duty.
QCoro::Task<> UpdateService::runDownloadAndInstall() {
    QPointer<UpdateService> self(this);
    // Judged again here because the offer may have changed since the prompt was shown, or may have
    // been refused when it arrived.
    const std::optional<QUrl> url = m_downloadURL ? trusted(*m_downloadURL) : std::nullopt;
    if (!url) {
        fail(QStringLiteral("No trusted download URL is available. Retry the update check shortly."));
        co_return;
    }
    if (!m_canInstallInPlace) {
        fail(cannotInstallNote(m_latestVersion.value_or(QString())));
        co_return;
    }
    m_downloadProgress = 0;
    Q_EMIT downloadProgressChanged();
    setState(UpdateState::downloading(0));
    if (m_eventSink)
        m_eventSink(Event::updateStarted, m_requiredUpdate.has_value());

    // A private folder for the package, its signature and the swap script.
    const QString root = m_options.workFolder.value_or(
        QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/updates"));
    const QString work = root + QStringLiteral("/quorlai-update-") + uuidText();
    if (!makePrivateFolder(root) || !makePrivateFolder(work)) {
        fail(QStringLiteral("Could not save the downloaded update."));
        co_return;
    }
    const QString package = work + QStringLiteral("/QuorlAI-update-") + uuidText() + QStringLiteral(".tar.gz");
    const QString signaturePath = package + QStringLiteral(".sig");
    // Holds its own copy of the path and takes the service as an argument, so it must be called
    // only after the pointer test. When the service is gone, the folders are removed without it.
    auto abandon = [work](UpdateService* service, const QString& message) {
        removeFolder(work);
        service->fail(message);
    };

    std::optional<QString> failure = co_await download(*url, package, true);
    if (!self) {
        removeFolder(work);
        co_return;
    }
    // Tested before the signature is fetched, so the user is told about the web page rather than
    // about a signature that does not match.
    if (!failure && isSmallWebPage(package))
        failure = QStringLiteral("Download failed: the server returned a web page instead of a package.");
    if (!failure) {
        // The signature sits beside the package: /downloads/a.tar.gz becomes
        // /downloads/a.tar.gz.sig, with host and query unchanged.
        QUrl signatureURL = *url;
        signatureURL.setPath(url->path() + QStringLiteral(".sig"));
        failure = co_await download(signatureURL, signaturePath, false);
        if (!self) {
            removeFolder(work);
            co_return;
        }
    }
    if (failure) {
        abandon(this, *failure);
        co_return;
    }

    setState(UpdateState::installing());
    QByteArray signature;
    {
        QFile file(signaturePath);
        // Reads at most 4096 bytes, which bounds what a wrong file can load. If the file cannot be
        // opened, the signature stays empty and is passed to the check like that.
        if (file.open(QIODevice::ReadOnly))
            signature = file.read(4096);
    }
    const QList<QByteArray> keys = m_options.publicKeys.value_or(UpdateVerification::builtInPublicKeys());
    // Works on copies because it runs off this thread. The thread state is released inside the
    // same job, since it belongs to the worker that did the verification.
    auto check = [package, signature, keys] {
        auto failure = UpdateVerification::verifySignature(package, signature, keys);
        UpdateVerification::releaseThreadState();
        return failure;
    };
    const auto signatureFailure = co_await runInBackground(std::move(check));
    if (!self) {
        removeFolder(work);
        co_return;
    }
    if (signatureFailure) {
        abandon(this, signatureFailure->errorDescription() + QLatin1String(notChanged));
        co_return;
    }
    // Another update check can finish during the waits above and clear the offer, leaving no
    // version to compare the package with.
    if (!m_latestVersion) {
        abandon(this, QStringLiteral("The accepted update version is no longer available. Retry the update check."));
        co_return;
    }
    const QString accepted = *m_latestVersion;

    // Staged beside the installed folder, so that the swap is a rename on one file system.
    const QString destination = m_installFolder;
    // For an install folder /home/u/apps/quorlai this gives /home/u/apps/.QuorlAI-update- followed
    // by a fresh UUID, so an earlier leftover is not reused.
    const QString staged =
        QFileInfo(destination).absolutePath() + QStringLiteral("/.QuorlAI-update-") + uuidText();
    // The error is caught on the worker and returned as text. Catching the base class also covers
    // UpdatePackageError.
    auto unpack = [package, staged]() -> std::optional<QString> {
        try {
            UpdatePackage::unpack(package, staged);
            return std::nullopt;
        } catch (const Error& error) {
            return error.message();
        }
    };
    const std::optional<QString> unpackFailure = co_await runInBackground(std::move(unpack));
    // From here on every failure removes the staged copy as well.
    auto abandonStaged = [staged, abandon](UpdateService* service, const QString& message) {
        removeFolder(staged);
        abandon(service, message);
    };
    if (!self) {
        removeFolder(staged);
        removeFolder(work);
        co_return;
    }
    if (unpackFailure) {
        abandonStaged(this, QStringLiteral("Could not install the update: ") + *unpackFailure);
        co_return;
    }

    QFile manifestFile(staged + QStringLiteral("/app.json"));
    if (!manifestFile.open(QIODevice::ReadOnly)) {
        abandonStaged(this, QString::fromLatin1(noApp));
        co_return;
    }
    // At most 65536 bytes are read, so an oversized manifest is cut rather than loaded whole.
    const auto manifest = UpdateVerification::readManifest(manifestFile.read(64 * 1024));
    manifestFile.close();
    const QString identifier = m_options.appIdentifier.value_or(AppConfig::bundleIdentifier());
    // A manifest that could not be read skips this test and goes on to verifyPayloadVersion as an
    // empty value.
    if (manifest && manifest->id != identifier) {
        abandonStaged(this, QStringLiteral("The downloaded package is not an update of this app.") +
                                QLatin1String(notChanged));
        co_return;
    }
    if (const auto versionError = UpdateVerification::verifyPayloadVersion(manifest, accepted, currentVersion())) {
        abandonStaged(this, versionError->errorDescription() + QLatin1String(notChanged));
        co_return;
    }
    // Only the file name is kept, because the program is started from the new folder:
    // /opt/x/quorlai must exist in the staged copy as quorlai. This is checked before the swap,
    // while the old version is still in place.
    const QString relaunch =
        m_options.relaunchProgram.value_or(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    const QFileInfo program(staged + u'/' + relaunch);
    if (!program.isFile() || !program.isExecutable()) {
        abandonStaged(this, QString::fromLatin1(noApp));
        co_return;
    }

    SwapScript::Plan plan;
    plan.staged = staged;
    plan.destination = destination;
    plan.package = package;
    plan.scriptFolder = work;
    plan.relaunch = relaunch;
    plan.pid = m_options.appPid.value_or(QCoreApplication::applicationPid());
    plan.waitPasses = m_options.swapWaitPasses;
    try {
        m_scriptPid = SwapScript::writeAndStart(plan);
    } catch (const Error& error) {
        abandonStaged(this, QStringLiteral("Could not install the update: ") + error.message());
        co_return;
    }
    // Sent once the script is running; the flush follows because the process is about to quit.
    if (m_eventSink)
        m_eventSink(Event::updateInstallHandoff, m_requiredUpdate.has_value());
    if (m_flushEvents)
        m_flushEvents();

    // Numbers start at 1, so 0 can mean that no handoff is pending. A timer from an abandoned
    // attempt finds a different number and does nothing, even if a new install has begun.
    static quint64 handoffs = 0;
    const quint64 handoff = ++handoffs;
    m_handoff = handoff;
    m_stagedFolder = staged;
    m_workFolder = work;
    QTimer::singleShot(300, this, [this, handoff] { terminateSoon(handoff); });
    // The script gives up after its wait; if the app is still here by then, its quit went nowhere.
    QTimer::singleShot(m_options.swapWaitPasses * 500 + 5000, this, [this, handoff] {
        if (m_handoff == handoff)
            abandonHandoff(QStringLiteral("Could not install the update: QuorlAI did not quit.") +
                           QLatin1String(notChanged));
    });
}

// An accepted quit leaves the handoff pending, with the longer timer as the fallback if the
// process stays alive after all.
void UpdateService::terminateSoon(quint64 handoff) {
    if (m_handoff != handoff)
        return;
    bool quitting = false;
    if (m_quit) {
        quitting = m_quit();
    } else if (QCoreApplication* app = QCoreApplication::instance()) {
        // The quit request is refused when a window will not close.
        QEvent quit(QEvent::Quit);
        // Sent rather than posted, so the event has been handled when its accepted flag is read on
        // the next line.
        QCoreApplication::sendEvent(app, &quit);
        quitting = quit.isAccepted();
    }
    if (!quitting)
        abandonHandoff(QStringLiteral("Could not install the update: QuorlAI did not quit.") +
                       QLatin1String(notChanged));
}

// The number is cleared first so the remaining timer becomes harmless, and the script is signalled
// before the folders it works from are removed.
void UpdateService::abandonHandoff(const QString& message) {
    m_handoff = 0;
    // The script never swaps while this process lives; ending it keeps it from waiting on.
    if (m_scriptPid > 0) {
        ::kill(pid_t(-m_scriptPid), SIGTERM);
        ::kill(pid_t(m_scriptPid), SIGTERM);
    }
    // Forgotten at once, as the system may later give the same id to an unrelated process.
    m_scriptPid = 0;
    removeFolder(m_stagedFolder);
    removeFolder(m_workFolder);
    m_stagedFolder.clear();
    m_workFolder.clear();
    fail(message);
}

} // namespace quorlai
