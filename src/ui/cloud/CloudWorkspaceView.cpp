/*
 * Shows the cloud screens as a stack that follows CloudNavigation. The list of runs always lies at
 * the bottom, and m_pushed pairs each route above it with its widget, in the order of the path.
 * Screens are not switched directly: the back button edits the path, and syncPath() then brings
 * the widgets in line with it. The new task sheet works the same way, with syncSheet() opening or
 * closing it to match the prefill held by the navigation.
 */
#include "ui/cloud/CloudWorkspaceView.h"

#include "render/Symbols.h"
#include "ui/cloud/CloudRunDetailView.h"
#include "ui/cloud/CloudRunDiffView.h"
#include "ui/cloud/CloudRunsView.h"
#include "ui/cloud/CloudStyle.h"
#include "ui/cloud/NewCloudTaskView.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/MarkdownInlineText.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorlai {

CloudWorkspaceView::CloudWorkspaceView(AppState& appState, CloudScreenContext context, QWidget* parent)
    : QWidget(parent), m_appState(appState), m_context(context) {
    setObjectName("cloudWorkspace");
    MarkdownInlineText::setWebLinksOnly(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_bar = new QWidget(this);
    m_bar->setObjectName("cloudNavigationBar");
    auto* bar = new QHBoxLayout(m_bar);
    bar->setContentsMargins(8, 6, 16, 6);
    bar->setSpacing(8);
    m_back = new QToolButton(m_bar);
    m_back->setObjectName("cloudBackButton");
    m_back->setAutoRaise(true);
    // The back arrow is the right-pointing chevron flipped horizontally.
    m_back->setIcon(QIcon(QPixmap::fromImage(QImage(Symbols::image(QStringLiteral("chevron.right"),
                                                                   ThemePalette::current().textSecondary, 16))
                                                 .mirrored(true, false))));
    m_back->setToolTip(QStringLiteral("Back"));
    m_back->setAccessibleName(QStringLiteral("Back"));
    connect(m_back, &QToolButton::clicked, this, [this] {
        QList<CloudNavigation::Route> path = m_context.navigation.path();
        // The path may already be empty, and removeLast() must not be called on an empty list.
        if (!path.isEmpty()) {
            path.removeLast();
            m_context.navigation.setPath(path);
        }
    });
    bar->addWidget(m_back);
    m_title = new CloudLabel({}, cloudFont(QFont::DemiBold, 15), &ThemePalette::textPrimary, m_bar);
    m_title->setObjectName("cloudScreenTitle");
    bar->addWidget(m_title, 1);
    outer->addWidget(m_bar);
    auto* divider = new QFrame(m_bar);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(cssColor(ThemePalette::current().borderPrimary)));
    bar->addWidget(divider);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack, 1);
    m_runs = new CloudRunsView(appState, context, m_stack);
    m_stack->addWidget(m_runs);

    connect(&m_context.navigation, &CloudNavigation::pathChanged, this, &CloudWorkspaceView::syncPath);
    connect(&m_context.navigation, &CloudNavigation::newTaskChanged, this, &CloudWorkspaceView::syncSheet);
    // The signals report only later changes, so a path or prefill set before this view existed is
    // picked up here. Both calls need the stack and the list of runs to be in place.
    syncPath();
    syncSheet();
}

QWidget* CloudWorkspaceView::currentScreen() const { return m_stack->currentWidget(); }

QString CloudWorkspaceView::title() const {
    if (m_pushed.empty())
        return QStringLiteral("Cloud tasks");
    QWidget* top = m_pushed.back().second;
    if (auto* detail = qobject_cast<CloudRunDetailView*>(top))
        return detail->title();
    if (auto* diff = qobject_cast<CloudRunDiffView*>(top))
        return diff->title();
    return {};
}

QWidget* CloudWorkspaceView::makeScreen(const CloudNavigation::Route& route) {
    if (route.kind == CloudNavigation::Route::Kind::diff)
        return new CloudRunDiffView(route.runId, m_context, m_stack);
    auto* detail = new CloudRunDetailView(route.runId, m_appState, m_context, m_stack);
    // A detail screen can change its title after it is shown. updateBar() asks the top screen for
    // the text, so a signal from one covered by a diff leaves the bar's title as it is.
    connect(detail, &CloudRunDetailView::titleChanged, this, &CloudWorkspaceView::updateBar);
    return detail;
}

void CloudWorkspaceView::syncPath() {
    const QList<CloudNavigation::Route>& path = m_context.navigation.path();
    // Counts the leading routes that stay. With A and B pushed and a new path of A and C, the
    // count is 1: B is removed, C is built, and the widget for A keeps its state.
    std::size_t same = 0;
    while (same < m_pushed.size() && same < std::size_t(path.size()) && m_pushed[same].first == path[qsizetype(same)])
        ++same;
    // Screens above the common part go (their view models with them); new ones are built on top.
    while (m_pushed.size() > same) {
        QWidget* screen = m_pushed.back().second;
        m_pushed.pop_back();
        // removeWidget() only takes the screen out of the stack and does not delete it. Deletion
        // waits for the event loop because the change of path may have started in that very
        // screen.
        m_stack->removeWidget(screen);
        screen->hide();
        screen->deleteLater();
    }
    for (qsizetype i = qsizetype(same); i < path.size(); ++i) {
        QWidget* screen = makeScreen(path[i]);
        m_stack->addWidget(screen);
        m_pushed.emplace_back(path[i], screen);
    }
    m_stack->setCurrentWidget(m_pushed.empty() ? static_cast<QWidget*>(m_runs) : m_pushed.back().second);
    updateBar();
    Q_EMIT screenChanged();
}

void CloudWorkspaceView::updateBar() {
    // On the list of runs there is nothing to go back to, so the whole bar disappears.
    m_bar->setVisible(!m_pushed.empty());
    m_title->setText(title());
}

void CloudWorkspaceView::syncSheet() {
    const std::optional<CloudTaskPrefill>& prefill = m_context.navigation.newTask();
    // A prefill with the same id leaves the open sheet alone, along with what the user has
    // entered.
    if (m_sheet && (!prefill || m_sheet->prefill().id != prefill->id)) {
        NewCloudTaskView* old = m_sheet;
        // Forgotten and disconnected before close(), so that the finished signal sent by closing
        // does not come back into this view.
        m_sheet = nullptr;
        old->disconnect(this);
        old->close();
        old->deleteLater();
    }
    if (!prefill || m_sheet)
        return;
    m_sheet = new NewCloudTaskView(*prefill, m_appState, m_context, this);
    m_sheet->setWindowModality(Qt::WindowModal);
    // Copied because the prefill is a reference into the navigation, whose value may be another
    // one by the time the sheet closes.
    const QUuid id = prefill->id;
    // Closing the sheet in any way empties the prefill it was made from.
    connect(m_sheet, &QDialog::finished, this, [this, id] {
        const std::optional<CloudTaskPrefill>& current = m_context.navigation.newTask();
        // The ids are compared so that closing this sheet cannot wipe a newer prefill.
        if (current && current->id == id)
            m_context.navigation.setNewTask(std::nullopt);
    });
    // open() returns at once, unlike exec(), so the result arrives through the finished signal.
    m_sheet->open();
    Q_EMIT screenChanged();
}

} // namespace quorlai
