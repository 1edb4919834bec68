/*
 * Shows the agent's timeline as a scrolled column in which rows far from the viewport give way to
 * blank spaces of a measured or guessed height. refresh() matches the timeline with one slot per
 * item, reusing widgets by id; updateWindow() builds what the view is about to show; workAhead()
 * then builds or releases one row per timer tick. Slots, the id index, the order list and the
 * column's places must agree: item i stands at place i + 1, between the welcome and the running
 * indicator. While m_followEnd is set the view sticks to the end, otherwise an anchor row keeps
 * its place on screen. m_windowing keeps these steps from re-entering each other.
 */
#include "ui/agent/SessionTranscript.h"

#include "agent/session/AgentConversation.h"
#include "agent/session/AgentRunLoop.h"
#include "agent/session/AgentSession.h"
#include "agent/session/ProjectContext.h"
#include "render/MarkdownParser.h"
#include "ui/agent/AgentSessionPane.h"
#include "ui/agent/PaneWidgets.h"
#include "ui/agent/ToolCallCardView.h"
#include "ui/agent/TranscriptColumn.h"
#include "ui/kit/FocusChain.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/MarkdownView.h"
#include "ui/kit/SlimScrollBar.h"
#include "ui/kit/SymbolView.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

namespace quorlai {
namespace {

// The order must match the alternatives of AgentTimelineItem::value, because kindOf() casts the
// variant's index straight to this enum. The values also serve as indexes into m_closedHeight.
enum class RowKind { user, assistant, tool, notice, subagent, hook };

// If the enum and the variant fall out of step, estimate() asks std::get for the wrong
// alternative, which throws.
RowKind kindOf(const AgentTimelineItem& item) {
    return RowKind(item.value.index());
}

// The user's prompt, verbatim, on its bubble.
QWidget* userRow(const AgentTimelineItem::UserPrompt& prompt) {
    auto* box = new TintedBox(8);
    box->setObjectName(QStringLiteral("userPrompt"));
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    auto* symbol = new SymbolView(QStringLiteral("person.crop.circle"), 16, agentColors().textTertiary);
    layout->addWidget(symbol, 0, Qt::AlignTop);
    // Run once now and handed to followPalette for later palette changes. It captures the two
    // widgets and no colours, so each run reads the current ones.
    const auto paint = [box, symbol] {
        box->setFill(agentColors().userMessageBackground);
        symbol->setColor(agentColors().textTertiary);
    };
    paint();
    followPalette(box, paint);
    QLabel* text = paneLabel(prompt.text, interFont(AppFontWeights::regular, 15), agentColors().textPrimary);
    text->setObjectName(QStringLiteral("userPromptText"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(text, 1);
    return box;
}

// The one row of this file that is updated in place: streamed text arrives in many small changes,
// and set() takes each without making a new widget.
class AssistantRow : public QWidget {
public:
    explicit AssistantRow(QWidget* parent = nullptr)
        : QWidget(parent), m_markdown(new MarkdownView(15)),
          m_dots(paneLabel(QStringLiteral("…"), interFont(AppFontWeights::regular, 15),
                           agentColors().textTertiary)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        layout->addWidget(m_markdown);
        layout->addWidget(m_dots);
        m_dots->setObjectName(QStringLiteral("assistantStreaming"));
    }
    void set(const AgentTimelineItem::AssistantText& text) {
        // Markdown is parsed again only when the text differs. A change of isStreaming alone just
        // shows or hides the dots.
        if (text.text != m_text) {
            m_text = text.text;
            m_markdown->setNodes(MarkdownParser::parse(text.text));
        }
        m_dots->setVisible(text.isStreaming);
    }

private:
    MarkdownView* m_markdown;
    QLabel* m_dots;
    QString m_text;
};

// A notice is never edited in place. updateRow() makes a new row when its text or its error state
// changes.
QWidget* noticeRow(const AgentTimelineItem::Notice& notice) {
    const bool isError = notice.isError;
    const QColor color = isError ? agentColors().error : agentColors().textSecondary;
    auto* box = new TintedBox(4);
    box->setObjectName(isError ? QStringLiteral("errorNotice") : QStringLiteral("notice"));
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);
    auto* symbol = new SymbolView(
        isError ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("info.circle"), 12, color);
    layout->addWidget(symbol, 0, Qt::AlignTop);
    QLabel* text = paneLabel(notice.text, interFont(AppFontWeights::regular, 12), color);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text, 1);
    // isError is captured by value because the lambda outlives the notice reference passed in.
    const auto paint = [box, symbol, isError] {
        box->setFill(withOpacity(isError ? agentColors().error : agentColors().info, 0.08));
        symbol->setColor(isError ? agentColors().error : agentColors().textSecondary);
    };
    paint();
    followPalette(box, paint);
    return box;
}

// Text rows: about eight pixels a character at the column's width.
int textLines(const QString& text, int width) {
    // At width 640 a line holds 80 characters, so a line of 200 counts as 1 + 200 / 80 = 3 rows
    // and an empty one as 1. The floor of 10 keeps the divisor positive when the column is very
    // narrow or the caller's deduction makes the width negative.
    const qsizetype perLine = std::max(10, width / 8);
    qsizetype lines = 0;
    for (QStringView line : QStringView(text).split(u'\n'))
        lines += 1 + line.size() / perLine;
    // The cap keeps the pixel heights that estimate() multiplies from this well inside an int.
    return int(std::min<qsizetype>(lines, 100000));
}

// User, assistant and notice rows cannot expand and give false, as does a null row, since
// qobject_cast passes null through.
bool isExpanded(QWidget* row) {
    if (auto* card = qobject_cast<ToolCallCardView*>(row))
        return card->isExpanded();
    if (auto* card = qobject_cast<SubagentCardView*>(row))
        return card->isExpanded();
    if (auto* hook = qobject_cast<HookRunRowView*>(row))
        return hook->isExpanded();
    return false;
}

// Rows are built this far (in viewport heights) beyond the viewport before it is painted, further
// between frames so that a page step finds them standing, and let go beyond the third distance, so that
// a short scroll back finds its rows still standing.
constexpr double buildAhead = 0.5;
// In a viewport 800 high, updateWindow() builds rows up to 400 beyond each edge and workAhead() up
// to 1200.
constexpr double prepareAhead = 1.5;
// Must stay above prepareAhead, or workAhead() would release rows that it builds again on the next
// tick. At a height of 800 rows stand until they are 1600 away.
constexpr double keepAhead = 2.0;

// The first and last controls Tab reaches in a row, in the order chainTabOrder puts them.
QWidget* firstControl(QWidget* row) {
    for (QWidget* control : row->findChildren<QWidget*>())
        if (control->focusPolicy() & Qt::TabFocus)
            return control;
    return nullptr;
}

QWidget* lastControl(QWidget* row) {
    const QList<QWidget*> children = row->findChildren<QWidget*>();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if ((*it)->focusPolicy() & Qt::TabFocus)
            return *it;
    return nullptr;
}

} // namespace

// The order of the last steps matters: the welcome and the indicator take their places before
// refresh() inserts items between them, and m_itemCount is set first so that opening an existing
// session does not count as a new item.
SessionTranscript::SessionTranscript(AgentSessionPane& pane, QWidget* parent)
    : QScrollArea(parent), m_pane(pane),
      m_column(new TranscriptColumn(QMargins(16, 16, 16, 16), 12, maxColumnWidth)),
      m_ahead(new QTimer(this)) {
    // A timer, not a queued call: the events a frame posts would run a queued call inside that frame.
    m_ahead->setInterval(0);
    connect(m_ahead, &QTimer::timeout, this, &SessionTranscript::workAhead);
    setObjectName(QStringLiteral("sessionTranscript"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    useSlimScrollBar(verticalScrollBar());
    m_column->setObjectName(QStringLiteral("transcriptColumn"));
    // Lets eventFilter() see the column's first paint, which is what starts the work ahead.
    m_column->installEventFilter(this);

    m_welcome = new QWidget;
    m_welcome->setObjectName(QStringLiteral("transcriptWelcome"));
    auto* welcome = new QVBoxLayout(m_welcome);
    welcome->setContentsMargins(0, 20, 0, 20);
    welcome->setSpacing(8);
    welcome->addWidget(
        paneLabel(QStringLiteral("Ready to work in ") + QFileInfo(m_pane.scope().root()).fileName(),
                  interFont(AppFontWeights::semibold, 20), agentColors().textPrimary));
    m_welcomeText = paneLabel({}, interFont(AppFontWeights::regular, 15), agentColors().textSecondary);
    m_welcomeText->setObjectName(QStringLiteral("welcomeText"));
    m_welcomeText->setWordWrap(true);
    welcome->addWidget(m_welcomeText);
    m_column->insertRow(0, m_welcome);

    m_running = new QWidget;
    m_running->setObjectName(QStringLiteral("runningIndicator"));
    auto* running = new QHBoxLayout(m_running);
    running->setContentsMargins(0, 0, 0, 0);
    running->setSpacing(8);
    running->addWidget(new Spinner(12));
    m_runningText = paneLabel({}, interFont(AppFontWeights::regular, 12), agentColors().textSecondary);
    m_runningText->setObjectName(QStringLiteral("runningText"));
    running->addWidget(m_runningText);
    m_skipServer = new QPushButton(QStringLiteral("Skip"));
    m_skipServer->setObjectName(QStringLiteral("skipMCPServerButton"));
    m_skipServer->setAutoDefault(false);
    m_skipServer->setDefault(false);
    m_skipServer->setFlat(true);
    m_skipServer->setFont(interFont(AppFontWeights::medium, 12));
    m_skipServer->setCursor(Qt::PointingHandCursor);
    const auto paintSkip = [button = m_skipServer] {
        button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0; }")
                                  .arg(cssColor(agentColors().accent)));
    };
    paintSkip();
    followPalette(m_skipServer, paintSkip);
    m_skipServer->setAccessibleName(QStringLiteral("Skip MCP server"));
    m_skipServer->setToolTip(QStringLiteral("Go on without this MCP server until you retry it"));
    // The server is asked for at the click, not when the button was shown: by then it may have
    // started, or another may be starting.
    connect(m_skipServer, &QPushButton::clicked, this, [this] {
        if (const auto name = m_pane.session().project().startingMCPServer())
            m_pane.session().project().skipMCPServer(*name);
    });
    running->addWidget(m_skipServer);
    running->addStretch(1);
    m_column->insertRow(1, m_running);
    setWidget(m_column);
    QScrollBar* bar = verticalScrollBar();
    // Only the user leaves the end (wheel, keys, the bar): the scrolling animation passes values short of
    // it, and rows growing after it was started move the end further down.
    connect(bar, &QAbstractSlider::actionTriggered, this, [this, bar](int) {
        // Qt emits actionTriggered after moving sliderPosition but before value follows, so
        // value() would still tell where the bar was before the action.
        m_followEnd = bar->sliderPosition() >= bar->maximum();
        // The user's scrolling wins over the animation still on its way to the end.
        if (!m_followEnd && m_scrolling)
            m_scrolling->stop();
    });
    // Rows that come near are built before the view is painted.
    connect(bar, &QScrollBar::valueChanged, this, &SessionTranscript::updateWindow);
    // Rows measured and placed may have moved others into or out of reach.
    connect(m_column, &TranscriptColumn::placed, this, [this] {
        // Layouts run by the windowing steps themselves also end here. Those steps hold the anchor
        // on their own, so answering would move the view twice.
        if (m_windowing)
            return;
        keepAnchor();
        m_windowLater.request();
    });
    // Keeps the end in view as rows grow, for example while text streams in. A running animation
    // gets the new target instead of a jump, which it would overwrite on its next frame.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (!m_followEnd)
            return;
        if (m_scrolling)
            m_scrolling->setEndValue(maximum);
        else
            bar->setValue(maximum);
    });

    AgentSession& session = m_pane.session();
    connect(&session.conversation(), &AgentConversation::timelineChanged, this, &SessionTranscript::refresh);
    connect(&session.runner(), &AgentRunLoop::isRunningChanged, this, &SessionTranscript::refreshRunning);
    connect(&session.runner(), &AgentRunLoop::currentStepChanged, this, &SessionTranscript::refreshRunning);
    connect(&session.project(), &ProjectContext::runActivityChanged, this,
            &SessionTranscript::refreshRunning);
    // Without this, refresh() would see the count change from its initial value and animate to the
    // end.
    m_itemCount = session.conversation().timeline().size();
    refresh();
    refreshRunning();
    refreshWelcome();
}

// Null has two meanings: the id is not in the timeline, or its row is not built at the moment.
// Callers must expect the second for an item that exists.
QWidget* SessionTranscript::rowFor(const QString& id) const {
    const auto it = m_index.constFind(id);
    if (it == m_index.cend())
        return nullptr;
    return m_slots[*it].widget;
}

int SessionTranscript::slotTop(std::size_t index) const {
    // The welcome stands before the first item.
    return m_column->rowTop(int(index) + 1);
}

// A built row reports its real height. Otherwise this is the height it had when released, or the
// estimate made when the item first came.
int SessionTranscript::slotHeight(std::size_t index) const {
    const Slot& slot = m_slots[index];
    return slot.widget ? slot.widget->height() : slot.height;
}

// The tests are mentioned only if the registry has the run_command tool, without which the agent
// could not run them.
void SessionTranscript::refreshWelcome() {
    const bool hasShell = m_pane.session().registry().tool(QStringLiteral("run_command")) != nullptr;
    m_welcomeText->setText(
        QStringLiteral("Describe a change and the agent will read the project, edit files") +
        (hasShell ? QStringLiteral(", and run your tests") : QString()) +
        QStringLiteral(" to carry it out."));
}

// Reads everything afresh, so the signals for running, step and activity can share it. A project
// activity, when there is one, takes the place of the step number.
void SessionTranscript::refreshRunning() {
    const AgentSession& session = m_pane.session();
    m_running->setVisible(session.runner().isRunning());
    m_runningText->setText(session.project().runActivity().isEmpty()
                               ? QStringLiteral("Step ") + QString::number(session.runner().currentStep())
                               : session.project().runActivity());
    m_skipServer->setVisible(session.project().startingMCPServer().has_value());
}

// Each alternative of the variant needs a branch here: one without would leave row null for the
// setProperty call below. The expanded flag matters only to tool, subagent and hook rows, and
// restores the state they had before being released.
QWidget* SessionTranscript::makeRow(const AgentTimelineItem& item, bool expanded) const {
    QWidget* row = nullptr;
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, AgentTimelineItem::UserPrompt>) {
                row = userRow(value);
                // Keeps the shown text on the widget so that updateRow() can tell whether the row
                // is out of date.
                row->setProperty("rowText", value.text);
            } else if constexpr (std::is_same_v<T, AgentTimelineItem::AssistantText>) {
                auto* assistant = new AssistantRow;
                assistant->set(value);
                row = assistant;
            } else if constexpr (std::is_same_v<T, ToolInvocation>) {
                row = new ToolCallCardView(value, expanded);
            } else if constexpr (std::is_same_v<T, AgentTimelineItem::Notice>) {
                row = noticeRow(value);
                // The digit makes a change of isError count as a change of content even when the
                // text stays the same.
                row->setProperty("rowText", value.text + (value.isError ? u'1' : u'0'));
            } else if constexpr (std::is_same_v<T, SubagentRun>) {
                row = new SubagentCardView(value, expanded);
            } else if constexpr (std::is_same_v<T, HookRunRecord>) {
                row = new HookRunRowView(value, expanded);
            }
        },
        item.value);
    row->setProperty("timelineId", item.id());
    return row;
}

// Returns the same row after changing it in place, or a new one. In the second case the caller
// must put the new row into the column and delete the old one. The static casts rely on the row
// having been made for this kind of item; refresh() drops rows whose kind has changed before
// calling.
QWidget* SessionTranscript::updateRow(QWidget* row, const AgentTimelineItem& item) const {
    QWidget* updated = row;
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, AgentTimelineItem::UserPrompt>) {
                if (row->property("rowText").toString() != value.text)
                    updated = makeRow(item, false);
            } else if constexpr (std::is_same_v<T, AgentTimelineItem::AssistantText>) {
                static_cast<AssistantRow*>(row)->set(value);
            } else if constexpr (std::is_same_v<T, ToolInvocation>) {
                static_cast<ToolCallCardView*>(row)->setInvocation(value);
            } else if constexpr (std::is_same_v<T, AgentTimelineItem::Notice>) {
                if (row->property("rowText").toString() != value.text + (value.isError ? u'1' : u'0'))
                    updated = makeRow(item, false);
            } else if constexpr (std::is_same_v<T, SubagentRun>) {
                static_cast<SubagentCardView*>(row)->setRun(value);
            } else if constexpr (std::is_same_v<T, HookRunRecord>) {
                static_cast<HookRunRowView*>(row)->setRecord(value);
            }
        },
        item.value);
    return updated;
}

// Prefers the height last measured on a closed row of the same kind, valid only for the width it
// was measured at. That array is filled for tool, subagent and hook rows alone, since the height
// of the others depends on their text.
int SessionTranscript::estimate(const AgentTimelineItem& item) const {
    const int kind = int(kindOf(item));
    if (m_closedWidth == m_column->columnRect().width() && m_closedHeight[std::size_t(kind)] > 0)
        return m_closedHeight[std::size_t(kind)];
    // Before the first layout the column has no width, so 700 stands in. A prompt of 200
    // characters then has 640 for its text, makes 3 lines and is guessed at 24 + 20 * 3 = 84.
    const int width = m_column->columnRect().width() > 0 ? m_column->columnRect().width() : 700;
    switch (RowKind(kind)) {
    case RowKind::user:
        return 24 + 20 * textLines(std::get<AgentTimelineItem::UserPrompt>(item.value).text, width - 60);
    case RowKind::assistant:
        return 22 * textLines(std::get<AgentTimelineItem::AssistantText>(item.value).text, width);
    case RowKind::notice:
        return 16 + 16 * textLines(std::get<AgentTimelineItem::Notice>(item.value).text, width - 40);
    case RowKind::hook:
        return 34;
    case RowKind::tool:
    case RowKind::subagent:
        return 36;
    }
    return 36;
}

// The slot must have no widget, or the old pointer would be lost. The column takes the row in
// place of the blank space, so the places of the other items do not shift.
void SessionTranscript::build(std::size_t index) {
    Slot& slot = m_slots[index];
    slot.widget = makeRow(m_pane.session().conversation().timeline()[index], slot.expanded);
    m_column->setRowAt(int(index) + 1, slot.widget);
    placeInTabOrder(index);
}

void SessionTranscript::placeInTabOrder(std::size_t index) {
    // Its controls came last into the focus chain: they go after the nearest built row above, else
    // before the nearest below.
    QWidget* row = m_slots[index].widget;
    QWidget* before = nullptr;
    // Rows without a control are passed over, so the search goes on up to one that Tab can reach.
    for (std::size_t i = index; i-- > 0 && !before;)
        before = m_slots[i].widget ? lastControl(m_slots[i].widget) : nullptr;
    for (std::size_t i = index + 1; i < m_slots.size() && !before; ++i) {
        QWidget* after = m_slots[i].widget ? firstControl(m_slots[i].widget) : nullptr;
        if (!after)
            continue;
        // setTabOrder follows only a widget that takes focus.
        before = after->previousInFocusChain();
        // Walks back from the lower row's first control past widgets without focus and past this
        // row's own controls, which cannot serve as their own predecessor. Coming round to the
        // start means there is nothing to attach to.
        while (before != after && (before->focusPolicy() == Qt::NoFocus || row->isAncestorOf(before)))
            before = before->previousInFocusChain();
        if (before == after)
            return;
    }
    if (!before)
        return;
    // setTabOrder looks back from a control past every widget that takes no focus, and those of all rows
    // built since stand at the chain's end: while the row takes focus itself, the look stops at it.
    const Qt::FocusPolicy policy = row->focusPolicy();
    row->setFocusPolicy(Qt::TabFocus);
    chainTabOrder(before, row);
    row->setFocusPolicy(policy);
}

// The row must be built. Its expansion and height are read while it still stands, and the space
// left behind has the same height, so nothing below it moves.
void SessionTranscript::release(std::size_t index) {
    Slot& slot = m_slots[index];
    QWidget* row = std::exchange(slot.widget, nullptr);
    slot.expanded = isExpanded(row);
    slot.height = row->height();
    m_column->setSpaceAt(int(index) + 1, slot.height);
    // It may be handling the event that brought us here.
    row->hide();
    row->deleteLater();
}

void SessionTranscript::refresh() {
    const auto& timeline = m_pane.session().conversation().timeline();
    m_welcome->setVisible(timeline.empty());
    // While the end is in view the rows there are built at once: the newest item shows without a wait.
    std::size_t buildFrom = timeline.size();
    // Walks up from the newest item until the heights fill the view plus the build margin: 800 *
    // 1.5 = 1200 for a viewport 800 high. The minimum of 600 serves a viewport that has no proper
    // size yet.
    if (m_followEnd) {
        const int reach = int(std::max(viewport()->height(), 600) * (1 + buildAhead));
        int height = 0;
        while (buildFrom > 0 && height < reach) {
            --buildFrom;
            const auto it = m_index.constFind(timeline[buildFrom].id());
            const int known = it == m_index.cend() ? 0 : slotHeight(*it);
            height += known > 0 ? known : estimate(timeline[buildFrom]);
        }
    }
    // Mostly items change in place or come at the end: the column's places stay and new ones follow.
    // Otherwise (items gone or moved) the column takes all its places again.
    const std::size_t kept = m_order.size();
    bool keepsPlaces = timeline.size() >= kept;
    // The old order must be a prefix of the new one. With A, B then A, B, C only C is inserted;
    // with B, C the first comparison fails and all places are rebuilt.
    for (std::size_t i = 0; keepsPlaces && i < kept; ++i)
        keepsPlaces = timeline[i].id() == m_order[i];
    if (!keepsPlaces)
        for (std::size_t i = kept; i > 0; --i)
            m_column->removeAt(int(i)); // after the welcome
    std::vector<Slot> slots;
    slots.reserve(timeline.size());
    QHash<QString, std::size_t> index;
    index.reserve(qsizetype(timeline.size()));
    std::vector<QString> order;
    order.reserve(timeline.size());
    std::vector<QWidget*> replaced;
    for (std::size_t i = 0; i < timeline.size(); ++i) {
        const AgentTimelineItem& item = timeline[i];
        const QString id = item.id();
        const int kind = int(kindOf(item));
        Slot slot;
        bool reset = true;
        if (const auto it = m_index.constFind(id); it != m_index.cend()) {
            // Leaves an empty slot behind. Whatever still has a widget in m_slots after the loop
            // therefore belongs to an item that is gone.
            std::swap(slot, m_slots[*it]);
            reset = slot.kind != kind;
            if (reset) {
                if (slot.widget)
                    replaced.push_back(slot.widget);
                // The same id now holds another kind of item, so the old row, its expansion and
                // its height mean nothing any more.
                slot = Slot{};
            }
        }
        slot.kind = kind;
        if (slot.widget) {
            QWidget* row = updateRow(slot.widget, item);
            if (row != slot.widget)
                replaced.push_back(std::exchange(slot.widget, row));
        } else if (i >= buildFrom) {
            slot.widget = makeRow(item, slot.expanded);
            // Rows made here skip placeInTabOrder(); updateWindow() chains all built rows at once
            // instead.
            m_orderTabs = true;
        } else if (reset) {
            // Only for new items and changed kinds. A known slot without a row keeps its recorded
            // height, which is closer than a guess.
            slot.height = estimate(item);
        }
        const int at = int(i) + 1; // after the welcome
        if (keepsPlaces && i < kept) {
            // Touches the column only where the row really differs, so an update in place leaves
            // its layout alone.
            if (slot.widget && m_column->rowAt(at) != slot.widget)
                m_column->setRowAt(at, slot.widget);
            else if (!slot.widget && (reset || m_column->rowAt(at)))
                m_column->setSpaceAt(at, slot.height);
        } else if (slot.widget) {
            m_column->insertRow(at, slot.widget);
        } else {
            m_column->insertSpace(at, slot.height);
        }
        index.insert(id, i);
        order.push_back(id);
        slots.push_back(slot);
    }
    // Deleted only now that the column holds their successors.
    for (QWidget* row : replaced)
        delete row;
    // Must come before m_slots is overwritten, which would lose the last pointers to these rows.
    for (Slot& gone : m_slots)
        delete gone.widget;
    m_slots = std::move(slots);
    m_index = std::move(index);
    m_order = std::move(order);
    // A change within an item, such as streamed text, leaves the count alone and so does not pull
    // a reader who has scrolled up back to the end.
    if (timeline.size() != m_itemCount) {
        m_itemCount = timeline.size();
        if (!timeline.empty())
            scrollToNewest();
    }
    m_windowLater.request();
}

// Finds by bisection the first slot whose bottom edge lies below y, or m_slots.size() if there is
// none. With slots at 16 to 116 and 128 to 228, y = 116 gives the second, as does any y in the
// gap. The column must be laid out first, or the tops searched are stale.
std::size_t SessionTranscript::firstBelow(int y) const {
    // Rows are placed top to bottom in the timeline's order.
    std::size_t low = 0;
    std::size_t high = m_slots.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (slotTop(middle) + slotHeight(middle) <= y)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// Without this the bar would still have its old maximum and cut off a setValue() meant for the
// taller column.
void SessionTranscript::syncRange() {
    // The scroll area takes the column's new height at its next pass; a scroll position is set now.
    const int width = m_column->width();
    const int height = std::max(m_column->heightForWidth(width), viewport()->height());
    if (m_column->height() != height)
        m_column->resize(width, height);
}

void SessionTranscript::updateWindow() {
    // Setting the bar's value below emits valueChanged, which is connected to this method; the
    // flag ends that recursion.
    if (m_windowing || !isVisible() || m_slots.empty())
        return;
    m_windowing = true;
    QScrollBar* bar = verticalScrollBar();
    const int viewHeight = viewport()->height();
    const int ahead = int(viewHeight * buildAhead);
    const int closedWidth = m_column->columnRect().width();
    // Cards may wrap differently at another width, so the heights measured before are dropped.
    if (closedWidth != m_closedWidth) {
        m_closedWidth = closedWidth;
        m_closedHeight.fill(0);
    }
    // Built rows replace guesses, which moves what follows, which may bring further rows near.
    for (int pass = 0; pass < 8; ++pass) {
        m_column->layoutNow();
        const int top = bar->value();
        // What the user reads stays where it is when rows above it change their height.
        const auto [anchorId, anchorY] = anchorAt(top);
        bool built = false;
        for (std::size_t i = firstBelow(top - ahead); i < m_slots.size(); ++i) {
            Slot& slot = m_slots[i];
            if (slotTop(i) >= top + viewHeight + ahead)
                break;
            if (!slot.widget) {
                build(i);
                // An expanded card says nothing about the closed height of its kind, and a row of
                // height 0 has not been laid out.
                built = true;
            } else if (!isExpanded(slot.widget) && slot.widget->height() > 0 &&
                       RowKind(slot.kind) != RowKind::user && RowKind(slot.kind) != RowKind::assistant &&
                       RowKind(slot.kind) != RowKind::notice) {
                m_closedHeight[std::size_t(slot.kind)] = slot.widget->height();
            }
        }
        if (!built)
            break;
        followAnchor(anchorId, anchorY, top);
    }
    rememberAnchor();
    if (m_orderTabs) {
        m_orderTabs = false;
        // Rows built above others came last into the focus chain: Tab goes down the rows in reading order.
        QWidget* previous = nullptr;
        for (const Slot& slot : m_slots)
            if (slot.widget)
                previous = chainTabOrder(previous, slot.widget);
    }
    m_windowing = false;
    // Rows further out are built and far ones let go between frames, once the first has shown.
    if (m_painted)
        m_ahead->start();
}

// m_slots must not be empty, as the size minus one would wrap around. Below the last row the last
// slot serves as anchor.
std::pair<QString, int> SessionTranscript::anchorAt(int top) const {
    const std::size_t anchor = std::min(firstBelow(top), m_slots.size() - 1);
    return {m_order[anchor], slotTop(anchor)};
}

// If the anchor stood at 2100 with the bar at 2000 and a row above grew by 60, it now stands at
// 2160 and the bar goes to 2060. While the end is followed, the rangeChanged handler moves the bar
// instead.
void SessionTranscript::followAnchor(const QString& id, int y, int top) {
    m_column->layoutNow();
    const int moved = slotTop(m_index.value(id)) - y;
    if (moved != 0 && !m_followEnd) {
        syncRange();
        verticalScrollBar()->setValue(top + moved);
    }
}

// Does one thing per tick, so that input and painting get their turn in between: builds the
// nearest missing row, else releases one distant row, else stops the timer until updateWindow()
// starts it again.
void SessionTranscript::workAhead() {
    if (m_windowing || !isVisible() || m_slots.empty()) {
        m_ahead->stop();
        return;
    }
    m_windowing = true;
    m_column->layoutNow();
    QScrollBar* bar = verticalScrollBar();
    const int top = bar->value();
    const int viewHeight = viewport()->height();
    // The nearest row not built within reach, above or below the view.
    const int reach = int(viewHeight * prepareAhead);
    std::optional<std::size_t> next;
    int distance = 0;
    for (std::size_t i = firstBelow(top + viewHeight); i < m_slots.size(); ++i) {
        if (slotTop(i) >= top + viewHeight + reach)
            break;
        if (!m_slots[i].widget) {
            next = i;
            distance = slotTop(i) - (top + viewHeight);
            break;
        }
    }
    const std::size_t from = firstBelow(top - reach);
    for (std::size_t i = std::min(firstBelow(top), m_slots.size()); i-- > from;)
        if (!m_slots[i].widget) {
            // Compares the gaps to the view's edges. With the view from 2000 to 2800, a missing
            // row starting at 3000 is 200 away and one ending at 1850 only 150, so the upper one
            // is built. On a tie the lower one wins.
            if (!next || top - (slotTop(i) + slotHeight(i)) < distance)
                next = i;
            break;
        }
    if (next) {
        const auto [anchorId, anchorY] = anchorAt(top);
        build(*next);
        followAnchor(anchorId, anchorY, top);
        rememberAnchor();
        m_windowing = false;
        return;
    }
    // One row far away is let go; the row the keyboard is in stays.
    QWidget* focus = QApplication::focusWidget();
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        const Slot& slot = m_slots[i];
        if (!slot.widget)
            continue;
        const int y = slot.widget->y();
        // With the bar at 5000 and a viewport of 800, rows touching the range from 3400 to 7400
        // stay.
        if ((y + slot.widget->height() > top - viewHeight * keepAhead &&
             y < top + viewHeight * (1 + keepAhead)) ||
            (focus && slot.widget->isAncestorOf(focus)))
            continue;
        release(i);
        m_column->layoutNow();
        m_windowing = false;
        return;
    }
    m_windowing = false;
    m_ahead->stop();
}

// Stores the row at the top edge and its distance from that edge, negative when the row begins
// above it. Needed after each change of the view, because keepAnchor() restores exactly this
// distance.
void SessionTranscript::rememberAnchor() {
    if (m_slots.empty())
        return;
    const int top = verticalScrollBar()->value();
    const std::size_t at = std::min(firstBelow(top), m_slots.size() - 1);
    m_anchorId = m_order[at];
    m_anchorOffset = slotTop(at) - top;
}

void SessionTranscript::keepAnchor() {
    // Rows above the view that took their measure late move what the user reads: the view moves with it.
    const auto it = m_index.constFind(m_anchorId);
    if (m_followEnd || it == m_index.cend())
        return;
    // With an offset of -40, a row that has moved from 1960 to 2020 calls for a value of 2060.
    const int wanted = slotTop(*it) - m_anchorOffset;
    if (wanted == verticalScrollBar()->value())
        return;
    m_windowing = true;
    syncRange();
    verticalScrollBar()->setValue(wanted);
    m_windowing = false;
}

void SessionTranscript::scrollToItem(const QString& id) {
    const auto it = m_index.constFind(id);
    if (it == m_index.cend())
        return;
    // Cleared before anything moves, or the rangeChanged handler would take the view back to the
    // end as soon as the range grows.
    m_followEnd = false;
    if (m_scrolling)
        m_scrolling->stop();
    m_column->layoutNow();
    syncRange();
    verticalScrollBar()->setValue(slotTop(*it));
    // Called directly because the bar emits nothing if its value stays the same. Where the bar can
    // reach the item's top, the item itself becomes the anchor, so rows built above it do not push
    // it away.
    updateWindow();
}

void SessionTranscript::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    m_windowLater.request();
}

void SessionTranscript::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // Nothing was reached while hidden.
    m_windowLater.request();
}

bool SessionTranscript::eventFilter(QObject* watched, QEvent* event) {
    // The first frame comes before rows out of view are prepared.
    if (watched == m_column && event->type() == QEvent::Paint && !m_painted) {
        m_painted = true;
        m_ahead->start();
    }
    // The base class must see the event too: QScrollArea watches its widget for resizes to update
    // the scroll range, which syncRange() depends on.
    return QScrollArea::eventFilter(watched, event);
}

// The timeline must not be empty, since back() is read at once. The id is kept rather than the
// row, which may be replaced or deleted before the timer fires.
void SessionTranscript::scrollToNewest() {
    // A new item brings the view back to the end, even from where the user had scrolled to.
    m_followEnd = true;
    const QString id = m_pane.session().conversation().timeline().back().id();
    // After the layout has placed the new row.
    QTimer::singleShot(0, this, [this, id] {
        QWidget* row = rowFor(id);
        // In the meantime the item may have gone, or the user may have scrolled away from the end.
        if (!row || !m_followEnd)
            return;
        m_column->layoutNow();
        // The newest row is the last one but for the running indicator: the end shows it whole.
        QScrollBar* bar = verticalScrollBar();
        // Two animations would otherwise both set the bar's value.
        if (m_scrolling)
            m_scrolling->stop();
        auto* animation = new QPropertyAnimation(bar, "value", this);
        animation->setDuration(AppAnimations::quickMs);
        animation->setEasingCurve(AppAnimations::curve());
        animation->setEndValue(bar->maximum());
        m_scrolling = animation;
        // Rows measured while it ran may have moved the end again.
        connect(animation, &QAbstractAnimation::finished, this, [this, bar] {
            if (m_followEnd)
                bar->setValue(bar->maximum());
        });
        // The animation deletes itself when stopped early as well as at its end, so it must not be
        // used after either.
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

} // namespace quorlai
