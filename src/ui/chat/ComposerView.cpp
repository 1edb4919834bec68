/*
 * Lets the user write a message, attach files to it and send or stop, with small painted widgets
 * for tiles and round buttons. The text and the pending files live in the view model's composer,
 * and the widgets here mirror them. Typing, pasting, removing and sending are passed on to the
 * composer or the view model, and their change signals come back to the update methods, which read
 * the current values again. The view keeps no copy of the sending state or the file list, so those
 * methods can run in any order and repeatedly. The view model and the app state are held by
 * reference and must outlive the view.
 */
#include "ui/chat/ComposerView.h"

#include "app/AppState.h"
#include "app/ChatList.h"
#include "app/ChatViewModel.h"
#include "base/Launch.h"
#include "chat/ChatUploads.h"
#include "start/FieldBorder.h"
#include "ui/chat/ChatStyle.h"
#include "ui/kit/ComposerTextView.h"
#include "ui/kit/FlatIconButton.h"
#include "ui/kit/SymbolView.h"

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorlai {

namespace {

// Text for the attach button's tooltip only; it filters nothing, so a change in what is accepted
// has to be repeated here.
constexpr auto acceptedTypes = "JPEG, PNG, GIF, WebP or PDF";

// A rounded tile in the secondary background.
class Tile : public QWidget {
public:
    // A null area means the whole widget, as the file chip uses it. The image chip passes a
    // smaller area and keeps the rest of the widget unpainted for the remove button.
    Tile(QRect area, QWidget* parent) : QWidget(parent), m_area(area) {}
    QImage image;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRect area = m_area.isNull() ? rect() : m_area;
        // The clip rounds the corners of both the background and the picture, and cuts off
        // whatever part of the picture reaches past the area.
        p.setClipPath(roundedPath(area, 8));
        p.fillRect(area, ThemeManager::currentPalette().backgroundSecondary);
        if (!image.isNull()) {
            // Fill the square, cropping the longer side.
            const QSize scaled = image.size().scaled(area.size(), Qt::KeepAspectRatioByExpanding);
            // A 400 by 200 picture in a 60 by 60 area is scaled to 120 by 60, so about 30 pixels
            // on either side fall outside the clip.
            const QRect target(area.center() - QPoint(scaled.width() / 2, scaled.height() / 2), scaled);
            p.drawImage(target, image);
        }
    }

private:
    QRect m_area;
};

// The round black-and-white "x" that overhangs a chip's corner.
class RemoveButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, int(255 * 0.55)));
        p.drawEllipse(r);
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
        // Dividing by 1.4, close to the square root of 2, makes each arm of the cross about k long
        // on the diagonal. A 20 pixel button has a circle 18 wide, so k is 5.4 and the ends lie
        // about 3.9 from the centre on both axes.
        const qreal k = r.width() * 0.3;
        const QPointF c = r.center();
        p.drawLine(c + QPointF(-k / 1.4, -k / 1.4), c + QPointF(k / 1.4, k / 1.4));
        p.drawLine(c + QPointF(-k / 1.4, k / 1.4), c + QPointF(k / 1.4, -k / 1.4));
    }
};

// Black symbol on a white circle: the send and stop buttons, the same in every theme.
class CircleButton : public QToolButton {
public:
    CircleButton(Symbols::Request symbol, QWidget* parent)
        : QToolButton(parent), m_symbol(std::move(symbol)) {
        setFixedSize(34, 34);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Set before anything is drawn, so the circle and its symbol fade together when the button
        // is disabled.
        if (!isEnabled())
            p.setOpacity(0.4);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        const qreal size = m_symbol.size;
        // Centred by hand: a 14 pixel symbol in the 34 pixel button runs from 10 to 24 on both
        // axes.
        const QRectF icon(QPointF(width() / 2.0 - size / 2, height() / 2.0 - size / 2), QSizeF(size, size));
        // Drawn on the first paint: the stop button shows only while a reply comes.
        if (m_image.isNull())
            m_image = Symbols::image(m_symbol);
        p.drawImage(icon, m_image);
    }

private:
    Symbols::Request m_symbol;
    QImage m_image;
};

// A strip of chips that scrolls sideways without showing a bar. The content's layout has to stay a
// QHBoxLayout, because updateAttachments casts to that type to add chips. The caller also sets the
// height once the chips are in.
QScrollArea* chipRow(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(8);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

} // namespace

// The colour comes from the palette because this symbol sits on a themed button. The size matches
// the icon size the constructor sets, so the two should change together.
Symbols::Request ComposerView::addSymbol(const ThemePalette& palette) {
    return {QStringLiteral("plus"), palette.textPrimary, 16};
}

// Takes no palette: the symbol is black because CircleButton paints a white circle in every theme.
Symbols::Request ComposerView::sendSymbol() {
    return {QStringLiteral("arrow.up"), Qt::black, 14};
}

ComposerView::ComposerView(ChatViewModel& viewModel, AppState& state, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_composer(viewModel.composer()), m_state(state) {
    setObjectName(QStringLiteral("chatComposer"));
    const ThemePalette& palette = ThemeManager::currentPalette();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    // Stays empty here; updateAttachments fills it and hides it while no file is pending.
    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("pendingAttachments"));
    m_panelLayout = new QVBoxLayout(m_panel);
    m_panelLayout->setContentsMargins(8, 0, 8, 0);
    m_panelLayout->setSpacing(8);
    column->addWidget(m_panel);

    m_inputRow = new chatstyle::RoundedPanel(
        16, {}, [](const ThemePalette& p) { return fieldBorder(p); }, 1, this);
    m_inputRow->setObjectName(QStringLiteral("composerInputRow"));
    auto* row = new QHBoxLayout(m_inputRow);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    m_attach = new FlatIconButton(
        8, [](const ThemePalette& p) { return p.controlBackground; }, {}, m_inputRow);
    m_attach->setObjectName(QStringLiteral("attachButton"));
    m_attach->setIcon(chatstyle::symbolIcon(addSymbol(palette)));
    m_attach->setIconSize({16, 16});
    m_attach->setFixedSize(32, 32);
    m_attach->setAccessibleName(QStringLiteral("Add file"));
    m_attach->setCursor(Qt::PointingHandCursor);
    connect(m_attach, &QToolButton::clicked, this, &ComposerView::attachRequested);
    // Aligned to the bottom like the editor and the round buttons, so the buttons stay level with
    // the last line as the text grows taller.
    row->addWidget(m_attach, 0, Qt::AlignBottom);

    auto* editorBox = new QWidget(m_inputRow);
    auto* editorStack = new QGridLayout(editorBox);
    editorStack->setContentsMargins(0, 0, 0, 0);
    m_editor = new ComposerTextView(editorBox);
    m_editor->setObjectName(QStringLiteral("composerEditor"));
    m_editor->setAccessibleName(QStringLiteral("Message input"));
    m_editor->setHeightLimits(minEditorHeight, maxEditorHeight);
    // The editor grows with its text; a scroll bar would only crowd the short first line.
    m_editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Filled before textChanged is connected, so restoring a draft does not write back to the
    // composer.
    m_editor->setText(m_composer.inputText());
    // Its first frame already has the height its text needs: grown after it, it would lay out and paint
    // the chat again.
    m_editor->setFixedHeight(qRound(m_editor->fittingHeight()));
    // Makes the same call as a click on the send button, but the button's enabled state plays no
    // part on this path.
    m_editor->onSubmit = [this] { m_viewModel.sendComposer(m_state); };
    // Null data gives false without reaching the composer; otherwise the composer's own answer is
    // returned.
    m_editor->onPasteAttachments = [this](const QMimeData* data) { return data && m_composer.paste(*data); };
    // The height follows the text between the two limits. Beyond the upper one the editor stops
    // growing and its text has to scroll inside it.
    connect(m_editor, &ComposerTextView::measuredHeightChanged, this, [this] {
        m_editor->setFixedHeight(
            qBound(minEditorHeight, qRound(m_editor->measuredHeight()), maxEditorHeight));
    });
    // One half of a two-way link; the inputTextChanged handler below is the other. Each side
    // compares before it writes, which ends the loop. After typing "a" the composer is updated and
    // signals back, the handler finds the same text in the editor, and setText is not called under
    // the user's cursor.
    connect(m_editor, &ComposerTextView::textChanged, this, [this] {
        if (m_editor->text() != m_composer.inputText())
            m_composer.setInputText(m_editor->text());
    });
    editorStack->addWidget(m_editor, 0, 0);
    m_placeholder = chatstyle::label(QStringLiteral("Ask anything"), AppFonts::Weight::regular, 17,
                                     "textTertiary", editorBox);
    m_placeholder->setObjectName(QStringLiteral("composerPlaceholder"));
    // The label shares the editor's grid cell and lies on top of it, so without this a click on
    // the hint would not reach the editor.
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_placeholder->setContentsMargins(2, 7, 0, 0);
    editorStack->addWidget(m_placeholder, 0, 0, Qt::AlignTop | Qt::AlignLeft);
    row->addWidget(editorBox, 1, Qt::AlignBottom);

    m_send = new CircleButton(sendSymbol(), m_inputRow);
    m_send->setObjectName(QStringLiteral("sendButton"));
    m_send->setToolTip(QStringLiteral("Send message (Return). Shift+Return for a new line."));
    m_send->setAccessibleName(QStringLiteral("Send message"));
    connect(m_send, &QToolButton::clicked, this, [this] { m_viewModel.sendComposer(m_state); });
    row->addWidget(m_send, 0, Qt::AlignBottom);
    // Shares the end of the row with the send button. updateState shows one of the two, and as
    // both have the same fixed size the editor keeps its width when they swap.
    m_stop = new CircleButton({QStringLiteral("stop.fill"), Qt::black, 12}, m_inputRow);
    m_stop->setObjectName(QStringLiteral("stopButton"));
    m_stop->setToolTip(QStringLiteral("Stop generating"));
    m_stop->setAccessibleName(QStringLiteral("Stop generating"));
    connect(m_stop, &QToolButton::clicked, this, [this] { m_viewModel.stopGenerating(); });
    row->addWidget(m_stop, 0, Qt::AlignBottom);
    column->addWidget(m_inputRow);

    m_instructions = new QToolButton(this);
    m_instructions->setObjectName(QStringLiteral("instructionsShortcut"));
    m_instructions->setText(QStringLiteral("Instructions are set for this chat"));
    m_instructions->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_instructions->setFont(interFont(AppFonts::Weight::regular, 12));
    m_instructions->setToolTip(QStringLiteral("Edit the instructions for this chat"));
    m_instructions->setAccessibleName(QStringLiteral("Instructions are set for this chat"));
    m_instructions->setCursor(Qt::PointingHandCursor);
    // The click only starts loading the instructions; this view opens no editor for them itself.
    connect(m_instructions, &QToolButton::clicked, this,
            [this] { launch(m_viewModel.instructions().load()); });
    column->addWidget(m_instructions, 0, Qt::AlignHCenter);

    auto* disclaimer = chatstyle::label(
        QStringLiteral("AI responses may contain inaccuracies. Please verify important information."),
        AppFonts::Weight::regular, 11, "textSecondary", this);
    disclaimer->setObjectName(QStringLiteral("composerDisclaimer"));
    disclaimer->setAlignment(Qt::AlignCenter);
    column->addWidget(disclaimer);

    // Also covers text changed from outside the editor, which is then copied into it. updateState
    // runs in either case, since the placeholder and the send button depend on the text.
    connect(&m_composer, &ChatComposer::inputTextChanged, this, [this] {
        if (m_editor->text() != m_composer.inputText())
            m_editor->setText(m_composer.inputText());
        updateState();
    });
    connect(&m_composer, &ChatComposer::selectedFilesChanged, this, [this] {
        updateAttachments();
        updateState();
    });
    connect(&m_viewModel, &ChatViewModel::isSendingChanged, this, &ComposerView::updateState);
    connect(&m_viewModel, &ChatViewModel::focusRequestChanged, this,
            [this] { m_editor->setFocusRequest(m_viewModel.focusRequest()); });
    // The shortcut depends on the instructions and on the selected conversation, so a change in
    // either one has to check it again.
    connect(&m_viewModel.instructions(), &ChatInstructions::conversationInstructionsChanged, this,
            &ComposerView::updateInstructionsShortcut);
    connect(&m_state.chats(), &ChatList::selectedConversationIdChanged, this,
            &ComposerView::updateInstructionsShortcut);
    // The signals report only later changes, so the state that already exists is read once here.
    updateAttachments();
    updateState();
    updateInstructionsShortcut();
}

bool ComposerView::isSendDisabled() const {
    return !m_composer.canSend();
}

// Derives every control from the sending flag, the number of files and the composer's text.
// Whatever newly affects a control needs a signal connected to this method, or the control goes
// stale.
void ComposerView::updateState() {
    const bool sending = m_viewModel.isSending();
    const qsizetype pending = m_composer.selectedFiles().size();
    const bool full = pending >= ChatComposer::maxAttachments;
    m_send->setVisible(!sending);
    m_send->setEnabled(!isSendDisabled());
    m_stop->setVisible(sending);
    m_editor->setEditingEnabled(!sending);
    m_attach->setEnabled(!sending && !full);
    m_attach->setToolTip(
        full ? QStringLiteral("Maximum %1 files per message").arg(ChatComposer::maxAttachments)
             : QStringLiteral("Attach files (%1) — or drag and drop").arg(acceptedTypes));
    // Only a full list dims the button; sending alone leaves it at full strength.
    auto* effect = m_attach->graphicsEffect();
    // The installed effect itself records that the button is dimmed, so repeated calls do not
    // create new ones. The widget owns its effect, and setting null deletes it.
    if (full && !effect) {
        auto* opacity = new QGraphicsOpacityEffect(m_attach);
        opacity->setOpacity(0.4);
        m_attach->setGraphicsEffect(opacity);
    } else if (!full && effect) {
        m_attach->setGraphicsEffect(nullptr);
    }
    // Reads the composer's text rather than the editor's; typing arrives here through the
    // composer's change signal.
    m_placeholder->setVisible(m_composer.inputText().isEmpty());
}

void ComposerView::updateInstructionsShortcut() {
    const bool shown = m_viewModel.instructions().conversationInstructions().has_value() &&
                       m_state.chats().selectedConversationId().has_value();
    // Its symbol and style are made when it first shows: few chats have instructions.
    if (shown && m_instructions->icon().isNull()) {
        // The icon doubles as the mark that this setup is done, so later calls only switch the
        // visibility.
        const QColor accent = ThemeManager::currentPalette().accent;
        m_instructions->setIcon(chatstyle::symbolIcon(QStringLiteral("checklist"), accent, 12));
        m_instructions->setStyleSheet(
            QStringLiteral("QToolButton { border: none; background: transparent; color: %1; }")
                .arg(cssColor(accent)));
    }
    m_instructions->setVisible(shown);
}

// The caller places the button, and calls this after adding the chip's other children so that the
// button is stacked above them.
QWidget* ComposerView::removeButton(const AttachmentItem& item, QWidget* chip) {
    auto* button = new RemoveButton(chip);
    button->setObjectName(QStringLiteral("removeAttachmentButton"));
    button->setFixedSize(20, 20);
    button->setToolTip(QStringLiteral("Remove ") + item.fileName);
    button->setAccessibleName(QStringLiteral("Remove ") + item.fileName);
    button->setCursor(Qt::PointingHandCursor);
    // Copied because the item belongs to the composer's list, which the removal itself changes; a
    // captured reference could dangle by the time of the click.
    const QUuid id = item.id;
    connect(button, &QToolButton::clicked, this, [this, id] { m_composer.removeAttachment(id); });
    return button;
}

// Returned without a parent; adding it to a row's layout gives it one. Missing data and data that
// cannot be decoded both end in the photo symbol, centred in the tile: 20 from its left edge, and
// 6 + 20 = 26 from the top of the chip.
QWidget* ComposerView::imageChip(const AttachmentItem& item) {
    // The chip leaves room for the remove button that overhangs its top-right corner by 5.
    auto* chip = new Tile(QRect(0, 6, 60, 60), nullptr);
    chip->setObjectName(QStringLiteral("pendingImageChip"));
    chip->setFixedSize(66, 66);
    chip->setToolTip(item.fileName);
    if (item.imageData)
        chip->image = QImage::fromData(*item.imageData);
    if (chip->image.isNull()) {
        auto* symbol =
            new SymbolView(QStringLiteral("photo"), 20, ThemeManager::currentPalette().textTertiary, chip);
        symbol->setGeometry(20, 26, 20, 20);
    }
    // The button's box reaches 6 past the tile, to 66, but its circle is painted 1 inside the box,
    // which leaves the visible overhang of 5.
    removeButton(item, chip)->move(46, 0);
    return chip;
}

QWidget* ComposerView::fileChip(const AttachmentItem& item) {
    auto* chip = new QWidget;
    chip->setObjectName(QStringLiteral("pendingFileChip"));
    chip->setFixedWidth(246);
    chip->setToolTip(item.fileName);
    auto* body = new Tile({}, chip);
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);
    row->addWidget(
        new SymbolView(QStringLiteral("doc.text"), 20, ThemeManager::currentPalette().accent, body));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = chatstyle::label({}, AppFonts::Weight::medium, 12, "textPrimary", body);
    name->setObjectName(QStringLiteral("pendingFileName"));
    // The width left for the name is 240 less the margins, the symbol, the gap and the space at
    // the end, so 184. Cutting in the middle keeps the file extension readable. The label is
    // created empty first because its font is needed to measure the name.
    name->setText(
        QFontMetrics(name->font()).elidedText(item.fileName, Qt::ElideMiddle, 240 - 8 - 8 - 20 - 8 - 12));
    texts->addWidget(name);
    texts->addWidget(chatstyle::label(ChatUploads::formatSize(item.fileSize), AppFonts::Weight::regular, 11,
                                      "textSecondary", body));
    row->addLayout(texts, 1);
    row->addSpacing(12);
    // The chip has no layout of its own, so the tile is placed by hand. Its height comes from the
    // texts, and the chip's height on the next line is read from it, so the order matters.
    body->setGeometry(0, 6, 240, body->sizeHint().height());
    chip->setFixedHeight(body->height() + 6);
    removeButton(item, chip)->move(226, 0);
    return chip;
}

void ComposerView::updateAttachments() {
    // Everything is rebuilt on each change. Deleting a layout item leaves its widget alive, so the
    // widget is released separately, and with deleteLater because a click on a chip's remove
    // button can lead here while that button is still emitting its signal.
    while (QLayoutItem* old = m_panelLayout->takeAt(0)) {
        if (old->widget())
            old->widget()->deleteLater();
        delete old;
    }
    const QList<AttachmentItem>& files = m_composer.selectedFiles();
    m_panel->setVisible(!files.isEmpty());
    if (files.isEmpty())
        return;
    QScrollArea* images = nullptr;
    QScrollArea* others = nullptr;
    for (const AttachmentItem& item : files) {
        // Decided by the name alone, as the intake does.
        const bool isImage = ChatUploads::mimeType(item.fileName).startsWith(QStringLiteral("image/"));
        // A reference to one of the two pointers, so creating the row below also fills images or
        // others. For a.pdf, b.png, c.pdf the image row gets b.png and the file row a.pdf and
        // c.pdf, each in list order.
        QScrollArea*& row = isImage ? images : others;
        if (!row) {
            row = chipRow(m_panel);
            row->setObjectName(isImage ? QStringLiteral("pendingImageRow")
                                       : QStringLiteral("pendingFileRow"));
        }
        QWidget* chip = isImage ? imageChip(item) : fileChip(item);
        static_cast<QHBoxLayout*>(row->widget()->layout())->addWidget(chip);
    }
    // Images come above the other files, whichever were added first. The stretch must follow the
    // last chip to keep the chips packed to the left, and the height is read only once the row is
    // filled: 66 pixel image chips with margins of 4 give 74.
    for (QScrollArea* row : {images, others}) {
        if (!row)
            continue;
        static_cast<QHBoxLayout*>(row->widget()->layout())->addStretch(1);
        row->setFixedHeight(row->widget()->sizeHint().height());
        m_panelLayout->addWidget(row);
    }
    // Counts both rows together, since the limit applies to the whole message.
    auto* counter = chatstyle::label(
        QStringLiteral("%1 / %2 files selected").arg(files.size()).arg(ChatComposer::maxAttachments),
        AppFonts::Weight::regular, 11, "textSecondary", m_panel);
    counter->setObjectName(QStringLiteral("attachmentCounter"));
    m_panelLayout->addWidget(counter);
}

} // namespace quorlai
