#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <functional>
#include <utility>

namespace quorlai {

// Runs `work` once, in the turn of the event loop after the first paint in the window (the rest of the
// window paints and the frame is flushed within that paint's event), or after `fallbackMs` for a window that
// does not paint (started hidden), whichever comes first; a negative `fallbackMs` waits for the paint only.
// A paint anywhere in the window counts: once the window has shown, a new screen in it repaints only the
// screen's own widgets. With `ready`, only a paint while it holds counts. Header only: the start-up
// benchmark's minimal window links nothing of the app.
inline void afterFirstFrame(QWidget& window, QObject* context, std::function<void()> work,
                            int fallbackMs = -1, std::function<bool()> ready = {}) {
    class Watch : public QObject {
    public:
        Watch(QWidget* window, QObject* context, std::function<void()> work, std::function<bool()> ready)
            : QObject(context), m_window(window), m_work(std::move(work)), m_ready(std::move(ready)) {}
        void run() {
            if (!m_work)
                return;
            QCoreApplication::instance()->removeEventFilter(this);
            std::exchange(m_work, nullptr)();
            deleteLater();
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint && m_work && watched->isWidgetType() &&
                static_cast<QWidget*>(watched)->window() == m_window && (!m_ready || m_ready())) {
                QCoreApplication::instance()->removeEventFilter(this);
                QTimer::singleShot(0, this, &Watch::run);
            }
            return false;
        }

    private:
        QPointer<QWidget> m_window;
        std::function<void()> m_work;
        std::function<bool()> m_ready;
    };
    auto* watch = new Watch(&window, context, std::move(work), std::move(ready));
    QCoreApplication::instance()->installEventFilter(watch);
    if (fallbackMs >= 0)
        QTimer::singleShot(fallbackMs, watch, &Watch::run);
}

// With QUORLAI_REPORT_FIRST_FRAME set, prints "first-frame <CLOCK_MONOTONIC seconds>" once the window's
// first paint has been flushed, so a start-up benchmark can time a whole process from its spawn. The
// benchmark's minimal window marks its frame with the very same code.
inline void reportFirstFrame(QWidget& window) {
    if (qEnvironmentVariableIsEmpty("QUORLAI_REPORT_FIRST_FRAME"))
        return;
    afterFirstFrame(window, &window, [] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::fprintf(stdout, "first-frame %lld.%09ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec);
        std::fflush(stdout);
    });
}

} // namespace quorlai
