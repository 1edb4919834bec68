/*
 * Provides two window-modal sheets, one for a chat's share link and one for its own instructions.
 * Neither does the work itself: the owner pushes state in through setState(), and the user's
 * choices go out through callbacks such as onStopSharing, onSave and onCancel, each of which may
 * be unset. The share sheet rebuilds its whole body when its state changes, while the instructions
 * sheet keeps its widgets and updates them in place. Both override reject(), so the close or
 * cancel button, Escape and the window's own close button share one way out.
 */
#include "ui/chat/ChatSheets.h"

#include "base/Launch.h"
#include "base/Text.h"
#include "ui/chat/ChatStyle.h"
#include "ui/kit/Alert.h"
#include "ui/kit/FormButton.h"
#include "ui/kit/FormControls.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/OpenFailureAlert.h"
#include "ui/kit/SymbolView.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QtMath>

namespace quorlai {

namespace {

QFont jakarta(qreal size) {
    return AppFonts::font(AppFonts::Family::plusJakartaSans, AppFonts::Weight::bold, size);
}

// The link box: the whole link, wrapped anywhere, selectable as written.
class LinkBox : public QWidget {
public:
    LinkBox(const QString& link, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("shareLinkBox"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(8);
        row->addWidget(new SymbolView(QStringLiteral("link"), 14, ThemeManager::currentPalette().textSecondary, this),
                       0, Qt::AlignTop);
        m_text = new QTextEdit(this);
        m_text->setObjectName(QStringLiteral("shareLinkText"));
        m_text->setAccessibleName(QStringLiteral("Share link"));
        m_text->setReadOnly(true);
        m_text->setAcceptRichText(false);
        m_text->setFrameShape(QFrame::NoFrame);
        // Scroll bars are not needed because the box grows with its text.
        m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_text->setLineWrapMode(QTextEdit::WidgetWidth);
        m_text->setWordWrapMode(QTextOption::WrapAnywhere);
        m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_text->setFont(interFont(AppFonts::Weight::regular, 12));
        // Without a margin the document's height is exactly the height the widget needs.
        m_text->document()->setDocumentMargin(0);
        m_text->viewport()->setAutoFillBackground(false);
        chatstyle::tint(m_text, "textPrimary");
        m_text->setPlainText(link);
        // Ignored across, so a long link takes the row's width instead of widening the sheet; the
        // height is set from the wrapped text below.
        m_text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // As tall as its wrapped lines.
        connect(m_text->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, m_text,
                [this](const QSizeF& size) { m_text->setFixedHeight(qCeil(size.height())); });
        row->addWidget(m_text, 1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeManager::currentPalette().backgroundSecondary);
        p.drawRoundedRect(rect(), 8, 8);
    }

private:
    QTextEdit* m_text;
};

void styleSheetWindow(QDialog* dialog) {
    chatstyle::applyWindowPalette(dialog);
    dialog->setWindowModality(Qt::WindowModal);
}

} // namespace

// MARK: - Share link

ShareLinkSheet::ShareLinkSheet(QWidget* parent) : QDialog(parent), m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("shareLinkSheet"));
    setWindowTitle(QStringLiteral("Share Chat"));
    styleSheetWindow(this);
    m_layout->setContentsMargins(24, 24, 24, 24);
    m_layout->setSpacing(20);
    // The sheet takes the size of its content, which is held at 420 wide (a fixed width alone would be
    // undone by the size constraint).
    m_layout->setSizeConstraint(QLayout::SetFixedSize);
    // The strut sets the width inside the margins: 420 less 24 on either side leaves 372.
    m_layout->addStrut(sheetWidth - 24 * 2);

    auto* header = new QHBoxLayout;
    header->addWidget(new SymbolView(QStringLiteral("square.and.arrow.up"), 20, ThemeManager::currentPalette().accent, this));
    auto* title = chatstyle::label(QStringLiteral("Share Chat"), AppFonts::Weight::bold, 20, "textPrimary", this);
    title->setFont(jakarta(20));
    header->addWidget(title);
    header->addStretch(1);
    auto* close = new CloseButton(this);
    close->setObjectName(QStringLiteral("shareSheetClose"));
    close->setAccessibleName(QStringLiteral("Close"));
    connect(close, &QAbstractButton::clicked, this, &ShareLinkSheet::reject);
    header->addWidget(close);
    m_layout->addLayout(header);
}

void ShareLinkSheet::setState(const QString& shareLink, const std::optional<QString>& statusMessage,
                              bool isStopping) {
    // Repeating the same state costs nothing and leaves the current buttons in place. The first
    // call gets past this even with empty values, because there is no body yet.
    if (m_body && shareLink == m_shareLink && statusMessage == m_statusMessage && isStopping == m_isStopping)
        return;
    m_shareLink = shareLink;
    m_statusMessage = statusMessage;
    m_isStopping = isStopping;
    // The first body is built at once, so the sheet has its content and size before it is shown.
    if (!m_body)
        return rebuild();
    // A change usually comes from a click inside the body: it is rebuilt once that click is over.
    if (!m_rebuildPending) {
        // Several changes before the event loop runs again share one rebuild, which reads the
        // members and so shows the latest values.
        m_rebuildPending = true;
        QTimer::singleShot(0, this, [this] {
            m_rebuildPending = false;
            rebuild();
        });
    }
}

void ShareLinkSheet::rebuild() {
    if (m_body) {
        m_layout->removeWidget(m_body);
        // The old body leaves the sheet immediately, but its deletion waits for the event loop, in
        // case one of its widgets is still handling an event.
        m_body->hide();
        m_body->setParent(nullptr);
        m_body->deleteLater();
    }
    // The copy button went with the old body. Clearing the pointer lets copyLink() and its timer
    // see that there is none, as happens when the link is gone.
    m_copy = nullptr;
    m_body = new QWidget(this);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(20);
    if (!m_shareLink.isEmpty()) {
        auto* explain = chatstyle::label(QStringLiteral("Anyone with this link can view this conversation."),
                                         AppFonts::Weight::regular, 15, "textSecondary", m_body);
        explain->setWordWrap(true);
        body->addWidget(explain);
        body->addWidget(new LinkBox(m_shareLink, m_body));
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(12);
        // The label comes from m_isCopied, so a rebuild within the two seconds after a copy still
        // says "Copied!".
        m_copy = new FormButton(m_isCopied ? QStringLiteral("Copied!") : QStringLiteral("Copy Link"),
                                FormButton::FormButtonStyle::primary, m_body);
        m_copy->setObjectName(QStringLiteral("copyLinkButton"));
        connect(m_copy, &QAbstractButton::clicked, this, &ShareLinkSheet::copyLink);
        buttons->addWidget(m_copy);
        auto* open = new FormButton(QStringLiteral("Open"), FormButton::FormButtonStyle::secondary, m_body);
        open->setObjectName(QStringLiteral("openLinkButton"));
        connect(open, &QAbstractButton::clicked, this, &ShareLinkSheet::openLink);
        buttons->addWidget(open);
        body->addLayout(buttons);
        auto* stop = new FormButton(QStringLiteral("Stop sharing"), FormButton::FormButtonStyle::destructive, m_body);
        stop->setObjectName(QStringLiteral("stopSharingButton"));
        stop->setLoading(m_isStopping);
        connect(stop, &QAbstractButton::clicked, this, &ShareLinkSheet::requestStop);
        body->addWidget(stop);
    }
    if (m_statusMessage) {
        // Next to a live link the status is a failed stop; without one it confirms the link is off.
        QWidget* status = m_shareLink.isEmpty() ? static_cast<QWidget*>(new FormSuccessMessage(*m_statusMessage, m_body))
                                                : new FormErrorMessage(*m_statusMessage, m_body);
        status->setObjectName(QStringLiteral("shareStatus"));
        body->addWidget(status);
    }
    // Push buttons in a QDialog are auto-default, which would let Enter press one of them, perhaps
    // the one that stops sharing. This has to run after the buttons above exist.
    for (QAbstractButton* b : m_body->findChildren<QAbstractButton*>())
        if (auto* push = qobject_cast<QPushButton*>(b)) {
            push->setAutoDefault(false);
            push->setDefault(false);
        }
    // With neither link nor status the body is empty and is hidden, so it takes no room under the
    // header.
    m_body->setVisible(!m_shareLink.isEmpty() || m_statusMessage);
    m_layout->addWidget(m_body);
}

void ShareLinkSheet::copyLink() {
    QGuiApplication::clipboard()->setText(m_shareLink);
    // Kept apart from the button's text because the button can be replaced before the reset.
    m_isCopied = true;
    if (m_copy)
        m_copy->setText(QStringLiteral("Copied!"));
    // Each copy schedules its own reset.
    QTimer::singleShot(2000, this, [this] {
        m_isCopied = false;
        // Checked again when the timer fires: the body may have been rebuilt since the click, with
        // a new copy button or none.
        if (m_copy)
            m_copy->setText(QStringLiteral("Copy Link"));
    });
}

// An address that is invalid or not http or https is ignored without a message; an alert is only
// for a link that failed to open.
void ShareLinkSheet::openLink() {
    const QUrl url(m_shareLink);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QStringLiteral("https") || scheme == QStringLiteral("http")))
        launch(openAddressOrExplain(this, url, QStringLiteral("Couldn't open the link")));
}

void ShareLinkSheet::requestStop() {
    // A second request brings the question already on screen to the front instead of asking twice.
    if (m_stopAlert)
        return m_stopAlert->raise();
    // Opened, not run in a loop of its own: the sheet can be closed and deleted while it asks.
    QMessageBox* box = makeAlert(this, QMessageBox::Warning, QStringLiteral("Stop sharing this chat?"),
                                 QStringLiteral("The link will stop working for anyone who has it."));
    box->setObjectName(QStringLiteral("stopSharingAlert"));
    QPushButton* stop = addCancelAndDestructive(box, QStringLiteral("Stop sharing"), QStringLiteral("stopSharingCancel"),
                                                QStringLiteral("stopSharingConfirm"));
    connect(box, &QMessageBox::finished, this, [this, box, stop] {
        // Compares the button itself, as the result code of a message box with custom buttons is
        // not meaningful. Cancel and Escape therefore do nothing.
        if (box->clickedButton() == stop && onStopSharing)
            onStopSharing();
    });
    m_stopAlert = box;
    box->open();
}

// Reached from the header's close button, Escape and the window's close button; onClose runs while
// the sheet is still open.
void ShareLinkSheet::reject() {
    if (onClose)
        onClose();
    QDialog::reject();
}

// MARK: - Instructions

ChatInstructionsSheet::ChatInstructionsSheet(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("chatInstructionsSheet"));
    setWindowTitle(QStringLiteral("Instructions for this chat"));
    styleSheetWindow(this);
    setFixedWidth(520);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(20);
    auto* title = chatstyle::label(QStringLiteral("Instructions for this chat"), AppFonts::Weight::bold, 24,
                                   "textPrimary", this);
    title->setFont(jakarta(24));
    layout->addWidget(title);
    auto* explain = chatstyle::label(QStringLiteral("Applies to this chat only, on top of your Personalization "
                                                    "settings. Use it for context that would be wrong everywhere else."),
                                     AppFonts::Weight::regular, 12, "textSecondary", this);
    explain->setWordWrap(true);
    layout->addWidget(explain);

    // The loading row and the form share this place in the layout; setState() shows one and hides
    // the other.
    m_loading = new LoadingView(QStringLiteral("Loading..."), LoadingView::LoadingSize::small, this);
    m_loading->setObjectName(QStringLiteral("instructionsLoading"));
    layout->addWidget(m_loading, 0, Qt::AlignLeft);

    m_form = new QWidget(this);
    auto* form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(20);
    form->addWidget(new FormLabel(QStringLiteral("What should the AI know or do in this chat?"), false, m_form));
    m_editor = new FormTextEditor(QStringLiteral("e.g. You are reviewing an electrical design. Assume 230V single "
                                                 "phase and flag anything that would fail inspection."),
                                  120, 200, m_form);
    m_editor->setObjectName(QStringLiteral("instructionsEditor"));
    // Runs on each edit by the user: the counter first, then the whole text goes to the owner,
    // which keeps the draft.
    connect(m_editor->editor(), &QPlainTextEdit::textChanged, this, [this] {
        updateCounter();
        if (onDraftChanged)
            onDraftChanged(m_editor->text());
    });
    form->addWidget(m_editor);
    m_counter = chatstyle::label({}, AppFonts::Weight::regular, 11, "textSecondary", m_form);
    m_counter->setObjectName(QStringLiteral("instructionsCounter"));
    m_counter->setWordWrap(true);
    form->addWidget(m_counter);
    layout->addWidget(m_form);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("instructionsCancel"));
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &ChatInstructionsSheet::reject);
    buttons->addWidget(m_cancel);
    m_save = new FormButton(QStringLiteral("Save"), FormButton::FormButtonStyle::primary, this);
    m_save->setObjectName(QStringLiteral("instructionsSave"));
    m_save->setFixedWidth(110);
    // onSave carries no text, because the owner already has it from onDraftChanged. The sheet does
    // not close itself here.
    connect(m_save, &QAbstractButton::clicked, this, [this] {
        if (onSave)
            onSave();
    });
    buttons->addWidget(m_save);
    layout->addLayout(buttons);
    updateCounter();
}

// Called by the owner whenever the draft or the progress changes; the sheet reads m_isSaving again
// later, in reject().
void ChatInstructionsSheet::setState(const QString& draft, bool isLoading, bool isSaving) {
    m_isLoading = isLoading;
    m_isSaving = isSaving;
    // Text that already matches is not written again, so an owner that hands each draft straight
    // back does not disturb the caret while the user types.
    if (m_editor->text() != draft) {
        // Blocks textChanged, so the owner's own draft is not reported back to it as an edit. That
        // also silences the counter, which is why it is updated by hand below.
        const QSignalBlocker block(m_editor->editor());
        m_editor->setText(draft);
        updateCounter();
    }
    m_loading->setVisible(isLoading);
    m_form->setVisible(!isLoading);
    m_cancel->setEnabled(!isSaving);
    m_save->setText(isSaving ? QStringLiteral("Saving...") : QStringLiteral("Save"));
    // Saving is also barred while loading, when the editor is hidden and may not hold the stored
    // instructions yet.
    m_save->setDisabled(isSaving || isLoading);
}

// Counts characters as the reader sees them, so an emoji made of several code points counts once.
// The figure only informs; it changes neither the text nor the Save button.
void ChatInstructionsSheet::updateCounter() {
    m_counter->setText(QStringLiteral("%1 / %2 \u2014 empty clears the instructions. Takes effect from your next "
                                      "message; replies already on screen are not redone.")
                           .arg(text::graphemeCount(m_editor->text()))
                           .arg(counterLimit));
}

void ChatInstructionsSheet::reject() {
    // Escape and the window's close button are Cancel, which saving disables.
    if (m_isSaving)
        return;
    // Reached only when no save is running, so the owner has to report the end of a save through
    // setState() before the sheet can be dismissed this way.
    if (onCancel)
        onCancel();
    QDialog::reject();
}

} // namespace quorlai
