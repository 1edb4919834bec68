/*
 * Builds the Code settings tab and keeps its MCP server rows in step with three sources: the user
 * configuration read in the background, the states that sessions report, and the checks started
 * from the rows. A reload replaces m_config, drops stale probes and rebuilds the lower cards,
 * while session signals and checks go through updateStatuses(), which rewrites the rows in place.
 * The safety toggles stay outside this path and write straight to the user defaults. Coroutines
 * hold a QPointer to the view and test it after a wait, since the view may be gone by then.
 */
#include "ui/settings/CodeSettingsView.h"

#include "agent/config/CodeSettingKeys.h"
#include "agent/config/UserConfigFolder.h"
#include "agent/mcp/MCPManager.h"
#include "agent/session/AgentSession.h"
#include "agent/session/CodingSessionStore.h"
#include "agent/session/ProjectContext.h"
#include "agent/tools/CommandSandbox.h"
#include "base/Background.h"
#include "base/Launch.h"
#include "platform/ConfigFileOpener.h"
#include "start/UserDefaults.h"
#include "ui/kit/FlowLayout.h"
#include "ui/kit/FormControls.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/OpenFailureAlert.h"
#include "ui/kit/ShellStyle.h"
#include "ui/kit/SlimScrollBar.h"
#include "ui/kit/StyledButton.h"
#include "ui/kit/SymbolView.h"

#include <QCheckBox>
#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QUuid>
#include <QVBoxLayout>

namespace quorlai {
namespace {

// The colour is fixed at creation, so a label keeps it until the tab or its card is built again.
QLabel* codeTextLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
                      bool wrap = true) {
    QLabel* label = plainTextLabel(text, font, parent);
    setTextColor(label, color);
    label->setWordWrap(wrap);
    return label;
}

QFont monospaced(qreal size) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The size is in pixels and loses its fraction: 12.9 would give 12.
    font.setPixelSize(int(size));
    return font;
}

// The same card for every section: an upper-case title over its content on the secondary fill.
class SectionCard : public RoundedBox {
public:
    SectionCard(const QString& title, QWidget* parent) : RoundedBox(8, parent) {
        const ThemePalette& palette = ThemeManager::currentPalette();
        setFill(palette.backgroundSecondary);
        column = new QVBoxLayout(this);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(8);
        QLabel* heading = codeTextLabel(title.toUpper(), interFont(AppFontWeights::semibold, 11),
                                        palette.textTertiary, this, false);
        // Assistive tools get the title as written, not the upper-case text that is drawn.
        heading->setAccessibleName(title);
        column->addWidget(heading);
    }
    QVBoxLayout* column = nullptr;
};

QLabel* note(const QString& text, QWidget* parent) {
    return codeTextLabel(text, interFont(AppFontWeights::regular, 12),
                         ThemeManager::currentPalette().textTertiary, parent);
}

} // namespace

// The tab is built at once around an empty configuration. The user folder is first read in
// showEvent(), so a settings window whose Code tab is not shown does not start that read.
CodeSettingsView::CodeSettingsView(CodingSessionStore* sessions, ProjectConfigLoader loader,
                                   ThemeManager* theme, QWidget* parent)
    : QWidget(parent), m_sessions(sessions), m_loader(std::move(loader)), m_config(ProjectConfig::empty()) {
    setObjectName(QStringLiteral("codeSettingsView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // With no sideways scrolling, content wider than the viewport would be cut off. That is why
    // the buttons wrap and the server targets ignore their preferred width.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useSlimScrollBar(m_scroll->verticalScrollBar());
    m_scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(m_scroll);
    build();
    // Every colour comes from the palette of the moment: a theme change builds the tab again.
    if (theme)
        connect(theme, &ThemeManager::paletteChanged, this, &CodeSettingsView::build);
    if (m_sessions) {
        connect(m_sessions, &CodingSessionStore::sessionsChanged, this, &CodeSettingsView::watchSessions);
        // The signal covers later changes; the sessions already in the store are connected here.
        watchSessions();
    }
}

// Runs at construction and again on a palette change. The configuration and the probes live
// outside the widgets and the toggles read the user defaults, so server rows, check results and
// switches come back with the same values.
void CodeSettingsView::build() {
    const ThemePalette& palette = ThemeManager::currentPalette();
    QPalette surface = this->palette();
    surface.setColor(QPalette::Window, palette.backgroundPrimary);
    setPalette(surface);
    setAutoFillBackground(true);
    // The rows hold raw pointers into the old content, which setWidget() deletes below, so they
    // are dropped first. With m_configSections empty too, rebuildConfigSections() has no old cards
    // to detach and just fills the new column.
    m_configSections.clear();
    m_serverRows.clear();
    auto* content = new QWidget(m_scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);

    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    header->addWidget(
        codeTextLabel(QStringLiteral("Code"),
                      AppFonts::font(AppFonts::Family::plusJakartaSans, AppFonts::Weight::semibold, 20),
                      palette.textPrimary, content));
    header->addWidget(codeTextLabel(
        QStringLiteral(
            "Files in ~/.quorlai apply to every project: AGENTS.md, rules, skills, agents, hooks and MCP "
            "servers. Project files in <project>/.quorlai load after them, and a project's hooks and MCP "
            "servers stay off until you trust that project."),
        interFont(AppFontWeights::regular, 15), palette.textSecondary, content));
    column->addLayout(header);
    column->addWidget(buildSafetySection(content));

    // The cards that depend on the configuration get a container of their own, so a reload can
    // replace them and leave the safety toggles and the buttons in place.
    auto* sections = new QWidget(content);
    m_sections = new QVBoxLayout(sections);
    m_sections->setContentsMargins(0, 0, 0, 0);
    m_sections->setSpacing(20);
    column->addWidget(sections);

    // The buttons wrap onto a second line in a narrow window rather than widening the tab.
    auto* buttonRow = new QWidget(content);
    auto* buttons = new FlowLayout(buttonRow);
    auto* open = new StyledButton(QStringLiteral("Open mcp.json"), StyledButton::Style::primary, content);
    open->setObjectName(QStringLiteral("openMCPFileButton"));
    auto* reveal = new StyledButton(QStringLiteral("Show ~/.quorlai in File Manager"),
                                    StyledButton::Style::secondary, content);
    reveal->setObjectName(QStringLiteral("revealUserFolderButton"));
    auto* reloadButton = new StyledButton(QStringLiteral("Reload"), StyledButton::Style::secondary, content);
    reloadButton->setObjectName(QStringLiteral("reloadButton"));
    // Without a user folder there is nothing to open or show. Both handlers test for it again,
    // because they are public and can be called without the buttons.
    open->setEnabled(m_loader.userRoot().has_value());
    reveal->setEnabled(m_loader.userRoot().has_value());
    connect(open, &QAbstractButton::clicked, this, &CodeSettingsView::openMCPFile);
    connect(reveal, &QAbstractButton::clicked, this, &CodeSettingsView::revealUserFolder);
    connect(reloadButton, &QAbstractButton::clicked, this, &CodeSettingsView::reload);
    buttons->addWidget(open);
    buttons->addWidget(reveal);
    buttons->addWidget(reloadButton);
    column->addWidget(buttonRow);
    column->addStretch(1);
    // Replaces (and deletes) the content built before.
    m_scroll->setWidget(content);
    // Needs the m_sections made above, and fills it from the m_config at hand without reading the
    // folder again.
    rebuildConfigSections();
}

// MARK: - Command safety

QCheckBox* CodeSettingsView::addToggle(QVBoxLayout* column, const QString& title, const SettingKey<bool>& key,
                                       const QString& objectName) {
    auto* toggle = new QCheckBox(title, column->parentWidget());
    toggle->setObjectName(objectName);
    toggle->setFont(interFont(AppFontWeights::regular, 13));
    setTextColor(toggle, ThemeManager::currentPalette().textPrimary);
    toggle->setChecked(UserDefaults::value(key));
    // Connected after setChecked(), so showing the stored value does not write it back. The key is
    // captured by copy, because the handler runs after this call has returned.
    connect(toggle, &QCheckBox::toggled, this, [key](bool on) { UserDefaults::setValue(key, on); });
    column->addWidget(toggle);
    return toggle;
}

QWidget* CodeSettingsView::buildSafetySection(QWidget* parent) {
    auto* card = new SectionCard(QStringLiteral("Command safety (new sessions)"), parent);
    card->setObjectName(QStringLiteral("commandSafetySection"));
    QVBoxLayout* column = card->column;
    m_sandbox = addToggle(column, QStringLiteral("Sandbox commands (Beta)"), codekeys::sandboxCommands,
                          QStringLiteral("sandboxCommandsToggle"));
    m_sandboxNote = note(QString(), card);
    m_sandboxNote->setObjectName(QStringLiteral("sandboxNote"));
    column->addWidget(m_sandboxNote);
    // Needs m_sandboxNote to be set; showEvent() later refreshes the same label.
    updateSandboxNote();
    column->addWidget(
        note(QStringLiteral("Beta: some toolchains (Xcode, SwiftPM, Maven, Go) need to write outside the "
                            "project and will ask to run unsandboxed."),
             card));
    m_network = addToggle(column, QStringLiteral("Allow network"), codekeys::sandboxAllowNetwork,
                          QStringLiteral("sandboxAllowNetworkToggle"));
    // The toggled signal reports changes, not the starting state, so that is applied by hand.
    // Turning the sandbox off greys out the network toggle but leaves its tick and its stored
    // value alone, so the earlier choice is back when the sandbox is turned on again.
    m_network->setEnabled(m_sandbox->isChecked());
    connect(m_sandbox, &QCheckBox::toggled, m_network, &QWidget::setEnabled);
    addToggle(column, QStringLiteral("Auto-approve read-only commands"), codekeys::assistedApprovals,
              QStringLiteral("assistedApprovalsToggle"));
    column->addWidget(
        note(QStringLiteral("In Auto-accept edits, simple commands such as ls, cat, grep and rg on files "
                            "inside the project run without asking."),
             card));
    addToggle(column, QStringLiteral("Work in a separate branch (worktree)"), codekeys::useWorktree,
              QStringLiteral("useWorktreeToggle"));
    column->addWidget(
        note(QStringLiteral("In a git repository, a new session works on its own branch in a separate "
                            "folder. Apply, merge or open a pull request from the Branch menu. Each "
                            "session can turn this off before its first prompt."),
             card));
    return card;
}

bool CodeSettingsView::bubblewrapAvailable() {
    return CommandSandbox::bubblewrapPath().has_value();
}

QString CodeSettingsView::sandboxNote(bool available) {
    return available
               ? QStringLiteral("Commands and hooks can only write to the project, temp folders and package "
                                "caches. Running a command outside the sandbox asks every time.")
               : QStringLiteral("bubblewrap (bwrap) is not available on this computer, so commands run "
                                "unsandboxed.");
}

// The text depends on whether the tool is found, not on the toggle, so it stays the same while
// sandboxing is switched off.
void CodeSettingsView::updateSandboxNote() {
    m_sandboxNote->setText(sandboxNote(bubblewrapAvailable()));
}

void CodeSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The sandbox tool may have been installed or removed since the tab was last drawn.
    updateSandboxNote();
    // Show events repeat when the widget is hidden and shown again, so the flag limits the
    // automatic read to the first one. Later edits on disk appear after an explicit reload.
    if (!m_appeared) {
        m_appeared = true;
        reload();
    }
}

// MARK: - Loading

void CodeSettingsView::reload() {
    // Starts the coroutine and returns without waiting for it; configChanged tells when a result
    // has been taken over.
    launch(reloadNow());
}

// Reloads may overlap. Say two start as generations 5 and 6: whether 5 ends first or last, it no
// longer equals the current 6 and returns without touching m_config or emitting configChanged.
// Meanwhile m_reloading goes up to 2 and back to 0, so isReloading() stays true until both have
// ended.
QCoro::Task<> CodeSettingsView::reloadNow() {
    QPointer<CodeSettingsView> self(this);
    const quint64 generation = ++m_reloadGeneration;
    ++m_reloading;
    // A project folder that does not exist, so only the user folder contributes; never created.
    const QString project = QDir(QDir::tempPath())
                                .filePath(QStringLiteral("quorlai-settings-") +
                                          QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // The background read works on its own copies of the loader and the path, so it does not reach
    // into a view that may be destroyed in the meantime.
    const ProjectConfigLoader loader = m_loader;
    auto reading = runInBackground([loader, project] { return loader.load(project); });
    ProjectConfig loaded = co_await std::move(reading);
    if (!self)
        co_return;
    // Counted down before the generation test, so that an overtaken reload is counted out as well;
    // otherwise isReloading() would stay true for good.
    --m_reloading;
    if (generation != m_reloadGeneration)
        co_return;
    m_config = std::move(loaded);
    // A check describes the definition it ran; once that definition changed, its result is stale.
    const std::vector<MCPServerConfig> servers = userMCPServers(m_config);
    // The loop header has no increment, because erase() already returns the next entry.
    for (auto it = m_probes.begin(); it != m_probes.end();) {
        const auto same = std::find_if(servers.begin(), servers.end(),
                                       [&](const MCPServerConfig& s) { return s.name == it->first; });
        // A probe is matched by server name and then by definition: a renamed or edited server
        // loses its result, an unchanged one keeps it across the reload. If a check for an erased
        // entry is still running, finishCheck() finds no entry, or one with another serial, and
        // discards the outcome.
        if (same == servers.end() || !(*same == it->second.config))
            it = m_probes.erase(it);
        else
            ++it;
    }
    // Comes after the pruning, because the rebuild reads m_probes for the status texts and would
    // otherwise show a stale result.
    rebuildConfigSections();
    Q_EMIT configChanged();
}

void CodeSettingsView::openMCPFile() {
    if (!m_loader.userRoot())
        return;
    const QString file = UserConfigFolder::ensureMCPFile(*m_loader.userRoot());
    QPointer<CodeSettingsView> self(this);
    // The lambda captures nothing and takes its values as parameters, which a coroutine copies
    // into its own frame. Captures would live in the temporary lambda object and be gone once the
    // coroutine resumes after its first suspension.
    launch([](QPointer<CodeSettingsView> self, QString file) -> QCoro::Task<> {
        const bool opened = co_await ConfigFileOpener::openFile(file);
        // A failure that arrives after the view is gone goes unreported, since the alert is given
        // the view.
        if (!opened && self)
            showOpenFailure(self, QStringLiteral("Couldn't open mcp.json"), QUrl::fromLocalFile(file));
    }(self, file));
}

void CodeSettingsView::revealUserFolder() {
    if (!m_loader.userRoot())
        return;
    UserConfigFolder::ensureFolder(*m_loader.userRoot());
    ConfigFileOpener::revealItem(*m_loader.userRoot());
}

// MARK: - Servers

std::optional<MCPServerStatus::State> CodeSettingsView::probeState(const QString& name) const {
    // None means that no check is on record. A check in progress is on record with the starting
    // state, and both checkServer() and updateStatuses() test for that.
    const auto it = m_probes.find(name);
    if (it == m_probes.end())
        return std::nullopt;
    return it->second.state;
}

// Takes a check from the click to the running test: the row shows the starting state at once and
// finishCheck() fills in the outcome. A disabled server, or one whose check is still starting, is
// ignored, so a second click does not run a second test.
void CodeSettingsView::checkServer(const MCPServerConfig& server) {
    if (server.disabled)
        return;
    const auto current = probeState(server.name);
    if (current && current->kind == MCPServerStatus::State::Kind::starting)
        return;
    // One counter serves all servers, so a serial belongs to a single check. Say check 3 is
    // running when a reload drops its entry, and a new click then stores check 4 under the same
    // name: when 3 ends it meets serial 4 and is discarded.
    const quint64 serial = ++m_probeSerial;
    m_probes[server.name] = Probe{server, MCPServerStatus::State::starting(), serial};
    updateStatuses();
    QPointer<CodeSettingsView> self(this);
    launch(finishCheck(self, server, serial));
}

// Static and with parameters by value, so the coroutine frame owns what it needs and can resume
// after the view, or the row that held the definition, has been destroyed.
QCoro::Task<> CodeSettingsView::finishCheck(QPointer<CodeSettingsView> view, MCPServerConfig config,
                                            quint64 serial) {
    const MCPServerStatus::State state = co_await MCPManager::testServer(config, QDir::homePath());
    if (!view)
        co_return;
    // A reload that changed or dropped the server, or a newer check, has overtaken this one.
    const auto it = view->m_probes.find(config.name);
    if (it == view->m_probes.end() || it->second.serial != serial)
        co_return;
    it->second.state = state;
    view->updateStatuses();
}

std::vector<MCPServerConfig> CodeSettingsView::userMCPServers(const ProjectConfig& config) {
    std::vector<MCPServerConfig> result;
    for (const auto& server : config.mcpServers)
        if (server.origin == ProjectConfigOrigin::user)
            result.push_back(server);
    return result;
}

std::vector<HookDefinition> CodeSettingsView::userHooks(const ProjectConfig& config) {
    std::vector<HookDefinition> result;
    for (const auto& hook : config.hooks)
        if (hook.origin == ProjectConfigOrigin::user)
            result.push_back(hook);
    return result;
}

// The first rule that applies wins: the disabled flag, a session running the server, the last
// check made here, the first session report, and at last "Not started". For example, if one of two
// sessions runs the server while a check is starting, the row reads "Running · " and that
// session's text; if neither runs it, the row shows the check.
QString CodeSettingsView::statusText(const MCPServerConfig& server,
                                     const std::vector<std::vector<MCPServerStatus>>& sessions,
                                     const std::optional<MCPServerStatus::State>& probe) {
    if (server.disabled)
        return QStringLiteral("Disabled");
    // Name and origin both have to match, because a project may define a server of the same name
    // whose state says nothing about the user-level one.
    std::vector<MCPServerStatus::State> matches;
    for (const auto& statuses : sessions)
        for (const auto& status : statuses)
            if (status.name == server.name && status.origin == ProjectConfigOrigin::user)
                matches.push_back(status.state);
    for (const auto& state : matches)
        if (state.kind == MCPServerStatus::State::Kind::running)
            return QStringLiteral("Running · ") + state.displayText();
    if (probe)
        return probe->displayText();
    if (matches.empty())
        return QStringLiteral("Not started");
    // Reports were gathered in session order, so among several states that are not running the
    // first session's is shown.
    return matches.front().displayText();
}

// One inner list per session, in the store's order. Without a store, or once it has been destroyed
// and the QPointer reads null, the result is empty and the rows rest on their flag and probe.
std::vector<std::vector<MCPServerStatus>> CodeSettingsView::sessionStatuses() const {
    std::vector<std::vector<MCPServerStatus>> result;
    if (m_sessions)
        for (const AgentSession* session : m_sessions->sessions())
            result.push_back(session->project().mcpStatuses());
    return result;
}

// Swaps the old connections for ones to the sessions now in the store. Without the disconnect, a
// session that stays open would gain another connection at each change of the list, and one status
// change would run updateStatuses() several times. For a session already destroyed, disconnect()
// merely returns false.
void CodeSettingsView::watchSessions() {
    for (const auto& connection : m_sessionConnections)
        disconnect(connection);
    m_sessionConnections.clear();
    if (m_sessions)
        for (AgentSession* session : m_sessions->sessions())
            m_sessionConnections.push_back(connect(&session->project(), &ProjectContext::mcpStatusesChanged,
                                                   this, &CodeSettingsView::updateStatuses));
    // Opening or closing a session can change a row's text without a status signal from a session.
    updateStatuses();
}

// Writes into the existing labels and buttons, so a status change does not rebuild the rows. The
// session states are collected once and shared by the rows.
void CodeSettingsView::updateStatuses() {
    const auto sessions = sessionStatuses();
    for (ServerRow& row : m_serverRows) {
        const auto probe = probeState(row.config.name);
        const QString text = statusText(row.config, sessions, probe);
        row.status->setText(text);
        row.status->setAccessibleDescription(text);
        // Mirrors the two cases that checkServer() turns away, a disabled server and a check still
        // starting, so the button is not offered where a click would do nothing.
        row.check->setEnabled(!row.config.disabled &&
                              !(probe && probe->kind == MCPServerStatus::State::Kind::starting));
    }
    // Sent on each pass, even if no text has changed, so it means refreshed rather than different.
    Q_EMIT statusesChanged();
}

// MARK: - Configuration sections

QString CodeSettingsView::instructionsSummary(const ProjectConfig& config) {
    const auto count = [](const auto& list) {
        return std::count_if(list.begin(), list.end(),
                             [](const auto& item) { return item.origin == ProjectConfigOrigin::user; });
    };
    const auto files = count(config.instructions.files);
    // Just the first noun adapts to its count: 1 file, 0 skills and 2 agents give "1 instruction
    // file, 0 skills, 2 agents". Each arg() fills the lowest marker left, and as the values are
    // numbers, "s" or nothing, none of them brings in a new marker.
    return QStringLiteral("%1 instruction file%2, %3 skills, %4 agents")
        .arg(files)
        .arg(files == 1 ? QString() : QStringLiteral("s"))
        .arg(count(config.skills))
        .arg(count(config.agents));
}

// Replaces the three cards drawn from m_config. The status labels are created empty and get their
// text from the updateStatuses() call at the end, so the rows must be on record in m_serverRows by
// then.
void CodeSettingsView::rebuildConfigSections() {
    const ThemePalette& palette = ThemeManager::currentPalette();
    for (const QPointer<QWidget>& section : m_configSections) {
        if (!section)
            continue;
        // Losing its parent takes a card out of the layout at once, so old and new cards do not
        // share the column. Deletion waits for the event loop, since an old card may still be
        // handling an event.
        section->hide();
        section->setParent(nullptr);
        section->deleteLater();
    }
    m_configSections.clear();
    // The entries point into the cards just detached; if they stayed, updateStatuses() would later
    // write to deleted labels.
    m_serverRows.clear();
    QWidget* owner = m_sections->parentWidget();

    auto* servers = new SectionCard(QStringLiteral("MCP servers"), owner);
    servers->setObjectName(QStringLiteral("mcpServersSection"));
    const auto userServers = userMCPServers(m_config);
    if (userServers.empty()) {
        QLabel* empty =
            note(QStringLiteral("No user-level MCP servers. Add them to ~/.quorlai/mcp.json under "
                                "\"mcpServers\"."),
                 servers);
        empty->setObjectName(QStringLiteral("mcpServersEmpty"));
        servers->column->addWidget(empty);
    }
    for (const auto& server : userServers) {
        auto* row = new QWidget(servers);
        row->setObjectName(QStringLiteral("mcpServerRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(12);
        auto* names = new QVBoxLayout;
        names->setSpacing(2);
        names->addWidget(
            codeTextLabel(server.name, interFont(AppFontWeights::medium, 13), palette.textPrimary, row));
        QLabel* target = codeTextLabel(server.displayTarget(), monospaced(12), palette.textSecondary, row);
        target->setTextInteractionFlags(Qt::TextSelectableByMouse);
        target->setWordWrap(true);
        // Two lines of text plus 2 pixels: a line spacing of 15 gives a limit of 32. A longer
        // target is cut off instead of stretching the row.
        target->setMaximumHeight(QFontMetrics(target->font()).lineSpacing() * 2 + 2);
        // Ignored lets the label become narrower than a long unbroken path, which would otherwise
        // push the row beyond the viewport.
        target->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        names->addWidget(target);
        line->addLayout(names, 1);
        QLabel* status =
            codeTextLabel(QString(), interFont(AppFontWeights::regular, 12), palette.textSecondary, row);
        status->setObjectName(QStringLiteral("mcpServerStatus"));
        status->setAlignment(Qt::AlignRight | Qt::AlignTop);
        status->setMaximumWidth(220);
        status->setAccessibleName(QStringLiteral("Status of ") + server.name);
        line->addWidget(status, 0, Qt::AlignTop);
        auto* check = new StyledButton(QStringLiteral("Check"), StyledButton::Style::secondary, row);
        check->setObjectName(QStringLiteral("mcpServerCheck"));
        // The buttons share the text "Check", so the server name tells them apart for assistive
        // tools.
        check->setAccessibleDescription(server.name);
        line->addWidget(check, 0, Qt::AlignTop);
        // The handler keeps a copy of the definition its row was built from. A reload that takes
        // over a new configuration rebuilds the rows as well, so a button checks what its row
        // shows.
        connect(check, &QAbstractButton::clicked, this, [this, server] { checkServer(server); });
        servers->column->addWidget(row);
        m_serverRows.push_back(ServerRow{server, status, check});
    }
    m_configSections.push_back(servers);

    auto* hooks = new SectionCard(QStringLiteral("Hooks"), owner);
    hooks->setObjectName(QStringLiteral("hooksSection"));
    const auto userHookList = userHooks(m_config);
    if (userHookList.empty()) {
        QLabel* empty =
            note(QStringLiteral("No user-level hooks. Add them to ~/.quorlai/hooks.json."), hooks);
        empty->setObjectName(QStringLiteral("hooksEmpty"));
        hooks->column->addWidget(empty);
    }
    // Hooks have no live state here, so their rows are not recorded for updateStatuses().
    for (const auto& hook : userHookList) {
        auto* entry = new QWidget(hooks);
        entry->setObjectName(QStringLiteral("hookRow"));
        auto* lines = new QVBoxLayout(entry);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        lines->addWidget(codeTextLabel(hook.name + QStringLiteral(" · ") + wireName(hook.event),
                                       interFont(AppFontWeights::medium, 13), palette.textPrimary, entry));
        QLabel* command = codeTextLabel(hook.command, monospaced(12), palette.textSecondary, entry);
        command->setTextInteractionFlags(Qt::TextSelectableByMouse);
        lines->addWidget(command);
        hooks->column->addWidget(entry);
    }
    m_configSections.push_back(hooks);

    auto* instructions = new SectionCard(QStringLiteral("Instructions, skills and agents"), owner);
    instructions->setObjectName(QStringLiteral("instructionsSection"));
    QLabel* summary = codeTextLabel(instructionsSummary(m_config), interFont(AppFontWeights::regular, 12),
                                    palette.textSecondary, instructions);
    summary->setObjectName(QStringLiteral("instructionsSummary"));
    instructions->column->addWidget(summary);
    // Problems are listed as the configuration holds them, with no filter by origin, unlike the
    // servers, the hooks and the counts above.
    for (const QString& problem : m_config.problems) {
        auto* row = new QWidget(instructions);
        row->setObjectName(QStringLiteral("configProblem"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        line->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle"), 12, palette.warning, row),
                        0, Qt::AlignTop);
        line->addWidget(codeTextLabel(problem, interFont(AppFontWeights::regular, 12), palette.warning, row),
                        1);
        instructions->column->addWidget(row);
    }
    m_configSections.push_back(instructions);

    // The cards enter the column in the order they were built, and m_configSections keeps them for
    // the next rebuild to remove.
    for (QWidget* section : m_configSections)
        m_sections->addWidget(section);
    // This also emits statusesChanged, so on a reload that signal comes before configChanged.
    updateStatuses();
}

} // namespace quorlai
