/*
 * Picks the text shown for a failed request and runs the countdown of a code screen. start() sets
 * the count, and tick() takes one off per timer step until stop() at zero. An event filter on the
 * followed screen calls pause() on hide and resume() on show, so the timer rests while nobody sees
 * it and the elapsed clock makes up for the gap.
 */
#include "ui/auth/AuthSupport.h"

#include "api/APIError.h"

#include <QEvent>
#include <QWidget>
#include <algorithm>

namespace quorlai {

QString authErrorText(const Error& error) {
    if (const auto* api = dynamic_cast<const APIError*>(&error); api && api->kind() == APIError::Kind::serverError)
        return api->serverMessage();
    return error.message();
}

ResendCountdown::ResendCountdown(QObject* parent) : QObject(parent) {
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &ResendCountdown::tick);
}

void ResendCountdown::followVisibility(QWidget* screen) {
    screen->installEventFilter(this);
    m_shown = screen->isVisible() && !(screen->window()->windowState() & Qt::WindowMinimized);
}

bool ResendCountdown::eventFilter(QObject* watched, QEvent* event) {
    // Minimising sends the screen a hide event of its own too, though it stays "visible".
    if (event->type() == QEvent::Show && !m_shown) {
        m_shown = true;
        resume();
    } else if (event->type() == QEvent::Hide && m_shown) {
        m_shown = false;
        pause();
    }
    return QObject::eventFilter(watched, event);
}

// A negative count becomes zero. m_counting is read again after the signal, so a slot that calls
// stop() keeps the timer from starting.
void ResendCountdown::start(int seconds) {
    m_timer.stop();
    m_value = std::max(0, seconds);
    m_counting = m_value > 0;
    Q_EMIT valueChanged(m_value);
    if (!m_counting)
        return;
    if (m_shown)
        m_timer.start();
    else
        m_paused.start();
}

void ResendCountdown::stop() {
    m_timer.stop();
    m_counting = false;
}

void ResendCountdown::pause() {
    if (!m_timer.isActive())
        return;
    m_timer.stop();
    m_paused.start();
}

void ResendCountdown::resume() {
    if (!m_counting || m_timer.isActive())
        return;
    // With 30 left and 1000 ms steps, 12.4 s hidden gives 12 steps and leaves 18; the odd 0.4 s is
    // dropped. After 45 s the cap of m_value gives 30, so the count ends at zero, not below.
    const int steps = int(std::min<qint64>(m_paused.elapsed() / std::max(1, m_timer.interval()), m_value));
    if (steps > 0) {
        m_value -= steps;
        Q_EMIT valueChanged(m_value);
    }
    m_counting = m_value > 0;
    if (m_counting)
        m_timer.start();
}

void ResendCountdown::tick() {
    if (m_value > 0) {
        --m_value;
        Q_EMIT valueChanged(m_value);
    }
    if (m_value <= 0)
        stop();
}

} // namespace quorlai
