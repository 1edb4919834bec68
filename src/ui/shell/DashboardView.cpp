#include "ui/shell/DashboardView.h"

#include "agent/session/CodingSessionStore.h"
#include "app/AccountSession.h"
#include "app/AnalyticsService.h"
#include "app/AppServices.h"
#include "app/AppState.h"
#include "app/ChatList.h"
#include "app/ChatViewModel.h"
#include "app/DeepLinkRouter.h"
#include "app/SettingsNavigation.h"
#include "cloud/CloudNavigation.h"
#include "render/Symbols.h"
#include "ui/chat/ChatView.h"
#include "ui/kit/EmptyStateView.h"
#include "ui/kit/FlatIconButton.h"
#include "ui/kit/FocusChain.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/ShellStyle.h"
#include "ui/kit/SymbolView.h"
#include "ui/shell/SidebarView.h"

#include <QAction>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

namespace quorlai {
namespace {

// The banner's fill: the warning colour at 12 %.
class BannerView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), withOpacity(ThemeManager::currentPalette().warning, 0.12));
    }
};

Symbols::Request sidebarToggleSymbol(const ThemePalette& palette) {
    return {QStringLiteral("sidebar.left"), palette.textSecondary, 16};
}

// A surface whose screen has not arrived yet: a plain centred view.
QWidget* placeholder(const QString& symbol, const QString& title, const QString& objectName) {
    auto* view = new EmptyStateView(symbol, title);
    view->setObjectName(objectName);
    return view;
}

} // namespace

DashboardView::DashboardView(AppState& state, ThemeManager& theme, const AppServices& services,
                             QWidget* parent)
    : QWidget(parent), m_state(state), m_theme(theme), m_services(services),
      m_surface(storedWorkspaceSurface()) {
    setObjectName(QStringLiteral("dashboard"));
    m_parts = new DashboardParts(*this, *this, m_state, m_theme, m_services);
    // No minimum of its own: below the threshold the sidebar folds away and the detail takes the width.
    m_chatViewModel = new ChatViewModel(
        m_services.api, m_services.webBaseURL,
        [analytics = m_services.analytics](const AnalyticsEvent& event) { analytics().track(event); }, this);
    connect(m_chatViewModel, &ChatViewModel::endingsNotSaved, &m_state, &AppState::reportDataNotSaved);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_banner = buildBanner();
    column->addWidget(m_banner);

    m_splitArea = new QWidget(this);
    m_splitArea->setObjectName(QStringLiteral("splitArea"));
    m_splitArea->installEventFilter(this);
    auto* split = new QHBoxLayout(m_splitArea);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);
    // A window too narrow for the sidebar folds it away as the dashboard is made (below), and the sidebar is
    // made only when it first shows: a start in such a window neither builds nor lays out a column it hides.
    const bool foldsAtOnce = parent && parent->window()->width() <= sidebarThreshold;
    if (!foldsAtOnce)
        ensureSidebar();
    m_sidebarEdge = new Divider(m_splitArea, Qt::Vertical);
    split->addWidget(m_sidebarEdge);

    m_detailArea = new QWidget(m_splitArea);
    m_detailArea->setObjectName(QStringLiteral("detailArea"));
    m_detailArea->setAutoFillBackground(true);
    m_detailLayout = new QVBoxLayout(m_detailArea);
    m_detailLayout->setContentsMargins(0, 0, 0, 0);
    m_detail = new QStackedWidget(m_detailArea);
    m_detail->setObjectName(QStringLiteral("detailStack"));
    m_loading = new LoadingView(QStringLiteral("Loading..."), LoadingView::LoadingSize::medium, m_detail);
    m_loading->setObjectName(QStringLiteral("dashboardLoading"));
    m_detail->addWidget(m_loading);
    m_detailLayout->addWidget(m_detail);
    split->addWidget(m_detailArea, 1);

    // The split view's own control for the sidebar column: at the sidebar's top right while it shows,
    // else in a narrow gutter left of the detail, so it never covers a header of the detail views.
    m_sidebarToggle = new FlatIconButton(
        6, [this](const ThemePalette&) { return withOpacity(m_theme.palette().textPrimary, 0.06); }, {},
        m_splitArea);
    m_sidebarToggle->setObjectName(QStringLiteral("sidebarToggle"));
    m_sidebarToggle->setAccessibleName(QStringLiteral("Toggle Sidebar"));
    m_sidebarToggle->setToolTip(QStringLiteral("Toggle Sidebar"));
    m_sidebarToggle->setAutoRaise(true);
    m_sidebarToggle->setIconSize(QSize(16, 16));
    m_sidebarToggle->setFixedSize(28, 28);
    m_sidebarToggle->setCursor(Qt::PointingHandCursor);
    connect(m_sidebarToggle, &QToolButton::clicked, this, [this] { setSidebarShown(!m_sidebarShown); });
    placeSidebarToggle(sidebarWidth);
    column->addWidget(m_splitArea, 1);

    m_sidebarAnimation = new QVariantAnimation(this);
    m_sidebarAnimation->setDuration(AppAnimations::standardMs);
    m_sidebarAnimation->setEasingCurve(AppAnimations::curve());
    connect(m_sidebarAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setSidebarWidth(value.toInt()); });
    connect(m_sidebarAnimation, &QVariantAnimation::finished, this,
            [this] { setSidebarWidth(m_sidebarShown ? shownSidebarWidth() : 0); });

    connect(&m_state.account(), &AccountSession::isLoadingUserChanged, this, &DashboardView::updateDetail);
    connect(&m_state.account(), &AccountSession::currentUserChanged, this, &DashboardView::updateBanner);
    connect(&m_theme, &ThemeManager::paletteChanged, this, &DashboardView::applyPalette);
    // Whoever stores "code" as the surface (the cloud area's navigation) switches the window to it.
    connect(&m_services.cloudNavigation, &CloudNavigation::codeSurfaceSelected, this,
            [this] { setSurface(WorkspaceSurface::code); });
    connect(&m_services.deepLinks, &DeepLinkRouter::pendingChanged, this, &DashboardView::watchPendingLink);

    applyPalette();
    updateBanner();
    updateDetail();
    // The split area's first size settles the fold as it shows.
    if (foldsAtOnce)
        applyWidth(parent->window()->width(), false);
}

SidebarView& DashboardView::sidebar() {
    ensureSidebar();
    return *m_sidebar;
}

void DashboardView::ensureSidebar() {
    if (m_sidebar)
        return;
    m_sidebar =
        new SidebarView(m_state, &m_services.codingSessions(), m_services.webBaseURL, m_surface, m_splitArea);
    m_sidebar->setFixedWidth(sidebarWidth);
    static_cast<QBoxLayout*>(m_splitArea->layout())->insertWidget(0, m_sidebar);
    if (const DashboardParts::ViewFactory& history = m_parts->codingHistory())
        m_sidebar->setCodingHistoryFactory(history);
    connect(m_sidebar, &SidebarView::surfaceChanged, this, &DashboardView::setSurface);
    connect(m_sidebar, &SidebarView::sheetRequested, this,
            [this](DashboardSheet sheet) { setSheetRaised(sheet, true); });
    // Made after the rest of the window, its controls would come last in the tab order: they follow the
    // banner's, as the column follows the banner on screen.
    chainTabOrder(m_verifyNow, m_sidebar);
    // Asked for while folded away, it stays out of sight until the width rule shows it.
    m_sidebar->setVisible(m_sidebarShown);
}

QList<Symbols::Request> DashboardView::firstSymbols(const ThemePalette& palette) {
    QList<Symbols::Request> symbols{sidebarToggleSymbol(palette)};
    if (storedWorkspaceSurface() == WorkspaceSurface::chat)
        symbols += ChatView::firstSymbols(palette);
    return symbols;
}

DashboardView::~DashboardView() {
    for (auto& [sheet, dialog] : m_openSheets) {
        if (dialog)
            dialog->deleteLater();
    }
    if (m_inviteSheet)
        m_inviteSheet->deleteLater();
}

QWidget* DashboardView::buildBanner() {
    auto* banner = new BannerView(this);
    banner->setObjectName(QStringLiteral("verifyEmailBanner"));
    auto* outer = new QVBoxLayout(banner);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(8);
    auto* icon = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 12, QColor(), banner);
    m_bannerIcon = icon;
    row->addWidget(icon);
    m_bannerText = plainTextLabel(QStringLiteral("Please verify your email address to secure your account."),
                                  interFont(AppFontWeights::regular, 12), banner);
    row->addWidget(m_bannerText);
    m_verifyNow = new QToolButton(banner);
    m_verifyNow->setObjectName(QStringLiteral("verifyNowButton"));
    m_verifyNow->setText(QStringLiteral("Verify Now"));
    m_verifyNow->setFont(interFont(AppFontWeights::semibold, 12));
    m_verifyNow->setAutoRaise(true);
    m_verifyNow->setCursor(Qt::PointingHandCursor);
    m_verifyNow->setFocusPolicy(Qt::TabFocus);
    connect(m_verifyNow, &QToolButton::clicked, this,
            [this] { setSheetRaised(DashboardSheet::verifyEmail, true); });
    row->addWidget(m_verifyNow);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addWidget(new Divider(banner));
    return banner;
}

bool DashboardView::showsVerifyBanner() const {
    const std::optional<AppUser>& user = m_state.account().currentUser();
    return user && !user->id.isEmpty() && !user->isEmailVerified;
}

void DashboardView::updateBanner() {
    const bool shown = showsVerifyBanner();
    // Styled when it first shows: most accounts are verified.
    if (shown && !m_verifyStyled)
        styleVerifyNow();
    m_banner->setVisible(shown);
}

void DashboardView::styleVerifyNow() {
    m_verifyStyled = true;
    const QColor accent = m_theme.palette().accent;
    QPalette verify = m_verifyNow->palette();
    verify.setColor(QPalette::ButtonText, accent);
    m_verifyNow->setPalette(verify);
    m_verifyNow->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent; color: %1; }")
            .arg(cssColor(accent)));
}

void DashboardView::setSurface(WorkspaceSurface surface) {
    storeWorkspaceSurface(surface);
    const bool changed = surface != m_surface;
    m_surface = surface;
    if (m_sidebar)
        m_sidebar->setSurface(surface);
    if (!changed)
        return;
    updateDetail();
    Q_EMIT surfaceChanged();
}

void DashboardView::setChatView(QWidget* view) {
    replaceSurfaceView(m_chatView, view);
}

void DashboardView::replaceSurfaceView(QWidget*& slot, QWidget* view) {
    if (slot) {
        m_detail->removeWidget(slot);
        slot->deleteLater();
    }
    slot = view;
    // It joins the stack when it first shows: the stack measures every page it holds, shown or not, in
    // each layout pass, and a screen the user has not opened would only slow the window's first layouts.
    view->setParent(m_detail);
    view->hide();
    updateDetail();
    m_sidebarToggle->raise();
}

QWidget* DashboardView::surfaceView(WorkspaceSurface surface) {
    // A surface without its screen shows a placeholder, made only when it shows: the areas' screens
    // usually replace it before then.
    QWidget*& view = surface == WorkspaceSurface::chat ? m_chatView : m_codeView;
    if (!view && surface == WorkspaceSurface::code && m_makeCodeView) {
        view = m_makeCodeView();
        view->setParent(m_detail);
        view->hide();
        // Made last, its controls would come last in the tab order: they follow the sidebar's toggle.
        chainTabOrder(m_sidebarToggle, view);
    }
    if (!view) {
        view = surface == WorkspaceSurface::chat
                   ? placeholder(QStringLiteral("bubble.left.and.bubble.right"), QStringLiteral("Chat"),
                                 QStringLiteral("chatPlaceholder"))
                   : placeholder(QStringLiteral("chevron.left.forwardslash.chevron.right"),
                                 QStringLiteral("Code"), QStringLiteral("codePlaceholder"));
    }
    if (m_detail->indexOf(view) < 0)
        m_detail->addWidget(view);
    return view;
}

void DashboardView::startNew() {
    if (m_surface == WorkspaceSurface::chat)
        m_state.chats().startNewChat();
    else if (m_startCodeSession)
        m_startCodeSession();
}

QWidget* DashboardView::currentDetail() const {
    return m_detail->currentWidget();
}

bool DashboardView::isShowingLoading() const {
    return m_detail->currentWidget() == m_loading;
}

void DashboardView::updateDetail() {
    if (m_state.account().isLoadingUser())
        m_detail->setCurrentWidget(m_loading);
    else
        m_detail->setCurrentWidget(surfaceView(m_surface));
    // Only the screen on show asks for room: the stack would otherwise need the widest of them all.
    for (int i = 0; i < m_detail->count(); ++i) {
        QWidget* page = m_detail->widget(i);
        QSizePolicy policy = page->sizePolicy();
        policy.setHorizontalPolicy(page == m_detail->currentWidget() ? QSizePolicy::Preferred
                                                                     : QSizePolicy::Ignored);
        page->setSizePolicy(policy);
    }
    m_sidebarToggle->raise();
    fitSidebar();
}

// MARK: - Parts

QStringList DashboardView::assemble() {
    if (m_parts->isAssembled())
        return m_parts->problems();
    const QStringList problems = m_parts->assemble();
    if (const DashboardParts::Surface* chat = m_parts->surface(WorkspaceSurface::chat))
        setChatView(chat->create());
    if (const DashboardParts::Surface* code = m_parts->surface(WorkspaceSurface::code)) {
        // The code screen is made when it first shows: most starts open on the chat, and its folder picker
        // would only add to the first screen's work.
        m_makeCodeView = code->create;
        if (code->startNew)
            m_startCodeSession = [this, startNew = code->startNew] {
                startNew(surfaceView(WorkspaceSurface::code));
            };
        // A placeholder that stood in for it gives way at once.
        if (m_codeView)
            replaceSurfaceView(m_codeView, m_makeCodeView());
        else
            updateDetail();
    }
    if (const DashboardParts::ViewFactory& history = m_parts->codingHistory(); history && m_sidebar)
        m_sidebar->setCodingHistoryFactory(history);
    // Every command of the window is in the parts' registry, so the lock switches them all (setLocked).
    for (QAction* action : m_parts->actions().actions())
        action->setEnabled(!m_locked);
    return problems;
}

// MARK: - Sheets

void DashboardView::setSheetRaised(DashboardSheet sheet, bool raised) {
    if (isSheetRaised(sheet) == raised || (raised && m_locked))
        return;
    m_raised[sheet] = raised;
    Q_EMIT sheetRaisedChanged(sheet, raised);
    if (raised) {
        presentSheet(sheet);
    } else if (QPointer<QDialog> dialog = m_openSheets[sheet]) {
        m_openSheets.erase(sheet);
        dialog->reject();
    }
}

void DashboardView::presentSheet(DashboardSheet sheet) {
    const DashboardParts::SheetFactory* factory = m_parts->sheet(sheet);
    QDialog* dialog = factory && *factory ? (*factory)(this) : nullptr;
    if (!dialog) {
        // That sheet's screen has not arrived yet: nothing to show, so it is closed at once.
        setSheetRaised(sheet, false);
        return;
    }
    m_openSheets[sheet] = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QDialog::finished, this, [this, sheet, dialog] {
        if (m_openSheets[sheet] == dialog) {
            m_openSheets.erase(sheet);
            setSheetRaised(sheet, false);
        }
    });
    dialog->open();
}

void DashboardView::setPendingInvite(std::optional<QString> token) {
    if (token == m_pendingInvite)
        return;
    if (m_inviteSheet) {
        QPointer<QDialog> old = m_inviteSheet;
        m_inviteSheet = nullptr;
        old->reject();
    }
    m_pendingInvite = std::move(token);
    Q_EMIT pendingInviteChanged();
    if (m_pendingInvite)
        presentInvite();
}

void DashboardView::presentInvite() {
    if (!m_parts->inviteSheet())
        return; // the sheet for joining a team has not arrived yet; the invite stays pending
    QDialog* dialog = m_parts->inviteSheet()(*m_pendingInvite, this);
    if (!dialog)
        return;
    m_inviteSheet = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        if (m_inviteSheet == dialog) {
            m_inviteSheet = nullptr;
            setPendingInvite(std::nullopt);
        }
    });
    dialog->open();
}

// MARK: - Deep links

void DashboardView::setLocked(bool locked) {
    if (locked == m_locked)
        return;
    m_locked = locked;
    // The window's commands (Settings... and its shortcut, also listed in the application menu).
    for (QAction* action : m_parts->actions().actions())
        action->setEnabled(!locked);
    if (!locked)
        watchPendingLink();
}

void DashboardView::watchPendingLink() {
    if (!m_services.deepLinks.pending() || m_locked)
        return;
    // After the current update, never inside it.
    QTimer::singleShot(0, this, &DashboardView::consumePendingLink);
}

void DashboardView::consumePendingLink() {
    if (m_locked)
        return;
    const std::optional<DeepLink> link = m_services.deepLinks.pending();
    m_services.deepLinks.setPending(std::nullopt);
    if (link)
        route(*link);
}

void DashboardView::route(const DeepLink& link) {
    switch (link.kind) {
    case DeepLink::Kind::share:
    case DeepLink::Kind::authCallback:
        return;
    case DeepLink::Kind::chat:
        setSurface(WorkspaceSurface::chat);
        m_state.chats().setIsNewChatPending(false);
        m_state.chats().setSelectedConversationId(link.text);
        return;
    case DeepLink::Kind::cloudRun:
        setSurface(WorkspaceSurface::code);
        m_services.cloudNavigation.openRun(link.text);
        return;
    case DeepLink::Kind::teamInvite:
        setPendingInvite(link.text);
        return;
    case DeepLink::Kind::device:
        m_services.settingsNavigation.setRequestedTab(QString::fromLatin1(SettingsPageId::approveDevice));
        m_services.settingsNavigation.setDeviceCode(link.text);
        setSheetRaised(DashboardSheet::settings, true);
        return;
    }
}

// MARK: - Width rule

void DashboardView::setSidebarShown(bool shown) {
    if (shown == m_sidebarShown)
        return;
    m_sidebarShown = shown;
    Q_EMIT sidebarShownChanged();
    const int from = m_sidebar && m_sidebar->isVisible() ? m_sidebar->width() : 0;
    const int to = shown ? shownSidebarWidth() : 0;
    m_sidebarAnimation->stop();
    if (!m_appeared || !isVisible()) {
        setSidebarWidth(to);
        return;
    }
    m_sidebarAnimation->setStartValue(from);
    m_sidebarAnimation->setEndValue(to);
    m_sidebarAnimation->start();
}

int DashboardView::shownSidebarWidth() const {
    // The detail keeps what its screen needs; the sidebar takes the rest, up to its own width and down
    // to what its own contents need.
    const int detail = m_detail->currentWidget() ? m_detail->currentWidget()->minimumSizeHint().width() : 0;
    const int room = m_splitArea->width() - m_sidebarEdge->minimumWidth() - detail;
    return std::clamp(room, sidebarMinimumWidth, int(sidebarWidth));
}

void DashboardView::fitSidebar() {
    if (m_sidebarShown && m_sidebarAnimation->state() != QAbstractAnimation::Running && m_sidebar &&
        m_sidebar->isVisible())
        setSidebarWidth(shownSidebarWidth());
}

void DashboardView::setSidebarWidth(int width) {
    const bool visible = width > 0;
    if (visible)
        ensureSidebar();
    if (m_sidebar)
        m_sidebar->setVisible(visible);
    m_sidebarEdge->setVisible(visible);
    if (visible)
        m_sidebar->setFixedWidth(width);
    placeSidebarToggle(visible ? width : 0);
}

void DashboardView::placeSidebarToggle(int width) {
    constexpr int gutter = 44;
    const int size = m_sidebarToggle->width();
    // Level with the sidebar's logo row; slides with the column while it animates.
    if (width >= size + 2 * 12)
        m_sidebarToggle->move(width - size - 12, 16);
    else
        m_sidebarToggle->move((gutter - size) / 2, 10);
    m_detailLayout->setContentsMargins(width > 0 ? 0 : gutter, 0, 0, 0);
    m_sidebarToggle->raise();
}

void DashboardView::applyWidth(int width, bool animated) {
    const bool shown = width > sidebarThreshold;
    if (!animated) {
        m_sidebarAnimation->stop();
        m_sidebarShown = !shown; // so the change below always applies
        const bool appeared = m_appeared;
        m_appeared = false;
        setSidebarShown(shown);
        m_appeared = appeared;
        return;
    }
    setSidebarShown(shown);
}

void DashboardView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_appeared)
        return;
    applyWidth(m_splitArea->width(), false);
    m_lastWidth = m_splitArea->width();
    m_appeared = true;
    watchPendingLink();
}

bool DashboardView::eventFilter(QObject* watched, QEvent* event) {
    // The split area takes its first size before its children show: the sidebar folds away then, or it
    // would come on screen for a moment in a narrow window (and its credits card reload the account).
    if (watched == m_splitArea && event->type() == QEvent::Resize && !m_appeared)
        applyWidth(static_cast<QResizeEvent*>(event)->size().width(), false);
    // What the detail needs may change with what it shows.
    if (watched == m_splitArea && event->type() == QEvent::LayoutRequest && m_appeared)
        fitSidebar();
    if (watched == m_splitArea && event->type() == QEvent::Resize && m_appeared) {
        const int width = static_cast<QResizeEvent*>(event)->size().width();
        if (width != m_lastWidth) {
            m_lastWidth = width;
            applyWidth(width, true);
            fitSidebar();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DashboardView::applyPalette() {
    const ThemePalette& palette = m_theme.palette();
    QPalette p = this->palette();
    p.setColor(QPalette::Window, palette.backgroundPrimary);
    p.setColor(QPalette::Base, palette.backgroundPrimary);
    p.setColor(QPalette::WindowText, palette.textPrimary);
    p.setColor(QPalette::Text, palette.textPrimary);
    p.setColor(QPalette::ButtonText, palette.textPrimary);
    p.setColor(QPalette::PlaceholderText, palette.textSecondary);
    setPalette(p);
    setTextColor(m_bannerText, palette.textPrimary);
    static_cast<SymbolView*>(m_bannerIcon)->setColor(palette.warning);
    if (m_verifyStyled)
        styleVerifyNow();
    m_sidebarToggle->setIcon(QIcon(QPixmap::fromImage(Symbols::image(sidebarToggleSymbol(palette)))));
    if (m_sidebar)
        m_sidebar->applyPalette();
    update();
}

} // namespace quorlai
