/*
 * Builds the form for a new cloud task, keeps its Start button in step with the input, and turns
 * that input into a request to the service. Edits lead to updateView(), which derives warnings,
 * placeholder, button state and error banner from the fields, while rebuildRepositorySection()
 * replaces the repository picker. The first show picks a model and loads the repositories; the
 * reply may then preselect one and fill in its branch. Starting passes through canStart() into
 * create(), which hands the new run to the watcher and the navigation even when the sheet has been
 * destroyed meanwhile.
 */
#include "ui/cloud/NewCloudTaskView.h"

#include "app/AccountSession.h"
#include "app/AppState.h"
#include "app/ModelSelection.h"
#include "base/Error.h"
#include "base/Launch.h"
#include "base/Text.h"
#include "cloud/CloudRunWatcher.h"
#include "cloud/CloudService.h"
#include "start/AppFonts.h"
#include "ui/cloud/CloudRequest.h"
#include "ui/cloud/CloudStyle.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/SlimScrollBar.h"
#include "ui/kit/StyledButton.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace quorlai {
namespace {

// A titled group of the form.
class Section : public QWidget {
public:
    Section(const QString& title, QWidget* parent) : QWidget(parent) {
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->setSpacing(6);
        if (!title.isEmpty())
            outer->addWidget(
                new CloudLabel(title, cloudFont(QFont::DemiBold, 13), &ThemePalette::textSecondary, this));
        m_card = new CloudCard(this);
        outer->addWidget(m_card);
    }
    QVBoxLayout* body() const { return m_card->content(); }

private:
    CloudCard* m_card;
};

CloudLabel* smallText(const QString& text, PaletteRole role, QWidget* parent, qreal size = 12) {
    auto* label = new CloudLabel(text, cloudFont(QFont::Normal, size), role, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

// Returns the budget, or nothing when the text can't be used: blank, not a whole number, too large
// for qint64, or outside cloudBudgetMin to cloudBudgetMax. cloudBudgetMessage(), canStart() and
// create() go through it, so the message, the button and the request agree on what is valid.
std::optional<qint64> validateCloudBudget(const QString& text) {
    const QString trimmed = text::trimmedWhitespace(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    // Accepts one optional sign and ASCII digits only, so "12.5", "1e3" and "1,000" are refused.
    // \z matches at the very end, unlike $, which would also match before a final newline.
    static const QRegularExpression whole(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!whole.match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    // A leading plus is cut off first: "+50" is parsed as "50" and gives 50. Digits that overflow
    // qint64 pass the pattern but set ok to false.
    const qint64 value = trimmed.startsWith(u'+') ? trimmed.mid(1).toLongLong(&ok) : trimmed.toLongLong(&ok);
    if (!ok || value < cloudBudgetMin || value > cloudBudgetMax)
        return std::nullopt;
    return value;
}

// A missing user, or a balance that is missing or not finite, gives 300. Otherwise the balance is
// rounded down and clamped: 850.9 becomes 850 and then 300, while one below cloudBudgetMin is
// raised to it. The finite test has to come before the cast, since casting NaN or infinity to an
// integer is undefined.
qint64 defaultCloudBudget(const std::optional<AppUser>& user) {
    constexpr qint64 usual = 300;
    const std::optional<double> balance = user ? user->remainingCredits() : std::nullopt;
    if (!balance || !std::isfinite(*balance))
        return usual;
    // Never more than the account can spend; the smallest budget the service takes otherwise.
    return std::clamp(static_cast<qint64>(std::floor(*balance)), cloudBudgetMin, usual);
}

std::optional<QString> cloudBudgetMessage(const QString& text) {
    if (validateCloudBudget(text))
        return std::nullopt;
    return QStringLiteral("Enter a whole number from %1 to %2.").arg(cloudBudgetMin).arg(cloudBudgetMax);
}

// Gives the widgets their starting values first and connects their signals afterwards, so that
// setting the prompt, budget and models can't call updateView() before later widgets such as
// m_start exist. The repositories aren't requested here but on the first show.
NewCloudTaskView::NewCloudTaskView(CloudTaskPrefill prefill, AppState& appState, CloudScreenContext context,
                                   QWidget* parent)
    : QDialog(parent), m_prefill(std::move(prefill)), m_appState(appState), m_context(context) {
    setObjectName("newCloudTask");
    setWindowTitle(QStringLiteral("New cloud task"));
    setFixedSize(560, 640);
    // A window of its own: it takes nothing from the main window's palette, so its fields would keep
    // the platform's light colours in the dark theme.
    const ThemePalette& theme = ThemePalette::current();
    QPalette ground = palette();
    ground.setColor(QPalette::Window, theme.backgroundPrimary);
    ground.setColor(QPalette::WindowText, theme.textPrimary);
    ground.setColor(QPalette::Base, theme.backgroundTertiary);
    ground.setColor(QPalette::AlternateBase, theme.backgroundSecondary);
    ground.setColor(QPalette::Text, theme.textPrimary);
    ground.setColor(QPalette::PlaceholderText, theme.textTertiary);
    ground.setColor(QPalette::Button, theme.backgroundTertiary);
    ground.setColor(QPalette::ButtonText, theme.textPrimary);
    ground.setColor(QPalette::Highlight, theme.accent);
    ground.setColor(QPalette::HighlightedText, theme.textPrimary);
    setPalette(ground);
    setAutoFillBackground(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* heading =
        new CloudLabel(QStringLiteral("New cloud task"),
                       AppFonts::font(AppFonts::Family::plusJakartaSans, AppFonts::Weight::semibold, 20),
                       &ThemePalette::textPrimary, this);
    heading->setAccessibleDescription(QStringLiteral("heading"));
    heading->setContentsMargins(20, 20, 20, 8);
    outer->addWidget(heading);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useSlimScrollBar(scroll->verticalScrollBar());
    auto* form = new QWidget;
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(20, 8, 20, 8);
    formLayout->setSpacing(14);
    scroll->setWidget(form);
    outer->addWidget(scroll, 1);

    m_bannerBox = new QVBoxLayout;
    formLayout->addLayout(m_bannerBox);

    auto* repository = new Section(QStringLiteral("Repository"), form);
    m_repoBox = new QVBoxLayout;
    m_repoBox->setSpacing(6);
    repository->body()->addLayout(m_repoBox);
    auto* branchRow = new QHBoxLayout;
    branchRow->addWidget(
        smallText(QStringLiteral("Base branch"), &ThemePalette::textPrimary, repository, 13));
    m_baseBranch = new QLineEdit(repository);
    m_baseBranch->setObjectName("baseBranchField");
    m_baseBranch->setAccessibleName(QStringLiteral("Base branch"));
    branchRow->addWidget(m_baseBranch, 1);
    repository->body()->addLayout(branchRow);
    formLayout->addWidget(repository);

    auto* task = new Section(QStringLiteral("Task"), form);
    m_prompt = new QPlainTextEdit(task);
    m_prompt->setObjectName("promptField");
    m_prompt->setAccessibleName(QStringLiteral("Task prompt"));
    m_prompt->setPlaceholderText(QStringLiteral("What should the agent do?"));
    m_prompt->setFont(cloudFont(QFont::Normal, 13));
    m_prompt->setTabChangesFocus(true);
    // Sizes the field from its own font, between four and ten lines plus 12 pixels. A line spacing
    // of 16 gives a minimum of 76 and a maximum of 172.
    const int line = QFontMetrics(m_prompt->font()).lineSpacing();
    m_prompt->setMinimumHeight(line * 4 + 12);
    m_prompt->setMaximumHeight(line * 10 + 12);
    m_prompt->setPlainText(m_prefill.prompt);
    task->body()->addWidget(m_prompt);
    m_promptWarning =
        smallText(QStringLiteral("Keep the prompt under 20,000 characters."), &ThemePalette::error, task);
    m_promptWarning->setObjectName("promptWarning");
    task->body()->addWidget(m_promptWarning);
    formLayout->addWidget(task);

    auto* agent = new Section(QStringLiteral("Agent"), form);
    auto* modelRow = new QHBoxLayout;
    modelRow->addWidget(smallText(QStringLiteral("Model"), &ThemePalette::textPrimary, agent, 13));
    m_modelPicker = new QComboBox(agent);
    m_modelPicker->setObjectName("modelPicker");
    m_modelPicker->setAccessibleName(QStringLiteral("Model"));
    fillModels();
    modelRow->addWidget(m_modelPicker, 1);
    agent->body()->addLayout(modelRow);
    auto* permissionRow = new QHBoxLayout;
    permissionRow->addWidget(smallText(QStringLiteral("Permissions"), &ThemePalette::textPrimary, agent, 13));
    permissionRow->addStretch(1);
    m_permission = new QButtonGroup(agent);
    m_permission->setExclusive(true);
    // A segmented control: the chosen side is filled with the accent, the other stays plain.
    const QString segmentStyle =
        QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
                       " padding: 4px 12px; }"
                       "QPushButton:checked { background: %4; color: %5; border-color: %4; }")
            .arg(cssColor(theme.controlBackground), cssColor(theme.textPrimary),
                 cssColor(theme.borderPrimary), cssColor(theme.accent), cssColor(inkOn(theme.accent, theme)));
    // Becomes the button id: Full auto gets 0 and Ask gets 1. updateView() and create() test
    // checkedId() against 1, so the order of this list must not change without them.
    int index = 0;
    for (const auto& [title, name] :
         {std::pair{"Full auto", "permissionFullAuto"}, std::pair{"Ask", "permissionAsk"}}) {
        auto* segment = new QPushButton(QString::fromLatin1(title), agent);
        segment->setObjectName(QString::fromLatin1(name));
        segment->setCheckable(true);
        segment->setStyleSheet(segmentStyle);
        // Push buttons in a dialog are auto-default, and a focused one would take Return as a
        // click. Turning that off lets the key reach keyPressEvent().
        segment->setAutoDefault(false);
        segment->setDefault(false);
        m_permission->addButton(segment, index++);
        permissionRow->addWidget(segment);
    }
    m_permission->button(0)->setChecked(true);
    agent->body()->addLayout(permissionRow);
    m_permissionText = smallText({}, &ThemePalette::textSecondary, agent);
    m_permissionText->setObjectName("permissionExplanation");
    agent->body()->addWidget(m_permissionText);
    formLayout->addWidget(agent);

    auto* budget = new Section(QStringLiteral("Budget"), form);
    auto* budgetRow = new QHBoxLayout;
    budgetRow->addWidget(
        smallText(QStringLiteral("Budget (credits)"), &ThemePalette::textPrimary, budget, 13));
    m_budget = new QLineEdit(QString::number(defaultCloudBudget(m_appState.account().currentUser())), budget);
    m_budget->setObjectName("budgetField");
    m_budget->setAccessibleName(QStringLiteral("Budget in credits"));
    budgetRow->addWidget(m_budget, 1);
    budget->body()->addLayout(budgetRow);
    m_budgetMessage = smallText({}, &ThemePalette::error, budget);
    m_budgetMessage->setObjectName("budgetMessage");
    budget->body()->addWidget(m_budgetMessage);
    m_openPullRequest = new QCheckBox(QStringLiteral("Open a pull request when done"), budget);
    m_openPullRequest->setObjectName("openPullRequestToggle");
    m_openPullRequest->setChecked(true);
    budget->body()->addWidget(m_openPullRequest);
    formLayout->addWidget(budget);
    formLayout->addWidget(smallText(
        QStringLiteral("Model turns plus 0.5 credits per minute of container time count toward the budget."),
        &ThemePalette::textSecondary, form));
    formLayout->addStretch(1);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(16, 16, 16, 16);
    bottom->addStretch(1);
    auto* cancel = new StyledButton(QStringLiteral("Cancel"), StyledButton::Style::secondary, this);
    cancel->setObjectName("cancelButton");
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    bottom->addWidget(cancel);
    m_startSpinner = new Spinner(14, this);
    bottom->addWidget(m_startSpinner);
    m_start = new StyledButton(QStringLiteral("Start task"), StyledButton::Style::primary, this);
    m_start->setObjectName("startTaskButton");
    m_start->setAccessibleName(QStringLiteral("Start cloud task"));
    connect(m_start, &QAbstractButton::clicked, this, &NewCloudTaskView::start);
    bottom->addWidget(m_start);
    outer->addLayout(bottom);

    connect(m_baseBranch, &QLineEdit::textChanged, this, &NewCloudTaskView::updateView);
    connect(m_prompt, &QPlainTextEdit::textChanged, this, &NewCloudTaskView::updateView);
    connect(m_budget, &QLineEdit::textChanged, this, &NewCloudTaskView::updateView);
    // Carries a pick from the list into m_model. The first entry has an empty key, so choosing it
    // clears the model and disables Start.
    connect(m_modelPicker, &QComboBox::currentIndexChanged, this, [this](int i) {
        const QString key = m_modelPicker->itemData(i).toString();
        m_model = key.isEmpty() ? std::nullopt : std::optional(key);
        updateView();
    });
    connect(m_permission, &QButtonGroup::idClicked, this, &NewCloudTaskView::updateView);
    // The models may arrive (or change) while the sheet is open.
    for (auto signal : {&ModelSelection::modelCatalogChanged, &ModelSelection::disabledModelIdsChanged})
        connect(&m_appState.models(), signal, this, [this] {
            // fillModels() blocks the picker's signals, so the lambda above doesn't run for it and
            // updateView() has to be called here. Before the first show the default is left to
            // showEvent().
            fillModels();
            if (m_appeared)
                applyDefaultModel();
            updateView();
        });
    rebuildRepositorySection();
    updateView();
}

// Does its own work on the first show only, so showing the sheet again neither fetches the
// repositories anew nor resets the branch. Spontaneous shows from the window system are ignored as
// well.
void NewCloudTaskView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_appeared || event->spontaneous())
        return;
    m_appeared = true;
    applyDefaultModel();
    launch(loadRepos());
}

// Sees Return only when the focused widget doesn't use it: the prompt editor takes it as a new
// line, while a line edit passes it on.
void NewCloudTaskView::keyPressEvent(QKeyEvent* event) {
    // Return is the start button's shortcut, and does only what the button would.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        // start() checks canStart() itself, so Return on an unfinished form has no effect. The
        // event ends here because QDialog would answer Return by clicking a default button.
        start();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Gives nothing when there is no picker, as while loading or after a failure, and for index 0, the
// "Choose a repository" entry. An index of -1, when nothing is selected, counts the same.
std::optional<QString> NewCloudTaskView::repoName() const {
    if (!m_repoPicker || m_repoPicker->currentIndex() <= 0)
        return std::nullopt;
    return m_repoPicker->currentData().toString();
}

// No name gives index 0, and a name that isn't listed gives -1 from findData() and falls back to
// 0. The picker's signal isn't silenced here; a caller that doesn't want repoNameChanged() to
// react sets m_updatingPicker around the call.
void NewCloudTaskView::setRepoName(const std::optional<QString>& name) {
    if (!m_repoPicker)
        return;
    const int index = name ? m_repoPicker->findData(*name) : 0;
    m_repoPicker->setCurrentIndex(index < 0 ? 0 : index);
}

QString NewCloudTaskView::baseBranch() const {
    return m_baseBranch->text();
}
QString NewCloudTaskView::prompt() const {
    return m_prompt->toPlainText();
}

std::optional<GitHubRepo> NewCloudTaskView::selectedRepo() const {
    const std::optional<QString> name = repoName();
    if (!name || name->isEmpty())
        return std::nullopt;
    for (const GitHubRepo& repo : m_repos) {
        if (repo.fullName == *name)
            return repo;
    }
    return std::nullopt;
}

// The one test behind the button, the Return key and start(). A running creation blocks a second
// one, and a prompt of blanks alone is refused. The length is taken before trimming, so blanks
// around the prompt use up part of the limit.
bool NewCloudTaskView::canStart() const {
    const std::optional<QString> repo = repoName();
    const QString text = prompt();
    return !m_isCreating && repo && !repo->isEmpty() && !text::trimmed(text).isEmpty() &&
           text::graphemeCount(text) <= cloudPromptLimit && m_model && !m_model->isEmpty() &&
           validateCloudBudget(m_budget->text()).has_value();
}

void NewCloudTaskView::fillModels() {
    // clear() and addItem() move the current index, which would run the connected lambda with an
    // empty key and wipe m_model before it can be looked up again.
    const QSignalBlocker quiet(m_modelPicker);
    m_modelPicker->clear();
    m_modelPicker->addItem(QStringLiteral("Choose a model"), QString());
    for (const AIModel& model : m_appState.models().availableModels())
        m_modelPicker->addItem(model.name, model.key());
    // The user's choice stays while it is still offered.
    const int index = m_model ? m_modelPicker->findData(*m_model) : 0;
    // Covers two cases: -1 for a model that is no longer offered, and 0 when none was chosen. Both
    // leave m_model empty and show the first entry, since std::max(-1, 0) is 0.
    if (index <= 0)
        m_model.reset();
    m_modelPicker->setCurrentIndex(std::max(index, 0));
}

// Fills an empty choice only. The selected agent model wins if it is among the available ones,
// otherwise the first available model is taken, and with no models the picker stays as it is.
void NewCloudTaskView::applyDefaultModel() {
    if (m_model)
        return;
    const std::vector<AIModel> models = m_appState.models().availableModels();
    std::optional<QString> chosen;
    for (const AIModel& model : models) {
        if (model.key() == m_appState.models().selectedAgentModelId())
            chosen = model.key();
    }
    if (!chosen && !models.empty())
        chosen = models.front().key();
    if (!chosen || chosen->isEmpty())
        return;
    // Goes through the picker instead of setting m_model, so the list and the member change
    // together by way of the signal. Index 0 is excluded, as it stands for no choice.
    const int index = m_modelPicker->findData(*chosen);
    if (index > 0)
        m_modelPicker->setCurrentIndex(index);
}

QCoro::Task<> NewCloudTaskView::loadRepos() {
    QPointer<NewCloudTaskView> self(this);
    // A later call raises the counter, so an earlier reply no longer matches it and is dropped.
    // self is tested first, since the sheet can be destroyed during the wait.
    const quint64 generation = ++m_generation;
    m_isLoadingRepos = true;
    m_loadFailed = false;
    rebuildRepositorySection();
    updateView();
    CloudAttempt<std::vector<GitHubRepo>> reply = co_await attempt(m_context.service.repos());
    std::optional<std::vector<GitHubRepo>>& list = reply.value;
    const std::optional<QString>& failure = reply.failure;
    if (!self || generation != m_generation)
        co_return;
    m_isLoadingRepos = false;
    if (!list) {
        m_errorMessage = failure;
        m_loadFailed = true;
        rebuildRepositorySection();
        updateView();
        co_return;
    }
    m_repos = std::move(*list);
    m_errorMessage.reset();
    // Needed before a choice can be made: while loading there was no picker, and setRepoName()
    // does nothing without one.
    rebuildRepositorySection();
    std::optional<GitHubRepo> select;
    // The case of the prefilled name is ignored, so "Team/App" finds "team/app". The listed
    // spelling is then used for the selection, because findData() is case-sensitive.
    if (m_prefill.repoFullName) {
        for (const GitHubRepo& repo : m_repos) {
            if (repo.fullName.compare(*m_prefill.repoFullName, Qt::CaseInsensitive) == 0) {
                select = repo;
                break;
            }
        }
        if (!select)
            m_unconnectedRepo = *m_prefill.repoFullName;
    }
    // With one repository there is nothing to choose, so it is selected. Not so when the prefill
    // named a repository that isn't listed: the task was meant for another one, and the choice is
    // left to the user.
    if (!select && m_repos.size() == 1 && !m_unconnectedRepo)
        select = m_repos.front();
    if (select) {
        m_updatingPicker = true;
        setRepoName(select->fullName);
        m_updatingPicker = false;
        m_baseBranch->setText(select->defaultBranch);
    }
    // Runs a second time to add the notice for m_unconnectedRepo, which was set after the first
    // pass. The selection survives, as the section reads it before it rebuilds.
    rebuildRepositorySection();
    updateView();
}

// Handles picks by the user. The branch follows the repository, so a branch typed before is
// overwritten, and going back to the first entry empties the field.
void NewCloudTaskView::repoNameChanged() {
    if (m_updatingPicker)
        return;
    const std::optional<GitHubRepo> repo = selectedRepo();
    m_baseBranch->setText(repo ? repo->defaultBranch : QString());
    updateView();
}

// Shows one of four states, tested in this order: loading, failed, empty, list. updateView()
// doesn't call it, so a change to the state it reads needs a call of its own.
void NewCloudTaskView::rebuildRepositorySection() {
    // Has to be read while the old picker still exists. The member is cleared before the layout,
    // so that repoName() can't use a picker that is being removed.
    const std::optional<QString> current = repoName();
    m_repoPicker = nullptr;
    clearLayout(m_repoBox);
    QWidget* host = m_baseBranch->parentWidget();
    if (m_isLoadingRepos) {
        m_repoBox->addWidget(new Spinner(14, host), 0, Qt::AlignLeft);
    } else if (m_loadFailed) {
        // Not knowing the repositories is not the same as having none.
        auto* row = new QHBoxLayout;
        auto* failed =
            smallText(QStringLiteral("Couldn't load repositories."), &ThemePalette::textSecondary, host, 13);
        failed->setObjectName("reposFailed");
        row->addWidget(failed, 1);
        auto* retry = new StyledButton(QStringLiteral("Try again"), StyledButton::Style::secondary, host);
        retry->setObjectName("retryReposButton");
        connect(retry, &QAbstractButton::clicked, this, [this] { launch(loadRepos()); });
        row->addWidget(retry);
        m_repoBox->addLayout(row);
    } else if (m_repos.empty()) {
        auto* none = smallText(
            QStringLiteral("No repositories are available. Connect GitHub from the Cloud tasks list first."),
            &ThemePalette::textSecondary, host, 13);
        none->setObjectName("noRepos");
        m_repoBox->addWidget(none);
    } else {
        auto* row = new QHBoxLayout;
        row->addWidget(smallText(QStringLiteral("Repository"), &ThemePalette::textPrimary, host, 13));
        m_repoPicker = new QComboBox(host);
        m_repoPicker->setObjectName("repoPicker");
        m_repoPicker->setAccessibleName(QStringLiteral("Repository"));
        m_repoPicker->addItem(QStringLiteral("Choose a repository"), QString());
        for (const GitHubRepo& repo : m_repos)
            m_repoPicker->addItem(repo.fullName, repo.fullName);
        m_updatingPicker = true;
        setRepoName(current);
        m_updatingPicker = false;
        // Connected after the choice is restored, so a rebuild doesn't pass for a user's pick and
        // overwrite the branch.
        connect(m_repoPicker, &QComboBox::currentIndexChanged, this, &NewCloudTaskView::repoNameChanged);
        row->addWidget(m_repoPicker, 1);
        m_repoBox->addLayout(row);
    }
    if (m_unconnectedRepo) {
        auto* notice = smallText(*m_unconnectedRepo +
                                     QStringLiteral(" is not connected to the QuorlAI GitHub App. "
                                                    "Install the app on it, or choose another repository."),
                                 &ThemePalette::warning, host);
        notice->setObjectName("unconnectedNotice");
        m_repoBox->addWidget(notice);
    } else if (m_prefill.note) {
        auto* note = smallText(*m_prefill.note, &ThemePalette::textSecondary, host);
        note->setObjectName("prefillNote");
        m_repoBox->addWidget(note);
    }
}

// Derives everything except the repository section from the current input. It sets no text in the
// fields whose textChanged calls it, so it can't trigger itself through them.
void NewCloudTaskView::updateView() {
    clearLayout(m_bannerBox);
    if (m_errorMessage) {
        auto* banner = new CloudBanner(*m_errorMessage, m_baseBranch->window());
        banner->setObjectName("formError");
        m_bannerBox->addWidget(banner);
    }
    const std::optional<GitHubRepo> repo = selectedRepo();
    m_baseBranch->setPlaceholderText(repo ? repo->defaultBranch : QStringLiteral("main"));
    m_promptWarning->setVisible(text::graphemeCount(prompt()) > cloudPromptLimit);
    const bool ask = m_permission->checkedId() == 1;
    m_permissionText->setText(
        ask ? QStringLiteral("Commands and MCP calls wait for your approval from any device.")
            : QStringLiteral("Commands run without asking. The container is isolated from your computer."));
    const std::optional<QString> budgetMessage = cloudBudgetMessage(m_budget->text());
    m_budgetMessage->setVisible(budgetMessage.has_value());
    m_budgetMessage->setText(budgetMessage.value_or(QString()));
    m_start->setVisible(!m_isCreating);
    m_startSpinner->setVisible(m_isCreating);
    m_start->setEnabled(canStart());
    Q_EMIT stateChanged();
}

void NewCloudTaskView::start() {
    // Also keeps a second Return from sending a second request, as create() sets m_isCreating
    // before it waits for the first.
    if (!canStart())
        return;
    launch(create());
}

QCoro::Task<> NewCloudTaskView::create() {
    const std::optional<QString> repo = repoName();
    const std::optional<qint64> budget = validateCloudBudget(m_budget->text());
    if (!repo || !m_model || !budget)
        co_return;
    QPointer<NewCloudTaskView> self(this);
    m_isCreating = true;
    m_errorMessage.reset();
    updateView();
    CreateCloudRunRequest request;
    request.repoFullName = *repo;
    request.baseBranch = text::trimmedWhitespace(m_baseBranch->text());
    request.prompt = text::trimmed(prompt());
    request.model = *m_model;
    request.budgetCredits = *budget;
    request.permissionMode =
        m_permission->checkedId() == 1 ? CloudPermissionMode::ask : CloudPermissionMode::fullAuto;
    request.openPullRequest = m_openPullRequest->isChecked();
    // These copies live in the coroutine's frame and stay valid if the sheet is destroyed during
    // the request. After the co_await no member may be read until self is tested.
    const QUuid formId = m_prefill.id;
    CloudScreenContext context = m_context;
    const quint64 signIn = context.navigation.generation();
    CloudAttempt<CloudRun> reply = co_await attempt(context.service.createRun(request));
    const std::optional<CloudRun>& run = reply.value;
    const std::optional<QString>& failure = reply.failure;
    // The account signed out meanwhile: its run is neither watched nor opened for whoever comes next.
    const bool current = context.navigation.generation() == signIn;
    if (run && current) {
        context.watcher.watch(*run);
        CloudNavigation& navigation = context.navigation;
        // A matching id means this form is still the one the navigation holds, so the run can be
        // opened in its place. A different or missing form means the user has moved on.
        if (navigation.newTask() && navigation.newTask()->id == formId) {
            navigation.openRun(run->id);
        } else {
            // This sheet is gone: show the run, but leave any other form and its draft alone.
            navigation.showCloud();
            navigation.setPath({CloudNavigation::Route::run(run->id)});
        }
    }
    // Comes after the navigation, which may itself have closed the sheet.
    if (!self)
        co_return;
    // A failure leaves the navigation alone, so the sheet keeps its input and the user can start
    // again.
    if (failure)
        m_errorMessage = failure;
    m_isCreating = false;
    updateView();
}

} // namespace quorlai
