/*
 * Shows one message and redoes only the parts that changed. The first setMessage builds the fixed
 * frame of bubble line, footer and actions row; each later call compares the new message with the
 * last one and refreshes text, attachments and badge where they differ. Notes, action buttons,
 * text views and the spinner are made when first needed, then hidden and shown again rather than
 * deleted; attachments are the exception and are rebuilt whole. The footer depends on the whole
 * list and the sending flag too, so updateFooter can run alone. The copied check mark comes from
 * the shared ChatViewState, which outlasts the single row.
 */
#include "ui/chat/MessageRowView.h"

#include "app/AppState.h"
#include "app/ChatViewModel.h"
#include "app/ModelSelection.h"
#include "chat/ModelCatalog.h"
#include "ui/chat/AttachmentViews.h"
#include "ui/chat/ChatStyle.h"
#include "ui/chat/ChatViewState.h"
#include "ui/chat/StreamingMarkdownView.h"
#include "ui/kit/FlatIconButton.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/WrappedLabel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorlai {

namespace {

// A missing text becomes a null string, which matches no reason; " Aborted " becomes "aborted".
QString trimmedLower(const std::optional<QString>& text) {
    return text ? text->trimmed().toLower() : QString();
}

// The colours are read from the palette at the moment of the call and written into the sheet as
// text, so the string itself does not follow a later theme.
QString buttonStyle() {
    const ThemePalette& palette = ThemeManager::currentPalette();
    return QStringLiteral("QToolButton { background: %1; border: none; border-radius: 4px; color: %2;"
                          " padding: 0 8px; }"
                          "QToolButton:hover { background: %3; }")
        .arg(cssColor(withOpacity(palette.backgroundPrimary, 0.05)), cssColor(palette.textPrimary),
             cssColor(withOpacity(palette.textPrimary, 0.08)));
}

// Gives the look shared by the text actions. The caller still has to set the object name, connect
// the click and put the button in a layout. The height of 28 matches the copy button, so the
// actions line up.
QToolButton* messageActionButton(const QString& title, const QString& icon, const QString& hint,
                                 QWidget* parent) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    auto* button = new QToolButton(parent);
    button->setText(title);
    button->setIcon(chatstyle::symbolIcon(icon, palette.textPrimary, 12));
    button->setIconSize({12, 12});
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setFont(interFont(AppFonts::Weight::medium, 12));
    button->setFixedHeight(28);
    button->setToolTip(hint);
    button->setAccessibleName(title);
    button->setAccessibleDescription(hint);
    button->setStyleSheet(buttonStyle());
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The model's name on a rounded fill, painted for the same reason.
class Badge : public QLabel {
public:
    explicit Badge(QWidget* parent) : QLabel(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // The inner scope ends this painter before QLabel::paintEvent opens its own: two
            // painters must not be active on one widget. The fill has to come first, or it would
            // cover the name.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.fillPath(roundedPath(QRectF(rect()), 4), ThemeManager::currentPalette().backgroundSecondary);
        }
        QLabel::paintEvent(event);
    }
};

} // namespace

// Makes no widgets: they wait for the first setMessage, because the side of the bubble depends on
// the message. The four references are kept, so their objects must outlive the row.
MessageRowView::MessageRowView(ChatViewModel& viewModel, AppState& state, ChatViewState& viewState,
                               AttachmentImageStore& images, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_state(state), m_viewState(viewState), m_images(images) {
    setObjectName(QStringLiteral("messageRow"));
    // This can fire before the row is built, which is why updateCopyIcon checks m_copy first.
    connect(&m_viewState, &ChatViewState::copiedMessageIdChanged, this, &MessageRowView::updateCopyIcon);
}

// Compares in order, by id and by whether image data is present, not by the bytes. An image whose
// data arrives later therefore counts as a change, while other bytes under the same id do not. A
// missing list equals an empty one.
bool MessageRowView::sameAttachments(const Message& a, const Message& b) {
    const QList<AttachmentItem> none;
    const QList<AttachmentItem>& x = a.attachments ? *a.attachments : none;
    const QList<AttachmentItem>& y = b.attachments ? *b.attachments : none;
    if (x.size() != y.size())
        return false;
    for (qsizetype i = 0; i < x.size(); ++i)
        if (x[i].id != y[i].id || x[i].imageData.has_value() != y[i].imageData.has_value())
            return false;
    return true;
}

// Runs once, from the first setMessage, after m_message is set: isUser picks the side of the
// bubble and of the actions, and nothing here is laid out again for a later message.
void MessageRowView::build() {
    m_built = true;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);

    // Made without a parent; the column takes ownership when the line is added to it. The same
    // holds for the footer and its actions row.
    m_bubbleLine = new QHBoxLayout;
    m_bubbleLine->setSpacing(0);
    m_bubble = chatstyle::bubble(m_message.isUser, this);
    m_bubble->setObjectName(QStringLiteral("messageBubble"));
    m_bubbleLayout = new QVBoxLayout(m_bubble);
    m_bubbleLayout->setContentsMargins(0, 0, 0, 0);
    m_bubbleLayout->setSpacing(8);
    // The bubble never comes closer than 80 to the far side.
    if (m_message.isUser) {
        // With the line's own spacing at 0 the gap is exactly 80: a row 600 wide leaves the bubble
        // 520.
        m_bubbleLine->addSpacing(80);
        m_bubbleLine->addWidget(m_bubble, 1);
    } else {
        m_bubbleLine->addWidget(m_bubble, 1);
        m_bubbleLine->addSpacing(80);
    }
    column->addLayout(m_bubbleLine);

    m_footer = new QVBoxLayout;
    m_footer->setContentsMargins(8, 0, 8, 0);
    m_footer->setSpacing(4);
    m_actionsRow = new QHBoxLayout;
    m_actionsRow->setSpacing(8);
    if (m_message.isUser)
        m_actionsRow->addStretch(1);
    // Painted: a style sheet per row costs more to set up than the rest of its footer.
    m_copy = new FlatIconButton(
        4, [](const ThemePalette& p) { return withOpacity(p.textPrimary, 0.08); },
        [](const ThemePalette& p) { return withOpacity(p.backgroundPrimary, 0.05); }, this);
    m_copy->setObjectName(QStringLiteral("copyMessageButton"));
    m_copy->setFixedSize(28, 28);
    m_copy->setIconSize({14, 14});
    m_copy->setToolTip(QStringLiteral("Copy message"));
    m_copy->setCursor(Qt::PointingHandCursor);
    connect(m_copy, &QToolButton::clicked, this, &MessageRowView::copyMessage);
    m_actionsRow->addWidget(m_copy);
    // Copy and then badge is the order showAction counts on when it looks up its insert positions.
    m_badge = new Badge(this);
    // Keeps a model name that contains markup from being read as rich text.
    m_badge->setTextFormat(Qt::PlainText);
    m_badge->setFont(interFont(AppFonts::Weight::medium, 11));
    chatstyle::tint(m_badge, "textSecondary");
    m_badge->setObjectName(QStringLiteral("modelBadge"));
    m_badge->setContentsMargins(11, 2, 11, 2);
    m_actionsRow->addWidget(m_badge);
    if (!m_message.isUser)
        m_actionsRow->addStretch(1);
    m_footer->addLayout(m_actionsRow);
    column->addLayout(m_footer);
}

// Safe to call for every change: each part is compared with what was shown before. The helpers
// read m_message, so it is replaced before any of them runs, and the old value is kept aside for
// the comparisons.
void MessageRowView::setMessage(const Message& message, const QList<Message>& all, bool sending) {
    const bool first = !m_built;
    const Message previous = m_message;
    m_message = message;
    if (first)
        build();
    // Rows the list did not touch share their text with the last one shown: no comparison needed.
    const bool textChanged = !previous.text.isSharedWith(message.text) && previous.text != message.text;
    // isStreaming counts as well as the text: a reply that ends while still empty has the same
    // text, yet its spinner must go.
    if (first || textChanged || previous.isStreaming != message.isStreaming)
        updateText();
    if (first || !sameAttachments(previous, message))
        updateAttachments();
    // Needed once here; from then on the view state's signal keeps the icon current.
    if (first)
        updateCopyIcon();
    if (first || previous.model != message.model)
        updateBadge();
    // Runs on every call, since `all` or `sending` may have changed though the message did not. It
    // returns early when the outcome is the same.
    updateFooter(all, sending);
}

// Works on three widgets made on demand: the user's label, the Markdown view and the spinner.
// While a reply streams with "" only the spinner shows; the first piece creates the Markdown view
// and hides the spinner.
void MessageRowView::updateText() {
    const bool hasText = !m_message.text.isEmpty();
    if (m_message.isUser) {
        // The user's own words, exactly as typed: never Markdown, never rich text.
        if (!m_userText && hasText) {
            m_userText = new WrappedLabel(m_bubble);
            m_userText->setTextFormat(Qt::PlainText);
            m_userText->setFont(interFont(AppFonts::Weight::regular, 16));
            chatstyle::tint(m_userText, "textPrimary");
            m_userText->setObjectName(QStringLiteral("userMessageText"));
            m_userText->setWordWrap(true);
            m_userText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            m_userText->setContentsMargins(12, 12, 12, 12);
            m_bubbleLayout->addWidget(m_userText);
        }
        if (m_userText) {
            // Set even when empty, so the hidden label does not hold on to old words.
            m_userText->setText(m_message.text);
            m_userText->setVisible(hasText);
        }
    } else {
        if (!m_markdown && hasText) {
            m_markdown = new StreamingMarkdownView(16, m_bubble);
            m_markdown->setObjectName(QStringLiteral("messageMarkdown"));
            m_markdown->setContentsMargins(12, 12, 12, 12);
            m_bubbleLayout->addWidget(m_markdown);
        }
        if (m_markdown) {
            m_markdown->setText(m_message.text);
            m_markdown->setVisible(hasText);
        }
    }
    // All other cases hide it: any text at all, or an empty message that is no longer streaming.
    const bool showProgress = !hasText && m_message.isStreaming;
    if (showProgress && !m_progress) {
        m_progress = new QWidget(m_bubble);
        m_progress->setObjectName(QStringLiteral("streamingProgress"));
        auto* box = new QHBoxLayout(m_progress);
        box->setContentsMargins(12, 12, 12, 12);
        box->addWidget(new Spinner(10, m_progress));
        box->addStretch(1);
        m_bubbleLayout->addWidget(m_progress);
    }
    if (m_progress)
        m_progress->setVisible(showProgress);
}

// Replaces the whole list rather than patching it; sameAttachments in setMessage keeps this from
// happening on each streamed piece.
void MessageRowView::updateAttachments() {
    const QList<AttachmentItem> items = m_message.attachments.value_or(QList<AttachmentItem>());
    if (m_attachments) {
        // The old views leave the layout now but are deleted only back in the event loop, so one
        // whose own handler led here is not destroyed while it runs.
        m_attachments->deleteLater();
        m_bubbleLayout->removeWidget(m_attachments);
        m_attachments = nullptr;
    }
    if (items.isEmpty())
        return;
    m_attachments = new QWidget(m_bubble);
    m_attachments->setObjectName(QStringLiteral("messageAttachments"));
    auto* list = new QVBoxLayout(m_attachments);
    list->setContentsMargins(8, 8, 8, 0);
    list->setSpacing(8);
    for (const AttachmentItem& item : items)
        list->addWidget(attachmentviews::make(item, m_images, m_attachments), 0, Qt::AlignLeft);
    // Position 0 puts them above the text: updateText has run before this, so the text is usually
    // in the layout already and appending would land below it.
    m_bubbleLayout->insertWidget(0, m_attachments);
}

// Works out five flags, compares them with the ones shown last and touches widgets only on a
// difference. That keeps it cheap to call on every standing row when the list or the sending flag
// changes.
void MessageRowView::updateFooter(const QList<Message>& all, bool sending) {
    const bool stopped =
        !m_message.isUser && trimmedLower(m_message.finishReason) == QStringLiteral("aborted");
    const bool canRegenerate = ConversationModel::canRegenerate(m_message, all, sending);
    // One flag drives both the length notice and the Continue button, so they come and go
    // together.
    const bool hitLimit = ConversationModel::canContinue(m_message, all, sending);
    // Most rows keep their footer while a reply streams: nothing is shown or hidden for them.
    const bool failed = m_message.isUser && m_message.sendFailed;
    const Footer footer{stopped, canRegenerate, hitLimit, failed,
                        ConversationModel::canRetry(m_message, sending)};
    // m_shownFooter is unset before the first call and an unset optional equals no footer, so the
    // first call goes through.
    if (m_shownFooter == footer)
        return;
    m_shownFooter = footer;
    showNote(m_stopped, stopped, Note::stopped);
    showNote(m_lengthNotice, hitLimit, Note::limit);
    showAction(m_regenerate, canRegenerate, Action::regenerate);
    showAction(m_continue, hitLimit, Action::continues);
    showNote(m_notSent, footer.failed, Note::notSent);
    showAction(m_retry, footer.retry, Action::retry);
}

// Few rows show a note: each is made the first time it is, above the actions in the order stopped,
// not sent, length notice.
void MessageRowView::showNote(QLabel*& label, bool shown, Note note) {
    // `label` refers to the member itself, so creating the note fills that member. A note that is
    // not wanted and was never made costs nothing.
    if (!shown || label) {
        if (label)
            label->setVisible(shown);
        return;
    }
    switch (note) {
    case Note::stopped:
        label = chatstyle::label(QStringLiteral("Stopped."), AppFonts::Weight::regular, 12, "textSecondary", this);
        label->setObjectName(QStringLiteral("stoppedNote"));
        break;
    case Note::notSent:
        label = chatstyle::label(QStringLiteral("Not sent."), AppFonts::Weight::regular, 12, "error", this);
        label->setObjectName(QStringLiteral("notSentNote"));
        break;
    case Note::limit:
        label = chatstyle::label(QStringLiteral("This answer reached its length limit and stopped early."),
                                 AppFonts::Weight::regular, 12, "warning", this);
        label->setObjectName(QStringLiteral("lengthNotice"));
        break;
    }
    int at = 0;
    // Counts the notes already made ahead of this one; hidden ones count too, as they stay in the
    // layout. With m_stopped made and m_notSent null, a length notice gets 1. `label` is assigned
    // by now, so the loop stops at it.
    for (QLabel* before : {m_stopped, m_notSent, m_lengthNotice}) {
        if (before == label)
            break;
        if (before)
            ++at;
    }
    m_footer->insertWidget(at, label, 0, m_message.isUser ? Qt::AlignRight : Qt::AlignLeft);
    // A child added to a parent that is already visible starts hidden.
    label->show();
}

// Most rows never offer these: each is made (and its style sheet parsed) the first time it is shown, in
// the place it has among the actions.
void MessageRowView::showAction(QToolButton*& button, bool shown, Action action) {
    if (!shown || button) {
        if (button)
            button->setVisible(shown);
        return;
    }
    struct Look {
        const char* title;
        const char* icon;
        const char* hint;
        const char* name;
    };
    // Indexed by the value of Action, so the entries must keep the enum's order: regenerate 0,
    // continues 1, retry 2.
    static constexpr Look looks[] = {
        {"Regenerate", "arrow.clockwise", "Replace this answer with a new one", "regenerateButton"},
        {"Continue", "chevron.right", "Carry on from where the answer stopped", "continueButton"},
        {"Retry", "arrow.clockwise", "Send this message again", "retryButton"},
    };
    const Look& look = looks[int(action)];
    button = messageActionButton(QString::fromLatin1(look.title), QString::fromLatin1(look.icon),
                                 QString::fromLatin1(look.hint), this);
    button->setObjectName(QString::fromLatin1(look.name));
    // The id for a retry is read at the click, so it belongs to the message the row shows then.
    connect(button, &QToolButton::clicked, this, [this, action] {
        switch (action) {
        case Action::regenerate:
            return m_viewModel.regenerate(m_state);
        case Action::continues:
            return m_viewModel.continueGeneration(m_state);
        case Action::retry:
            return m_viewModel.retry(m_message.id, m_state);
        }
    });
    // In their places: Retry second (before a user's copy button, after an answer's), Regenerate after the
    // badge and Continue after Regenerate; and so for the keyboard.
    int at = 1;
    // An answer holds copy, badge, stretch at 0, 1, 2: Regenerate goes to 2 and Continue to 3,
    // both before the stretch. Without Regenerate, Continue goes to 2, and a later Regenerate is
    // put in front of it. A user's row holds stretch, copy, badge, so Retry at 1 lands before
    // copy.
    if (action == Action::regenerate)
        at = m_actionsRow->indexOf(m_badge) + 1;
    else if (action == Action::continues)
        at = m_actionsRow->indexOf(m_regenerate ? static_cast<QWidget*>(m_regenerate) : m_badge) + 1;
    // Read before the insertion, while this place still holds the item that will follow the
    // button. A stretch has no widget, and then the tab order is left as it is.
    QLayoutItem* after = m_actionsRow->itemAt(at);
    QWidget* next = after && after->widget() ? after->widget() : nullptr;
    if (next && next->previousInFocusChain() != button)
        QWidget::setTabOrder(next->previousInFocusChain(), button);
    m_actionsRow->insertWidget(at, button);
    button->show();
}

Symbols::Request MessageRowView::copySymbol(const ThemePalette& palette, bool copied) {
    return {copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), palette.textPrimary, 14};
}

// The signal reaches every built row, but only those whose state flips get a new icon.
// m_shownCopied starts unset, so the first call always sets icon and name.
void MessageRowView::updateCopyIcon() {
    if (!m_copy)
        return;
    const bool copied = m_viewState.copiedMessageId() == m_message.id;
    if (m_shownCopied == copied)
        return;
    m_shownCopied = copied;
    m_copy->setIcon(chatstyle::symbolIcon(copySymbol(ThemeManager::currentPalette(), copied)));
    m_copy->setAccessibleName(copied ? QStringLiteral("Message copied") : QStringLiteral("Copy message"));
}

// A user's message and a missing or empty model hide the badge. It stays in the layout all the
// same, because showAction finds its positions by it.
void MessageRowView::updateBadge() {
    const bool show = !m_message.isUser && m_message.model && !m_message.model->isEmpty();
    if (show)
        m_badge->setText(modelDisplayName(*m_message.model, m_state.models().visibleModels()));
    m_badge->setVisible(show);
}

void MessageRowView::copyMessage() {
    // The raw text is copied, so an answer arrives as its Markdown source.
    QGuiApplication::clipboard()->setText(m_message.text);
    // Held by value for the timer, which may fire when this row is gone. For the same reason the
    // timer hangs on the view state and not on the row.
    const QString id = m_message.id;
    m_viewState.setCopiedMessageId(id);
    // Only this copy's own feedback is cleared; a later copy of another message keeps its check mark.
    QTimer::singleShot(1500, &m_viewState, [state = &m_viewState, id] {
        // Copy A at 0 ms and B at 1000 ms: at 1500 ms the id is B's, so A's timer does nothing,
        // and B's mark goes at 2500 ms.
        if (state->copiedMessageId() == id)
            state->setCopiedMessageId(std::nullopt);
    });
}

} // namespace quorlai
