/*
 * Runs the program named by QUORLAI_DEVSERVER as a child process and learns its port from its log.
 * Output gathers in m_log, and each successful wait moves m_scanFrom past its match, so the next
 * one finds only later text.
 */
#include "support/DevServer.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>

namespace quorlai::test {

DevServer::DevServer(const QStringList& extraArgs) {
    const QString program = qEnvironmentVariable("QUORLAI_DEVSERVER");
    if (program.isEmpty())
        return;
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(program, QStringList{"--port", "0", "--test-hooks"} + extraArgs);
    if (!m_process.waitForStarted(10000))
        return;
    const QString url = waitForLog(QRegularExpression("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    // With no match the text is empty and the port becomes 0, which isRunning reports as not
    // running.
    m_port = url.toUShort();
}

DevServer::~DevServer() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString DevServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

void DevServer::drain() { m_log += QString::fromUtf8(m_process.readAll()); }

QString DevServer::log() {
    drain();
    return m_log;
}

QString DevServer::waitForLog(const QRegularExpression& pattern, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        drain();
        auto match = pattern.match(m_log, m_scanFrom);
        if (match.hasMatch()) {
            m_scanFrom = match.capturedEnd();
            return match.lastCapturedIndex() >= 1 ? match.captured(1) : match.captured(0);
        }
        // Checked after the search, so a line already read is found even when the process has
        // ended.
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return {};
        // A negative timeout would wait forever, hence at least 1 ms.
        m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
}

} // namespace quorlai::test
