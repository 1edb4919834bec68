#pragma once

#include "app/settings/DataPrivacySettings.h"
#include "app/settings/GeneralSettings.h"
#include "app/settings/MemorySettings.h"
#include "app/settings/NotificationSettings.h"
#include "app/settings/PersonalizationSettings.h"
#include "base/SettingKey.h"
#include "chat/MemoryService.h"
#include "chat/PersonalizationService.h"
#include "chat/UserService.h"
#include "ui/parts/SettingsPage.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace quorlai {

class APIClient;
class AnalyticsService;
class AppLock;
class AppState;
class ChatService;
class SettingsNavigation;
class ThemeManager;

// What the settings window works with besides the store, taken from the application's services.
struct SettingsServices {
    PersonalizationService& personalization;
    MemoryService& memories;
    UserService& user;
    AppLock& appLock;
    AnalyticsService& analytics;
    SettingsNavigation& navigation;
    // How many local agent runs are in progress.
    std::function<int()> runningAgentRuns;
    // Every page the window shows and every section of one, the window's own included.
    std::vector<SettingsPage> pages;
};

// The settings window: a resizable panel (its size kept between openings) with the list of the pages it
// is given on the left and the selected page on the right. It owns the controllers of the account's
// settings the pages show, starts a page's load when it opens, asks the page on show before it goes, and
// hosts the alerts the pages ask for. A new window is built for each opening.
class SettingsView : public QDialog {
    Q_OBJECT

public:
    static constexpr QSize defaultSize{800, 600};
    static constexpr QSize smallestSize{660, 420};
    static constexpr SettingKey<QSize> sizeKey{"settingsWindowSize", defaultSize};

    SettingsView(AppState& state, ThemeManager& theme, SettingsServices services, QWidget* parent = nullptr);
    ~SettingsView() override;

    AppState& appState() const { return m_state; }
    ThemeManager& theme() const { return m_theme; }
    // The id of the tab on show.
    const QString& selectedTab() const { return m_selectedTab; }
    GeneralSettings& general() { return m_general; }
    PersonalizationSettings& personalization() { return m_personalization; }
    MemorySettings& memory() { return m_memory; }
    NotificationSettings& notifications() { return m_notifications; }
    DataPrivacySettings& dataPrivacy() { return m_dataPrivacy; }
    const std::vector<SettingsPage>& pages() const { return m_services.pages; }
    // The ids of the listed pages, in list order.
    QStringList tabs() const;
    // The listed page of that id; none for a section or an unknown id.
    const SettingsPage* page(const QString& id) const;
    // The sections other pages add to the end of the page `id`, built anew.
    std::vector<QWidget*> makeSections(const QString& id);
    // The detail pane's current content: the holder of the page's own content.
    QWidget* tabContent() const { return m_content; }
    // The alert the window shows now, if any.
    QMessageBox* openAlert() const { return m_alert; }

    void selectTab(const QString& id);
    void applyRequestedTab();
    // Shows a page's question as a window-modal alert with Cancel as the default button.
    void ask(SettingsQuestion question);

Q_SIGNALS:
    void selectedTabChanged();

protected:
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildSidebar();
    void refreshSidebar();
    void showTab();
    // Whether the page on show lets itself be left now; when not, it asks the user itself.
    bool mayLeave(SettingsPageWidget::Leaving how);
    QWidget* buildTab(const QString& id);
    void applyPalette();
    // The selected page's load, started, or its reply dropped.
    void startLoad();
    void dropLoad();
    void openAlertBox(QMessageBox* box);

    AppState& m_state;
    ThemeManager& m_theme;
    SettingsServices m_services;
    SettingsNavigation& m_navigation;
    PersonalizationService& m_personalizationService;
    MemoryService& m_memoryService;
    UserService& m_user;
    GeneralSettings m_general;
    PersonalizationSettings m_personalization;
    MemorySettings m_memory;
    NotificationSettings m_notifications;
    DataPrivacySettings m_dataPrivacy;
    // The listed pages in list order.
    std::vector<const SettingsPage*> m_listed;
    QString m_selectedTab;

    QWidget* m_sidebar = nullptr;
    QVBoxLayout* m_sidebarRows = nullptr;
    QScrollArea* m_detail = nullptr;
    QWidget* m_content = nullptr;
    // The page's own content within m_content.
    QPointer<QWidget> m_pageView;
    QPointer<QMessageBox> m_alert;
    bool m_building = false;
};

} // namespace quorlai
