// Signs the stand-in service's demo account in, as the sign-in form does, and keeps the session where the
// app restores it at start, so the start-up bench can open the app signed in. The password comes from
// QUORLAI_DEMO_PASSWORD, the e-mail address from the command line; run on the bench's own session bus.
// With --chat N it also starts a conversation of N questions and their answers and prints "chat <id>", for
// the bench to open that chat in the app.
#include "api/APIClient.h"
#include "api/AppConfig.h"
#include "api/AuthService.h"
#include "api/CookieStore.h"
#include "api/SessionCookies.h"
#include "base/Launch.h"
#include "chat/ChatSendRequest.h"
#include "chat/ChatService.h"

#include <QCoreApplication>
#include <cstdio>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>

namespace {

QCoro::Task<> startChat(quorlai::APIClient& api, int questions) {
    quorlai::ChatService chats(api);
    const auto models = co_await chats.fetchModels();
    const QString model = models.empty() ? QString::fromLatin1(quorlai::ChatSendRequest::defaultModelId)
                                         : models.front().modelId.value_or(models.front().id);
    const quorlai::Conversation chat =
        co_await chats.createConversation(QStringLiteral("Idle bench"), quorlai::ConversationKind::chat);
    for (int i = 1; i <= questions; ++i) {
        const std::map<QString, QString> fields{{QStringLiteral("content"), QStringLiteral("Question %1").arg(i)},
                                                {QStringLiteral("model"), model},
                                                {QStringLiteral("role"), QStringLiteral("user")}};
        auto request = co_await quorlai::ChatSendRequest::finish(
            api, quorlai::ChatSendRequest::messageRequest(api, chat.id, fields, {}));
        const auto reply = co_await api.sendRaw(std::move(request));
        if (reply.second.statusCode != 200)
            throw std::runtime_error("a question was refused with status " + std::to_string(reply.second.statusCode));
    }
    std::printf("chat %s\n", qPrintable(chat.id));
}

// The client the app would make, at the address it is built for.
QCoro::Task<> signIn(QString email, QString password, int questions, int& status) {
    quorlai::CookieStore cookies;
    quorlai::APIClient api(quorlai::AppConfig::apiBaseURL(), cookies);
    quorlai::AuthService auth(api);
    try {
        co_await auth.login(email, password);
        quorlai::SessionCookies::save(cookies);
        co_await quorlai::SessionCookies::flush();
        if (questions > 0)
            co_await startChat(api, questions);
        status = quorlai::SessionCookies::hasSessionToken(cookies) ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "startup_signin: %s\n", error.what());
    }
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    int questions = 0;
    bool valid = arguments.size() == 2 || (arguments.size() == 4 && arguments[2] == QLatin1String("--chat"));
    if (arguments.size() == 4)
        questions = arguments[3].toInt(&valid);
    if (!valid || qEnvironmentVariableIsEmpty("QUORLAI_DEMO_PASSWORD")) {
        std::fprintf(stderr, "usage: QUORLAI_DEMO_PASSWORD=... startup_signin EMAIL [--chat QUESTIONS]\n");
        return 2;
    }
    int status = 1;
    quorlai::launch(signIn(arguments[1], qEnvironmentVariable("QUORLAI_DEMO_PASSWORD"), questions, status));
    return application.exec();
}
