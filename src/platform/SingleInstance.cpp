/*
 * Lets a later start of the program pass its addresses to the running instance over a local socket
 * whose path comes from the instance lock. In the primary, serve() opens that socket,
 * acceptConnections() gives a peer its own buffer, and readFrom() fills it until one whole message
 * can go out as urlsReceived(). In the later instance, sendToPrimary() retries until a deadline
 * and then writes one framed message. serve() does nothing unless the lock is held, so the claim
 * has to come first.
 */
#include "platform/SingleInstance.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace quorlai {
namespace {

// A message is a 4-byte big-endian length followed by that many bytes of UTF-8, one address a line.
constexpr qsizetype headerBytes = 4;
// A peer that connects and then stalls is dropped after this long.
constexpr int stalledPeerMs = 10'000;
// Pause between connection attempts while a starting primary holds the lock but does not listen yet.
constexpr unsigned long retryPauseMs = 20;

// Asks the kernel who connected, so the answer does not rest on anything the peer sends. A failed
// query, such as one on an invalid descriptor, counts as another user.
bool peerIsThisUser(qintptr descriptor) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials)
        return false;
    return credentials.uid == ::geteuid();
}

// Deletion is deferred because this also runs inside the socket's own signals. abort() may trigger
// the deleteLater() tied to disconnected as well; asking twice is harmless.
void drop(QLocalSocket* socket) {
    socket->abort();
    socket->deleteLater();
}

} // namespace

QString SingleInstance::defaultName() {
    return InstanceLock::defaultName();
}

SingleInstance::SingleInstance(QString name, QObject* parent)
    : SingleInstance(InstanceLock(std::move(name)), parent) {}

SingleInstance::SingleInstance(InstanceLock lock, QObject* parent)
    : QObject(parent), m_lock(std::move(lock)) {}

SingleInstance::~SingleInstance() {
    // The server is a child object, which QObject's destructor would delete only after m_lock is
    // already gone, hence the explicit close here.
    if (m_server)
        m_server->close(); // removes the socket file before the lock is let go
}

bool SingleInstance::listen() {
    if (!claim())
        return false;
    // A failure to open the socket does not change the result: holding the claim alone makes this
    // process the primary.
    serve();
    return true;
}

bool SingleInstance::claim() {
    return m_lock.claim();
}

void SingleInstance::serve() {
    // Only the lock's holder may take over the socket's path.
    if (!m_lock.isHeld() || m_server)
        return;
    // Whatever is at the socket's path now was left by a primary that ended without cleaning up.
    QLocalServer::removeServer(m_lock.socketPath());
    // Owned here until it listens, so a failure deletes it and leaves m_server null, and serve()
    // can be called again.
    auto server = std::make_unique<QLocalServer>(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_lock.socketPath())) {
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
    return m_lock.socketPath();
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
        // Counted from the connection, not from the last byte, so a peer that trickles data is
        // dropped too. With the socket as context, the timer dies with it.
        QTimer::singleShot(stalledPeerMs, socket, [socket] {
            qWarning("SingleInstance: dropped a connection that sent no complete message");
            drop(socket);
        });
        // Bytes that came in before the connection above was made may bring no further readyRead,
        // so they are read here.
        if (socket->bytesAvailable() > 0)
            readFrom(socket, *buffer);
    }
}

void SingleInstance::readFrom(QLocalSocket* socket, QByteArray& buffer) {
    // The one extra byte lets an overlong message show itself: at most 4 + 65536 + 1 = 65541 bytes
    // are ever gathered.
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
    // One connection carries one message: with a length of 5, a tenth byte in the buffer gets it
    // dropped.
    if (buffer.size() > headerBytes + qsizetype(length) || socket->bytesAvailable() > 0) {
        qWarning("SingleInstance: dropped a message with trailing data");
        drop(socket);
        return;
    }

    const QStringList urls =
        QString::fromUtf8(buffer.constData() + headerBytes, length).split(u'\n', Qt::SkipEmptyParts);
    // Stops further readyRead calls, so a connection emits urlsReceived() at most once. The
    // deleteLater() connection has the socket as receiver and stays.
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
    if (!m_lock.resolvePaths())
        return false;
    QStringList lines;
    // The line break separates addresses in the message, so one inside an address would split it
    // in two. Such an address is skipped and the others still go.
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
        socket.connectToServer(m_lock.socketPath());
        if (socket.waitForConnected(int(deadline.remainingTime())))
            break;
        // Returns the socket to its unconnected state for the next attempt.
        socket.abort();
        if (deadline.hasExpired()) {
            qWarning("SingleInstance: the running instance did not answer");
            return false;
        }
        // With 7 ms left the pause is 7 ms, with 300 ms left it is 20 ms.
        const qint64 remaining = deadline.remainingTime(); // -1 when waiting without end
        QThread::msleep(remaining < 0 ? retryPauseMs : std::min<unsigned long>(retryPauseMs, remaining));
    }

    // Two addresses of 9 bytes make a payload of 19 and a message of 23. With no addresses only a
    // zero length is sent, and the primary emits nothing.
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
    // The disconnect may already be complete, leaving nothing to wait for. Its outcome does not
    // affect the result, as the bytes are written.
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(int(deadline.remainingTime()));
    return true;
}

} // namespace quorlai
