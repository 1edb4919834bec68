/*
 * Draws the list of cloud runs as clickable cards and chooses which of four pages is in view:
 * loading, failed, GitHub not connected, or the list. Data comes in through coroutines that write
 * the runs, the next-page cursor, the error and the GitHub state, then call updateView, which
 * picks the page from those fields and rebuilds its widgets. Showing the view, returning to its
 * window, navigation changes, watcher signals and the refresh button start a fresh first page. A
 * generation counter ties each reply to the list it was asked for, so late replies are dropped.
 * Clicking a card pushes that run onto the navigation path.
 */
#include "ui/cloud/CloudRunsView.h"

#include "app/AppState.h"
#include "app/ModelSelection.h"
#include "base/Error.h"
#include "base/Launch.h"
#include "chat/ModelCatalog.h"
#include "cloud/CloudNavigation.h"
#include "cloud/CloudRunWatcher.h"
#include "cloud/CloudService.h"
#include "render/Symbols.h"
#include "ui/cloud/CloudRequest.h"
#include "ui/cloud/CloudStyle.h"
#include "ui/cloud/GitHubAccountsSection.h"
#include "ui/kit/EmptyStateView.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/SlimScrollBar.h"
#include "ui/kit/StyledButton.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace quorlai {
namespace {

// Used for the first page and for each further one.
constexpr int pageSize = 20;

} // namespace

// The labels are filled once, here, and nothing in the row updates them later; a changed run is
// shown by rebuildList making a new row.
CloudRunRow::CloudRunRow(const CloudRun& run, const AppState& appState, QWidget* parent)
    : QAbstractButton(parent), m_run(run) {
    setObjectName(QStringLiteral("runRow-") + run.id);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(new CloudStatusBadge(run.status, this));
    auto* repo =
        new CloudLabel(run.repoFullName, cloudFont(QFont::DemiBold, 15), &ThemePalette::textPrimary, this);
    repo->setObjectName("runRepo");
    top->addWidget(repo);
    top->addStretch(1);
    if (const auto pr = pullRequestLabel(run)) {
        // An open pull request in the success colour, which reads on the card in every theme.
        QWidget* label = cloudSymbolLabel(QStringLiteral("arrow.triangle.pull"), *pr,
                                          cloudFont(QFont::DemiBold, 11), &ThemePalette::success, this, 4);
        label->setObjectName("runPullRequest");
        top->addWidget(label);
    }
    column->addLayout(top);
    if (!run.prompt.isEmpty()) {
        // At most two lines of the prompt.
        const QFont font = cloudFont(QFont::Normal, 13);
        // Cuts at newlines, so "a\nb\nc" becomes "a\nb". One long line can still wrap past two
        // rows, which is why the height is capped below as well.
        QString shown = run.prompt.section(u'\n', 0, 1);
        auto* prompt = new CloudLabel(shown, font, &ThemePalette::textSecondary, this);
        prompt->setObjectName("runPrompt");
        prompt->setWordWrap(true);
        prompt->setMaximumHeight(QFontMetrics(font).lineSpacing() * 2 + 2);
        column->addWidget(prompt);
    }
    auto* details = new QHBoxLayout;
    details->setSpacing(12);
    const QFont small = cloudFont(QFont::Normal, 11);
    // The run's own branch wins; the base branch stands in while there is none, and with neither
    // the label is left out.
    const std::optional<QString> branch = run.branch ? run.branch : run.baseBranch;
    if (branch) {
        QWidget* label = cloudSymbolLabel(QStringLiteral("arrow.branch"), *branch, small,
                                          &ThemePalette::textSecondary, this, 4);
        label->setObjectName("runBranch");
        details->addWidget(label);
    }
    auto* model = new CloudLabel(modelDisplayName(run.model, appState.models().modelCatalog()), small,
                                 &ThemePalette::textSecondary, this);
    model->setObjectName("runModel");
    details->addWidget(model);
    details->addStretch(1);
    const QFont digits = small;
    auto* credits = new CloudLabel(creditsText(run), digits, &ThemePalette::textSecondary, this);
    credits->setObjectName("runCredits");
    details->addWidget(credits);
    column->addLayout(details);
    // Must come after all labels are added, since it only reaches children that exist by now. The
    // search is recursive, so labels nested in the symbol labels are covered too. Without it the
    // labels would be the target of the mouse instead of the button around them.
    for (QWidget* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QStringLiteral("Cloud task ") + run.repoFullName + QStringLiteral(", ") +
                      cloudStatusLook(run.status).label);
}

QSize CloudRunRow::sizeHint() const {
    return layout()->sizeHint();
}
QSize CloudRunRow::minimumSizeHint() const {
    return layout()->minimumSize();
}

// The URL decides whether there is a label; the number only refines it. URL and number 12 give "PR
// #12", a URL alone gives "PR", and a number without a URL gives nothing.
std::optional<QString> CloudRunRow::pullRequestLabel(const CloudRun& run) {
    if (!run.prUrl)
        return std::nullopt;
    return run.prNumber ? QStringLiteral("PR #%1").arg(*run.prNumber) : QStringLiteral("PR");
}

QString CloudRunRow::creditsText(const CloudRun& run) {
    return formatCreditAmount(run.totalCredits) + QStringLiteral(" of ") +
           formatCreditAmount(run.budgetCredits) + QStringLiteral(" credits");
}

// QAbstractButton leaves painting to its subclasses. Only the rounded background is drawn here,
// and the child labels paint themselves on top. The palette is read at each paint, so a repaint
// picks up the current theme.
void CloudRunRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemePalette& palette = ThemePalette::current();
    painter.fillPath(roundedPath(QRectF(rect()), 8),
                     m_isHovering ? palette.messageHover : palette.backgroundSecondary);
}

void CloudRunRow::enterEvent(QEnterEvent* event) {
    m_isHovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CloudRunRow::leaveEvent(QEvent* event) {
    m_isHovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// Builds every page once and wires up the reload triggers. No request is started here: the first
// load waits for showEvent.
CloudRunsView::CloudRunsView(AppState& appState, CloudScreenContext context, QWidget* parent)
    : QWidget(parent), m_appState(appState), m_context(context) {
    setObjectName("cloudRuns");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 12);
    header->setSpacing(8);
    header->addWidget(cloudSymbolLabel(QStringLiteral("cloud"), QStringLiteral("Cloud tasks"),
                                       cloudFont(QFont::DemiBold, 17), &ThemePalette::textPrimary, this));
    header->addStretch(1);
    m_spinner = new Spinner(14, this);
    m_spinner->setObjectName("runsSpinner");
    header->addWidget(m_spinner);
    auto* refreshButton = new QToolButton(this);
    refreshButton->setObjectName("refreshRunsButton");
    refreshButton->setAutoRaise(true);
    refreshButton->setIcon(QIcon(QPixmap::fromImage(
        Symbols::image(QStringLiteral("arrow.clockwise"), ThemePalette::current().textSecondary, 16))));
    refreshButton->setToolTip(QStringLiteral("Refresh"));
    refreshButton->setAccessibleName(QStringLiteral("Refresh cloud tasks"));
    connect(refreshButton, &QToolButton::clicked, this, &CloudRunsView::refresh);
    header->addWidget(refreshButton);
    m_newTask = new StyledButton(QStringLiteral("New task"), StyledButton::Style::primary, this);
    m_newTask->setObjectName("newTaskButton");
    m_newTask->setAccessibleName(QStringLiteral("New cloud task"));
    connect(m_newTask, &QAbstractButton::clicked, this, [this] { m_context.navigation.startNewTask(CloudTaskPrefill{}); });
    header->addWidget(m_newTask);
    outer->addLayout(header);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(
        QStringLiteral("background: %1; border: none;").arg(cssColor(ThemePalette::current().borderPrimary)));
    outer->addWidget(divider);

    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack, 1);
    // The pages are created without a parent; adding them to the stack hands it their ownership.
    m_loadingPage = new LoadingView(QStringLiteral("Loading cloud tasks"), LoadingView::LoadingSize::medium);
    m_loadingPage->setObjectName("runsLoading");
    m_stack->addWidget(m_loadingPage);
    // The failed and connect pages stay as empty shells: updateView clears and refills their
    // layouts each time it selects them.
    m_failedPage = new QWidget;
    m_failedLayout = new QVBoxLayout(m_failedPage);
    m_stack->addWidget(m_failedPage);
    m_connectPage = new QWidget;
    m_connectLayout = new QVBoxLayout(m_connectPage);
    m_connectLayout->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(m_connectPage);
    m_listPage = new QScrollArea;
    useSlimScrollBar(m_listPage->verticalScrollBar());
    m_listPage->setObjectName("runsList");
    m_listPage->setFrameShape(QFrame::NoFrame);
    m_listPage->setWidgetResizable(true);
    m_listPage->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget;
    m_listLayout = new QVBoxLayout(list);
    m_listLayout->setContentsMargins(16, 16, 16, 16);
    m_listLayout->setSpacing(8);
    m_listPage->setWidget(list);
    m_stack->addWidget(m_listPage);
    // The accounts card stays put between the banner and the rows, keeping its own state.
    m_bannerBox = new QVBoxLayout;
    m_listLayout->addLayout(m_bannerBox);
    // The count callback goes through updateView, which can reach rebuildList and so needs
    // m_rowsBox, created further down. It must therefore not run while the section is still being
    // constructed.
    m_accounts = new GitHubAccountsSection(
        context,
        [this](int count) {
            m_hasGitHub = count >= 1;
            updateView();
        },
        list);
    m_listLayout->addWidget(m_accounts);
    m_rowsBox = new QVBoxLayout;
    m_rowsBox->setSpacing(8);
    m_listLayout->addLayout(m_rowsBox);
    m_listLayout->addStretch(1);

    m_scheduledLoad = new QTimer(this);
    m_scheduledLoad->setSingleShot(true);
    m_scheduledLoad->setInterval(0);
    connect(m_scheduledLoad, &QTimer::timeout, this, [this] { launch(load()); });
    // A watched run that moved (the change a notice tells of) is shown moved in the list too.
    connect(&m_context.watcher, &CloudRunWatcher::runStatusChanged, this, [this](const QString& runId) {
        // Nothing is missed by ignoring changes while hidden, because showEvent loads again when
        // the view comes back.
        if (!m_shown || !isVisible())
            return;
        // Reloads only if the run is in the list with a different status. A run on a page not yet
        // loaded, or one whose row already agrees with the watcher, causes no request.
        const auto listed = std::ranges::find(m_runs, runId, &CloudRun::id);
        const auto watched = m_context.watcher.watched(runId);
        if (listed != m_runs.end() && watched && listed->status != watched->status)
            scheduleLoad();
    });

    CloudNavigation* navigation = &m_context.navigation;
    // Rows push a run's route onto the path, so an empty path means the user has come back to the
    // list.
    connect(navigation, &CloudNavigation::pathChanged, this, [this, navigation] {
        if (navigation->path().isEmpty())
            launch(load());
    });
    // Fires when the new-task request is cleared, however it ended, so that a run just started can
    // appear.
    connect(navigation, &CloudNavigation::newTaskChanged, this, [this, navigation] {
        if (!navigation->newTask())
            launch(load());
    });
    // Selects a page before anything has loaded.
    updateView();
}

bool CloudRunsView::event(QEvent* event) {
    // Runs go on while the user is in another application: back in this window, the list is read again.
    // A sheet or dialog of the app's own taking the focus for a moment is not being away.
    if (event->type() == QEvent::WindowDeactivate) {
        // Walks up the parents of the window now active. A dialog parented to a widget in this
        // window arrives at window() and counts as our own; no active window at all, or one
        // without such a parent chain, counts as away.
        bool toOwnWindow = false;
        for (QWidget* w = QApplication::activeWindow(); w && !toOwnWindow; w = w->parentWidget())
            toOwnWindow = w == window();
        // Once set, the flag survives further deactivations until the window is active again.
        m_wasAway = m_wasAway || !toOwnWindow;
    } else if (event->type() == QEvent::WindowActivate && std::exchange(m_wasAway, false) && m_shown) {
        // The exchange in the condition comes before the m_shown test, so activation clears the
        // flag even while the list is hidden. That loses nothing, as the next show loads anyway.
        scheduleLoad();
    }
    return QWidget::event(event);
}

// Restarting a zero-interval single-shot timer merges requests: three runs that move before the
// event loop gets to the timer cause one load, not three.
void CloudRunsView::scheduleLoad() {
    m_scheduledLoad->start();
}

void CloudRunsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each time the list comes into view (also back on the Code surface) it is read again: runs go on
    // while the user is elsewhere. A window raised again by the desktop shows what it had until it is
    // active again.
    if (!m_shown && !event->spontaneous()) {
        m_shown = true;
        launch(load());
    }
}

// Only a hide made by the program clears m_shown. A spontaneous one, such as minimising the
// window, leaves it set, so restoring the window does not count as coming into view again.
void CloudRunsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        m_shown = false;
}

// The accounts card has its own request and state, so it is reloaded alongside the runs. Also
// serves as the "Try again" action of the failed page.
void CloudRunsView::refresh() {
    launch(load());
    launch(m_accounts->load());
}

// Loads may overlap. Say A takes generation 1 and B generation 2, with two running. If A ends
// first, its reply is dropped and the spinner stays, as one is still running; B then applies its
// reply and brings the count to 0. If B ends first, its rows appear at once and A only lowers the
// count.
QCoro::Task<> CloudRunsView::load() {
    // The view can be destroyed during an await, so no member may be touched after one until this
    // pointer has been checked. The replies live in the coroutine itself and can be read
    // regardless.
    QPointer<CloudRunsView> self(this);
    const quint64 generation = ++m_generation;
    ++m_loadsRunning;
    m_isLoading = true;
    // Takes down an old banner as soon as a new attempt starts. m_pageFailed is kept until the
    // reply, so a failed page may stay up during a retry, then without a message.
    m_errorMessage.reset();
    updateView();
    // Both requests run at once; the page is applied first.
    auto pageTask = m_context.service.listRuns(std::nullopt, pageSize, std::nullopt);
    auto installationsTask = m_context.service.installations();
    CloudAttempt<CloudRunPage> pageReply = co_await attempt(std::move(pageTask));
    // A failure here is not shown: the accounts card reports its own load.
    CloudAttempt<std::vector<GitHubInstallation>> installationsReply =
        co_await attempt(std::move(installationsTask));
    std::optional<CloudRunPage>& page = pageReply.value;
    const std::optional<QString>& pageFailure = pageReply.failure;
    std::optional<std::vector<GitHubInstallation>>& installations = installationsReply.value;
    if (!self)
        co_return;
    --m_loadsRunning;
    // Only the newest load is applied; an older one that ends later changes nothing.
    if (generation == m_generation) {
        // On failure the earlier rows and cursor are kept, so a list already on screen stays there
        // with the error above it.
        if (page) {
            m_runs = std::move(page->data);
            m_nextCursor = page->nextCursor;
            m_pageFailed = false;
        } else {
            m_errorMessage = pageFailure;
            // Kept apart from m_errorMessage because loadMore and connectGitHub set a message too,
            // and those failures must not turn an empty list into the failed page.
            m_pageFailed = true;
        }
        // A reply settles the state either way, an empty one meaning not connected. Without a
        // reply, listed runs are taken as a sign of a connection, but only while the state is
        // undecided; a known answer is not overwritten.
        if (installations)
            m_hasGitHub = !installations->empty();
        else if (!m_hasGitHub && !m_runs.empty())
            m_hasGitHub = true;
        // A failed request leaves the GitHub state undecided rather than "not connected".
    }
    // Counts every load, superseded ones included, so the spinner stops only when the last has
    // ended.
    m_isLoading = m_loadsRunning > 0;
    updateView();
}

// Appends the page after the cursor. The generation is read but not raised, so a first-page load
// started meanwhile discards this reply, while this one never discards a first page.
QCoro::Task<> CloudRunsView::loadMore() {
    if (!m_nextCursor)
        co_return;
    QPointer<CloudRunsView> self(this);
    const quint64 generation = m_generation;
    CloudAttempt<CloudRunPage> reply = co_await attempt(m_context.service.listRuns(std::nullopt, pageSize, m_nextCursor));
    std::optional<CloudRunPage>& page = reply.value;
    const std::optional<QString>& failure = reply.failure;
    // A first-page load started meanwhile replaced the list this page belongs to.
    if (!self || generation != m_generation)
        co_return;
    if (page) {
        // Pages may overlap, and two quick clicks can ask for the same cursor, so runs already
        // listed are skipped. With 20 rows and a page of 20 that repeats 3 of them, the list grows
        // to 37.
        QSet<QString> listed;
        for (const CloudRun& run : m_runs)
            listed.insert(run.id);
        for (CloudRun& run : page->data) {
            if (!listed.contains(run.id))
                m_runs.push_back(std::move(run));
        }
        m_nextCursor = page->nextCursor;
    } else {
        // The cursor is left as it was, so "Load more" stays and asks for the same page again.
        m_errorMessage = failure;
    }
    updateView();
}

// Only a failure changes the view. Success leaves m_hasGitHub alone; it is updated by the next
// load or by the accounts card's count.
QCoro::Task<> CloudRunsView::connectGitHub() {
    QPointer<CloudRunsView> self(this);
    const std::optional<QString> failure = co_await openGitHubInstallPage(m_context.service, this);
    if (!self || !failure)
        co_return;
    m_errorMessage = failure;
    updateView();
}

// The one place that turns state into widgets; call it after changing any of the fields it reads.
void CloudRunsView::updateView() {
    m_spinner->setVisible(m_isLoading);
    // Disabled only when GitHub is known to be missing; an undecided state leaves the button
    // usable.
    m_newTask->setEnabled(m_hasGitHub != false);
    // The order of the tests matters. The loading page needs an undecided GitHub state and no
    // rows, so a reload never blanks a filled list. Failure is tested before "not connected", so a
    // failed page request is reported as such even when no installation is known. Anything else is
    // the list, including an empty one with GitHub connected.
    Content content = Content::list;
    if (m_isLoading && m_runs.empty() && !m_hasGitHub)
        content = Content::loading;
    else if (m_runs.empty() && m_pageFailed)
        content = Content::failed;
    else if (m_runs.empty() && m_hasGitHub == false)
        content = Content::notConnected;
    m_content = content;
    switch (content) {
    case Content::loading:
        m_stack->setCurrentWidget(m_loadingPage);
        break;
    case Content::failed: {
        clearLayout(m_failedLayout);
        // A failed load is not a verdict: nothing here says there are no tasks.
        auto* failed = new EmptyStateView(
            QStringLiteral("exclamationmark.triangle"), QStringLiteral("Couldn't load cloud tasks"),
            m_errorMessage.value_or(QString()), QStringLiteral("Try again"), [this] { refresh(); });
        failed->setObjectName("runsFailed");
        m_failedLayout->addWidget(failed);
        m_stack->setCurrentWidget(m_failedPage);
        break;
    }
    case Content::notConnected: {
        clearLayout(m_connectLayout);
        auto* connectState = new EmptyStateView(
            QStringLiteral("arrow.triangle.branch"), QStringLiteral("Connect GitHub"),
            QStringLiteral(
                "Cloud tasks run in an isolated container against a GitHub repository and can open a pull "
                "request when they finish. Install the QuorlAI GitHub App to choose which repositories it "
                "can reach."),
            QStringLiteral("Connect GitHub"), [this] { launch(connectGitHub()); });
        connectState->setObjectName("connectGitHubState");
        m_connectLayout->addWidget(connectState);
        // The list's banner is out of sight on this page, so a failed attempt to connect is
        // reported here.
        if (m_errorMessage)
            m_connectLayout->addWidget(new CloudBanner(*m_errorMessage, m_connectPage));
        m_stack->setCurrentWidget(m_connectPage);
        break;
    }
    case Content::list:
        rebuildList();
        m_stack->setCurrentWidget(m_listPage);
        break;
    }
    // Emitted on every call, even if the page stayed the same, and after m_content and the widgets
    // are up to date.
    Q_EMIT stateChanged();
}

// Recreates the banner and all rows from the current state. Only their two boxes are cleared,
// which leaves the accounts card between them untouched.
void CloudRunsView::rebuildList() {
    QWidget* list = m_listPage->widget();
    clearLayout(m_bannerBox);
    if (m_errorMessage) {
        auto* banner = new CloudBanner(*m_errorMessage, list);
        banner->setObjectName("runsError");
        m_bannerBox->addWidget(banner);
    }
    clearLayout(m_rowsBox);
    // Reached only when the page request has not failed and GitHub is not known to be missing;
    // updateView sends those cases to other pages.
    if (m_runs.empty()) {
        auto* none = new CloudLabel(
            QStringLiteral("No cloud tasks yet. Start one to have an agent work on a repository "
                           "while you are away."),
            cloudFont(QFont::Normal, 13), &ThemePalette::textSecondary, list);
        none->setObjectName("noRuns");
        none->setWordWrap(true);
        none->setContentsMargins(0, 16, 0, 0);
        m_rowsBox->addWidget(none);
    }
    for (const CloudRun& run : m_runs) {
        auto* row = new CloudRunRow(run, m_appState, list);
        // The click handler holds a copy of the id, because m_runs can be replaced or grow while
        // the row exists, which would leave a reference into it dangling.
        const QString id = run.id;
        connect(row, &QAbstractButton::clicked, this, [this, id] {
            // Appends to a copy of the path, so the run opens on top of whatever routes are
            // already there.
            QList<CloudNavigation::Route> path = m_context.navigation.path();
            path.append(CloudNavigation::Route::run(id));
            m_context.navigation.setPath(path);
        });
        m_rowsBox->addWidget(row);
    }
    // No cursor means the last page has been reached, so no button is offered.
    if (m_nextCursor) {
        auto* more = new StyledButton(QStringLiteral("Load more"), StyledButton::Style::secondary, list);
        more->setObjectName("loadMoreButton");
        connect(more, &QAbstractButton::clicked, this, [this] { launch(loadMore()); });
        m_rowsBox->addWidget(more, 0, Qt::AlignLeft);
    }
}

} // namespace quorlai
