#include "platform/ConfigFileOpener.h"

#include "base/Launch.h"
#include "platform/DesktopFiles.h"

#include <QDebug>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>

namespace quorlai {
namespace {

struct TestHandler {
    QMutex mutex;
    std::function<bool(ConfigFileOpener::Action, const QString&)> function;
};

TestHandler& testHandler() {
    static TestHandler instance;
    return instance;
}

std::function<bool(ConfigFileOpener::Action, const QString&)> currentHandler() {
    QMutexLocker lock(&testHandler().mutex);
    return testHandler().function;
}

bool hasDesktop() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return true;
    qWarning("ConfigFileOpener: no desktop to open a file with");
    return false;
}

} // namespace

std::optional<QStringList> ConfigFileOpener::editorCommandLine(const QString& editorCommand, const QString& path) {
    QStringList words = QProcess::splitCommand(editorCommand.trimmed());
    if (words.isEmpty() || words.first().isEmpty())
        return std::nullopt;
    // The path is absolute, so the editor never reads it as an option.
    words.append(QFileInfo(path).absoluteFilePath());
    return words;
}

bool ConfigFileOpener::openFile(const QString& path) {
    if (const auto handler = currentHandler())
        return handler(Action::openFile, path);
    if (path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive)) {
        for (const char* variable : {"VISUAL", "EDITOR"}) {
            const auto words = editorCommandLine(qEnvironmentVariable(variable), path);
            if (!words)
                continue;
            QProcess process;
            process.setProgram(words->first());
            process.setArguments(words->mid(1));
            process.setStandardInputFile(QProcess::nullDevice());
            if (process.startDetached())
                return true;
            qWarning().noquote() << "ConfigFileOpener: could not start the editor named by" << variable;
        }
    }
    return hasDesktop() && DesktopFiles::open(path);
}

bool ConfigFileOpener::revealItem(const QString& path) {
    if (const auto handler = currentHandler())
        return handler(Action::revealItem, path);
    if (!hasDesktop())
        return false;
    launch([](QString item) -> QCoro::Task<> { co_await DesktopFiles::showInFileManager(std::move(item)); }(path));
    return true;
}

void ConfigFileOpener::setHandlerForTesting(std::function<bool(Action action, const QString& path)> handler) {
    QMutexLocker lock(&testHandler().mutex);
    testHandler().function = std::move(handler);
}

} // namespace quorlai
