#pragma once

#include "agent/session/OneShot.h"
#include "base/CancellationToken.h"
#include "base/Error.h"
#include "base/Launch.h"

#include <QCoro/QCoroTask>
#include <QTimer>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>

namespace quorlai {

// Thrown for a budget that is not a finite number of seconds greater than zero.
class TimeBudgetError : public Error {
public:
    TimeBudgetError()
        : Error(QStringLiteral("The time budget must be a finite number of seconds greater than zero.")) {}
};

// Races `operation` against `seconds`: its value, its error, or nothing when the budget ran out
// first (or the caller's `cancel` fired). The operation is never cancelled: it runs on to its end and
// a late outcome is dropped.
template <typename T, typename Operation>
QCoro::Task<std::optional<T>> withTimeBudget(double seconds, Operation operation, CancellationToken cancel = {}) {
    if (!std::isfinite(seconds) || seconds <= 0)
        throw TimeBudgetError();
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    OneShot<Outcome> first;
    auto timer = std::make_shared<QTimer>();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, [first] { first.resume(Outcome{}); });
    timer->start(static_cast<int>(std::min(seconds * 1000.0, 2.0e9)));
    CancellationRegistration registration(cancel, [first] { first.resume(Outcome{}); });
    launch([](Operation op, OneShot<Outcome> done, std::shared_ptr<QTimer> t) -> QCoro::Task<> {
        try {
            T value = co_await op();
            done.resume(Outcome{std::move(value), nullptr});
        } catch (...) {
            done.resume(Outcome{std::nullopt, std::current_exception()});
        }
        t->stop();
    }(std::move(operation), first, timer));
    Outcome outcome = co_await first;
    timer->stop();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(outcome.value);
}

} // namespace quorlai
