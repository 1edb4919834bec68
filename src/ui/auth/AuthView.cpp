/*
 * Shows one signed-out screen at a time and swaps it when that screen asks for another. build()
 * makes the widget for an AuthScreen value and ties its navigation signals to showScreen(), which
 * calls build() again for the next one. The email and reset code travel inside that value, so
 * screens never refer to each other. A change to signed out leads back to login by the same path.
 */
#include "ui/auth/AuthView.h"

#include "app/AccountSession.h"
#include "app/AppState.h"
#include "ui/auth/ForgotPasswordView.h"
#include "ui/auth/LoginView.h"
#include "ui/auth/OTPVerificationView.h"
#include "ui/auth/ResetPasswordView.h"
#include "ui/auth/SignUpView.h"
#include "ui/auth/VerifyResetOTPView.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace quorlai {

// The first screen goes straight into the layout, without showScreen(), so it neither fades in nor
// emits currentScreenChanged.
AuthView::AuthView(AppState& state, OAuthService& oauth, QWidget* parent)
    : QWidget(parent), m_state(state), m_oauth(oauth) {
    setObjectName(QStringLiteral("authView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = build(m_currentScreen);
    layout->addWidget(m_view);
    // After a sign-out the flow begins again at a fresh login screen.
    connect(&m_state.account(), &AccountSession::isLoggedInChanged, this, [this] {
        if (!m_state.account().isLoggedIn())
            showScreen(AuthScreen::login());
    });
}

void AuthView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first field takes the keyboard when the screen first shows, so that a first start's typing is not
    // lost; in a window not yet active it takes it as the window becomes active.
    if (!m_hasShown && m_view) {
        m_hasShown = true;
        m_view->setFocus(Qt::OtherFocusReason);
    }
}

void AuthView::showScreen(const AuthScreen& screen) {
    // Compared before m_currentScreen is overwritten below. The id covers the kind alone, so going
    // from a code screen for one address to the same kind for another swaps the widget without a
    // fade.
    const bool animate = screen.id() != m_currentScreen.id() && isVisible();
    m_currentScreen = screen;
    QWidget* next = build(screen);
    if (m_view) {
        delete layout()->replaceWidget(m_view, next); // the layout hands back the old item
        m_view->hide();
        // Often this runs inside a signal emitted by the old screen itself, so deleting it at once
        // would destroy the sender in the middle of its own call. Hiding it first takes it off the
        // screen until the event loop deletes it.
        m_view->deleteLater(); // its timers and pending redirects go with it
    } else {
        layout()->addWidget(next);
    }
    m_view = next;
    // A child added to a parent that is already visible stays hidden until shown. It also has to
    // come before the focus check below, which looks for a field chosen on showing.
    next->show();
    // A screen that chose its first field on showing (a code's first box) keeps it.
    if (QWidget* chosen = next->focusWidget(); chosen && chosen != next)
        chosen->setFocus(Qt::OtherFocusReason);
    else
        next->setFocus();
    if (animate) {
        auto* fade = new QGraphicsOpacityEffect(next);
        next->setGraphicsEffect(fade);
        // Parented to the new screen, so a swap in the middle of the fade deletes the animation
        // along with the widget it works on.
        auto* animation = new QPropertyAnimation(fade, "opacity", next);
        animation->setDuration(transitionMs);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        // Taking the effect off deletes it, as the widget owns it, and lets the screen paint
        // directly again.
        connect(animation, &QPropertyAnimation::finished, next, [next] { next->setGraphicsEffect(nullptr); });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    Q_EMIT currentScreenChanged();
}

// The view returned is a child of this widget but not yet in the layout; the caller places it.
// Each connection ends when its view is deleted, so a replaced screen can't navigate once it is
// gone.
QWidget* AuthView::build(const AuthScreen& screen) {
    switch (screen.kind) {
    case AuthScreen::Kind::login: {
        auto* view = new LoginView(m_state, m_oauth, this);
        connect(view, &LoginView::navigateToSignUp, this, [this] { showScreen(AuthScreen::signUp()); });
        connect(view, &LoginView::navigateToForgotPassword, this,
                [this] { showScreen(AuthScreen::forgotPassword()); });
        return view;
    }
    case AuthScreen::Kind::signUp: {
        auto* view = new SignUpView(m_state, m_oauth, this);
        connect(view, &SignUpView::navigateToLogin, this, [this] { showScreen(AuthScreen::login()); });
        connect(view, &SignUpView::navigateToOTP, this,
                [this](const QString& email) { showScreen(AuthScreen::otp(email)); });
        return view;
    }
    case AuthScreen::Kind::forgotPassword: {
        auto* view = new ForgotPasswordView(m_state, this);
        connect(view, &ForgotPasswordView::navigateToLogin, this,
                [this] { showScreen(AuthScreen::login()); });
        // Leads to the reset code screen, whereas the signal of the same name on the sign-up view
        // leads to the sign-up code screen.
        connect(view, &ForgotPasswordView::navigateToOTP, this,
                [this](const QString& email) { showScreen(AuthScreen::verifyResetOTP(email)); });
        return view;
    }
    case AuthScreen::Kind::otp: {
        auto* view = new OTPVerificationView(m_state, screen.email, this);
        connect(view, &OTPVerificationView::navigateToLogin, this,
                [this] { showScreen(AuthScreen::login()); });
        connect(view, &OTPVerificationView::navigateBack, this, [this] { showScreen(AuthScreen::signUp()); });
        return view;
    }
    case AuthScreen::Kind::verifyResetOTP: {
        auto* view = new VerifyResetOTPView(m_state, screen.email, this);
        connect(view, &VerifyResetOTPView::navigateToResetPassword, this,
                [this](const QString& email, const QString& code) {
                    showScreen(AuthScreen::resetPassword(email, code));
                });
        connect(view, &VerifyResetOTPView::navigateBack, this,
                [this] { showScreen(AuthScreen::forgotPassword()); });
        return view;
    }
    case AuthScreen::Kind::resetPassword: {
        auto* view = new ResetPasswordView(m_state, screen.email, screen.otpCode, this);
        connect(view, &ResetPasswordView::navigateToLogin, this, [this] { showScreen(AuthScreen::login()); });
        return view;
    }
    }
    // Every enumerator returns above, so this is reached only by a value outside the enum; an
    // empty widget still gives callers something to place and focus.
    return new QWidget(this);
}

} // namespace quorlai
