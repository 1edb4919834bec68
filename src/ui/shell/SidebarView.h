#pragma once

#include "chat/Conversation.h"
#include "ui/kit/LaterCall.h"
#include "ui/parts/WorkspaceSurface.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace quorlai {

class AppState;
class CodingSessionStore;
class ConversationListModel;
class CreditsCardView;
class ProfilePopoverView;
class RowButton;
class Spinner;
class SymbolView;

// The window's left column: the product header, the Chat/Code switch, the chat history (or the coding
// history on the Code surface), the credits card and the account button with its menu. It keeps only
// view state; the conversations, the selection and the search live in the store.
class SidebarView : public QWidget {
    Q_OBJECT

public:
    // `codingSessions` gives the Code tab its badge (none: no badge). `webBaseURL` is handed to the
    // account menu.
    SidebarView(AppState& state, CodingSessionStore* codingSessions, QString webBaseURL,
                WorkspaceSurface surface, QWidget* parent = nullptr);

    WorkspaceSurface surface() const { return m_surface; }
    void setSurface(WorkspaceSurface surface);
    // The Code surface's content (the coding history), made by `make` the first time the Code surface
    // shows: a start on the Chat surface lays out no history it does not show. A placeholder until then.
    void setCodingHistoryFactory(std::function<QWidget*()> make);

    void startNewChat();
    void selectConversation(const Conversation& conversation);
    // Asks "Delete chat?"; only its Delete button deletes.
    void requestDelete(const Conversation& conversation);
    void confirmDelete(const Conversation& conversation);
    // A refused delete, told next to the list it was asked from.
    void showDeleteFailure(const QString& message);
    const std::optional<Conversation>& conversationPendingDelete() const { return m_pendingDelete; }

    const QString& historySearchText() const { return m_searchText; }
    void setHistorySearchText(const QString& text);

    void toggleProfilePopover();
    ProfilePopoverView* profilePopover() const;
    bool isProfilePopoverShown() const;
    CreditsCardView* creditsCard() const { return m_creditsCard; }
    // The Code tab's accessibility value: the coding sessions' badge as words, empty without one.
    QString codeTabAccessibilityValue() const;
    // Takes the theme's current colours.
    void applyPalette();

Q_SIGNALS:
    void surfaceChanged(quorlai::WorkspaceSurface surface);
    // The account menu asks for one of the dashboard's sheets.
    void sheetRequested(quorlai::DashboardSheet sheet);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setCodingHistoryView(QWidget* view);
    // The height at which the credits card still leaves room for three rows of history.
    int heightForCredits() const;
    // Shows the credits card only while it leaves that room.
    void fitCredits();
    QWidget* buildHeader();
    QWidget* buildTabs();
    void buildChatContent(QWidget* page);
    QWidget* buildAccountButton();
    void runHistorySearch();
    void updateTabs();
    void updateCurrentChatRow();
    void updateHistory();
    void updateCreditsCard();
    void updateAccount();
    void updateClearSearch();
    void updateSearchState();
    void showDeleteConfirmation();

    AppState& m_state;
    QPointer<CodingSessionStore> m_codingSessions;
    QString m_webBaseURL;
    WorkspaceSurface m_surface;
    QString m_searchText;
    std::optional<Conversation> m_pendingDelete;
    QPointer<ProfilePopoverView> m_popover;

    QVBoxLayout* m_column = nullptr;
    QLabel* m_productName = nullptr;
    RowButton* m_tabs[2] = {nullptr, nullptr};
    SymbolView* m_tabIcons[2] = {nullptr, nullptr};
    QLabel* m_tabLabels[2] = {nullptr, nullptr};
    QWidget* m_codeBadge = nullptr;
    QStackedWidget* m_content = nullptr;
    QWidget* m_chatContent = nullptr;
    QWidget* m_codeContent = nullptr;
    std::function<QWidget*()> m_makeCodingHistory;
    RowButton* m_newChat = nullptr;
    QLabel* m_newChatLabel = nullptr;
    SymbolView* m_newChatIcon = nullptr;
    RowButton* m_currentChat = nullptr;
    SymbolView* m_currentChatIcon = nullptr;
    QLabel* m_currentChatLabel = nullptr;
    QWidget* m_searchRow = nullptr;
    QWidget* m_searchField = nullptr;
    SymbolView* m_searchIcon = nullptr;
    QLineEdit* m_searchEdit = nullptr;
    Spinner* m_searchSpinner = nullptr;
    QWidget* m_clearSearch = nullptr;
    QTimer* m_searchDelay = nullptr;
    QLabel* m_noMatch = nullptr;
    QWidget* m_historyHeader = nullptr;
    QLabel* m_historyTitle = nullptr;
    QLabel* m_historyCount = nullptr;
    QListView* m_list = nullptr;
    QWidget* m_listBox = nullptr;
    ConversationListModel* m_model = nullptr;
    QWidget* m_creditsSlot = nullptr;
    CreditsCardView* m_creditsCard = nullptr;
    // A short window keeps the history readable and leaves the credits to the account's pages. The column is
    // measured on a later turn, still before any paint: measured as the card arrived, it held up the lists
    // that the same answer goes on to ask for.
    LaterCall m_fitCredits{this, [this] { fitCredits(); }};
    RowButton* m_account = nullptr;
    QWidget* m_avatar = nullptr;
    QLabel* m_accountName = nullptr;
    QLabel* m_accountPlan = nullptr;
    SymbolView* m_accountMore = nullptr;
};

} // namespace quorlai
