// Signs the stand-in service's demo account in, as the sign-in form does, and keeps the session where the
// app restores it at start, so the start-up bench can open the app signed in. The password comes from
// QUORLAI_DEMO_PASSWORD, the e-mail address from the command line; run on the bench's own session bus.
#include "api/AuthService.h"
#include "api/SessionCookies.h"
#include "base/Launch.h"

#include <QCoreApplication>
#include <cstdio>
#include <exception>

namespace {

QCoro::Task<> signIn(QString email, QString password, int& status) {
    try {
        co_await quorlai::AuthService::shared().login(email, password);
        quorlai::SessionCookies::save();
        co_await quorlai::SessionCookies::flush();
        status = quorlai::SessionCookies::hasSessionToken() ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "startup_signin: %s\n", error.what());
    }
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 2 || qEnvironmentVariableIsEmpty("QUORLAI_DEMO_PASSWORD")) {
        std::fprintf(stderr, "usage: QUORLAI_DEMO_PASSWORD=... startup_signin EMAIL\n");
        return 2;
    }
    int status = 1;
    quorlai::launch(signIn(QString::fromLocal8Bit(argv[1]), qEnvironmentVariable("QUORLAI_DEMO_PASSWORD"), status));
    return application.exec();
}
