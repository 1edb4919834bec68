#pragma once

#include "support/mcp/ScriptedServer.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTcpServer>
#include <QUrl>

namespace quorlai::test {

// The MCP reference server ("server-everything") in streamable HTTP mode on a free port, its output
// kept for the test. Not running when node or the npm package is missing.
class HttpReferenceServer {
public:
    HttpReferenceServer() {
        const QString script = referenceServerPath();
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return;
        const quint16 port = probe.serverPort();
        probe.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PORT", QString::number(port));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start("node", {script, "streamableHttp"});
        if (!m_process.waitForStarted(10000))
            return;
        if (waitForOutput("listening on port " + QString::number(port)))
            m_port = port;
    }

    ~HttpReferenceServer() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    HttpReferenceServer(const HttpReferenceServer&) = delete;
    HttpReferenceServer& operator=(const HttpReferenceServer&) = delete;

    bool isRunning() const { return m_port != 0; }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/mcp").arg(m_port)); }
    QString output() {
        m_output += QString::fromUtf8(m_process.readAll());
        return m_output;
    }

    // Blocks until the server has written `text`; false when it did not within the limit or exited.
    bool waitForOutput(const QString& text, int timeoutMs = 20000) {
        const QDeadlineTimer deadline(timeoutMs);
        while (!output().contains(text)) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        }
        return true;
    }

private:
    QProcess m_process;
    QString m_output;
    quint16 m_port = 0;
};

} // namespace quorlai::test
