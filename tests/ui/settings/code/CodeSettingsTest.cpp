/*
 * Tests the Code settings page against a real folder in a temporary home: the tests write
 * configuration files, let the view read them, and compare its rows, labels and stored switches.
 * The view reads the folder when it first appears and again on reload(), and configChanged marks
 * the end of each read, so tests wait for that signal before they look at rows. Opening files is
 * caught by replaceable handlers, which keeps the desktop out of the tests. A table test covers
 * how a server's status text is chosen, and one test runs a real server where it is installed.
 */
#include "agent/config/UserConfigFolder.h"
#include "agent/session/AgentSession.h"
#include "agent/tools/CommandSandbox.h"
#include "platform/ConfigFileOpener.h"
#include "platform/DesktopFiles.h"
#include "start/AppFonts.h"
#include "start/ThemeManager.h"
#include "start/UserDefaults.h"
#include "support/Screenshot.h"
#include "support/Wait.h"
#include "support/mcp/ScriptedServer.h"
#include "ui/settings/CodeSettingsView.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace quorlai::test {
namespace {

using State = MCPServerStatus::State;

// Makes a server of user origin. The origin matters, because a session's server counts only if
// name and origin both match.
MCPServerConfig server(const QString& name, bool disabled = false) {
    return MCPServerConfig{name, MCPServerConfig::Stdio{"node", {"server.js"}, {}}, disabled, ProjectConfigOrigin::user};
}

// Describes a server as a session reports it. The origin is a parameter so that a project server
// can carry the same name as one of the user's.
MCPServerStatus status(const QString& name, State state, ProjectConfigOrigin origin = ProjectConfigOrigin::user) {
    return MCPServerStatus{name, origin, "node server.js", state};
}

// Keeps the nine permission bits and drops the file type: a folder with 040700 gives 0700. The
// struct starts zeroed, so a failed call is reported and then yields 0 rather than a random mode.
mode_t modeOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 0777;
}

// The cases fix an order of precedence: the disabled flag, then a running session, then the last
// check, then the first session that knows the server, and "Not started" if nothing applies.
TEST(CodeSettings, ServerStatusFollowsFlagSessionsAndTheLastCheck) {
    const struct {
        const char* name;
        MCPServerConfig server;
        // One inner list for each session, in the order they are searched.
        std::vector<std::vector<MCPServerStatus>> sessions;
        // The state of the last check, empty if the server was not checked.
        std::optional<State> probe;
        const char* text;
    } cases[] = {
        {"disabled wins over everything", server("a", true), {{status("a", State::running(3))}}, State::running(1),
         "Disabled"},
        {"nothing known", server("a"), {}, std::nullopt, "Not started"},
        {"a running session wins over a failed check", server("a"),
         {{status("a", State::stopped())}, {status("a", State::running(3))}}, State::failed("boom"),
         "Running · 3 tools"},
        {"a check wins over a session that is not running", server("a"), {{status("a", State::stopped())}},
         State::running(1), "1 tool"},
        {"a stopped session without a check", server("a"), {{status("a", State::stopped())}}, std::nullopt,
         "Stopped"},
        {"the first match decides", server("a"),
         {{status("b", State::running(2)), status("a", State::failed("x"))}, {status("a", State::stopped())}},
         std::nullopt, "Failed: x"},
        {"project servers of the same name do not count", server("a"),
         {{status("a", State::running(5), ProjectConfigOrigin::project)}}, std::nullopt, "Not started"},
        {"a check under way", server("a"), {}, State::starting(), "Starting…"},
    };
    // Take the third case: the first session says stopped, the second running with 3 tools, and
    // the check failed. The running session wins over both, giving "Running · 3 tools". In the
    // fourth case no session runs, so the check's running(1) decides and reads "1 tool", in the
    // singular and without "Running".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CodeSettingsView::statusText(c.server, c.sessions, c.probe), c.text);
    }
}

// Gives each test an empty home and a settings file of its own, and records in opened what the
// view asks to open. Tests that only need the switches and buttons use makeView(); those that look
// at rows use shownView().
class CodeSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        UserDefaults::useTemporaryFileForTesting();
        // Returning true tells the view that opening worked, so no failure alert gets in the way
        // of the tests that only look at the recorded calls.
        ConfigFileOpener::setHandlerForTesting([this](ConfigFileOpener::Action action, const QString& path) {
            opened.push_back({action, path});
            return true;
        });
    }
    // Both settings are static and outlive the test. The handler also holds a pointer to this
    // fixture, so leaving it in place would let a later call reach a destroyed object.
    void TearDown() override {
        ConfigFileOpener::setHandlerForTesting({});
        CommandSandbox::setBubblewrapPathForTesting(std::nullopt);
    }

    // Only names the folder. It does not exist until a test writes into it or the view creates it,
    // and some tests depend on that.
    QString root() const { return home.filePath(".quorlai"); }
    // Creates the folders on the way and replaces earlier content. The file is closed when the
    // function returns, so a following reload() reads the whole text.
    void write(const QString& relative, const QByteArray& text) {
        const QString path = root() + "/" + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    // Builds the view without showing it, so the folder has not been read yet and there are no
    // rows to look at.
    std::unique_ptr<CodeSettingsView> makeView() {
        auto view = std::make_unique<CodeSettingsView>(nullptr, ProjectConfigLoader(root()));
        view->resize(720, 900);
        return view;
    }
    // Shows the view, whose first appearance reads the folder, and waits for that read.
    std::unique_ptr<CodeSettingsView> shownView() {
        // The spy exists before show(), so a read that ends during show() or while waiting for the
        // window is counted too. wait() sees only signals that come after it starts, hence the
        // look at count() first.
        auto view = makeView();
        QSignalSpy loaded(view.get(), &CodeSettingsView::configChanged);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        EXPECT_TRUE(loaded.count() > 0 || loaded.wait(10000));
        return view;
    }
    // Gives false if no read ends within ten seconds. The spy is set up before the call for the
    // same reason as in shownView().
    static bool reload(CodeSettingsView& view) {
        QSignalSpy loaded(&view, &CodeSettingsView::configChanged);
        view.reload();
        return loaded.count() > 0 || loaded.wait(10000);
    }
    // Reads the labels anew on each call, as a reload may have replaced the rows. The tests index
    // the result by row.
    static QStringList statuses(CodeSettingsView& view) {
        QStringList result;
        for (QLabel* label : view.findChildren<QLabel*>("mcpServerStatus"))
            result << label->text();
        return result;
    }
    // value() gives null for a row that does not exist, so rows[row] is reached only with a valid
    // index.
    static QAbstractButton* checkButton(CodeSettingsView& view, int row) {
        const auto rows = view.findChildren<QWidget*>("mcpServerRow");
        return rows.value(row) ? rows[row]->findChild<QAbstractButton*>("mcpServerCheck") : nullptr;
    }
    // A missing label gives a text that no expectation matches, so the test fails with a readable
    // message instead of a null pointer.
    static QString label(CodeSettingsView& view, const char* name) {
        auto* l = view.findChild<QLabel*>(name);
        return l ? l->text() : QString("<missing>");
    }

    // Removed from the disk together with the fixture.
    QTemporaryDir home;
    std::vector<std::pair<ConfigFileOpener::Action, QString>> opened;
};

TEST_F(CodeSettingsTest, DefaultsAreStoredAsTheySwitch) {
    CommandSandbox::setBubblewrapPathForTesting(QString());
    auto view = makeView();
    auto* sandbox = view->findChild<QCheckBox*>("sandboxCommandsToggle");
    auto* network = view->findChild<QCheckBox*>("sandboxAllowNetworkToggle");
    auto* assisted = view->findChild<QCheckBox*>("assistedApprovalsToggle");
    auto* worktree = view->findChild<QCheckBox*>("useWorktreeToggle");
    ASSERT_TRUE(sandbox && network && assisted && worktree);
    EXPECT_FALSE(sandbox->isChecked());
    EXPECT_TRUE(network->isChecked());
    // The network switch depends on the sandbox: it shows its value but cannot be changed while
    // the sandbox is off.
    EXPECT_FALSE(network->isEnabled());
    EXPECT_FALSE(assisted->isChecked());
    EXPECT_FALSE(worktree->isChecked());
    // Without bubblewrap the switch still works; only the note changes.
    EXPECT_EQ(label(*view, "sandboxNote"), CodeSettingsView::sandboxNote(false));
    EXPECT_TRUE(sandbox->isEnabled());

    // The order matters, since click() does nothing on a disabled button: the sandbox goes on, the
    // network is flipped, and the sandbox goes off again. That ends with sandbox off, network off
    // and worktree on.
    sandbox->click();
    EXPECT_TRUE(network->isEnabled());
    network->click();
    worktree->click();
    sandbox->click();
    EXPECT_FALSE(network->isEnabled());
    // Stored as false after two clicks, which differs from never having been stored.
    EXPECT_EQ(UserDefaults::value("code.sandboxCommands"), QVariant(false));
    EXPECT_EQ(UserDefaults::value("code.sandboxAllowNetwork"), QVariant(false));
    EXPECT_EQ(UserDefaults::value("code.useWorktree"), QVariant(true));
    // A switch that nobody touched writes no key, so it keeps following the default.
    EXPECT_FALSE(UserDefaults::contains("code.assistedApprovals"));
    // What a new session reads.
    EXPECT_EQ(CommandSandboxSettings::fromUserDefaults(), (CommandSandboxSettings{false, false}));

    CommandSandbox::setBubblewrapPathForTesting(QStringLiteral("/usr/bin/bwrap"));
    // A second view has only the stored settings to go by, so its switches show whether the first
    // one saved them.
    auto again = makeView();
    EXPECT_EQ(again->findChild<QCheckBox*>("sandboxAllowNetworkToggle")->isChecked(), false);
    EXPECT_EQ(again->findChild<QCheckBox*>("useWorktreeToggle")->isChecked(), true);
    EXPECT_EQ(label(*again, "sandboxNote"), CodeSettingsView::sandboxNote(true));
}

// A user who never opened the page and one who flipped every switch there: a new session and its sandbox
// start with what the page shows.
TEST_F(CodeSettingsTest, ThePageAndANewSessionReadTheSameSwitches) {
    // Compares the page, the session defaults and the sandbox settings with one another rather
    // than with fixed values, so it holds for the defaults as well as for flipped switches.
    const auto agree = [](CodeSettingsView& view) {
        const auto checked = [&](const char* name) { return view.findChild<QCheckBox*>(name)->isChecked(); };
        const AgentSession::Defaults session = AgentSession::Defaults::fromUserDefaults();
        EXPECT_EQ(session.sandboxCommands, checked("sandboxCommandsToggle"));
        EXPECT_EQ(session.sandboxAllowNetwork, checked("sandboxAllowNetworkToggle"));
        EXPECT_EQ(session.assistedApprovals, checked("assistedApprovalsToggle"));
        EXPECT_EQ(session.useWorktree, checked("useWorktreeToggle"));
        EXPECT_EQ(CommandSandboxSettings::fromUserDefaults(),
                  (CommandSandboxSettings{session.sandboxCommands, session.sandboxAllowNetwork}));
    };
    {
        SCOPED_TRACE("nothing stored");
        // With a key left from elsewhere, this part would test stored values and not the defaults.
        ASSERT_TRUE(UserDefaults::settings().allKeys().filter("code.").isEmpty());
        auto view = makeView();
        agree(*view);
    }
    auto view = makeView();
    // The sandbox comes first in the list because the network switch can be clicked only while it
    // is on.
    for (const char* name : {"sandboxCommandsToggle", "sandboxAllowNetworkToggle", "assistedApprovalsToggle",
                             "useWorktreeToggle"})
        view->findChild<QCheckBox*>(name)->click();
    SCOPED_TRACE("every switch flipped");
    // Agreement alone would also hold if the clicks had changed nothing; this shows that they were
    // stored.
    EXPECT_TRUE(AgentSession::Defaults::fromUserDefaults().sandboxCommands);
    // Uses a new view, so the comparison is with what was read back and not with the buttons just
    // clicked.
    agree(*makeView());
}

TEST_F(CodeSettingsTest, OpeningTheServerFileCreatesAPrivateTemplateOnce) {
    auto view = makeView();
    // Building the view must not create the folder; only the click below may do that.
    ASSERT_FALSE(QFileInfo::exists(root()));
    view->findChild<QAbstractButton*>("openMCPFileButton")->click();
    const QString file = root() + "/mcp.json";
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, ConfigFileOpener::Action::openFile);
    EXPECT_EQ(opened[0].second, file);
    QFile created(file);
    ASSERT_TRUE(created.open(QIODevice::ReadOnly));
    EXPECT_EQ(created.readAll(), QByteArray("{\n  \"mcpServers\": {\n  }\n}\n"));
    // Folder and file are open to their owner alone, with no rights for group or others.
    EXPECT_EQ(modeOf(root()), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    // No temporary file is left behind.
    EXPECT_EQ(QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"mcp.json"});

    // Stands for the user's own edits. Opening the file a second time must leave them as they are
    // and not write the template over them.
    write("mcp.json", R"({"mcpServers": {"mine": {"command": "x"}}})");
    view->openMCPFile();
    ASSERT_EQ(opened.size(), 2u);
    QFile kept(file);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray(R"({"mcpServers": {"mine": {"command": "x"}}})"));
}

// mcp.json goes to the desktop's handler even when $EDITOR names a program (often a terminal editor
// that cannot run without a terminal), and a handler that refuses it is told on screen with the way to
// its folder.
TEST_F(CodeSettingsTest, TheServerFileOpensWithTheDesktopsHandlerAndAFailureShows) {
    // Takes the fixture's recorder away, so the request goes on to DesktopFiles, where this test
    // listens instead.
    ConfigFileOpener::setHandlerForTesting({});
    // Kept so that both variables can be put back at the end; they belong to the whole process.
    const QByteArray editor = qgetenv("EDITOR");
    const QByteArray visual = qgetenv("VISUAL");
    qputenv("EDITOR", "true");
    qputenv("VISUAL", "true");
    QList<QUrl> handed;
    // The handler holds this by reference, so setting it to true further down changes the answer
    // of the handler already installed.
    bool accepts = false;
    DesktopFiles::setHandlerForTesting([&](const QUrl& url) {
        handed << url;
        return accepts;
    });
    auto view = shownView();
    view->findChild<QAbstractButton*>("openMCPFileButton")->click();
    EXPECT_EQ(handed, QList<QUrl>{QUrl::fromLocalFile(root() + "/mcp.json")});
    // The alert is deleted once it is answered. QPointer turns null at that moment, which the wait
    // below relies on.
    QPointer<QMessageBox> error = view->findChild<QMessageBox*>("openFailureAlert");
    ASSERT_TRUE(error && waitUntil([&] { return error->isVisible(); })) << "a refused open is told";
    EXPECT_TRUE(error->informativeText().contains(root() + "/mcp.json"));
    // "Show in Folder" hands the file to the file manager, or its folder to the desktop.
    handed.clear();
    error->findChild<QAbstractButton*>("openFailureShowFolder")->click();
    // Waits for both effects, the alert gone and something handed over, without depending on which
    // comes first.
    ASSERT_TRUE(waitUntil([&] { return !error && !handed.isEmpty(); })) << "the folder is shown";
    EXPECT_EQ(handed, QList<QUrl>{QUrl::fromLocalFile(root())});
    accepts = true;
    view->findChild<QAbstractButton*>("openMCPFileButton")->click();
    EXPECT_FALSE(view->findChild<QMessageBox*>("openFailureAlert"));
    // The handler refers to local variables of this test, so it must be gone before they are.
    DesktopFiles::setHandlerForTesting({});
    qputenv("EDITOR", editor);
    qputenv("VISUAL", visual);
    // qgetenv() gives an empty value for a variable that is not set, and qputenv() would then
    // leave it set but empty. Removing it restores the unset state.
    if (editor.isEmpty())
        qunsetenv("EDITOR");
    if (visual.isEmpty())
        qunsetenv("VISUAL");
}

TEST_F(CodeSettingsTest, ShowingTheFolderCreatesItEmpty) {
    auto view = makeView();
    view->findChild<QAbstractButton*>("revealUserFolderButton")->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, ConfigFileOpener::Action::revealItem);
    EXPECT_EQ(opened[0].second, root());
    EXPECT_TRUE(QFileInfo(root()).isDir());
    EXPECT_EQ(modeOf(root()), 0700u);
    // Showing the folder writes no template, unlike opening the server file.
    EXPECT_TRUE(QDir(root()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    // An existing folder keeps its mode.
    ASSERT_EQ(::chmod(QFile::encodeName(root()).constData(), 0750), 0);
    // 0750 differs from the 0700 given on creation, so a mode that was set again would show up
    // here.
    EXPECT_TRUE(UserConfigFolder::ensureFolder(root()));
    EXPECT_EQ(modeOf(root()), 0750u);
}

TEST_F(CodeSettingsTest, SectionsListOnlyWhatTheUserFolderHolds) {
    // zeta stands first in the file, yet alpha has the first row below: rows are sorted by name,
    // which is why "Disabled" comes before "Not started".
    write("mcp.json", R"({"mcpServers": {"zeta": {"command": "node", "args": ["z.js", "two words"]},
                                         "alpha": {"url": "https://mcp.example/x", "disabled": true}}})");
    write("hooks.json", R"({"hooks": [{"event": "PreToolUse", "command": "echo <b>hi</b>", "name": "guard"}]})");
    write("AGENTS.md", "be kind");
    write("skills/s/SKILL.md", "---\ndescription: d\n---\nbody");
    write("agents/reviewer.md", "---\ndescription: Reviews\n---\nbody");
    auto view = shownView();

    const auto rows = view->findChildren<QWidget*>("mcpServerRow");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(statuses(*view), (QStringList{"Disabled", "Not started"}));
    EXPECT_FALSE(checkButton(*view, 0)->isEnabled());
    EXPECT_TRUE(checkButton(*view, 1)->isEnabled());
    QStringList zeta;
    for (QLabel* l : rows[1]->findChildren<QLabel*>())
        zeta << l->text();
    // The argument with a space is quoted, so it can be told apart from two separate arguments.
    EXPECT_TRUE(zeta.contains("node z.js 'two words'"));
    EXPECT_EQ(rows[1]->findChild<QLabel*>("mcpServerStatus")->accessibleName(), "Status of zeta");

    const auto hooks = view->findChildren<QWidget*>("hookRow");
    ASSERT_EQ(hooks.size(), 1);
    QStringList hookTexts;
    for (QLabel* l : hooks[0]->findChildren<QLabel*>()) {
        hookTexts << l->text();
        // The command contains tags. As plain text they show as typed; read as rich text, <b>
        // would vanish and turn "hi" bold.
        EXPECT_EQ(l->textFormat(), Qt::PlainText);
    }
    EXPECT_EQ(hookTexts, (QStringList{"guard · PreToolUse", "echo <b>hi</b>"}));
    // One each from AGENTS.md, the folder skills/s and agents/reviewer.md.
    EXPECT_EQ(label(*view, "instructionsSummary"), "1 instruction file, 1 skills, 1 agents");
    EXPECT_TRUE(view->findChildren<QWidget*>("configProblem").isEmpty());

    // Edits outside the app show after a reload; a broken file lists no servers and says why.
    write("mcp.json", "{ not json");
    QFile::remove(root() + "/hooks.json");
    QFile::remove(root() + "/AGENTS.md");
    QDir(root() + "/skills").removeRecursively();
    QDir(root() + "/agents").removeRecursively();
    // The files have changed but the view has not read them again, so both old rows are still
    // there.
    ASSERT_EQ(view->findChildren<QWidget*>("mcpServerRow").size(), 2);
    ASSERT_TRUE(reload(*view));
    EXPECT_TRUE(view->findChildren<QWidget*>("mcpServerRow").isEmpty());
    EXPECT_TRUE(view->findChild<QLabel*>("mcpServersEmpty"));
    EXPECT_TRUE(view->findChild<QLabel*>("hooksEmpty"));
    EXPECT_EQ(label(*view, "instructionsSummary"), "0 instruction files, 0 skills, 0 agents");
    // Only the broken mcp.json counts as a problem; files and folders that are simply absent do
    // not.
    EXPECT_EQ(view->findChildren<QWidget*>("configProblem").size(), 1);
    // The throw-away project folder is never made.
    EXPECT_TRUE(QDir(QDir::tempPath()).entryList({"quorlai-settings-*"}).isEmpty());
}

TEST_F(CodeSettingsTest, CheckingAServerRunsItAndAChangedDefinitionForgetsTheResult) {
    const QString everything = referenceServerPath();
    // Without the server there is nothing to run, so the test counts as skipped and not as failed.
    if (!QFileInfo::exists(everything))
        GTEST_SKIP() << "the MCP reference server from npm is not installed";
    // Builds the file with room for extra keys in the first server, so a test can change that
    // definition and leave "broken" alone. One arg() call fills the three places together, so a
    // percent sign in a path is not taken for another place.
    const auto config = [&](const char* extra) {
        return QStringLiteral(R"({"mcpServers": {"everything": {"command": "node", "args": ["%1", "stdio"]%2},
                                                "broken": {"command": "%3/missing-program"}}})")
            .arg(everything, QString::fromLatin1(extra), home.path())
            .toUtf8();
    };
    write("mcp.json", config(""));
    auto view = shownView();
    ASSERT_EQ(view->findChildren<QWidget*>("mcpServerRow").size(), 2);
    // Rows come in name order: broken, everything.
    EXPECT_EQ(statuses(*view), (QStringList{"Not started", "Not started"}));

    QAbstractButton* check = checkButton(*view, 1);
    check->click();
    // Read directly after the click, without handling events: the row changes at once and its
    // button stays off until the check ends.
    EXPECT_EQ(statuses(*view)[1], "Starting…");
    EXPECT_FALSE(check->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return statuses(*view)[1] != "Starting…"; }, 60000));
    EXPECT_TRUE(statuses(*view)[1].endsWith(" tools")) << statuses(*view)[1].toStdString();
    EXPECT_TRUE(check->isEnabled());
    // Kept for comparison, as the number of tools depends on the installed server and is not fixed
    // here.
    const QString tools = statuses(*view)[1];

    checkButton(*view, 0)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return statuses(*view)[0] != "Starting…"; }, 60000));
    EXPECT_TRUE(statuses(*view)[0].startsWith("Failed: ")) << statuses(*view)[0].toStdString();

    // An unchanged definition keeps its result across a reload; a changed one is checked afresh.
    ASSERT_TRUE(reload(*view));
    EXPECT_EQ(statuses(*view)[1], tools);
    // Adds an environment variable to "everything" only. Its result is dropped by the reload,
    // while "broken" keeps its failure because its definition is the same.
    write("mcp.json", config(R"(, "env": {"CHANGED": "1"})"));
    ASSERT_TRUE(reload(*view));
    EXPECT_EQ(statuses(*view)[1], "Not started");
    EXPECT_TRUE(statuses(*view)[0].startsWith("Failed: "));

    // A check that a reload overtakes is dropped; the newer check's result stands.
    checkButton(*view, 1)->click();
    // Changes the definition while the check started just above is still running, so that check
    // belongs to a definition that no longer applies.
    write("mcp.json", config(R"(, "env": {"CHANGED": "2"})"));
    ASSERT_TRUE(reload(*view));
    EXPECT_EQ(statuses(*view)[1], "Not started");
    // The dropped check must not keep the button off, or the server could not be checked again.
    ASSERT_TRUE(checkButton(*view, 1)->isEnabled());
    // Looks the button up again instead of using check, since the reloads may have replaced the
    // row.
    checkButton(*view, 1)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return statuses(*view)[1] != "Starting…"; }, 60000));
    EXPECT_EQ(statuses(*view)[1], tools);
}

TEST_F(CodeSettingsTest, Screenshots) {
    AppFonts::registerBundledFonts();
    // Fixes the path so that the sandbox note in the picture does not depend on the machine.
    CommandSandbox::setBubblewrapPathForTesting(QStringLiteral("/usr/bin/bwrap"));
    write("mcp.json", R"({"mcpServers": {"github": {"command": "npx", "args": ["-y", "@modelcontextprotocol/server-github"]},
                                         "docs": {"url": "https://mcp.example.com/docs"},
                                         "old": {"command": "legacy-server", "disabled": true}}})");
    write("hooks.json", R"({"hooks": [{"event": "PostToolUse", "command": "prettier --write .", "name": "format"}]})");
    write("AGENTS.md", "Use two spaces.");
    write("skills/broken/SKILL.md", "no front matter");
    for (const bool dark : {false, true}) {
        // The function answers whether the system is dark, and the system theme follows it, so
        // both looks are drawn whatever the desktop uses. The view is declared after the manager
        // and so is destroyed before it.
        ThemeManager theme([dark] { return dark; });
        theme.setTheme(AppTheme::system);
        auto view = shownView();
        // Taller than the 900 of makeView(), so that more of the page fits into the picture.
        view->resize(720, 1240);
        QCoreApplication::processEvents();
        saveScreenshot(*view, QStringLiteral("code-settings-") + (dark ? "dark" : "light"));
    }
}

} // namespace
} // namespace quorlai::test
