/*
 * Builds message boxes and tooltips that show outside text literally. An alert is returned
 * unopened: the caller adds buttons, for instance with addCancelAndDestructive, and then opens it.
 */
#include "ui/kit/Alert.h"

#include <QLabel>
#include <QPushButton>
#include <QTextDocument>

namespace quorlai {

QMessageBox* makeAlert(QWidget* parent, QMessageBox::Icon icon, const QString& question, const QString& detail) {
    auto* box = new QMessageBox(icon, question, question, QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    if (!detail.isEmpty())
        setPlainInformativeText(box, detail);
    return box;
}

QPushButton* addCancelAndDestructive(QMessageBox* box, const QString& answer, const QString& cancelName,
                                     const QString& answerName) {
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(cancelName);
    QPushButton* destructive = box->addButton(answer, QMessageBox::DestructiveRole);
    destructive->setObjectName(answerName);
    // An auto-default button becomes the default while it has the focus, and Return would then
    // press it.
    destructive->setAutoDefault(false);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    return destructive;
}

void setPlainInformativeText(QMessageBox* box, const QString& detail) {
    // The text must be set first: QMessageBox makes the label only when it is given some, so an
    // earlier search would find nothing.
    box->setInformativeText(detail);
    // QMessageBox reads its informative text as markup when it looks like some.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
}

QString plainToolTip(const QString& text) {
    // Text Qt would not read as markup is shown as it is anyway.
    if (!Qt::mightBeRichText(text))
        return text;
    // Escaping makes "<b>" appear as typed, and pre-wrap keeps the line breaks and spaces that
    // HTML would collapse.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace quorlai
