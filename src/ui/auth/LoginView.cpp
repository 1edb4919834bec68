/*
 * Signs a user in with e-mail and password or through Google, and shows any notice the account
 * session left for this screen. The login button runs validate(), which checks the fields and
 * launches login(); that coroutine first sends the credentials, then loads the user, and marks the
 * session as logged in only when both worked. The Google path is run by a GoogleSignIn child whose
 * signals feed the same error line and the same refresh(). Widget states follow from the loading
 * flag, the two fields and the running Google sign-in.
 */
#include "ui/auth/LoginView.h"

#include "api/AuthService.h"
#include "app/AccountSession.h"
#include "app/AnalyticsEvent.h"
#include "app/AppState.h"
#include "base/Launch.h"
#include "ui/auth/AuthSupport.h"
#include "ui/auth/CredentialRules.h"
#include "ui/auth/GoogleSignIn.h"
#include "ui/kit/FormControls.h"
#include "ui/kit/KitStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace quorlai {

LoginView::LoginView(AppState& state, OAuthService& oauth, QWidget* parent)
    : AuthPage(parent), m_state(state), m_google(new GoogleSignIn(state, oauth, this)) {
    setObjectName(QStringLiteral("loginView"));
    addHeader(QStringLiteral("Welcome Back"), QStringLiteral("Login to your account"));

    // The holder keeps the notice's place above the error line, since the label inside it is
    // deleted and rebuilt.
    m_noticeHolder = new QWidget(card());
    auto* noticeRow = new QHBoxLayout(m_noticeHolder);
    noticeRow->setContentsMargins(0, 0, 0, 0);
    column()->addWidget(m_noticeHolder);

    m_error = addMessage(true, QStringLiteral("errorMessage"));

    m_email = new AuthTextField(QStringLiteral("Email Address"));
    m_email->setObjectName(QStringLiteral("email"));
    addWide(m_email);
    m_password = new AuthPasswordRow(QStringLiteral("Password"), QStringLiteral("password"));
    addWide(m_password);

    m_loginButton =
        new AuthButton(QStringLiteral("Login"), QStringLiteral("Logging in..."), AuthGlyph::none, card());
    m_loginButton->setObjectName(QStringLiteral("loginButton"));
    column()->addWidget(m_loginButton);

    auto* forgot = new AuthLinkButton(QStringLiteral("Forgot Password?"),
                                      interFont(AppFontWeights::regular, 12), AuthLook::white(0.6));
    forgot->setObjectName(QStringLiteral("forgotPasswordButton"));
    column()->addWidget(centredRow(card(), {forgot}, 0));

    const GoogleSignInControls google = addGoogleSignIn(*this);
    m_googleButton = google.button;
    m_googleWaiting = google.waiting;

    auto* prompt = authLabel(QStringLiteral("Don't have an account?"), interFont(AppFontWeights::regular, 12),
                             AuthLook::white(0.6), nullptr);
    prompt->setWordWrap(false);
    auto* signUp =
        new AuthLinkButton(QStringLiteral("Sign Up"), interFont(AppFontWeights::medium, 12), Qt::white);
    signUp->setObjectName(QStringLiteral("signUpLink"));
    auto* footer = centredRow(card(), {prompt, signUp}, 4);
    footer->setContentsMargins(0, 8, 0, 0);
    column()->addWidget(footer);

    connect(m_email, &QLineEdit::textChanged, this, &LoginView::refresh);
    connect(m_password, &AuthPasswordRow::textChanged, this, &LoginView::refresh);
    connect(m_loginButton, &QAbstractButton::clicked, this, &LoginView::validate);
    connect(forgot, &QAbstractButton::clicked, this, &LoginView::navigateToForgotPassword);
    connect(signUp, &QAbstractButton::clicked, this, &LoginView::navigateToSignUp);
    connect(m_googleButton, &QAbstractButton::clicked, this, [this] {
        // Clears an error left by either way of signing in before the browser wait begins.
        setError(std::nullopt);
        m_google->start();
    });
    // Goes to the child alone: the waiting controls disappear when runningChanged brings refresh()
    // back here, not on the click itself.
    connect(google.cancel, &QAbstractButton::clicked, m_google, &GoogleSignIn::cancel);
    connect(m_google, &GoogleSignIn::runningChanged, this, &LoginView::refresh);
    connect(m_google, &GoogleSignIn::failed, this, [this](const QString& message) { setError(message); });
    connect(&m_state.account(), &AccountSession::authNoticeChanged, this, &LoginView::showNotice);
    // A notice may have been set before this screen existed, and the signal reports later changes
    // only.
    showNotice();
    refresh();
    setFocusProxy(m_email);
}

void LoginView::showNotice() {
    // Rebuilds the label from the session's current notice. The pointer is nulled right after the
    // delete because the early return below would otherwise leave it dangling, and the next call
    // would delete it a second time.
    delete m_notice;
    m_notice = nullptr;
    const auto& notice = m_state.account().authNotice();
    m_noticeHolder->setVisible(notice.has_value());
    if (!notice)
        return;
    m_notice = asPlainText(new FormSuccessMessage(*notice, m_noticeHolder));
    m_notice->setObjectName(QStringLiteral("authNotice"));
    static_cast<QHBoxLayout*>(m_noticeHolder->layout())->addWidget(m_notice, 0, Qt::AlignHCenter);
}

// The single place where the buttons' states are set, run after every change to the loading flag,
// the fields or the Google sign-in. The Google button is disabled during an e-mail login as well
// as during its own run.
void LoginView::refresh() {
    const bool google = m_google->isRunning();
    m_loginButton->setLoading(m_isLoading);
    m_loginButton->setEnabled(!m_isLoading && !m_email->text().isEmpty() && !m_password->text().isEmpty());
    m_googleButton->setLoading(google);
    m_googleButton->setEnabled(!m_isLoading && !google);
    m_googleWaiting->setVisible(google);
}

void LoginView::setError(std::optional<QString> message) {
    m_errorMessage = std::move(message);
    showMessage(m_error, m_errorMessage);
}

void LoginView::setLoading(bool loading) {
    m_isLoading = loading;
    refresh();
}

// Clears the last error, then stops at the first problem found. The address is sent as typed,
// since loginProblem() trims only its own copy to see whether anything is there.
void LoginView::validate() {
    setError(std::nullopt);
    const QString email = m_email->text();
    const QString password = m_password->text();
    if (auto problem = CredentialRules::loginProblem(email, password)) {
        setError(*problem);
        return;
    }
    setLoading(true);
    launch(login(email, password));
}

// Both texts are taken by value, so they live in the coroutine's frame across the waits. After
// each wait the view and the app state are checked again, because either may have been destroyed
// meanwhile.
QCoro::Task<> LoginView::login(QString email, QString password) {
    QPointer<LoginView> self(this);
    QPointer<AppState> state(&m_state);
    std::optional<LoginResponse> reply;
    std::optional<QString> failure;
    try {
        reply = co_await state->services().auth->login(email, password);
    } catch (const Error& error) {
        // Only stored here; showing it touches the view, which must first be known to exist.
        failure = authErrorText(error);
    }
    if (!self || !state)
        co_return;
    if (failure) {
        setError(failure);
        setLoading(false);
        co_return;
    }
    // Past the failure check, reply holds a value, as the await either assigned it or threw. Its
    // user part is optional, and when present it becomes the current user before the full load
    // below.
    if (reply->user)
        state->account().setCurrentUser(AppUser::fromResponse(*reply->user, std::nullopt, std::nullopt));
    const bool loaded = co_await state->account().loadUser(3);
    if (!self || !state)
        co_return;
    // Accepted credentials are not enough: the session counts as logged in only once the user has
    // been loaded.
    if (loaded) {
        state->account().setIsLoggedIn(true);
        // The tracking function may be unset, and calling it then would fail.
        if (state->services().track)
            state->services().track(AnalyticsEvent::signInCompleted(QStringLiteral("email")));
    } else {
        // The service took the password, so the form is fine: say why nothing happened.
        setError(userNotLoadedMessage);
    }
    // Reached whether or not the user was loaded, so the form can be used again after a failed
    // load.
    setLoading(false);
}

} // namespace quorlai
