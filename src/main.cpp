#include "app/AppState.h"
#include "platform/SingleInstance.h"
#include "render/ThemeManager.h"
#include "ui/shell/QuorlAIApp.h"
#include "update/UpdateService.h"

#include <QApplication>

namespace {

QStringList linksIn(const QStringList& arguments) {
    QStringList links;
    for (const QString& argument : arguments.mid(1)) {
        if (argument.startsWith(QLatin1String("quorlai:"), Qt::CaseInsensitive) ||
            argument.startsWith(QLatin1String("https:"), Qt::CaseInsensitive))
            links << argument;
    }
    return links;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QuorlAI"));
    QApplication::setOrganizationName(QStringLiteral("QuorlAI"));
    QApplication::setDesktopFileName(QStringLiteral("quorlai-url-handler"));

    // The browser starts a second copy of the app with a link; it hands the link to the running one and
    // leaves.
    const QStringList links = linksIn(QApplication::arguments());
    quorlai::SingleInstance instance;
    if (!instance.listen())
        return instance.sendToPrimary(links, 3000) ? 0 : 1;

    // The shared objects in their start-up order: the store (which restores the session), the updater,
    // the theme.
    quorlai::AppState& state = quorlai::AppState::shared();
    quorlai::UpdateService& updates = quorlai::UpdateService::shared();
    quorlai::ThemeManager& theme = quorlai::ThemeManager::shared();

    quorlai::QuorlAIApp app(state, updates, theme);
    QObject::connect(&instance, &quorlai::SingleInstance::urlsReceived, &app, &quorlai::QuorlAIApp::openURLs);
    app.launch();
    if (!links.isEmpty())
        app.openURLs(links);
    return application.exec();
}
