#pragma once

#include <QtTest/qtestsystem.h>

#include <utility>

namespace quorlai::test {

// Spins the event loop until the condition holds or the time is up, and says which happened. Use it as
// ASSERT_TRUE(waitUntil(...)) << "what was expected": Qt's own QTRY_* and QVERIFY report to QTestLib,
// which does not run inside GoogleTest, so a failure there would pass silently. The default time is
// generous: the checked build runs slowly on a busy machine, and a wait that holds returns at once.
template <typename Predicate> [[nodiscard]] bool waitUntil(Predicate&& condition, int timeoutMs = 20000) {
    return QTest::qWaitFor(std::forward<Predicate>(condition), timeoutMs);
}

} // namespace quorlai::test
