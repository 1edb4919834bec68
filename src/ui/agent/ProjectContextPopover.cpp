/*
 * Builds a popup that lists what a project brings to an agent session: instruction files, skills,
 * agents, hooks, MCP servers and configuration problems, with a banner while the project still
 * needs trust. The session's project owns all this data. Showing the popup asks the project to
 * reload its configuration, and the project's change signals lead to rebuild(), which replaces the
 * entire content. User actions go outwards: trust review to the owner's callback, and a server
 * restart to the project. The static status functions turn configuration and trust into the texts
 * that rebuild() places in the rows.
 */
#include "ui/agent/ProjectContextPopover.h"

#include "agent/session/AgentSession.h"
#include "agent/session/ProjectContext.h"
#include "base/Launch.h"
#include "ui/agent/AgentViewKit.h"
#include "ui/kit/SlimScrollBar.h"
#include "ui/kit/StyledButton.h"
#include "ui/kit/SymbolView.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quorlai {
namespace {

QString originLabel(ProjectConfigOrigin origin) {
    return origin == ProjectConfigOrigin::user ? QStringLiteral("User") : QStringLiteral("Project");
}

// Colour follows the on flag alone: a failed server and a disabled one look alike here and differ
// in their text. Whether a retry is offered is left to the caller.
QLabel* statusLabel(const ProjectContextPopover::Status& status, QWidget* parent) {
    const ThemePalette& palette = ThemePalette::current();
    auto* label = plainLabel(status.text, interFont(AppFonts::Weight::regular, 11),
                             status.on ? palette.success : palette.textTertiary, parent);
    label->setObjectName(QStringLiteral("contextStatus"));
    // Keeps the flag readable from outside, where otherwise only the label's colour would tell it.
    label->setProperty("on", status.on);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // Room for two lines of text and 2 pixels to spare: a line spacing of 14 gives 30. Server
    // states can carry longer text, and what exceeds the limit is cut off rather than stretching
    // the row.
    label->setMaximumHeight(QFontMetrics(label->font()).lineSpacing() * 2 + 2);
    label->setMaximumWidth(200);
    return label;
}

// Under the command of a project's hook or server, where the sandbox cannot run.
QLabel* outsideSandboxNote(QWidget* parent) {
    auto* label = plainLabel(
        QStringLiteral(
            "Runs outside the sandbox in an empty folder: it sees only the files its command names."),
        interFont(AppFonts::Weight::regular, 11), ThemePalette::current().warning, parent);
    label->setObjectName(QStringLiteral("outsideSandboxNote"));
    label->setWordWrap(true);
    return label;
}

// The trust banner's rounded, tinted background.
class Banner : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A tenth of the warning colour's opacity keeps the texts on the banner readable.
        painter.fillPath(roundedPath(rect(), 4), withOpacity(ThemePalette::current().warning, 0.10));
    }
};

} // namespace

// Sets up the frame and the scroll area, which stay for the popup's lifetime; everything inside
// m_content is left to rebuild(). As a Qt::Popup window it closes when the user clicks outside it.
ProjectContextPopover::ProjectContextPopover(AgentSession& session, std::function<void()> onReviewTrust,
                                             QWidget* parent)
    : QFrame(parent, Qt::Popup), m_session(&session), m_onReviewTrust(std::move(onReviewTrust)) {
    setObjectName(QStringLiteral("projectContextPopover"));
    // Smaller where the window leaves less room; it scrolls.
    setMinimumSize(280, 160);
    setMaximumSize(sizeHint());
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, ThemePalette::current().backgroundSecondary);
    setPalette(background);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("projectContextScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the width of the viewport, which lets the long labels wrap. With the
    // horizontal scroll bar off, unwrapped text would be out of reach.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    useSlimScrollBar(scroll->verticalScrollBar());
    layout->addWidget(scroll);
    m_content = new QWidget(scroll);
    // The layout installs itself on m_content. rebuild() fetches it from there and relies on its
    // being a QVBoxLayout.
    new QVBoxLayout(m_content);
    scroll->setWidget(m_content);

    // Both signals lead to a full rebuild, since a server's row combines its configuration with
    // its reported state. The connections end with the popup because it is their receiver.
    connect(&session.project(), &ProjectContext::projectConfigChanged, this, &ProjectContextPopover::rebuild);
    connect(&session.project(), &ProjectContext::mcpStatusesChanged, this, &ProjectContextPopover::rebuild);
    // Fills the popup from what the session already knows, so there is content before the reload
    // started by showEvent() reports anything.
    rebuild();
}

void ProjectContextPopover::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // What is on disk now; the session republishes only what changed.
    launch([](QPointer<AgentSession> session) -> QCoro::Task<> {
        // The session arrives as a parameter because a coroutine keeps its parameters in its own
        // frame; a capture would live in the lambda, which is a temporary. The QPointer covers a
        // session destroyed before this runs. The popup is not used here, so it may close during
        // the reload.
        if (session)
            co_await session->project().reloadProjectConfig();
    }(m_session));
}

// The size is rounded to whole SI units, where a kilobyte is 1000 bytes, and written in the user's
// locale. A truncated file of 12,400 bytes reads "12 kB, truncated" in English; a file included in
// full gets no suffix.
QString ProjectContextPopover::sizeText(const InstructionFile& file) {
    QString text = QLocale().formattedDataSize(file.byteCount, 0, QLocale::DataSizeSIFormat);
    if (file.inclusion == InstructionFile::Inclusion::truncated)
        text += QStringLiteral(", truncated");
    else if (file.inclusion == InstructionFile::Inclusion::skipped)
        text += QStringLiteral(", skipped");
    return text;
}

// Trust matters only for hooks that come from the project; the user's own are on in an untrusted
// project too. The last value, the retry flag, is false in both cases because a hook row has no
// retry button.
ProjectContextPopover::Status ProjectContextPopover::hookStatus(const HookDefinition& hook,
                                                                bool projectTrusted) {
    if (hook.origin == ProjectConfigOrigin::project && !projectTrusted)
        return {QStringLiteral("Not trusted"), false, false};
    return {QStringLiteral("On"), true, false};
}

// A reported status with the server's name wins over everything the configuration says, and a
// failed one allows a retry. Without a report the order of the checks decides: a disabled project
// server in an untrusted project reads "Disabled", not "Not trusted", as trusting the project
// would not start it.
ProjectContextPopover::Status
ProjectContextPopover::serverStatus(const MCPServerConfig& server,
                                    const std::vector<MCPServerStatus>& statuses, bool projectTrusted) {
    for (const MCPServerStatus& status : statuses) {
        if (status.name == server.name)
            return {status.state.displayText(), status.state.kind == MCPServerStatus::State::Kind::running,
                    status.state.kind == MCPServerStatus::State::Kind::failed};
    }
    if (server.disabled)
        return {QStringLiteral("Disabled"), false, false};
    if (server.origin == ProjectConfigOrigin::project && !projectTrusted)
        return {QStringLiteral("Not trusted"), false, false};
    // Counts as on although nothing is running yet: the server is neither disabled nor held back
    // by trust.
    return {QStringLiteral("Starts on next run"), true, false};
}

void ProjectContextPopover::reviewTrust() {
    // Calling an empty std::function throws, so an owner that passed no callback gets a button
    // without effect.
    if (m_onReviewTrust)
        m_onReviewTrust();
}

void ProjectContextPopover::retry(const QString& serverName) {
    // A restart needs a manager to carry it out; without one, or without a session, the click does
    // nothing.
    if (m_session && m_session->project().mcpManager())
        m_session->project().restartMCPServer(serverName);
}

// Replaces the content with rows made from the project's present state, in a fixed order: title,
// trust banner, instructions, skills, agents, hooks, servers, problems. No row is updated in
// place, so nothing that must last may be kept in the row widgets. Without a session it returns
// before clearing and the old content stays.
void ProjectContextPopover::rebuild() {
    if (!m_session)
        return;
    const AgentSession& session = *m_session;
    // A reference into the project, good for the length of this call. Handlers that run later must
    // copy what they need from it.
    const ProjectConfig& config = session.project().projectConfig();
    const ThemePalette& palette = ThemePalette::current();
    auto* column = static_cast<QVBoxLayout*>(m_content->layout());
    // Has to come before anything is added, or each signal would append a second set of sections
    // below the first.
    clearLayout(column);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    auto* title = plainLabel(QStringLiteral("Project context"), interFont(AppFonts::Weight::semibold, 17),
                             palette.textPrimary, m_content);
    title->setAccessibleDescription(QStringLiteral("heading"));
    column->addWidget(title);

    // The banner depends on the project's own answer, not on the rows below. It is left out of
    // later rebuilds once trust is no longer needed.
    if (session.project().needsProjectTrust()) {
        auto* banner = new Banner(m_content);
        banner->setObjectName(QStringLiteral("projectTrustBanner"));
        auto* row = new QHBoxLayout(banner);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(8);
        row->addWidget(
            new SymbolView(agentSymbol(QStringLiteral("lock.shield")), 16, palette.warning, banner), 0,
            Qt::AlignTop);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(4);
        lines->addWidget(plainLabel(QStringLiteral("Project hooks and MCP servers are off"),
                                    interFont(AppFonts::Weight::semibold, 12), palette.textPrimary, banner));
        auto* why = plainLabel(
            QStringLiteral(
                "They run code from this repository, so they stay off until you review and trust them."),
            interFont(AppFonts::Weight::regular, 12), palette.textSecondary, banner);
        why->setWordWrap(true);
        lines->addWidget(why);
        auto* review =
            new StyledButton(QStringLiteral("Review and Trust…"), StyledButton::Style::secondary, banner);
        review->setObjectName(QStringLiteral("reviewAndTrust"));
        connect(review, &QAbstractButton::clicked, this, &ProjectContextPopover::reviewTrust);
        lines->addWidget(review, 0, Qt::AlignLeft);
        row->addLayout(lines, 1);
        column->addWidget(banner);
    }

    // Adds a titled, empty section to the column and returns its box and its layout. Callers need
    // both: the box as parent for new widgets, the layout to place them. The object name
    // identifies the section among the content's children.
    auto section = [&](const QString& name, const QString& objectName) {
        auto* box = new QWidget(m_content);
        box->setObjectName(objectName);
        auto* lines = new QVBoxLayout(box);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(4);
        lines->addWidget(sectionHeading(name, box));
        column->addWidget(box);
        return std::pair{box, lines};
    };
    // Stands in for the rows of an empty section, so that the heading remains and the text can
    // name where the files would go.
    auto emptyText = [&](QWidget* box, QVBoxLayout* lines, const QString& text) {
        auto* label = plainLabel(text, interFont(AppFonts::Weight::regular, 12), palette.textTertiary, box);
        label->setObjectName(QStringLiteral("contextEmpty"));
        label->setWordWrap(true);
        lines->addWidget(label);
    };

    // Instructions.
    {
        auto [box, lines] = section(QStringLiteral("Instructions"), QStringLiteral("contextInstructions"));
        if (config.instructions.files.empty())
            emptyText(box, lines, QStringLiteral("No AGENTS.md, CLAUDE.md or .quorlai/rules files found."));
        for (const InstructionFile& file : config.instructions.files) {
            auto* row = new QWidget(box);
            row->setObjectName(QStringLiteral("instructionRow"));
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(8);
            // Starts from the case of a file included in full; the two other inclusions replace
            // both icon and colour.
            QString icon = QStringLiteral("doc.text");
            QColor color = palette.success;
            if (file.inclusion == InstructionFile::Inclusion::truncated) {
                icon = QStringLiteral("scissors");
                color = palette.warning;
            } else if (file.inclusion == InstructionFile::Inclusion::skipped) {
                icon = QStringLiteral("minus.circle");
                color = palette.warning;
            }
            auto* symbol = new SymbolView(agentSymbol(icon), 12, color, row);
            symbol->setObjectName(QStringLiteral("instructionIcon"));
            // Records the name chosen above, before agentSymbol() converts it for display.
            symbol->setProperty("symbol", icon);
            line->addWidget(symbol, 0, Qt::AlignTop);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(2);
            auto* source = plainLabel(file.source, monospacedFont(12), palette.textPrimary, row);
            source->setWordWrap(true);
            texts->addWidget(source);
            if (file.description) {
                auto* description = plainLabel(*file.description, interFont(AppFonts::Weight::regular, 11),
                                               palette.textSecondary, row);
                description->setWordWrap(true);
                texts->addWidget(description);
            }
            // The texts take all spare width, which pushes the size label to the right edge and
            // makes long paths wrap instead of moving it.
            line->addLayout(texts, 1);
            line->addSpacing(8);
            auto* size = plainLabel(sizeText(file), interFont(AppFonts::Weight::regular, 11),
                                    palette.textTertiary, row);
            size->setObjectName(QStringLiteral("instructionSize"));
            line->addWidget(size, 0, Qt::AlignTop);
            lines->addWidget(row);
        }
        // The summary is optional, and the warning line appears only when there is one.
        if (const std::optional<QString> budget = config.instructions.budgetSummary()) {
            auto* label = plainLabel(*budget, interFont(AppFonts::Weight::regular, 12), palette.warning, box);
            label->setObjectName(QStringLiteral("instructionBudget"));
            label->setWordWrap(true);
            lines->addWidget(label);
        }
    }

    // The row shared by skills and agents: name on the left, origin on the right, description
    // below. An empty description adds no second line, so the row stays one line high.
    auto itemRow = [&](QWidget* box, QVBoxLayout* lines, const QString& name, ProjectConfigOrigin origin,
                       const QString& description) {
        auto* row = new QWidget(box);
        row->setObjectName(QStringLiteral("contextItemRow"));
        auto* rowLines = new QVBoxLayout(row);
        rowLines->setContentsMargins(0, 0, 0, 0);
        rowLines->setSpacing(2);
        auto* first = new QHBoxLayout;
        first->addWidget(plainLabel(name, interFont(AppFonts::Weight::medium, 12), palette.textPrimary, row));
        first->addStretch(1);
        first->addWidget(plainLabel(originLabel(origin), interFont(AppFonts::Weight::regular, 11),
                                    palette.textTertiary, row));
        rowLines->addLayout(first);
        if (!description.isEmpty()) {
            auto* text =
                plainLabel(description, interFont(AppFonts::Weight::regular, 11), palette.textSecondary, row);
            text->setWordWrap(true);
            rowLines->addWidget(text);
        }
        lines->addWidget(row);
    };

    {
        auto [box, lines] = section(QStringLiteral("Skills"), QStringLiteral("contextSkills"));
        if (config.skills.empty())
            emptyText(box, lines, QStringLiteral("None. Add .quorlai/skills/<name>/SKILL.md."));
        for (const ProjectSkill& skill : config.skills)
            itemRow(box, lines, skill.name, skill.origin, skill.description);
    }
    {
        auto [box, lines] = section(QStringLiteral("Agents"), QStringLiteral("contextAgents"));
        if (config.agents.empty())
            emptyText(box, lines, QStringLiteral("None. Add .quorlai/agents/<name>.md."));
        // An agent's description is optional. A missing one becomes an empty string, which
        // itemRow() treats as nothing to show.
        for (const CustomAgent& agent : config.agents)
            itemRow(box, lines, agent.name, agent.origin, agent.description.value_or(QString()));
    }
    {
        auto [box, lines] = section(QStringLiteral("Hooks"), QStringLiteral("contextHooks"));
        if (config.hooks.empty())
            emptyText(box, lines, QStringLiteral("None. Add .quorlai/hooks.json."));
        for (const HookDefinition& hook : config.hooks) {
            auto* row = new QWidget(box);
            row->setObjectName(QStringLiteral("hookRow"));
            auto* rowLines = new QVBoxLayout(row);
            rowLines->setContentsMargins(0, 0, 0, 0);
            rowLines->setSpacing(2);
            auto* first = new QHBoxLayout;
            first->addWidget(
                plainLabel(hook.name, interFont(AppFonts::Weight::medium, 12), palette.textPrimary, row));
            first->addWidget(plainLabel(wireName(hook.event), interFont(AppFonts::Weight::regular, 11),
                                        palette.textSecondary, row));
            first->addStretch(1);
            // Trust is read at the time of the rebuild, so the label changes with the next rebuild
            // and not at the moment trust is given.
            first->addWidget(statusLabel(hookStatus(hook, session.project().projectTrusted()), row));
            rowLines->addLayout(first);
            auto* command = plainLabel(hook.command, monospacedFont(11), palette.textSecondary, row);
            // Lets the user select and copy the command that would run, for instance while
            // deciding whether to trust the project.
            command->setTextInteractionFlags(Qt::TextSelectableByMouse);
            command->setWordWrap(true);
            rowLines->addWidget(command);
            // The user's own hooks get no note, even when programs run outside the sandbox; it
            // concerns commands that come with the project.
            if (hook.origin == ProjectConfigOrigin::project && session.project().programsOutsideSandbox())
                rowLines->addWidget(outsideSandboxNote(row));
            lines->addWidget(row);
        }
    }
    {
        auto [box, lines] = section(QStringLiteral("MCP servers"), QStringLiteral("contextServers"));
        if (config.mcpServers.empty())
            emptyText(box, lines, QStringLiteral("None. Add .quorlai/mcp.json."));
        for (const MCPServerConfig& server : config.mcpServers) {
            // Worked out once for the row, as both the label and the retry button depend on it.
            const Status status =
                serverStatus(server, session.project().mcpStatuses(), session.project().projectTrusted());
            auto* row = new QWidget(box);
            row->setObjectName(QStringLiteral("serverRow"));
            // Ties the row to its server, since all server rows share one object name.
            row->setProperty("server", server.name);
            auto* rowLines = new QVBoxLayout(row);
            rowLines->setContentsMargins(0, 0, 0, 0);
            rowLines->setSpacing(2);
            auto* first = new QHBoxLayout;
            first->addWidget(
                plainLabel(server.name, interFont(AppFonts::Weight::medium, 12), palette.textPrimary, row));
            first->addWidget(plainLabel(originLabel(server.origin), interFont(AppFonts::Weight::regular, 11),
                                        palette.textSecondary, row));
            first->addStretch(1);
            first->addWidget(statusLabel(status, row));
            // Set only for a server whose reported state is failed; one that is running, disabled,
            // untrusted or waiting for the next run has no button.
            if (status.canRetry) {
                auto* retry = new QPushButton(QStringLiteral("Retry"), row);
                retry->setObjectName(QStringLiteral("serverRetry"));
                retry->setFlat(true);
                retry->setAutoDefault(false);
                retry->setFont(interFont(AppFonts::Weight::regular, 12));
                retry->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0; }")
                                         .arg(cssColor(palette.accent)));
                retry->setCursor(Qt::PointingHandCursor);
                // The handler runs after this loop has ended, when the reference to the server may
                // no longer be valid, so it captures a copy of the name. Inside the handler,
                // this->retry is the method; the plain name is the button.
                const QString name = server.name;
                connect(retry, &QPushButton::clicked, this, [this, name] { this->retry(name); });
                first->addWidget(retry, 0, Qt::AlignTop);
            }
            rowLines->addLayout(first);
            auto* target = plainLabel(server.displayTarget(), monospacedFont(11), palette.textSecondary, row);
            target->setTextInteractionFlags(Qt::TextSelectableByMouse);
            target->setWordWrap(true);
            rowLines->addWidget(target);
            // The note needs all four conditions. A server reached by another transport than stdio
            // is not a program started here, and a disabled one does not run, so neither gets it.
            // An enabled stdio server from the user's own configuration goes without it as well.
            if (server.origin == ProjectConfigOrigin::project && !server.disabled &&
                std::holds_alternative<MCPServerConfig::Stdio>(server.transport) &&
                session.project().programsOutsideSandbox())
                rowLines->addWidget(outsideSandboxNote(row));
            lines->addWidget(row);
        }
    }
    // Unlike the sections above, this one is left out entirely when there is nothing to list.
    if (!config.problems.isEmpty()) {
        auto [box, lines] = section(QStringLiteral("Problems"), QStringLiteral("contextProblems"));
        for (const QString& problem : config.problems) {
            auto* row = new QWidget(box);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(4);
            line->addWidget(
                new SymbolView(QStringLiteral("exclamationmark.triangle"), 12, palette.warning, row), 0,
                Qt::AlignTop);
            auto* text = plainLabel(problem, interFont(AppFonts::Weight::regular, 12), palette.warning, row);
            text->setObjectName(QStringLiteral("problemText"));
            text->setWordWrap(true);
            line->addWidget(text, 1);
            lines->addWidget(row);
        }
    }
    // Takes up the height left over in a tall popup. Without it the sections would be spread apart
    // instead of staying together at the top.
    column->addStretch(1);
}

} // namespace quorlai
