/*
 * Shows one agent session: a file tree beside a column of toolbar, plan, transcript and composer.
 * Signals from the session's approval queue and project context drive the sheets, and the user's
 * answers go back to the session, which holds the pending request. A prompt enters through
 * submitPrompt() and is either queued behind a running task or sent by runDraft(), which first
 * creates a conversation if there is none. Work that waits on the session or the network holds
 * QPointers, since pane and session can be gone when it resumes.
 */
#include "ui/agent/AgentSessionPane.h"

#include "agent/session/AgentConversation.h"
#include "agent/session/AgentRunLoop.h"
#include "agent/session/AgentSession.h"
#include "agent/session/ApprovalQueue.h"
#include "agent/session/ProjectContext.h"
#include "agent/session/PromptQueue.h"
#include "agent/session/SessionState.h"
#include "agent/session/WorktreeController.h"
#include "app/AppState.h"
#include "app/ChatList.h"
#include "app/GitHubRemote.h"
#include "app/ModelSelection.h"
#include "base/Launch.h"
#include "chat/ModelCatalog.h"
#include "cloud/CloudAvailability.h"
#include "cloud/CloudNavigation.h"
#include "ui/agent/AgentApprovalSheet.h"
#include "ui/agent/PlanPanel.h"
#include "ui/agent/ProjectTrustSheet.h"
#include "ui/agent/SessionComposer.h"
#include "ui/agent/SessionToolbar.h"
#include "ui/agent/SessionTranscript.h"
#include "ui/kit/MarkdownInlineText.h"
#include "ui/kit/ShellStyle.h"

#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QShowEvent>
#include <QSplitter>
#include <QVBoxLayout>
#include <charconv>
#include <cmath>

namespace quorlai {
namespace {

// A conversation id as the service gives it: an optional sign and decimal digits, within 64 bits.
std::optional<qint64> conversationNumber(const QString& id) {
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    // The pattern settles the form and the conversion the range: "9223372036854775808" matches but
    // is one above the largest 64-bit value, so `ok` is false and there is no number.
    if (!pattern.match(id).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = id.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// Gives the reload the plain Task<> form that launch() is handed, dropping its result. A session
// deleted before the start makes it end at once.
QCoro::Task<> reloadIgnoringResult(QPointer<AgentSession> session) {
    if (!session)
        co_return;
    co_await session->project().reloadProjectConfig();
}

} // namespace

AgentSessionPane::AgentSessionPane(AppState& appState, AgentSession& session, WorkspaceScope scope,
                                   CloudAvailability* cloudAvailability, CloudNavigation* cloudNavigation,
                                   WorkspaceParts parts, QWidget* parent)
    : QWidget(parent), m_appState(appState), m_session(session), m_scope(std::move(scope)),
      m_cloudAvailability(cloudAvailability), m_cloudNavigation(cloudNavigation), m_parts(std::move(parts)) {
    setObjectName(QStringLiteral("agentSessionPane"));
    MarkdownInlineText::setWebLinksOnly(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName(QStringLiteral("paneSplitter"));
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(1);
    outer->addWidget(m_splitter);

    m_splitter->addWidget(buildFileTree());
    // The tree shows the folder the session works in: the worktree once it has one, the project after
    // the worktree is discarded.
    connect(&m_session.git(), &WorktreeController::worktreeChanged, this, [this] {
        QWidget* old = m_splitter->widget(0);
        // Read before the swap and set again after it, so the divider stays where the user left
        // it.
        const QList<int> sizes = m_splitter->sizes();
        m_splitter->replaceWidget(0, buildFileTree());
        m_splitter->setSizes(sizes);
        // The splitter does not delete a widget it replaces. Deletion is put off, so that code of
        // the old tree still on the call stack can finish.
        old->deleteLater();
        // The new tree has not been measured against the pane's width yet and may have to be
        // hidden.
        fitFileTree();
    });

    auto* main = new QWidget;
    main->setObjectName(QStringLiteral("paneMainColumn"));
    main->setMinimumWidth(520);
    auto* column = new QVBoxLayout(main);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_toolbar = new SessionToolbar(*this, main);
    column->addWidget(m_toolbar);
    column->addWidget(new Divider(main));
    m_plan = new PlanPanel(*this, main);
    column->addWidget(m_plan);
    m_transcript = new SessionTranscript(*this, main);
    column->addWidget(m_transcript, 1);
    column->addWidget(new Divider(main));
    m_composer = new SessionComposer(*this, main);
    column->addWidget(m_composer);
    m_splitter->addWidget(main);
    // Extra width goes to the main column; the tree keeps its own when the pane grows.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({240, 900});

    connect(&m_session.approvals(), &ApprovalQueue::pendingChanged, this,
            &AgentSessionPane::syncApprovalSheet);
    connect(&m_session.project(), &ProjectContext::projectConfigChanged, this,
            &AgentSessionPane::syncTrustSheet);
    // A request may have been pending before the pane existed, and pendingChanged reports only
    // later changes. The sheet is prepared here, and showEvent() opens it if the pane is not
    // visible yet.
    syncApprovalSheet();
}

// Makes the left widget from the factory, or a blank one if there is no factory or it returns
// null. The splitter thus has a widget at index 0 in either case, which the worktree handler and
// fitFileTree() rely on.
QWidget* AgentSessionPane::buildFileTree() {
    QWidget* tree = nullptr;
    if (const auto& factory = m_parts.fileTree)
        tree = factory(
            m_session, [this](const QString& path) { mentionFile(path); }, nullptr);
    if (!tree)
        tree = new QWidget;
    // A name given by the factory is kept; the default is for a tree without one.
    tree->setObjectName(tree->objectName().isEmpty() ? QStringLiteral("paneSidebar") : tree->objectName());
    tree->setMinimumWidth(200);
    tree->setMaximumWidth(320);
    return tree;
}

void AgentSessionPane::fitFileTree() {
    QWidget* tree = m_splitter->widget(0);
    QWidget* main = m_splitter->widget(1);
    if (!tree || !main)
        return;
    // With the widths set here that is 200 + 1 + 520 = 721: at 721 the tree is visible, at 720 it
    // is hidden and the main column gets all the room.
    const int needed = tree->minimumWidth() + m_splitter->handleWidth() + main->minimumWidth();
    tree->setVisible(width() >= needed);
}

void AgentSessionPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitFileTree();
}

AgentSessionPane::~AgentSessionPane() {
    // Leaving the pane is no answer: the request stays pending and the badge shows it.
    if (m_approvalSheet) {
        // Each sheet is disconnected before it is deleted, so nothing it emits while going away
        // reaches the pane or is taken for an answer. Left to the QWidget destructor as children,
        // the sheets would go only after the pane's own members were destroyed.
        disconnect(m_approvalSheet, nullptr, this, nullptr);
        delete m_approvalSheet.data();
    }
    if (m_trustSheet) {
        disconnect(m_trustSheet, nullptr, this, nullptr);
        delete m_trustSheet.data();
    }
    if (m_diffReview) {
        disconnect(m_diffReview, nullptr, this, nullptr);
        delete m_diffReview.data();
    }
}

void AgentSessionPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when the window is restored
    // after being minimized. Here and in hideEvent() they leave the sheet as it is; showing and
    // hiding by the application itself counts.
    if (event->spontaneous())
        return;
    if (!m_shownOnce) {
        // Project configuration and git status are loaded at the first real show, not in the
        // constructor, and not again when the user comes back to the pane.
        m_shownOnce = true;
        launch(reloadIgnoringResult(QPointer<AgentSession>(&m_session)));
        launch(m_session.git().refreshGitStatus());
    }
    // A sheet put away while the pane was out of sight comes back with its request still waiting.
    if (m_approvalSheet && !m_approvalSheet->isVisible())
        m_approvalSheet->open();
}

void AgentSessionPane::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    // Another area took the window: the request waits (hiding is not an answer).
    if (m_approvalSheet && m_approvalSheet->isVisible())
        m_approvalSheet->hide();
}

CloudAvailability* AgentSessionPane::cloudAvailability() const {
    return m_cloudAvailability.data();
}
AgentApprovalSheet* AgentSessionPane::approvalSheet() const {
    return m_approvalSheet.data();
}
ProjectTrustSheet* AgentSessionPane::trustSheet() const {
    return m_trustSheet.data();
}
QDialog* AgentSessionPane::diffReviewSheet() const {
    return m_diffReview.data();
}

// View state.

void AgentSessionPane::setShowDiffReview(bool show) {
    if (show == m_showDiffReview)
        return;
    if (show) {
        const auto& factory = m_parts.diffReviewSheet;
        QDialog* sheet = factory ? factory(m_session, this) : nullptr;
        // Without a sheet the flag stays false and no signal is sent, so the pane does not claim
        // to show a review that could not be made.
        if (!sheet)
            return;
        m_showDiffReview = true;
        m_diffReview = sheet;
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // When the user closes the sheet, this brings the flag back to false; the branch below
        // then handles both ways of closing.
        connect(sheet, &QDialog::finished, this, [this] { setShowDiffReview(false); });
        sheet->open();
    } else {
        // Flag and pointer are reset and the connection cut before close(). Otherwise `finished`
        // would call this method again in the middle of the change.
        m_showDiffReview = false;
        if (QDialog* sheet = m_diffReview.data()) {
            m_diffReview.clear();
            disconnect(sheet, nullptr, this, nullptr);
            sheet->close();
        }
    }
    Q_EMIT viewStateChanged();
}

void AgentSessionPane::setShowBudgetEditor(bool show) {
    if (show == m_showBudgetEditor)
        return;
    m_showBudgetEditor = show;
    Q_EMIT viewStateChanged();
}

void AgentSessionPane::setShowPlan(bool show) {
    if (show == m_showPlan)
        return;
    m_showPlan = show;
    Q_EMIT viewStateChanged();
}

void AgentSessionPane::setShowProjectContext(bool show) {
    if (show == m_showProjectContext)
        return;
    m_showProjectContext = show;
    Q_EMIT viewStateChanged();
}

void AgentSessionPane::setShowTrustSheet(bool show) {
    if (show == m_showTrustSheet)
        return;
    m_showTrustSheet = show;
    if (show) {
        // The first callback hands back the fingerprint the user was looking at, the second closes
        // the sheet without trusting.
        auto* sheet = new ProjectTrustSheet(
            QFileInfo(m_scope.root()).fileName(), m_session.project().projectConfig(),
            [this](const QString& fingerprint) { trustShown(fingerprint); },
            [this] { setShowTrustSheet(false); }, this);
        m_trustSheet = sheet;
        sheet->open();
    } else if (ProjectTrustSheet* sheet = m_trustSheet.data()) {
        m_trustSheet.clear();
        disconnect(sheet, nullptr, this, nullptr);
        sheet->hide();
        // The call may come from one of the sheet's own callbacks, so the sheet has to outlive it;
        // a direct delete would destroy it under its running code.
        sheet->deleteLater();
    }
    Q_EMIT viewStateChanged();
}

void AgentSessionPane::reviewTrust() {
    setShowProjectContext(false);
    setShowTrustSheet(true);
}

// Sheets.

void AgentSessionPane::syncApprovalSheet() {
    // Brings the sheet in line with the queue. If request A gives way to B, the sheet for A is
    // closed and one for B made; a signal that leaves A pending keeps A's sheet untouched.
    const auto& pending = m_session.approvals().pending();
    if (m_approvalSheet && (!pending || pending->id != m_approvalSheet->request().id))
        closeApprovalSheet();
    if (!pending || m_approvalSheet)
        return;
    QPointer<AgentSession> session(&m_session);
    auto* sheet = new AgentApprovalSheet(
        *pending,
        [session](const QUuid& id, ApprovalDecision decision) {
            // The sheet's callback holds a guarded pointer, so an answer given after the session
            // is gone is dropped.
            if (session)
                session->approvals().decide(id, decision);
        },
        this);
    m_approvalSheet = sheet;
    connect(sheet, &AgentApprovalSheet::stepAllowed, this,
            [this](const QUuid& id) { m_session.approvals().allowCommandsForStep(id); });
    // Closed without an answer: denied through the session, so the run never waits for a sheet that is gone.
    connect(sheet, &AgentApprovalSheet::dismissed, this, [this](const QUuid& id) {
        m_session.approvals().dismiss(id);
        // dismiss() can change the queue, and syncApprovalSheet() may by then have closed this
        // sheet or put up one for the next request. The id check keeps that newer sheet open.
        if (m_approvalSheet && m_approvalSheet->request().id == id)
            closeApprovalSheet();
    });
    // A hidden pane keeps the sheet closed; showEvent() opens it later.
    if (isVisible())
        sheet->open();
}

void AgentSessionPane::closeApprovalSheet() {
    AgentApprovalSheet* sheet = m_approvalSheet.data();
    if (!sheet)
        return;
    // Cleared first, so code reached from here on sees no sheet. Disconnecting before hide() keeps
    // the closing from being reported as a dismissal, and deleteLater() lets a signal handler of
    // the sheet return before it is deleted.
    m_approvalSheet.clear();
    disconnect(sheet, nullptr, this, nullptr);
    sheet->hide();
    sheet->deleteLater();
}

void AgentSessionPane::syncTrustSheet() {
    // While trusting is under way the sheet is left alone: trustShown() compares and refreshes it
    // itself once the session has finished.
    if (!m_trustSheet || m_trusting)
        return;
    const ProjectConfig& config = m_session.project().projectConfig();
    if (config.projectFingerprint != m_trustSheet->shownFingerprint())
        m_trustSheet->setConfig(config, true);
}

void AgentSessionPane::trustShown(const QString& fingerprint) {
    if (!m_trustSheet || m_trusting)
        return;
    // Only what the user saw is trusted: a configuration that changed since is shown again first.
    if (fingerprint != m_session.project().projectConfig().projectFingerprint) {
        m_trustSheet->setConfig(m_session.project().projectConfig(), true);
        return;
    }
    // Blocks a second press as well as syncTrustSheet() until the task is done.
    m_trusting = true;
    m_trustSheet->setBusy(true);
    QPointer<AgentSessionPane> self(this);
    // The lambda captures nothing and gets both pointers as parameters. Parameters live in the
    // coroutine frame, whereas captures would be gone with the lambda when this method returns and
    // the task is still suspended.
    auto task = [](QPointer<AgentSessionPane> self, QPointer<AgentSession> session) -> QCoro::Task<> {
        // Resets m_trusting however the coroutine ends, an exception from trustProject() included.
        // Without it the trust sheet would ignore further presses.
        struct Done {
            QPointer<AgentSessionPane> pane;
            ~Done() {
                if (pane)
                    pane->m_trusting = false;
            }
        } done{self};
        if (session)
            co_await session->project().trustProject();
        if (!self || !session)
            co_return;
        // Already reset here because `done` runs only at the very end, after the sheet has been
        // updated or closed and viewStateChanged sent.
        self->m_trusting = false;
        // The files changed between showing and trusting: the session trusted nothing and the sheet
        // shows what is there now.
        if (session->project().needsProjectTrust() && self->m_trustSheet) {
            self->m_trustSheet->setConfig(session->project().projectConfig(), true);
            co_return;
        }
        self->setShowTrustSheet(false);
    };
    launch(task(self, QPointer<AgentSession>(&m_session)));
}

// Actions.

void AgentSessionPane::mentionFile(const QString& relativePath) {
    QString draft = m_session.draft();
    if (!draft.isEmpty() && !draft.endsWith(u' '))
        draft += u' ';
    // A draft "see" and the path "src/a.cpp" give "see @src/a.cpp ". The closing space lets typing
    // or another mention follow directly.
    draft += u'@' + relativePath + u' ';
    m_session.setDraft(draft);
}

void AgentSessionPane::mentionDroppedPaths(const QStringList& paths) {
    const QString root = QDir::cleanPath(m_scope.root());
    for (const QString& path : paths) {
        const QString clean = QDir::cleanPath(path);
        // The slash belongs to the test: with the root "/work/app", "/work/app/src/a.cpp" is
        // mentioned as "src/a.cpp", while "/work/app2/a.cpp" is outside and keeps its full path.
        const bool inside = clean.startsWith(root + u'/');
        mentionFile(inside ? QDir(root).relativeFilePath(clean) : clean);
    }
    requestComposerFocus();
}

bool AgentSessionPane::isDraftBlank() const {
    return m_session.draft().trimmed().isEmpty();
}

QString AgentSessionPane::agentModel() const {
    const QString& selected = m_appState.models().selectedAgentModelId();
    // A selected model that cannot run the agent is replaced for this use only; the selection
    // itself is not changed.
    return isAgentCapableModelId(selected) ? selected : QString::fromLatin1(fallbackAgentModel);
}

void AgentSessionPane::requestComposerFocus() {
    ++m_composerFocusRequest;
    Q_EMIT composerFocusRequested();
}

void AgentSessionPane::submitPrompt() {
    // A first prompt is still waiting for its conversation; its text stays until it is sent.
    if (m_creatingConversation || isDraftBlank())
        return;
    const QString text = m_session.draft();
    const QString model = agentModel();
    if (m_session.runner().isRunning()) {
        // The queue takes the prompt at once, so the draft can be emptied here. In the other case
        // runDraft() empties it when the text really goes out.
        m_session.prompts().enqueue(text, model);
        m_session.setDraft(QString());
        requestComposerFocus();
        return;
    }
    launch(runDraft(text, model));
}

// Sends a prompt, creating its conversation first if the session has none. Text and model are
// copies made at submission: edits to the draft or another model chosen during the wait do not
// alter what is sent.
QCoro::Task<> AgentSessionPane::runDraft(QString text, QString model) {
    QPointer<AgentSessionPane> self(this);
    std::optional<qint64> id = m_session.conversationId();
    if (!id) {
        QString title = AgentConversation::titleFromPrompt(text);
        if (title.isEmpty())
            title = QStringLiteral("Coding session");
        // Makes submitPrompt() refuse further prompts during the wait; a second one would
        // otherwise create a second conversation.
        m_creatingConversation = true;
        Q_EMIT creatingConversationChanged();
        // Covers the exits that skip the reset below, such as an exception from
        // createConversation(). On the normal path the flag is already false when this runs, so
        // the signal is not sent twice.
        struct Done {
            QPointer<AgentSessionPane> pane;
            ~Done() {
                if (pane && pane->m_creatingConversation) {
                    pane->m_creatingConversation = false;
                    Q_EMIT pane->creatingConversationChanged();
                }
            }
        } done{self};
        const std::optional<Conversation> conversation =
            co_await m_appState.chats().createConversation(title, ConversationKind::coding);
        if (!self)
            co_return;
        m_creatingConversation = false;
        Q_EMIT creatingConversationChanged();
        if (conversation)
            id = conversationNumber(conversation->id);
        if (!id) {
            // Reached when no conversation was created and also when its id is not a number. The
            // draft has not been touched yet, so the user can submit it again.
            m_session.reportFailure(QStringLiteral("Could not start a conversation for this run."));
            co_return;
        }
    }
    // Only the text that goes out leaves the editor; what was typed after it stays.
    const QString draft = m_session.draft();
    // If "fix it" was sent and the draft now reads "fix it and test", " and test" remains. A draft
    // changed at its beginning matches neither case and is left whole.
    if (draft == text)
        m_session.setDraft(QString());
    else if (draft.startsWith(text))
        m_session.setDraft(draft.mid(text.size()));
    const QString prompt = text.trimmed();
    if (!prompt.isEmpty()) {
        // Asked again because a run may have started while the conversation was being created. A
        // scope the session already has takes precedence over the one the pane was given.
        if (!m_session.runner().isRunning())
            m_session.send(prompt, *id, model, m_session.state().scope().value_or(m_scope),
                           QStringLiteral("prompt"));
        else
            m_session.prompts().enqueue(text, model); // a run started meanwhile: the prompt waits for it
    }
    requestComposerFocus();
}

void AgentSessionPane::removeFromQueue(const QueuedPrompt& prompt) {
    // Edits a copy of the queue and sets it back. Matching is by id, as two queued prompts may
    // have the same text; an id no longer queued removes nothing.
    std::vector<QueuedPrompt> prompts = m_session.prompts().prompts();
    std::erase_if(prompts, [&](const QueuedPrompt& p) { return p.id == prompt.id; });
    m_session.prompts().setPrompts(std::move(prompts));
}

void AgentSessionPane::editBudget() {
    const auto budget = m_session.runner().budgetCredits();
    // The exact value held, so that opening and setting again changes nothing.
    m_budgetText = budget ? QString::number(*budget, 'g', QLocale::FloatingPointShortest) : QString();
    setShowBudgetEditor(true);
}

// Returns the message to show, or nothing once the budget is accepted and the editor closed. A
// blank field removes the ceiling.
std::optional<QString> AgentSessionPane::saveBudget() {
    const QString text = m_budgetText.trimmed();
    std::optional<double> credits;
    if (!text.isEmpty()) {
        const QByteArray bytes = text.toLatin1();
        double value = 0;
        const auto result = std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), value);
        // The Latin-1 and UTF-8 bytes differ as soon as the text has a non-ASCII character.
        // from_chars() stops at the first character that does not fit, so "5 credits" and "1,5"
        // end before the last byte and are refused; "inf" is read in full but is not finite.
        if (text.toLatin1() != text.toUtf8() || result.ec != std::errc() ||
            result.ptr != bytes.constData() + bytes.size() || !std::isfinite(value) || value <= 0)
            return QStringLiteral(
                "Enter a number of credits greater than zero, or leave it blank for no ceiling.");
        credits = value;
    }
    // The runner can refuse a value that passed the checks above; the editor then stays open with
    // the text as typed.
    if (auto message = m_session.runner().setBudgetCredits(credits))
        return message;
    setShowBudgetEditor(false);
    return std::nullopt;
}

void AgentSessionPane::chooseAgent(const QString& name) {
    // An empty name stands for no chosen agent and is passed on as such.
    const std::optional<QString> chosen = name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    m_session.project().selectAgent(chosen);
    // Looked up after the selection for the model the agent may name. If it names none, or one
    // that cannot run the agent, the current model stays selected.
    const auto agent = m_session.project().projectConfig().agent(chosen);
    if (agent && agent->model && isAgentCapableModelId(*agent->model))
        m_appState.models().selectAgentModel(*agent->model);
}

void AgentSessionPane::startCloudTask() {
    QString prompt;
    bool found = false;
    const auto& timeline = m_session.conversation().timeline();
    // Searched from the end, so the latest user prompt wins. `found` is kept apart from the text:
    // the draft is used only when the timeline holds no prompt at all, not when the latest one is
    // empty.
    for (auto it = timeline.rbegin(); it != timeline.rend(); ++it) {
        if (const auto* user = it->as<AgentTimelineItem::UserPrompt>()) {
            prompt = user->text;
            found = true;
            break;
        }
    }
    if (!found)
        prompt = m_session.draft().trimmed();
    // Without a navigation object there is nowhere to send the task, and the call ends without
    // effect.
    if (m_cloudNavigation)
        launch(sendTaskToCloud(m_scope.root(), prompt, *m_cloudNavigation));
}

void AgentSessionPane::confirmClear() {
    if (m_session.runner().isRunning())
        return;
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Clear this session?"),
                        QStringLiteral("The transcript, plan, queued instructions and pending edits of this "
                                       "session are removed. Files on disk stay as they are."),
                        QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("clearSessionConfirm"));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* clear = box->addButton(QStringLiteral("Clear"), QMessageBox::DestructiveRole);
    clear->setObjectName(QStringLiteral("clearSessionConfirmButton"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    // Return never clears.
    clear->setAutoDefault(false);
    clear->setDefault(false);
    box->setDefaultButton(cancel);
    // Escape and the window's close button count as Cancel.
    box->setEscapeButton(cancel);
    QPointer<AgentSession> session(&m_session);
    connect(box, &QMessageBox::buttonClicked, this, [session, clear](QAbstractButton* button) {
        // Asked again at the click, because the box does not block and a run may have started
        // since it opened; the session is then left as it is. The pointer check covers a session
        // deleted meanwhile.
        if (button == clear && session && !session->runner().isRunning())
            session->reset();
    });
    box->open();
}

} // namespace quorlai
