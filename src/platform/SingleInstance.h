#pragma once

#include "start/InstanceLock.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace quorlai {

// One running app per user. The first instance (the primary) serves a local socket in a folder only
// this user can enter; a later instance finds it, hands over the addresses it was started with
// (quorlai: links from the browser) and quits. The primary accepts only peers of its own user and
// reads without blocking.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // Largest message the primary reads, and most addresses in one.
    static constexpr qsizetype maxMessageBytes = 64 * 1024;
    static constexpr qsizetype maxUrls = 32;

    // Derived from the application identifier, so that differently built apps do not meet.
    static QString defaultName();

    // `name` is a plain file name (no "/").
    explicit SingleInstance(QString name = defaultName(), QObject* parent = nullptr);
    // Takes over a lock the program may already have claimed.
    explicit SingleInstance(InstanceLock lock, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the primary: it now serves the socket, or no private folder could be
    // had and it runs on its own (see isListening). False when another instance already runs.
    bool listen();
    // listen() in two steps: claim() decides who is primary (same result as listen), serve() then opens
    // the socket. A later instance keeps trying to reach the socket until its timeout, so the primary may
    // serve once its window is up.
    bool claim();
    void serve();
    bool isListening() const;
    // The socket's path, once listen() found the private folder.
    QString socketPath() const;

    // From a later instance: hands the addresses to the primary within `timeoutMs`. Blocks, which
    // is fine before a window is shown. Returns whether the message was delivered to the socket.
    bool sendToPrimary(const QStringList& urls, int timeoutMs);

Q_SIGNALS:
    void urlsReceived(QStringList urls);

private:
    void acceptConnections();
    void readFrom(QLocalSocket* socket, QByteArray& buffer);

    InstanceLock m_lock;
    QLocalServer* m_server = nullptr;
};

} // namespace quorlai
