#include "ui/kit/DiscardGuard.h"

#include <QMessageBox>

namespace quorlai {

DiscardGuard::DiscardGuard(QObject* view, std::function<bool()> holds, std::function<QMessageBox*()> ask)
    : QObject(view), m_holds(std::move(holds)), m_ask(std::move(ask)) {}

bool DiscardGuard::confirm(std::function<void()> then) {
    if (!m_holds())
        return true;
    // The latest caller waits for the answer to the question already open.
    m_then = std::move(then);
    if (isAsking())
        return false;
    m_question = m_ask();
    if (!m_question)
        return false;
    // After the view's own reply to the answer, which is connected first.
    connect(m_question, &QMessageBox::finished, this, [this] {
        std::function<void()> then = std::move(m_then);
        m_then = nullptr;
        if (then && !m_holds())
            then();
    });
    return false;
}

bool DiscardGuard::isAsking() const {
    // A box that was answered is hidden at once but deleted only later.
    return m_question && m_question->isVisible();
}

} // namespace quorlai
