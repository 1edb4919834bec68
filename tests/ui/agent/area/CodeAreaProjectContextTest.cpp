/*
 * Checks what the project context popover shows for a project's instructions, skills, agents,
 * hooks and servers, and how trust and the sandbox change it. Most tests write configuration files
 * under the project and the user's home, make a session, reload its configuration and only then
 * build the popover. They read the result back from child widgets found by object name. The last
 * test needs no session: it calls the popover's static functions with values made by hand.
 */
#include "CodeAreaFixture.h"
#include "agent/sandbox/NoSandboxHere.h"
#include "agent/session/ProjectContext.h"
#include "ui/agent/ProjectContextPopover.h"

#include <QAbstractButton>
#include <QLabel>

using namespace quorlai;
using namespace quorlai::test;

namespace {

using Status = ProjectContextPopover::Status;
using Kind = MCPServerStatus::State::Kind;

class CodeAreaProjectContextTest : public CodeAreaTest {
protected:
    // Gives the texts in the order findChildren returns the labels, and the comparisons below
    // depend on that order. No label of that name gives an empty list.
    QStringList texts(QWidget& widget, const QString& name) {
        QStringList list;
        for (QLabel* label : widget.findChildren<QLabel*>(name))
            list << label->text();
        return list;
    }
};

TEST_F(CodeAreaProjectContextTest, AnEmptyConfigurationShowsEverySectionWithItsEmptyText) {
    AgentSession* session = makeSession();
    // The files are read here; the popover is built from the session afterwards.
    run(session->project().reloadProjectConfig());
    ProjectContextPopover popover(*session, [] {});
    EXPECT_FALSE(popover.findChild<QWidget*>(QStringLiteral("projectTrustBanner")));
    EXPECT_FALSE(popover.findChild<QWidget*>(QStringLiteral("contextProblems")));
    EXPECT_FALSE(popover.findChild<QLabel*>(QStringLiteral("instructionBudget")));
    // One text per empty section, in the order instructions, skills, agents, hooks, servers.
    EXPECT_EQ(
        texts(popover, QStringLiteral("contextEmpty")),
        (QStringList{"No AGENTS.md, CLAUDE.md or .quorlai/rules files found.",
                     "None. Add .quorlai/skills/<name>/SKILL.md.", "None. Add .quorlai/agents/<name>.md.",
                     "None. Add .quorlai/hooks.json.", "None. Add .quorlai/mcp.json."}));
}

TEST_F(CodeAreaProjectContextTest, UntrustedProjectShowsTheBannerAndHoldsItsHooksAndServersBack) {
    writeText(project + "/AGENTS.md", "# House rules\nUse tabs.\n");
    // This hook lies in the user's home, the next one in the project, so only the second depends
    // on trust.
    writeText(home + "/hooks.json",
              R"({"hooks": [{"name": "fmt", "event": "PostToolUse", "command": "make fmt"}]})");
    writeText(project + "/.quorlai/hooks.json",
              R"({"hooks": [{"name": "lint", "event": "Stop", "command": "npm run lint"}]})");
    writeText(
        project + "/.quorlai/mcp.json",
        R"({"mcpServers": {"docs": {"command": "npx", "args": ["docs server"]}, "off": {"command": "true", "disabled": true}}})");
    writeText(project + "/.quorlai/skills/release/SKILL.md",
              "---\nname: release\ndescription: Bump the version, tag it and write the notes.\n---\nSteps.");
    // A permissionMode of "yolo" gives the popover something to list among its problems.
    writeText(project + "/.quorlai/agents/broken.md", "---\nname: Broken\npermissionMode: yolo\n---\nGo.");
    AgentSession* session = makeSession();
    run(session->project().reloadProjectConfig());
    ASSERT_TRUE(session->project().needsProjectTrust());

    int reviews = 0;
    // The callback only counts. Clicking the button therefore trusts nothing yet, and the statuses
    // below are still those of an untrusted project.
    auto popover = std::make_unique<ProjectContextPopover>(*session, [&] { ++reviews; });
    ASSERT_TRUE(popover->findChild<QWidget*>(QStringLiteral("projectTrustBanner")));
    popover->findChild<QAbstractButton*>(QStringLiteral("reviewAndTrust"))->click();
    EXPECT_EQ(reviews, 1);
    // The user's hook runs; the project's waits for trust; the disabled server says so either way.
    EXPECT_EQ(texts(*popover, QStringLiteral("contextStatus")),
              (QStringList{"On", "Not trusted", "Not trusted", "Disabled"}));
    EXPECT_FALSE(texts(*popover, QStringLiteral("problemText")).isEmpty());
    // Builds separate popovers for the pictures, so the one above stays open for the trust step.
    shootLightAndDark(QStringLiteral("code-area-project-context"), {420, 460}, [&] {
        return new ProjectContextPopover(
            *session, [] {}, nullptr);
    });

    // The same popover is checked before and after, so it has to follow the change by itself. A
    // banner that was merely hidden would still be found by findChild.
    run(session->project().trustProject());
    ASSERT_TRUE(session->project().projectTrusted());
    EXPECT_FALSE(popover->findChild<QWidget*>(QStringLiteral("projectTrustBanner")));
    // Only the two middle entries change: the project's hook goes to "On" and its server to
    // "Starts on next run". The user's hook and the disabled server read as before.
    EXPECT_EQ(texts(*popover, QStringLiteral("contextStatus")),
              (QStringList{"On", "On", "Starts on next run", "Disabled"}));
}

// Where the sandbox cannot run, the project's hooks and local servers say that they start outside it;
// the user's own, a server reached over HTTP and a disabled one say nothing, nor anything where it runs.
TEST_F(CodeAreaProjectContextTest, ProjectProgramsSayTheyRunOutsideWhereTheSandboxCannotRun) {
    writeText(home + "/hooks.json",
              R"({"hooks": [{"name": "fmt", "event": "PostToolUse", "command": "make fmt"}]})");
    writeText(project + "/.quorlai/hooks.json",
              R"({"hooks": [{"name": "lint", "event": "Stop", "command": "npm run lint"}]})");
    writeText(project + "/.quorlai/mcp.json",
              R"({"mcpServers": {"docs": {"command": "npx", "args": ["docs-server"]},
                                 "web": {"url": "https://mcp.example/docs"},
                                 "off": {"command": "true", "disabled": true}}})");
    // Names each row that carries the note by its object name and its "server" property. A hook
    // row without that property gives "hookRow " with the space kept, while the server docs gives
    // "serverRow docs".
    const auto notedRows = [](QWidget& popover) {
        QStringList rows;
        for (QLabel* note : popover.findChildren<QLabel*>(QStringLiteral("outsideSandboxNote"))) {
            EXPECT_EQ(note->text(),
                      QStringLiteral("Runs outside the sandbox in an empty folder: it sees only "
                                     "the files its command names."));
            QWidget* row = note->parentWidget();
            rows << row->objectName() + u' ' + row->property("server").toString();
        }
        return rows;
    };

    // No reason means the sandbox can run on this machine, and only then can the absence of notes
    // be checked. Elsewhere this half is skipped.
    if (!run(CommandSandbox::unavailableReason(true))) {
        AgentSession* session = makeSession();
        run(session->project().reloadProjectConfig());
        ProjectContextPopover popover(*session, [] {});
        EXPECT_TRUE(notedRows(popover).isEmpty()) << "the sandbox runs here";
    }

    // Stays in force until the test ends, and is set up before the session below is made and reads
    // its configuration.
    const test::NoSandboxHere noSandbox;
    AgentSession* session = makeSession();
    run(session->project().reloadProjectConfig());
    run(session->project().trustProject());
    ASSERT_TRUE(session->project().programsOutsideSandbox());
    ProjectContextPopover popover(*session, [] {});
    popover.resize(420, 460);
    popover.show();
    // Two hooks and three servers are configured, but one of each is noted. The hook entry does
    // not say which hook it is, only that a single one has the note.
    EXPECT_EQ(notedRows(popover), (QStringList{"hookRow ", "serverRow docs"}));
    shootLightAndDark(QStringLiteral("code-area-project-context-outside"), {420, 460}, [&] {
        return new ProjectContextPopover(
            *session, [] {}, nullptr);
    });
}

TEST_F(CodeAreaProjectContextTest, StatusRules) {
    MCPServerConfig server;
    server.name = QStringLiteral("docs");
    server.origin = ProjectConfigOrigin::project;
    // Copied after name and origin are set, so the two servers differ in the disabled flag alone.
    MCPServerConfig disabled = server;
    disabled.disabled = true;
    // Turns each state into an entry of its own for the same server, so two states give two
    // competing entries for docs.
    auto reported = [](std::vector<MCPServerStatus::State> states) {
        std::vector<MCPServerStatus> list;
        for (const auto& state : states)
            list.push_back({QStringLiteral("docs"), ProjectConfigOrigin::project, QString(), state});
        return list;
    };
    struct Case {
        const char* what;
        MCPServerConfig server;
        std::vector<MCPServerStatus> statuses;
        bool trusted;
        Status expected;
    };
    // A reported state comes before trust: the first case is untrusted and still reads "1 tool".
    // With several entries the first counts, so starting followed by running(2) reads "Starting…".
    // Without any entry the configuration decides: disabled, then untrusted, then waiting for the
    // next run. The last flag of the expected status is true just for the failed server, which
    // offers a retry.
    const std::vector<Case> cases{
        {"reported running wins",
         server,
         reported({MCPServerStatus::State::running(1)}),
         false,
         {"1 tool", true, false}},
        {"plural tools",
         server,
         reported({MCPServerStatus::State::running(3)}),
         true,
         {"3 tools", true, false}},
        {"failed offers retry",
         server,
         reported({MCPServerStatus::State::failed("exit 1")}),
         true,
         {"Failed: exit 1", false, true}},
        {"first of two entries",
         server,
         reported({MCPServerStatus::State::starting(), MCPServerStatus::State::running(2)}),
         true,
         {"Starting…", false, false}},
        {"disabled without a status", disabled, {}, true, {"Disabled", false, false}},
        {"untrusted project server", server, {}, false, {"Not trusted", false, false}},
        {"trusted project server", server, {}, true, {"Starts on next run", true, false}},
    };
    for (const Case& c : cases) {
        // Adds the case's description to a failure message, since all cases share one EXPECT.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ProjectContextPopover::serverStatus(c.server, c.statuses, c.trusted), c.expected);
    }
    // Only the ending is compared, so the test does not fix how 1200 bytes are written.
    InstructionFile file;
    file.byteCount = 1200;
    file.inclusion = InstructionFile::Inclusion::truncated;
    EXPECT_TRUE(ProjectContextPopover::sizeText(file).endsWith(QStringLiteral(", truncated")));
    file.inclusion = InstructionFile::Inclusion::skipped;
    EXPECT_TRUE(ProjectContextPopover::sizeText(file).endsWith(QStringLiteral(", skipped")));
}

} // namespace
