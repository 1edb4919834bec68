#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <utility>

namespace quorlai::test {

// Runs a task to completion on a nested event loop and returns its result (rethrowing its exception).
template <typename Task> auto run(Task&& task) { return QCoro::waitFor(std::forward<Task>(task)); }

} // namespace quorlai::test
