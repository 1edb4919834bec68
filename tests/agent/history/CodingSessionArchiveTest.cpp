#include "agent/history/CodingSessionArchive.h"

#include "agent/history/HistoryTestSupport.h"
#include "agent/tools/PendingEdit.h"
#include "api/Decoding.h"
#include "support/ChildRun.h"

#include <cmath>

using namespace quorlai;
using namespace quorlai::test;

namespace {

CodingSessionSnapshot sampleSession() {
    CodingSessionSnapshot session;
    session.id = QUuid::fromString(QStringLiteral("5a1b2c3d-0000-4000-8000-00000000000a"));
    session.projectPath = QStringLiteral("/home/u/project");
    session.title = QStringLiteral("Fix the build");
    session.placeholderTitle = QStringLiteral("New session");
    session.draft = QStringLiteral("half a thought");
    session.timeline = {nlohmann::json{{"userPrompt", {{"text", "hi"}}}}};
    session.runCost = 0.25;
    session.status = QStringLiteral("succeeded");
    session.permissionMode = QStringLiteral("acceptEdits");
    session.updatedAt = QDateTime(QDate(2026, 1, 2), QTime(10, 0, 0), Qt::UTC);
    return session;
}

nlohmann::json toolItem(const QString& output) {
    return {{"tool", {{"id", "t1"}, {"name", "run_command"}, {"output", output.toStdString()}}}};
}

QString outputOf(const nlohmann::json& item) {
    return QString::fromStdString(item["tool"]["output"].get<std::string>());
}

class CodingSessionArchiveTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString file() const { return m_dir.path() + QStringLiteral("/app/coding-sessions.json"); }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(CodingSessionArchiveTest, SavesAndReadsBackWithOwnerOnlyPermissions) {
    const CodingSessionArchive archive(file());
    CodingSessionArchiveContents contents;
    contents.version = 7;
    CodingSessionSnapshot full = sampleSession();
    full.conversationId = 42;
    full.budgetCredits = 3.5;
    full.lastModel = QStringLiteral("model-x");
    full.selectedAgent = QStringLiteral("reviewer");
    full.sandbox = CommandSandboxSettings{true, false};
    full.assistedApprovals = true;
    full.useWorktree = true;
    full.worktree = WorktreeSessionState{
        QStringLiteral("/r"),  QStringLiteral("/w"), QStringLiteral("vaveruror/a-123456"),
        QStringLiteral("abc"), std::nullopt,         QStringLiteral("/r/.git")};
    full.updatedAt = QDateTime(QDate(2026, 1, 2), QTime(10, 0, 0, 750), Qt::UTC);
    contents.sessions = {full, sampleSession()};
    contents.selectedSessionID.insert(QStringLiteral("/home/u/project"), full.id);
    archive.save(contents);

    EXPECT_EQ(QFileInfo(file()).permissions() &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    const nlohmann::json json = nlohmann::json::parse(readFile(file()).toStdString());
    EXPECT_EQ(json["version"], 1);
    EXPECT_EQ(json["selectedSessionID"]["/home/u/project"], "5A1B2C3D-0000-4000-8000-00000000000A");
    EXPECT_EQ(json["sessions"][0]["updatedAt"], "2026-01-02T10:00:00Z");
    EXPECT_FALSE(json["sessions"][1].contains("worktree"));
    EXPECT_TRUE(json["sessions"][1]["queuedPrompts"].is_array());

    const std::optional<CodingSessionArchiveContents> read = archive.load();
    ASSERT_TRUE(read.has_value());
    CodingSessionArchiveContents expected = contents;
    expected.version = 1;
    expected.sessions[0].updatedAt = QDateTime(QDate(2026, 1, 2), QTime(10, 0, 0), Qt::UTC);
    EXPECT_EQ(*read, expected);
}

TEST_F(CodingSessionArchiveTest, LongToolOutputsAreCutByCharacters) {
    const QString emoji = QStringLiteral("\U0001F44D\U0001F3FD"); // thumbs up with a skin tone: one character
    QString emojis;
    for (int i = 0; i < 9000; ++i)
        emojis += emoji;
    struct Case {
        const char* name;
        QString output;
        QString expected;
    };
    const QString notice = QStringLiteral("\n\n\u2026 truncated when this session was saved.");
    const std::vector<Case> cases = {
        {"exactly 8192", QString(8192, QLatin1Char('a')), QString(8192, QLatin1Char('a'))},
        {"8193", QString(8193, QLatin1Char('a')), QString(8192, QLatin1Char('a')) + notice},
        {"emoji", emojis, emojis.left(8192 * emoji.size()) + notice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodingSessionSnapshot session = sampleSession();
        session.timeline = {toolItem(c.output)};
        EXPECT_EQ(outputOf(session.truncatedForArchive().timeline[0]), c.expected);
    }
    EXPECT_EQ(notice.size(), 42);

    // Subagent entries, transcript and draft are written in full.
    CodingSessionSnapshot session = sampleSession();
    const std::string big(50000, 'x');
    session.timeline = {nlohmann::json{{"subagent", {{"entries", {toolItem(QString::fromStdString(big))}}}}}};
    session.transcript = {nlohmann::json{{"role", "tool"}, {"content", big}}};
    session.draft = QString::fromStdString(big);
    EXPECT_EQ(session.truncatedForArchive(), session);
}

TEST_F(CodingSessionArchiveTest, UnreadableFilesAreKeptAsideBeforeTheNextSave) {
    const CodingSessionArchive archive(file());
    archive.save({1, {sampleSession()}, {}});
    const nlohmann::json good = nlohmann::json::parse(readFile(file()).toStdString());

    const auto brokenCopies = [&] {
        std::vector<std::pair<const char*, QByteArray>> copies;
        nlohmann::json v2 = good;
        v2["version"] = 2;
        copies.push_back({"version 2", QByteArray::fromStdString(v2.dump())});
        nlohmann::json noDraft = good;
        noDraft["sessions"][0].erase("draft");
        copies.push_back({"a session without draft", QByteArray::fromStdString(noDraft.dump())});
        nlohmann::json fraction = good;
        fraction["sessions"][0]["updatedAt"] = "2026-01-02T10:00:00.5Z";
        copies.push_back({"fractional seconds", QByteArray::fromStdString(fraction.dump())});
        nlohmann::json badStatus = good;
        badStatus["sessions"][0]["status"] = "paused";
        copies.push_back({"unknown status", QByteArray::fromStdString(badStatus.dump())});
        copies.push_back({"not JSON", QByteArray("{\"version\": 1, ")});
        return copies;
    };
    // Each unreadable file gets a copy of its own; no kept copy is ever replaced.
    const auto copies = brokenCopies();
    for (size_t i = 0; i < copies.size(); ++i) {
        const auto& [name, bytes] = copies[i];
        SCOPED_TRACE(name);
        writeFile(file(), bytes);
        EXPECT_FALSE(archive.load().has_value());
        EXPECT_FALSE(archive.load().has_value()); // the same file again is not kept twice
        EXPECT_EQ(readFile(archive.backupFileURL(int(i) + 1)), bytes);
        EXPECT_FALSE(QFileInfo::exists(archive.backupFileURL(int(i) + 2)));
        EXPECT_EQ(QFileInfo(archive.backupFileURL(int(i) + 1)).permissions() &
                      (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                  QFile::Permissions());
        archive.save(CodingSessionArchiveContents::empty());
        EXPECT_EQ(archive.load(), CodingSessionArchiveContents::empty());
    }
    for (size_t i = 0; i < copies.size(); ++i)
        EXPECT_EQ(readFile(archive.backupFileURL(int(i) + 1)), copies[i].second) << copies[i].first;

    // Optional keys may be missing, and an absent queue reads as empty.
    nlohmann::json sparse = good;
    sparse["sessions"][0].erase("queuedPrompts");
    writeFile(file(), QByteArray::fromStdString(sparse.dump()));
    const auto read = archive.load();
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->sessions[0].queuedPrompts.empty());
    EXPECT_FALSE(read->sessions[0].worktree.has_value());
    EXPECT_FALSE(read->sessions[0].sandbox.has_value());

    // An empty file is unreadable too, but holds nothing worth a copy.
    writeFile(file(), QByteArray());
    EXPECT_FALSE(archive.load().has_value());
    EXPECT_FALSE(QFileInfo::exists(archive.backupFileURL(int(copies.size()) + 1)));
}

TEST_F(CodingSessionArchiveTest, FailedSavesLeaveTheOldFile) {
    const CodingSessionArchive archive(file());
    archive.save({1, {sampleSession()}, {}});
    const QByteArray before = readFile(file());
    CodingSessionSnapshot broken = sampleSession();
    broken.runCost = std::nan("");
    archive.save({1, {broken}, {}});
    EXPECT_EQ(readFile(file()), before);

    QDir(m_dir.path() + QStringLiteral("/app")).removeRecursively();
    archive.save({1, {sampleSession()}, {}});
    EXPECT_TRUE(QFile::exists(file()));
    archive.removeFile();
    archive.removeFile();
    EXPECT_FALSE(QFile::exists(file()));
    EXPECT_FALSE(archive.load().has_value());
}

// Changes not reviewed yet outlive the app: each kind of old content comes back as it was, the
// hunks left to the reader to work out again.
TEST_F(CodingSessionArchiveTest, UnreviewedEditsComeBackAsTheyWere) {
    const auto edit = [](const char* path, std::optional<QString> before) {
        PendingEdit made;
        made.id = QUuid::createUuid();
        made.path = QString::fromUtf8(path);
        made.absolutePath = QStringLiteral("/home/u/project/") + made.path;
        made.before = std::move(before);
        made.after = QStringLiteral("new \u00e9\n");
        made.toolCallId = QStringLiteral("call-1");
        made.createdAt = QDateTime(QDate(2026, 1, 2), QTime(10, 0, 0, 250), Qt::UTC);
        return made;
    };
    PendingEdit replaced = edit("bin.dat", std::nullopt);
    replaced.replacedBytes = QByteArray("\xff\x00\xfe", 3);
    PendingEdit notKept = edit("huge.log", std::nullopt);
    notKept.originalNotKept = true;
    const QList<PendingEdit> edits{edit("a.txt", QStringLiteral("old\n")), edit("new.txt", std::nullopt),
                                   replaced, notKept};
    CodingSessionArchiveContents contents;
    contents.sessions = {sampleSession()};
    for (const PendingEdit& each : edits)
        contents.sessions[0].pendingEdits.push_back(toJson(each));
    const CodingSessionArchive archive(file());
    archive.save(contents);

    const auto read = archive.load();
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->sessions[0].pendingEdits.size(), std::size_t(edits.size()));
    for (qsizetype i = 0; i < edits.size(); ++i) {
        SCOPED_TRACE(edits[i].path.toStdString());
        EXPECT_EQ(pendingEditFromJson(read->sessions[0].pendingEdits[std::size_t(i)]), edits[i]);
    }
    EXPECT_FALSE(sampleSession().toJson().contains("pendingEdits")) << "no key without edits";

    nlohmann::json broken = toJson(replaced);
    broken["replacedBytes"] = "not base64!";
    EXPECT_THROW(pendingEditFromJson(broken), DecodingError);
}

// A save on a full disk says why it failed and leaves the saved sessions as they were, so the next start
// reads them all back and keeps no copy of anything.
TEST_F(CodingSessionArchiveTest, AFullDiskKeepsTheSavedSessions) {
    QUORLAI_CONTINUE_IN_CHILD(startOnSmallDisk());
    const CodingSessionArchive archive(smallDiskFolder() + QStringLiteral("/app/coding-sessions.json"));
    ASSERT_TRUE(archive.save({1, {sampleSession()}, {}}).ok());
    const QByteArray saved = readFile(archive.fileURL());
    fillDisk(smallDiskFolder());

    CodingSessionSnapshot another = sampleSession();
    another.id = QUuid::createUuid();
    const FileWriteResult result = archive.save({1, {sampleSession(), another}, {}});
    EXPECT_EQ(result.problem, FileWriteResult::Problem::diskFull);
    EXPECT_EQ(readFile(archive.fileURL()), saved);
    const auto read = archive.load();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->sessions, QList<CodingSessionSnapshot>{sampleSession()});
    EXPECT_FALSE(QFileInfo::exists(archive.backupFileURL()));
}
