/*
 * Takes the code a user got by e-mail, has the auth service check it, and after a short delay
 * passes address and code on through navigateToResetPassword. The constructor builds the widgets
 * once; refresh() then derives their texts, visibility and enabled state from m_isVerified,
 * m_isLoading, the digits and the resender, so a change to any of those must be followed by
 * refresh(). Error and success messages take a separate path, through setError() and setSuccess().
 * New codes are requested by the CodeResender, whose signals feed back into both paths.
 */
#include "ui/auth/VerifyResetOTPView.h"

#include "api/AuthService.h"
#include "app/AppState.h"
#include "base/Launch.h"
#include "ui/auth/AuthSupport.h"
#include "ui/auth/CodeResender.h"
#include "ui/auth/CredentialRules.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/OTPDigitFields.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace quorlai {

VerifyResetOTPView::VerifyResetOTPView(AppState& state, QString email, QWidget* parent)
    : AuthPage(parent), m_state(state), m_email(std::move(email)),
      m_resender(new CodeResender([this] { return m_state.services().auth->forgotPassword(m_email); },
                                  resendLockSeconds, this)) {
    setObjectName(QStringLiteral("verifyResetOTPView"));
    // The header starts blank because its wording depends on m_isVerified; the refresh() that ends
    // the constructor fills it in.
    std::tie(m_title, m_subtitle) = addHeader(QString(), QString());
    m_error = addMessage(true, QStringLiteral("errorMessage"));
    m_success = addMessage(false, QStringLiteral("successMessage"));
    m_redirecting = authLabel(QStringLiteral("Redirecting to password reset..."), interFont(AppFontWeights::medium, 14),
                              AuthLook::green(), card());
    m_redirecting->setContentsMargins(0, 12, 0, 12);
    column()->addWidget(m_redirecting);

    // Everything that belongs to typing and resending a code lives under this one widget, so
    // refresh() can swap it for the redirect label in a single step.
    m_entry = new QWidget(card());
    auto* entry = new QVBoxLayout(m_entry);
    entry->setContentsMargins(0, 0, 0, 0);
    entry->setSpacing(20);
    entry->addWidget(authLabel(QStringLiteral("Enter the 6-digit code from your email"),
                               interFont(AppFontWeights::medium, 12), AuthLook::white(0.7), m_entry));
    m_digits = new OTPDigitFields(OTPDigitFields::Style::authScreen(), m_entry);
    m_digits->setObjectName(QStringLiteral("otpDigits"));
    m_digits->setContentsMargins(0, 10, 0, 10);
    entry->addWidget(m_digits);
    m_verifyButton =
        new AuthButton(QStringLiteral("Verify Code"), QStringLiteral("Verifying..."), AuthGlyph::none, m_entry);
    m_verifyButton->setObjectName(QStringLiteral("verifyButton"));
    entry->addWidget(m_verifyButton);

    // The resend block sits tighter than the card's items.
    auto* resendBlock = new QWidget(m_entry);
    auto* resendColumn = new QVBoxLayout(resendBlock);
    resendColumn->setContentsMargins(0, 8, 0, 0);
    resendColumn->setSpacing(6);
    auto* prompt = new AuthLinkButton(QStringLiteral("Didn't receive the code?"), interFont(AppFontWeights::regular, 12),
                                      AuthLook::white(0.6), nullptr, AuthGlyph::envelope);
    // Disabled and out of the tab order, the prompt serves as plain text with an icon; the button
    // below it does the resending.
    prompt->setEnabled(false);
    prompt->setFocusPolicy(Qt::NoFocus);
    prompt->setColor(AuthLook::white(1.0));
    resendColumn->addWidget(centredRow(resendBlock, {prompt}, 0));
    m_resendButton = new AuthLinkButton(QString(), interFont(AppFontWeights::medium, 12), Qt::white);
    m_resendButton->setObjectName(QStringLiteral("resendButton"));
    resendColumn->addWidget(centredRow(resendBlock, {m_resendButton}, 0));
    auto* expiry = authLabel(QStringLiteral("The verification code expires in 10 minutes"),
                             interFont(AppFontWeights::regular, 11), AuthLook::white(0.5), resendBlock);
    expiry->setContentsMargins(0, 4, 0, 0);
    resendColumn->addWidget(expiry);
    entry->addWidget(resendBlock);
    column()->addWidget(m_entry);

    auto* back = new AuthLinkButton(QStringLiteral("Back to forgot password"), interFont(AppFontWeights::regular, 12),
                                    AuthLook::white(0.6), nullptr, AuthGlyph::arrowLeft);
    back->setObjectName(QStringLiteral("backButton"));
    auto* backRow = centredRow(card(), {back}, 0);
    backRow->setContentsMargins(0, 4, 0, 0);
    column()->addWidget(backRow);

    connect(m_digits, &OTPDigitFields::digitsChanged, this, &VerifyResetOTPView::refresh);
    connect(m_verifyButton, &QAbstractButton::clicked, this, &VerifyResetOTPView::verifyResetCode);
    connect(m_resendButton, &QAbstractButton::clicked, this, &VerifyResetOTPView::resendResetCode);
    connect(back, &QAbstractButton::clicked, this, &VerifyResetOTPView::navigateBack);
    // A new request removes the old error, so a past failure does not stand beside the new
    // attempt.
    connect(m_resender, &CodeResender::started, this, [this] { setError(std::nullopt); });
    connect(m_resender, &CodeResender::finished, this, [this](const std::optional<QString>& failure) {
        // A failed resend leaves the typed digits alone, so the earlier code can still be tried. A
        // successful one empties the boxes for the new code.
        if (failure) {
            setError(failure);
            return;
        }
        setSuccess(QStringLiteral("A new code has been sent to ") + m_email);
        clearCodeDigits();
    });
    connect(m_resender, &CodeResender::changed, this, &VerifyResetOTPView::refresh);
    refresh();
}

void VerifyResetOTPView::showEvent(QShowEvent* event) {
    // The focus goes to the first box on each show, not in the constructor, where the page is not
    // visible yet.
    AuthPage::showEvent(event);
    m_digits->setFocusedIndex(0);
}

ResendCountdown& VerifyResetOTPView::countdown() const {
    return m_resender->countdown();
}

QString VerifyResetOTPView::resendTitle() const {
    return m_resender->title(QStringLiteral("Resend Code"), QStringLiteral("Sending..."));
}

// Safe to call at any time after construction: it reads state and changes none of the view's flags
// or messages.
void VerifyResetOTPView::refresh() {
    m_title->setText(m_isVerified ? QStringLiteral("Code Verified!") : QStringLiteral("Enter Verification Code"));
    m_subtitle->setText(m_isVerified ? QStringLiteral("Redirecting you to reset your password...")
                                     : QStringLiteral("We've sent a 6-digit code to ") + m_email);
    m_redirecting->setVisible(m_isVerified);
    m_entry->setVisible(!m_isVerified);
    m_verifyButton->setLoading(m_isLoading);
    // Five digits, or a check still running, keep the button disabled.
    m_verifyButton->setEnabled(!m_isLoading && CredentialRules::isCodeComplete(m_digits->digits()));
    m_resendButton->setText(resendTitle());
    m_resendButton->setAccessibleName(resendTitle());
    m_resendButton->setEnabled(!m_resender->isLocked());
    // The title changes length as the resend state changes, so the row has to be laid out again.
    m_resendButton->updateGeometry();
}

void VerifyResetOTPView::setError(std::optional<QString> message) {
    // The text is kept as well as shown, so errorMessage() and the label are updated together;
    // std::nullopt stands for no message.
    m_errorMessage = std::move(message);
    showMessage(m_error, m_errorMessage);
}

void VerifyResetOTPView::setSuccess(std::optional<QString> message) {
    m_successMessage = std::move(message);
    showMessage(m_success, m_successMessage);
}

void VerifyResetOTPView::clearCodeDigits() {
    m_digits->setDigits(QStringList(OTPDigitFields::count, QString()));
    m_digits->setFocusedIndex(0);
}

void VerifyResetOTPView::verifyResetCode() {
    setError(std::nullopt);
    // Checked again although the button is disabled for an incomplete code, because this method is
    // public and can be called directly.
    if (!CredentialRules::isCodeComplete(m_digits->digits())) {
        setError(QStringLiteral("Please enter the complete 6-digit verification code."));
        return;
    }
    // Set and shown before the request is launched, so a second click cannot start another check
    // while the first one runs.
    m_isLoading = true;
    refresh();
    launch(verify(CredentialRules::joinedCode(m_digits->digits())));
}

// The code is taken by value because the caller's temporary is gone once the coroutine suspends.
QCoro::Task<> VerifyResetOTPView::verify(QString code) {
    QPointer<VerifyResetOTPView> self(this);
    QPointer<AppState> state(&m_state);
    std::optional<QString> failure;
    try {
        co_await state->services().auth->verifyResetOTP(m_email, code);
    } catch (const Error& error) {
        // Only the text is stored here; the view may no longer exist, so showing it waits for the
        // check below.
        failure = authErrorText(error);
    }
    // The page can be closed while the service answers. From here on members are used, so a
    // destroyed view must end the coroutine first.
    if (!self)
        co_return;
    m_isLoading = false;
    if (failure) {
        setError(failure);
        // A refused code is removed and the focus returns to the first box; the message set just
        // before stays visible.
        clearCodeDigits();
        refresh();
        co_return;
    }
    m_isVerified = true;
    // No further code is needed once one is accepted, so the resender is stopped before the entry
    // area disappears.
    m_resender->stop();
    refresh();
    // The code the service accepted goes on, whatever the boxes hold by then; leaving drops the redirect.
    QTimer::singleShot(redirectDelayMs, this, [this, code] { Q_EMIT navigateToResetPassword(m_email, code); });
}

void VerifyResetOTPView::resendResetCode() {
    // The outcome does not come back here: it arrives through the started, finished and changed
    // connections made in the constructor.
    m_resender->resend();
}

} // namespace quorlai
