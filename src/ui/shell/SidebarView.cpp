/*
 * Builds the workspace's left column: header, chat and code tabs, one stacked page for each tab, a
 * credits card and the account button. State flows one way. Clicks and typing call into the
 * ChatList held by the app state, its change signals come back to the update functions, and those
 * read the store again and reset labels, colours and visibility. The history list follows the same
 * path: its model holds a copy of the store's rows and its delegate paints them. The widgets must
 * all exist before the signals are connected and the first palette is applied, since the update
 * functions use them without null checks.
 */
#include "ui/shell/SidebarView.h"

#include "agent/session/CodingSessionStore.h"
#include "app/AccountSession.h"
#include "app/AppState.h"
#include "app/ChatList.h"
#include "app/ChatViewModel.h"
#include "base/Launch.h"
#include "base/Text.h"
#include "render/Symbols.h"
#include "start/FieldBorder.h"
#include "ui/agent/AgentStatusBadgeView.h"
#include "ui/kit/Alert.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/ShellStyle.h"
#include "ui/kit/SymbolView.h"
#include "ui/shell/CreditsCardView.h"
#include "ui/shell/ProfilePopoverView.h"

#include <QAbstractListModel>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

namespace quorlai {

// The rows of the history list: the store's conversations or search results, in the store's order.
class ConversationListModel : public QAbstractListModel {
public:
    // Selection is a role of the model because the store owns it. The view itself is set to
    // NoSelection, so the delegate learns from this role which row to fill.
    enum Role { SelectedRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    // The reset makes the view forget its current index and lay all rows out again. The selected
    // id is kept separately and survives it, though updateHistory sets it again right after.
    void setConversations(std::vector<Conversation> list) {
        beginResetModel();
        m_list = std::move(list);
        endResetModel();
    }
    // Announces the whole range, because both the row that loses the selection and the one that
    // gains it must repaint. With no rows, the last index would be built from row -1, so nothing
    // is sent.
    void setSelectedId(std::optional<QString> id) {
        m_selected = std::move(id);
        if (!m_list.empty())
            Q_EMIT dataChanged(index(0), index(int(m_list.size()) - 1), {SelectedRole});
    }
    // Does no range check: the row must come from a valid index of this model, as it does in
    // data() and in the list's click and menu handlers.
    const Conversation& at(int row) const { return m_list[std::size_t(row)]; }

    // A valid parent means a question about a row's children, and a flat list has none.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_list.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= int(m_list.size()))
            return {};
        const Conversation& conversation = at(index.row());
        switch (role) {
        case Qt::DisplayRole:
            return conversation.displayTitle();
        case Qt::AccessibleTextRole:
            return QStringLiteral("Conversation: ") + conversation.displayTitle();
        case SelectedRole:
            // Compares an optional with an id: while nothing is selected the optional is empty and
            // equals no id, so each row answers false.
            return m_selected == conversation.id;
        default:
            return {};
        }
    }

private:
    std::vector<Conversation> m_list;
    std::optional<QString> m_selected;
};

namespace {

// Row height and gap are added up in two places, the delegate's size hint and heightForCredits.
// One row therefore takes 40 + 8 = 48 pixels in both.
constexpr int rowHeight = 40;
constexpr int rowGap = 8;

// One conversation row: the message symbol and the title on one line, filled by its selection.
class ConversationRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The gap is part of the row, since the list view is given no spacing of its own. A click in
    // the gap therefore still opens the conversation above it.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), rowHeight + rowGap};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const ThemePalette& palette = ThemeManager::currentPalette();
        const bool selected = index.data(ConversationListModel::SelectedRole).toBool();
        const bool hovered = option.state & QStyle::State_MouseOver;
        // The view paints all its rows with one painter, so the pen, font and render hint set here
        // must be undone by the restore at the end.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // Leaves the lowest 8 of the row's 48 pixels unpainted, which is what shows as the gap
        // between two rows.
        const QRectF box = QRectF(option.rect).adjusted(0, 0, 0, -rowGap);
        QColor fill = selected ? palette.accent : withOpacity(palette.accent, hovered ? 0.16 : 0.1);
        p->fillPath(roundedPath(box, 8), fill);
        const QColor ink = selected ? QColor(Qt::white) : palette.textSecondary;
        const qreal icon = 14;
        p->drawImage(QRectF(box.left() + 12, box.center().y() - icon / 2, icon, icon),
                     Symbols::image(QStringLiteral("message"), ink, icon));
        p->setPen(ink);
        const QFont font = interFont(AppFontWeights::regular, 13);
        p->setFont(font);
        // The text starts after the left padding, the icon and a space, 12 + 14 + 8 = 34 pixels
        // in, and ends 12 before the right edge. A box 288 wide leaves 242 for the title, and a
        // longer title ends in an ellipsis.
        const QRectF text = box.adjusted(12 + icon + 8, 0, -12, 0);
        const QString title = QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(),
                                                            Qt::ElideRight, int(text.width()));
        p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, title);
        p->restore();
    }
};

// No badge gives no words, so the code tab's description is cleared when a badge goes away.
QString badgeWords(std::optional<AgentStatusBadge> badge) {
    return badge ? AgentStatusBadgeView::accessibilityLabel(*badge) : QString();
}

// A coding session's badge as a small dot, in the badge view's colours.
class BadgeDot : public QWidget {
public:
    explicit BadgeDot(QWidget* parent) : QWidget(parent) { setFixedSize(12, 12); }
    // Hiding the dot, rather than painting nothing, lets the tab's layout take back its space and
    // keep the icon and label centred.
    void setBadge(std::optional<AgentStatusBadge> badge) {
        m_badge = badge;
        setVisible(badge.has_value());
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Guards the dereference below, should a paint arrive while there is no badge.
        if (!m_badge)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 1.5));
        p.setBrush(AgentStatusBadgeView::color(*m_badge));
        // The inset keeps the outline inside the widget: the ellipse is 10 across and half of the
        // 1.5 pen falls outside it on each side, 11.5 in all, within the fixed 12.
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }

private:
    std::optional<AgentStatusBadge> m_badge;
};

// The product mark: a rounded accent square with a white "Q".
class SidebarLogo : public QWidget {
public:
    explicit SidebarLogo(QWidget* parent) : QWidget(parent) {
        setFixedSize(28, 28);
        setAccessibleName(QStringLiteral("QuorlAI"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemePalette& palette = ThemeManager::currentPalette();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient fill(0, 0, width(), height());
        fill.setColorAt(0, palette.accent.lighter(118));
        fill.setColorAt(1, palette.accent.darker(112));
        p.fillPath(roundedPath(QRectF(rect()), 4), fill);
        p.setPen(Qt::white);
        p.setFont(AppFonts::font(AppFonts::Family::plusJakartaSans, AppFonts::Weight::bold, 17));
        // Raising the top edge by 1 moves the centre of the box from 14 to 13.5, so the letter
        // sits slightly higher.
        p.drawText(QRectF(rect()).adjusted(0, -1, 0, 0), Qt::AlignCenter, QStringLiteral("Q"));
    }
};

// Margins around a widget, as the layout's insets of one part of the column.
QWidget* inset(QWidget* child, int left, int top, int right, int bottom, QWidget* parent) {
    // The layout makes the box the child's parent. To hide a part together with its margins,
    // callers hide the box: updateHistory does so for the search row and, through parentWidget(),
    // for the no-match line.
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    layout->addWidget(child);
    return box;
}

} // namespace

// The order matters: build the widgets, connect the signals, then fill everything once by hand,
// because the signals tell only of later changes. The coding session store may be null, and the
// code tab then shows no badge.
SidebarView::SidebarView(AppState& state, CodingSessionStore* codingSessions, QString webBaseURL,
                         WorkspaceSurface surface, QWidget* parent)
    : QWidget(parent), m_state(state), m_codingSessions(codingSessions), m_webBaseURL(std::move(webBaseURL)),
      m_surface(surface) {
    setObjectName(QStringLiteral("sidebar"));
    setMinimumWidth(280);
    setMaximumWidth(320);
    setAutoFillBackground(true);

    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_column->addWidget(buildHeader());
    m_column->addWidget(new Divider(this));
    m_column->addWidget(buildTabs());
    m_column->addWidget(new Divider(this));

    m_content = new QStackedWidget(this);
    // The first page shows as it joins the stack, and a full one would be laid out whole then, at a size it
    // never has: it joins empty and fills after.
    m_chatContent = new QWidget(this);
    m_content->addWidget(m_chatContent);
    buildChatContent(m_chatContent);
    m_codeContent = new QWidget(this);
    m_codeContent->setObjectName(QStringLiteral("codingHistoryPlaceholder"));
    m_content->addWidget(m_codeContent);
    // The stretch gives all spare height to the pages, so the header and tabs stay at the top and
    // the credits and account at the bottom.
    m_column->addWidget(m_content, 1);

    m_creditsSlot = new QWidget(this);
    auto* creditsLayout = new QVBoxLayout(m_creditsSlot);
    creditsLayout->setContentsMargins(16, 0, 16, 12);
    m_column->addWidget(m_creditsSlot);
    m_column->addWidget(new Divider(this));
    m_column->addWidget(buildAccountButton());

    // A single shot that runHistorySearch starts again at each change of the text, so a burst of
    // typing leads to one search, 300 ms after the last change.
    m_searchDelay = new QTimer(this);
    m_searchDelay->setSingleShot(true);
    m_searchDelay->setInterval(300);
    connect(m_searchDelay, &QTimer::timeout, this, [this] {
        // The text stayed the same for 0.3 s: the store trims it and drops overtaken replies itself.
        if (m_surface == WorkspaceSurface::chat)
            launch(m_state.chats().searchHistory(m_searchText));
    });

    connect(&m_state.chats(), &ChatList::conversationsChanged, this, &SidebarView::updateHistory);
    connect(&m_state.chats(), &ChatList::historySearchResultsChanged, this, &SidebarView::updateHistory);
    connect(&m_state.chats(), &ChatList::isSearchingHistoryChanged, this, &SidebarView::updateSearchState);
    // A new selection changes no rows, so the model is told just the id. That avoids a reset, and
    // the list keeps its scroll position.
    connect(&m_state.chats(), &ChatList::selectedConversationIdChanged, this, [this] {
        m_model->setSelectedId(m_state.chats().selectedConversationId());
        updateCurrentChatRow();
    });
    connect(&m_state.chats(), &ChatList::isNewChatPendingChanged, this, &SidebarView::updateCurrentChatRow);
    connect(&m_state.account(), &AccountSession::currentUserChanged, this, [this] {
        updateCreditsCard();
        updateAccount();
    });
    if (m_codingSessions)
        connect(m_codingSessions.data(), &CodingSessionStore::badgeChanged, this, &SidebarView::updateTabs);

    m_content->setCurrentWidget(m_surface == WorkspaceSurface::chat ? m_chatContent : m_codeContent);
    // Also brings the tabs and the current chat row up to date, as applyPalette ends by calling
    // their update functions. No credits card exists yet at this point, which applyPalette allows
    // for.
    applyPalette();
    m_model->setSelectedId(m_state.chats().selectedConversationId());
    updateHistory();
    updateCreditsCard();
    updateAccount();
    // A sidebar that starts on the code tab asks for no history here. The request then comes from
    // setSurface when the chat tab is first chosen.
    if (m_surface == WorkspaceSurface::chat)
        runHistorySearch();
}

QWidget* SidebarView::buildHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    // The right margin keeps the name clear of the dashboard's sidebar toggle, which sits in this row.
    row->setContentsMargins(16, 16, 44, 12);
    row->setSpacing(12);
    row->addWidget(new SidebarLogo(header));
    m_productName =
        plainTextLabel(QStringLiteral("QuorlAI"), interFont(AppFontWeights::semibold, 16), header);
    row->addWidget(m_productName, 1);
    return header;
}

QWidget* SidebarView::buildTabs() {
    auto* tabs = new QWidget(this);
    auto* row = new QHBoxLayout(tabs);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(4);
    for (WorkspaceSurface surface : allWorkspaceSurfaces()) {
        // Chat is 0 and code is 1 in the tab, icon and label arrays. updateTabs works out the same
        // indices and also uses 1 directly for the code tab, so the mapping must change in all
        // these places together.
        const int i = surface == WorkspaceSurface::chat ? 0 : 1;
        auto* tab = new RowButton(tabs);
        const QString title =
            surface == WorkspaceSurface::chat ? QStringLiteral("Chat") : QStringLiteral("Code");
        tab->setObjectName(surface == WorkspaceSurface::chat ? QStringLiteral("chatTab")
                                                             : QStringLiteral("codeTab"));
        tab->setAccessibleName(title);
        tab->setCheckable(true);
        tab->setCornerRadius(8);
        tab->row()->setContentsMargins(10, 8, 10, 8);
        tab->row()->setSpacing(6);
        // This stretch and the one after the contents centre the icon, label and badge in the tab.
        tab->row()->addStretch(1);
        // The invalid colour is a placeholder: updateTabs sets the real one, which depends on
        // whether the tab is selected. The other symbols built with QColor() get theirs from
        // applyPalette or updateCurrentChatRow.
        m_tabIcons[i] = new SymbolView(surface == WorkspaceSurface::chat
                                           ? QStringLiteral("bubble.left.and.bubble.right")
                                           : QStringLiteral("chevron.left.forwardslash.chevron.right"),
                                       14, QColor(), tab);
        tab->add(m_tabIcons[i]);
        m_tabLabels[i] = plainTextLabel(title, interFont(AppFontWeights::medium, 13), tab);
        tab->add(m_tabLabels[i]);
        if (surface == WorkspaceSurface::code) {
            auto* dot = new BadgeDot(tab);
            dot->setObjectName(QStringLiteral("codeTabBadge"));
            dot->setVisible(false);
            // Kept through a base pointer, since BadgeDot is local to this source file. updateTabs
            // casts it back, so nothing but a BadgeDot may be stored here.
            m_codeBadge = dot;
            tab->add(dot);
        }
        tab->row()->addStretch(1);
        // A checkable button flips its own state on each click. For the tab already selected,
        // setSurface returns early and would leave it flipped, which the second call puts right.
        connect(tab, &QAbstractButton::clicked, this, [this, surface] {
            setSurface(surface);
            updateTabs(); // a click on the selected tab must not leave it unchecked
        });
        m_tabs[i] = tab;
        row->addWidget(tab, 1);
    }
    return tabs;
}

// Adds the parts from top to bottom in the order they are created. It must run before anything
// calls updateHistory or applyPalette, because it also creates the model, the list and the search
// widgets those use.
void SidebarView::buildChatContent(QWidget* page) {
    page->setObjectName(QStringLiteral("chatHistory"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_newChat = new RowButton(page);
    m_newChat->setObjectName(QStringLiteral("newChatButton"));
    m_newChat->setAccessibleName(QStringLiteral("New chat"));
    m_newChat->setCornerRadius(12);
    m_newChatIcon = new SymbolView(QStringLiteral("plus"), 15, QColor(), m_newChat);
    m_newChat->add(m_newChatIcon);
    m_newChatLabel =
        plainTextLabel(QStringLiteral("New chat"), interFont(AppFontWeights::medium, 13), m_newChat);
    m_newChat->add(m_newChatLabel, 1);
    connect(m_newChat, &QAbstractButton::clicked, this, &SidebarView::startNewChat);
    column->addWidget(inset(m_newChat, 16, 20, 16, 0, page));

    m_currentChat = new RowButton(page);
    m_currentChat->setObjectName(QStringLiteral("currentChatRow"));
    m_currentChat->setAccessibleName(QStringLiteral("Chat"));
    m_currentChat->setCornerRadius(8);
    m_currentChatIcon = new SymbolView(QStringLiteral("bubble.left"), 15, QColor(), m_currentChat);
    m_currentChat->add(m_currentChatIcon);
    m_currentChatLabel =
        plainTextLabel(QStringLiteral("Chat"), interFont(AppFontWeights::medium, 13), m_currentChat);
    m_currentChat->add(m_currentChatLabel, 1);
    m_currentChat->setCheckable(true);
    // The click has already flipped the checked state, and starting a new chat while one is
    // current may change nothing in the store. The explicit update sets the row back to what the
    // store says.
    connect(m_currentChat, &QAbstractButton::clicked, this, [this] {
        startNewChat();
        updateCurrentChatRow();
    });
    column->addWidget(inset(m_currentChat, 16, 12, 16, 0, page));

    // The search field.
    m_searchField = new RoundedBox(8, page);
    m_searchField->setObjectName(QStringLiteral("historySearchField"));
    auto* field = new QHBoxLayout(m_searchField);
    field->setContentsMargins(12, 8, 12, 8);
    field->setSpacing(8);
    m_searchIcon = new SymbolView(QStringLiteral("magnifyingglass"), 14, QColor(), m_searchField);
    m_searchIcon->setAccessibleName(QString());
    field->addWidget(m_searchIcon);
    m_searchEdit = new QLineEdit(m_searchField);
    m_searchEdit->setObjectName(QStringLiteral("historySearch"));
    m_searchEdit->setPlaceholderText(QStringLiteral("Search chats"));
    m_searchEdit->setAccessibleName(QStringLiteral("Search chats"));
    m_searchEdit->setFrame(false);
    m_searchEdit->setFont(interFont(AppFontWeights::regular, 13));
    m_searchEdit->setAttribute(Qt::WA_MacShowFocusRect, false);
    field->addWidget(m_searchEdit, 1);
    m_searchSpinner = new Spinner(12, m_searchField);
    m_searchSpinner->setObjectName(QStringLiteral("historySearchSpinner"));
    m_searchSpinner->setVisible(false);
    field->addWidget(m_searchSpinner);
    auto* clear = new QToolButton(m_searchField);
    clear->setObjectName(QStringLiteral("clearSearchButton"));
    clear->setAccessibleName(QStringLiteral("Clear search"));
    clear->setToolTip(QStringLiteral("Clear search"));
    clear->setAutoRaise(true);
    clear->setCursor(Qt::PointingHandCursor);
    clear->setIconSize(QSize(14, 14));
    // The button can be reached with Tab but takes no focus on a click, so after clearing the text
    // with the mouse the user can go on typing in the field.
    clear->setFocusPolicy(Qt::TabFocus);
    clear->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
    clear->setVisible(false);
    m_clearSearch = clear;
    field->addWidget(clear);
    connect(clear, &QToolButton::clicked, this, [this] { setHistorySearchText(QString()); });
    connect(m_searchEdit, &QLineEdit::textChanged, this, &SidebarView::setHistorySearchText);
    // With WidgetShortcut, Escape clears the search just while the field itself has the focus.
    // Elsewhere in the window the key keeps its other uses.
    auto* escape =
        new QShortcut(QKeySequence(Qt::Key_Escape), m_searchEdit, nullptr, nullptr, Qt::WidgetShortcut);
    connect(escape, &QShortcut::activated, this, [this] { setHistorySearchText(QString()); });
    m_searchRow = inset(m_searchField, 16, 16, 16, 0, page);
    column->addWidget(m_searchRow);

    m_noMatch = plainTextLabel(QString(), interFont(AppFontWeights::regular, 12), page);
    m_noMatch->setObjectName(QStringLiteral("historyNoMatch"));
    m_noMatch->setWordWrap(true);
    column->addWidget(inset(m_noMatch, 16, 12, 16, 0, page));

    m_historyHeader = new QWidget(page);
    m_historyHeader->setObjectName(QStringLiteral("historyHeader"));
    auto* header = new QHBoxLayout(m_historyHeader);
    header->setContentsMargins(16, 16, 16, 8);
    QFont headerFont = interFont(AppFontWeights::semibold, 11);
    headerFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    m_historyTitle = plainTextLabel(QStringLiteral("HISTORY"), headerFont, m_historyHeader);
    m_historyCount = plainTextLabel(QString(), interFont(AppFontWeights::medium, 11), m_historyHeader);
    m_historyCount->setObjectName(QStringLiteral("historyCount"));
    header->addWidget(m_historyTitle);
    header->addStretch(1);
    header->addWidget(m_historyCount);
    column->addWidget(m_historyHeader);

    // The model belongs to the sidebar and the delegate to the list, as setModel and
    // setItemDelegate take no ownership.
    m_model = new ConversationListModel(this);
    m_list = new QListView(page);
    m_list->setObjectName(QStringLiteral("historyList"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new ConversationRowDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the view measure one row and use that size for all, which holds because the delegate
    // gives each row the same height.
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // Neither the viewport nor the list paints a background, so the sidebar's own shows between
    // the rows.
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    // Shared by clicked and activated. Where the platform activates items on a single click, one
    // click sends both signals, and the same conversation is simply selected twice.
    const auto open = [this](const QModelIndex& index) {
        if (index.isValid())
            selectConversation(m_model->at(index.row()));
    };
    connect(m_list, &QListView::clicked, this, open);
    // Return on the focused row, for keyboard and screen-reader users.
    connect(m_list, &QListView::activated, this, open);
    connect(m_list, &QListView::customContextMenuRequested, this, [this](const QPoint& at) {
        // The position is in viewport coordinates, which is what indexAt expects and why the
        // viewport maps it to the screen below. A click under the last row finds no index and
        // opens no menu.
        const QModelIndex index = m_list->indexAt(at);
        if (!index.isValid())
            return;
        // A copy, because the menu stays open while the store can send a new list. A reference or
        // a row number could then point at another conversation, or at none.
        const Conversation conversation = m_model->at(index.row());
        // Shown, not run in a loop of its own: a sign-out or the lock can delete the sidebar meanwhile.
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("conversationMenu"));
        // Each right-click makes a new menu. Without this attribute the closed ones would pile up
        // as children of the sidebar.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        QAction* remove =
            menu->addAction(QIcon(QPixmap::fromImage(Symbols::image(
                                QStringLiteral("trash"), ThemeManager::currentPalette().error, 14))),
                            QStringLiteral("Delete"));
        remove->setObjectName(QStringLiteral("deleteConversationAction"));
        connect(remove, &QAction::triggered, this, [this, conversation] { requestDelete(conversation); });
        menu->popup(m_list->viewport()->mapToGlobal(at));
    });
    m_listBox = inset(m_list, 16, 0, 16, 8, page);
    column->addWidget(m_listBox, 1);
}

QWidget* SidebarView::buildAccountButton() {
    m_account = new RowButton(this);
    m_account->setObjectName(QStringLiteral("accountButton"));
    m_account->setAccessibleName(QStringLiteral("Account menu"));
    m_account->setToolTip(QStringLiteral("Account menu"));
    m_account->row()->setSpacing(12);
    m_account->setCornerRadius(10);
    auto* avatar = new AvatarView(QStringLiteral("?"), 32, QColor(), 13, m_account);
    avatar->setObjectName(QStringLiteral("accountAvatar"));
    m_avatar = avatar;
    m_account->add(avatar);
    auto* lines = new QWidget(m_account);
    auto* column = new QVBoxLayout(lines);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_accountName = plainTextLabel(QString(), interFont(AppFontWeights::medium, 13), lines);
    m_accountName->setObjectName(QStringLiteral("accountName"));
    m_accountPlan = plainTextLabel(QString(), interFont(AppFontWeights::regular, 11), lines);
    m_accountPlan->setObjectName(QStringLiteral("accountPlan"));
    for (QLabel* line : {m_accountName, m_accountPlan}) {
        // Ignored keeps a long name or address from adding to the minimum width of the column. The
        // label gets the width that is left and cuts off the rest.
        line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        column->addWidget(line);
    }
    m_account->add(lines, 1);
    m_accountMore = new SymbolView(QStringLiteral("ellipsis"), 15, QColor(), m_account);
    m_account->add(m_accountMore);
    connect(m_account, &QAbstractButton::clicked, this, &SidebarView::toggleProfilePopover);
    return inset(m_account, 8, 8, 8, 8, this);
}

// Sets m_surface first, since updateTabs and the search timer read it. A waiting coding history is
// built before the page is switched, so the stack goes straight to the real view and the
// placeholder is not shown.
void SidebarView::setSurface(WorkspaceSurface surface) {
    if (surface == m_surface)
        return;
    m_surface = surface;
    // The exchange empties the stored factory before calling it, so each factory given builds at
    // most one view, on the first switch to the code tab.
    if (surface == WorkspaceSurface::code && m_makeCodingHistory)
        setCodingHistoryView(std::exchange(m_makeCodingHistory, nullptr)());
    m_content->setCurrentWidget(surface == WorkspaceSurface::chat ? m_chatContent : m_codeContent);
    updateTabs();
    if (surface == WorkspaceSurface::chat)
        runHistorySearch(); // the field comes back on screen with the text it kept
    else
        m_searchDelay->stop();
    Q_EMIT surfaceChanged(surface);
}

// Delays building the coding history until it is needed: at once if the code tab is already open,
// otherwise at the next switch to it. A second factory given before that replaces the first.
void SidebarView::setCodingHistoryFactory(std::function<QWidget*()> make) {
    if (m_surface == WorkspaceSurface::code)
        setCodingHistoryView(make());
    else
        m_makeCodingHistory = std::move(make);
}

// Drops a waiting factory, so a later switch to the code tab can't replace the view set here. The
// stack takes ownership of the new view, and the old page is deleted once control is back in the
// event loop.
void SidebarView::setCodingHistoryView(QWidget* view) {
    m_makeCodingHistory = nullptr;
    // Must be read before the removal: taking out the current page makes the stack show another
    // one, and the answer would be lost.
    const bool shown = m_content->currentWidget() == m_codeContent;
    m_content->removeWidget(m_codeContent);
    m_codeContent->deleteLater();
    m_codeContent = view;
    m_content->addWidget(view);
    if (shown)
        m_content->setCurrentWidget(view);
}

void SidebarView::startNewChat() {
    m_state.chats().startNewChat();
}

// Clears the pending new chat as well as setting the id. updateCurrentChatRow highlights the
// "Chat" row while a new chat is pending, even with a conversation selected, so without this two
// rows would look selected.
void SidebarView::selectConversation(const Conversation& conversation) {
    m_state.chats().setIsNewChatPending(false);
    m_state.chats().setSelectedConversationId(conversation.id);
}

void SidebarView::requestDelete(const Conversation& conversation) {
    m_pendingDelete = conversation;
    showDeleteConfirmation();
}

// Needs m_pendingDelete to be set, as requestDelete does just before calling it: the value is
// dereferenced without a check.
void SidebarView::showDeleteConfirmation() {
    QMessageBox* alert = makeAlert(this, QMessageBox::Warning, QStringLiteral("Delete chat?"),
                                   QStringLiteral("This conversation will be permanently deleted."));
    alert->setObjectName(QStringLiteral("deleteChatAlert"));
    QPushButton* cancel = alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* remove = alert->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    cancel->setObjectName(QStringLiteral("cancelDeleteButton"));
    remove->setObjectName(QStringLiteral("confirmDeleteButton"));
    // Return never deletes.
    remove->setAutoDefault(false);
    remove->setDefault(false);
    cancel->setAutoDefault(true);
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    // The handler works on its own copy, so the conversation deleted is the one this alert asked
    // about, even if m_pendingDelete has changed by the time it is answered.
    const Conversation presented = *m_pendingDelete;
    QPointer<SidebarView> self(this);
    connect(alert, &QMessageBox::finished, this, [self, alert, remove, presented] {
        if (!self)
            return;
        // Deletion depends on this exact button. Cancel, Escape and closing the alert all end in
        // the other branch, which just forgets the request.
        if (alert->clickedButton() == remove)
            self->confirmDelete(presented);
        else
            self->m_pendingDelete.reset();
    });
    // Returns at once and leaves the answer to the finished handler, so nothing placed after this
    // call can count on it.
    alert->open();
}

// The coroutine's lambda captures nothing and takes its values as parameters, which are copied
// into the coroutine frame. Captures would live in the temporary lambda object and be gone after
// the first suspension. The app state and the sidebar travel as QPointers, because either can be
// deleted during the wait.
void SidebarView::confirmDelete(const Conversation& conversation) {
    m_pendingDelete.reset();
    // Belongs to no view: the deletion completes even when the sidebar goes. A refusal is told here,
    // where the user asked for it.
    launch([](QPointer<AppState> state, QPointer<SidebarView> self, QString id) -> QCoro::Task<> {
        if (!state)
            co_return;
        const std::optional<QString> failure = co_await ChatViewModel::deleteInStore(*state, id);
        // The pointer is tested after the co_await, since that is when the sidebar may have gone.
        // The failure then goes unshown, but the deletion has already been attempted.
        if (failure && self)
            self->showDeleteFailure(*failure);
    }(&m_state, this, conversation.id));
}

void SidebarView::showDeleteFailure(const QString& message) {
    QMessageBox* alert =
        makeAlert(this, QMessageBox::Warning, QStringLiteral("Could not delete chat"), message);
    alert->setObjectName(QStringLiteral("deleteChatFailedAlert"));
    alert->addButton(QMessageBox::Ok);
    alert->open();
}

// Both typing and code that sets the text come through here. Clearing "abc" from the button finds
// a different text in the field and sets it. That calls this function again through textChanged,
// and the inner call stores the empty text and searches. The outer call then finds the text
// already stored and returns, so the work is done once.
void SidebarView::setHistorySearchText(const QString& text) {
    if (m_searchEdit->text() != text)
        m_searchEdit->setText(text); // comes back here through textChanged
    if (text == m_searchText)
        return;
    m_searchText = text;
    updateHistory();
    runHistorySearch();
}

// Blank text goes to the store at once as an empty query, with no delay. Other text waits for the
// timer, and stopping it first means an earlier, overtaken text is not searched for.
void SidebarView::runHistorySearch() {
    m_searchDelay->stop();
    if (text::trimmed(m_searchText).isEmpty()) {
        launch(m_state.chats().searchHistory(QString()));
        return;
    }
    m_searchDelay->start();
}

// The button opens and closes the popover. Each opening builds a new one, and its callback holds a
// QPointer, so a sheet chosen after the sidebar has gone does nothing.
void SidebarView::toggleProfilePopover() {
    if (m_popover && m_popover->isVisible()) {
        m_popover->close();
        return;
    }
    QPointer<SidebarView> self(this);
    auto* popover = new ProfilePopoverView(
        m_state,
        [self](DashboardSheet sheet) {
            if (self)
                Q_EMIT self->sheetRequested(sheet);
        },
        this, m_webBaseURL, this);
    m_popover = popover;
    popover->popUpUnder(m_account);
}

ProfilePopoverView* SidebarView::profilePopover() const {
    return m_popover;
}

bool SidebarView::isProfilePopoverShown() const {
    return m_popover && m_popover->isVisible();
}

QString SidebarView::codeTabAccessibilityValue() const {
    return m_codingSessions ? badgeWords(m_codingSessions->badge()) : QString();
}

// Called at construction and needed again after a change of theme, because widgets such as the
// symbols and labels hold the colours they were given. Colours that depend on a selection are left
// to updateTabs and updateCurrentChatRow.
void SidebarView::applyPalette() {
    const ThemePalette& palette = ThemeManager::currentPalette();
    // Starts from the present palette so that the roles not set below keep their values.
    QPalette p = this->palette();
    p.setColor(QPalette::Window, palette.backgroundSecondary);
    p.setColor(QPalette::Base, palette.backgroundSecondary);
    p.setColor(QPalette::WindowText, palette.textPrimary);
    p.setColor(QPalette::Text, palette.textPrimary);
    p.setColor(QPalette::PlaceholderText, palette.textSecondary);
    setPalette(p);
    setTextColor(m_productName, palette.textPrimary);
    m_newChat->setFill(palette.controlBackground);
    m_newChat->setOutline(palette.borderSecondary, 0.5);
    m_newChat->setHoverColor(withOpacity(palette.textPrimary, 0.04));
    m_newChatIcon->setColor(palette.textPrimary);
    setTextColor(m_newChatLabel, palette.textPrimary);
    m_searchIcon->setColor(palette.textSecondary);
    m_searchSpinner->setColor(palette.textSecondary);
    // Drawn again when it next shows (updateClearSearch).
    static_cast<QToolButton*>(m_clearSearch)->setIcon(QIcon());
    updateClearSearch();
    static_cast<RoundedBox*>(m_searchField)->setFill(palette.backgroundSecondary);
    static_cast<RoundedBox*>(m_searchField)->setBorder(fieldBorder(palette));
    setTextColor(m_noMatch, palette.textSecondary);
    setTextColor(m_historyTitle, palette.textSecondary);
    setTextColor(m_historyCount, palette.textSecondary);
    m_account->setHoverColor(withOpacity(palette.textPrimary, 0.05));
    static_cast<AvatarView*>(m_avatar)->setFill(withOpacity(palette.accent, 0.8));
    setTextColor(m_accountName, palette.textPrimary);
    setTextColor(m_accountPlan, palette.textSecondary);
    m_accountMore->setColor(palette.textSecondary);
    if (m_creditsCard)
        m_creditsCard->applyPalette();
    updateTabs();
    updateCurrentChatRow();
    // The delegate reads the current palette each time it paints, so a repaint is enough and the
    // rows need no reset.
    m_list->viewport()->update();
    update();
}

void SidebarView::updateTabs() {
    const ThemePalette& palette = ThemeManager::currentPalette();
    for (WorkspaceSurface surface : allWorkspaceSurfaces()) {
        const int i = surface == WorkspaceSurface::chat ? 0 : 1;
        const bool selected = surface == m_surface;
        m_tabs[i]->setChecked(selected);
        m_tabs[i]->setFill(selected ? palette.accent : withOpacity(palette.accent, 0.1));
        // The selected tab gets no hover colour, so its accent fill does not change under the
        // pointer.
        m_tabs[i]->setHoverColor(selected ? std::nullopt
                                          : std::optional<QColor>(withOpacity(palette.accent, 0.06)));
        const QColor ink = selected ? inkOn(palette.accent, palette) : palette.textPrimary;
        m_tabIcons[i]->setColor(ink);
        setTextColor(m_tabLabels[i], ink);
    }
    const std::optional<AgentStatusBadge> badge =
        m_codingSessions ? m_codingSessions->badge() : std::optional<AgentStatusBadge>();
    // Without a session store the badge is empty, which hides the dot and clears the spoken
    // description together.
    static_cast<BadgeDot*>(m_codeBadge)->setBadge(badge);
    m_tabs[1]->setAccessibleDescription(badgeWords(badge));
}

void SidebarView::updateCurrentChatRow() {
    const ThemePalette& palette = ThemeManager::currentPalette();
    // The row stands for a chat that is not in the history. With no id selected it is highlighted.
    // With an id selected it is highlighted just while a new chat is pending, and plain otherwise.
    const bool highlighted = !m_state.chats().selectedConversationId() || m_state.chats().isNewChatPending();
    m_currentChat->setChecked(highlighted);
    m_currentChat->setFill(highlighted ? palette.accent : withOpacity(palette.accent, 0.1));
    m_currentChat->setHoverColor(highlighted ? std::nullopt
                                             : std::optional<QColor>(withOpacity(palette.accent, 0.06)));
    const QColor ink = highlighted ? inkOn(palette.accent, palette) : palette.textPrimary;
    m_currentChatIcon->setColor(ink);
    setTextColor(m_currentChatLabel, ink);
}

// Tells three cases apart by the optional results: none means no search, so the full list and its
// header show; an empty list means no match; a filled one replaces the conversations.
void SidebarView::updateHistory() {
    const bool hasConversations = !m_state.chats().conversations().empty();
    const auto& results = m_state.chats().historySearchResults();
    // The field stays while it holds text, even with no conversations left. Otherwise the user
    // could not clear a search that hides everything.
    m_searchRow->setVisible(hasConversations || !m_searchText.isEmpty());
    updateClearSearch();
    const QString trimmed = text::trimmed(m_searchText);
    // Text made of spaces alone is trimmed to nothing and never reports a missing match.
    const bool noMatch = results && results->empty() && !trimmed.isEmpty();
    m_noMatch->setText(QStringLiteral("No chats match \u201C%1\u201D").arg(trimmed));
    m_noMatch->parentWidget()->setVisible(noMatch);
    m_historyHeader->setVisible(hasConversations && !results);
    const QString count = QString::number(m_state.chats().conversations().size());
    m_historyCount->setText(count);
    m_historyCount->setAccessibleName(count + QStringLiteral(" conversations"));
    // During a search the header is hidden, and its 8 pixels of bottom margin with it, so the list
    // gets a top margin of 12 in its place.
    m_listBox->layout()->setContentsMargins(16, results ? 12 : 0, 16, 8);
    m_model->setConversations(results ? *results : m_state.chats().conversations());
    m_model->setSelectedId(m_state.chats().selectedConversationId());
    updateSearchState();
}

void SidebarView::updateClearSearch() {
    // The symbol is drawn when the button shows: it shows only once something is typed.
    auto* clear = static_cast<QToolButton*>(m_clearSearch);
    const bool shown = !m_searchText.isEmpty();
    // The icon is drawn once and then kept while the user types. applyPalette clears it, which
    // makes this test true at the next showing and gives a symbol in the new colour.
    if (shown && clear->icon().isNull())
        clear->setIcon(QIcon(QPixmap::fromImage(Symbols::image(
            QStringLiteral("xmark.circle.fill"), ThemeManager::currentPalette().textSecondary, 14))));
    clear->setVisible(shown);
}

void SidebarView::updateSearchState() {
    m_searchSpinner->setVisible(m_state.chats().isSearchingHistory());
    m_searchField->update();
}

// Signing out deletes the card at once and hides its slot. For a user already shown, the same card
// takes the new data rather than being built again.
void SidebarView::updateCreditsCard() {
    const std::optional<AppUser>& user = m_state.account().currentUser();
    if (!user) {
        delete m_creditsCard;
        m_creditsCard = nullptr;
        m_creditsSlot->setVisible(false);
        return;
    }
    if (m_creditsCard) {
        m_creditsCard->setUser(*user);
    } else {
        // Out of sight until the fit says it shows: coming on screen, the card reloads the account.
        m_creditsSlot->setVisible(false);
        m_creditsCard = new CreditsCardView(m_state, *user, m_creditsSlot);
        m_creditsSlot->layout()->addWidget(m_creditsCard);
    }
    // A new card, or one with new data, can need a different height, so whether it fits has to be
    // decided again.
    m_fitCredits.request();
}

// The least height at which the card may show: the fixed parts, what lies above the list, the card
// itself and room for three history rows. If the first three come to 180, 170 and 100, the result
// is 450 + 3 × 48 = 594. The card then shows at a height of 594 and hides at 593.
int SidebarView::heightForCredits() const {
    int fixed = 0;
    for (int i = 0; i < m_column->count(); ++i) {
        const QLayoutItem* item = m_column->itemAt(i);
        // The page and the credits slot are counted separately below. A hidden slot's layout item
        // reports no size, so counting it here would make the result depend on whether the card is
        // showing.
        if (item->widget() != m_content && item->widget() != m_creditsSlot)
            fixed += item->sizeHint().height();
    }
    // Takes the list's own preferred height out of the page's. What remains is the buttons, search
    // field, header and margins, for which the three rows are then added.
    const int aboveList = m_chatContent->sizeHint().height() - m_list->sizeHint().height();
    // Asks the slot's layout rather than the slot, so the card's height is known even while the
    // slot is hidden.
    const int card = m_creditsCard ? m_creditsSlot->layout()->sizeHint().height() : 0;
    return fixed + aboveList + card + 3 * (rowHeight + rowGap);
}

void SidebarView::fitCredits() {
    // Measured only on screen: a sidebar folded away in a narrow window would make the faces of all its text
    // for nothing. It fits as it shows, before it paints.
    if (m_creditsCard && isVisible())
        m_creditsSlot->setVisible(height() >= heightForCredits());
}

void SidebarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitCredits();
}

// Makes up for the fits skipped while the sidebar was hidden, since fitCredits does nothing until
// it is visible.
void SidebarView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fitCredits();
}

// With no user, the avatar shows "?" and the name line a loading text. A user with an empty name
// is shown by email instead.
void SidebarView::updateAccount() {
    const std::optional<AppUser>& user = m_state.account().currentUser();
    static_cast<AvatarView*>(m_avatar)->setText(user ? user->initials() : QStringLiteral("?"));
    m_accountName->setText(!user                  ? QStringLiteral("Loading...")
                           : user->name.isEmpty() ? user->email
                                                  : user->name);
    m_accountPlan->setText(user ? user->planLabel().value_or(QString()) : QString());
    // Hides the line when there is no plan, so that the name is centred beside the avatar and no
    // blank line is left under it.
    m_accountPlan->setVisible(!m_accountPlan->text().isEmpty());
}

} // namespace quorlai
