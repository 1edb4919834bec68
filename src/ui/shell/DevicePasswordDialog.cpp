/*
 * Shows a modal password dialog and turns its outcome into the result of a coroutine. The prompt
 * opens the dialog without a nested event loop and suspends on a future that the dialog's finished
 * signal completes. Accepting moves the typed text out of the field into shared storage before the
 * coroutine resumes; rejecting leaves that storage empty, so the caller gets nullopt.
 */
#include "ui/shell/DevicePasswordDialog.h"

#include "ui/kit/FormControls.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/StyledButton.h"
#include "ui/kit/SymbolView.h"

#include <QApplication>
#include <QCoro/QCoroFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QPromise>
#include <QVBoxLayout>
#include <memory>

namespace quorlai {

DevicePasswordDialog::DevicePasswordDialog(const QString& reason, QWidget* parent)
    : QDialog(parent), m_field(new FormTextField(QStringLiteral("Password"), true)),
      m_unlock(new StyledButton(QStringLiteral("Unlock"), StyledButton::Style::primary)) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    setObjectName(QStringLiteral("devicePasswordDialog"));
    setWindowTitle(QStringLiteral("Unlock QuorlAI"));
    setWindowModality(Qt::WindowModal);
    // The dialog deletes itself once closed, so anything needed from it must be read while its
    // finished signal is being handled.
    setAttribute(Qt::WA_DeleteOnClose);
    QPalette windowPalette = this->palette();
    // The secondary background sets the field (drawn on the tertiary one) apart in every theme.
    windowPalette.setColor(QPalette::Window, palette.backgroundSecondary);
    setPalette(windowPalette);
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(12);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(10);
    heading->addWidget(new SymbolView(QStringLiteral("lock"), 20, palette.textPrimary), 0, Qt::AlignTop);
    auto* reasonLabel = new QLabel(reason);
    reasonLabel->setObjectName(QStringLiteral("devicePasswordReason"));
    // Plain text keeps any markup in the reason from being interpreted, so it shows literally.
    reasonLabel->setTextFormat(Qt::PlainText);
    reasonLabel->setWordWrap(true);
    reasonLabel->setFont(interFont(AppFontWeights::semibold, 15));
    reasonLabel->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(palette.textPrimary)));
    heading->addWidget(reasonLabel, 1);
    column->addLayout(heading);

    auto* hint = new QLabel(QStringLiteral("Enter the password you use to log in to this computer."));
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    hint->setFont(interFont(AppFontWeights::regular, 13));
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(palette.textSecondary)));
    column->addWidget(hint);

    m_field->setObjectName(QStringLiteral("devicePasswordField"));
    m_field->setMinimumHeight(36);
    column->addWidget(m_field);
    column->addSpacing(4);

    auto* cancel = new StyledButton(QStringLiteral("Cancel"), StyledButton::Style::secondary);
    cancel->setObjectName(QStringLiteral("devicePasswordCancel"));
    m_unlock->setObjectName(QStringLiteral("devicePasswordUnlock"));
    // An empty field sends no textChanged at the start, so the disabled state has to be set by
    // hand.
    m_unlock->setEnabled(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(m_unlock);
    column->addLayout(buttons);

    // The field's Return is the only key that unlocks, and only with something typed.
    connect(m_field, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_unlock->setEnabled(!text.isEmpty()); });
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        if (m_unlock->isEnabled())
            accept();
    });
    connect(m_unlock, &QAbstractButton::clicked, this, &QDialog::accept);
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);

    setTabOrder(m_field, cancel);
    setTabOrder(cancel, m_unlock);
    m_field->setFocus();
    setFixedWidth(380);
}

// Clearing the field also emits textChanged, which disables Unlock again. A second call therefore
// reads an empty field.
SecretBytes DevicePasswordDialog::takePassword() {
    QString text = m_field->text();
    m_field->clear();
    return SecretBytes::takeText(text);
}

DialogPasswordPrompt::DialogPasswordPrompt(ParentWindow parentWindow)
    : m_parentWindow(std::move(parentWindow)) {}

QCoro::Task<std::optional<SecretBytes>> DialogPasswordPrompt::askPassword(QString reason) {
    // The active window is used only when no callback was given. A callback that returns null
    // gives a dialog without a parent.
    QWidget* parent = m_parentWindow ? m_parentWindow() : QApplication::activeWindow();
    auto* dialog = new DevicePasswordDialog(reason, parent ? parent->window() : nullptr);

    // The answer is taken when the dialog finishes. A dialog destroyed with its window drops the
    // promise, which ends the wait as a cancel.
    auto password = std::make_shared<std::optional<SecretBytes>>();
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> answered = promise->future();
    promise->start();
    // The handler stores the password before finishing the promise, because finishing is what lets
    // the waiting coroutine read it.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, password, promise](int result) mutable {
        if (result == QDialog::Accepted)
            *password = dialog->takePassword();
        promise->finish();
        promise.reset();
    });
    dialog->open();
    // This leaves the handler's copy as the only owner of the promise. If the coroutine kept its
    // own, destroying the dialog early would not destroy the promise, and the wait below would
    // never end.
    promise.reset();

    co_await answered;
    // Still nullopt unless the dialog was accepted. The dialog pointer must not be used after the
    // wait, as the dialog may already be deleted.
    co_return std::move(*password);
}

} // namespace quorlai
