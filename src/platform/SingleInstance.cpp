#include "platform/SingleInstance.h"

#include "platform/BuildInfo.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorlai {
namespace {

// A message is a 4-byte big-endian length followed by that many bytes of UTF-8, one address a line.
constexpr qsizetype headerBytes = 4;
// A peer that connects and then stalls is dropped after this long.
constexpr int stalledPeerMs = 10'000;
// Pause between connection attempts while a starting primary holds the lock but does not listen yet.
constexpr unsigned long retryPauseMs = 20;

// A folder that this user owns, that is not a symbolic link, and that no one else may enter.
bool isPrivateDirectory(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// $XDG_RUNTIME_DIR, or else a folder of ours in the temporary folder.
std::optional<QString> privateDirectory() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateDirectory(runtime))
        return runtime;

    const QString fallback = QDir::tempPath() + QStringLiteral("/quorlai-%1").arg(::geteuid());
    if (::mkdir(QFile::encodeName(fallback).constData(), 0700) != 0 && errno != EEXIST) {
        qWarning("SingleInstance: cannot make the folder for the instance socket");
        return std::nullopt;
    }
    if (!isPrivateDirectory(fallback)) {
        qWarning().noquote() << "SingleInstance:" << fallback
                             << "is not a private folder of this user; not using it";
        return std::nullopt;
    }
    return fallback;
}

bool peerIsThisUser(qintptr descriptor) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials)
        return false;
    return credentials.uid == ::geteuid();
}

void drop(QLocalSocket* socket) {
    socket->abort();
    socket->deleteLater();
}

} // namespace

QString SingleInstance::defaultName() {
    const QString identifier = BuildInfo::bundleIdentifier();
    return identifier.isEmpty() ? QStringLiteral("quorlai") : identifier;
}

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), m_name(std::move(name)) {}

SingleInstance::~SingleInstance() {
    if (m_server)
        m_server->close(); // removes the socket file before the lock is let go
    if (m_lockDescriptor >= 0)
        ::close(m_lockDescriptor);
}

bool SingleInstance::resolvePaths() {
    if (!m_socketPath.isEmpty())
        return true;
    if (m_name.isEmpty() || m_name.contains(u'/') || m_name == u"." || m_name == u"..") {
        qWarning().noquote() << "SingleInstance: unusable instance name" << m_name;
        return false;
    }
    const std::optional<QString> directory = privateDirectory();
    if (!directory)
        return false;
    m_socketPath = *directory + u'/' + m_name + QStringLiteral(".socket");
    m_lockPath = *directory + u'/' + m_name + QStringLiteral(".lock");
    return true;
}

bool SingleInstance::listen() {
    if (!claim())
        return false;
    serve();
    return true;
}

bool SingleInstance::claim() {
    if (m_lockDescriptor >= 0)
        return true;
    if (!resolvePaths()) {
        qWarning("SingleInstance: running without the instance socket");
        return true;
    }

    // The lock decides who is primary; the kernel lets go of it when its holder ends, even by a crash.
    const int descriptor =
        ::open(QFile::encodeName(m_lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        qWarning("SingleInstance: cannot open the instance lock; running without the instance socket");
        return true;
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(descriptor);
        if (error == EWOULDBLOCK)
            return false;
        qWarning("SingleInstance: cannot take the instance lock; running without the instance socket");
        return true;
    }
    m_lockDescriptor = descriptor;
    return true;
}

void SingleInstance::serve() {
    // Only the lock's holder may take over the socket's path.
    if (m_lockDescriptor < 0 || m_server)
        return;
    // Whatever is at the socket's path now was left by a primary that ended without cleaning up.
    QLocalServer::removeServer(m_socketPath);
    auto server = std::make_unique<QLocalServer>(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_socketPath)) {
        qWarning().noquote() << "SingleInstance: cannot listen:" << server->errorString();
        return;
    }
    m_server = server.release();
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

bool SingleInstance::isListening() const {
    return m_server && m_server->isListening();
}

QString SingleInstance::socketPath() const {
    return m_socketPath;
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!peerIsThisUser(socket->socketDescriptor())) {
            qWarning("SingleInstance: refused a connection from another user");
            drop(socket);
            continue;
        }
        socket->setReadBufferSize(headerBytes + maxMessageBytes);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this,
                [this, socket, buffer] { readFrom(socket, *buffer); });
        QTimer::singleShot(stalledPeerMs, socket, [socket] {
            qWarning("SingleInstance: dropped a connection that sent no complete message");
            drop(socket);
        });
        if (socket->bytesAvailable() > 0)
            readFrom(socket, *buffer);
    }
}

void SingleInstance::readFrom(QLocalSocket* socket, QByteArray& buffer) {
    buffer += socket->read(headerBytes + maxMessageBytes + 1 - buffer.size());
    if (buffer.size() < headerBytes)
        return;
    const quint32 length = qFromBigEndian<quint32>(buffer.constData());
    if (length > quint32(maxMessageBytes)) {
        qWarning("SingleInstance: dropped an oversized message");
        drop(socket);
        return;
    }
    if (buffer.size() < headerBytes + qsizetype(length))
        return;
    if (buffer.size() > headerBytes + qsizetype(length) || socket->bytesAvailable() > 0) {
        qWarning("SingleInstance: dropped a message with trailing data");
        drop(socket);
        return;
    }

    const QStringList urls =
        QString::fromUtf8(buffer.constData() + headerBytes, length).split(u'\n', Qt::SkipEmptyParts);
    socket->disconnect(this);
    socket->disconnectFromServer();
    if (urls.size() > maxUrls) {
        qWarning("SingleInstance: dropped a message with too many addresses");
        return;
    }
    if (!urls.isEmpty())
        Q_EMIT urlsReceived(urls);
}

bool SingleInstance::sendToPrimary(const QStringList& urls, int timeoutMs) {
    if (!resolvePaths())
        return false;
    QStringList lines;
    for (const QString& url : urls) {
        if (url.isEmpty() || url.contains(u'\n')) {
            qWarning("SingleInstance: not passing on an address with a line break");
            continue;
        }
        lines.append(url);
    }
    const QByteArray payload = lines.join(u'\n').toUtf8();
    if (payload.size() > maxMessageBytes || lines.size() > maxUrls) {
        qWarning("SingleInstance: too many or too long addresses to pass on");
        return false;
    }

    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(int(deadline.remainingTime())))
            break;
        socket.abort();
        if (deadline.hasExpired()) {
            qWarning("SingleInstance: the running instance did not answer");
            return false;
        }
        const qint64 remaining = deadline.remainingTime(); // -1 when waiting without end
        QThread::msleep(remaining < 0 ? retryPauseMs : std::min<unsigned long>(retryPauseMs, remaining));
    }

    QByteArray message(headerBytes, '\0');
    qToBigEndian<quint32>(quint32(payload.size()), message.data());
    message += payload;
    socket.write(message);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime()))) {
            qWarning("SingleInstance: could not pass the addresses to the running instance");
            return false;
        }
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(int(deadline.remainingTime()));
    return true;
}

} // namespace quorlai
