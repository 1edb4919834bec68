#include "ui/auth/AuthSupport.h"

#include "api/APIError.h"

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

void ResendCountdown::start(int seconds) {
    m_timer.stop();
    m_value = std::max(0, seconds);
    Q_EMIT valueChanged(m_value);
    if (m_value > 0)
        m_timer.start();
}

void ResendCountdown::stop() {
    m_timer.stop();
}

void ResendCountdown::tick() {
    if (m_value > 0) {
        --m_value;
        Q_EMIT valueChanged(m_value);
    }
    if (m_value <= 0)
        m_timer.stop();
}

} // namespace quorlai
