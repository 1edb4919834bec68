#include "agent/process/HookRunner.h"

#include "agent/config/NamedProjectFiles.h"
#include "agent/process/HookInput.h"
#include "agent/process/HookRunRecord.h"
#include "agent/process/NeutralFolder.h"
#include "agent/process/TextTruncation.h"
#include "agent/sandbox/NoSandboxHere.h"
#include "api/Decoding.h"
#include "support/TestUtil.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace quorlai {
namespace {

HookDefinition hook(const QString& name, HookEvent event, std::optional<QString> matcher = std::nullopt,
                    const QString& command = QString(), double timeout = 60) {
    return HookDefinition{name, event, std::move(matcher), command, timeout, ProjectConfigOrigin::user};
}

QStringList names(const std::vector<HookDefinition>& hooks) {
    QStringList result;
    for (const HookDefinition& each : hooks)
        result.append(each.name);
    return result;
}

TEST(HookRunnerTest, MatchersNarrowOnlyToolEvents) {
    HookRunner runner;
    runner.hooks = {
        hook("writes", HookEvent::preToolUse, QStringLiteral("write_file|edit_file")),
        hook("files", HookEvent::preToolUse, QStringLiteral("file")),
        hook("all", HookEvent::preToolUse, QStringLiteral("")),
        hook("unset", HookEvent::preToolUse),
        hook("broken", HookEvent::preToolUse, QStringLiteral("[")),
        hook("after", HookEvent::postToolUse, QStringLiteral("grep")),
        hook("start", HookEvent::sessionStart, QStringLiteral("never matches anything")),
        hook("stop", HookEvent::stop, QStringLiteral("x")),
    };
    struct Case {
        HookEvent event;
        std::optional<QString> tool;
        QStringList expected;
    };
    const std::vector<Case> cases{
        {HookEvent::preToolUse, QStringLiteral("write_file"), {"writes", "files", "all", "unset"}},
        {HookEvent::preToolUse, QStringLiteral("edit_file"), {"writes", "files", "all", "unset"}},
        {HookEvent::preToolUse, QStringLiteral("read_file"), {"files", "all", "unset"}},
        {HookEvent::preToolUse, QStringLiteral("["), {"all", "unset", "broken"}},
        {HookEvent::preToolUse, std::nullopt, {"all", "unset"}},
        {HookEvent::postToolUse, QStringLiteral("grep"), {"after"}},
        {HookEvent::postToolUse, QStringLiteral("glob"), {}},
        {HookEvent::sessionStart, std::nullopt, {"start"}},
        {HookEvent::stop, QStringLiteral("y"), {"stop"}},
        {HookEvent::userPromptSubmit, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wireName(c.event).toStdString() + " " +
                     c.tool.value_or(QStringLiteral("-")).toStdString());
        EXPECT_EQ(names(runner.matchingHooks(c.event, c.tool)), c.expected);
    }
}

class HookRunFixture : public ::testing::Test {
protected:
    // The login shell reads the profile of the home folder: an empty one keeps the machine's own
    // start-up files out of the hooks' output.
    void SetUp() override {
        ASSERT_TRUE(m_project.isValid());
        ASSERT_TRUE(m_home.isValid());
        m_savedHome = qgetenv("HOME");
        qputenv("HOME", m_home.path().toLocal8Bit());
        m_runner.projectRoot = QFileInfo(m_project.path()).canonicalFilePath();
        m_runner.sessionId = QStringLiteral("session-1");
    }

    HookOutcome runHook(const QString& command, double timeout = 60, const QByteArray& input = "{}") {
        return test::run(m_runner.run(
            hook(QStringLiteral("check"), HookEvent::preToolUse, std::nullopt, command, timeout), input));
    }

    void TearDown() override { qputenv("HOME", m_savedHome); }

    QTemporaryDir m_project;
    QTemporaryDir m_home;
    QByteArray m_savedHome;
    HookRunner m_runner;
};

TEST_F(HookRunFixture, ExitStatusDecidesTheOutcome) {
    struct Case {
        const char* command;
        int exitCode;
        HookOutcome::Kind kind;
        const char* summary;
        const char* output;
    };
    const std::vector<Case> cases{
        {"exit 0", 0, HookOutcome::Kind::success, "ok", ""},
        {"echo '  looks fine  '", 0, HookOutcome::Kind::success, "ok, added output", "looks fine"},
        {"echo 'no writes to main' >&2; exit 2", 2, HookOutcome::Kind::block, "blocked", "no writes to main"},
        {"echo fyi; echo 'lint failed' >&2; exit 1", 1, HookOutcome::Kind::warning, "exit 1", "lint failed"},
        {"no-such-command-anywhere", 127, HookOutcome::Kind::warning, "exit 127", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const HookOutcome outcome = runHook(QString::fromLatin1(c.command));
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_FALSE(outcome.timedOut);
        EXPECT_EQ(outcome.kind(), c.kind);
        EXPECT_EQ(outcome.summary(), QString::fromLatin1(c.summary));
        const HookRunRecord record = HookRunRecord::fromOutcome(outcome);
        EXPECT_EQ(record.kind, c.kind);
        EXPECT_EQ(record.event, QStringLiteral("PreToolUse"));
        if (c.output) {
            EXPECT_EQ(record.output, QString::fromLatin1(c.output));
        }
    }
}

// With the sandbox off a hook runs in the app's empty folder; the project is named in its environment.
TEST_F(HookRunFixture, HookReadsItsInputAndEnvironmentOutsideTheProject) {
    const QByteArray input = R"({"cwd":"/p","event":"PreToolUse"})";
    const HookOutcome outcome = runHook(
        QStringLiteral("cat; echo; echo \"$QUORLAI_HOOK_EVENT $QUORLAI_PROJECT_DIR $(pwd) $TERM $NO_COLOR\""),
        60, input);
    EXPECT_EQ(outcome.standardOutput, QString::fromUtf8(input) + QStringLiteral("\nPreToolUse ") +
                                          m_runner.projectRoot + QLatin1Char(' ') +
                                          QFileInfo(neutralWorkingFolder({})).canonicalFilePath() +
                                          QStringLiteral(" dumb 1\n"));
}

// A project's hook may not have npx and its kin fetch what the project does not hold, inside the
// sandbox (its network may be on) or outside it; the user's own hook is left as it is.
TEST_F(HookRunFixture, ProjectHooksKeepPackageRunnersOffline) {
    const QString command = QStringLiteral(
        "echo \"${npm_config_offline-unset} ${npm_config_yes-unset} ${YARN_ENABLE_OFFLINE_MODE-unset}\"");
    HookDefinition definition =
        hook(QStringLiteral("format"), HookEvent::postToolUse, std::nullopt, command, 60);
    EXPECT_EQ(test::run(m_runner.run(definition, "{}")).standardOutput,
              QStringLiteral("unset unset unset\n"));
    definition.origin = ProjectConfigOrigin::project;
    if (!test::run(CommandSandbox::unavailableReason(m_runner.sandbox.allowNetwork))) {
        const HookOutcome inside = test::run(m_runner.run(definition, "{}"));
        EXPECT_EQ(inside.standardOutput, QStringLiteral("true false 1\n"))
            << inside.standardError.toStdString();
    }
    // Where the sandbox cannot run, a project's hook runs outside it.
    const test::NoSandboxHere noSandbox;
    definition.namedFilesDigest =
        NamedProjectFiles::ofShellCommand(command, m_runner.projectRoot).digest(m_runner.projectRoot);
    EXPECT_EQ(test::run(m_runner.run(definition, "{}")).standardOutput, QStringLiteral("true false 1\n"));
}

TEST_F(HookRunFixture, HookThatIgnoresItsInputStillFinishes) {
    const HookOutcome outcome = runHook(QStringLiteral("exit 0"), 60, QByteArray(1 << 20, 'x'));
    EXPECT_EQ(outcome.exitCode, 0);
}

TEST_F(HookRunFixture, TimedOutHookIsAWarningWhateverItsStatus) {
    const HookOutcome outcome = runHook(QStringLiteral("sleep 30"), 1);
    EXPECT_TRUE(outcome.timedOut);
    EXPECT_EQ(outcome.kind(), HookOutcome::Kind::warning);
    EXPECT_EQ(outcome.summary(), QStringLiteral("timed out after 1s"));
}

TEST_F(HookRunFixture, LongOutputIsCappedPerStreamAndInTheRecord) {
    const HookOutcome outcome = runHook(
        QStringLiteral("head -c 100000 /dev/zero | tr '\\0' 'a'; printf 'é%.0s' $(seq 3000) >&2; exit 1"));
    EXPECT_EQ(outcome.standardOutput.size(), HookRunner::streamLimit);
    const HookRunRecord record = HookRunRecord::fromOutcome(outcome);
    EXPECT_LE(record.output.toUtf8().size(), 4096);
    EXPECT_EQ(record.output, QString(2048, QChar(0xE9)));
}

TEST_F(HookRunFixture, CancellationEndsTheHook) {
    CancellationSource source;
    auto running =
        m_runner.run(hook(QStringLiteral("slow"), HookEvent::stop, std::nullopt, QStringLiteral("sleep 30")),
                     "{}", source.token());
    source.cancel();
    const HookOutcome outcome = test::run(std::move(running));
    EXPECT_NE(outcome.exitCode, 0);
    EXPECT_FALSE(outcome.timedOut);
}

TEST(HookInputTest, EncodesSortedKeysWithoutAbsentFields) {
    HookInput input;
    input.event = HookEvent::preToolUse;
    input.sessionId = QStringLiteral("s");
    input.cwd = QStringLiteral("/p");
    input.toolName = QStringLiteral("read_file");
    input.toolInput = JSONValue::object({{QStringLiteral("path"), "a.txt"}});
    EXPECT_EQ(input.encoded(), QByteArray(R"({"cwd":"\/p","event":"PreToolUse","sessionId":"s",)"
                                          R"("toolInput":{"path":"a.txt"},"toolName":"read_file"})"));
}

TEST(HookRunRecordTest, RoundTripsAndRequiresEveryKey) {
    HookRunRecord record{QStringLiteral("hook-1"), QStringLiteral("lint"),    QStringLiteral("Stop"),
                         HookOutcome::Kind::block, QStringLiteral("blocked"), QStringLiteral("why")};
    const nlohmann::json json = record;
    EXPECT_EQ(json.get<HookRunRecord>(), record);
    EXPECT_EQ(json["kind"], "block");
    for (const char* key : {"id", "name", "event", "kind", "summary", "output"}) {
        SCOPED_TRACE(key);
        nlohmann::json missing = json;
        missing.erase(key);
        EXPECT_THROW(missing.get<HookRunRecord>(), DecodingError);
    }
    nlohmann::json unknown = json;
    unknown["kind"] = "fatal";
    EXPECT_THROW(unknown.get<HookRunRecord>(), DecodingError);

    const HookRunRecord made = HookRunRecord::fromOutcome(HookOutcome{
        hook(QStringLiteral("x"), HookEvent::stop), -1, QString(), QStringLiteral("no shell"), false});
    EXPECT_TRUE(made.id.startsWith(QStringLiteral("hook-")));
    EXPECT_EQ(made.id.mid(5), made.id.mid(5).toUpper());
    EXPECT_EQ(made.summary, QStringLiteral("could not start"));
    EXPECT_EQ(made.output, QStringLiteral("no shell"));
}

TEST(TextTruncationTest, CutsOnCharacterBoundaries) {
    struct Case {
        QString text;
        qsizetype limit;
        QString expected;
    };
    const QString family =
        QString::fromUtf8("\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9"); // 11 bytes, one character
    const std::vector<Case> cases{
        {QStringLiteral("hello"), 10, QStringLiteral("hello")},
        {QStringLiteral("hello"), 3, QStringLiteral("hel")},
        {QString::fromUtf8("a\xc3\xa9"), 2, QStringLiteral("a")},
        {QStringLiteral("e") + QChar(0x0301) + QStringLiteral("x"), 2, QString()},
        {QStringLiteral("a") + family, 11, QStringLiteral("a")},
        {QStringLiteral("a") + family, 12, QStringLiteral("a") + family},
        {QStringLiteral("abc"), 0, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " " + std::to_string(c.limit));
        EXPECT_EQ(truncatedToUTF8Bytes(c.text, c.limit), c.expected);
    }
}

} // namespace
} // namespace quorlai
