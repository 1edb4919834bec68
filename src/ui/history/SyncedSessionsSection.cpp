/*
 * Lists the account's coding conversations and marks the one that is open. Showing the section or
 * pressing refresh starts load(), which fetches the list asynchronously, stores the result or an
 * error, and calls rebuild(). That method derives the whole display from the stored list, the
 * loading flag, the error and the navigation's current synced session, so state has to be set
 * before it is called. A click on a row only changes the navigation state; the highlight follows
 * from its change signal.
 */
#include "ui/history/SyncedSessionsSection.h"

#include "base/Launch.h"
#include "chat/ChatService.h"
#include "cloud/CloudNavigation.h"
#include "ui/kit/Alert.h"
#include "ui/kit/HistoryStyle.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/ShellStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorlai {

// Construction draws the section but fetches nothing; the first request waits for showEvent().
SyncedSessionsSection::SyncedSessionsSection(CloudNavigation& navigation, ChatService& chat, QWidget* parent)
    : QWidget(parent), m_navigation(navigation), m_chat(chat) {
    setObjectName(QStringLiteral("syncedSessionsSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 16, 0, 0);
    column->setSpacing(4);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(4);
    m_heading = plainTextLabel(tr("Synced sessions"), interFont(AppFonts::Weight::semibold, 12), this);
    m_heading->setAccessibleDescription(tr("Heading"));
    header->addWidget(m_heading);
    header->addStretch(1);
    m_spinner = new Spinner(10, this);
    m_spinner->setObjectName(QStringLiteral("syncedSessionsSpinner"));
    m_spinner->setVisible(false);
    header->addWidget(m_spinner);
    m_refresh = new QToolButton(this);
    m_refresh->setObjectName(QStringLiteral("refreshSyncedSessionsButton"));
    m_refresh->setAutoRaise(true);
    m_refresh->setIconSize(QSize(12, 12));
    m_refresh->setToolTip(tr("Refresh synced sessions"));
    m_refresh->setAccessibleName(tr("Refresh synced sessions"));
    m_refresh->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent; padding: 2px; }"));
    // Stays enabled while a load runs: a refresh then starts a newer load.
    connect(m_refresh, &QToolButton::clicked, this, [this] { launch(load()); });
    header->addWidget(m_refresh);
    column->addLayout(header);

    m_message = plainTextLabel(QString(), interFont(AppFonts::Weight::regular, 11), this);
    m_message->setObjectName(QStringLiteral("syncedSessionsMessage"));
    m_message->setWordWrap(true);
    column->addWidget(m_message);

    m_rows = new QWidget(this);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    column->addWidget(m_rows);

    // The list stays the same when another session is opened, but the selected row differs, so the
    // rows are built again without a fetch.
    connect(&m_navigation, &CloudNavigation::syncedSessionChanged, this, &SyncedSessionsSection::rebuild);
    rebuild();
}

// Every show event fetches again. The rows of the previous load stay visible meanwhile, since
// load() replaces them only on success.
void SyncedSessionsSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    launch(load());
}

QCoro::Task<> SyncedSessionsSection::load() {
    // Each load takes the next number and compares it after the wait. If load 1 is still running
    // when refresh starts load 2, load 1 finds 2 in m_generation and leaves without touching list,
    // error or spinner; the spinner then runs until load 2 ends.
    const quint64 generation = ++m_generation;
    m_isLoading = true;
    rebuild();
    // The section can be destroyed while the request is pending. After the co_await its members
    // are therefore reached through this pointer, and only once it has been checked.
    QPointer<SyncedSessionsSection> self(this);
    // Stays empty when the request throws, which keeps a failure apart from a successful reply
    // with no conversations.
    std::optional<std::vector<Conversation>> listed;
    try {
        auto task = m_chat.listConversations(ConversationKind::coding, std::nullopt, listLimit);
        std::vector<Conversation> value = co_await std::move(task);
        listed = std::move(value);
    } catch (const std::exception& error) {
        qInfo("SyncedSessionsSection: the list failed: %s", error.what());
    }
    // A newer load owns what is shown; an older one that ends later is dropped.
    if (!self || generation != self->m_generation)
        co_return;
    if (listed) {
        self->m_sessions.clear();
        // The kind is checked again on the reply, so a conversation of another kind never becomes
        // a row here.
        for (Conversation& conversation : *listed)
            if (conversation.kind == ConversationKind::coding)
                self->m_sessions.push_back(std::move(conversation));
        self->m_errorMessage.reset();
    } else {
        // m_sessions is left alone on failure, so rows loaded earlier remain usable below the
        // error text.
        self->m_errorMessage = tr("Synced sessions could not be loaded.");
    }
    self->m_isLoading = false;
    self->rebuild();
}

void SyncedSessionsSection::open(const Conversation& conversation) {
    m_navigation.showSyncedSession(SyncedSessionRef{conversation.id, conversation.displayTitle()});
}

// An error comes first and stays during a retry, because only a successful load resets it. The
// hint needs an empty list and no running load; otherwise the first load would briefly claim that
// there is nothing.
QString SyncedSessionsSection::messageText() const {
    if (m_errorMessage)
        return *m_errorMessage;
    if (m_sessions.empty() && !m_isLoading)
        return tr("Agent sessions from this computer, the CLI, VS Code and your phone appear here.");
    return {};
}

void SyncedSessionsSection::applyPalette() {
    rebuild();
}

void SyncedSessionsSection::rebuild() {
    const ThemePalette& palette = ThemeManager::currentPalette();
    setTextColor(m_heading, palette.textSecondary);
    m_spinner->setColor(palette.textSecondary);
    m_spinner->setVisible(m_isLoading);
    m_refresh->setIcon(QIcon(
        QPixmap::fromImage(Symbols::image(QStringLiteral("arrow.clockwise"), palette.textSecondary, 12))));
    const QString message = messageText();
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
    setTextColor(m_message, m_errorMessage ? palette.error : palette.textTertiary);

    // takeAt() passes the layout item to the caller, so it is deleted here, apart from its widget.
    // The widget is hidden and detached at once but destroyed later, because deleting it inside
    // its own clicked signal would leave that signal running on a dead object.
    while (QLayoutItem* item = m_rowsLayout->takeAt(0)) {
        // A row can be the sender of the click that led here.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    // When no synced session is open this is empty and no row is selected.
    const auto& shown = m_navigation.syncedSession();
    for (const Conversation& conversation : m_sessions) {
        const bool selected = shown && shown->id == conversation.id;
        const QString title = conversation.displayTitle();
        auto* row = new RowButton(m_rows);
        row->setObjectName(QStringLiteral("syncedSessionRow"));
        row->setProperty("conversationId", conversation.id);
        row->setCornerRadius(4);
        row->setFill(selected ? std::optional(withOpacity(palette.accent, 0.12)) : std::nullopt);
        row->setHoverColor(palette.messageHover);
        row->setCheckable(true);
        row->setChecked(selected);
        row->row()->setContentsMargins(8, 4, 8, 4);
        row->row()->setSpacing(4);
        row->add(new SymbolView(QStringLiteral("clock.arrow.circlepath"), 11,
                                selected ? palette.accent : palette.textTertiary, row));
        auto* label = new ClippedLabel(
            title, interFont(selected ? AppFonts::Weight::semibold : AppFonts::Weight::regular, 12), row);
        setTextColor(label, selected ? palette.textPrimary : palette.textSecondary);
        row->add(label, 1);
        row->setToolTip(plainToolTip(title));
        row->setAccessibleName(tr("Synced session %1").arg(title));
        // The lambda holds its own copy of the conversation, so it does not depend on m_sessions,
        // which a later load clears.
        connect(row, &RowButton::clicked, this, [this, conversation] { open(conversation); });
        m_rowsLayout->addWidget(row);
        // A child created under a parent that is already on screen starts hidden, so it is shown
        // explicitly.
        row->show();
    }
    // Sent after every rebuild, which includes the start of a load and a palette change, not only
    // a new list.
    Q_EMIT stateChanged();
}

} // namespace quorlai
