#include "ui/shell/RootView.h"

#include "api/AuthService.h"
#include "api/OAuthService.h"
#include "app/AppLock.h"
#include "api/DeletionPreview.h"
#include "app/AppState.h"
#include "base/Launch.h"
#include "render/ThemeManager.h"
#include "ui/auth/AuthView.h"
#include "ui/auth/LockScreenView.h"
#include "ui/kit/FormControls.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/StyledButton.h"
#include "update/UpdateService.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quorlai {
namespace {

QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// A centred column of fixed width.
QVBoxLayout* centredColumn(QWidget* page, int width) {
    auto* outer = new QVBoxLayout(page);
    outer->addStretch(1);
    auto* column = new QWidget(page);
    column->setFixedWidth(width);
    auto* inner = new QVBoxLayout(column);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(12);
    outer->addWidget(column, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    return inner;
}

QString creditsText(const std::optional<double>& credits) {
    return credits ? formatCredits(*credits) : QStringLiteral("Unknown");
}

} // namespace

RootView::RootView(AppState& state, UpdateService& updates, ThemeManager& theme, QWidget* parent)
    : QWidget(parent), m_state(state), m_updates(updates), m_theme(theme) {
    setObjectName(QStringLiteral("root"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);
    m_requiredUpdate = buildRequiredUpdate();
    m_signIn = buildSignIn();
    m_dashboard = buildDashboard();
    m_stack->addWidget(m_requiredUpdate);
    m_stack->addWidget(m_signIn);
    m_stack->addWidget(m_dashboard);
    m_lockScreen = buildLockScreen();

    connect(&m_state, &AppState::isLoggedInChanged, this, &RootView::refresh);
    connect(&m_state, &AppState::currentUserChanged, this, &RootView::updateDashboard);
    connect(&m_state, &AppState::conversationsChanged, this, &RootView::updateDashboard);
    connect(&m_updates, &UpdateService::requiredUpdateChanged, this, &RootView::refresh);
    connect(&m_theme, &ThemeManager::paletteChanged, this, &RootView::applyPalette);
    m_theme.refreshPalette();
    applyPalette();
    refresh();
}

QWidget* RootView::buildRequiredUpdate() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("requiredUpdate"));
    auto* column = centredColumn(page, 420);
    column->addWidget(
        plainLabel(QStringLiteral("Update Required"), interFont(AppFontWeights::semibold, 22), page));
    m_updateText = plainLabel(QString(), interFont(AppFontWeights::regular, 13), page);
    m_updateText->setObjectName(QStringLiteral("requiredUpdateText"));
    column->addWidget(m_updateText);
    return page;
}

AuthView* RootView::buildSignIn() {
    auto* view = new AuthView(m_state, OAuthService::shared(), this);
    view->setObjectName(QStringLiteral("signIn"));
    return view;
}

QWidget* RootView::buildDashboard() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("dashboard"));
    auto* column = centredColumn(page, 420);
    m_userName = plainLabel(QString(), interFont(AppFontWeights::semibold, 22), page);
    m_userName->setObjectName(QStringLiteral("userName"));
    m_userDetails = plainLabel(QString(), interFont(AppFontWeights::regular, 13), page);
    m_userDetails->setObjectName(QStringLiteral("userDetails"));
    auto* signOut = new StyledButton(QStringLiteral("Sign Out"), StyledButton::Style::secondary, page);
    signOut->setObjectName(QStringLiteral("signOutButton"));
    column->addWidget(m_userName);
    column->addWidget(m_userDetails);
    column->addWidget(signOut, 0, Qt::AlignHCenter);
    connect(signOut, &QAbstractButton::clicked, this, [this] { launch(m_state.signOut(true)); });
    return page;
}

LockScreenView* RootView::buildLockScreen() {
    auto* overlay = new LockScreenView(m_state, m_theme, nullptr, this);
    overlay->hide();
    return overlay;
}

void RootView::setAppLock(AppLock* lock) {
    m_lockScreen->setLock(lock);
    connect(lock, &AppLock::isLockedChanged, this, [this, lock] { setLocked(lock->isLocked()); });
    setLocked(lock->isLocked());
}

void RootView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_lockScreen->setGeometry(rect());
}

void RootView::setLocked(bool locked) {
    m_locked = locked;
    refresh();
}

void RootView::refresh() {
    if (m_updates.requiredUpdate()) {
        m_screen = Screen::requiredUpdate;
        const RequiredUpdateRecord& record = *m_updates.requiredUpdate();
        m_updateText->setText(QStringLiteral("QuorlAI %1 is required to continue. You're currently on %2.")
                                  .arg(record.latestVersion, m_updates.currentVersion()));
        m_stack->setCurrentWidget(m_requiredUpdate);
    } else if (m_state.isLoggedIn()) {
        m_screen = Screen::dashboard;
        updateDashboard();
        m_stack->setCurrentWidget(m_dashboard);
    } else {
        m_screen = Screen::signIn;
        m_stack->setCurrentWidget(m_signIn);
    }
    const bool shown = m_locked && m_screen == Screen::dashboard;
    m_stack->setEnabled(!shown);
    m_lockScreen->setVisible(shown);
    if (shown) {
        m_lockScreen->setGeometry(rect());
        m_lockScreen->raise();
        m_lockScreen->setFocus();
        // Only as the lock comes down: the unlock prompt itself opens while the lock screen shows.
        if (!m_lockScreenShown)
            closeSecondaryWindows();
    }
    if (shown != m_lockScreenShown) {
        m_lockScreenShown = shown;
        Q_EMIT lockScreenShownChanged(shown);
    }
}

void RootView::updateDashboard() {
    const auto& user = m_state.currentUser();
    m_userName->setText(user ? user->name : QString());
    if (!user) {
        m_userDetails->setText(QStringLiteral("Loading your account..."));
        return;
    }
    m_userDetails->setText(QStringLiteral("%1\nPlan: %2 · Credits: %3\nConversations: %4")
                               .arg(user->email.isEmpty() ? QStringLiteral("Unknown account") : user->email,
                                    user->planLabel().value_or(QStringLiteral("Unknown")),
                                    creditsText(user->remainingCredits()))
                               .arg(m_state.conversations().size()));
}

void RootView::applyPalette() {
    const ThemePalette& palette = m_theme.palette();
    QPalette p = this->palette();
    p.setColor(QPalette::Window, palette.backgroundPrimary);
    p.setColor(QPalette::WindowText, palette.textPrimary);
    p.setColor(QPalette::Text, palette.textPrimary);
    setPalette(p);
    m_userDetails->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(palette.textSecondary)));
    m_updateText->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(palette.textSecondary)));
}

void RootView::closeSecondaryWindows() {
    if (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    const QWidget* main = window();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget == main || !widget->isVisible())
            continue;
        if (auto* dialog = qobject_cast<QDialog*>(widget))
            dialog->reject();
        else
            widget->hide();
    }
}

} // namespace quorlai
