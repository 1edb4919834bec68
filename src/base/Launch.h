#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

namespace quorlai {

using ErrorReporter = std::function<void(const QString& message)>;

// Where failures of launched tasks go when the caller names no reporter (the screens install one).
void setDefaultErrorReporter(ErrorReporter reporter);

// Runs a task started from the UI to its end without awaiting it. A thrown Error is reported with
// its sentence, any other exception with a generic one; a cancellation is not reported. Nothing
// escapes to the event loop.
void launch(QCoro::Task<> task, ErrorReporter onError = {});

} // namespace quorlai
