#pragma once

#include "chat/MemoryService.h"
#include "chat/PersonalizationService.h"
#include "chat/UserService.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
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

// What the settings window works with besides the store; a member left empty means the application's
// shared one.
struct SettingsServices {
    APIClient* api = nullptr; // none: the store's client
    AppLock* appLock = nullptr;
    AnalyticsService* analytics = nullptr;
    SettingsNavigation* navigation = nullptr;
    // How many local agent runs are in progress (none: the coding-session store's count).
    std::function<int()> runningAgentRuns;
};

// The editable state of the General, Personalization, Memory, Notifications and Data & Privacy tabs.
struct SettingsState {
    QString selectedTab = QStringLiteral("General");

    bool marketingEmails = true;
    bool isLoadingMarketing = true;
    bool isSavingMarketing = false;
    std::optional<QString> marketingErrorMessage;

    std::optional<ChatPreferences> preferencesLoaded;
    QString displayName;
    QString country;
    QString language;
    std::optional<UnitSystem> unitSystem;
    std::optional<ResponseStyle> responseStyle;
    QString customInstructions;
    bool isLoadingPreferences = true;
    bool isSavingPreferences = false;
    std::optional<QString> preferencesErrorMessage;
    std::optional<QString> preferencesSavedMessage;

    std::vector<Memory> memories;
    qint64 memoryLimit = 25;
    bool memoryEnabled = true;
    bool isSavingMemoryEnabled = false;
    QString newMemory;
    bool isLoadingMemories = true;
    bool isSavingMemory = false;
    std::optional<QString> memoryErrorMessage;
    std::optional<QString> memoryNoticeMessage;

    std::optional<QString> appLockError;
    bool isConfirmingAppLockOff = false;

    bool isDeletingChats = false;
    std::optional<QString> deleteChatsErrorMessage;

    bool isMemoryFull() const { return qint64(memories.size()) >= memoryLimit; }
};

// The settings window: a resizable panel (its size kept between openings) with the tab list on the left and the selected tab on the
// right. It holds the tabs' state, loads it, saves the switches and forms, and hosts the alerts. A new
// window is built for each opening.
class SettingsView : public QDialog {
    Q_OBJECT

public:
    struct TabGroup {
        std::optional<QString> heading;
        QStringList tabs;
    };
    static const std::vector<TabGroup>& tabGroups();
    static const QStringList& allTabs();
    static QString tabIcon(const QString& title);

    static constexpr QSize defaultSize{800, 600};
    static constexpr QSize smallestSize{660, 420};
    static inline const QString sizeKey = QStringLiteral("settingsWindowSize");

    SettingsView(AppState& state, ThemeManager& theme, SettingsServices services = {}, QWidget* parent = nullptr);
    ~SettingsView() override;

    AppState& appState() const { return m_state; }
    ThemeManager& theme() const { return m_theme; }
    AppLock& appLock() const { return *m_appLock; }
    AnalyticsService& analytics() const { return *m_analytics; }
    const SettingsState& state() const { return m_s; }
    // The detail pane's current content.
    QWidget* tabContent() const { return m_content; }
    // The alert the window shows now, if any.
    QMessageBox* openAlert() const { return m_alert; }

    void selectTab(const QString& title);
    void applyRequestedTab();

    // Personalization.
    void setDisplayName(const QString& value);
    void setCountry(const QString& value);
    void setLanguage(const QString& value);
    void setUnitSystem(std::optional<UnitSystem> value);
    void setResponseStyle(std::optional<ResponseStyle> value);
    void setCustomInstructions(const QString& value);
    bool preferencesChanged() const;
    // Whether the form differs from `loaded`.
    bool preferencesDiffer(const ChatPreferences& loaded) const;
    void savePreferences();
    void applyLoadedPreferences(const ChatPreferences& preferences);

    // Memory.
    void setMemoryEnabled(bool enabled);
    void setNewMemory(const QString& value);
    void saveMemory();
    void forgetMemory(const Memory& memory);
    void confirmForgetAllMemories();
    void forgetAllMemories();
    QString forgetAllMessage() const;

    // Notifications.
    void setMarketingEmails(bool wanted);

    // General.
    bool isAppLockEnabled() const;
    void setAppLockEnabled(bool enabled);

    // Data & Privacy.
    void setAnalyticsConsent(bool granted);
    void confirmDeleteAllChats();
    void deleteAllChats();
    void signOut();

Q_SIGNALS:
    void stateChanged();
    void selectedTabChanged();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildSidebar();
    void refreshSidebar();
    void showTab();
    // Whether the tab on show lets itself be replaced now; when not, it asks the user itself.
    bool currentTabMayClose();
    QWidget* buildTab(const QString& title);
    void applyPalette();
    void changed();
    void loadForSelectedTab();
    void openAlertBox(QMessageBox* box);
    // A window-modal question with Cancel (the default) and a confirming button.
    void confirm(const char* objectName, const QString& title, const QString& message, const QString& confirmTitle,
                 std::function<void()> onConfirm, QMessageBox::Icon icon = QMessageBox::Warning,
                 const QString& cancelTitle = QStringLiteral("Cancel"), std::function<void()> onCancel = {});

    QCoro::Task<> loadMarketingPreference();
    QCoro::Task<> loadPreferences();
    QCoro::Task<> loadMemories();
    QCoro::Task<> runSavePreferences();
    QCoro::Task<> saveMarketingEmails(bool wanted, bool previous);
    QCoro::Task<> saveMemoryEnabled(bool wanted, bool previous);
    QCoro::Task<> runSaveMemory(QString content);
    QCoro::Task<> runForgetMemory(Memory memory, qsizetype index, std::optional<qint64> nextId);
    QCoro::Task<> runForgetAllMemories();
    QCoro::Task<> runDeleteAllChats();
    QCoro::Task<> switchAppLockOff();
    void finishPreferencesLoad(const ChatPreferences& loaded);
    void askToReplaceEdits(const ChatPreferences& loaded);
    void reallySignOut();

    AppState& m_state;
    ThemeManager& m_theme;
    SettingsServices m_services;
    AppLock* m_appLock;
    AnalyticsService* m_analytics;
    SettingsNavigation* m_navigation;
    APIClient& m_api;
    PersonalizationService m_personalization;
    MemoryService m_memory;
    UserService m_user;
    SettingsState m_s;

    // Replies of a load the window no longer waits for are dropped.
    quint64 m_preferencesLoadGeneration = 0;
    quint64 m_memoriesLoadGeneration = 0;
    // Bumped when a save starts, so a load begun before it cannot bring older values back.
    quint64 m_preferencesSaveGeneration = 0;
    quint64 m_memorySwitchGeneration = 0;

    QWidget* m_sidebar = nullptr;
    QVBoxLayout* m_sidebarRows = nullptr;
    QScrollArea* m_detail = nullptr;
    QWidget* m_content = nullptr;
    QPointer<QMessageBox> m_alert;
    bool m_building = false;
};

} // namespace quorlai
