/*
 * Lets the user choose a new password and sends it with the address and one-time code handed to
 * the constructor. An edit in either password field leads to refresh(), which redraws the page
 * from the fields, m_validation, m_isLoading and m_isSuccess. A click runs submit(), which checks
 * the input and launches reset(); that coroutine awaits the auth service and ends in an error text
 * or the success block, after which a timer emits navigateToLogin. Code that changes one of the
 * flags has to call refresh() itself, since nothing watches them.
 */
#include "ui/auth/ResetPasswordView.h"

#include "api/AuthService.h"
#include "app/AppState.h"
#include "base/Launch.h"
#include "ui/auth/AuthSupport.h"
#include "ui/kit/KitStyle.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace quorlai {
namespace {

// A round mark, 6 by 6 pixels, green when its condition is met and red otherwise. It starts out
// red, as the requirement labels do.
class Dot : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }
    void setMet(bool met) {
        m_met = met;
        // Schedules a repaint; without it the old colour would stay until something else caused
        // one.
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_met ? AuthLook::solidGreen() : AuthLook::solidRed());
        p.drawEllipse(rect());
    }

private:
    bool m_met = false;
};

// Works on a copy of the label's palette, so its other colour roles stay as they were.
void colourLabel(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// Stacks a caption, the field and a widget below it. The callers create the field and the lower
// widget without a parent, and setParent here gives the group ownership, so they are deleted with
// it.
QWidget* fieldGroup(QWidget* parent, const QString& label, QWidget* field, QWidget* below) {
    auto* group = new QWidget(parent);
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(5, 0, 5, 0);
    column->setSpacing(6);
    column->addWidget(authLabel(label, interFont(AppFontWeights::medium, 12), AuthLook::white(0.7), group,
                                Qt::AlignLeft));
    field->setParent(group);
    column->addWidget(field);
    below->setParent(group);
    column->addWidget(below);
    return group;
}

} // namespace

ResetPasswordView::ResetPasswordView(AppState& state, QString email, QString otpCode, QWidget* parent)
    : AuthPage(parent), m_state(state), m_email(std::move(email)), m_otpCode(std::move(otpCode)) {
    setObjectName(QStringLiteral("resetPasswordView"));
    // Both texts start empty because refresh() sets them for the form or the success state.
    std::tie(m_title, m_subtitle) = addHeader(QString(), QString());
    m_error = addMessage(true, QStringLiteral("errorMessage"));

    m_form = new QWidget(card());
    auto* form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(20);

    m_password = new AuthPasswordRow(QStringLiteral("Enter your new password"), QStringLiteral("newPassword"));
    m_checklist = new QWidget();
    m_checklist->setObjectName(QStringLiteral("checklist"));
    auto* checklist = new QVBoxLayout(m_checklist);
    checklist->setContentsMargins(0, 4, 0, 0);
    checklist->setSpacing(4);
    auto* caption = authLabel(QStringLiteral("Password requirements:"), interFont(AppFontWeights::regular, 11),
                              AuthLook::white(0.5), m_checklist, Qt::AlignLeft);
    caption->setWordWrap(false);
    checklist->addWidget(caption);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    // The order has to match the flags array in refresh(), which uses one index for text, dot and
    // flag: index 3 is the number rule in both.
    const QStringList rows = {QStringLiteral("8+ characters"), QStringLiteral("Uppercase letter"),
                              QStringLiteral("Lowercase letter"), QStringLiteral("Number"),
                              QStringLiteral("Special character")};
    for (int i = 0; i < rows.size(); ++i) {
        auto* cell = new QWidget(m_checklist);
        auto* row = new QHBoxLayout(cell);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        auto* dot = new Dot(cell);
        auto* text = authLabel(rows[i], interFont(AppFontWeights::regular, 11), AuthLook::red(), cell, Qt::AlignLeft);
        text->setObjectName(QStringLiteral("requirement%1").arg(i));
        text->setWordWrap(false);
        row->addWidget(dot, 0, Qt::AlignVCenter);
        row->addWidget(text, 1);
        m_dots << dot;
        m_requirements << text;
        // Two cells to a row: index 3 goes to row 1, column 1, and the last one, index 4, stands
        // alone in row 2, column 0.
        grid->addWidget(cell, i / 2, i % 2);
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    checklist->addLayout(grid);
    form->addWidget(fieldGroup(m_form, QStringLiteral("New Password"), m_password, m_checklist));

    m_confirm = new AuthPasswordRow(QStringLiteral("Confirm your new password"), QStringLiteral("confirmPassword"));
    m_matchRow = new QWidget();
    m_matchRow->setObjectName(QStringLiteral("matchLine"));
    auto* match = new QHBoxLayout(m_matchRow);
    match->setContentsMargins(0, 2, 0, 0);
    match->setSpacing(6);
    m_matchDot = new Dot(m_matchRow);
    m_matchText = authLabel(QString(), interFont(AppFontWeights::regular, 11), AuthLook::red(), m_matchRow, Qt::AlignLeft);
    m_matchText->setObjectName(QStringLiteral("matchText"));
    m_matchText->setWordWrap(false);
    match->addWidget(m_matchDot, 0, Qt::AlignVCenter);
    match->addWidget(m_matchText, 1);
    form->addWidget(fieldGroup(m_form, QStringLiteral("Confirm New Password"), m_confirm, m_matchRow));

    m_submitButton = new AuthButton(QStringLiteral("Update Password"), QStringLiteral("Updating password..."),
                                    AuthGlyph::lockClosed, m_form);
    m_submitButton->setObjectName(QStringLiteral("submitButton"));
    form->addWidget(m_submitButton);
    column()->addWidget(m_form);

    m_successBlock = new QWidget(card());
    m_successBlock->setObjectName(QStringLiteral("successBlock"));
    auto* success = new QVBoxLayout(m_successBlock);
    success->setContentsMargins(0, 12, 0, 12);
    success->setSpacing(12);
    success->addWidget(authLabel(QStringLiteral("Redirecting to login..."), interFont(AppFontWeights::medium, 14),
                                 AuthLook::green(), m_successBlock));
    success->addWidget(authLabel(QStringLiteral("You can now log in with your new password"),
                                 interFont(AppFontWeights::regular, 13), AuthLook::white(0.6), m_successBlock));
    column()->addWidget(m_successBlock);

    // The link sits in the card outside m_form, so it stays usable after success has hidden the
    // form.
    auto* back = new AuthLinkButton(QStringLiteral("Back to login"), interFont(AppFontWeights::regular, 12),
                                    AuthLook::white(0.6), nullptr, AuthGlyph::arrowLeft);
    back->setObjectName(QStringLiteral("backButton"));
    auto* backRow = centredRow(card(), {back}, 0);
    backRow->setContentsMargins(0, 4, 0, 0);
    column()->addWidget(backRow);

    // m_validation has to be recomputed before refresh(), which reads it for the checklist and,
    // through canSubmit(), for the button. The confirm field does not affect it and connects to
    // refresh() directly.
    connect(m_password, &AuthPasswordRow::textChanged, this, [this](const QString& text) {
        m_validation = CredentialRules::PasswordValidation::of(text);
        refresh();
    });
    connect(m_confirm, &AuthPasswordRow::textChanged, this, &ResetPasswordView::refresh);
    connect(m_submitButton, &QAbstractButton::clicked, this, &ResetPasswordView::submit);
    connect(back, &QAbstractButton::clicked, this, &ResetPasswordView::navigateToLogin);
    // By now the checklist and the match line have parents; setVisible(true) on a parentless
    // widget would open it as a window of its own.
    refresh();
    setFocusProxy(m_password->field());
}

// The running request counts too, so a second click cannot start another reset before the first
// has ended.
bool ResetPasswordView::canSubmit() const {
    return m_validation.allMet() && CredentialRules::passwordsMatch(m_password->text(), m_confirm->text()) &&
           !m_isLoading;
}

void ResetPasswordView::refresh() {
    m_title->setText(m_isSuccess ? QStringLiteral("Password Updated!") : QStringLiteral("Create New Password"));
    m_subtitle->setText(m_isSuccess ? QStringLiteral("Your password has been successfully updated")
                                    : QStringLiteral("Enter a strong password to secure your account"));
    m_form->setVisible(!m_isSuccess);
    m_successBlock->setVisible(m_isSuccess);
    const bool flags[] = {m_validation.minLength, m_validation.hasUppercase, m_validation.hasLowercase,
                          m_validation.hasNumber, m_validation.hasSpecialChar};
    for (int i = 0; i < m_requirements.size(); ++i) {
        colourLabel(m_requirements[i], flags[i] ? AuthLook::green() : AuthLook::red());
        // The cast holds because the constructor puts only Dot objects in m_dots. The header
        // stores them as QWidget pointers since Dot is local to this source file.
        static_cast<Dot*>(m_dots[i])->setMet(flags[i]);
    }
    // Hidden while the field is empty, so an untouched form shows no red marks.
    m_checklist->setVisible(!m_password->text().isEmpty());
    const bool match = CredentialRules::passwordsMatch(m_password->text(), m_confirm->text());
    // Goes by the confirm field alone: a filled new password with an empty confirmation shows no
    // mismatch.
    m_matchRow->setVisible(!m_confirm->text().isEmpty());
    m_matchText->setText(match ? QStringLiteral("Passwords match") : QStringLiteral("Passwords do not match"));
    colourLabel(m_matchText, match ? AuthLook::green() : AuthLook::red());
    static_cast<Dot*>(m_matchDot)->setMet(match);
    m_submitButton->setLoading(m_isLoading);
    m_submitButton->setEnabled(canSubmit());
}

void ResetPasswordView::setError(std::optional<QString> message) {
    m_errorMessage = std::move(message);
    showMessage(m_error, m_errorMessage);
}

void ResetPasswordView::submit() {
    setError(std::nullopt);
    // submit() is public and can be called without the button, so the input is checked here as
    // well; a problem ends the call before any request.
    if (auto problem = CredentialRules::newPasswordProblem(m_password->text(), m_confirm->text())) {
        setError(*problem);
        return;
    }
    m_isLoading = true;
    refresh();
    launch(reset(m_password->text()));
}

// The password is a parameter by value, so the coroutine keeps the submitted text even if the
// field is edited during the await.
QCoro::Task<> ResetPasswordView::reset(QString password) {
    QPointer<ResetPasswordView> self(this);
    QPointer<AppState> state(&m_state);
    std::optional<QString> failure;
    try {
        co_await state->services().auth->resetPassword(m_email, m_otpCode, password);
    } catch (const Error& error) {
        failure = authErrorText(error);
    }
    // If the view was destroyed during the await, its members are gone too, so this test has to
    // come before the first write to m_isLoading.
    if (!self)
        co_return;
    m_isLoading = false;
    if (failure) {
        setError(failure);
        refresh();
        co_return;
    }
    m_isSuccess = true;
    refresh();
    // The view is the timer's context object, so Qt drops the call if the view is destroyed within
    // the 3000 ms.
    QTimer::singleShot(redirectDelayMs, this, &ResetPasswordView::navigateToLogin);
}

} // namespace quorlai
