/*
 * Assembles the chat screen and ties it to the view model and the app's stores. The constructor
 * makes the connections to those longer-lived objects once, while buildContent makes the widgets
 * and runs again for each new palette. Changes of the rows pass from the list to syncRows, which
 * sets the thinking row and decides whether to scroll. The delete alert and the two sheets follow
 * flags in the view model: a raised flag opens one, a lowered flag closes it, and the user's
 * closing lowers the flag. Loading and scrolling wait for the first show, recorded in m_appeared.
 */
#include "ui/chat/ChatView.h"

#include "app/AccountSession.h"
#include "app/AppState.h"
#include "app/ChatList.h"
#include "app/ChatViewModel.h"
#include "app/ModelSelection.h"
#include "base/Launch.h"
#include "ui/chat/ChatSheets.h"
#include "ui/chat/ChatStyle.h"
#include "ui/chat/ChatToolbar.h"
#include "ui/chat/ChatViewState.h"
#include "ui/chat/ComposerView.h"
#include "ui/chat/MessageListView.h"
#include "ui/chat/MessageRowView.h"
#include "ui/kit/Alert.h"
#include "ui/kit/EmptyStateView.h"
#include "ui/kit/LayoutClearing.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/ToolbarPicker.h"

#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace quorlai {

namespace {

// The app's mark on a rounded tile, for the thinking row.
class LogoTile : public QWidget {
public:
    // The painting uses absolute coordinates for a 32 by 32 tile, so the size is fixed to match.
    explicit LogoTile(QWidget* parent) : QWidget(parent) { setFixedSize(32, 32); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient fill(0, 0, 32, 32);
        fill.setColorAt(0, QColor(124, 92, 255));
        fill.setColorAt(1, QColor(46, 134, 255));
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(rect(), 8, 8);
        p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
        // Without this the ring would be filled with the gradient brush still set from the tile.
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(15.5, 15.5), 6.5, 6.5);
        // The ring's edge at 45 degrees lies at 15.5 + 6.5 × 0.707, about 20.1, so a line starting
        // at (20, 20) joins it without a gap.
        p.drawLine(QPointF(20, 20), QPointF(24, 24));
    }
};

// Three accent dots that pulse one after another while on screen.
class ThinkingDots : public QWidget {
public:
    explicit ThinkingDots(QWidget* parent) : QWidget(parent) {
        // Three dots of 8 and two gaps of 4 make a width of 32.
        setFixedSize(3 * 8 + 2 * 4, 8);
        m_timer.setInterval(16);
        // update has several overloads; qOverload<> picks the one without arguments, which fits
        // the timer's signal.
        connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    }
    bool isAnimating() const { return m_timer.isActive(); }

protected:
    // The clock restarts at each show, so the wave begins with the first dot. The timer runs only
    // between show and hide, and a hidden row asks for no repaints.
    void showEvent(QShowEvent*) override {
        m_clock.start();
        m_timer.start();
    }
    void hideEvent(QHideEvent*) override { m_timer.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeManager::currentPalette().accent);
        // Before the first show the clock has no start to measure from; 0 then draws all three
        // dots at half size.
        const qint64 now = m_clock.isValid() ? m_clock.elapsed() : 0;
        for (int i = 0; i < 3; ++i) {
            // 0.5 → 1.0 over 0.25 s and back, for ever, each dot 0.15 s after the one before.
            const qint64 t = now - i * 150;
            qreal scale = 0.5;
            if (t > 0) {
                // phase runs from 0 to 2 over 500 ms, and x folds it into a rise and a fall. At
                // now = 425 the third dot has t = 425 - 300 = 125, so phase and x are 0.5, the
                // eased value is 0.5 and the scale 0.75, a radius of 3.
                const qreal phase = qreal(t % 500) / 250.0;
                const qreal x = phase <= 1 ? phase : 2 - phase;
                scale = 0.5 + 0.5 * QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(x);
            }
            // The centres lie at 4, 16 and 28: one dot's width of 8 plus a gap of 4 apart.
            const QPointF c(4 + i * 12, 4);
            p.drawEllipse(c, 4 * scale, 4 * scale);
        }
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
};

// The dashed frame and card shown while files are dragged over the screen.
class DropOverlay : public QWidget {
public:
    explicit DropOverlay(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("dropOverlay"));
        // Mouse events pass through to the widgets below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        const ThemePalette& palette = ThemeManager::currentPalette();
        auto* center = new QVBoxLayout(this);
        center->setAlignment(Qt::AlignCenter);
        m_card = new QWidget(this);
        auto* card = new QVBoxLayout(m_card);
        card->setContentsMargins(20, 20, 20, 20);
        card->setSpacing(8);
        card->addWidget(new SymbolView(QStringLiteral("paperclip"), 24, palette.accent, m_card), 0,
                        Qt::AlignHCenter);
        card->addWidget(chatstyle::label(QStringLiteral("Drop to attach"), AppFonts::Weight::medium, 15,
                                         "textPrimary", m_card),
                        0, Qt::AlignHCenter);
        card->addWidget(chatstyle::label(QStringLiteral("JPEG, PNG, GIF, WebP or PDF"),
                                         AppFonts::Weight::regular, 12, "textSecondary", m_card),
                        0, Qt::AlignHCenter);
        center->addWidget(m_card);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemePalette& palette = ThemeManager::currentPalette();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The 2-wide pen is centred on this edge, so an inset of 13 puts the line between 12 and
        // 14 from the border.
        const QRectF frame = QRectF(rect()).adjusted(13, 13, -13, -13);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(palette.accent, 0.06));
        p.drawRoundedRect(frame, 12, 12);
        // Flat caps keep the dashes at their stated length; QPen's default square caps would
        // extend each dash into the gaps.
        QPen dash(palette.accent, 2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        dash.setDashPattern({3.5, 2.5}); // 7 on, 5 off at a width of 2
        p.setPen(dash);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(frame, 12, 12);
        // The card stands on a translucent layer of the window's own background.
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(palette.backgroundSecondary, 0.92));
        // The card widget only lays out its contents; its background is painted here. As a direct
        // child, its geometry is already in the overlay's coordinates.
        p.drawRoundedRect(QRectF(m_card->geometry()), 12, 12);
    }

private:
    QWidget* m_card;
};

} // namespace

// The view model, stores, theme and images are held by reference and must outlive the view. The
// view state is a child of the view, not of the content, so it is still there after a theme change
// has replaced the widgets.
ChatView::ChatView(ChatViewModel& viewModel, AppState& state, ThemeManager& theme,
                   AttachmentImageStore& images, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_state(state), m_theme(theme), m_images(images),
      m_viewState(new ChatViewState(this)) {
    setObjectName(QStringLiteral("chatView"));
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Runs before the connections below, whose handlers use the list, banner and sheets' state
    // without checking that the content exists.
    buildContent();

    // The order matters: the list learns of the send, syncRows shows the thinking row, and then
    // the scroll aims at that row. When a send ends, only the first two steps are needed.
    connect(&m_viewModel, &ChatViewModel::isSendingChanged, this, [this] {
        m_list->setSending(m_viewModel.isSending());
        syncRows();
        if (m_appeared && m_viewModel.isSending())
            scrollToBottom(250, m_thinking);
    });
    connect(&m_viewModel, &ChatViewModel::errorMessageChanged, this, &ChatView::updateBanner);
    connect(&m_viewModel, &ChatViewModel::loadErrorChanged, this, &ChatView::updateLoadError);
    connect(&m_viewModel.deletion(), &ChatDeletion::showDeleteAlertChanged, this,
            &ChatView::presentDeleteAlert);
    ChatSharing& sharing = m_viewModel.sharing();
    connect(&sharing, &ChatSharing::showShareSheetChanged, this, &ChatView::presentShareSheet);
    for (auto signal : {&ChatSharing::shareLinkChanged, &ChatSharing::shareStatusMessageChanged,
                        &ChatSharing::isStoppingShareChanged})
        connect(&sharing, signal, this, &ChatView::updateShareSheet);
    ChatInstructions& instructions = m_viewModel.instructions();
    connect(&instructions, &ChatInstructions::showInstructionsSheetChanged, this,
            &ChatView::presentInstructionsSheet);
    for (auto signal :
         {&ChatInstructions::instructionsDraftChanged, &ChatInstructions::isLoadingInstructionsChanged,
          &ChatInstructions::isSavingInstructionsChanged})
        connect(&instructions, signal, this, &ChatView::updateInstructionsSheet);

    // Sends of this account that did not complete are shown as they ended, in this run and later ones.
    const auto followAccount = [this] {
        // A missing user and a user with an empty id both count as no account.
        const auto& user = m_state.account().currentUser();
        m_viewModel.setAccount(user && !user->id.isEmpty() ? std::optional(user->id) : std::nullopt);
    };
    // Called once by hand, since the signal reports only later changes.
    followAccount();
    connect(&m_state.account(), &AccountSession::currentUserChanged, this, followAccount);
    // Before the first show a changed selection is left alone: showEvent loads whatever is
    // selected by then, so the conversation is not loaded twice.
    connect(&m_state.chats(), &ChatList::selectedConversationIdChanged, this, [this] {
        if (m_appeared)
            launch(m_viewModel.loadConversation(m_state.chats().selectedConversationId()));
    });
    connect(&m_state.chats(), &ChatList::isNewChatPendingChanged, this, [this] {
        if (m_state.chats().isNewChatPending())
            m_viewModel.resetToWelcome();
    });
    // Asked for again on a new chat, a new chat still starts afresh: no notice of the last one stays.
    connect(&m_state.chats(), &ChatList::newChatStarted, &m_viewModel, &ChatViewModel::resetToWelcome);
    // The notice is handed over, not shared: it is copied to the banner and then cleared in the
    // store, so it shows once. If the clearing signals again, the test finds no notice and the
    // handler stops there.
    connect(&m_state.models(), &ModelSelection::modelDeprecationNoticeChanged, this, [this] {
        if (const auto notice = m_state.models().modelDeprecationNotice()) {
            m_viewModel.setErrorMessage(*notice);
            m_state.models().setModelDeprecationNotice(std::nullopt);
        }
    });
    // Every view reads the palette when it is made: a new theme makes the screen again.
    connect(&m_theme, &ThemeManager::paletteChanged, this, &ChatView::buildContent);
}

// Each request comes from the class or namespace it belongs to, so its details are not repeated
// here and cannot drift apart from theirs.
QList<Symbols::Request> ChatView::firstSymbols(const ThemePalette& palette) {
    return {ComposerView::addSymbol(palette), ComposerView::sendSymbol(),
            MessageRowView::copySymbol(palette, false), toolbarpicker::chevron(palette)};
}

ChatView::~ChatView() = default;

// Makes everything below the toolbar's parent anew and fills it from the view model. The alert,
// the sheets, the view state and the scroll animation belong to the view itself and live on
// through a rebuild.
void ChatView::buildContent() {
    // A running glide writes to m_list at each step, and its end was measured in the list about to
    // be replaced.
    if (m_scrollAnimation)
        m_scrollAnimation->stop();
    if (m_content) {
        // Hidden at once so old and new content never show together, and deleted later because
        // this can run inside a signal. The overlay is a child of the view, not of the content,
        // and has to be freed separately.
        m_content->hide();
        m_content->deleteLater();
        if (m_overlay)
            m_overlay->deleteLater();
    }
    // Forgetting the last state makes the syncRows below treat the rows as another conversation.
    // With 12 messages, 12 differs from 0 and the first id from the empty one, so a screen already
    // shown jumps to the bottom instead of gliding there.
    m_lastCount = 0;
    m_lastFirstId.clear();
    m_lastText.clear();

    m_content = new QWidget(this);
    chatstyle::applyWindowPalette(m_content);
    // Its window fills the same colour behind it. Filled itself, it is an opaque widget, which Qt paints on
    // its own as the dashboard shows and then again with the window's other changed parts.
    m_content->setAutoFillBackground(false);
    layout()->addWidget(m_content);
    auto* outer = new QVBoxLayout(m_content);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_toolbar = new ChatToolbar(m_viewModel, m_state, m_content);
    outer->addWidget(m_toolbar);

    // One column, at most maxColumnWidth wide, centred in the full width.
    auto* centering = new QHBoxLayout;
    centering->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(m_content);
    column->setObjectName(QStringLiteral("chatColumn"));
    column->setMaximumWidth(maxColumnWidth);
    centering->addWidget(column, 1);
    outer->addLayout(centering, 1);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    // The list asks this factory for its row widgets, so it needs no knowledge of the view model,
    // view state or image store that the rows use.
    m_list = new MessageListView(
        m_viewModel.conversation(),
        [this](QWidget* parent) {
            return new MessageRowView(m_viewModel, m_state, *m_viewState, m_images, parent);
        },
        column);
    // A rebuild can fall in the middle of a send, and isSendingChanged would not fire again to
    // tell the new list.
    m_list->setSending(m_viewModel.isSending());
    // The list has taken in each change of the rows before the screen follows it.
    connect(m_list, &MessageListView::rowsChanged, this, &ChatView::syncRows);
    connect(m_list, &MessageListView::lastRowChanged, this, &ChatView::syncRows);
    // A child of the list's content, so its geometry is in the same coordinates as the scroll
    // position; scrollToBottom relies on this.
    m_thinking = buildThinkingRow(m_list->content());
    m_list->setTrailer(m_thinking);
    stack->addWidget(m_list, 1);
    // Has the same stretch as the list and takes its place in the column: updateLoadError shows
    // one and hides the other.
    m_loadErrorView = new QWidget(column);
    m_loadErrorView->setObjectName(QStringLiteral("conversationLoadError"));
    m_loadErrorLayout = new QVBoxLayout(m_loadErrorView);
    m_loadErrorLayout->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(m_loadErrorView, 1);

    m_banner = buildBanner(column);
    auto* bannerBox = new QHBoxLayout;
    bannerBox->setContentsMargins(16, 0, 16, 0);
    bannerBox->addWidget(m_banner);
    stack->addLayout(bannerBox);

    m_composer = new ComposerView(m_viewModel, m_state, column);
    connect(m_composer, &ComposerView::attachRequested, this, &ChatView::openFileChooser);
    stack->addWidget(m_composer);

    // Made after the content so it stacks above it, and kept out of the layout so it can cover the
    // whole view, toolbar included. The stored flag brings it back if the theme changes during a
    // drag.
    m_overlay = new DropOverlay(this);
    m_overlay->setVisible(m_isDropTargeted);
    m_overlay->setGeometry(rect());

    // No signal announces the present state to new widgets, so each part is filled once by hand.
    syncRows();
    updateBanner();
    updateLoadError();
    // Covers a flag raised before the view existed. On a rebuild, a sheet that is already open is
    // kept.
    if (m_viewModel.sharing().showShareSheet() && !m_shareSheet)
        presentShareSheet();
    if (m_viewModel.instructions().showInstructionsSheet() && !m_instructionsSheet)
        presentInstructionsSheet();
}

QWidget* ChatView::buildThinkingRow(QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("thinkingRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(12);
    line->addWidget(new LogoTile(row));
    auto* bubble = chatstyle::bubble(false, row);
    auto* inner = new QHBoxLayout(bubble);
    inner->setContentsMargins(12, 12, 12, 12);
    inner->setSpacing(8);
    inner->addWidget(new ThinkingDots(bubble));
    inner->addWidget(chatstyle::label(QStringLiteral("AI is thinking..."), AppFonts::Weight::regular, 12,
                                      "textSecondary", bubble));
    line->addWidget(bubble);
    line->addStretch(1);
    // Stays hidden until updateThinking has the list show its trailer.
    row->setVisible(false);
    return row;
}

// With no stroke colour, the panel draws a fill without an outline. The colour is looked up at
// each paint.
QWidget* ChatView::buildBanner(QWidget* parent) {
    auto* banner = new chatstyle::RoundedPanel(
        8, [](const ThemePalette& p) { return withOpacity(p.warning, 0.1); }, {}, 0, parent);
    banner->setObjectName(QStringLiteral("errorBanner"));
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(8);
    row->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle"), 12,
                                  ThemeManager::currentPalette().warning, banner),
                   0, Qt::AlignTop);
    m_bannerText = chatstyle::label({}, AppFonts::Weight::regular, 12, "textSecondary", banner);
    m_bannerText->setObjectName(QStringLiteral("errorBannerText"));
    m_bannerText->setWordWrap(true);
    row->addWidget(m_bannerText, 1, Qt::AlignTop);
    auto* dismiss = new QToolButton(banner);
    dismiss->setObjectName(QStringLiteral("dismissErrorButton"));
    dismiss->setAutoRaise(true);
    m_bannerDismiss = dismiss;
    dismiss->setIconSize({12, 12});
    dismiss->setAccessibleName(QStringLiteral("Dismiss message"));
    dismiss->setToolTip(QStringLiteral("Dismiss message"));
    // Clears only the message; the banner hides when errorMessageChanged brings updateBanner
    // round, so the view model and the screen cannot disagree.
    connect(dismiss, &QToolButton::clicked, this, [this] { m_viewModel.setErrorMessage(std::nullopt); });
    row->addWidget(dismiss, 0, Qt::AlignTop);
    return banner;
}

void ChatView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget gets a show event each time it reappears; only the first one loads the
    // conversation.
    if (m_appeared)
        return;
    // Set before the load starts, so rows that it brings are already followed by the scrolling.
    m_appeared = true;
    launch(m_viewModel.loadConversation(m_state.chats().selectedConversationId()));
    // A notice set before the view was made sent no signal to it, so it is collected here.
    if (const auto notice = m_state.models().modelDeprecationNotice()) {
        m_viewModel.setErrorMessage(*notice);
        m_state.models().setModelDeprecationNotice(std::nullopt);
    }
}

void ChatView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The overlay is in no layout and has to be resized by hand.
    if (m_overlay)
        m_overlay->setGeometry(rect());
}

// MARK: - Rows

QList<MessageRowView*> ChatView::rows() const {
    return m_list->rows();
}

MessageRowView* ChatView::row(const QString& messageId) const {
    return m_list->row(messageId);
}

// The thinking row is settled first because it adds to the height that the scroll then measures.
void ChatView::syncRows() {
    const QList<Message>& messages = m_viewModel.messages();
    updateThinking();
    followConversation(messages);
}

// Compares the rows with those of the last call. Going from 4 to 5 messages with the same first id
// glides for 250 ms; a changed count with another first id jumps; an unchanged count with new text
// in a streaming last message glides for 150 ms. Other text changes do not move the list.
void ChatView::followConversation(const QList<Message>& messages) {
    // Follow the conversation: a new count, or a streaming reply that grew.
    const QString firstId = messages.isEmpty() ? QString() : messages.first().id;
    const QString lastText = messages.isEmpty() ? QString() : messages.last().text;
    const bool lastStreaming = !messages.isEmpty() && messages.last().isStreaming;
    if (m_appeared) {
        // Rows added below glide into view; another conversation is simply shown at its bottom, without
        // passing (and building) every row on the way.
        if (messages.size() != m_lastCount && !messages.isEmpty())
            firstId == m_lastFirstId ? scrollToBottom(250) : jumpToBottom();
        else if (lastStreaming && !lastText.isSharedWith(m_lastText) && lastText != m_lastText)
            scrollToBottom(150);
    }
    // Remembered even before the first show, so the next comparison is with the latest rows and
    // not with older ones.
    m_lastCount = messages.size();
    // The copy shares its buffer with the message's text. While the text stays untouched,
    // isSharedWith settles the question without comparing characters.
    m_lastText = lastText;
    m_lastFirstId = firstId;
}

// The row fills the wait between sending and the first streaming message. Sending with no message
// streaming shows it; as soon as one streams, that reply takes over and the row goes.
void ChatView::updateThinking() {
    const QList<Message>& messages = m_viewModel.messages();
    const bool streaming =
        std::any_of(messages.begin(), messages.end(), [](const Message& m) { return m.isStreaming; });
    m_list->setTrailerShown(m_viewModel.isSending() && !streaming);
}

// Glides to the bottom of target if it is visible, otherwise to the end of the list. The work is
// deferred to the event loop, and a target deleted in the meantime reads as null and falls back to
// the list's end.
void ChatView::scrollToBottom(int durationMs, QWidget* target) {
    // Layouts settle first; then the bottom of the target (or of the list) meets the viewport's. The list is
    // looked up when the step runs: a theme change replaces it in between.
    QTimer::singleShot(0, this, [this, durationMs, target = QPointer<QWidget>(target)] {
        // The scroll range is read only after this, as pending row heights would still change it.
        m_list->settle();
        QScrollBar* bar = m_list->verticalScrollBar();
        int end = bar->maximum();
        if (target && target->isVisible())
            end = std::min(end, target->geometry().bottom() + MessageListView::margin -
                                    m_list->viewport()->height());
        // A target near the top gives a negative position. With its bottom at 1000 and a viewport
        // 600 high, the end is 400 plus the margin, or the bar's maximum if that is less; with its
        // bottom at 200 it would usually fall below 0.
        end = std::max(0, end);
        // One animation is made on first use and kept. Its handlers look up m_list at each step,
        // so it also serves the list of a later rebuild.
        if (!m_scrollAnimation) {
            m_scrollAnimation = new QVariantAnimation(this);
            m_scrollAnimation->setEasingCurve(QEasingCurve::InOutQuad);
            connect(m_scrollAnimation, &QVariantAnimation::valueChanged, this,
                    [this](const QVariant& v) { m_list->verticalScrollBar()->setValue(v.toInt()); });
            // Heights corrected on the way may have moved the bottom: the list holds on to the true one.
            connect(m_scrollAnimation, &QVariantAnimation::finished, this, &ChatView::jumpToBottom);
        }
        // A new request replaces the glide under way and starts from where the bar now stands, so
        // quick pieces of a reply redirect the movement instead of queuing up.
        m_scrollAnimation->stop();
        m_scrollAnimation->setDuration(durationMs);
        m_scrollAnimation->setStartValue(bar->value());
        m_scrollAnimation->setEndValue(end);
        // The animation leads until it ends.
        m_list->setFollowsBottom(false);
        m_scrollAnimation->start();
    });
}

// Gives the position back to the list, which then holds the bottom itself. The glide is stopped
// first, or its next step would pull the bar back onto its path. As the handler of finished, it
// also ends each completed glide.
void ChatView::jumpToBottom() {
    if (m_scrollAnimation)
        m_scrollAnimation->stop();
    m_list->setFollowsBottom(true);
    m_list->settle();
}

// MARK: - Banner

void ChatView::updateBanner() {
    const auto& message = m_viewModel.errorMessage();
    // Its symbol is drawn when a message first shows; most screens never show one.
    if (message && m_bannerDismiss->icon().isNull())
        m_bannerDismiss->setIcon(
            chatstyle::symbolIcon(QStringLiteral("xmark"), ThemeManager::currentPalette().textSecondary, 12));
    // Without a message the banner hides and its label keeps the old text, which is replaced
    // before the next showing.
    m_banner->setVisible(message.has_value());
    if (message)
        m_bannerText->setText(*message);
}

void ChatView::updateLoadError() {
    const auto& error = m_viewModel.loadError();
    // The former panel goes first, so a second error does not stack another one below it.
    clearLayout(m_loadErrorLayout);
    if (error) {
        EmptyStateView* panel =
            error->missing
                ? new EmptyStateView(QStringLiteral("bubble.left"),
                                     QStringLiteral("This chat is not available"), error->message,
                                     std::nullopt, {}, m_loadErrorView)
                : new EmptyStateView(
                      QStringLiteral("exclamationmark.triangle"),
                      QStringLiteral("This chat could not be loaded"), error->message,
                      QStringLiteral("Retry"), [this] { launch(m_viewModel.retryLoad()); }, m_loadErrorView);
        m_loadErrorLayout->addWidget(panel);
    }
    // Exactly one of the two is visible, so the panel gets the space of the list. A missing chat
    // has no Retry button, other failures do.
    m_list->setVisible(!error);
    m_loadErrorView->setVisible(error.has_value());
}

// MARK: - Files

bool ChatView::attachFiles(const QList<QUrl>& urls) {
    // Takes the local files and skips other URLs: two files dropped with a web address pass on the
    // two. The result tells whether anything was handed to the composer, not whether the files
    // were accepted there.
    QList<ChatComposer::PendingFile> files;
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            files << ChatComposer::PendingFile{url, QFileInfo(url.toLocalFile()).fileName(), std::nullopt};
    if (files.isEmpty())
        return false;
    // Checked by their metadata, then read off the GUI thread by the view model.
    launch(m_viewModel.composer().addFiles(files));
    return true;
}

void ChatView::openFileChooser() {
    auto* dialog = new QFileDialog(window(), QStringLiteral("Attach files"));
    dialog->setObjectName(QStringLiteral("chatFileChooser"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Lets the user pick several files, all of which must exist.
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setMimeTypeFilters({QStringLiteral("image/jpeg"), QStringLiteral("image/png"),
                                QStringLiteral("image/gif"), QStringLiteral("image/webp"),
                                QStringLiteral("application/pdf")});
    // Comes after the MIME types because it replaces the name filters they produce, one for each
    // type, with a single entry for all of them.
    dialog->setNameFilters(
        {QStringLiteral("JPEG, PNG, GIF, WebP or PDF (*.jpg *.jpeg *.png *.gif *.webp *.pdf)")});
    // Qt's own dialog reports a choice (a typed path, a double-click, Open) only as files; the desktop's
    // dialogs report it that way too.
    connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& paths) {
        // Paths become URLs so that chosen and dropped files go through the same attachFiles.
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        attachFiles(urls);
    });
    // Returns at once; the choice arrives later through filesSelected, and the dialog deletes
    // itself when it closes.
    dialog->open();
}

// The flag is kept besides the overlay's visibility because buildContent makes a new overlay and
// needs to know whether to show it. Raising puts it above the content.
void ChatView::setDropTargeted(bool targeted) {
    m_isDropTargeted = targeted;
    if (m_overlay) {
        m_overlay->setGeometry(rect());
        m_overlay->setVisible(targeted);
        m_overlay->raise();
    }
}

void ChatView::dragEnterEvent(QDragEnterEvent* event) {
    // Any URL is enough here, a web address too; whether there is a local file among them is
    // decided at the drop.
    if (!event->mimeData()->hasUrls())
        return event->ignore();
    setDropTargeted(true);
    event->acceptProposedAction();
}

void ChatView::dragLeaveEvent(QDragLeaveEvent* event) {
    setDropTargeted(false);
    QWidget::dragLeaveEvent(event);
}

// A drop is not followed by a leave event, so the overlay is taken down here as well. False means
// no local file was found, and dropEvent then refuses the drop.
bool ChatView::handleDrop(const QMimeData& data) {
    setDropTargeted(false);
    return attachFiles(data.urls());
}

void ChatView::dropEvent(QDropEvent* event) {
    if (!handleDrop(*event->mimeData()))
        return event->ignore();
    event->acceptProposedAction();
}

// MARK: - Alert and sheets

void ChatView::presentDeleteAlert() {
    if (!m_viewModel.deletion().showDeleteAlert()) {
        if (m_deleteAlert)
            m_deleteAlert->close();
        return;
    }
    // An alert already open is kept, not doubled.
    if (m_deleteAlert)
        return;
    QMessageBox* box = makeAlert(this, QMessageBox::Warning, QStringLiteral("Delete chat?"),
                                 QStringLiteral("This conversation will be permanently deleted."));
    box->setObjectName(QStringLiteral("deleteChatAlert"));
    QPushButton* remove = addCancelAndDestructive(
        box, QStringLiteral("Delete"), QStringLiteral("deleteCancel"), QStringLiteral("deleteConfirm"));
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        // The answer is read before the flag is lowered, because lowering it can lead straight
        // back into presentDeleteAlert, which closes the box.
        const bool confirmed = box->clickedButton() == remove;
        m_viewModel.deletion().setShowDeleteAlert(false);
        if (confirmed)
            launch(m_viewModel.deletion().deleteShown(m_state));
    });
    m_deleteAlert = box;
    box->open();
}

void ChatView::presentShareSheet() {
    if (!m_viewModel.sharing().showShareSheet()) {
        if (m_shareSheet) {
            // The view model has already lowered the flag, so the callback is removed first and
            // the sheet's end is not reported back as a closing by the user.
            m_shareSheet->onClose = nullptr;
            m_shareSheet->done(QDialog::Accepted);
        }
        return;
    }
    if (m_shareSheet)
        return;
    auto* sheet = new ShareLinkSheet(this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // The sheet stops the link it shows, never one of a conversation shown since.
    sheet->onStopSharing = [this, target = m_viewModel.sharing().shareConversationId()] {
        // The target was captured when the sheet opened. If it was opened for chat A and the user
        // confirms after the shared conversation has become B, the ids differ and nothing is
        // stopped.
        if (m_viewModel.sharing().shareConversationId() == target)
            launch(m_viewModel.sharing().stop());
    };
    // The sheet is not closed here: the lowered flag comes back through showShareSheetChanged, and
    // the branch above ends it.
    sheet->onClose = [this] { m_viewModel.sharing().setShowShareSheet(false); };
    m_shareSheet = sheet;
    // Fills the sheet before it opens, so it never appears without its link. m_shareSheet has to
    // be set by then, or the call does nothing.
    updateShareSheet();
    sheet->open();
}

// The sharing signals also arrive while no sheet is open; they are then ignored, and the next
// sheet reads the state when it is presented.
void ChatView::updateShareSheet() {
    if (m_shareSheet)
        m_shareSheet->setState(m_viewModel.sharing().shareLink(), m_viewModel.sharing().shareStatusMessage(),
                               m_viewModel.sharing().isStoppingShare());
}

void ChatView::presentInstructionsSheet() {
    if (!m_viewModel.instructions().showInstructionsSheet()) {
        if (m_instructionsSheet) {
            // As with the share sheet, a closing that starts in the view model must not come back
            // as a cancel.
            m_instructionsSheet->onCancel = nullptr;
            m_instructionsSheet->done(QDialog::Accepted);
        }
        return;
    }
    if (m_instructionsSheet)
        return;
    auto* sheet = new ChatInstructionsSheet(this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Each edit goes straight into the view model, which holds the draft; save therefore needs no
    // text from the sheet.
    sheet->onDraftChanged = [this](const QString& draft) {
        m_viewModel.instructions().setInstructionsDraft(draft);
    };
    sheet->onCancel = [this] { m_viewModel.instructions().setShowInstructionsSheet(false); };
    // Saving does not close the sheet. It stays open, showing the saving state, until the view
    // model lowers the flag.
    sheet->onSave = [this] { launch(m_viewModel.instructions().save()); };
    m_instructionsSheet = sheet;
    updateInstructionsSheet();
    sheet->open();
}

// Passes the draft and both flags together whichever of them changed, so the sheet never mixes old
// and new state.
void ChatView::updateInstructionsSheet() {
    if (m_instructionsSheet)
        m_instructionsSheet->setState(m_viewModel.instructions().instructionsDraft(),
                                      m_viewModel.instructions().isLoadingInstructions(),
                                      m_viewModel.instructions().isSavingInstructions());
}

} // namespace quorlai
