/*
 * Shows the stored messages of one synced session under a header with a close button. The session
 * comes from the constructor or, later, from the navigation's change signal through setSession().
 * load() fetches its messages asynchronously and turns them into entries, and rebuildContent()
 * then replaces the single page of the stack with a loading, empty or entries page. The loading
 * flag, the entries and the error decide that page, so they are set before it is rebuilt. A load
 * waits until the view is visible.
 */
#include "ui/history/SyncedTranscriptView.h"

#include "ui/kit/MarkdownInlineText.h"
#include "ui/kit/SlimScrollBar.h"

#include "api/APIError.h"
#include "base/Error.h"
#include "base/Launch.h"
#include "cloud/SyncedSessionService.h"
#include "ui/kit/Alert.h"
#include "ui/kit/HistoryStyle.h"
#include "ui/history/TranscriptEntryRow.h"
#include "ui/kit/EmptyStateView.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/StyledButton.h"
#include "ui/kit/ShellStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quorlai {

namespace {

constexpr int maxColumnWidth = 1024;

} // namespace

// m_isLoading starts as true, so the first page built here is the loading view even though no
// request runs before showEvent().
SyncedTranscriptView::SyncedTranscriptView(SyncedSessionRef session, SyncedSessionService& service,
                                           CloudNavigation& navigation, QWidget* parent)
    : QWidget(parent), m_session(std::move(session)), m_service(service), m_navigation(navigation) {
    setObjectName(QStringLiteral("syncedTranscript"));
    MarkdownInlineText::setWebLinksOnly(this);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new QWidget(this);
    auto* header = new QHBoxLayout(m_header);
    header->setContentsMargins(16, 12, 16, 12);
    header->setSpacing(8);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = new ClippedLabel(QString(), interFont(AppFonts::Weight::semibold, 17), m_header);
    m_title->setObjectName(QStringLiteral("syncedTranscriptTitle"));
    titles->addWidget(m_title);
    m_subtitle =
        plainTextLabel(tr("Synced session · read-only"), interFont(AppFonts::Weight::regular, 12), m_header);
    titles->addWidget(m_subtitle);
    header->addLayout(titles, 1);
    auto* closeButton = new StyledButton(tr("Close"), StyledButton::Style::secondary, m_header);
    closeButton->setObjectName(QStringLiteral("closeSyncedTranscriptButton"));
    connect(closeButton, &StyledButton::clicked, this, &SyncedTranscriptView::closeTranscript);
    header->addWidget(closeButton);
    column->addWidget(m_header);
    m_divider = new Divider(this);
    column->addWidget(m_divider);

    m_content = new QStackedWidget(this);
    column->addWidget(m_content, 1);

    // The code area may keep this view while the user opens another synced session.
    connect(&m_navigation, &CloudNavigation::syncedSessionChanged, this, [this] {
        // Only a named session is taken over. When the navigation clears it, the view keeps its
        // last content, and removing the view is left to its host.
        if (const auto& ref = m_navigation.syncedSession())
            setSession(*ref);
    });
    applyHeader();
    rebuildContent();
}

void SyncedTranscriptView::showEvent(QShowEvent* event) {
    // m_loadedId is empty before the first load and after a switch of session. An empty optional
    // never equals an id, so both cases fetch.
    QWidget::showEvent(event);
    // Coming back on screen with the same session shows what was loaded; nothing is fetched again.
    if (m_loadedId != m_session.id)
        launch(load());
}

void SyncedTranscriptView::setSession(const SyncedSessionRef& session) {
    // Compared before m_session is overwritten. The same id with a new title updates the header
    // and keeps the entries.
    const bool otherSession = session.id != m_session.id;
    m_session = session;
    applyHeader();
    if (!otherSession)
        return;
    // The previous session's entries never stand under the new title.
    m_entries.clear();
    m_errorMessage.reset();
    // Set before the rebuild; with the entries cleared and this flag false, the page would say
    // that the session has no messages.
    m_isLoading = true;
    m_loadedId.reset();
    rebuildContent();
    // A hidden view fetches nothing yet. m_loadedId was reset above, so the next showEvent()
    // starts the load.
    if (isVisible())
        launch(load());
}

QCoro::Task<> SyncedTranscriptView::load() {
    const quint64 generation = ++m_generation;
    // A copy is needed because m_session can change during the wait. setSession() on a hidden view
    // changes it without starting a load, so m_generation stays the same and only the comparison
    // of ids drops the outdated reply.
    const QString id = m_session.id;
    // Marked at the start and not at the end, so that hiding and showing the view during the
    // request does not send a second one.
    m_loadedId = id;
    // On a first load or after a switch the loading page already stands, so it is not built twice.
    if (!m_isLoading) {
        m_isLoading = true;
        rebuildContent();
    }
    QPointer<SyncedTranscriptView> self(this);
    std::optional<std::vector<CodingMessageRow>> messages;
    QString failure;
    try {
        auto task = m_service.fetchMessages(id);
        std::vector<CodingMessageRow> value = co_await std::move(task);
        messages = std::move(value);
    } catch (const Error& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // Only the newest load, for the session still shown, decides what is on screen.
    if (!self || generation != self->m_generation || self->m_session.id != id)
        co_return;
    if (messages) {
        self->m_entries = transcriptEntries(*messages);
        self->m_errorMessage.reset();
    } else {
        // Without entries contentKind() returns "empty", and that page shows the error through
        // emptySubtitle().
        self->m_entries.clear();
        self->m_errorMessage = failure;
    }
    self->m_isLoading = false;
    self->rebuildContent();
}

// Only the navigation state changes here; the view neither hides nor deletes itself.
void SyncedTranscriptView::closeTranscript() {
    m_navigation.setSyncedSession(std::nullopt);
}

// "loading" needs an empty list as well as a running load. A reload with entries present therefore
// keeps them on screen until the reply arrives.
QString SyncedTranscriptView::contentKind() const {
    if (m_isLoading && m_entries.empty())
        return QStringLiteral("loading");
    return m_entries.empty() ? QStringLiteral("empty") : QStringLiteral("entries");
}

QString SyncedTranscriptView::emptySubtitle() const {
    return m_errorMessage.value_or(tr("This session has no messages."));
}

void SyncedTranscriptView::applyPalette() {
    applyHeader();
    rebuildContent();
}

void SyncedTranscriptView::applyHeader() {
    const ThemePalette& palette = ThemeManager::currentPalette();
    // Starts from the widget's own palette so that only the window colour changes. That is the
    // colour the automatic background fill uses here.
    QPalette p = this->palette();
    p.setColor(QPalette::Window, palette.backgroundPrimary);
    setPalette(p);
    m_title->setText(m_session.title);
    m_title->setToolTip(plainToolTip(m_session.title));
    setTextColor(m_title, palette.textPrimary);
    setTextColor(m_subtitle, palette.textSecondary);
}

// The page is always built from scratch, so the scroll position returns to the top on each call,
// including one caused by a theme change.
void SyncedTranscriptView::rebuildContent() {
    while (m_content->count() > 0) {
        QWidget* old = m_content->widget(0);
        // removeWidget() takes the page out of the stack without deleting it, so it is scheduled
        // for deletion separately.
        m_content->removeWidget(old);
        old->deleteLater();
    }
    const QString kind = contentKind();
    QWidget* shown = nullptr;
    if (kind == u"loading") {
        shown = new LoadingView(tr("Loading transcript"), LoadingView::LoadingSize::medium, m_content);
    } else if (kind == u"empty") {
        shown =
            new EmptyStateView(availableSymbol(QStringLiteral("text.bubble"), QStringLiteral("bubble.left")),
                               tr("Nothing to show"), emptySubtitle(), std::nullopt, {}, m_content);
        // The subtitle can be the service's own message.
        if (auto* subtitle = shown->findChild<QLabel*>(QStringLiteral("emptyStateSubtitle")))
            subtitle->setTextFormat(Qt::PlainText);
    } else {
        auto* scroll = new QScrollArea(m_content);
        scroll->setObjectName(QStringLiteral("syncedTranscriptScroll"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        // The holder is resized with the viewport, so the rows are meant to fit its width and only
        // vertical scrolling is offered.
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        useSlimScrollBar(scroll->verticalScrollBar());
        auto* holder = new QWidget(scroll);
        auto* outer = new QHBoxLayout(holder);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* list = new QWidget(holder);
        list->setObjectName(QStringLiteral("syncedTranscriptEntries"));
        list->setMaximumWidth(maxColumnWidth);
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(16, 16, 16, 16);
        rows->setSpacing(12);
        for (const TranscriptEntry& entry : m_entries)
            rows->addWidget(new TranscriptEntryRow(entry, list));
        // Takes the spare height, so a short transcript stays at the top instead of spreading out.
        rows->addStretch(1);
        // The column takes the width up to its maximum and the trailing stretch gets the rest. A
        // 1400 px viewport gives 1024 px to the column and 376 px to the stretch; at 800 px the
        // column fills it all.
        outer->addWidget(list, 1);
        outer->addStretch(0);
        scroll->setWidget(holder);
        shown = scroll;
    }
    m_content->addWidget(shown);
    m_content->setCurrentWidget(shown);
    Q_EMIT stateChanged();
}

} // namespace quorlai
