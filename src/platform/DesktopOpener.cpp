#include "platform/DesktopOpener.h"

#include <QCoreApplication>
#include <QCoro/QCoroProcess>
#include <QDebug>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

namespace quorlai {
namespace {

// Long enough for an opener without a handler to give up, short enough not to keep the user waiting.
constexpr int kVerdictMs = 3000;

} // namespace

QCoro::Task<bool> DesktopOpener::open(QUrl url) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty()) {
        qWarning("DesktopOpener: xdg-open is not installed");
        co_return false;
    }
    // Owned by the application: an opener still running after the wait is left to finish on its own.
    QPointer<QProcess> process = new QProcess(QCoreApplication::instance());
    process->setProgram(program);
    process->setArguments({url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded)});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start();
    const bool started = co_await qCoro(process.data()).waitForStarted();
    if (!process)
        co_return false;
    if (!started) {
        qWarning("DesktopOpener: xdg-open did not start");
        process->deleteLater();
        co_return false;
    }
    const bool finished = co_await qCoro(process.data()).waitForFinished(kVerdictMs);
    if (!process)
        co_return false;
    if (!finished) {
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        co_return true;
    }
    const bool opened = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    // The address may carry sign-in state: only the opener's answer is logged.
    if (!opened)
        qWarning() << "DesktopOpener: xdg-open found no application, exit code" << process->exitCode();
    process->deleteLater();
    co_return opened;
}

} // namespace quorlai
