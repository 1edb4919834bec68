#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QMessageBox;

namespace quorlai {

// Keeps what a view holds and nothing else keeps (an unsaved form, a secret never copied) from going
// without a word. Asked before it goes, it asks the user through `ask`, which opens its question and
// returns it, and runs what waited for the answer once the work was given up (`holds()` false again).
class DiscardGuard : public QObject {
public:
    DiscardGuard(QObject* view, std::function<bool()> holds, std::function<QMessageBox*()> ask);

    // True when nothing would be lost. Otherwise asks (once at a time) and returns false; `then` runs
    // after an answer that gave the work up.
    bool confirm(std::function<void()> then = {});
    bool isAsking() const;

private:
    std::function<bool()> m_holds;
    std::function<QMessageBox*()> m_ask;
    QPointer<QMessageBox> m_question;
    std::function<void()> m_then;
};

} // namespace quorlai
