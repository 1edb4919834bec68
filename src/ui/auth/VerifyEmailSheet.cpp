/*
 * Shows a dialog that verifies an e-mail address with a code and closes itself on success. Showing
 * it puts the focus in the first box and locks the resend link. verifyCode() launches verify(),
 * which awaits the service, reads the user again after a success and accepts the dialog after a
 * delay. Verification and resending both report through setMessages(), which rebuilds the message
 * lines and ends in refresh(). With an empty address the dialog holds only a notice and ways to
 * close it, and m_digits tells the two layouts apart.
 */
#include "ui/auth/VerifyEmailSheet.h"

#include "api/APIError.h"
#include "api/AuthService.h"
#include "app/AccountSession.h"
#include "app/AppState.h"
#include "base/Launch.h"
#include "render/Symbols.h"
#include "start/FieldBorder.h"
#include "ui/auth/AuthSupport.h"
#include "ui/auth/AuthWidgets.h"
#include "ui/auth/CodeResender.h"
#include "ui/auth/CredentialRules.h"
#include "ui/kit/FormButton.h"
#include "ui/kit/FormControls.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/OTPDigitFields.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace quorlai {
namespace {

// Plain text keeps an address inserted into the instruction from being read as rich text, which
// QLabel would otherwise detect by itself.
QLabel* sheetLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// The code boxes in the colours of the theme shown now.
OTPDigitFields::Style themedStyle(const ThemePalette& p) {
    return OTPDigitFields::Style{12, 45, 55, 22, 8, p.backgroundTertiary, fieldBorder(p), 1, p.textPrimary};
}

} // namespace

VerifyEmailSheet::VerifyEmailSheet(AppState& state, QString email, QWidget* parent)
    : QDialog(parent), m_state(state), m_email(std::move(email)),
      m_resender(new CodeResender([this] { return m_state.services().auth->resendOTP(m_email); },
                                  resendLockSeconds, this)) {
    setObjectName(QStringLiteral("verifyEmailSheet"));
    setWindowTitle(QStringLiteral("Verify Your Email"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(420);
    const ThemePalette& palette = ThemeManager::currentPalette();
    QPalette surface = this->palette();
    surface.setColor(QPalette::Window, palette.backgroundPrimary);
    surface.setColor(QPalette::WindowText, palette.textPrimary);
    setPalette(surface);
    setAutoFillBackground(true);

    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(24, 24, 24, 24);
    m_column->setSpacing(20);
    // Holds the dialog at its layout's size hint, so it grows and shrinks as message lines come
    // and go.
    m_column->setSizeConstraint(QLayout::SetFixedSize);

    auto* header = new QHBoxLayout();
    auto* symbol = new QLabel(this);
    symbol->setTextFormat(Qt::PlainText);
    symbol->setPixmap(QPixmap::fromImage(Symbols::image(QStringLiteral("envelope"), palette.accent, 20)));
    header->addWidget(symbol);
    header->addWidget(
        sheetLabel(QStringLiteral("Verify Your Email"),
                   AppFonts::font(AppFonts::Family::plusJakartaSans, AppFonts::Weight::bold, 20),
                   palette.textPrimary, this));
    header->addStretch(1);
    auto* close = new CloseButton(this);
    close->setObjectName(QStringLiteral("closeButton"));
    header->addWidget(close);
    m_column->addLayout(header);
    connect(close, &QAbstractButton::clicked, this, &QDialog::reject);

    if (m_email.isEmpty()) {
        // Nothing to verify: say so, and leave a plain way out besides the close button and Escape.
        m_column->addWidget(asPlainText(new FormErrorMessage(noAddressMessage, this)));
        auto* done = new FormButton(QStringLiteral("Close"), FormButton::FormButtonStyle::secondary, this);
        done->setObjectName(QStringLiteral("doneButton"));
        m_column->addWidget(done);
        connect(done, &QAbstractButton::clicked, this, &QDialog::reject);
        setFixedWidth(420);
        // The rest of the constructor is skipped, so the code boxes, the message area and the
        // verify and resend buttons are not built; refresh(), showEvent() and isCodeComplete()
        // test m_digits for this case.
        return;
    }

    auto* instruction =
        sheetLabel(QStringLiteral("Enter the %1-digit code we sent to %2.").arg(6).arg(m_email),
                   interFont(AppFontWeights::regular, 15), palette.textSecondary, this);
    instruction->setObjectName(QStringLiteral("instruction"));
    // 372 is the dialog width of 420 less the two side margins of 24. With the width fixed, the
    // wrapped text can grow only in height.
    instruction->setFixedWidth(372);
    m_column->addWidget(instruction);

    m_digits = new OTPDigitFields(themedStyle(palette), this);
    m_digits->setObjectName(QStringLiteral("otpDigits"));
    m_column->addWidget(m_digits, 0, Qt::AlignHCenter);

    m_messages = new QWidget(this);
    auto* messages = new QVBoxLayout(m_messages);
    messages->setContentsMargins(0, 0, 0, 0);
    messages->setSpacing(8);
    m_column->addWidget(m_messages);

    m_verifyButton = new FormButton(QStringLiteral("Verify"), FormButton::FormButtonStyle::primary, this);
    m_verifyButton->setObjectName(QStringLiteral("verifyButton"));
    m_verifyButton->setFixedWidth(372);
    m_column->addWidget(m_verifyButton);

    auto* resendRow = new QHBoxLayout();
    resendRow->setSpacing(4);
    resendRow->addWidget(sheetLabel(QStringLiteral("Didn't receive the code?"),
                                    interFont(AppFontWeights::regular, 12), palette.textSecondary, this));
    m_resendButton = new QPushButton(this);
    m_resendButton->setObjectName(QStringLiteral("resendButton"));
    m_resendButton->setFlat(true);
    // A QPushButton inside a dialog is auto-default, so Enter could press it and ask for another
    // code; turning both flags off prevents that.
    m_resendButton->setAutoDefault(false);
    m_resendButton->setDefault(false);
    m_resendButton->setCursor(Qt::PointingHandCursor);
    m_resendButton->setFont(interFont(AppFontWeights::medium, 12));
    resendRow->addWidget(m_resendButton);
    resendRow->addStretch(1);
    m_column->addLayout(resendRow);

    connect(m_digits, &OTPDigitFields::digitsChanged, this, &VerifyEmailSheet::refresh);
    connect(m_verifyButton, &QAbstractButton::clicked, this, &VerifyEmailSheet::verifyCode);
    connect(m_resendButton, &QAbstractButton::clicked, this, &VerifyEmailSheet::resendCode);
    // Clears the result of an earlier request as a new one starts, so an old text is not taken for
    // the new answer.
    connect(m_resender, &CodeResender::started, this, [this] { setMessages(std::nullopt, std::nullopt); });
    connect(m_resender, &CodeResender::finished, this, [this](const std::optional<QString>& failure) {
        if (failure)
            setMessages(failure, std::nullopt);
        else
            setMessages(std::nullopt, QStringLiteral("Code resent to ") + m_email + u'.');
    });
    connect(m_resender, &CodeResender::changed, this, &VerifyEmailSheet::refresh);
    // Ends in refresh(), which sets the first button states, so m_messages and both buttons have
    // to exist by then.
    setMessages(std::nullopt, std::nullopt);
}

VerifyEmailSheet* VerifyEmailSheet::present(AppState& state, const QString& email, QWidget* parent) {
    auto* sheet = new VerifyEmailSheet(state, email, parent);
    // open() returns at once and the dialog deletes itself when closed, so a caller that keeps the
    // pointer needs a guard such as QPointer.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

void VerifyEmailSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_digits)
        return;
    m_digits->setFocusedIndex(0);
    m_resender->lock();
}

// Also false when there is no address, so verifyCode() returns at once there.
bool VerifyEmailSheet::isCodeComplete() const {
    return m_digits && CredentialRules::isCodeComplete(m_digits->digits());
}

ResendCountdown& VerifyEmailSheet::countdown() const {
    return m_resender->countdown();
}

QString VerifyEmailSheet::resendTitle() const {
    return m_resender->title(QStringLiteral("Resend"));
}

void VerifyEmailSheet::refresh() {
    if (!m_digits)
        return;
    // The palette is read at each call, so the link colour follows a theme change at the next
    // refresh.
    const ThemePalette& palette = ThemeManager::currentPalette();
    m_verifyButton->setText(m_isVerifying ? QStringLiteral("Verifying...") : QStringLiteral("Verify"));
    m_verifyButton->setLoading(m_isVerifying);
    // Depends on the digits alone; a second verification while one runs is stopped in verifyCode()
    // by m_isVerifying.
    m_verifyButton->setDisabled(!isCodeComplete());
    const bool locked = m_resender->isLocked();
    m_resendButton->setText(resendTitle());
    m_resendButton->setEnabled(!locked);
    m_resendButton->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }")
            .arg(cssColor(locked ? palette.textTertiary : palette.accent)));
}

void VerifyEmailSheet::setMessages(std::optional<QString> error, std::optional<QString> success) {
    m_errorMessage = std::move(error);
    m_successMessage = std::move(success);
    auto* layout = m_messages->layout();
    // Takes out item by item until the layout is empty. A layout item does not own its widget, so
    // both are deleted, the widget first because it is reached through the item.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (m_errorMessage) {
        auto* line = asPlainText(new FormErrorMessage(*m_errorMessage, m_messages));
        line->setObjectName(QStringLiteral("errorMessage"));
        layout->addWidget(line);
    }
    if (m_successMessage) {
        auto* line = asPlainText(new FormSuccessMessage(*m_successMessage, m_messages));
        line->setObjectName(QStringLiteral("successMessage"));
        layout->addWidget(line);
    }
    m_messages->setVisible(m_errorMessage || m_successMessage);
    // Redraws the buttons from the current flags, so callers have to change m_isVerifying before
    // they call setMessages().
    refresh();
}

void VerifyEmailSheet::verifyCode() {
    // An incomplete code, or a second call during a running request, is dropped without a message.
    if (!isCodeComplete() || m_isVerifying)
        return;
    m_isVerifying = true;
    setMessages(std::nullopt, std::nullopt);
    launch(verify(CredentialRules::joinedCode(m_digits->digits())));
}

QCoro::Task<> VerifyEmailSheet::verify(QString code) {
    // A dialog made by present() deletes itself on close, and that can happen during the await;
    // self then turns null while the coroutine runs on.
    QPointer<VerifyEmailSheet> self(this);
    QPointer<AppState> state(&m_state);
    std::optional<QString> failure;
    bool refused = false;
    try {
        co_await state->services().auth->verifyOTP(m_email, code);
    } catch (const APIError& error) {
        // Only this kind counts as a refused code, which empties the boxes below; after other
        // failures the digits stay for another try.
        refused = error.kind() == APIError::Kind::serverError;
        failure = authErrorText(error);
    } catch (const Error& error) {
        failure = error.message();
    }
    if (!failure) {
        // The address is confirmed even when the sheet was closed meanwhile: the user is read again.
        if (self) {
            m_isVerifying = false;
            setMessages(std::nullopt, QStringLiteral("Email verified."));
        }
        if (state) {
            try {
                co_await state->account().refreshUser();
            } catch (const Error&) {
                // The user is read again at the next load.
            }
        }
        // self is tested again because the dialog may have gone during refreshUser(). As the
        // timer's context object it also cancels the call if it is destroyed within the delay.
        if (self)
            QTimer::singleShot(closeDelayMs, self.data(), &QDialog::accept);
        co_return;
    }
    if (!self)
        co_return;
    m_isVerifying = false;
    setMessages(failure, std::nullopt);
    if (refused) {
        // One empty string for each box, so the list has as many entries as there are boxes. The
        // focus then returns to the first for retyping.
        m_digits->setDigits(QStringList(OTPDigitFields::count, QString()));
        m_digits->setFocusedIndex(0);
    }
}

void VerifyEmailSheet::resendCode() {
    m_resender->resend();
}

} // namespace quorlai
