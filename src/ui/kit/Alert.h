#pragma once

#include <QMessageBox>
#include <QString>

namespace quorlai {

// A window-modal alert opened with open() and deleted when it closes. Many window managers show no
// title, so the question is also its text; both texts are plain (names from the service or the user
// appear in them).
QMessageBox* makeAlert(QWidget* parent, QMessageBox::Icon icon, const QString& question, const QString& detail);

// Adds Cancel and the destructive `answer` to an alert and returns the answer's button. Return and Escape
// choose Cancel: a key never deletes or revokes. The buttons are named for tests and screen readers.
QPushButton* addCancelAndDestructive(QMessageBox* box, const QString& answer, const QString& cancelName,
                                     const QString& answerName);

// The detail line of an alert, never read as markup.
void setPlainInformativeText(QMessageBox* box, const QString& detail);

// A tooltip that shows its text as written: a plain tooltip that looks like markup is rendered as such.
QString plainToolTip(const QString& text);

} // namespace quorlai
