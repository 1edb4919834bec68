#include "ui/agent/SessionTranscript.h"

#include "agent/session/AgentSession.h"
#include "render/MarkdownParser.h"
#include "ui/kit/SlimScrollBar.h"
#include "ui/agent/AgentSessionPane.h"
#include "ui/agent/PaneWidgets.h"
#include "ui/agent/ToolCallCardView.h"
#include "ui/agent/TranscriptColumn.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/MarkdownView.h"
#include "ui/kit/SymbolView.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace quorlai {
namespace {

enum class RowKind { user, assistant, tool, notice, subagent, hook };

RowKind kindOf(const AgentTimelineItem& item) { return RowKind(item.value.index()); }

// The user's prompt, verbatim, on its bubble.
QWidget* userRow(const AgentTimelineItem::UserPrompt& prompt) {
    auto* box = new TintedBox(8);
    box->setObjectName(QStringLiteral("userPrompt"));
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    auto* symbol = new SymbolView(QStringLiteral("person.crop.circle"), 16, agentColors().textTertiary);
    layout->addWidget(symbol, 0, Qt::AlignTop);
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

class AssistantRow : public QWidget {
public:
    explicit AssistantRow(QWidget* parent = nullptr)
        : QWidget(parent), m_markdown(new MarkdownView(15)),
          m_dots(paneLabel(QStringLiteral("…"), interFont(AppFontWeights::regular, 15), agentColors().textTertiary)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        layout->addWidget(m_markdown);
        layout->addWidget(m_dots);
        m_dots->setObjectName(QStringLiteral("assistantStreaming"));
    }
    void set(const AgentTimelineItem::AssistantText& text) {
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

QWidget* noticeRow(const AgentTimelineItem::Notice& notice) {
    const bool isError = notice.isError;
    const QColor color = isError ? agentColors().error : agentColors().textSecondary;
    auto* box = new TintedBox(4);
    box->setObjectName(isError ? QStringLiteral("errorNotice") : QStringLiteral("notice"));
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);
    auto* symbol = new SymbolView(isError ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("info.circle"),
                                  12, color);
    layout->addWidget(symbol, 0, Qt::AlignTop);
    QLabel* text = paneLabel(notice.text, interFont(AppFontWeights::regular, 12), color);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text, 1);
    const auto paint = [box, symbol, isError] {
        box->setFill(withOpacity(isError ? agentColors().error : agentColors().info, 0.08));
        symbol->setColor(isError ? agentColors().error : agentColors().textSecondary);
    };
    paint();
    followPalette(box, paint);
    return box;
}

} // namespace

SessionTranscript::SessionTranscript(AgentSessionPane& pane, QWidget* parent)
    : QScrollArea(parent), m_pane(pane),
      m_column(new TranscriptColumn(QMargins(16, 16, 16, 16), 12, maxColumnWidth)) {
    setObjectName(QStringLiteral("sessionTranscript"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    useSlimScrollBar(verticalScrollBar());
    m_column->setObjectName(QStringLiteral("transcriptColumn"));

    m_welcome = new QWidget;
    m_welcome->setObjectName(QStringLiteral("transcriptWelcome"));
    auto* welcome = new QVBoxLayout(m_welcome);
    welcome->setContentsMargins(0, 20, 0, 20);
    welcome->setSpacing(8);
    welcome->addWidget(paneLabel(QStringLiteral("Ready to work in ") + QFileInfo(m_pane.scope().root()).fileName(),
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
    connect(m_skipServer, &QPushButton::clicked, this, [this] {
        if (const auto name = m_pane.session().startingMCPServer())
            m_pane.session().skipMCPServer(*name);
    });
    running->addWidget(m_skipServer);
    running->addStretch(1);
    m_column->insertRow(1, m_running);
    setWidget(m_column);
    QScrollBar* bar = verticalScrollBar();
    // Only the user leaves the end (wheel, keys, the bar): the scrolling animation passes values short of
    // it, and rows growing after it was started move the end further down.
    connect(bar, &QAbstractSlider::actionTriggered, this, [this, bar](int) {
        m_followEnd = bar->sliderPosition() >= bar->maximum();
        // The user's scrolling wins over the animation still on its way to the end.
        if (!m_followEnd && m_scrolling)
            m_scrolling->stop();
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (!m_followEnd)
            return;
        if (m_scrolling)
            m_scrolling->setEndValue(maximum);
        else
            bar->setValue(maximum);
    });

    AgentSession& session = m_pane.session();
    connect(&session, &AgentSession::timelineChanged, this, &SessionTranscript::refresh);
    connect(&session, &AgentSession::isRunningChanged, this, &SessionTranscript::refreshRunning);
    connect(&session, &AgentSession::currentStepChanged, this, &SessionTranscript::refreshRunning);
    connect(&session, &AgentSession::runActivityChanged, this, &SessionTranscript::refreshRunning);
    m_itemCount = session.timeline().size();
    refresh();
    refreshRunning();
    refreshWelcome();
}

QWidget* SessionTranscript::rowFor(const QString& id) const {
    const auto it = m_rows.find(id);
    return it == m_rows.end() ? nullptr : it->second;
}

void SessionTranscript::refreshWelcome() {
    const bool hasShell = m_pane.session().registry().tool(QStringLiteral("run_command")) != nullptr;
    m_welcomeText->setText(QStringLiteral("Describe a change and the agent will read the project, edit files") +
                           (hasShell ? QStringLiteral(", and run your tests") : QString()) +
                           QStringLiteral(" to carry it out."));
}

void SessionTranscript::refreshRunning() {
    const AgentSession& session = m_pane.session();
    m_running->setVisible(session.isRunning());
    m_runningText->setText(session.runActivity().isEmpty()
                               ? QStringLiteral("Step ") + QString::number(session.currentStep())
                               : session.runActivity());
    m_skipServer->setVisible(session.startingMCPServer().has_value());
}

void SessionTranscript::refresh() {
    const auto& timeline = m_pane.session().timeline();
    m_welcome->setVisible(timeline.empty());
    std::map<QString, QWidget*> kept;
    int index = 1; // after the welcome
    for (const AgentTimelineItem& item : timeline) {
        const QString id = item.id();
        QWidget* row = nullptr;
        if (auto it = m_rows.find(id); it != m_rows.end()) {
            row = it->second;
            m_rows.erase(it);
            if (row->property("rowKind").toInt() != int(kindOf(item))) {
                delete row;
                row = nullptr;
            }
        }
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, AgentTimelineItem::UserPrompt>) {
                    if (row && row->property("rowText").toString() != value.text) {
                        delete row;
                        row = nullptr;
                    }
                    if (!row) {
                        row = userRow(value);
                        row->setProperty("rowText", value.text);
                    }
                } else if constexpr (std::is_same_v<T, AgentTimelineItem::AssistantText>) {
                    if (!row)
                        row = new AssistantRow;
                    static_cast<AssistantRow*>(row)->set(value);
                } else if constexpr (std::is_same_v<T, ToolInvocation>) {
                    if (!row)
                        row = new ToolCallCardView(value, false);
                    static_cast<ToolCallCardView*>(row)->setInvocation(value);
                } else if constexpr (std::is_same_v<T, AgentTimelineItem::Notice>) {
                    const QString key = value.text + (value.isError ? u'1' : u'0');
                    if (row && row->property("rowText").toString() != key) {
                        delete row;
                        row = nullptr;
                    }
                    if (!row) {
                        row = noticeRow(value);
                        row->setProperty("rowText", key);
                    }
                } else if constexpr (std::is_same_v<T, SubagentRun>) {
                    if (!row)
                        row = new SubagentCardView(value, false);
                    static_cast<SubagentCardView*>(row)->setRun(value);
                } else if constexpr (std::is_same_v<T, HookRunRecord>) {
                    if (!row)
                        row = new HookRunRowView(value, false);
                    static_cast<HookRunRowView*>(row)->setRecord(value);
                }
            },
            item.value);
        // A row already in its place stays where it is.
        if (m_column->rowAt(index) != row) {
            row->setProperty("rowKind", int(kindOf(item)));
            row->setProperty("timelineId", id);
            m_column->insertRow(index, row);
        }
        ++index;
        kept[id] = row;
    }
    for (auto& [id, row] : m_rows)
        delete row;
    m_rows = std::move(kept);
    if (timeline.size() != m_itemCount) {
        m_itemCount = timeline.size();
        if (!timeline.empty())
            scrollToNewest();
    }
}

void SessionTranscript::scrollToNewest() {
    // A new item brings the view back to the end, even from where the user had scrolled to.
    m_followEnd = true;
    const QString id = m_pane.session().timeline().back().id();
    // After the layout has placed the new row.
    QTimer::singleShot(0, this, [this, id] {
        QWidget* row = rowFor(id);
        if (!row || !m_followEnd)
            return;
        m_column->layoutNow();
        // The newest row is the last one but for the running indicator: the end shows it whole.
        QScrollBar* bar = verticalScrollBar();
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
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

} // namespace quorlai
