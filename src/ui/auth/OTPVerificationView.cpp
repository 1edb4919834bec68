/*
 * Confirms an e-mail address by sending the entered code to the auth service. Each digit change
 * runs refresh(), which decides whether the button is usable; a click runs verifyCode(), which
 * checks the input and launches the verify() coroutine. That awaits the answer, then shows an
 * error, or a success text followed by a delayed navigateToLogin. Resending runs apart from this
 * through CodeResender, which reports by signal into the same two message lines. m_isLoading
 * covers verification only.
 */
#include "ui/auth/OTPVerificationView.h"

#include "api/AuthService.h"
#include "app/AnalyticsEvent.h"
#include "app/AppState.h"
#include "base/Launch.h"
#include "base/Text.h"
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

OTPVerificationView::OTPVerificationView(AppState& state, QString email, QWidget* parent)
    : AuthPage(parent), m_state(state), m_email(std::move(email)),
      // The link is never locked: requests may overlap, each reporting when it ends.
      m_resender(new CodeResender([this] { return m_state.services().auth->resendOTP(m_email); }, 0, this)) {
    setObjectName(QStringLiteral("otpVerificationView"));
    addHeader(QStringLiteral("Verify Your Email"), QStringLiteral("Enter the 6-digit code sent to your email"));
    m_error = addMessage(true, QStringLiteral("errorMessage"));
    m_success = addMessage(false, QStringLiteral("successMessage"));

    m_digits = new OTPDigitFields(OTPDigitFields::Style::authScreen(), card());
    m_digits->setObjectName(QStringLiteral("otpDigits"));
    m_digits->setContentsMargins(0, 10, 0, 10);
    column()->addWidget(m_digits);

    m_verifyButton = new AuthButton(QStringLiteral("Verify"), QStringLiteral("Verifying..."), AuthGlyph::none, card());
    m_verifyButton->setObjectName(QStringLiteral("verifyButton"));
    column()->addWidget(m_verifyButton);

    auto* prompt = authLabel(QStringLiteral("Didn't receive code?"), interFont(AppFontWeights::regular, 12),
                             AuthLook::white(0.6), nullptr);
    prompt->setWordWrap(false);
    auto* resend = new AuthLinkButton(QStringLiteral("Resend"), interFont(AppFontWeights::medium, 12), Qt::white);
    resend->setObjectName(QStringLiteral("resendButton"));
    auto* resendRow = centredRow(card(), {prompt, resend}, 4);
    resendRow->setContentsMargins(0, 8, 0, 0);
    column()->addWidget(resendRow);

    auto* back = new AuthLinkButton(QStringLiteral("Back"), interFont(AppFontWeights::regular, 12), AuthLook::white(0.6));
    back->setObjectName(QStringLiteral("backButton"));
    column()->addWidget(centredRow(card(), {back}, 0));

    connect(m_digits, &OTPDigitFields::digitsChanged, this, &OTPVerificationView::refresh);
    connect(m_verifyButton, &QAbstractButton::clicked, this, &OTPVerificationView::verifyCode);
    connect(resend, &QAbstractButton::clicked, this, &OTPVerificationView::resendCode);
    connect(back, &QAbstractButton::clicked, this, &OTPVerificationView::navigateBack);
    // An empty failure means the code was sent again; otherwise it holds the text to show. The
    // outcome arrives by signal, so resendCode() itself has nothing to wait for.
    connect(m_resender, &CodeResender::finished, this, [this](const std::optional<QString>& failure) {
        if (failure)
            setError(failure);
        else
            setSuccess(QStringLiteral("Code resent to ") + m_email);
    });
    // Sets the button's first state. It dereferences m_digits and m_verifyButton, so it has to
    // follow their creation.
    refresh();
}

void OTPVerificationView::showEvent(QShowEvent* event) {
    AuthPage::showEvent(event);
    m_digits->setFocusedIndex(0);
}

void OTPVerificationView::refresh() {
    m_verifyButton->setLoading(m_isLoading);
    // Five digits such as 12345 leave the button off and 123456 turns it on, unless a verification
    // is still running. verifyCode() makes its own checks again.
    m_verifyButton->setEnabled(!m_isLoading && CredentialRules::joinedCode(m_digits->digits()).size() >= 6);
}

void OTPVerificationView::setError(std::optional<QString> message) {
    m_errorMessage = std::move(message);
    showMessage(m_error, m_errorMessage);
}

void OTPVerificationView::setSuccess(std::optional<QString> message) {
    m_successMessage = std::move(message);
    showMessage(m_success, m_successMessage);
}

void OTPVerificationView::verifyCode() {
    setError(std::nullopt);
    // The address was handed in through the constructor, so it is checked before the digits: with
    // a malformed one no request is made, whatever the boxes hold.
    if (!CredentialRules::isValidEmail(m_email)) {
        setError(CredentialRules::invalidEmailMessage);
        return;
    }
    const QString code = CredentialRules::joinedCode(m_digits->digits());
    // The rule takes a list of texts, so the joined code goes in as a list of one.
    if (!CredentialRules::isCodeComplete({text::trimmed(code)})) {
        setError(QStringLiteral("OTP code must be 6 digits."));
        return;
    }
    // Set before the launch so that refresh() disables the button while the request runs; verify()
    // clears it again.
    m_isLoading = true;
    refresh();
    launch(verify(code));
}

QCoro::Task<> OTPVerificationView::verify(QString code) {
    // Both pointers turn null if their object is destroyed during the await, which is why no
    // member is touched afterwards until they have been tested.
    QPointer<OTPVerificationView> self(this);
    QPointer<AppState> state(&m_state);
    std::optional<QString> failure;
    try {
        co_await state->services().auth->verifyOTP(m_email, code);
    } catch (const Error& error) {
        failure = authErrorText(error);
    }
    if (!self || !state)
        co_return;
    m_isLoading = false;
    if (failure) {
        setError(failure);
        refresh();
        co_return;
    }
    // track may be unset, so it is tested before the call.
    if (state->services().track)
        state->services().track(AnalyticsEvent::emailVerified());
    setSuccess(QStringLiteral("Email verified! Redirecting to login..."));
    refresh();
    // Tied to this screen: leaving it first drops the redirect.
    QTimer::singleShot(redirectDelayMs, this, &OTPVerificationView::navigateToLogin);
}

void OTPVerificationView::resendCode() {
    m_resender->resend();
}

} // namespace quorlai
