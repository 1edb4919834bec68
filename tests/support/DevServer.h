#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace quorlai::test {

// The stand-in service as a child process on a free loopback port, with its log kept for the test.
class DevServer {
public:
    explicit DevServer(const QStringList& extraArgs = {});
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    bool isRunning() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QString baseUrl() const;
    QString log();

    // Waits until a log line matches and returns its first capture group (or the whole match);
    // an empty text when nothing matched in time.
    QString waitForLog(const QRegularExpression& pattern, int timeoutMs = 10000);

private:
    void drain();

    QProcess m_process;
    QString m_log;
    qsizetype m_scanFrom = 0;
    quint16 m_port = 0;
};

} // namespace quorlai::test
