/*
 * Creates an account either from typed details or through Google. The typed way goes from the
 * button to validate(), which checks the fields and launches signUp(); that coroutine awaits the
 * auth service, then shows the error or emits navigateToOTP with the address. The Google way is
 * left to the GoogleSignIn child, whose signals drive the same error line and refresh(). Two
 * running states exist side by side: m_isLoading for the form and isRunning() for Google.
 */
#include "ui/auth/SignUpView.h"

#include "api/AuthService.h"
#include "app/AnalyticsEvent.h"
#include "app/AppState.h"
#include "base/Launch.h"
#include "ui/auth/AuthSupport.h"
#include "ui/auth/CredentialRules.h"
#include "ui/auth/GoogleSignIn.h"
#include "ui/kit/KitStyle.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace quorlai {

SignUpView::SignUpView(AppState& state, OAuthService& oauth, QWidget* parent)
    : AuthPage(parent), m_state(state), m_google(new GoogleSignIn(state, oauth, this)) {
    setObjectName(QStringLiteral("signUpView"));
    addHeader(QStringLiteral("Create Account"), QStringLiteral("Sign up to get started"));
    m_error = addMessage(true, QStringLiteral("errorMessage"));

    m_name = new AuthTextField(QStringLiteral("Full Name"));
    m_name->setObjectName(QStringLiteral("name"));
    addWide(m_name);
    m_email = new AuthTextField(QStringLiteral("Email Address"));
    m_email->setObjectName(QStringLiteral("email"));
    addWide(m_email);
    m_password = new AuthPasswordRow(QStringLiteral("Password"), QStringLiteral("password"));
    addWide(m_password);
    m_confirm = new AuthPasswordRow(QStringLiteral("Confirm Password"), QStringLiteral("confirmPassword"));
    addWide(m_confirm);

    m_signUpButton =
        new AuthButton(QStringLiteral("Sign Up"), QStringLiteral("Creating account..."), AuthGlyph::none, card());
    m_signUpButton->setObjectName(QStringLiteral("signUpButton"));
    column()->addWidget(m_signUpButton);

    const GoogleSignInControls google = addGoogleSignIn(*this);
    m_googleButton = google.button;
    m_googleWaiting = google.waiting;

    auto* prompt = authLabel(QStringLiteral("Already have an account?"), interFont(AppFontWeights::regular, 12),
                             AuthLook::white(0.6), nullptr);
    prompt->setWordWrap(false);
    auto* login = new AuthLinkButton(QStringLiteral("Login"), interFont(AppFontWeights::medium, 12), Qt::white);
    login->setObjectName(QStringLiteral("loginLink"));
    auto* footer = centredRow(card(), {prompt, login}, 4);
    footer->setContentsMargins(0, 8, 0, 0);
    column()->addWidget(footer);

    for (AuthTextField* field : {m_name, m_email})
        connect(field, &QLineEdit::textChanged, this, &SignUpView::refresh);
    // The confirm field has no such connection, since refresh() does not look at it; its text is
    // first read in validate().
    connect(m_password, &AuthPasswordRow::textChanged, this, &SignUpView::refresh);
    connect(m_signUpButton, &QAbstractButton::clicked, this, &SignUpView::validate);
    connect(login, &QAbstractButton::clicked, this, &SignUpView::navigateToLogin);
    connect(m_googleButton, &QAbstractButton::clicked, this, [this] {
        // Clears an error left by an earlier attempt of either kind before Google starts.
        setError(std::nullopt);
        m_google->start();
    });
    // The cancel goes straight to GoogleSignIn; the page follows through runningChanged.
    connect(google.cancel, &QAbstractButton::clicked, m_google, &GoogleSignIn::cancel);
    connect(m_google, &GoogleSignIn::runningChanged, this, &SignUpView::refresh);
    connect(m_google, &GoogleSignIn::failed, this, [this](const QString& message) { setError(message); });
    // Reads m_google, the fields, both buttons and the waiting row, so it can run only after all
    // of them are built.
    refresh();
    setFocusProxy(m_name);
}

void SignUpView::refresh() {
    const bool google = m_google->isRunning();
    m_signUpButton->setLoading(m_isLoading);
    // Asks only that name, address and password are not empty; their content is judged in
    // validate().
    m_signUpButton->setEnabled(!m_isLoading && !m_name->text().isEmpty() && !m_email->text().isEmpty() &&
                               !m_password->text().isEmpty());
    m_googleButton->setLoading(google);
    // Off while either way is running; the waiting row below goes by Google alone.
    m_googleButton->setEnabled(!m_isLoading && !google);
    m_googleWaiting->setVisible(google);
}

void SignUpView::setError(std::optional<QString> message) {
    m_errorMessage = std::move(message);
    showMessage(m_error, m_errorMessage);
}

void SignUpView::validate() {
    setError(std::nullopt);
    // Name, address and password are read once, so the texts that were checked are the same ones
    // that signUp() sends.
    const QString name = m_name->text();
    const QString email = m_email->text();
    const QString password = m_password->text();
    if (auto problem = CredentialRules::signUpProblem(name, email, password, m_confirm->text())) {
        setError(*problem);
        return;
    }
    m_isLoading = true;
    refresh();
    launch(signUp(name, email, password));
}

QCoro::Task<> SignUpView::signUp(QString name, QString email, QString password) {
    QPointer<SignUpView> self(this);
    QPointer<AppState> state(&m_state);
    std::optional<QString> failure;
    try {
        co_await state->services().auth->signup(name, email, password);
    } catch (const Error& error) {
        failure = authErrorText(error);
    }
    // Both objects are needed below, the view for its message and signal and the state for
    // tracking; either may have been destroyed during the await.
    if (!self || !state)
        co_return;
    if (failure) {
        // After a failure the button is released and the fields keep their text, so the user can
        // correct it and try again.
        setError(failure);
        m_isLoading = false;
        refresh();
        co_return;
    }
    if (state->services().track)
        state->services().track(AnalyticsEvent::signUpSubmitted(QStringLiteral("email")));
    // The address that was sent, not whatever the field holds by now.
    Q_EMIT navigateToOTP(email);
}

} // namespace quorlai
