#include "agent/config/ProjectConfigLoader.h"

#include "agent/config/ConfigTestSupport.h"
#include "agent/config/ProjectTrustStore.h"
#include "base/Text.h"

#include <QTemporaryDir>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quorlai;
using quorlai::test::makeLink;
using quorlai::test::writeFile;

namespace {

using Inclusion = InstructionFile::Inclusion;

// A user configuration folder and a project folder side by side in one temporary folder.
class LoaderFixture : public ::testing::Test {
protected:
    QString path(const char* relative) const { return m_dir.path() + u'/' + QString::fromUtf8(relative); }
    QString user() const { return path("home/.quorlai"); }
    QString project() const { return path("project"); }
    void write(const char* relative, const QByteArray& bytes) const { writeFile(path(relative), bytes); }
    ProjectConfigLoader loader() const { return ProjectConfigLoader(user()); }

    void SetUp() override {
        QDir().mkpath(user());
        QDir().mkpath(project());
    }

    QTemporaryDir m_dir;
};

QStringList sources(const InstructionSet& set) {
    QStringList result;
    for (const InstructionFile& file : set.files)
        result.append(file.source);
    return result;
}

template <typename Item> QStringList names(const std::vector<Item>& items) {
    QStringList result;
    for (const Item& item : items)
        result.append(item.name + u'@' + textValue(item.origin));
    return result;
}

InstructionFile textFile(QString text) {
    InstructionFile file;
    file.fullText = std::move(text);
    return file;
}

TEST_F(LoaderFixture, InstructionCandidatesInOrder) {
    write("home/.quorlai/AGENTS.md", "user agents");
    write("home/.quorlai/rules/b.md", "---\ndescription: Bee\n---\nbee rule");
    write("home/.quorlai/rules/B.md", "Big B");
    write("project/CLAUDE.md", "claude");
    write("project/AGENTS.md", "---\nname: x\n---\n");
    write("project/.quorlai/rules/notes.MD", "notes");
    write("project/.quorlai/rules/.hidden.md", "hidden");
    write("project/.quorlai/rules/x.md/inner.md", "inside a folder");
    write("project/.quorlai/rules/only-front.md", "---\ndescription: d\n---\n\n  \n");
    write("project/.quorlai/rules/blank.md", " \n\t\n");
    write("project/.quorlai/rules/bad.md", "caf\xe9 \xff");
    makeLink(path("missing-target.md"), path("project/.quorlai/rules/dangling.md"));

    QStringList problems;
    const InstructionSet set = loader().loadInstructions(project(), problems);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
    EXPECT_EQ(sources(set),
              (QStringList{QStringLiteral("~/.quorlai/AGENTS.md"), QStringLiteral("~/.quorlai/rules/B.md"),
                           QStringLiteral("~/.quorlai/rules/b.md"), QStringLiteral("AGENTS.md"),
                           QStringLiteral("CLAUDE.md"), QStringLiteral(".quorlai/rules/bad.md"),
                           QStringLiteral(".quorlai/rules/notes.MD")}));
    const InstructionFile& rule = set.files[2];
    EXPECT_EQ(rule.origin, ProjectConfigOrigin::user);
    EXPECT_EQ(rule.description, QStringLiteral("Bee"));
    EXPECT_EQ(rule.fullText, QStringLiteral("bee rule"));
    EXPECT_EQ(rule.byteCount, 33);
    EXPECT_EQ(rule.url, path("home/.quorlai/rules/b.md"));
    // AGENTS.md is not a rules file: its front matter is ordinary text.
    EXPECT_EQ(set.files[3].fullText, QStringLiteral("---\nname: x\n---\n"));
    EXPECT_EQ(set.files[3].description, std::nullopt);
    EXPECT_EQ(set.files[5].fullText, QString::fromUtf8("caf\xef\xbf\xbd \xef\xbf\xbd"));
    EXPECT_EQ(set.files[5].byteCount, 6);
    for (const InstructionFile& file : set.files)
        EXPECT_EQ(file.inclusion, Inclusion::full);

    // Without a user root only the project's files are candidates, in the same order.
    const InstructionSet projectOnly = ProjectConfigLoader().loadInstructions(project(), problems);
    EXPECT_EQ(sources(projectOnly), sources(set).mid(3));
}

// A huge instruction file costs only what its budget can hold, cut at a character boundary.
TEST_F(LoaderFixture, InstructionFileIsReadOnlyUpToItsBudget) {
    const QByteArray huge = QByteArray("\xc3\xa9").repeated(ProjectConfigLoader::kInstructionBudget * 8);
    write("project/AGENTS.md", huge);
    QStringList problems;
    const InstructionSet set = loader().loadInstructions(project(), problems);
    ASSERT_EQ(set.files.size(), 1u);
    const InstructionFile& file = set.files[0];
    EXPECT_LE(file.byteCount, ProjectConfigLoader::kInstructionBudget * 8);
    EXPECT_EQ(file.inclusion, InstructionFile::Inclusion::truncated);
    EXPECT_EQ(file.includedText, QString(ProjectConfigLoader::kInstructionBudget, QChar(0xE9)));
    EXPECT_FALSE(file.fullText.contains(QChar(0xFFFD)));
}

// A project's agent cannot switch an untrusted project to fullAuto; the user's own agents can.
TEST(CustomAgentPermission, FullAutoWaitsForTrust) {
    CustomAgent agent;
    agent.permissionMode = AgentPermissionMode::fullAuto;
    agent.origin = ProjectConfigOrigin::project;
    EXPECT_EQ(agent.effectivePermissionMode(false), std::nullopt);
    EXPECT_EQ(agent.effectivePermissionMode(true), AgentPermissionMode::fullAuto);
    agent.origin = ProjectConfigOrigin::user;
    EXPECT_EQ(agent.effectivePermissionMode(false), AgentPermissionMode::fullAuto);
    agent.origin = ProjectConfigOrigin::project;
    agent.permissionMode = AgentPermissionMode::ask;
    EXPECT_EQ(agent.effectivePermissionMode(false), AgentPermissionMode::ask);
}

TEST_F(LoaderFixture, InstructionContainmentFollowsLinks) {
    QTemporaryDir outside;
    writeFile(outside.path() + QStringLiteral("/AGENTS.md"), "outside");
    makeLink(outside.path() + QStringLiteral("/AGENTS.md"), path("project/AGENTS.md"));
    write("project/docs/claude.md", "inside");
    makeLink(path("project/docs/claude.md"), path("project/CLAUDE.md"));
    makeLink(outside.path() + QStringLiteral("/AGENTS.md"), path("home/.quorlai/rules/r.md"));
    // Links to folders count as folders and are left out without a problem.
    makeLink(project(), path("project/.quorlai/rules/self.md"));
    QDir().mkpath(path("project/.quorlai/rules/folder.md"));

    QStringList problems;
    const InstructionSet set = loader().loadInstructions(project(), problems);
    EXPECT_EQ(problems,
              (QStringList{QStringLiteral("Skipped ~/.quorlai/rules/r.md: it points outside ~/.quorlai"),
                           QStringLiteral("Skipped AGENTS.md: it points outside the project")}));
    ASSERT_EQ(sources(set), QStringList{QStringLiteral("CLAUDE.md")});
    EXPECT_EQ(set.files[0].url, path("project/CLAUDE.md"));
    EXPECT_EQ(set.files[0].fullText, QStringLiteral("inside"));
}

// A sandboxed command flips the rules folder between the project's own and a link to a folder outside that
// holds a file of the same name: what was found inside is read, or nothing, never the file outside (it
// would go to the model with the instructions).
TEST_F(LoaderFixture, InstructionsRacingAFlippedLinkNeverReadWhatItLeadsTo) {
    QTemporaryDir outside;
    writeFile(outside.path() + QStringLiteral("/r.md"), "SECRET");
    write("project/.quorlai/rules/r.md", "inside rule");
    makeLink(outside.path(), path("project/.quorlai/.swap"));
    const QByteArray folder = QFile::encodeName(path("project/.quorlai/rules"));
    const QByteArray link = QFile::encodeName(path("project/.quorlai/.swap"));
    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        while (!stop.load())
            ::renameat2(AT_FDCWD, folder.constData(), AT_FDCWD, link.constData(), RENAME_EXCHANGE);
    });
    int read = 0;
    bool leaked = false;
    for (int round = 0; round < 400 && !leaked; ++round) {
        QStringList problems;
        for (const InstructionFile& file : loader().loadInstructions(project(), problems).files) {
            leaked = leaked || file.fullText.contains(QStringLiteral("SECRET"));
            read += file.fullText == QStringLiteral("inside rule") ? 1 : 0;
        }
    }
    stop.store(true);
    flipper.join();
    EXPECT_FALSE(leaked);
    EXPECT_GT(read, 0);
}

TEST(InstructionBudget, SharesCharactersInOrder) {
    const QString fifty(50000, u'a');
    struct Case {
        const char* name;
        std::vector<QString> texts;
        qsizetype budget;
        std::vector<std::pair<Inclusion, qsizetype>> expected; // inclusion, included graphemes
    };
    // "é" as e + combining acute and a family emoji are one character each.
    const QString accented = QString::fromUtf8("e\xcc\x81");
    const QString family =
        QString::fromUtf8("\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7");
    const std::vector<Case> cases = {
        {"two halves",
         {fifty, fifty, QStringLiteral("x")},
         80000,
         {{Inclusion::full, 50000}, {Inclusion::truncated, 30000}, {Inclusion::skipped, 0}}},
        {"exact fit",
         {QString(80000, u'a'), QStringLiteral("x")},
         80000,
         {{Inclusion::full, 80000}, {Inclusion::skipped, 0}}},
        {"later fitting file",
         {QStringLiteral("abcd"), QStringLiteral("abcdef"), QStringLiteral("a")},
         8,
         {{Inclusion::full, 4}, {Inclusion::truncated, 4}, {Inclusion::skipped, 0}}},
        {"clusters", {accented.repeated(3) + family.repeated(3)}, 4, {{Inclusion::truncated, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<InstructionFile> files;
        for (const QString& text : c.texts)
            files.push_back(textFile(text));
        const std::vector<InstructionFile> result =
            ProjectConfigLoader::applyInstructionBudget(files, c.budget);
        ASSERT_EQ(result.size(), c.expected.size());
        for (size_t i = 0; i < result.size(); ++i) {
            EXPECT_EQ(result[i].inclusion, c.expected[i].first) << i;
            EXPECT_EQ(text::graphemeCount(result[i].includedText), c.expected[i].second) << i;
            EXPECT_TRUE(result[i].fullText.startsWith(result[i].includedText));
            EXPECT_EQ(result[i].fullText, files[i].fullText);
        }
    }
    const auto clusters =
        ProjectConfigLoader::applyInstructionBudget({textFile(accented.repeated(3) + family)}, 4);
    EXPECT_EQ(clusters[0].includedText, accented.repeated(3) + family);
    EXPECT_EQ(clusters[0].inclusion, Inclusion::full);
}

TEST_F(LoaderFixture, SkillsAndAgents) {
    write("project/.quorlai/skills/b/SKILL.md", "---\nname: bee\ndescription: Bee\n---\n\nBody\n\n");
    write("project/.quorlai/skills/A/SKILL.md", "no front matter");
    write("project/.quorlai/skills/a/SKILL.md", "---\ndescription: [WIP] x\n---\n");
    write("project/.quorlai/skills/.private/SKILL.md", "---\ndescription: d\n---\n");
    write("project/.quorlai/skills/empty/notes.md", "no skill file");
    write("project/.quorlai/skills/plain.md", "a file");
    write("project/shared/skill/SKILL.md", "---\ndescription: linked\n---\n");
    makeLink(path("project/shared/skill"), path("project/.quorlai/skills/linked"));
    QTemporaryDir outside;
    writeFile(outside.path() + QStringLiteral("/x/SKILL.md"), "---\ndescription: far\n---\n");
    makeLink(outside.path() + QStringLiteral("/x"), path("project/.quorlai/skills/far"));

    write("project/.quorlai/agents/Reviewer.MD", "---\ndescription: Reviews\nmodel: m1\npermissionMode: "
                                                 "'fullAuto'\ntools: Read, Grep\n---\n\n\n  Review.\n\n");
    write("project/.quorlai/agents/a.md",
          "---\nname: Strict\npermissionMode: FullAuto\ntools: [Read, Grep]\n---\nx");
    write("project/.quorlai/agents/b.md", "---\ntools:\n---\nx");
    write("project/.quorlai/agents/notes.txt", "not an agent");
    QDir().mkpath(path("project/.quorlai/agents/x.md"));

    QStringList problems;
    const ProjectConfigLoader configLoader = loader();
    const std::vector<ProjectSkill> skills =
        configLoader.loadSkills(path("project/.quorlai"), ProjectConfigOrigin::project, project(), problems);
    const std::vector<CustomAgent> agents =
        configLoader.loadAgents(path("project/.quorlai"), ProjectConfigOrigin::project, project(), problems);
    EXPECT_EQ(
        problems,
        (QStringList{QStringLiteral(".quorlai/skills/A/SKILL.md: missing description"),
                     QStringLiteral(".quorlai/skills/a/SKILL.md: missing description"),
                     QStringLiteral("Skipped .quorlai/skills/far/SKILL.md: it points outside the project"),
                     QStringLiteral(".quorlai/agents/a.md: unknown permissionMode \"FullAuto\"")}));

    ASSERT_EQ(names(skills), (QStringList{QStringLiteral("A@project"), QStringLiteral("a@project"),
                                          QStringLiteral("bee@project"), QStringLiteral("linked@project")}));
    EXPECT_EQ(skills[0].description, QStringLiteral("(no description)"));
    EXPECT_EQ(skills[0].body, QStringLiteral("no front matter"));
    EXPECT_EQ(skills[2].body, QStringLiteral("Body\n\n"));
    EXPECT_EQ(skills[3].folder, QFileInfo(path("project/shared/skill")).canonicalFilePath());

    ASSERT_EQ(names(agents), (QStringList{QStringLiteral("Reviewer@project"),
                                          QStringLiteral("Strict@project"), QStringLiteral("b@project")}));
    EXPECT_EQ(agents[0].permissionMode, AgentPermissionMode::fullAuto);
    EXPECT_EQ(agents[0].description, QStringLiteral("Reviews"));
    EXPECT_EQ(agents[0].model, QStringLiteral("m1"));
    EXPECT_EQ(agents[0].tools, (QStringList{QStringLiteral("Read"), QStringLiteral("Grep")}));
    EXPECT_EQ(agents[0].body, QStringLiteral("Review."));
    EXPECT_EQ(agents[0].url, path("project/.quorlai/agents/Reviewer.MD"));
    EXPECT_EQ(agents[1].permissionMode, std::nullopt);
    EXPECT_EQ(agents[1].tools, agents[0].tools);
    EXPECT_EQ(agents[2].tools, QStringList());
    EXPECT_EQ(agents[2].description, std::nullopt);
}

TEST_F(LoaderFixture, LinkedConfigFolderOutsideTheProjectIsRefused) {
    QTemporaryDir outside;
    writeFile(outside.path() + QStringLiteral("/skills/s/SKILL.md"), "---\ndescription: d\n---\n");
    writeFile(outside.path() + QStringLiteral("/agents/g.md"), "agent");
    writeFile(outside.path() + QStringLiteral("/hooks.json"),
              R"({"hooks": [{"event": "Stop", "command": "x"}]})");
    makeLink(outside.path(), path("project/.quorlai"));
    write("home/.quorlai/skills/u/SKILL.md", "---\ndescription: d\n---\n");
    makeLink(outside.path() + QStringLiteral("/skills/s"), path("home/.quorlai/skills/v"));

    const ProjectConfig config = loader().load(project());
    EXPECT_EQ(
        config.problems,
        (QStringList{QStringLiteral("Skipped ~/.quorlai/skills/v/SKILL.md: it points outside ~/.quorlai"),
                     QStringLiteral("Skipped .quorlai/skills/s/SKILL.md: it points outside the project"),
                     QStringLiteral("Skipped .quorlai/agents/g.md: it points outside the project")}));
    EXPECT_EQ(names(config.skills), QStringList{QStringLiteral("u@user")});
    // hooks.json is not checked for containment: the linked folder's hooks load (and need trust).
    EXPECT_EQ(names(config.hooks), QStringList{QStringLiteral("Stop hook 1@project")});
}

TEST_F(LoaderFixture, ProjectItemsReplaceUserItemsInPlace) {
    for (const char* name : {"home/.quorlai/skills/alpha/SKILL.md", "home/.quorlai/skills/review/SKILL.md",
                             "home/.quorlai/skills/zulu/SKILL.md", "project/.quorlai/skills/extra/SKILL.md",
                             "project/.quorlai/skills/review/SKILL.md"})
        write(name, "---\ndescription: d\n---\n");
    write("home/.quorlai/agents/g.md", "user agent");
    write("project/.quorlai/agents/g.md", "project agent");
    write("home/.quorlai/hooks.json", R"({"hooks": [{"event": "Stop", "command": "x", "name": "lint"}]})");
    write("project/.quorlai/hooks.json", R"({"hooks": [{"event": "Stop", "command": "x", "name": "lint"}]})");
    write("home/.quorlai/mcp.json", R"({"mcpServers": {"a": {"url": "u"}, "shared": {"url": "user"}}})");
    write("project/.quorlai/mcp.json",
          R"({"mcpServers": {"shared": {"command": "project"}, "b": {"url": "v"}}})");
    write("home/.quorlai/rules/x.md", "not json");
    write("home/.quorlai/skills/bad/SKILL.md", "no description");

    const ProjectConfig config = loader().load(project());
    EXPECT_EQ(names(config.skills),
              (QStringList{QStringLiteral("alpha@user"), QStringLiteral("bad@user"),
                           QStringLiteral("review@project"), QStringLiteral("zulu@user"),
                           QStringLiteral("extra@project")}));
    EXPECT_EQ(names(config.agents), QStringList{QStringLiteral("g@project")});
    EXPECT_EQ(config.agents[0].body, QStringLiteral("project agent"));
    EXPECT_EQ(names(config.hooks),
              (QStringList{QStringLiteral("lint@user"), QStringLiteral("lint@project")}));
    EXPECT_EQ(names(config.mcpServers),
              (QStringList{QStringLiteral("a@user"), QStringLiteral("shared@project"),
                           QStringLiteral("b@project")}));
    EXPECT_EQ(config.problems,
              QStringList{QStringLiteral("~/.quorlai/skills/bad/SKILL.md: missing description")});
    EXPECT_EQ(
        config.projectFingerprint,
        ProjectTrustStore::fingerprint(ProjectConfigLoader::readFile(path("project/.quorlai/hooks.json")),
                                       ProjectConfigLoader::readFile(path("project/.quorlai/mcp.json"))));
    EXPECT_EQ(config, loader().load(project() + u'/'));
}

TEST_F(LoaderFixture, ProjectWithoutConfigFolder) {
    write("home/.quorlai/skills/s/SKILL.md", "---\ndescription: d\n---\n");
    write("home/.quorlai/hooks.json", R"({"hooks": [{"event": "Stop", "command": "x"}]})");
    write("project/AGENTS.md", "agents");
    write("home/.quorlai/AGENTS.md", "mine");

    const ProjectConfig config = loader().load(project());
    EXPECT_EQ(sources(config.instructions),
              (QStringList{QStringLiteral("~/.quorlai/AGENTS.md"), QStringLiteral("AGENTS.md")}));
    EXPECT_EQ(names(config.skills), QStringList{QStringLiteral("s@user")});
    EXPECT_TRUE(config.projectHooks().empty());
    EXPECT_EQ(config.projectFingerprint, ProjectConfig::empty().projectFingerprint);

    // The settings screen's load of a folder that does not exist shows the user's items only.
    const ProjectConfig settings = loader().load(path("never-created"));
    EXPECT_EQ(sources(settings.instructions), QStringList{QStringLiteral("~/.quorlai/AGENTS.md")});
    EXPECT_EQ(names(settings.hooks), QStringList{QStringLiteral("Stop hook 1@user")});
    EXPECT_EQ(settings.projectFingerprint, ProjectConfig::empty().projectFingerprint);
}

TEST_F(LoaderFixture, HomeFolderAsProjectReadsOneFolderTwice) {
    write("home/.quorlai/skills/s/SKILL.md", "---\ndescription: d\n---\n");
    write("home/.quorlai/agents/g.md", "agent");
    write("home/.quorlai/rules/r.md", "rule");
    write("home/.quorlai/hooks.json", R"({"hooks": [{"event": "Stop", "command": "x"}]})");
    write("home/.quorlai/mcp.json", R"({"mcpServers": {"m": {"url": "u"}}})");

    const ProjectConfig config = loader().load(path("home"));
    EXPECT_TRUE(config.problems.isEmpty()) << config.problems.join(u'\n').toStdString();
    EXPECT_EQ(sources(config.instructions),
              (QStringList{QStringLiteral("~/.quorlai/rules/r.md"), QStringLiteral(".quorlai/rules/r.md")}));
    EXPECT_EQ(names(config.skills), QStringList{QStringLiteral("s@project")});
    EXPECT_EQ(names(config.agents), QStringList{QStringLiteral("g@project")});
    EXPECT_EQ(names(config.mcpServers), QStringList{QStringLiteral("m@project")});
    EXPECT_EQ(names(config.hooks),
              (QStringList{QStringLiteral("Stop hook 1@user"), QStringLiteral("Stop hook 1@project")}));
    EXPECT_NE(config.projectFingerprint, ProjectConfig::empty().projectFingerprint);
}

TEST_F(LoaderFixture, DisplayPaths) {
    const ProjectConfigLoader withUser = loader();
    EXPECT_EQ(withUser.displayPath(user() + QStringLiteral("/agents/tester.md"), ProjectConfigOrigin::user),
              QStringLiteral("~/.quorlai/agents/tester.md"));
    EXPECT_EQ(withUser.displayPath(QStringLiteral("/p/.quorlai/x/.quorlai/skills/r/SKILL.md"),
                                   ProjectConfigOrigin::project),
              QStringLiteral(".quorlai/skills/r/SKILL.md"));
    EXPECT_EQ(withUser.displayPath(QStringLiteral("/p/AGENTS.md"), ProjectConfigOrigin::project),
              QStringLiteral("AGENTS.md"));
    EXPECT_EQ(ProjectConfigLoader().displayPath(QStringLiteral("/u/hooks.json"), ProjectConfigOrigin::user),
              QStringLiteral("/u/hooks.json"));
}

TEST_F(LoaderFixture, FifosAreNeverOpened) {
    // Opening a FIFO for reading waits for a writer; the load must not.
    QDir().mkpath(path("project/.quorlai"));
    for (const char* name : {"project/AGENTS.md", "project/.quorlai/hooks.json", "home/.quorlai/mcp.json"})
        ASSERT_EQ(::mkfifo(QFile::encodeName(path(name)).constData(), 0600), 0);
    const ProjectConfig config = loader().load(project());
    EXPECT_TRUE(config.instructions.files.empty());
    EXPECT_TRUE(config.problems.isEmpty());
    EXPECT_EQ(config.projectFingerprint, ProjectConfig::empty().projectFingerprint);
}

// Root reads every file whatever its permissions, so as root the load runs as an ordinary user in a child
// process.
TEST_F(LoaderFixture, UnreadableFilesAreLeftOutSilently) {
    write("project/AGENTS.md", "secret");
    write("project/.quorlai/agents/g.md", "agent");
    write("project/.quorlai/hooks.json", "{}");
    for (const char* name :
         {"project/AGENTS.md", "project/.quorlai/agents/g.md", "project/.quorlai/hooks.json"})
        ::chmod(QFile::encodeName(path(name)).constData(), 0);
    // What the load found against what it should have: one bit for each thing wrong.
    auto wrong = [this] {
        if (::access(QFile::encodeName(path("project/.quorlai/agents")).constData(), R_OK | X_OK) != 0)
            return 1; // the folders themselves must be open to the reader
        const ProjectConfig config = loader().load(project());
        return (config.instructions.files.empty() ? 0 : 2) | (config.agents.empty() ? 0 : 4) |
               (config.problems.isEmpty() ? 0 : 8) |
               (config.projectFingerprint == ProjectConfig::empty().projectFingerprint ? 0 : 16);
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(wrong(), 0);
        return;
    }
    ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    const uid_t nobody = 65534;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(32);
        ::_exit(wrong());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 folders unreadable, 2 instructions, 4 agents, 8 problems, "
                                         "16 fingerprint, 32 no ordinary user";
}

} // namespace
