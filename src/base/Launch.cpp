/*
 * Runs tasks nobody awaits and turns an exception that ends one into a message. launch hands the
 * task to runReported, which calls the reporter given with it or else the default one shared by
 * the process.
 */
#include "base/Launch.h"

#include "base/Error.h"

#include <QDebug>

namespace quorlai {
namespace {

ErrorReporter& defaultReporter() {
    static ErrorReporter reporter = [](const QString& message) { qWarning().noquote() << "launch:" << message; };
    return reporter;
}

// Both parameters are taken by value so that they live in the coroutine frame; references would
// dangle once launch has returned.
QCoro::Task<> runReported(QCoro::Task<> task, ErrorReporter onError) {
    QString message;
    try {
        co_await std::move(task);
        co_return;
    } catch (const CancelledError&) {
        co_return;
    } catch (const Error& error) {
        message = error.message();
    } catch (const std::exception& error) {
        message = QString::fromUtf8(error.what());
    } catch (...) {
        message = QStringLiteral("An unexpected error occurred.");
    }
    if (onError)
        onError(message);
    else if (defaultReporter())
        defaultReporter()(message);
}

} // namespace

void setDefaultErrorReporter(ErrorReporter reporter) { defaultReporter() = std::move(reporter); }

void launch(QCoro::Task<> task, ErrorReporter onError) {
    // The returned task is dropped on purpose: a QCoro task keeps running once started.
    runReported(std::move(task), std::move(onError));
}

} // namespace quorlai
