/*
 * Shows the session's task list as a collapsible panel with a header, counts, a progress bar and
 * one row per task. The conversation holds the tasks and the pane holds the expanded flag; the
 * panel keeps neither and reads both again in refresh(). That method runs once at the end of
 * construction and then on each change of the tasks or of the pane's view state, replacing all
 * rows. The pane is held by reference, so it must outlive the panel's use of it.
 */
#include "ui/agent/PlanPanel.h"

#include "agent/session/AgentConversation.h"
#include "agent/session/AgentSession.h"
#include "ui/agent/AgentSessionPane.h"
#include "ui/agent/PaneWidgets.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/ShellStyle.h"
#include "ui/kit/SymbolView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <cmath>

namespace quorlai {
namespace {

// Pending and running tasks both count as outstanding: 5 tasks with 2 completed leave 3.
int outstanding(const AgentSession& session) {
    return int(session.conversation().tasks().size()) - session.conversation().completedTaskCount();
}

QWidget* taskRow(const AgentTask& task) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("planTaskRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QString value;
    QColor titleColor = agentColors().textPrimary;
    auto* frame = new QWidget;
    // The fixed frame gives the symbols and the spinner the same width, so the titles of all rows
    // start at the same x.
    frame->setFixedSize(14, 16);
    auto* frameLayout = new QHBoxLayout(frame);
    frameLayout->setContentsMargins(0, 2, 0, 0);
    // The colour is passed as a pointer to a palette member, not as a value, so that the palette
    // callback can read the same entry from the new palette.
    const auto symbol = [frameLayout](const QString& name, QColor ThemePalette::*entry) {
        auto* view = new SymbolView(name, 12, agentColors().*entry);
        view->setObjectName(QStringLiteral("planTaskSymbol"));
        followPalette(view, [view, entry] { view->setColor(agentColors().*entry); });
        frameLayout->addWidget(view);
    };
    switch (task.state) {
    case AgentTask::State::pending:
        symbol(QStringLiteral("circle"), &ThemePalette::textTertiary);
        value = QStringLiteral("Pending");
        break;
    case AgentTask::State::inProgress:
        frameLayout->addWidget(new Spinner(10));
        value = QStringLiteral("In progress");
        break;
    case AgentTask::State::completed:
        symbol(QStringLiteral("checkmark.circle.fill"), &ThemePalette::success);
        value = QStringLiteral("Done");
        titleColor = agentColors().textTertiary;
        break;
    }
    layout->addWidget(frame, 0, Qt::AlignTop);
    QFont font = interFont(AppFontWeights::regular, 12);
    // Completion shows in the title twice, struck through here and in the fainter colour chosen
    // above.
    font.setStrikeOut(task.state == AgentTask::State::completed);
    QLabel* title = paneLabel(task.title, font, titleColor);
    title->setWordWrap(true);
    layout->addWidget(title, 1);
    row->setAccessibleName(task.title);
    // The state is visible only as a symbol or spinner, so it is given to assistive technology in
    // words.
    row->setAccessibleDescription(value);
    return row;
}

} // namespace

TaskProgressBar::TaskProgressBar(QWidget* parent) : QWidget(parent) {
    setFixedSize(90, 4);
}

// NaN and both infinities give 0, as do negative values; 1.5 gives 1. The finite check comes first
// because NaN compares false with everything and would otherwise be returned as it is.
double TaskProgressBar::clamped(double fraction) {
    if (!std::isfinite(fraction) || fraction <= 0)
        return 0;
    return fraction > 1 ? 1 : fraction;
}

void TaskProgressBar::setFraction(double fraction) {
    // Stored as given; the clamping happens on reading, in drawnFraction().
    m_fraction = fraction;
    update();
}

void TaskProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(rect());
    p.fillPath(roundedPath(track, track.height() / 2), agentColors().backgroundTertiary);
    const double fill = drawnFraction();
    if (fill > 0) {
        // At a fraction of 0.5 the bar covers 45 of the 90 pixels. At 0 it is left out altogether.
        const QRectF bar(0, 0, track.width() * fill, track.height());
        p.fillPath(roundedPath(bar, bar.height() / 2), agentColors().accent);
    }
}

PlanPanel::PlanPanel(AgentSessionPane& pane, QWidget* parent) : QWidget(parent), m_pane(pane) {
    setObjectName(QStringLiteral("planPanel"));
    auto* column = new QVBoxLayout(this);
    // The bottom margin of 1 keeps the children off the separator line that paintEvent() draws
    // there.
    column->setContentsMargins(0, 0, 0, 1);
    column->setSpacing(0);
    m_header = new RowButton(this);
    m_header->setObjectName(QStringLiteral("planHeader"));
    m_header->setHoverColor(std::nullopt);
    m_header->row()->setContentsMargins(12, 8, 12, 8);
    m_header->row()->setSpacing(8);
    setHelp(m_header,
            QStringLiteral("The plan the agent posted for this instruction. It updates it as it goes."),
            QStringLiteral("Tasks"));
    m_chevron = new SymbolView(QStringLiteral("chevron.down"), 11, agentColors().textSecondary);
    m_chevron->setObjectName(QStringLiteral("planChevron"));
    followPalette(m_chevron, [chevron = m_chevron] { chevron->setColor(agentColors().textSecondary); });
    m_counts = paneLabel({}, interFont(AppFontWeights::regular, 12), agentColors().textSecondary);
    m_counts->setObjectName(QStringLiteral("planCounts"));
    m_left = paneLabel({}, interFont(AppFontWeights::regular, 12), agentColors().textTertiary);
    m_left->setObjectName(QStringLiteral("planLeft"));
    m_bar = new TaskProgressBar;
    m_bar->setObjectName(QStringLiteral("planProgress"));
    m_header->add(m_chevron);
    m_header->add(paneLabel(QStringLiteral("Tasks"), interFont(AppFontWeights::semibold, 12),
                            agentColors().textPrimary));
    m_header->add(m_counts);
    m_header->add(m_left);
    m_header->row()->addStretch(1);
    m_header->add(m_bar);
    column->addWidget(m_header);
    m_list = new QWidget(this);
    m_list->setObjectName(QStringLiteral("planTaskList"));
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(12, 0, 12, 8);
    m_listLayout->setSpacing(4);
    column->addWidget(m_list);

    // The click changes only the pane's flag. The chevron and the rows follow in refresh(),
    // through viewStateChanged, so a change made elsewhere in the pane takes the same path.
    connect(m_header, &QAbstractButton::clicked, this, [this] { m_pane.setShowPlan(!m_pane.showPlan()); });
    connect(&m_pane.session().conversation(), &AgentConversation::tasksChanged, this, &PlanPanel::refresh);
    connect(&m_pane, &AgentSessionPane::viewStateChanged, this, &PlanPanel::refresh);
    // Comes last because it writes to every child widget created above.
    refresh();
}

QString PlanPanel::countsText() const {
    return m_counts->text();
}
QString PlanPanel::leftText() const {
    // isHidden() reflects what refresh() set on the label itself. isVisible() would also be false
    // while a parent is not shown.
    return m_left->isHidden() ? QString() : m_left->text();
}

// Brings the whole panel in line with the session. For 5 tasks with 2 done it shows "2 of 5 done"
// and "· 3 left"; with nothing left the second label is hidden. Without tasks the panel itself
// disappears.
void PlanPanel::refresh() {
    const AgentSession& session = m_pane.session();
    const auto& tasks = session.conversation().tasks();
    setVisible(!tasks.empty());
    const int total = int(tasks.size());
    const int done = session.conversation().completedTaskCount();
    const int left = outstanding(session);
    m_chevron->setSymbol(m_pane.showPlan() ? QStringLiteral("chevron.down")
                                           : QStringLiteral("chevron.right"));
    m_counts->setText(QString::number(done) + QStringLiteral(" of ") + QString::number(total) +
                      QStringLiteral(" done"));
    m_left->setVisible(left >= 1);
    m_left->setText(QStringLiteral("· ") + QString::number(left) + QStringLiteral(" left"));
    m_bar->setFraction(session.conversation().planProgress());
    m_header->setAccessibleDescription(QString::number(done) + QStringLiteral(" of ") +
                                       QString::number(total) + QStringLiteral(" done, ") +
                                       QString::number(left) + QStringLiteral(" outstanding"));
    // takeAt() hands over the layout item but not its widget, so both are deleted here. Old rows
    // would otherwise stay on screen as children of the list.
    while (QLayoutItem* item = m_listLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Rows are built only while expanded; opening the panel again builds them from the current
    // tasks.
    if (m_pane.showPlan()) {
        for (const AgentTask& task : tasks)
            m_listLayout->addWidget(taskRow(task));
    }
    m_list->setVisible(m_pane.showPlan() && !tasks.empty());
    update();
}

void PlanPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), withOpacity(agentColors().backgroundSecondary, 0.5));
    p.fillRect(QRect(0, height() - 1, width(), 1), agentColors().borderSecondary);
}

} // namespace quorlai
