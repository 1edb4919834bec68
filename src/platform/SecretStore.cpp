#include "platform/SecretStore.h"

#include "base/FileWrite.h"
#include "start/SecretServiceRead.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QLibrary>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>
#include <qt6keychain/keychain.h>

namespace quorlai {
namespace {

// qtkeychain loads the Secret Service library on its first job, on the thread that starts it: loaded on a
// worker first, the library is already there when the job asks for it. The library stays loaded.
QCoro::Task<> keyringLibraryLoaded() {
    static const QFuture<void> loaded =
        QtConcurrent::run([] { QLibrary(QStringLiteral("secret-1"), 0).load(); });
    co_await loaded;
}

// Whether a Secret Service holds its name on the session bus: a failure with one there is the
// keyring's own, not a missing keyring.
QCoro::Task<bool> secretServiceAnswers() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    call << QStringLiteral("org.freedesktop.secrets");
    const QDBusReply<bool> reply = co_await bus.asyncCall(call);
    co_return reply.isValid() && reply.value();
}

// The desktop's Secret Service (gnome-keyring, KWallet) through qtkeychain.
class KeychainSecretStore final : public SecretStore {
public:
    QCoro::Task<ReadResult> read(QString service, QString account) override {
        // The Secret Service is asked directly wherever it answers as qtkeychain would, in a few round trips
        // where qtkeychain first loads its libraries; qtkeychain reads the rest.
        const SecretServiceItem item = co_await startReadingSecretServiceItem(service, account);
        if (item.outcome != SecretServiceItem::Outcome::askKeychain) {
            ReadResult direct;
            if (item.outcome == SecretServiceItem::Outcome::found)
                direct.data = item.data;
            else
                direct.status = QKeychain::EntryNotFound;
            co_return direct;
        }
        co_await keyringLibraryLoaded();
        auto* job = new QKeychain::ReadPasswordJob(service);
        job->setKey(account);
        job->setInsecureFallback(false);
        job->setAutoDelete(false);
        co_await runJob(job);
        ReadResult result;
        result.status = job->error();
        if (result.status == QKeychain::NoError)
            result.data = job->binaryData();
        job->deleteLater();
        co_return result;
    }

    QCoro::Task<Status> write(QString service, QString account, QByteArray data) override {
        co_await keyringLibraryLoaded();
        auto* job = new QKeychain::WritePasswordJob(service);
        job->setKey(account);
        job->setInsecureFallback(false);
        job->setAutoDelete(false);
        job->setBinaryData(data);
        co_await runJob(job);
        const Status status = job->error();
        if (status != QKeychain::NoError)
            qWarning("SecretStore: not stored: %s", qPrintable(job->errorString()));
        job->deleteLater();
        if (status == QKeychain::OtherError && co_await secretServiceAnswers())
            co_return notStored;
        co_return status;
    }

    QCoro::Task<Status> remove(QString service, QString account) override {
        co_await keyringLibraryLoaded();
        auto* job = new QKeychain::DeletePasswordJob(service);
        job->setKey(account);
        job->setInsecureFallback(false);
        job->setAutoDelete(false);
        co_await runJob(job);
        Status status = job->error();
        job->deleteLater();
        if (status == QKeychain::EntryNotFound)
            status = success;
        co_return status;
    }

private:
    static QCoro::Task<> runJob(QKeychain::Job* job) {
        // An awaited signal connects only when the coroutine suspends, so a job that finishes
        // within start() is noticed through a connection made before it.
        bool finished = false;
        const auto connection =
            QObject::connect(job, &QKeychain::Job::finished, job, [&finished] { finished = true; });
        job->start();
        if (!finished)
            co_await qCoro(job, &QKeychain::Job::finished);
        QObject::disconnect(connection);
    }
};

SecretStore*& installed() {
    static SecretStore* store = nullptr;
    return store;
}

} // namespace

QString SecretStore::failureReason(Status status) {
    switch (status) {
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return QStringLiteral("The keyring refused to store it.");
    case notStored: {
        // The keyring keeps its items in the data folder: what keeps files from being written there
        // is most likely what kept the item out.
        const FileWriteResult folder{
            writeProblemIn(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))};
        return QStringLiteral("The keyring (Secret Service) could not store it.") +
               (folder.ok() ? QString() : QLatin1Char(' ') + folder.reason());
    }
    case QKeychain::OtherError:
        // What qtkeychain reports when no Secret Service answers on the session bus.
        return QStringLiteral("No keyring (Secret Service) answered.");
    default:
        return QStringLiteral("No keyring (Secret Service) is available.");
    }
}

SecretStore& SecretStore::shared() {
    if (installed())
        return *installed();
    static KeychainSecretStore keychain;
    return keychain;
}

void SecretStore::setShared(SecretStore* store) {
    installed() = store;
}

} // namespace quorlai
