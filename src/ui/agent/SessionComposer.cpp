/*
 * Lets the user write instructions for an agent session, send them, and stop or continue its run,
 * with the waiting instructions listed above the input bar. The session owns the draft and the
 * queue; the widgets only mirror them. Typing goes through writeDraftBack() into the session, and
 * draft changes from elsewhere come back through draftChanged, with a flag and a text comparison
 * keeping the two directions from chasing each other. Signals from the session, its runner, its
 * queue and the pane lead to refresh() for the input bar or refreshQueue() for the panel, and both
 * read the current state afresh. Submitting, removing queued prompts and dropping files go through
 * the pane.
 */
#include "ui/agent/SessionComposer.h"

#include "agent/session/AgentRunLoop.h"
#include "agent/session/AgentSession.h"
#include "agent/session/PromptQueue.h"
#include "agent/session/SessionState.h"
#include "render/Symbols.h"
#include "start/FieldBorder.h"
#include "ui/agent/AgentSessionPane.h"
#include "ui/agent/PaneWidgets.h"
#include "ui/kit/ComposerTextView.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/SlimScrollBar.h"
#include "ui/kit/StyledButton.h"
#include "ui/kit/SymbolView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

namespace quorlai {
namespace {

// Keeps only URLs that name local files: a drag holding one file and one web link gives a single
// path. An empty list, which null data also gives, tells the event filter that the drag is not
// about files.
QStringList localPaths(const QMimeData* data) {
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    return paths;
}

} // namespace

// Tab reaches the button but a click does not focus it, so clicking leaves the keyboard focus in
// the editor. The symbol set here for the send look is only a start, as SessionComposer::refresh()
// replaces it whenever the run state changes.
RoundButton::RoundButton(Look look, QWidget* parent)
    : QAbstractButton(parent), m_look(look),
      m_symbol(look == Look::stop ? QStringLiteral("stop.fill") : QStringLiteral("arrow.up")) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(34, 34);
}

void RoundButton::setSymbol(const QString& symbol) {
    m_symbol = symbol;
    update();
}

// Draws the disc, the symbol and the focus ring by hand, taking colours from agentColors() on each
// paint. Only the send look fades when disabled; the stop look is drawn the same either way.
void RoundButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the 1-wide outline inside the widget: at 34 wide the circle runs
    // from 0.5 to 33.5, and the pen covers 0 to 34.
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor symbolColor;
    if (m_look == Look::stop) {
        p.setBrush(agentColors().controlBackground);
        p.setPen(QPen(agentColors().borderPrimary, 1));
        p.drawEllipse(circle);
        symbolColor = agentColors().textPrimary;
    } else {
        // White with a black arrow; outlined so that it stays visible on light backgrounds.
        p.setBrush(isEnabled() ? QColor(Qt::white) : withOpacity(QColor(Qt::white), 0.5));
        p.setPen(QPen(agentColors().borderPrimary, 1));
        p.drawEllipse(circle);
        symbolColor = isEnabled() ? QColor(Qt::black) : withOpacity(QColor(Qt::black), 0.35);
    }
    if (isDown())
        symbolColor = withOpacity(symbolColor, 0.7);
    const qreal size = 14;
    // Centres the 14-wide symbol, which leaves 10 on each side of a 34-wide button. The scale
    // passed is at least 2, even on a display whose pixel ratio is 1.
    p.drawImage(QRectF((width() - size) / 2, (height() - size) / 2, size, size),
                Symbols::image(m_symbol, symbolColor, size, qMax<qreal>(2.0, devicePixelRatioF())));
    // Drawn last so that it lies over the disc. With the further inset of 1, the 2-wide ring
    // covers 0.5 to 33.5 and is not cut off at the edge.
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(agentColors().focusRing, 2));
        p.drawEllipse(circle.adjusted(1, 1, -1, -1));
    }
}

// Builds the queue panel, the error line and the input bar from top to bottom, then connects
// signals, then loads the present state. The refresh calls touch widgets from all three parts, so
// they can run only once everything exists. The pane is kept by reference and must outlive this
// widget.
SessionComposer::SessionComposer(AgentSessionPane& pane, QWidget* parent) : QWidget(parent), m_pane(pane) {
    setObjectName(QStringLiteral("sessionComposer"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    // Queue panel.
    m_queue = new TintedBox(8);
    m_queue->setObjectName(QStringLiteral("queuePanel"));
    m_queue->setFill(withOpacity(agentColors().backgroundSecondary, 0.6));
    m_queue->setBorder(agentColors().borderPrimary, 0.5);
    auto* queue = new QVBoxLayout(m_queue);
    queue->setContentsMargins(8, 8, 8, 8);
    queue->setSpacing(4);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* queueSymbol = new SymbolView(QStringLiteral("text.line.first.and.arrowtriangle.forward"), 12,
                                       agentColors().textSecondary);
    header->addWidget(queueSymbol);
    m_queueCount = paneLabel({}, interFont(AppFontWeights::semibold, 12), agentColors().textPrimary);
    m_queueCount->setObjectName(QStringLiteral("queueCount"));
    m_queueState = paneLabel({}, interFont(AppFontWeights::regular, 12), agentColors().textTertiary);
    m_queueState->setObjectName(QStringLiteral("queueState"));
    header->addWidget(m_queueCount);
    header->addWidget(m_queueState);
    header->addStretch(1);
    m_runNow = new SymbolButton(QStringLiteral("play.fill"), 11, QStringLiteral("Run now"));
    m_runNow->setObjectName(QStringLiteral("queueRunNow"));
    m_runNow->setColor(agentColors().accent);
    // Repeats the fill, border and two symbol colours set above, so a change to one of them has to
    // be made in both places. The pointers are captured by value because the lambda outlives this
    // constructor's locals.
    followPalette(m_queue, [queue = m_queue, queueSymbol, runNow = m_runNow] {
        queue->setFill(withOpacity(agentColors().backgroundSecondary, 0.6));
        queue->setBorder(agentColors().borderPrimary, 0.5);
        queueSymbol->setColor(agentColors().textSecondary);
        runNow->setColor(agentColors().accent);
    });
    setHelp(m_runNow, QStringLiteral("Start the next queued instruction now"),
            QStringLiteral("Run next queued instruction now"));
    auto* clear = new SymbolButton(QString(), 0, QStringLiteral("Clear"));
    clear->setObjectName(QStringLiteral("queueClear"));
    setHelp(clear, QStringLiteral("Remove every queued instruction"), QStringLiteral("Clear queue"));
    header->addWidget(m_runNow);
    header->addWidget(clear);
    queue->addLayout(header);
    m_queueRows = new QWidget;
    m_queueRows->setObjectName(QStringLiteral("queueRows"));
    m_queueRowsLayout = new QVBoxLayout(m_queueRows);
    m_queueRowsLayout->setContentsMargins(0, 0, 0, 0);
    m_queueRowsLayout->setSpacing(4);
    m_queueScroll = new QScrollArea;
    m_queueScroll->setObjectName(QStringLiteral("queueScroll"));
    m_queueScroll->setFrameShape(QFrame::NoFrame);
    m_queueScroll->setWidgetResizable(true);
    m_queueScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_queueScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_queueScroll->viewport()->setAutoFillBackground(false);
    useSlimScrollBar(m_queueScroll->verticalScrollBar());
    m_queueScroll->setWidget(m_queueRows);
    // Must follow setWidget(), which switches automatic background filling on for the widget it is
    // given. Done earlier, it would be undone and the rows would cover the panel's tint.
    m_queueRows->setAutoFillBackground(false);
    queue->addWidget(m_queueScroll);
    column->addWidget(m_queue);

    m_error = paneLabel({}, interFont(AppFontWeights::regular, 12), agentColors().error);
    m_error->setObjectName(QStringLiteral("composerError"));
    m_error->setWordWrap(true);
    column->addWidget(m_error);

    // Input bar.
    m_bar = new TintedBox(16);
    m_bar->setObjectName(QStringLiteral("inputBar"));
    m_bar->setBorder(fieldBorder(agentColors()), 1);
    auto* bar = new QHBoxLayout(m_bar);
    bar->setContentsMargins(16, 12, 16, 12);
    bar->setSpacing(12);
    auto* field = new QWidget;
    field->setAccessibleName(QStringLiteral("Instruction for the agent"));
    auto* fieldLayout = new QGridLayout(field);
    fieldLayout->setContentsMargins(0, 0, 0, 0);
    m_editor = new ComposerTextView;
    m_editor->setObjectName(QStringLiteral("composerEditor"));
    m_editor->setAccessibleName(QStringLiteral("Instruction for the agent"));
    // The editor grows with its text between these bounds; the measuredHeightChanged handler below
    // is what applies the height to the widget.
    m_editor->setHeightLimits(30, 200);
    m_editor->setFont(interFont(AppFontWeights::regular, 15));
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->viewport()->setAutoFillBackground(false);
    // The agent takes no attachments: every paste is plain text.
    m_editor->onPasteAttachments = [](const QMimeData*) { return false; };
    // The keyboard takes the same path as the send button, so the pane alone decides what
    // submitting does.
    m_editor->onSubmit = [this] { m_pane.submitPrompt(); };
    // Drag and drop events of a scroll area arrive at its viewport, so both the filter and the
    // drop permission belong there and not on the editor.
    m_editor->viewport()->installEventFilter(this);
    m_editor->viewport()->setAcceptDrops(true);
    m_placeholder = paneLabel({}, interFont(AppFontWeights::regular, 17), agentColors().textTertiary);
    m_placeholder->setObjectName(QStringLiteral("composerPlaceholder"));
    // The label lies over the editor, so without this it would swallow the clicks meant to place
    // the caret.
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_placeholder->setContentsMargins(4, 7, 0, 0);
    m_placeholder->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // As wide as the editor it stands in, whatever text it was first measured with.
    m_placeholder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    fieldLayout->addWidget(m_editor, 0, 0);
    // Shares the editor's grid cell and is added after it, which stacks it on top.
    fieldLayout->addWidget(m_placeholder, 0, 0, Qt::AlignTop);
    bar->addWidget(field, 1, Qt::AlignBottom);

    m_continue = new StyledButton(QStringLiteral("Continue"), StyledButton::Style::secondary);
    m_continue->setObjectName(QStringLiteral("composerContinue"));
    m_continue->setToolTip(QStringLiteral("Pick the run up where it stopped, on the same transcript"));
    m_stop = new RoundButton(RoundButton::Look::stop);
    m_stop->setObjectName(QStringLiteral("composerStop"));
    setHelp(m_stop, QStringLiteral("Stop the current run"), QStringLiteral("Stop run"));
    m_send = new RoundButton(RoundButton::Look::send);
    m_send->setObjectName(QStringLiteral("composerSend"));
    bar->addWidget(m_continue, 0, Qt::AlignBottom);
    bar->addWidget(m_stop, 0, Qt::AlignBottom);
    bar->addWidget(m_send, 0, Qt::AlignBottom);
    column->addWidget(m_bar);

    AgentSession& session = m_pane.session();
    // Connected before the first setText() below. That call then finds editor and draft equal in
    // writeDraftBack() and goes no further.
    connect(m_editor, &ComposerTextView::textChanged, this, &SessionComposer::writeDraftBack);
    connect(m_editor, &ComposerTextView::measuredHeightChanged, this,
            [this] { m_editor->setFixedHeight(qRound(m_editor->measuredHeight())); });
    connect(m_send, &QAbstractButton::clicked, this, [this] { m_pane.submitPrompt(); });
    connect(m_stop, &QAbstractButton::clicked, &session.runner(), &AgentRunLoop::stop);
    connect(m_continue, &QAbstractButton::clicked, &session, &AgentSession::continueRun);
    // The session is also the context object, so the connection ends with it and the captured
    // reference is not used after its destruction.
    connect(m_runNow, &QAbstractButton::clicked, &session, [&session] { session.runNextQueuedPrompt(); });
    connect(clear, &QAbstractButton::clicked, &session.prompts(), &PromptQueue::clear);
    // While writeDraftBack() is storing the user's typing, the editor already holds the text, and
    // setting it again would interfere with editing. Changes from elsewhere, such as another part
    // of the program setting the draft, are copied into the editor. The buttons and placeholder
    // are refreshed in both cases.
    connect(&session, &AgentSession::draftChanged, this, [this] {
        if (!m_writingDraft)
            m_editor->setText(m_pane.session().draft());
        refresh();
    });
    for (auto signal : {&AgentRunLoop::isRunningChanged, &AgentRunLoop::canContinueChanged})
        connect(&session.runner(), signal, this, &SessionComposer::refresh);
    connect(&session.state(), &SessionState::lastErrorChanged, this, &SessionComposer::refresh);
    connect(&session.prompts(), &PromptQueue::changed, this, &SessionComposer::refreshQueue);
    // The run state also matters to the panel: its caption and the Run now button depend on it, so
    // the signal is connected here as well as to refresh().
    connect(&session.runner(), &AgentRunLoop::isRunningChanged, this, &SessionComposer::refreshQueue);
    connect(&m_pane, &AgentSessionPane::creatingConversationChanged, this, &SessionComposer::refresh);
    connect(&m_pane, &AgentSessionPane::composerFocusRequested, this,
            [this] { m_editor->setFocusRequest(m_pane.composerFocusRequest()); });
    m_editor->setText(session.draft());
    // Sets the first height directly instead of waiting for a measuredHeightChanged signal.
    m_editor->setFixedHeight(qRound(m_editor->fittingHeight()));
    refresh();
    refreshQueue();
}

// Runs on every text change, including those made by setText() in the draftChanged handler. The
// comparison ends that round trip, as the draft then already equals the text.
void SessionComposer::writeDraftBack() {
    if (m_editor->text() == m_pane.session().draft())
        return;
    // The flag covers only the time inside setDraft(), so it relies on draftChanged being
    // delivered directly during that call. With a queued connection it would already be false when
    // the handler looks at it.
    m_writingDraft = true;
    m_pane.session().setDraft(m_editor->text());
    m_writingDraft = false;
    refresh();
}

// Derives the whole input bar from the session and the pane and keeps nothing of its own, so it
// can be called after any change and in any order. A new condition for a button belongs here,
// along with a connection to the signal that announces it.
void SessionComposer::refresh() {
    const AgentSession& session = m_pane.session();
    const bool running = session.runner().isRunning();
    m_placeholder->setVisible(session.draft().isEmpty());
    m_placeholder->setText(running ? QStringLiteral("Queue another instruction…")
                                   : QStringLiteral("Describe a task for the agent..."));
    // Continue and Stop exclude each other: Stop shows during a run, Continue only when idle and
    // the runner has something to pick up. When idle with nothing to continue, both are hidden.
    m_continue->setVisible(!running && session.runner().canContinue());
    m_stop->setVisible(running);
    m_send->setSymbol(running ? QStringLiteral("plus") : QStringLiteral("arrow.up"));
    // A run in progress does not disable sending, since the prompt then joins the queue. A blank
    // draft or a conversation still being created does. The placeholder above goes by an empty
    // draft instead, which is a separate test.
    m_send->setEnabled(!m_pane.isDraftBlank() && !m_pane.isCreatingConversation());
    setHelp(m_send,
            running ? QStringLiteral("Add to queue (Return). It runs after the current task.")
                    : QStringLiteral("Run (Return). Shift+Return for a new line."),
            running ? QStringLiteral("Add to queue") : QStringLiteral("Run"));
    m_error->setVisible(session.state().lastError().has_value());
    m_error->setText(session.state().lastError().value_or(QString()));
}

// Rebuilds every row from the queue instead of updating rows in place. It runs on any queue change
// and on each start or end of a run. Because the old rows are deleted at once, nothing may call it
// directly from a click inside a row.
void SessionComposer::refreshQueue() {
    const AgentSession& session = m_pane.session();
    const auto& prompts = session.prompts().prompts();
    const bool running = session.runner().isRunning();
    m_queue->setVisible(!prompts.empty());
    const int count = int(prompts.size());
    m_queueCount->setText(QString::number(count) + QStringLiteral(" queued"));
    m_queueState->setText(running ? QStringLiteral("· runs after the current task")
                                  : QStringLiteral("· paused"));
    m_runNow->setVisible(!running);
    while (QLayoutItem* item = m_queueRowsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    int rowsHeight = 0;
    for (int i = 0; i < count; ++i) {
        // Copied, because the click handlers below run long after this loop and must not refer
        // into the queue's storage.
        const QueuedPrompt prompt = prompts[std::size_t(i)];
        auto* row = new TintedBox(4);
        row->setObjectName(QStringLiteral("queueRow"));
        row->setFill(withOpacity(agentColors().backgroundPrimary, 0.5));
        followPalette(row, [row] { row->setFill(withOpacity(agentColors().backgroundPrimary, 0.5)); });
        row->setAccessibleName(QStringLiteral("Queued instruction ") + QString::number(i + 1));
        row->setAccessibleDescription(prompt.text);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(8, 4, 8, 4);
        layout->setSpacing(8);
        QLabel* number = paneLabel(QString::number(i + 1), monospaceFont(11), agentColors().textTertiary);
        number->setFixedWidth(16);
        number->setAlignment(Qt::AlignRight | Qt::AlignTop);
        number->setContentsMargins(0, 2, 0, 0);
        layout->addWidget(number, 0, Qt::AlignTop);
        // At most two lines of the prompt.
        QLabel* text = paneLabel({}, interFont(AppFontWeights::regular, 12), agentColors().textPrimary);
        text->setObjectName(QStringLiteral("queueRowText"));
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        const QStringList lines = prompt.text.split(u'\n');
        // Cuts by line breaks: "a", "b" and "c" on three lines become "a" and "b…", while two
        // lines stay unchanged. The full text remains in the row's accessible description.
        text->setText(lines.size() > 2 ? lines.mid(0, 2).join(u'\n') + QStringLiteral("…") : prompt.text);
        // Line breaks alone do not limit the height, since one long line can wrap many times. This
        // cuts the label off after two lines: with a line spacing of 15 the limit is 32.
        text->setMaximumHeight(QFontMetrics(text->font()).lineSpacing() * 2 + 2);
        layout->addWidget(text, 1, Qt::AlignTop);
        auto addButton = [&](const QString& symbol, const QString& label, const QString& name) {
            auto* button = new SymbolButton(symbol, 12);
            button->setObjectName(name);
            setHelp(button, label, label);
            layout->addWidget(button, 0, Qt::AlignTop);
            return button;
        };
        SymbolButton* up =
            addButton(QStringLiteral("chevron.up"), QStringLiteral("Move up"), QStringLiteral("queueUp"));
        SymbolButton* down = addButton(QStringLiteral("chevron.down"), QStringLiteral("Move down"),
                                       QStringLiteral("queueDown"));
        SymbolButton* remove = addButton(QStringLiteral("xmark"), QStringLiteral("Remove from queue"),
                                         QStringLiteral("queueRemove"));
        // The first row cannot move up nor the last one down; a single prompt has both buttons
        // disabled.
        up->setEnabled(i > 0);
        down->setEnabled(i < count - 1);
        // Moves go straight to the session's queue, with the session as context, so a click still
        // waiting in the event loop is dropped if the session is destroyed first. The prompt is
        // named by its id, not its row number, because the queue may have shifted before the click
        // is handled.
        AgentSession* target = &m_pane.session();
        // Queued: the click must end before its row is rebuilt.
        connect(
            up, &QAbstractButton::clicked, target,
            [target, id = prompt.id] { target->prompts().move(id, -1); }, Qt::QueuedConnection);
        connect(
            down, &QAbstractButton::clicked, target,
            [target, id = prompt.id] { target->prompts().move(id, +1); }, Qt::QueuedConnection);
        // Removal goes through the pane and not straight to the queue, and hands over the whole
        // prompt, not just its id.
        connect(
            remove, &QAbstractButton::clicked, this, [this, prompt] { m_pane.removeFromQueue(prompt); },
            Qt::QueuedConnection);
        m_queueRowsLayout->addWidget(row);
        rowsHeight += row->sizeHint().height() + 4;
    }
    // Four rows stand as they are; from five on they scroll within 168 points.
    if (count >= 5) {
        m_queueScroll->setFixedHeight(168);
        m_queueScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    } else {
        m_queueScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Each row added its height plus the spacing of 4, so the last spacing is taken off again:
        // three rows of 30 give 102, then 98. An empty queue would give -4, which is raised to 0.
        m_queueScroll->setFixedHeight(qMax(0, rowsHeight - 4));
    }
}

// Takes over drags that carry local files and leaves the others, such as dragged text, to the
// editor. Returning true keeps the event from the editor, which would otherwise treat the files as
// text to insert.
bool SessionComposer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_editor->viewport()) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            // One cast serves both event types, since QDragEnterEvent derives from QDragMoveEvent.
            // Moves need accepting as well as the entry, or the editor's own handling would decide
            // whether the drop is allowed.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (!localPaths(drag->mimeData()).isEmpty()) {
                drag->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            // The paths are read again from the drop's own data, as nothing is kept from the
            // earlier drag events. In a mixed drop only the local files are passed on.
            const QStringList paths = localPaths(drop->mimeData());
            if (!paths.isEmpty()) {
                drop->acceptProposedAction();
                m_pane.mentionDroppedPaths(paths);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quorlai
