#include "ui/settings/SettingsView.h"

#include "agent/session/CodingSessionStore.h"
#include "api/APIClient.h"
#include "app/AnalyticsService.h"
#include "app/AppLock.h"
#include "app/AppState.h"
#include "app/SettingsNavigation.h"
#include "start/UserDefaults.h"
#include "start/ThemeManager.h"
#include "ui/kit/Alert.h"
#include "ui/kit/FormControls.h"
#include "ui/kit/LayoutClearing.h"
#include "ui/kit/SlimScrollBar.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/SymbolView.h"
#include "ui/settings/SettingsTabViews.h"
#include "ui/settings/SettingsWidgets.h"
#include "ui/kit/ShellStyle.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quorlai {

namespace {

// The window's own tabs; the pages of other areas are named in SettingsPageId.
namespace tabid {
const QString general = QStringLiteral("general");
const QString personalization = QStringLiteral("personalization");
const QString memory = QStringLiteral("memory");
const QString appearance = QStringLiteral("appearance");
const QString notifications = QStringLiteral("notifications");
const QString billing = QStringLiteral("billing");
const QString models = QStringLiteral("models");
const QString defaultModel = QStringLiteral("ai-model");
const QString dataPrivacy = QStringLiteral("data-privacy");
} // namespace tabid

} // namespace

// MARK: - Tab catalogue

const std::vector<SettingsView::TabGroup>& SettingsView::tabGroups() {
    static const std::vector<TabGroup> groups{
        {std::nullopt,
         {{tabid::general, QStringLiteral("General"), QStringLiteral("person.crop.circle")},
          {tabid::personalization, QStringLiteral("Personalization"), QStringLiteral("slider.horizontal.3")},
          {tabid::memory, QStringLiteral("Memory"), QStringLiteral("brain")},
          {tabid::appearance, QStringLiteral("Appearance"), QStringLiteral("paintbrush")},
          {tabid::notifications, QStringLiteral("Notifications"), QStringLiteral("bell")},
          {tabid::billing, QStringLiteral("Billing"), QStringLiteral("creditcard")},
          {tabid::models, QStringLiteral("Models"), QStringLiteral("switch.2")},
          {tabid::defaultModel, QStringLiteral("AI Model"), QStringLiteral("cpu")},
          {QString::fromLatin1(SettingsPageId::code), QStringLiteral("Code"),
           QStringLiteral("chevron.left.forwardslash.chevron.right")},
          {tabid::dataPrivacy, QStringLiteral("Data & Privacy"), QStringLiteral("lock.shield")}}},
        {QStringLiteral("Developer access"),
         {{QString::fromLatin1(SettingsPageId::accessTokens), QStringLiteral("Access tokens"),
           QStringLiteral("key")},
          {QString::fromLatin1(SettingsPageId::approveDevice), QStringLiteral("Approve a device"),
           QStringLiteral("laptopcomputer.and.arrow.down")}}},
    };
    return groups;
}

const QStringList& SettingsView::allTabs() {
    static const QStringList all = [] {
        QStringList list;
        for (const TabGroup& group : tabGroups()) {
            for (const Tab& tab : group.tabs)
                list << tab.id;
        }
        return list;
    }();
    return all;
}

const SettingsView::Tab* SettingsView::tab(const QString& id) {
    for (const TabGroup& group : tabGroups()) {
        for (const Tab& tab : group.tabs) {
            if (tab.id == id)
                return &tab;
        }
    }
    return nullptr;
}

QString SettingsView::tabIcon(const QString& id) {
    const Tab* found = tab(id);
    return found ? found->icon : QStringLiteral("gearshape");
}

// MARK: - Window

SettingsView::SettingsView(AppState& state, ThemeManager& theme, SettingsServices services, QWidget* parent)
    : QDialog(parent), m_state(state), m_theme(theme), m_services(std::move(services)),
      m_navigation(m_services.navigation), m_api(m_services.api), m_personalizationService(m_api),
      m_memoryService(m_api), m_user(m_api), m_general(m_services.appLock),
      m_personalization(PersonalizationSettings::Calls::of(m_personalizationService)),
      m_memory(MemorySettings::Calls::of(m_memoryService, m_personalizationService)),
      m_notifications(NotificationSettings::Calls::of(m_user)),
      m_dataPrivacy(state, m_services.analytics, m_services.runningAgentRuns), m_selectedTab(tabid::general) {
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(QStringLiteral("Settings"));
    setMinimumSize(smallestSize);
    const QSize stored = UserDefaults::value(sizeKey);
    resize(stored.isValid() ? stored.expandedTo(smallestSize) : defaultSize);
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(settingsui::divider(0.5, this));
    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    body->addWidget(buildSidebar());
    auto* edge = new Divider(this, Qt::Vertical);
    body->addWidget(edge);
    m_detail = new QScrollArea(this);
    m_detail->setObjectName(QStringLiteral("settingsDetail"));
    m_detail->setWidgetResizable(true);
    m_detail->setFrameShape(QFrame::NoFrame);
    m_detail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body->addWidget(m_detail, 1);
    column->addLayout(body, 1);

    applyPalette();
    connect(&m_theme, &ThemeManager::paletteChanged, this, [this] {
        applyPalette();
        refreshSidebar();
        showTab();
    });
    connect(&m_navigation, &SettingsNavigation::requestedTabChanged, this, &SettingsView::applyRequestedTab);
    const AskUser askHere = [this](SettingsQuestion question) { ask(std::move(question)); };
    m_personalization.setAsk(askHere);
    m_memory.setAsk(askHere);
    m_dataPrivacy.setAsk(askHere);
    connect(&m_dataPrivacy, &DataPrivacySettings::finished, this, &QDialog::accept);

    // What showing the window does: the requested tab, the e-mail preference, the selected tab's data.
    m_building = true;
    applyRequestedTab();
    m_building = false;
    refreshSidebar();
    showTab();
    m_notifications.load();
    loadForSelectedTab();
}

SettingsView::~SettingsView() = default;

void SettingsView::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    UserDefaults::setValue(sizeKey, size());
}

QWidget* SettingsView::buildHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(28, 24, 28, 20);
    auto* title = plainTextLabel(QStringLiteral("Settings"),
                                 AppFonts::font(AppFonts::Family::plusJakartaSans, AppFontWeights::bold, 24), header);
    title->setObjectName(QStringLiteral("settingsTitle"));
    setTextColor(title, ThemeManager::currentPalette().textPrimary);
    row->addWidget(title);
    row->addStretch(1);
    auto* close = new CloseButton(header);
    close->setObjectName(QStringLiteral("settingsClose"));
    // Through the close event, which a page holding unsaved work may refuse until the user answers.
    connect(close, &QAbstractButton::clicked, this, &QWidget::close);
    row->addWidget(close);
    return header;
}

QWidget* SettingsView::buildSidebar() {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsSidebar"));
    scroll->setFixedWidth(220);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A short window scrolls the list rather than cutting its last tabs off.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    useSlimScrollBar(scroll->verticalScrollBar());
    // Not a stop of its own for Tab: the rows in it are, and it shows them as they take the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    m_sidebar = new QWidget(scroll);
    m_sidebar->setAutoFillBackground(false);
    m_sidebarRows = new QVBoxLayout(m_sidebar);
    m_sidebarRows->setContentsMargins(16, 16, 16, 16);
    m_sidebarRows->setSpacing(4);
    m_sidebarRows->setAlignment(Qt::AlignTop);
    scroll->setWidget(m_sidebar);
    scroll->viewport()->setAutoFillBackground(false);
    refreshSidebar();
    return scroll;
}

void SettingsView::refreshSidebar() {
    clearLayout(m_sidebarRows);
    const ThemePalette& palette = ThemeManager::currentPalette();
    for (const TabGroup& group : tabGroups()) {
        if (group.heading) {
            auto* heading = plainTextLabel(*group.heading, interFont(AppFontWeights::semibold, 11), m_sidebar);
            heading->setObjectName(QStringLiteral("settingsGroupHeading"));
            heading->setContentsMargins(16, 16, 16, 4);
            setTextColor(heading, palette.textTertiary);
            heading->setAccessibleDescription(QStringLiteral("heading"));
            m_sidebarRows->addWidget(heading);
        }
        for (const Tab& tab : group.tabs) {
            const QString id = tab.id;
            const bool selected = id == m_selectedTab;
            auto* row = new RowButton(m_sidebar);
            row->setObjectName(QStringLiteral("settingsTab:") + id);
            row->setAccessibleName(tab.title);
            row->setCheckable(true);
            row->setChecked(selected);
            row->row()->setContentsMargins(16, 9, 16, 9);
            row->row()->setSpacing(12);
            auto* icon = new SymbolView(tab.icon, 12, selected ? palette.accent : palette.textSecondary, row);
            icon->setFixedWidth(18);
            row->add(icon);
            auto* label = plainTextLabel(tab.title, interFont(AppFontWeights::regular, 12), row);
            setTextColor(label, selected ? palette.textPrimary : palette.textSecondary);
            row->add(label, 1);
            row->setCornerRadius(8);
            if (selected)
                row->setFill(withOpacity(palette.accent, 0.12));
            else
                row->setHoverColor(withOpacity(palette.textPrimary, 0.05));
            connect(row, &QAbstractButton::clicked, this, [this, id, row] {
                if (id == m_selectedTab)
                    row->setChecked(true); // a click on the open tab must not leave it unchecked
                else
                    selectTab(id);
            });
            m_sidebarRows->addWidget(row);
        }
    }
}

void SettingsView::applyPalette() {
    const ThemePalette& palette = ThemeManager::currentPalette();
    QPalette p = this->palette();
    p.setColor(QPalette::Window, palette.backgroundPrimary);
    p.setColor(QPalette::Base, palette.backgroundPrimary);
    p.setColor(QPalette::WindowText, palette.textPrimary);
    p.setColor(QPalette::Text, palette.textPrimary);
    p.setColor(QPalette::ButtonText, palette.textPrimary);
    setPalette(p);
    if (auto* title = findChild<QLabel*>(QStringLiteral("settingsTitle")))
        setTextColor(title, palette.textPrimary);
    m_detail->viewport()->setAutoFillBackground(true);
    QPalette detail = m_detail->viewport()->palette();
    detail.setColor(QPalette::Window, palette.backgroundPrimary);
    m_detail->viewport()->setPalette(detail);
}

void SettingsView::selectTab(const QString& id) {
    if (id == m_selectedTab)
        return;
    if (!m_building && !currentTabMayClose()) {
        refreshSidebar(); // the clicked row goes back to unselected
        return;
    }
    m_selectedTab = id;
    if (m_building)
        return; // the constructor shows and loads it
    // Leaving a tab ends its load: a late reply is dropped.
    m_personalization.dropLoad();
    m_memory.dropLoad();
    refreshSidebar();
    showTab();
    Q_EMIT selectedTabChanged();
    loadForSelectedTab();
}

bool SettingsView::currentTabMayClose() {
    if (!m_content)
        return true;
    // A tab holding something that would be lost (a secret never copied) refuses the close and asks the
    // user itself, as it does for Escape and the window's close.
    QList<QWidget*> widgets{m_content};
    widgets += m_content->findChildren<QWidget*>();
    for (QWidget* widget : std::as_const(widgets)) {
        if (widget->isWindow())
            continue; // a question the tab has open is answered by the user, not closed here
        QCloseEvent event;
        QCoreApplication::sendEvent(widget, &event);
        if (!event.isAccepted())
            return false;
    }
    return true;
}

void SettingsView::applyRequestedTab() {
    const std::optional<QString> requested = m_navigation.requestedTab();
    if (!requested)
        return;
    m_navigation.setRequestedTab(std::nullopt);
    if (allTabs().contains(*requested))
        selectTab(*requested);
}

void SettingsView::showTab() {
    // The same tab drawn again (a new theme) keeps its place.
    const bool sameTab =
        m_content && m_content->objectName() == QStringLiteral("settingsContent:") + m_selectedTab;
    const int scrolled = sameTab ? m_detail->verticalScrollBar()->value() : 0;
    QWidget* old = m_detail->takeWidget();
    if (old) {
        old->hide();
        old->deleteLater();
    }
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("settingsPage"));
    page->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(0);
    m_content = buildTab(m_selectedTab);
    // A tab that scrolls itself (possibly inside a holder) fills the column rather than scrolling in a
    // short box inside it.
    bool scrollsItself = false;
    for (QWidget* w = m_content; w && !scrollsItself;) {
        scrollsItself = w->findChild<QAbstractScrollArea*>(QString(), Qt::FindDirectChildrenOnly) != nullptr;
        const auto children = w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        w = children.size() == 1 ? children.front() : nullptr;
    }
    if (m_content) {
        m_content->setParent(page);
        layout->addWidget(m_content, scrollsItself ? 1 : 0);
    }
    if (!scrollsItself)
        layout->addStretch(1);
    m_detail->setWidget(page);
    if (scrolled > 0) {
        page->adjustSize();
        m_detail->verticalScrollBar()->setValue(scrolled);
    }
}

QWidget* SettingsView::buildTab(const QString& id) {
    QWidget* tab = nullptr;
    if (id == tabid::general)
        tab = makeGeneralTab(m_state, m_general, m_services.pages);
    else if (id == tabid::personalization)
        tab = makePersonalizationTab(m_personalization);
    else if (id == tabid::memory)
        tab = makeMemoryTab(m_memory);
    else if (id == tabid::appearance)
        tab = makeAppearanceTab(m_theme);
    else if (id == tabid::notifications)
        tab = makeNotificationsTab(m_notifications);
    else if (id == tabid::billing)
        tab = makeBillingTab(m_state);
    else if (id == tabid::models)
        tab = new ModelTogglesView(m_state);
    else if (id == tabid::defaultModel)
        tab = makeDefaultModelTab(m_state);
    else if (id == tabid::dataPrivacy)
        tab = makeDataPrivacyTab(m_dataPrivacy);
    else if (allTabs().contains(id))
        tab = makeProvidedTab(m_services.pages, id);
    if (tab)
        tab->setObjectName(QStringLiteral("settingsContent:") + id);
    return tab;
}

void SettingsView::ask(SettingsQuestion question) {
    QMessageBox* box = makeAlert(this, question.isQuestion ? QMessageBox::Question : QMessageBox::Warning,
                                 question.title, question.message);
    box->setObjectName(question.name);
    QPushButton* cancel = box->addButton(question.cancelTitle, QMessageBox::RejectRole);
    QPushButton* accept = box->addButton(question.confirmTitle, QMessageBox::DestructiveRole);
    // Return never confirms a deletion.
    cancel->setDefault(true);
    accept->setAutoDefault(false);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this,
            [this, box, accept, onConfirm = std::move(question.onConfirm),
             onCancel = std::move(question.onCancel)](QAbstractButton* button) {
                if (box != m_alert.data())
                    return;
                if (button == accept) {
                    if (onConfirm)
                        onConfirm();
                } else if (onCancel) {
                    onCancel();
                }
            });
    openAlertBox(box);
}

void SettingsView::openAlertBox(QMessageBox* box) {
    if (m_alert)
        m_alert->reject();
    m_alert = box;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setTextFormat(Qt::PlainText);
    box->open();
}

// MARK: - Loads

void SettingsView::loadForSelectedTab() {
    if (m_selectedTab == tabid::personalization)
        m_personalization.load();
    else if (m_selectedTab == tabid::memory)
        m_memory.load();
}

} // namespace quorlai
