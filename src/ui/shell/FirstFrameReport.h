#pragma once

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>

namespace quorlai {

// With QUORLAI_REPORT_FIRST_FRAME set, prints "first-frame <CLOCK_MONOTONIC seconds>" once the window's
// first paint has been flushed, so a start-up benchmark can time a whole process from its spawn. Header
// only: the benchmark's minimal window marks its frame with the very same code.
inline void reportFirstFrame(QWidget& window) {
    if (qEnvironmentVariableIsEmpty("QUORLAI_REPORT_FIRST_FRAME"))
        return;
    struct Watch : QObject {
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                watched->removeEventFilter(this);
                // The rest of the window paints and the frame is flushed within this same event.
                QTimer::singleShot(0, this, [this] {
                    timespec now{};
                    clock_gettime(CLOCK_MONOTONIC, &now);
                    std::fprintf(stdout, "first-frame %lld.%09ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec);
                    std::fflush(stdout);
                    deleteLater();
                });
            }
            return false;
        }
    };
    window.installEventFilter(new Watch);
}

} // namespace quorlai
