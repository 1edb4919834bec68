#include "ui/settings/SettingsView.h"

#include "agent/session/CodingSessionStore.h"
#include "api/APIClient.h"
#include "api/APIError.h"
#include "app/AnalyticsService.h"
#include "app/AppLock.h"
#include "app/AppState.h"
#include "app/SettingsNavigation.h"
#include "base/Launch.h"
#include "base/Text.h"
#include "chat/ChatService.h"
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

const QString personalizationTab = QStringLiteral("Personalization");
const QString memoryTab = QStringLiteral("Memory");

std::optional<UnitSystem> unitSystemFrom(const std::optional<QString>& text) {
    if (text == QStringLiteral("metric"))
        return UnitSystem::metric;
    if (text == QStringLiteral("imperial"))
        return UnitSystem::imperial;
    return std::nullopt;
}

std::optional<ResponseStyle> responseStyleFrom(const std::optional<QString>& text) {
    if (text == QStringLiteral("concise"))
        return ResponseStyle::concise;
    if (text == QStringLiteral("balanced"))
        return ResponseStyle::balanced;
    if (text == QStringLiteral("detailed"))
        return ResponseStyle::detailed;
    return std::nullopt;
}

// The reply of a request, or none when it failed: each caller says the failure in its own words.
template <typename T> QCoro::Task<std::optional<T>> replyOrNone(QCoro::Task<T> request) {
    std::optional<T> reply;
    try {
        T value = co_await std::move(request);
        reply.emplace(std::move(value));
    } catch (const std::exception&) {
    }
    co_return reply;
}

// Whether a request with no reply succeeded.
QCoro::Task<bool> succeeded(QCoro::Task<> request) {
    bool done = false;
    try {
        co_await std::move(request);
        done = true;
    } catch (const std::exception&) {
    }
    co_return done;
}

// A text as the service stores it after a save: trimmed, and absent when nothing is left.
std::optional<QString> storedText(const QString& typed) {
    const QString trimmed = text::trimmed(typed);
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

} // namespace

// MARK: - Tab catalogue

const std::vector<SettingsView::TabGroup>& SettingsView::tabGroups() {
    static const std::vector<TabGroup> groups{
        {std::nullopt,
         {QStringLiteral("General"), QStringLiteral("Personalization"), QStringLiteral("Memory"),
          QStringLiteral("Appearance"), QStringLiteral("Notifications"), QStringLiteral("Billing"),
          QStringLiteral("Models"), QStringLiteral("AI Model"), QStringLiteral("Code"),
          QStringLiteral("Data & Privacy")}},
        {QStringLiteral("Developer access"), {QStringLiteral("Access tokens"), QStringLiteral("Approve a device")}},
    };
    return groups;
}

const QStringList& SettingsView::allTabs() {
    static const QStringList all = [] {
        QStringList list;
        for (const TabGroup& group : tabGroups())
            list += group.tabs;
        return list;
    }();
    return all;
}

QString SettingsView::tabIcon(const QString& title) {
    static const QHash<QString, QString> icons{
        {QStringLiteral("General"), QStringLiteral("person.crop.circle")},
        {QStringLiteral("Personalization"), QStringLiteral("slider.horizontal.3")},
        {QStringLiteral("Memory"), QStringLiteral("brain")},
        {QStringLiteral("Appearance"), QStringLiteral("paintbrush")},
        {QStringLiteral("Notifications"), QStringLiteral("bell")},
        {QStringLiteral("Billing"), QStringLiteral("creditcard")},
        {QStringLiteral("Models"), QStringLiteral("switch.2")},
        {QStringLiteral("AI Model"), QStringLiteral("cpu")},
        {QStringLiteral("Code"), QStringLiteral("chevron.left.forwardslash.chevron.right")},
        {QStringLiteral("Data & Privacy"), QStringLiteral("lock.shield")},
        {QStringLiteral("Access tokens"), QStringLiteral("key")},
        {QStringLiteral("Approve a device"), QStringLiteral("laptopcomputer.and.arrow.down")},
    };
    return icons.value(title, QStringLiteral("gearshape"));
}

// MARK: - Window

SettingsView::SettingsView(AppState& state, ThemeManager& theme, SettingsServices services, QWidget* parent)
    : QDialog(parent), m_state(state), m_theme(theme), m_services(std::move(services)),
      m_appLock(m_services.appLock ? m_services.appLock : &AppLock::shared()),
      m_analytics(m_services.analytics ? m_services.analytics : &AnalyticsService::shared()),
      m_navigation(m_services.navigation ? m_services.navigation : &SettingsNavigation::shared()),
      m_api(m_services.api           ? *m_services.api
            : state.services().api ? *state.services().api
                                   : APIClient::shared()),
      m_personalization(m_api), m_memory(m_api), m_user(m_api) {
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(QStringLiteral("Settings"));
    setMinimumSize(smallestSize);
    const QSize stored = UserDefaults::value(sizeKey).toSize();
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
    connect(m_navigation, &SettingsNavigation::requestedTabChanged, this, &SettingsView::applyRequestedTab);

    // What showing the window does: the requested tab, the e-mail preference, the selected tab's data.
    m_building = true;
    applyRequestedTab();
    m_building = false;
    refreshSidebar();
    showTab();
    launch(loadMarketingPreference());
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
    connect(close, &QAbstractButton::clicked, this, &QDialog::reject);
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
        for (const QString& title : group.tabs) {
            const bool selected = title == m_s.selectedTab;
            auto* row = new RowButton(m_sidebar);
            row->setObjectName(QStringLiteral("settingsTab:") + title);
            row->setAccessibleName(title);
            row->setCheckable(true);
            row->setChecked(selected);
            row->row()->setContentsMargins(16, 9, 16, 9);
            row->row()->setSpacing(12);
            auto* icon = new SymbolView(tabIcon(title), 12, selected ? palette.accent : palette.textSecondary, row);
            icon->setFixedWidth(18);
            row->add(icon);
            auto* label = plainTextLabel(title, interFont(AppFontWeights::regular, 12), row);
            setTextColor(label, selected ? palette.textPrimary : palette.textSecondary);
            row->add(label, 1);
            row->setCornerRadius(8);
            if (selected)
                row->setFill(withOpacity(palette.accent, 0.12));
            else
                row->setHoverColor(withOpacity(palette.textPrimary, 0.05));
            connect(row, &QAbstractButton::clicked, this, [this, title, row] {
                if (title == m_s.selectedTab)
                    row->setChecked(true); // a click on the open tab must not leave it unchecked
                else
                    selectTab(title);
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

void SettingsView::selectTab(const QString& title) {
    if (title == m_s.selectedTab)
        return;
    if (!m_building && !currentTabMayClose()) {
        refreshSidebar(); // the clicked row goes back to unselected
        return;
    }
    m_s.selectedTab = title;
    if (m_building)
        return; // the constructor shows and loads it
    // Leaving a tab ends its load: a late reply is dropped.
    ++m_preferencesLoadGeneration;
    ++m_memoriesLoadGeneration;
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
    const std::optional<QString> requested = m_navigation->requestedTab();
    if (!requested)
        return;
    m_navigation->setRequestedTab(std::nullopt);
    if (allTabs().contains(*requested))
        selectTab(*requested);
}

void SettingsView::showTab() {
    // The same tab drawn again (a new theme) keeps its place.
    const bool sameTab = m_content && m_content->objectName() == QStringLiteral("settingsContent:") + m_s.selectedTab;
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
    m_content = buildTab(m_s.selectedTab);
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

QWidget* SettingsView::buildTab(const QString& title) {
    QWidget* tab = nullptr;
    if (title == QStringLiteral("General"))
        tab = makeGeneralTab(*this);
    else if (title == personalizationTab)
        tab = makePersonalizationTab(*this);
    else if (title == memoryTab)
        tab = makeMemoryTab(*this);
    else if (title == QStringLiteral("Appearance"))
        tab = makeAppearanceTab(*this);
    else if (title == QStringLiteral("Notifications"))
        tab = makeNotificationsTab(*this);
    else if (title == QStringLiteral("Billing"))
        tab = makeBillingTab(*this);
    else if (title == QStringLiteral("Models"))
        tab = new ModelTogglesView(m_state);
    else if (title == QStringLiteral("AI Model"))
        tab = makeDefaultModelTab(*this);
    else if (title == QStringLiteral("Data & Privacy"))
        tab = makeDataPrivacyTab(*this);
    else if (allTabs().contains(title))
        tab = makeProvidedTab(title);
    if (tab)
        tab->setObjectName(QStringLiteral("settingsContent:") + title);
    return tab;
}

void SettingsView::changed() {
    Q_EMIT stateChanged();
}

void SettingsView::confirm(const char* objectName, const QString& title, const QString& message,
                           const QString& confirmTitle, std::function<void()> onConfirm, QMessageBox::Icon icon,
                           const QString& cancelTitle, std::function<void()> onCancel) {
    QMessageBox* box = makeAlert(this, icon, title, message);
    box->setObjectName(QString::fromLatin1(objectName));
    QPushButton* cancel = box->addButton(cancelTitle, QMessageBox::RejectRole);
    QPushButton* accept = box->addButton(confirmTitle, QMessageBox::DestructiveRole);
    // Return never confirms a deletion.
    cancel->setDefault(true);
    accept->setAutoDefault(false);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this,
            [this, box, accept, onConfirm, onCancel](QAbstractButton* button) {
                if (box != m_alert.data())
                    return;
                if (button == accept)
                    onConfirm();
                else if (onCancel)
                    onCancel();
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
    if (m_s.selectedTab == personalizationTab)
        launch(loadPreferences());
    else if (m_s.selectedTab == memoryTab)
        launch(loadMemories());
}

QCoro::Task<> SettingsView::loadMarketingPreference() {
    QPointer<SettingsView> self(this);
    m_s.isLoadingMarketing = true;
    m_s.marketingErrorMessage.reset();
    changed();
    const std::optional<bool> answer = co_await replyOrNone(m_user.fetchMarketingPreference());
    if (!self)
        co_return;
    if (answer)
        m_s.marketingEmails = *answer;
    else
        m_s.marketingErrorMessage = QStringLiteral("Couldn't load your email preferences.");
    m_s.isLoadingMarketing = false;
    changed();
}

QCoro::Task<> SettingsView::loadPreferences() {
    QPointer<SettingsView> self(this);
    const quint64 generation = ++m_preferencesLoadGeneration;
    const quint64 saves = m_preferencesSaveGeneration;
    m_s.isLoadingPreferences = true;
    m_s.preferencesErrorMessage.reset();
    m_s.preferencesSavedMessage.reset();
    changed();
    const std::optional<ChatPreferences> loaded = co_await replyOrNone(m_personalization.fetchPreferences());
    if (!self || generation != m_preferencesLoadGeneration)
        co_return;
    m_s.isLoadingPreferences = false;
    if (!loaded) {
        m_s.preferencesErrorMessage = QStringLiteral("Couldn't load your personalization settings.");
    } else if (saves == m_preferencesSaveGeneration && !m_s.isSavingPreferences) {
        // A load begun before the latest save may hold what the save replaced: the save's reply decides.
        finishPreferencesLoad(*loaded);
    }
    changed();
}

void SettingsView::finishPreferencesLoad(const ChatPreferences& loaded) {
    // Edits typed after a failed load count against an empty form.
    if (preferencesDiffer(m_s.preferencesLoaded.value_or(ChatPreferences{}))) {
        askToReplaceEdits(loaded);
        return;
    }
    applyLoadedPreferences(loaded);
}

void SettingsView::askToReplaceEdits(const ChatPreferences& loaded) {
    const quint64 saves = m_preferencesSaveGeneration;
    const auto decide = [this, loaded, saves](bool discard) {
        if (saves != m_preferencesSaveGeneration)
            return; // a save ran meanwhile; its reply is newer than this load
        if (discard) {
            applyLoadedPreferences(loaded);
        } else {
            // The edits stay; they are now compared with what the service holds.
            m_s.preferencesLoaded = loaded;
        }
        changed();
    };
    confirm("replaceEditsAlert", QStringLiteral("Discard your changes?"),
            QStringLiteral("You have personalization changes that are not saved yet. Replace them with your saved "
                           "settings?"),
            QStringLiteral("Discard Changes"), [decide] { decide(true); }, QMessageBox::Question,
            QStringLiteral("Keep Editing"), [decide] { decide(false); });
}

QCoro::Task<> SettingsView::loadMemories() {
    QPointer<SettingsView> self(this);
    const quint64 generation = ++m_memoriesLoadGeneration;
    const quint64 switches = m_memorySwitchGeneration;
    m_s.isLoadingMemories = true;
    m_s.memoryErrorMessage.reset();
    m_s.memoryNoticeMessage.reset();
    changed();
    std::optional<MemoryList> list = co_await replyOrNone(m_memory.listMemories());
    if (!self || generation != m_memoriesLoadGeneration)
        co_return;
    if (list) {
        m_s.memories = std::move(list->memories);
        if (list->limit >= 1)
            m_s.memoryLimit = list->limit;
        // The switch's own save decides while it runs or once it ran after this load began.
        if (switches == m_memorySwitchGeneration && !m_s.isSavingMemoryEnabled)
            m_s.memoryEnabled = list->memoryEnabled;
    } else {
        m_s.memoryErrorMessage = QStringLiteral("Couldn't load your memories.");
    }
    m_s.isLoadingMemories = false;
    changed();
}

// MARK: - Personalization

void SettingsView::setDisplayName(const QString& value) {
    m_s.displayName = value;
    changed();
}

void SettingsView::setCountry(const QString& value) {
    m_s.country = value;
    changed();
}

void SettingsView::setLanguage(const QString& value) {
    m_s.language = value;
    changed();
}

void SettingsView::setUnitSystem(std::optional<UnitSystem> value) {
    m_s.unitSystem = value;
    changed();
}

void SettingsView::setResponseStyle(std::optional<ResponseStyle> value) {
    m_s.responseStyle = value;
    changed();
}

void SettingsView::setCustomInstructions(const QString& value) {
    m_s.customInstructions = value;
    changed();
}

void SettingsView::applyLoadedPreferences(const ChatPreferences& preferences) {
    m_s.preferencesLoaded = preferences;
    m_s.displayName = preferences.displayName.value_or(QString());
    m_s.country = preferences.country.value_or(QString());
    m_s.language = preferences.language.value_or(QString());
    m_s.unitSystem = unitSystemFrom(preferences.unitSystem);
    m_s.responseStyle = responseStyleFrom(preferences.responseStyle);
    // Shown in full: cutting it here would lose the rest at the next save.
    m_s.customInstructions = preferences.customInstructions.value_or(QString());
    changed();
}

bool SettingsView::preferencesChanged() const {
    return m_s.preferencesLoaded && preferencesDiffer(*m_s.preferencesLoaded);
}

bool SettingsView::preferencesDiffer(const ChatPreferences& loaded) const {
    const auto differs = [](const QString& typed, const std::optional<QString>& stored) {
        return text::trimmed(typed) != stored.value_or(QString());
    };
    return differs(m_s.displayName, loaded.displayName) || differs(m_s.country, loaded.country) ||
           differs(m_s.language, loaded.language) || m_s.unitSystem != unitSystemFrom(loaded.unitSystem) ||
           m_s.responseStyle != responseStyleFrom(loaded.responseStyle) ||
           differs(m_s.customInstructions, loaded.customInstructions);
}

void SettingsView::savePreferences() {
    if (m_s.isSavingPreferences || !preferencesChanged())
        return;
    launch(runSavePreferences());
}

QCoro::Task<> SettingsView::runSavePreferences() {
    QPointer<SettingsView> self(this);
    ++m_preferencesSaveGeneration;
    m_s.isSavingPreferences = true;
    m_s.preferencesErrorMessage.reset();
    m_s.preferencesSavedMessage.reset();
    changed();

    // Only what the user changed goes out, so fields changed elsewhere meanwhile are left alone.
    const ChatPreferences before = *m_s.preferencesLoaded;
    const SettingsState sent = m_s;
    ChatPreferencesUpdate update;
    ChatPreferences expected = before;
    const auto changedText = [](const QString& typed, const std::optional<QString>& stored,
                                std::optional<QString>& field, std::optional<QString>& expectedField) {
        if (text::trimmed(typed) == stored.value_or(QString()))
            return;
        field = typed;
        expectedField = storedText(typed);
    };
    changedText(sent.displayName, before.displayName, update.displayName, expected.displayName);
    changedText(sent.country, before.country, update.country, expected.country);
    changedText(sent.language, before.language, update.language, expected.language);
    changedText(sent.customInstructions, before.customInstructions, update.customInstructions,
                expected.customInstructions);
    if (sent.unitSystem != unitSystemFrom(before.unitSystem)) {
        update.unitSystem.emplace(sent.unitSystem);
        expected.unitSystem =
            sent.unitSystem ? std::optional<QString>(unitSystemText(*sent.unitSystem)) : std::nullopt;
    }
    if (sent.responseStyle != responseStyleFrom(before.responseStyle)) {
        update.responseStyle.emplace(sent.responseStyle);
        expected.responseStyle =
            sent.responseStyle ? std::optional<QString>(responseStyleText(*sent.responseStyle)) : std::nullopt;
    }

    const std::optional<std::optional<ChatPreferences>> reply =
        co_await replyOrNone(m_personalization.putPreferences(update));
    if (!self)
        co_return;
    m_s.isSavingPreferences = false;
    if (!reply) {
        m_s.preferencesErrorMessage = QStringLiteral("Couldn't save your settings. Please try again.");
        changed();
        co_return;
    }
    // A reply without the record confirms what was sent.
    const ChatPreferences stored = reply->value_or(expected);
    const bool editedMeanwhile = m_s.displayName != sent.displayName || m_s.country != sent.country ||
                                 m_s.language != sent.language || m_s.unitSystem != sent.unitSystem ||
                                 m_s.responseStyle != sent.responseStyle ||
                                 m_s.customInstructions != sent.customInstructions;
    if (editedMeanwhile)
        m_s.preferencesLoaded = stored; // typing during the save stays
    else
        applyLoadedPreferences(stored);
    m_s.preferencesSavedMessage = QStringLiteral("Saved. New messages will use these settings.");
    changed();
}

// MARK: - Memory

void SettingsView::setMemoryEnabled(bool enabled) {
    if (m_s.isSavingMemoryEnabled || enabled == m_s.memoryEnabled)
        return;
    const bool previous = m_s.memoryEnabled;
    ++m_memorySwitchGeneration;
    m_s.memoryEnabled = enabled;
    m_s.isSavingMemoryEnabled = true;
    m_s.memoryErrorMessage.reset();
    m_s.memoryNoticeMessage.reset();
    changed();
    launch(saveMemoryEnabled(enabled, previous));
}

QCoro::Task<> SettingsView::saveMemoryEnabled(bool wanted, bool previous) {
    QPointer<SettingsView> self(this);
    ChatPreferencesUpdate update;
    update.memoryEnabled = wanted;
    const std::optional<std::optional<ChatPreferences>> reply =
        co_await replyOrNone(m_personalization.putPreferences(update));
    if (!self)
        co_return;
    m_s.isSavingMemoryEnabled = false;
    if (!reply) {
        m_s.memoryEnabled = previous;
        m_s.memoryErrorMessage = QStringLiteral("Couldn't change that setting. Please try again.");
    } else {
        // A reply that does not say keeps what was asked for.
        m_s.memoryEnabled = (*reply && (*reply)->memoryEnabled) ? *(*reply)->memoryEnabled : wanted;
        m_s.memoryNoticeMessage = m_s.memoryEnabled
                                      ? QStringLiteral("Memory on. Saved memories will be included in new messages.")
                                      : QStringLiteral("Memory off. Your memories are kept but will not be sent.");
    }
    changed();
}

void SettingsView::setNewMemory(const QString& value) {
    m_s.newMemory = value;
    changed();
}

void SettingsView::saveMemory() {
    const QString content = text::trimmed(m_s.newMemory);
    if (content.isEmpty() || m_s.isSavingMemory || m_s.isMemoryFull())
        return;
    launch(runSaveMemory(content));
}

QCoro::Task<> SettingsView::runSaveMemory(QString content) {
    QPointer<SettingsView> self(this);
    m_s.isSavingMemory = true;
    m_s.memoryErrorMessage.reset();
    m_s.memoryNoticeMessage.reset();
    changed();
    std::optional<MemoryWrite> written;
    std::optional<QString> failure;
    try {
        MemoryWrite answer = co_await m_memory.addMemory(content);
        written = std::move(answer);
    } catch (const MemoryError& error) {
        failure = QStringLiteral("Memory is full — ") + error.message();
    } catch (const std::exception&) {
        failure = QStringLiteral("Couldn't save that. Please try again.");
    }
    if (!self)
        co_return;
    m_s.isSavingMemory = false;
    if (written) {
        m_s.newMemory.clear();
        if (written->memory && written->created) {
            m_s.memories.push_back(*written->memory);
            m_s.memoryNoticeMessage = QStringLiteral("Saved. The AI will know this in new chats.");
        } else if (written->memory) {
            m_s.memoryNoticeMessage = QStringLiteral("Already remembered — you had saved something that says this.");
        }
    } else {
        m_s.memoryErrorMessage = failure;
    }
    changed();
}

void SettingsView::forgetMemory(const Memory& memory) {
    const auto at = std::find_if(m_s.memories.begin(), m_s.memories.end(),
                                 [&](const Memory& m) { return m.id == memory.id; });
    if (at == m_s.memories.end())
        return;
    const qsizetype index = at - m_s.memories.begin();
    std::optional<qint64> nextId;
    if (at + 1 != m_s.memories.end())
        nextId = (at + 1)->id;
    const Memory removed = *at;
    std::erase_if(m_s.memories, [&](const Memory& m) { return m.id == memory.id; });
    m_s.memoryErrorMessage.reset();
    m_s.memoryNoticeMessage.reset();
    changed();
    launch(runForgetMemory(removed, index, nextId));
}

QCoro::Task<> SettingsView::runForgetMemory(Memory memory, qsizetype index, std::optional<qint64> nextId) {
    QPointer<SettingsView> self(this);
    const bool failed = !(co_await succeeded(m_memory.deleteMemory(memory.id)));
    if (!self || !failed)
        co_return;
    // Only this memory comes back, before the one that followed it; other changes since then stay.
    auto& list = m_s.memories;
    if (std::none_of(list.begin(), list.end(), [&](const Memory& m) { return m.id == memory.id; })) {
        auto place = nextId ? std::find_if(list.begin(), list.end(), [&](const Memory& m) { return m.id == *nextId; })
                            : list.end();
        if (nextId && place == list.end())
            place = list.begin() + std::min<qsizetype>(index, qsizetype(list.size()));
        list.insert(place, memory);
    }
    m_s.memoryErrorMessage = QStringLiteral("Couldn't forget that. Please try again.");
    changed();
}

QString SettingsView::forgetAllMessage() const {
    const auto count = qsizetype(m_s.memories.size());
    return QStringLiteral("This deletes all %1 saved %2 and cannot be undone. If you only want the AI to stop "
                          "using them, turn off \"Use memory in chats\" instead.")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("memory") : QStringLiteral("memories"));
}

void SettingsView::confirmForgetAllMemories() {
    confirm("forgetAllMemoriesAlert", QStringLiteral("Forget everything?"), forgetAllMessage(),
            QStringLiteral("Forget everything"), [this] { forgetAllMemories(); });
}

void SettingsView::forgetAllMemories() {
    launch(runForgetAllMemories());
}

QCoro::Task<> SettingsView::runForgetAllMemories() {
    QPointer<SettingsView> self(this);
    m_s.memoryErrorMessage.reset();
    m_s.memoryNoticeMessage.reset();
    changed();
    const std::optional<qint64> deleted = co_await replyOrNone(m_memory.clearMemories());
    if (!self)
        co_return;
    if (deleted) {
        m_s.memories.clear();
        m_s.memoryNoticeMessage = *deleted == 1 ? QStringLiteral("1 memory deleted.")
                                                : QStringLiteral("%1 memories deleted.").arg(*deleted);
    } else {
        m_s.memoryErrorMessage = QStringLiteral("Couldn't clear your memories. Please try again.");
    }
    changed();
}

// MARK: - Notifications

void SettingsView::setMarketingEmails(bool wanted) {
    if (m_s.isSavingMarketing || wanted == m_s.marketingEmails)
        return;
    const bool previous = m_s.marketingEmails;
    m_s.marketingEmails = wanted;
    m_s.isSavingMarketing = true;
    m_s.marketingErrorMessage.reset();
    changed();
    launch(saveMarketingEmails(wanted, previous));
}

QCoro::Task<> SettingsView::saveMarketingEmails(bool wanted, bool previous) {
    QPointer<SettingsView> self(this);
    const std::optional<bool> answer = co_await replyOrNone(m_user.setMarketingEmails(wanted));
    if (!self)
        co_return;
    m_s.isSavingMarketing = false;
    if (answer) {
        m_s.marketingEmails = *answer;
    } else {
        m_s.marketingEmails = previous;
        m_s.marketingErrorMessage = QStringLiteral("Couldn't save that change. Please try again.");
    }
    changed();
}

// MARK: - General

bool SettingsView::isAppLockEnabled() const {
    return AppLock::isEnabled();
}

void SettingsView::setAppLockEnabled(bool enabled) {
    m_s.appLockError.reset();
    const QString key = QString::fromLatin1(AppLock::enabledKey);
    if (enabled) {
        const DeviceOwnerMethod method = m_appLock->unlockMethodLabel();
        switch (method.kind) {
        case DeviceOwnerMethod::Kind::label:
            UserDefaults::setValue(key, true);
            break;
        case DeviceOwnerMethod::Kind::needsSetup:
            m_s.appLockError = QStringLiteral("Set up a login password for your computer first.");
            break;
        case DeviceOwnerMethod::Kind::unavailable:
            m_s.appLockError = QStringLiteral("This computer cannot use a password lock.");
            break;
        }
    } else if (!isAppLockEnabled()) {
        UserDefaults::setValue(key, false);
    } else {
        // Whoever can change settings must not be able to drop the lock without the owner's password.
        launch(switchAppLockOff());
    }
    changed();
}

QCoro::Task<> SettingsView::switchAppLockOff() {
    if (m_s.isConfirmingAppLockOff)
        co_return;
    QPointer<SettingsView> self(this);
    QPointer<AppLock> lock(m_appLock);
    m_s.isConfirmingAppLockOff = true;
    changed();
    const AppLock::UnlockResult result = co_await lock->confirmOwner(QString::fromLatin1(AppLock::disableReason));
    if (result.kind == AppLock::UnlockResult::Kind::unlocked) {
        UserDefaults::setValue(QString::fromLatin1(AppLock::enabledKey), false);
        if (lock)
            lock->setLocked(false);
    }
    if (!self)
        co_return;
    m_s.isConfirmingAppLockOff = false;
    m_s.appLockError = result.message;
    changed();
}

// MARK: - Data & Privacy

void SettingsView::setAnalyticsConsent(bool granted) {
    std::optional<QString> userId;
    if (m_state.currentUser())
        userId = m_state.currentUser()->id;
    m_analytics->setConsent(granted, userId);
    changed();
}

void SettingsView::confirmDeleteAllChats() {
    if (m_s.isDeletingChats)
        return;
    confirm("deleteAllChatsAlert", QStringLiteral("Delete All Chats"),
            QStringLiteral("This will permanently delete all your chat conversations. This action cannot be undone."),
            QStringLiteral("Delete All"), [this] { deleteAllChats(); });
}

void SettingsView::deleteAllChats() {
    if (m_s.isDeletingChats)
        return;
    launch(runDeleteAllChats());
}

QCoro::Task<> SettingsView::runDeleteAllChats() {
    QPointer<SettingsView> self(this);
    QPointer<AppState> state(&m_state);
    m_s.isDeletingChats = true;
    m_s.deleteChatsErrorMessage.reset();
    changed();
    ChatService* chat = m_state.services().chat ? m_state.services().chat : &ChatService::shared();
    const bool deleted = co_await succeeded(chat->deleteAllConversations());
    // The list is emptied only once the service has deleted the chats.
    if (deleted && state)
        state->clearAllConversations();
    if (!self)
        co_return;
    m_s.isDeletingChats = false;
    if (deleted) {
        changed();
        accept();
        co_return;
    }
    m_s.deleteChatsErrorMessage = QStringLiteral("Couldn't delete your chats. Please try again.");
    changed();
}

void SettingsView::signOut() {
    const int running = m_services.runningAgentRuns ? m_services.runningAgentRuns()
                                                    : CodingSessionStore::shared().runningCount();
    if (running <= 0) {
        reallySignOut();
        return;
    }
    confirm("signOutAlert", QStringLiteral("Sign out?"),
            QStringLiteral("An agent is still working. Signing out stops every agent run and removes your local "
                           "coding sessions from this computer."),
            QStringLiteral("Sign Out"), [this] { reallySignOut(); });
}

void SettingsView::reallySignOut() {
    AppState& state = m_state;
    // The window goes first: signing out takes the dashboard that presents it away.
    accept();
    launch(state.signOut(true));
}

} // namespace quorlai
