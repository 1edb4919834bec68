/*
 * Builds the update prompt and the information alert, and wraps each in a coroutine the caller can
 * await. presentUpdatePrompt() opens the dialog, suspends until it finishes and turns the result
 * code into a bool; the buttons do no more than accept or reject. The constructor adds the
 * optional parts the prompt carries and ends with applyPalette(), which needs the message label to
 * exist.
 */
#include "ui/update/UpdateDialogs.h"

#include "start/ThemeManager.h"
#include "ui/kit/Alert.h"
#include "ui/kit/KitStyle.h"
#include "ui/update/UpdateIconView.h"

#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorlai {
namespace {

QLabel* plainText(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // QLabel guesses the format by default, so text such as <b>x</b> would turn bold instead of
    // showing its characters.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace

// m_notes and m_note stay null when the prompt has no such text, so code that uses them later has
// to test them first.
UpdatePromptDialog::UpdatePromptDialog(const UpdatePrompt& prompt, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("updatePrompt"));
    setWindowTitle(prompt.title);
    setWindowModality(Qt::ApplicationModal);
    setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(16);
    layout->addWidget(new UpdateIconView(this, 52), 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(10);
    m_title = plainText(prompt.title, interFont(AppFontWeights::bold, 15), this);
    m_message = plainText(prompt.message, interFont(AppFontWeights::regular, 13), this);
    m_message->setObjectName(QStringLiteral("updatePromptMessage"));
    column->addWidget(m_title);
    column->addWidget(m_message);
    if (prompt.releaseNotes) {
        auto* scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        // The label takes the viewport's width and wraps there, which is why no horizontal bar is
        // needed; notes taller than 180 pixels scroll vertically.
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setMaximumHeight(180);
        // Release notes come from the service: plain text, never markup.
        m_notes = plainText(*prompt.releaseNotes, interFont(AppFontWeights::regular, 13), scroll);
        m_notes->setObjectName(QStringLiteral("updatePromptNotes"));
        m_notes->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        scroll->setWidget(m_notes);
        // setWidget turns the fill on; the notes sit on the dialog's own background.
        m_notes->setAutoFillBackground(false);
        scroll->viewport()->setAutoFillBackground(false);
        column->addWidget(scroll);
    }
    if (prompt.packageManagerNote) {
        m_note = plainText(*prompt.packageManagerNote, interFont(AppFontWeights::medium, 13), this);
        m_note->setObjectName(QStringLiteral("updatePromptPackageNote"));
        column->addWidget(m_note);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    if (prompt.canInstall) {
        auto* later = new QPushButton(QStringLiteral("Later"), this);
        later->setObjectName(QStringLiteral("updatePromptLater"));
        // Push buttons in a dialog are auto-default, so this one would take Enter while focused.
        // Switched off, Enter keeps going to the install button.
        later->setAutoDefault(false);
        // The doubled ampersand shows as one; a single one would mark a keyboard shortcut and
        // vanish from the text.
        auto* install = new QPushButton(QStringLiteral("Update && Restart"), this);
        install->setObjectName(QStringLiteral("updatePromptInstall"));
        install->setDefault(true);
        buttons->addWidget(later);
        buttons->addWidget(install);
        connect(later, &QAbstractButton::clicked, this, &QDialog::reject);
        connect(install, &QAbstractButton::clicked, this, &QDialog::accept);
    } else {
        auto* ok = new QPushButton(QStringLiteral("OK"), this);
        ok->setObjectName(QStringLiteral("updatePromptOK"));
        ok->setDefault(true);
        buttons->addWidget(ok);
        // OK rejects too, so that an accepted result can only mean that the user chose to install.
        connect(ok, &QAbstractButton::clicked, this, &QDialog::reject);
    }
    column->addSpacing(6);
    column->addLayout(buttons);
    layout->addLayout(column, 1);
    setFixedWidth(460);
    applyPalette();
}

void UpdatePromptDialog::applyPalette() {
    const ThemePalette& palette = ThemeManager::currentPalette();
    // Starts from the widget's own palette so that the roles not set below keep their colours.
    QPalette p = this->palette();
    p.setColor(QPalette::Window, palette.backgroundPrimary);
    p.setColor(QPalette::WindowText, palette.textPrimary);
    p.setColor(QPalette::Text, palette.textPrimary);
    p.setColor(QPalette::Button, palette.controlBackground);
    p.setColor(QPalette::ButtonText, palette.textPrimary);
    setPalette(p);
    m_message->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(palette.textSecondary)));
    if (m_notes)
        m_notes->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(palette.textPrimary)));
}

QCoro::Task<bool> presentUpdatePrompt(QWidget* parent, UpdatePrompt prompt) {
    // Deleted once its answer is in: deleting on close would drop the queued answer with it.
    QPointer<UpdatePromptDialog> dialog = new UpdatePromptDialog(prompt, parent);
    // open() returns at once, unlike exec(). The dialog cannot finish before the wait below
    // begins, because control has not yet gone back to the event loop.
    dialog->open();
    const auto result = co_await qCoro(dialog.data(), &QDialog::finished);
    // The parent may have destroyed the dialog meanwhile, in which case the QPointer is null and
    // there is nothing left to delete.
    if (dialog)
        dialog->deleteLater();
    // Later, OK and Escape all end as Rejected and give false.
    co_return result == QDialog::Accepted;
}

// Follows the same open, await and delete-later order as the prompt, but drops the result since
// there is only one button.
QCoro::Task<> presentUpdateAlert(QWidget* parent, QString title, QString message) {
    QPointer<QMessageBox> box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("updateAlert"));
    box->setWindowModality(Qt::ApplicationModal);
    box->setIcon(QMessageBox::Information);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(title);
    box->setText(title);
    // Messages can carry text from the service (a version, an address): never read as markup.
    setPlainInformativeText(box, message);
    box->setStandardButtons(QMessageBox::Ok);
    box->open();
    co_await qCoro(box.data(), &QDialog::finished);
    if (box)
        box->deleteLater();
}

} // namespace quorlai
