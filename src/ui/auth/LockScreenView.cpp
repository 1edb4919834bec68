/*
 * Shows the lock screen and passes the password typed on it to the app lock. Showing the view puts
 * its own prompt on the shared prompt stack and hiding it takes the prompt off again. unlock()
 * launches prompt(), which parks the typed password in m_prompt.pending and awaits the lock; when
 * the authentication asks for a password, askPassword() hands over the parked one. The result
 * comes back as an optional message that showError() displays, while refresh() keeps the field and
 * button in step with m_isPrompting.
 */
#include "ui/auth/LockScreenView.h"

#include "app/AccountSession.h"
#include "app/AppLock.h"
#include "app/AppState.h"
#include "base/Launch.h"
#include "platform/PasswordPromptStack.h"
#include "ui/auth/AuthWidgets.h"
#include "ui/kit/FormButton.h"
#include "ui/kit/FormControls.h"
#include "ui/kit/KitStyle.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorlai {

// Hands each parked password out once: the first call returns it, and a second call without a new
// one returns an empty optional.
QCoro::Task<std::optional<SecretBytes>> LockScreenView::InlinePrompt::askPassword(QString) {
    std::optional<SecretBytes> answer = std::move(pending);
    // Needed after the move, since a moved-from optional still counts as holding a value and the
    // next call would answer with an emptied password.
    pending.reset();
    co_return answer;
}

LockScreenView::LockScreenView(AppState& state, ThemeManager& theme, AppLock& lock,
                               PasswordPromptStack& prompts, QWidget* parent)
    : QWidget(parent), m_state(state), m_theme(theme), m_lock(&lock), m_prompts(prompts) {
    setObjectName(QStringLiteral("lockScreen"));
    setAccessibleName(QStringLiteral("QuorlAI is locked"));
    // Clicks stop here; keys go to the controls below, the only ones that take the focus (the covered
    // screen is disabled). The screen itself takes none and is no focus proxy: a proxied widget reports
    // the focus as its own, and a screen reader would announce an unnamed pane beside the field.
    setFocusPolicy(Qt::NoFocus);
    // Tells Qt not to clear the background first, which holds only as long as paintEvent() fills
    // the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);

    auto* outer = new QVBoxLayout(this);
    outer->addStretch(1);
    auto* column = new QWidget(this);
    column->setMaximumWidth(420);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(16);
    stack->setAlignment(Qt::AlignHCenter);

    auto* logo = new LogoView(56, column);
    logo->setAccessibleName(QString());
    stack->addWidget(logo, 0, Qt::AlignHCenter);
    m_title = new QLabel(QStringLiteral("QuorlAI is locked"), column);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(AppFonts::font(AppFonts::Family::plusJakartaSans, AppFonts::Weight::semibold, 22));
    m_title->setAlignment(Qt::AlignHCenter);
    stack->addWidget(m_title);
    m_subtitle = new QLabel(column);
    m_subtitle->setObjectName(QStringLiteral("lockSubtitle"));
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setFont(interFont(AppFontWeights::regular, 15));
    m_subtitle->setAlignment(Qt::AlignHCenter);
    m_subtitle->setWordWrap(true);
    stack->addWidget(m_subtitle);

    m_errorHolder = new QWidget(column);
    m_errorHolder->setFixedWidth(320);
    auto* errorRow = new QHBoxLayout(m_errorHolder);
    errorRow->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(m_errorHolder, 0, Qt::AlignHCenter);

    m_password = new FormTextField(QStringLiteral("Password"), true, column);
    m_password->setObjectName(QStringLiteral("lockPassword"));
    m_password->setAccessibleName(QStringLiteral("Password"));
    m_password->setFixedWidth(260);
    stack->addSpacing(8);
    stack->addWidget(m_password, 0, Qt::AlignHCenter);

    m_unlockButton = new FormButton(QStringLiteral("Unlock"), FormButton::FormButtonStyle::primary, column);
    m_unlockButton->setObjectName(QStringLiteral("unlockButton"));
    m_unlockButton->setFixedWidth(200);
    stack->addWidget(m_unlockButton, 0, Qt::AlignHCenter);

    auto* signOut = new QPushButton(QStringLiteral("Sign out instead"), column);
    signOut->setObjectName(QStringLiteral("signOutInsteadButton"));
    signOut->setFlat(true);
    signOut->setAutoDefault(false);
    signOut->setDefault(false);
    signOut->setCursor(Qt::PointingHandCursor);
    // Reached by Tab on purpose only: a click leaves the focus where it was, so a space typed after it
    // cannot press the button.
    signOut->setFocusPolicy(Qt::TabFocus);
    signOut->setFont(interFont(AppFontWeights::regular, 13));
    m_signOutButton = signOut;
    stack->addWidget(signOut, 0, Qt::AlignHCenter);

    outer->addWidget(column, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    connect(m_password, &QLineEdit::textChanged, this, &LockScreenView::refresh);
    connect(m_password, &QLineEdit::returnPressed, this, &LockScreenView::unlock);
    connect(m_unlockButton, &QAbstractButton::clicked, this, &LockScreenView::unlock);
    connect(signOut, &QAbstractButton::clicked, this, &LockScreenView::signOutInstead);
    connect(&m_theme, &ThemeManager::paletteChanged, this, &LockScreenView::applyPalette);
    // The signal reports later palette changes only, so the current colours are applied by hand
    // once the widgets exist.
    applyPalette();
    showError();
    refresh();
}

void LockScreenView::focusPassword() {
    m_password->setFocus();
}

// The prompt is a member of this view, so it has to leave the stack before the view is gone, even
// when no hide event came first.
LockScreenView::~LockScreenView() {
    uninstall();
}

// The flag pairs each push with one remove, however often the view is shown or hidden.
void LockScreenView::install() {
    if (m_installed)
        return;
    m_prompts.push(m_prompt);
    m_installed = true;
}

void LockScreenView::uninstall() {
    if (!m_installed)
        return;
    m_prompts.remove(m_prompt);
    m_installed = false;
    // A password that was parked but not yet asked for is dropped together with the prompt.
    m_prompt.pending.reset();
}

// Uses the method's own label when there is one; any other kind, or an empty label, gives "Unlock
// with your computer login password to continue."
QString LockScreenView::subtitleText() {
    const DeviceOwnerMethod method = lock().unlockMethodLabel();
    const QString name = method.kind == DeviceOwnerMethod::Kind::label && !method.label.isEmpty()
                             ? method.label
                             : QStringLiteral("your computer login password");
    return QStringLiteral("Unlock with ") + name + QStringLiteral(" to continue.");
}

void LockScreenView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    install();
    // A fresh lock screen each time the lock comes down.
    m_error.reset();
    m_attempt = 0;
    m_password->clear();
    m_subtitle->setText(subtitleText());
    showError();
    // m_isPrompting is not reset with the rest: if a check from an earlier showing is still
    // running, the field stays read-only until prompt() finishes.
    refresh();
    m_password->setFocus();
}

void LockScreenView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // No typed password stays in the field of a hidden screen. Clearing it also triggers refresh()
    // through textChanged.
    m_password->clear();
    uninstall();
}

void LockScreenView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), m_theme.palette().backgroundSecondary);
}

void LockScreenView::applyPalette() {
    const ThemePalette& palette = m_theme.palette();
    auto colour = [](QWidget* widget, const QColor& color) {
        QPalette p = widget->palette();
        p.setColor(QPalette::WindowText, color);
        p.setColor(QPalette::ButtonText, color);
        widget->setPalette(p);
    };
    colour(m_title, palette.textPrimary);
    colour(m_subtitle, palette.textSecondary);
    // The button is coloured by a style sheet instead of the palette because it needs a second
    // colour while hovered.
    m_signOutButton->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; color: %1; padding: 4px; }"
                       "QPushButton:hover { color: %2; }")
            .arg(cssColor(palette.textSecondary), cssColor(palette.textPrimary)));
    // The background is painted by hand from the theme, so a new palette shows only after a
    // repaint.
    update();
}

void LockScreenView::showError() {
    // The old line is deleted at once, not later, so the layout never holds two; with no line
    // there, deleting null does nothing.
    delete m_errorHolder->findChild<FormErrorMessage*>();
    if (m_error) {
        auto* line = asPlainText(new FormErrorMessage(*m_error, m_errorHolder));
        line->setObjectName(QStringLiteral("lockError"));
        m_errorHolder->layout()->addWidget(line);
    }
    m_errorHolder->setVisible(m_error.has_value());
}

void LockScreenView::refresh() {
    // Read-only rather than disabled while the check runs: a disabled field hands the focus on to the next
    // button, and the keys typed meanwhile would press it.
    m_password->setReadOnly(m_isPrompting);
    // Checking a wrong password can take seconds (PAM's delay).
    m_unlockButton->setLoading(m_isPrompting);
    m_unlockButton->setDisabled(m_isPrompting || m_password->text().isEmpty());
}

void LockScreenView::unlock() {
    // Return in the field arrives here even while the button is disabled, so the same conditions
    // are tested again. This keeps checks from overlapping and empty input from counting as an
    // attempt.
    if (m_isPrompting || m_password->text().isEmpty())
        return;
    ++m_attempt;
    launch(prompt());
}

QCoro::Task<> LockScreenView::prompt() {
    QPointer<LockScreenView> self(this);
    // Set before the field is cleared: clearing calls refresh() through textChanged, and that call
    // must already see the check as running.
    m_isPrompting = true;
    QString typed = m_password->text();
    m_password->clear();
    // Has to be parked before the lock is asked to unlock, since askPassword() would otherwise
    // find nothing and return an empty answer.
    m_prompt.pending = SecretBytes::takeText(typed);
    // Started from the Unlock button, the focus comes back to the field before the button turns disabled.
    if (isVisible())
        m_password->setFocus();
    refresh();
    QPointer<AppLock> lock(&this->lock());
    const AppLock::UnlockResult result = co_await lock->unlock();
    if (!self)
        co_return;
    // Drops the password if the check ended without asking for it, so a later request cannot pick
    // it up.
    m_prompt.pending.reset();
    m_error = result.message;
    m_isPrompting = false;
    showError();
    refresh();
    // The screen may have been hidden during the wait, and a hidden one should not ask for the
    // focus.
    if (isVisible())
        m_password->setFocus();
    Q_EMIT promptFinished();
}

void LockScreenView::signOutInstead() {
    if (m_isSigningOut)
        return;
    m_isSigningOut = true;
    m_signOutButton->setEnabled(false);
    // The lock stays over the workspace until the account is gone from this window.
    launch(
        [](QPointer<LockScreenView> self, QPointer<AppState> state, QPointer<AppLock> lock) -> QCoro::Task<> {
            // The pointers come in as parameters, not captures: parameters are copied into the
            // coroutine's frame, while captures would vanish with the temporary lambda at the
            // first suspension.
            if (state)
                co_await state->account().signOut(true);
            if (lock)
                lock->setLocked(false);
            // The button is enabled again because the same view can be shown for a later lock.
            if (self) {
                self->m_isSigningOut = false;
                self->m_signOutButton->setEnabled(true);
            }
        }(this, &m_state, &lock()));
}

} // namespace quorlai
