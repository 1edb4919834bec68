/*
 * Takes an e-mail address, asks the service for a reset code and then moves on to the code screen.
 * A click runs sendResetCode(), which checks the address and launches send(); that coroutine waits
 * for the reply and either shows the error or switches the page to its confirmation and starts the
 * redirect delay. Two flags, m_isLoading and m_emailSent, hold the state of the page, and
 * refresh() must run after either changes because it alone carries them over to the widgets.
 */
#include "ui/auth/ForgotPasswordView.h"

#include "api/AuthService.h"
#include "app/AppState.h"
#include "base/Launch.h"
#include "ui/auth/AuthSupport.h"
#include "ui/auth/CredentialRules.h"
#include "ui/kit/KitStyle.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace quorlai {

ForgotPasswordView::ForgotPasswordView(AppState& state, QWidget* parent) : AuthPage(parent), m_state(state) {
    setObjectName(QStringLiteral("forgotPasswordView"));
    std::tie(m_title, m_subtitle) = addHeader(
        QStringLiteral("Forgot Password?"),
        QStringLiteral("Enter your email address and we'll send you a code to reset your password"));
    m_subtitle->setContentsMargins(8, 0, 8, 0);
    m_error = addMessage(true, QStringLiteral("errorMessage"));

    // The confirmation and the form below are both built up front in the same column; refresh()
    // shows exactly one of them.
    m_sent = new QWidget(card());
    m_sent->setObjectName(QStringLiteral("sentConfirmation"));
    auto* sentColumn = new QVBoxLayout(m_sent);
    sentColumn->setContentsMargins(0, 12, 0, 12);
    sentColumn->setSpacing(12);
    sentColumn->addWidget(authLabel(QStringLiteral("Redirecting to verification..."),
                                    interFont(AppFontWeights::medium, 14), AuthLook::green(), m_sent));
    sentColumn->addWidget(authLabel(QStringLiteral("Check your email for a 6-digit verification code"),
                                    interFont(AppFontWeights::regular, 13), AuthLook::white(0.6), m_sent));
    column()->addWidget(m_sent);

    m_form = new QWidget(card());
    auto* form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(20);
    m_email = new AuthTextField(QStringLiteral("Email Address"));
    m_email->setObjectName(QStringLiteral("email"));
    auto* emailHolder = new QWidget(m_form);
    auto* emailRow = new QVBoxLayout(emailHolder);
    emailRow->setContentsMargins(5, 0, 5, 0);
    m_email->setParent(emailHolder);
    emailRow->addWidget(m_email);
    form->addWidget(emailHolder);
    m_sendButton =
        new AuthButton(QStringLiteral("Send Reset Code"), QStringLiteral("Sending..."), AuthGlyph::none, m_form);
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
    form->addWidget(m_sendButton);
    auto* prompt = authLabel(QStringLiteral("Remember your password?"), interFont(AppFontWeights::regular, 12),
                             AuthLook::white(0.6), nullptr);
    prompt->setWordWrap(false);
    auto* signIn = new AuthLinkButton(QStringLiteral("Sign in"), interFont(AppFontWeights::medium, 12), Qt::white);
    signIn->setObjectName(QStringLiteral("signInLink"));
    form->addWidget(centredRow(m_form, {prompt, signIn}, 4));
    column()->addWidget(m_form);

    connect(m_email, &QLineEdit::textChanged, this, &ForgotPasswordView::refresh);
    connect(m_sendButton, &QAbstractButton::clicked, this, &ForgotPasswordView::sendResetCode);
    connect(signIn, &QAbstractButton::clicked, this, &ForgotPasswordView::navigateToLogin);
    // Sets the first state: the confirmation is hidden and, with the field still empty, the send
    // button is disabled.
    refresh();
    setFocusProxy(m_email);
}

// Derives everything from the flags and the field's text, so it can be called at any time and
// repeated without harm. It leaves the error line alone, which belongs to setError().
void ForgotPasswordView::refresh() {
    m_title->setText(m_emailSent ? QStringLiteral("Check Your Email") : QStringLiteral("Forgot Password?"));
    m_subtitle->setText(m_emailSent
                            ? QStringLiteral("We've sent a verification code to your email address")
                            : QStringLiteral("Enter your email address and we'll send you a code to reset your password"));
    m_sent->setVisible(m_emailSent);
    m_form->setVisible(!m_emailSent);
    m_sendButton->setLoading(m_isLoading);
    m_sendButton->setEnabled(!m_isLoading && !m_email->text().isEmpty());
}

// Keeps the text for errorMessage() and shows it in one step, so the two agree; an empty optional
// stands for no error.
void ForgotPasswordView::setError(std::optional<QString> message) {
    m_errorMessage = std::move(message);
    showMessage(m_error, m_errorMessage);
}

void ForgotPasswordView::sendResetCode() {
    // An error from the attempt before must not stay beside a new request.
    setError(std::nullopt);
    const QString email = m_email->text();
    // The address is checked as typed, without trimming, so a trailing space is refused here and
    // nothing is sent.
    if (!CredentialRules::isValidEmail(email)) {
        setError(CredentialRules::invalidEmailMessage);
        return;
    }
    // Set before the launch, so the button is already disabled while the request is on its way.
    m_isLoading = true;
    refresh();
    launch(send(email));
}

// The address is taken by value: the coroutine's frame then owns it, while the caller's local is
// gone once sendResetCode() returns.
QCoro::Task<> ForgotPasswordView::send(QString email) {
    QPointer<ForgotPasswordView> self(this);
    QPointer<AppState> state(&m_state);
    std::optional<QString> failure;
    try {
        co_await state->services().auth->forgotPassword(email);
    } catch (const Error& error) {
        // Only stored here, because the view may have been destroyed during the wait; the members
        // are touched after the check below.
        failure = authErrorText(error);
    }
    if (!self)
        co_return;
    m_isLoading = false;
    if (failure) {
        setError(failure);
        refresh();
        co_return;
    }
    // The form disappears with this refresh and the field's text no longer matters, since the
    // timer's lambda holds its own copy of the address.
    m_emailSent = true;
    refresh();
    // The code went to the address that was submitted; the delay ends with this screen.
    QTimer::singleShot(redirectDelayMs, this, [this, email] { Q_EMIT navigateToOTP(email); });
}

} // namespace quorlai
