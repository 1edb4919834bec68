#pragma once

#include <QtTest/qtestsystem.h>

#include <utility>

namespace quorlai::test {

// Spins the event loop until the condition holds or the time is up, and says which happened. Use it as
// ASSERT_TRUE(waitUntil(...)) << "what was expected": Qt's own QTRY_* and QVERIFY report to QTestLib,
// which does not run inside GoogleTest, so a failure there would pass silently.
template <typename Predicate> [[nodiscard]] bool waitUntil(Predicate&& condition, int timeoutMs = 5000) {
    return QTest::qWaitFor(std::forward<Predicate>(condition), timeoutMs);
}

} // namespace quorlai::test
