#include "ToolTestSupport.h"
#include "agent/tools/EditFileTool.h"
#include "agent/tools/GlobTool.h"
#include "agent/tools/GrepTool.h"
#include "agent/tools/ListDirectoryTool.h"
#include "agent/tools/ProjectWalk.h"
#include "agent/tools/ReadFileTool.h"
#include "agent/workspace/LinkWalk.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <thread>

using namespace quorlai;
using quorlai::test::ProjectFixture;

namespace {

// A project entry that a command flips between a plain file (or folder) and a link to a secret
// outside, as a sandboxed command racing the reading tools does. Through openat2 and through the walk of
// kernels without it.
class LinkSwapTest : public ProjectFixture, public ::testing::WithParamInterface<test::LinkWalk> {
protected:
    void SetUp() override {
        ProjectFixture::SetUp();
        ASSERT_TRUE(m_outside.isValid());
        m_secretFolder = QFileInfo(m_outside.path()).canonicalFilePath();
        // The secrets hold the text an edit of the harmless files looks for, under the same names.
        for (const char* name : {"/id_rsa", "/plain.txt"}) {
            QFile secret(m_secretFolder + QLatin1String(name));
            ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
            secret.write("SECRET-KEY\n");
        }
        write(QStringLiteral("entry"), "harmless KEY\n");
        write(QStringLiteral("d/plain.txt"), "harmless KEY\n");
        ASSERT_TRUE(
            QFile::link(m_secretFolder + QStringLiteral("/id_rsa"), pathOf(QStringLiteral(".swap-file"))));
        ASSERT_TRUE(QFile::link(m_secretFolder, pathOf(QStringLiteral(".swap-folder"))));
    }

    // Swaps `entry` and `d` with their links, atomically, until stopped.
    void startFlipping() {
        const QByteArray file = QFile::encodeName(pathOf(QStringLiteral("entry")));
        const QByteArray fileLink = QFile::encodeName(pathOf(QStringLiteral(".swap-file")));
        const QByteArray folder = QFile::encodeName(pathOf(QStringLiteral("d")));
        const QByteArray folderLink = QFile::encodeName(pathOf(QStringLiteral(".swap-folder")));
        m_flipper = std::thread([=, this] {
            while (!m_stop.load()) {
                ::renameat2(AT_FDCWD, file.constData(), AT_FDCWD, fileLink.constData(), RENAME_EXCHANGE);
                ::renameat2(AT_FDCWD, folder.constData(), AT_FDCWD, folderLink.constData(), RENAME_EXCHANGE);
            }
        });
    }
    void TearDown() override {
        m_stop.store(true);
        if (m_flipper.joinable())
            m_flipper.join();
    }

    // The tool's answer or its error sentence.
    QString answer(AgentTool& tool, const JSONValue& arguments) {
        try {
            return run(tool, arguments).content;
        } catch (const Error& error) {
            return error.message();
        }
    }

    test::ScopedLinkWalk m_walk{GetParam()};
    QTemporaryDir m_outside;
    QString m_secretFolder;
    std::thread m_flipper;
    std::atomic<bool> m_stop{false};
};

// Where the race is won for certain: the path was checked as a plain file and is a link when
// opened. Every reader (read_file, grep, write_file's old text, edit_file) opens this way.
TEST_P(LinkSwapTest, AReaderRefusesAPathThatBecameALinkAfterItsCheck) {
    const QString checked = pathOf(QStringLiteral("entry"));
    const QString checkedFolder = pathOf(QStringLiteral("d"));
    ASSERT_EQ(::renameat2(AT_FDCWD, QFile::encodeName(checked).constData(), AT_FDCWD,
                          QFile::encodeName(pathOf(QStringLiteral(".swap-file"))).constData(), RENAME_EXCHANGE),
              0);
    ASSERT_EQ(::renameat2(AT_FDCWD, QFile::encodeName(checkedFolder).constData(), AT_FDCWD,
                          QFile::encodeName(pathOf(QStringLiteral(".swap-folder"))).constData(),
                          RENAME_EXCHANGE),
              0);
    EXPECT_THROW(ReadFileTool::readText(checked, QStringLiteral("entry")), Error);
    EXPECT_THROW(ReadFileTool::readBytes(checked, QStringLiteral("entry"), 100), Error);
    EXPECT_THROW(ReadFileTool::readText(checkedFolder + QStringLiteral("/id_rsa"), QStringLiteral("d/id_rsa")),
                 Error);
    EXPECT_EQ(openListing(checkedFolder), nullptr);
}

TEST_P(LinkSwapTest, ReadingToolsRacingAFlippedLinkNeverShowTheSecret) {
    ReadFileTool readFile{QStringLiteral("read_file"), QStringLiteral("Read.")};
    GrepTool grep{QStringLiteral("grep"), QStringLiteral("Grep.")};
    ListDirectoryTool list{QStringLiteral("list_directory"), QStringLiteral("List.")};
    GlobTool glob{QStringLiteral("glob"), QStringLiteral("Glob.")};
    EditFileTool edit{QStringLiteral("edit_file"), QStringLiteral("Edit.")};
    struct Call {
        AgentTool* tool;
        JSONValue arguments;
    };
    const std::vector<Call> calls{
        {&readFile, JSONValue::object({{"path", "entry"}})},
        {&readFile, JSONValue::object({{"path", "d/id_rsa"}})},
        {&grep, JSONValue::object({{"pattern", "S[E]CRET"}})},
        {&list, JSONValue::object({{"path", "d"}})},
        {&glob, JSONValue::object({{"pattern", "**/*"}})},
        {&edit, JSONValue::object({{"path", "d/id_rsa"}, {"old_string", "KEY"}, {"new_string", "KEY2"}})},
    };
    startFlipping();
    for (int round = 0; round < 150; ++round) {
        for (const Call& call : calls) {
            const QString said = answer(*call.tool, call.arguments);
            ASSERT_FALSE(said.contains(QStringLiteral("SECRET")) || said.contains(QStringLiteral("id_rsa\n")) ||
                         said.endsWith(QStringLiteral("id_rsa")) || said.contains(QStringLiteral("id_rsa (")))
                << call.arguments.jsonString().toStdString() << " in round " << round << ": "
                << said.toStdString();
        }
    }
    for (const PendingEdit& edit : checkpoints->edits)
        EXPECT_FALSE(edit.after.contains(QStringLiteral("SECRET"))) << edit.path.toStdString();
}

// edit_file against a command that keeps flipping its target (and the folder above it) to a link
// into a folder of secrets, whose files hold the very text the edit looks for: the edit reads and
// replaces only the file beneath the project it opened, so the secret never reaches the project,
// the answer or the recorded edits, and the secrets are never written.
TEST_P(LinkSwapTest, EditRacingAFlippedLinkNeverCopiesTheSecret) {
    EditFileTool edit{QStringLiteral("edit_file"), QStringLiteral("Edit.")};
    const std::vector<JSONValue> calls{
        JSONValue::object({{"path", "entry"}, {"old_string", "KEY"}, {"new_string", "KEY2"}}),
        JSONValue::object({{"path", "d/plain.txt"}, {"old_string", "KEY"}, {"new_string", "KEY2"}}),
    };
    startFlipping();
    int edited = 0;
    for (int round = 0; round < 150; ++round) {
        for (const JSONValue& call : calls) {
            const QString said = answer(edit, call);
            ASSERT_FALSE(said.contains(QStringLiteral("SECRET")))
                << "round " << round << ": " << said.toStdString();
            edited += said.startsWith(QStringLiteral("Edited")) ? 1 : 0;
        }
    }
    m_stop.store(true);
    m_flipper.join();
    // Some edits won the race: the test raced real writes, not only refusals.
    EXPECT_GT(edited, 0);
    for (const QString& name : {QStringLiteral("entry"), QStringLiteral(".swap-file"),
                                QStringLiteral("d/plain.txt"), QStringLiteral(".swap-folder/plain.txt")}) {
        QFile file(pathOf(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray bytes = file.readAll();
        if (QFileInfo(pathOf(name)).isSymLink() || QFileInfo(QFileInfo(pathOf(name)).path()).isSymLink())
            EXPECT_EQ(bytes, "SECRET-KEY\n") << name.toStdString();
        else
            EXPECT_FALSE(bytes.contains("SECRET")) << name.toStdString();
    }
    for (const PendingEdit& pending : checkpoints->edits) {
        EXPECT_FALSE(pending.after.contains(QStringLiteral("SECRET"))) << pending.path.toStdString();
        EXPECT_FALSE(pending.before.value_or(QString()).contains(QStringLiteral("SECRET")));
    }
    QFile id(m_secretFolder + QStringLiteral("/id_rsa"));
    ASSERT_TRUE(id.open(QIODevice::ReadOnly));
    EXPECT_EQ(id.readAll(), "SECRET-KEY\n");
}

INSTANTIATE_TEST_SUITE_P(Walks, LinkSwapTest,
                         ::testing::Values(test::LinkWalk::openat2, test::LinkWalk::plain),
                         [](const auto& info) { return test::linkWalkName(info.param); });

} // namespace
