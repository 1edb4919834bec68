#include "agent/process/ChildProcessRegistry.h"
#include "api/OAuthService.h"
#include "platform/SingleInstance.h"
#include "ui/shell/MainWindow.h"

#include <QApplication>
#include <QUrl>

namespace {

QStringList linksIn(const QStringList& arguments) {
    QStringList links;
    for (const QString& argument : arguments.mid(1)) {
        if (argument.startsWith(QLatin1String("quorlai:"), Qt::CaseInsensitive))
            links << argument;
    }
    return links;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QuorlAI"));
    QApplication::setOrganizationName(QStringLiteral("QuorlAI"));
    QApplication::setDesktopFileName(QStringLiteral("quorlai-url-handler"));

    // The browser starts a second copy of the app with a quorlai: link; it hands the link to the
    // running one and leaves.
    const QStringList links = linksIn(QApplication::arguments());
    quorlai::SingleInstance instance;
    if (!instance.listen())
        return instance.sendToPrimary(links, 3000) ? 0 : 1;

    quorlai::MainWindow window;
    auto open = [&window](const QStringList& received) {
        for (const QString& link : received)
            quorlai::OAuthService::shared().handleCallbackURL(QUrl(link));
        window.raise();
        window.activateWindow();
    };
    QObject::connect(&instance, &quorlai::SingleInstance::urlsReceived, &window, open);
    // Commands and hooks still running at quit go with the app.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { quorlai::ChildProcessRegistry::shared().killAll(); });
    window.show();
    if (!links.isEmpty())
        open(links);
    return app.exec();
}
