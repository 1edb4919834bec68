/*
 * Shows one cloud run: cards for its state above a timeline of its events, and a field below for
 * messages to the agent. The view model's signals either refresh the cards at once or mark work
 * that a short timer gathers into one frame. A card is built again only when the values it shows
 * differ from the remembered ones. The timeline rows are a window onto the model's items: syncRows
 * extends it at the new end and showEarlier at the old one, and both leave scroll flags that the
 * bar's range handler applies once the page has grown.
 */
#include "ui/cloud/CloudRunDetailView.h"

#include "agent/tools/AgentTool.h"
#include "app/AppState.h"
#include "app/ModelSelection.h"
#include "base/Launch.h"
#include "base/Text.h"
#include "chat/ModelCatalog.h"
#include "cloud/CloudNavigation.h"
#include "cloud/CloudRunViewModel.h"
#include "cloud/CloudRunWatcher.h"
#include "ui/cloud/CloudStyle.h"
#include "ui/cloud/CloudTimelineRow.h"
#include "ui/kit/Alert.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/SlimScrollBar.h"
#include "ui/kit/StyledButton.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace quorlai {
namespace {

QLabel* runHeading(const QString& text, QWidget* parent) {
    auto* label = new CloudLabel(text, cloudFont(QFont::DemiBold, 17), &ThemePalette::textPrimary, parent);
    label->setAccessibleDescription(QStringLiteral("heading"));
    return label;
}

// A mode with no label of its own is shown as it came, so a new one from the service still reads
// as something.
QString permissionLabel(const QString& mode) {
    if (mode == u"fullAuto")
        return QStringLiteral("Full auto");
    if (mode == u"ask")
        return QStringLiteral("Ask");
    return mode;
}

// The screen's ground.
class Ground : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The palette is asked at each paint and not stored, so a repaint after a change of theme is
    // enough to show the new ground.
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), ThemePalette::current().backgroundPrimary);
    }
};

// The page's column asks for its whole height at its width as its minimum. Rows built in a frame show
// themselves and lay the layouts above them out at once, up to the page, while the scroll area grows the
// page only when its posted request comes round: laid out in the old height meanwhile, the rows would be
// squeezed over each other. With the page's layout keeping to this minimum, the page grows first.
class TimelineColumn : public QWidget {
public:
    using QWidget::QWidget;
    QSize minimumSizeHint() const override {
        QSize hint = QWidget::minimumSizeHint();
        // The greater of the two heights wins: with a plain minimum of 200 and a need of 900 at
        // the present width, the column asks for 900. Without a width there is nothing to measure
        // yet, and the plain minimum stands.
        if (width() > 0 && hasHeightForWidth())
            hint.setHeight(std::max(hint.height(), heightForWidth(width())));
        return hint;
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        // A change of height alone asks for nothing. The column gets taller precisely because its
        // minimum was granted, and announcing that again would only post another round of layout.
        QWidget::resizeEvent(event);
        // Its minimum depends on its width.
        if (event->size().width() != event->oldSize().width())
            updateGeometry();
    }
};

// Makes an empty container for a run of timeline rows. It has no margins and takes the timeline's
// own spacing from its callers, so the gap between two rows is the same inside a block as across
// the border of two blocks.
QWidget* timelineBlock(QWidget* parent, int spacing) {
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("timelineBlock"));
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return block;
}

} // namespace

CloudComposerField::CloudComposerField(QWidget* parent) : QPlainTextEdit(parent) {
    setFont(cloudFont(QFont::Normal, 13));
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Follow-up message"));
    // The height is fixed by hand, so each edit has to set it again; the call below gives the
    // empty field its first height.
    connect(document(), &QTextDocument::contentsChanged, this, &CloudComposerField::fitHeight);
    fitHeight();
}

QSize CloudComposerField::sizeHint() const {
    // The layout of a plain text edit reports its document's height in lines, not pixels. The
    // field therefore grows from one line to four and scrolls beyond that. With a line spacing of
    // 16 and a document margin of 4, three lines give 48 + 8 + 4 = 60, and ten lines are held at
    // four, which gives 76.
    const int lines = std::clamp(int(document()->size().height()), 1, 4);
    const int height = lines * fontMetrics().lineSpacing() + 2 * int(document()->documentMargin()) + 4;
    return {200, height};
}

void CloudComposerField::fitHeight() {
    setFixedHeight(sizeHint().height());
}

void CloudComposerField::keyPressEvent(QKeyEvent* event) {
    // Return and the keypad's Enter submit unless Shift is held; with Shift the key goes on to the
    // base class, which breaks the line. The field only announces the wish to send: whether
    // anything is sent is decided in CloudRunDetailView::send.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & Qt::ShiftModifier)) {
        Q_EMIT submitted();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void CloudComposerField::paintEvent(QPaintEvent* event) {
    QPalette p = palette();
    const ThemePalette& theme = ThemePalette::current();
    // The palette is set only when it is out of step with the theme. Setting it asks for another
    // repaint, so doing it at every paint would never come to rest; here the second paint finds
    // the colours equal and goes straight to drawing.
    if (p.color(QPalette::Text) != theme.textPrimary ||
        p.color(QPalette::Base) != theme.backgroundSecondary) {
        p.setColor(QPalette::Text, theme.textPrimary);
        p.setColor(QPalette::Base, theme.backgroundSecondary);
        p.setColor(QPalette::PlaceholderText, theme.textTertiary);
        setPalette(p);
    }
    QPlainTextEdit::paintEvent(event);
}

CloudRunDetailView::CloudRunDetailView(QString runId, AppState& appState, CloudScreenContext context,
                                       QWidget* parent)
    : QWidget(parent), m_appState(appState), m_context(context) {
    setObjectName("cloudRunDetail");
    // The model is a child of this view, so it lives until the base class destroys the children,
    // after the view's own destructor has run.
    m_model = new CloudRunViewModel(runId, std::nullopt, context.service, context.watcher, context.timing, this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* ground = new Ground(this);
    outer->addWidget(ground, 1);
    auto* groundLayout = new QVBoxLayout(ground);
    groundLayout->setContentsMargins(0, 0, 0, 0);
    groundLayout->setSpacing(0);

    m_scroll = new QScrollArea(ground);

    useSlimScrollBar(m_scroll->verticalScrollBar());
    // New rows grow the page only once laid out, some passes later: the bottom is kept in view as the
    // range grows, until the user scrolls.
    QScrollBar* bar = m_scroll->verticalScrollBar();
    // Following the end takes precedence over a kept distance. With neither set, the bar stays
    // where the user left it.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
        if (m_followEnd)
            bar->setValue(max);
        else if (m_keepFromBottom)
            bar->setValue(max - *m_keepFromBottom);
    });
    // Only the user's own actions on the bar raise this signal. The setValue calls made here and
    // in syncRows do not, so they never switch the following off.
    connect(bar, &QScrollBar::actionTriggered, this, [this, bar] {
        m_followEnd = false;
        // The signal arrives before the bar takes on its new value, so the position it is moving
        // to is read from sliderPosition.
        m_keepFromBottom.reset();
        // Scrolled up to the oldest row built: the chunk before it is built once the scroll has landed.
        if (!m_earlierPosted && nearOldestBuilt(bar->sliderPosition())) {
            // At most one call is queued at a time, however many scroll steps arrive before it
            // runs. showEarlier lowers the flag again.
            m_earlierPosted = true;
            QMetaObject::invokeMethod(this, &CloudRunDetailView::showEarlier, Qt::QueuedConnection);
        }
    });
    m_scroll->setObjectName("runScroll");
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With a bar shown only as needed, the area measures the whole timeline at a dozen widths after every
    // change to decide on the bar, and each width lays every row's text out again. The slim bar draws
    // nothing while there is nothing to scroll.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* pageRow = new QHBoxLayout(page);
    pageRow->setContentsMargins(16, 16, 16, 16);
    pageRow->setSizeConstraint(QLayout::SetMinimumSize);
    auto* column = new TimelineColumn(page);
    // Up to 1024 pixels the column takes the whole width. In a wider window the stretch item after
    // it takes what is left, and the column stays at the leading edge.
    column->setMaximumWidth(1024);
    pageRow->addWidget(column, 1);
    pageRow->addStretch(0);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(12);
    auto* sections = new QVBoxLayout;
    sections->setSpacing(12);
    // Every card has a fixed place from the start, hidden while empty. Cards can then come and go
    // in any order without being sorted into the layout.
    for (Slot* slot : {&m_header, &m_error, &m_plan, &m_approval, &m_usage, &m_actions}) {
        *slot = addSlot(column);
        sections->addWidget(slot->box);
    }
    columnLayout->addLayout(sections);
    columnLayout->addSpacing(8);
    columnLayout->addWidget(runHeading(QStringLiteral("Timeline"), column));
    m_emptyTimeline = new CloudLabel({}, cloudFont(QFont::Normal, 13), &ThemePalette::textSecondary, column);
    m_emptyTimeline->setObjectName("emptyTimeline");
    columnLayout->addWidget(m_emptyTimeline);
    m_earlier =
        new StyledButton(QStringLiteral("Show earlier events"), StyledButton::Style::secondary, column);
    m_earlier->setObjectName("earlierEventsButton");
    m_earlier->setAccessibleName(QStringLiteral("Show earlier events"));
    m_earlier->hide();
    connect(m_earlier, &QAbstractButton::clicked, this, &CloudRunDetailView::showEarlier);
    columnLayout->addWidget(m_earlier, 0, Qt::AlignLeft);
    m_timeline = new QVBoxLayout;
    m_timeline->setSpacing(12);
    columnLayout->addLayout(m_timeline);
    m_following = new QWidget(column);
    auto* followingRow = new QHBoxLayout(m_following);
    followingRow->setContentsMargins(0, 0, 0, 0);
    followingRow->setSpacing(8);
    followingRow->addWidget(new Spinner(14, m_following));
    m_followingText =
        new CloudLabel({}, cloudFont(QFont::Normal, 12), &ThemePalette::textSecondary, m_following);
    m_followingText->setObjectName("followingText");
    followingRow->addWidget(m_followingText);
    followingRow->addStretch(1);
    columnLayout->addWidget(m_following);
    columnLayout->addStretch(1);
    // The page was made without a parent; the scroll area owns it from here on. It is handed over
    // only now that its layout is complete.
    m_scroll->setWidget(page);
    groundLayout->addWidget(m_scroll, 1);

    auto* divider = new QFrame(ground);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(
        QStringLiteral("background: %1; border: none;").arg(cssColor(ThemePalette::current().borderPrimary)));
    groundLayout->addWidget(divider);

    auto* composer = new QWidget(ground);
    auto* composerRow = new QHBoxLayout(composer);
    composerRow->setContentsMargins(12, 12, 12, 12);
    composerRow->setSpacing(8);
    m_composer = new CloudComposerField(composer);
    m_composer->setObjectName("followUpField");
    composerRow->addWidget(m_composer, 1, Qt::AlignBottom);
    m_send = new StyledButton(QStringLiteral("Send"), StyledButton::Style::primary, composer);
    m_send->setObjectName("sendFollowUpButton");
    m_send->setAccessibleName(QStringLiteral("Send follow-up"));
    composerRow->addWidget(m_send, 0, Qt::AlignBottom);
    groundLayout->addWidget(composer);

    connect(m_send, &QAbstractButton::clicked, this, &CloudRunDetailView::send);
    connect(m_composer, &CloudComposerField::submitted, this, &CloudRunDetailView::send);
    // Each edit can turn an empty message into a sendable one or back, so the Send button is
    // checked again.
    connect(m_composer, &QPlainTextEdit::textChanged, this, &CloudRunDetailView::updateComposer);
    // An event costs only what it changed: appended rows, one changed row, or the cards its summary feeds.
    for (auto signal : {&CloudRunViewModel::runChanged, &CloudRunViewModel::errorMessageChanged,
                        &CloudRunViewModel::isBusyChanged, &CloudRunViewModel::isPollingChanged,
                        &CloudRunViewModel::isFollowingChanged})
        connect(m_model, signal, this, [this] {
            // Hiding stops the following, and a window on its way out hides its screens: nothing is built
            // into it then. What changed is built at the next frame, should the screen live on.
            if (m_hiding) {
                // updateSections compares with what is shown, so it is enough to remember that
                // something changed, not what.
                m_sectionsDirty = true;
                scheduleFrame();
                return;
            }
            updateSections();
        });
    // A single-shot timer: whatever happens between its start and its end is shown by one call of
    // showFrame.
    m_frame = new QTimer(this);
    m_frame->setSingleShot(true);
    m_frame->setInterval(frameInterval);
    connect(m_frame, &QTimer::timeout, this, &CloudRunDetailView::showFrame);
    // Usage and the plan move with nearly every turn of a busy run: their cards are built once a frame.
    connect(m_model, &CloudRunViewModel::timelineSummaryChanged, this, [this] {
        m_sectionsDirty = true;
        scheduleFrame();
    });
    // Runs from the first replayed batch, and later batches do not restart it. A long replay
    // therefore shows its newest rows about every 150 ms, not only at its end.
    m_replayBuild = new QTimer(this);
    m_replayBuild->setSingleShot(true);
    m_replayBuild->setInterval(150);
    connect(m_replayBuild, &QTimer::timeout, this, &CloudRunDetailView::syncRows);
    // The replay is over: what it brought is shown at the next frame (following also ends as the screen is
    // hidden, maybe on its way out).
    connect(m_model, &CloudRunViewModel::isFollowingChanged, this, [this] {
        if (!m_model->isFollowing() && m_replayBuild->isActive()) {
            // The timer has to stop before the frame comes round, because showFrame leaves the
            // rows alone while it is active.
            m_replayBuild->stop();
            scheduleFrame();
        }
    });
    connect(m_model, &CloudRunViewModel::timelineItemsAppended, this, &CloudRunDetailView::appendRows);
    connect(m_model, &CloudRunViewModel::timelineItemChanged, this, &CloudRunDetailView::updateRow);
    connect(m_model, &CloudRunViewModel::runChanged, this, &CloudRunDetailView::titleChanged);
    // The header names the run's model by its catalogue name.
    connect(&appState.models(), &ModelSelection::modelCatalogChanged, this, [this] {
        // The remembered header holds only the status and the run, and neither changes with the
        // catalogue. Forgetting it makes the next comparison fail, and so the header is built
        // again.
        m_shownHeader.reset();
        updateSections();
    });
    // The view is not visible yet, so syncRows treats items already in the model as a first fill
    // and leaves the scroll flags alone. updateSections then finds nothing remembered and settles
    // every slot.
    syncRows();
    updateSections();
}

CloudRunDetailView::Slot CloudRunDetailView::addSlot(QWidget* parent) {
    Slot slot;
    slot.box = new QWidget(parent);
    slot.layout = new QVBoxLayout(slot.box);
    slot.layout->setContentsMargins(0, 0, 0, 0);
    slot.layout->setSpacing(12);
    slot.box->hide();
    return slot;
}

// Replaces the slot's card. With a null card the slot is emptied and its box hidden, and a hidden
// box takes neither room nor spacing in the column.
void CloudRunDetailView::Slot::set(QWidget* card) {
    clearLayout(layout);
    if (card)
        layout->addWidget(card);
    box->setVisible(card != nullptr);
}

CloudRunDetailView::~CloudRunDetailView() {
    // A view can be destroyed without having been hidden first, so the watcher is told here too.
    // It has to outlive the view, and the model is still there to give the id.
    m_context.watcher.clearVisibleRunId(m_model->runId());
}

QString CloudRunDetailView::title() const {
    // Until the run has loaded there is no repository to name. The titleChanged signal follows
    // each runChanged, so an owner that showed the stand-by text can ask again.
    return m_model->run() ? m_model->run()->repoFullName : QStringLiteral("Cloud task");
}

QString CloudRunDetailView::followUp() const {
    return m_composer->toPlainText();
}

void CloudRunDetailView::setFollowUp(const QString& text) {
    m_composer->setPlainText(text);
}

bool CloudRunDetailView::canSend() const {
    // The trimming only decides whether there is anything to send: a message of spaces and line
    // breaks is refused. m_sending covers the view's own wait from the first moment, whether or
    // not the model reports itself busy by then.
    return !text::trimmed(m_composer->toPlainText()).isEmpty() && !m_model->isBusy() && !m_sending;
}

void CloudRunDetailView::send() {
    // Return sends only what the Send button would, and a message on its way is never posted again.
    if (!canSend())
        return;
    // Set before the task starts, so that a second Return during the request finds canSend false.
    // The text is passed on as typed, not trimmed.
    m_sending = true;
    updateComposer();
    launch(sendTask(m_composer->toPlainText()));
}

QCoro::Task<> CloudRunDetailView::sendTask(QString text) {
    // The screen may be closed while the request is under way, so the view's members are touched
    // after the wait only if the guard still holds. The text is taken by value and lives in the
    // coroutine itself, whatever becomes of the field.
    QPointer<CloudRunDetailView> self(this);
    const bool sent = co_await m_model->sendFollowUp(text);
    if (!self)
        co_return;
    m_sending = false;
    // The model follows the run again after a message; a screen that is no longer shown keeps it quiet.
    if (!m_visible)
        m_model->stopFollowing();
    // After a failure the text stays in the field, ready to be sent again.
    if (sent)
        m_composer->clear();
    // Needed on the failing path above all: there the text does not change, so no textChanged
    // would enable the button again.
    updateComposer();
}

QCoro::Task<> CloudRunDetailView::openPullRequestTask() {
    // Without a value nothing is opened. After the wait only this local result is read, never the
    // view, which may be gone by then.
    const std::optional<QUrl> url = co_await m_model->openPullRequest();
    if (url)
        openSecureWebAddress(*url);
}

void CloudRunDetailView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt also sends show events when the window system brings a window back, so the flag keeps a
    // repeated one from starting the following twice. Everything begun here is undone in
    // hideEvent.
    if (m_visible)
        return;
    m_visible = true;
    m_context.watcher.setVisibleRunId(m_model->runId());
    m_model->follow();
}

void CloudRunDetailView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!m_visible)
        return;
    m_visible = false;
    m_context.watcher.clearVisibleRunId(m_model->runId());
    // The model's signals are handled inside the next call and find the flag raised, so they only
    // mark the cards as outdated. It is lowered directly afterwards, and later changes are shown
    // at once again.
    m_hiding = true;
    m_model->stopFollowing();
    m_hiding = false;
}

// Brings the hint and the Send button in line with the run and the text. It has to be called
// whenever anything canSend looks at may have changed.
void CloudRunDetailView::updateComposer() {
    m_composer->setPlaceholderText(isTerminal(m_model->status())
                                       ? QStringLiteral("Ask for a follow-up change")
                                       : QStringLiteral("Send a message to the agent"));
    m_send->setEnabled(canSend());
}

namespace {

// Takes the new value and says whether it differs from the one shown.
template <typename T> bool differs(std::optional<T>& shown, T now) {
    // While nothing is remembered, any value counts as different, even an empty plan or a missing
    // approval. The first call therefore settles the slot in every case, and resetting the memory
    // forces a rebuild.
    if (shown == now)
        return false;
    shown = std::move(now);
    return true;
}

} // namespace

void CloudRunDetailView::updateSections() {
    // Lowered first: a frame that was already scheduled then skips the cards, as they are brought
    // up to date here.
    m_sectionsDirty = false;
    const std::optional<CloudRun>& run = m_model->run();
    const RunStatus status = m_model->status();
    const bool busy = m_model->isBusy();
    // Each comparison has to include everything its card reads from the model. A value left out
    // would change without the card being built again.
    if (differs(m_shownHeader, std::tuple(status, run)))
        m_header.set(buildHeader());
    // Whether a run is known belongs to the comparison because the card offers to try again only
    // without one. If the same message stands when the run arrives, the card is still rebuilt, now
    // without the button.
    if (differs(m_shownError, std::tuple(m_model->errorMessage(), run.has_value())))
        m_error.set(m_model->errorMessage() ? buildError() : nullptr);
    if (differs(m_shownPlan, m_model->timeline().plan))
        m_plan.set(m_model->timeline().plan.empty() ? nullptr : buildPlan());
    const std::optional<PendingApproval> approval = m_model->pendingApproval();
    // Busy and answered are compared along with the approval, since they decide whether the two
    // buttons can be pressed.
    if (differs(m_shownApproval, std::tuple(approval, busy, approval && m_model->isAnswered(approval->id))))
        m_approval.set(approval ? buildApproval() : nullptr);
    // Usage counts only once there is a run: buildUsage takes the budget from it without asking
    // again whether it exists.
    const std::optional<RunUsage> usage = run ? m_model->usage() : std::nullopt;
    if (differs(m_shownUsage, std::tuple(usage, run ? run->budgetCredits : 0.0)))
        m_usage.set(usage ? buildUsage() : nullptr);
    const bool hasChanges = run && run->diffStat && run->diffStat->files >= 1;
    // The status decides on Stop and Diff, and busy on whether the buttons can be pressed. The bar
    // itself is always built, if only with its stretch.
    if (differs(m_shownActions, std::tuple(m_model->pullRequestAction(), hasChanges, status, busy)))
        m_actions.set(buildActions());
    updateTimelineState();
    updateComposer();
}

void CloudRunDetailView::updateTimelineState() {
    const RunStatus status = m_model->status();
    // If the load failed before any run was known, the error card speaks for the screen, and the
    // note about missing events would contradict it.
    const bool failedLoad = !m_model->run() && m_model->errorMessage();
    m_emptyTimeline->setVisible(m_model->timeline().items.empty() && !failedLoad);
    m_emptyTimeline->setText(isActive(status) ? QStringLiteral("Waiting for the agent…")
                                              : QStringLiteral("No events yet."));
    // Following ended (the service refused the run, or the screen went): nothing is live any more.
    m_following->setVisible(isActive(status) && m_model->isFollowing());
    m_followingText->setText(m_model->isPolling() ? QStringLiteral("Following (polling)")
                                                  : QStringLiteral("Following live"));
}

QWidget* CloudRunDetailView::buildError() {
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // Reads the message without a check, so it may be called only while the model has one;
    // updateSections sees to that.
    auto* banner = new CloudBanner(*m_model->errorMessage(), box);
    banner->setObjectName("runError");
    column->addWidget(banner);
    // Nothing is known of the run yet: offer to ask again rather than show a verdict.
    if (!m_model->run()) {
        auto* row = new QHBoxLayout;
        auto* message = new CloudLabel(QStringLiteral("Couldn't load this cloud task."),
                                       cloudFont(QFont::Normal, 13), &ThemePalette::textSecondary, box);
        row->addWidget(message);
        auto* retry = new StyledButton(QStringLiteral("Try again"), StyledButton::Style::secondary, box);
        retry->setObjectName("retryRunButton");
        connect(retry, &QAbstractButton::clicked, this, [this] {
            // The old following is ended before a new one begins, and a screen that is no longer
            // shown begins none.
            m_model->stopFollowing();
            if (m_visible)
                m_model->follow();
        });
        row->addWidget(retry);
        row->addStretch(1);
        column->addLayout(row);
    }
    return box;
}

// Builds the card with the status, the size of the changes, the prompt and the facts of the run.
// It copes with an unknown run: then it has only the badge and a spinner, and the runChanged
// signal leads to the full card.
QWidget* CloudRunDetailView::buildHeader() {
    auto* card = new CloudCard(this);
    card->setObjectName("headerCard");
    const std::optional<CloudRun>& run = m_model->run();
    auto* statusRow = new QHBoxLayout;
    auto* badge = new CloudStatusBadge(m_model->status(), card);
    badge->setObjectName("statusBadge");
    statusRow->addWidget(badge);
    statusRow->addStretch(1);
    if (run && run->diffStat && run->diffStat->files > 0) {
        const DiffStat& stat = *run->diffStat;
        // Picks the singular for exactly one: 1 gives "1 file", 0 and 3 give "0 files" and "3
        // files". With 3 files, 10 additions and 1 deletion the label reads "3 files, +10 −1", and
        // its accessible name says "3 files changed, 10 additions, 1 deletion" in words.
        const auto counted = [](qint64 count, const char* one, const char* many) {
            return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
        };
        auto* summary = new CloudLabel(QStringLiteral("%1, +%2 \u2212%3")
                                           .arg(counted(stat.files, "file", "files"))
                                           .arg(stat.additions)
                                           .arg(stat.deletions),
                                       cloudFont(QFont::Normal, 12), &ThemePalette::textSecondary, card);
        summary->setObjectName("diffSummary");
        summary->setAccessibleName(QStringLiteral("%1 changed, %2, %3")
                                       .arg(counted(stat.files, "file", "files"),
                                            counted(stat.additions, "addition", "additions"),
                                            counted(stat.deletions, "deletion", "deletions")));
        statusRow->addWidget(summary);
    }
    card->content()->addLayout(statusRow);
    if (!run) {
        card->content()->addWidget(new Spinner(14, card));
        return card;
    }
    auto* prompt =
        new CloudLabel(run->prompt, cloudFont(QFont::Normal, 15), &ThemePalette::textPrimary, card);
    prompt->setObjectName("runPrompt");
    prompt->setWordWrap(true);
    prompt->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    card->content()->addWidget(prompt);
    auto* facts = new QVBoxLayout;
    facts->setSpacing(2);
    const QFont factFont = cloudFont(QFont::Normal, 12);
    auto addFact = [&](const char* name, const QString& symbol, const QString& text) {
        QWidget* line = cloudSymbolLabel(symbol, text, factFont, &ThemePalette::textSecondary, card);
        line->setObjectName(QString::fromLatin1(name));
        facts->addWidget(line);
    };
    addFact("factRepo", QStringLiteral("shippingbox"), run->repoFullName);
    // Shows where the work goes and where it came from: branch "fix" from base "main" gives "fix ←
    // main", and without a base it gives "fix ← default". A run with no branch yet has no such
    // line.
    if (run->branch)
        addFact("factBranches", QStringLiteral("arrow.branch"),
                *run->branch + QStringLiteral(" \u2190 ") +
                    run->baseBranch.value_or(QStringLiteral("default")));
    addFact("factModel", QStringLiteral("cpu"),
            modelDisplayName(run->model, m_appState.models().modelCatalog()));
    addFact("factPermission", QStringLiteral("hand.raised"), permissionLabel(run->permissionMode));
    card->content()->addLayout(facts);
    // This is the error the run itself carries. A request that failed on this side is shown in the
    // separate error slot, so both can be seen together.
    if (run->error && !run->error->isEmpty()) {
        auto* banner = new CloudBanner(*run->error, card);
        banner->setObjectName("runOwnError");
        card->content()->addWidget(banner);
    }
    return card;
}

QWidget* CloudRunDetailView::buildPlan() {
    auto* card = new CloudCard(this);
    card->setObjectName("planCard");
    card->content()->addWidget(runHeading(QStringLiteral("Plan"), card));
    for (const PlanTask& task : m_model->timeline().plan) {
        // The values set here also serve any status the branches below do not know, so such a task
        // appears as pending.
        QString symbol = QStringLiteral("circle");
        PaletteRole color = &ThemePalette::textSecondary;
        QString state = QStringLiteral("pending");
        if (task.status == u"completed") {
            symbol = QStringLiteral("checkmark.circle.fill");
            color = &ThemePalette::success;
            state = QStringLiteral("done");
        } else if (task.status == u"in_progress") {
            symbol = QStringLiteral("circle.dotted.circle");
            state = QStringLiteral("in progress");
        }
        auto* row = new QWidget(card);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        h->addWidget(new CloudSymbol(symbol, 13, color, row), 0, Qt::AlignVCenter);
        QFont font = cloudFont(QFont::Normal, 13);
        font.setStrikeOut(task.status == u"completed");
        auto* title = new CloudLabel(task.title, font, &ThemePalette::textPrimary, row);
        title->setWordWrap(true);
        h->addWidget(title, 1);
        // The symbol and the strike-through can only be seen, so the state is added in words:
        // "Write tests, done".
        row->setAccessibleName(task.title + QStringLiteral(", ") + state);
        card->content()->addWidget(row);
    }
    return card;
}

QWidget* CloudRunDetailView::buildApproval() {
    // A copy, taken on the condition that an approval is pending. The title, the detail and the id
    // thus all belong to the same request.
    const PendingApproval approval = *m_model->pendingApproval();
    auto* card = new CloudCard(this);
    card->setObjectName("approvalCard");
    // What the agent asks to run, shown as approvals here are: nothing hidden or reordered.
    const QString shownTitle = escapedForApproval(approval.title);
    card->setAccessibleName(QStringLiteral("Approval needed: ") + shownTitle);
    card->content()->addWidget(cloudSymbolLabel(QStringLiteral("hand.raised.fill"), QStringLiteral("Approval needed"),
                                                cloudFont(QFont::DemiBold, 17), &ThemePalette::warning, card));
    auto* title =
        new CloudLabel(shownTitle, cloudFont(QFont::DemiBold, 15), &ThemePalette::textPrimary, card);
    title->setObjectName("approvalTitle");
    title->setWordWrap(true);
    card->content()->addWidget(title);
    if (approval.detail && !approval.detail->isEmpty())
        card->content()->addWidget(new CloudTextPanel(escapedForApproval(*approval.detail), cloudMonoFont(12),
                                                      QStringLiteral("approvalDetail"), card));
    auto* buttons = new QHBoxLayout;
    auto* deny = new StyledButton(QStringLiteral("Deny"), StyledButton::Style::secondary, card);
    deny->setObjectName("denyButton");
    auto* allow = new StyledButton(QStringLiteral("Allow"), StyledButton::Style::primary, card);
    allow->setObjectName("allowButton");
    // Answered once, it waits for its resolution: a second click must not answer it again.
    const bool answerable = !m_model->isBusy() && !m_model->isAnswered(approval.id);
    for (StyledButton* button : {deny, allow}) {
        button->setEnabled(answerable);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    // The handlers hold the model and this id, and nothing of the card, which is replaced as soon
    // as busy or answered changes. A click therefore answers the request that was on the card,
    // even if another has become pending in the model since.
    QPointer<CloudRunViewModel> model(m_model);
    const QString id = approval.id;
    connect(deny, &QAbstractButton::clicked, m_model, [model, id] { launch(model->decide(id, false)); });
    connect(allow, &QAbstractButton::clicked, m_model, [model, id] { launch(model->decide(id, true)); });
    card->content()->addLayout(buttons);
    return card;
}

// Needs both a run and its usage; neither is checked here, as updateSections builds the card only
// with both.
QWidget* CloudRunDetailView::buildUsage() {
    const RunUsage usage = *m_model->usage();
    const double total = usage.totalCredits;
    const double budget = m_model->run()->budgetCredits;
    auto* card = new CloudCard(this);
    card->setObjectName("usageCard");
    card->content()->addWidget(runHeading(QStringLiteral("Usage"), card));
    // Held between 0 and 1 for the bar: 30 of 120 credits give 0.25, which is 250 of the bar's
    // 1000 steps, and 150 of 120 give a full bar. A budget of zero gives an empty bar instead of a
    // division by zero.
    const double fraction = budget > 0 ? std::min(std::max(total / budget, 0.0), 1.0) : 0.0;
    auto* bar = new QProgressBar(card);
    bar->setObjectName("budgetBar");
    bar->setRange(0, 1000);
    bar->setValue(int(std::lround(fraction * 1000)));
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    // The warning colour begins at the budget, not beyond it: 99 of 100 credits still have the
    // accent colour, 100 of 100 have the error colour.
    const QColor tint = budget > total ? ThemePalette::current().accent : ThemePalette::current().error;
    bar->setProperty("tint", tint);
    bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                      "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                           .arg(cssColor(ThemePalette::current().backgroundTertiary), cssColor(tint)));
    const QString amounts = formatCreditAmount(total) + QStringLiteral(" of ") + formatCreditAmount(budget);
    bar->setAccessibleName(QStringLiteral("Budget used"));
    bar->setAccessibleDescription(amounts + QStringLiteral(" credits"));
    card->content()->addWidget(bar);
    auto* text = new CloudLabel(amounts + QStringLiteral(" credits"), cloudFont(QFont::Normal, 15),
                                &ThemePalette::textPrimary, card);
    text->setObjectName("usageText");
    card->content()->addWidget(text);
    card->content()->addWidget(
        new CloudLabel(QStringLiteral("Model ") + formatCreditAmount(usage.modelCredits) +
                           QStringLiteral(" \u00b7 Compute ") + formatCreditAmount(usage.computeCredits),
                       cloudFont(QFont::Normal, 12), &ThemePalette::textSecondary, card));
    return card;
}

QWidget* CloudRunDetailView::buildActions() {
    auto* bar = new QWidget(this);
    bar->setObjectName("actionBar");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const PullRequestAction action = m_model->pullRequestAction();
    // This case has to come before the plain one of the same kind, which would otherwise give
    // every address a button. A kind that matches no branch adds nothing to the bar.
    if (action.kind == PullRequestAction::Kind::view && !isSecureWebAddress(action.url)) {
        // Not an https address: shown for the user to read, never opened.
        auto* address = new CloudLabel(QStringLiteral("Pull request: ") + action.url.toDisplayString(),
                                       cloudFont(QFont::Normal, 12), &ThemePalette::textSecondary, bar);
        address->setObjectName("pullRequestAddress");
        address->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(address);
    } else if (action.kind == PullRequestAction::Kind::view) {
        auto* view =
            new StyledButton(QStringLiteral("View pull request"), StyledButton::Style::secondary, bar);
        view->setObjectName("viewPullRequestButton");
        view->setAccessibleName(QStringLiteral("View pull request"));
        view->setToolTip(plainToolTip(action.url.toDisplayString()));
        // A copy for the handler, as the action is a local of this method. The connection is tied
        // to the bar and ends when the bar is replaced.
        const QUrl url = action.url;
        connect(view, &QAbstractButton::clicked, bar, [url] { openSecureWebAddress(url); });
        row->addWidget(view);
    } else if (action.kind == PullRequestAction::Kind::open) {
        auto* open = new StyledButton(QStringLiteral("Open pull request"), StyledButton::Style::primary, bar);
        open->setObjectName("openPullRequestButton");
        open->setAccessibleName(QStringLiteral("Open pull request"));
        open->setEnabled(!m_model->isBusy());
        connect(open, &QAbstractButton::clicked, this, [this] { launch(openPullRequestTask()); });
        row->addWidget(open);
    }
    const std::optional<CloudRun>& run = m_model->run();
    const RunStatus status = m_model->status();
    // A finished run gets the button even without known changes, while an unfinished one gets it
    // with the first changed file.
    if ((run && run->diffStat && run->diffStat->files >= 1) || isTerminal(status)) {
        auto* diff = new StyledButton(QStringLiteral("Diff"), StyledButton::Style::secondary, bar);
        diff->setObjectName("diffButton");
        diff->setAccessibleName(QStringLiteral("View diff"));
        connect(diff, &QAbstractButton::clicked, this, [this] {
            // The path is read at the moment of the click, not when the bar is built, so the diff
            // goes on top of whatever is open then.
            QList<CloudNavigation::Route> path = m_context.navigation.path();
            path.append(CloudNavigation::Route::diff(m_model->runId()));
            m_context.navigation.setPath(path);
        });
        row->addWidget(diff);
    }
    row->addStretch(1);
    if (isActive(status)) {
        auto* stop = new StyledButton(QStringLiteral("Stop"), StyledButton::Style::destructive, bar);
        stop->setObjectName("stopButton");
        stop->setAccessibleName(QStringLiteral("Stop"));
        stop->setEnabled(!m_model->isBusy());
        QPointer<CloudRunViewModel> model(m_model);
        connect(stop, &QAbstractButton::clicked, m_model, [model] { launch(model->stop()); });
        row->addWidget(stop);
    }
    return bar;
}

// The range of the new items is not needed: syncRows compares the number of items with the rows it
// has. Any number of batches can therefore end in a single build.
void CloudRunDetailView::appendRows(qsizetype, qsizetype) {
    // A finished run's replay waits for the replay to settle.
    if (m_replayBuild->isActive())
        return;
    // The service already called the run finished: the stream is replaying its history.
    const std::optional<CloudRun>& run = m_model->run();
    if (run && isTerminal(run->status) && m_model->isFollowing()) {
        m_replayBuild->start();
        return;
    }
    scheduleFrame();
}

void CloudRunDetailView::scheduleFrame() {
    // A running timer is left to finish. Restarting it at each event would let a steady stream put
    // the frame off for as long as it lasts.
    if (!m_frame->isActive())
        m_frame->start();
}

void CloudRunDetailView::showFrame() {
    if (m_sectionsDirty)
        updateSections();
    // While the replay timer runs, new and changed rows both wait for the syncRows it calls. The
    // cards do not wait.
    if (!m_replayBuild->isActive())
        syncRows();
}

// Brings the built rows in line with the model's items. Throughout, m_rows[k] shows item
// m_firstBuilt + k without gaps, and whatever moves one of the two has to move the other.
void CloudRunDetailView::syncRows() {
    m_replayBuild->stop();
    const auto size = qsizetype(m_model->timeline().items.size());
    qsizetype next = m_firstBuilt + qsizetype(m_rows.size());
    // Rows built before this frame take their items' changes; the ones built now read them fresh.
    std::vector<qsizetype> changed;
    // The pending list is emptied in the same step as it is taken over. An index that was noted
    // twice merely sets the same item twice.
    changed.swap(m_changedItems);
    for (qsizetype index : changed) {
        if (index >= m_firstBuilt && index < next)
            m_rows[std::size_t(index - m_firstBuilt)]->setItem(m_model->timeline().items[std::size_t(index)]);
    }
    // With changes only and no new items, the method ends before the scrolling below, so an
    // updated row never moves the view.
    if (size <= next)
        return;
    // Asked before clearRows can empty m_rows, which would make a later fill look like the first.
    const bool firstFill = m_rows.empty() && !isVisible();
    // Only the newest chunk is built; anything between it and the rows built so far stays in the model.
    const qsizetype lastBlock = (size - 1) / rowsPerBlock;
    // Say a block has 10 rows and a chunk 3 blocks. With 95 items the last block is number 9, so
    // the chunk starts at block 7, item 70. With 25 items the last block is number 2 and the chunk
    // starts at item 0.
    const qsizetype chunkStart = std::max<qsizetype>(0, lastBlock - blocksPerChunk + 1) * rowsPerBlock;
    // If the chunk starts beyond the next row due, keeping the old rows would leave a gap, so they
    // are dropped and the window starts anew. Otherwise the new rows simply follow the ones
    // already built.
    if (chunkStart > next) {
        clearRows();
        m_firstBuilt = next = chunkStart;
    }
    for (qsizetype i = next; i < size; ++i)
        addRow(i);
    // Following the end, only the newest chunk stays built, however the replay was batched; rows the user
    // scrolled back to are let go once they are well out of view.
    const qsizetype keep = m_followEnd || firstFill ? blocksPerChunk : 2 * blocksPerChunk;
    // With 3 blocks to a chunk, a fourth block brings the timeline back to 3 while the end is
    // followed. After the user has scrolled, up to 6 stay, and the seventh cuts them back to 3.
    if (qsizetype(m_blocks.size()) > keep) {
        while (qsizetype(m_blocks.size()) > blocksPerChunk) {
            // The rows are children of their block and go with it, so their pointers have to leave
            // m_rows in the same step. Only the last block can be partly filled, and it always
            // stays; each block removed here holds exactly rowsPerBlock rows.
            delete m_blocks.front();
            m_blocks.pop_front();
            m_rows.erase(m_rows.begin(), m_rows.begin() + rowsPerBlock);
            m_firstBuilt += rowsPerBlock;
        }
    }
    m_earlier->setVisible(m_firstBuilt > 0);
    // The timers can lead here without updateSections, so the note about an empty timeline is
    // brought up to date as well.
    updateTimelineState();
    if (firstFill)
        return;
    // Bring the newest row to the bottom edge, now and as the page grows to take it.
    m_keepFromBottom.reset();
    // The page has not grown yet, so setValue below reaches only the old maximum. The flag lets
    // the range handler go the rest of the way as the new rows are laid out.
    m_followEnd = true;
    m_scroll->verticalScrollBar()->setValue(m_scroll->verticalScrollBar()->maximum());
}

// Builds the row for one item at the end of the timeline, so the indexes have to come in rising
// order. With 10 rows to a block, item 79 closes a block and item 80 opens the next.
void CloudRunDetailView::addRow(qsizetype index) {
    // Rows sit in blocks of a fixed size: a new row lays out its own block again, and the blocks before it
    // keep their sizes, so a long run costs each event the same.
    if (m_blocks.empty() || index % rowsPerBlock == 0) {
        QWidget* block = timelineBlock(this, m_timeline->spacing());
        m_timeline->addWidget(block);
        m_blocks.push_back(block);
    }
    QWidget* block = m_blocks.back();
    auto* row = new CloudTimelineRow(m_model->timeline().items[std::size_t(index)], block);
    block->layout()->addWidget(row);
    m_rows.push_back(row);
}

// Deleting a block deletes its rows and takes it out of the layout. m_firstBuilt is left as it
// was: the caller has to set it before it adds rows again.
void CloudRunDetailView::clearRows() {
    for (QWidget* block : m_blocks)
        delete block;
    m_blocks.clear();
    m_rows.clear();
}

void CloudRunDetailView::showEarlier() {
    // Lowered before the early return, so that a call with nothing left to build does not block
    // later ones.
    m_earlierPosted = false;
    if (m_firstBuilt <= 0)
        return;
    const std::vector<TimelineItem>& items = m_model->timeline().items;
    QScrollBar* bar = m_scroll->verticalScrollBar();
    // With 10 rows to a block and 3 blocks to a chunk, a window starting at item 70 is extended to
    // 40, by the blocks at 60, 50 and 40 in that order. One starting at 20 stops at 0 after two
    // blocks. This counts on m_firstBuilt being a multiple of the block size, as all its changes
    // here keep it.
    const qsizetype first = std::max<qsizetype>(0, m_firstBuilt - blocksPerChunk * rowsPerBlock);
    // Blocks go in above the oldest one, newest first, each filled in order.
    for (qsizetype start = m_firstBuilt - rowsPerBlock; start >= first; start -= rowsPerBlock) {
        QWidget* block = timelineBlock(this, m_timeline->spacing());
        std::vector<CloudTimelineRow*> built;
        for (qsizetype i = start; i < start + rowsPerBlock; ++i) {
            auto* row = new CloudTimelineRow(items[std::size_t(i)], block);
            block->layout()->addWidget(row);
            built.push_back(row);
        }
        // Each older block goes in front of the newer one just added, in the rows, the layout and
        // the list of blocks alike, so all three stay in the order of the items.
        m_rows.insert(m_rows.begin(), built.begin(), built.end());
        m_timeline->insertWidget(0, block);
        m_blocks.push_front(block);
    }
    m_firstBuilt = first;
    m_earlier->setVisible(m_firstBuilt > 0);
    // What the user was reading stays where it was as the page grows above it.
    m_followEnd = false;
    // Measured from the bottom, because the growth is all above. At value 40 of a maximum of 1000
    // the distance is 960; when the maximum becomes 2200, the range handler sets the bar to 1240,
    // and the same rows are in view.
    m_keepFromBottom = bar->maximum() - bar->value();
}

bool CloudRunDetailView::nearOldestBuilt(int position) const {
    if (m_firstBuilt <= 0 || m_blocks.empty())
        return false;
    // The block's top is taken in the page's coordinates, the same ones the bar counts in. With
    // the top at 400 and a view 600 high, every position below 1000 counts as near, so older rows
    // are fetched up to one screen before they are reached.
    const int top = m_blocks.front()->mapTo(m_scroll->widget(), QPoint(0, 0)).y();
    return position < top + m_scroll->viewport()->height();
}

void CloudRunDetailView::updateRow(qsizetype index) {
    // With the window starting at item 70 and 25 rows built, item 82 is row 12 and is noted, while
    // item 60 gives -10 and is passed over.
    const qsizetype row = index - m_firstBuilt;
    // A row not built yet reads its item when it is.
    if (row < 0 || row >= qsizetype(m_rows.size()))
        return;
    // The item's index is noted, not the row's: showEarlier may put rows in front before the frame
    // comes, and every row would then have moved. syncRows works out the row afresh.
    m_changedItems.push_back(index);
    scheduleFrame();
}

} // namespace quorlai
