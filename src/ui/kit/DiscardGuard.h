#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QMessageBox;
class QWidget;

namespace quorlai {

// Keeps what a view holds and nothing else keeps (an unsaved form, a secret never copied) from going
// without a word. While `holds()` is true, Escape in the view's window and closing that window ask first
// through `ask`, which opens its question and returns it; so does closing the view itself (a host asks
// that way before it shows another page) when `guardViewClose`. An answer that gives the work up leaves
// `holds()` false, and the Escape or close that asked then goes on.
class DiscardGuard : public QObject {
public:
    DiscardGuard(QWidget* view, std::function<bool()> holds, std::function<QMessageBox*()> ask,
                 bool guardViewClose = true);
    ~DiscardGuard() override;

    // To be called whenever what `holds()` reads changes.
    void refresh();
    // True when nothing would be lost; otherwise asks (once at a time) and returns false.
    bool confirm();
    bool isAsking() const;
    QMessageBox* question() const { return m_question; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // After the question, if the work was given up: the window closes as it was asked to.
    void closeAfterAnswer(bool rejectDialog);

    QWidget* m_view;
    std::function<bool()> m_holds;
    std::function<QMessageBox*()> m_ask;
    bool m_guardViewClose;
    bool m_watching = false;
    QPointer<QMessageBox> m_question;
};

} // namespace quorlai
