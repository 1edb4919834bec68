#include "ui/kit/DiscardGuard.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QWidget>

namespace quorlai {

DiscardGuard::DiscardGuard(QWidget* view, std::function<bool()> holds, std::function<QMessageBox*()> ask,
                           bool guardViewClose)
    : QObject(view), m_view(view), m_holds(std::move(holds)), m_ask(std::move(ask)),
      m_guardViewClose(guardViewClose) {}

DiscardGuard::~DiscardGuard() {
    if (qApp && m_watching)
        qApp->removeEventFilter(this);
}

void DiscardGuard::refresh() {
    // Escape and the window's close are watched only while there is something to lose.
    const bool watch = m_holds();
    if (watch == m_watching)
        return;
    m_watching = watch;
    if (watch)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool DiscardGuard::confirm() {
    if (!m_holds())
        return true;
    if (!isAsking())
        m_question = m_ask();
    return false;
}

bool DiscardGuard::isAsking() const {
    // A box that was answered is hidden at once but deleted only later.
    return m_question && m_question->isVisible();
}

void DiscardGuard::closeAfterAnswer(bool rejectDialog) {
    if (!isAsking())
        return;
    QPointer<QWidget> host = m_view->window();
    connect(m_question, &QMessageBox::finished, this, [this, host, rejectDialog] {
        if (m_holds() || !host)
            return;
        if (auto* dialog = qobject_cast<QDialog*>(host.data()); dialog && rejectDialog)
            dialog->reject();
        else
            host->close();
    });
}

bool DiscardGuard::eventFilter(QObject* watched, QEvent* event) {
    if (!m_holds() || !m_view->isVisible())
        return false;
    if (watched == m_view && event->type() == QEvent::Close) {
        if (!m_guardViewClose)
            return false;
        // A host that closes the page before showing another one asks us first.
        event->ignore();
        confirm();
        return true;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != m_view->window() || isAsking())
        return false;
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            // Taken before any Escape shortcut or the sheet's own Escape sees it.
            event->accept();
            if (event->type() == QEvent::KeyPress) {
                confirm();
                closeAfterAnswer(true);
            }
            return true;
        }
    }
    if (event->type() == QEvent::Close && watched == m_view->window()) {
        event->ignore();
        confirm();
        closeAfterAnswer(false);
        return true;
    }
    return false;
}

} // namespace quorlai
