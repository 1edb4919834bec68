#include "agent/process/ChildProcess.h"

#include "agent/process/CappedBuffer.h"
#include "agent/process/ChildProcessMonitor.h"
#include "agent/process/ChildProcessRegistry.h"
#include "agent/process/ChildProcessRun.h"
#include "agent/process/CommandGroup.h"
#include "agent/process/LoginShell.h"
#include "support/TestUtil.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quorlai {
namespace {

using test::run;

std::shared_ptr<ChildProcess>
shell(const QString& script, bool merge = false,
      const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
      const ChildProcessExtras& extras = {}) {
    return ChildProcess::spawn(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, environment,
                               QDir::tempPath(), merge, extras);
}

// Whether a process with this exact command line runs on the machine.
bool processRuns(const QByteArray& commandLine) {
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile file(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        if (file.open(QIODevice::ReadOnly) && file.readAll() == commandLine)
            return true;
    }
    return false;
}

struct Finished {
    int status;
    QString output;
    QString error;
};

// Drains both streams while waiting, as every caller does.
Finished finish(const std::shared_ptr<ChildProcess>& child) {
    auto output = std::make_shared<CappedBuffer>(1 << 20);
    auto error = std::make_shared<CappedBuffer>(1 << 20);
    const auto result = run(followChildProcess(child, output, error, 60, 1, {}, 1));
    return {result.exitStatus, output->text(), error->text()};
}

TEST(CappedBufferTest, KeepsBytesUpToItsLimit) {
    struct Case {
        qsizetype limit;
        std::vector<qsizetype> chunks;
        qsizetype kept;
        bool truncated;
    };
    const std::vector<Case> cases{
        {102400, {150000}, 102400, true},
        {102400, {102400}, 102400, false},
        {102400, {60000, 60000}, 102400, true},
        {10, {10, 0}, 10, false}, // an empty chunk on a full buffer drops nothing
        {0, {}, 0, false},
        {0, {1}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        CappedBuffer buffer(c.limit);
        for (qsizetype size : c.chunks)
            buffer.append(QByteArray(size, 'x'));
        EXPECT_EQ(buffer.data().size(), c.kept);
        EXPECT_EQ(buffer.truncated(), c.truncated);
    }
}

TEST(CappedBufferTest, KeepsTheLatestBytesWhenAskedTo) {
    struct Case {
        qsizetype limit;
        std::vector<QByteArray> chunks;
        QByteArray kept;
        bool truncated;
    };
    const std::vector<Case> cases{
        {4, {"ab", "cd"}, "abcd", false}, {4, {"abcdef"}, "cdef", true}, {4, {"abc", "def"}, "cdef", true},
        {4, {"a", "bcde"}, "bcde", true}, {0, {"a"}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept.toStdString());
        CappedBuffer buffer(c.limit, CappedBuffer::Keep::tail);
        for (const QByteArray& chunk : c.chunks)
            buffer.append(chunk);
        EXPECT_EQ(buffer.data(), c.kept);
        EXPECT_EQ(buffer.truncated(), c.truncated);
    }
}

TEST(CappedBufferTest, CutInsideACharacterDecodesWithAReplacement) {
    CappedBuffer buffer(4);
    buffer.append(QByteArrayView("ab\xc3\xa9\xc3\xa9")); // "abéé"
    buffer.append(QByteArrayView("x"));
    EXPECT_EQ(buffer.text(), QString::fromUtf8("ab\xc3\xa9"));
    CappedBuffer cut(3);
    cut.append(QByteArrayView("ab\xc3\xa9"));
    EXPECT_EQ(cut.text(), QStringLiteral("ab") + QChar(0xFFFD));
    EXPECT_TRUE(cut.truncated());
}

// Started directly, or under the launcher that follows everything the child starts: the same
// child either way.
class ChildProcessEitherWayTest : public ::testing::TestWithParam<bool> {
protected:
    ChildProcessExtras extras() const { return ChildProcessExtras{GetParam(), {}}; }
};

INSTANTIATE_TEST_SUITE_P(Launch, ChildProcessEitherWayTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "followed" : "direct"; });

TEST_P(ChildProcessEitherWayTest, ReportsExitCodesAndSignals) {
    struct Case {
        const char* script;
        int status;
    };
    for (const Case& c :
         std::vector<Case>{{"exit 0", 0}, {"exit 3", 3}, {"kill -KILL $$", 137}, {"kill -TERM $$", 143}}) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(finish(shell(QString::fromLatin1(c.script), false, QProcessEnvironment::systemEnvironment(),
                               extras()))
                      .status,
                  c.status);
    }
}

TEST(ChildProcessTest, EveryWaiterGetsTheStatusBeforeAndAfterTheExit) {
    auto child = shell(QStringLiteral("read line; exit 7"));
    auto first = child->waitForExit();
    auto second = child->waitForExit();
    EXPECT_TRUE(child->isRunning());
    run(child->writeStandardInput("go\n", true));
    EXPECT_EQ(run(std::move(first)), 7);
    EXPECT_EQ(run(std::move(second)), 7);
    EXPECT_EQ(run(child->waitForExit()), 7);
    EXPECT_EQ(child->exitStatus(), 7);
}

TEST_P(ChildProcessEitherWayTest, MissingExecutableFailsToSpawn) {
    try {
        ChildProcess::spawn(QStringLiteral("/nonexistent/tool"), {}, {}, QDir::tempPath(), false, extras());
        FAIL() << "spawned";
    } catch (const ChildProcess::SpawnError& error) {
        EXPECT_EQ(error.errorNumber(), ENOENT);
        EXPECT_EQ(error.message(),
                  QStringLiteral("Could not start /nonexistent/tool: No such file or directory"));
    }
    EXPECT_THROW(ChildProcess::spawn(QStringLiteral("/bin/sh"), {}, {}, QStringLiteral("/nonexistent/folder"),
                                     false, extras()),
                 ChildProcess::SpawnError);
}

TEST(ChildProcessTest, ChildGetsExactlyItsArgumentsEnvironmentAndFolder) {
    QTemporaryDir folder;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("ONLY"), QStringLiteral("this one"));
    auto child = ChildProcess::spawn(QStringLiteral("/bin/sh"),
                                     {QStringLiteral("-c"),
                                      QStringLiteral("printf '%s|' \"$0\" \"$1\"; pwd; /usr/bin/env"),
                                      QStringLiteral("a b"), QStringLiteral("$HOME")},
                                     environment, folder.path(), false);
    const Finished done = finish(child);
    const QString pwd = QFileInfo(folder.path()).canonicalFilePath();
    EXPECT_TRUE(done.output.startsWith(QStringLiteral("a b|$HOME|") + pwd + QLatin1Char('\n')))
        << done.output.toStdString();
    // dash adds PWD of its own; nothing of this process's environment arrives.
    EXPECT_TRUE(done.output.contains(QStringLiteral("ONLY=this one")));
    EXPECT_FALSE(done.output.contains(QStringLiteral("PATH=")));
}

TEST_P(ChildProcessEitherWayTest, ChildInheritsNoDescriptorsAndDefaultSignals) {
    const int leaked = ::open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GT(leaked, 2);
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    sigset_t blocked, previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);

    auto child = ChildProcess::spawn(QStringLiteral("/bin/cat"), {QStringLiteral("/proc/self/status")}, {},
                                     QDir::tempPath(), false, extras());
    auto descriptors = ChildProcess::spawn(QStringLiteral("/bin/ls"), {QStringLiteral("/proc/self/fd")}, {},
                                           QDir::tempPath(), false, extras());
    // Descriptor 3 when asked for, read to its end.
    ChildProcessExtras withData = extras();
    withData.descriptorThree = "given on 3";
    auto third = ChildProcess::spawn(QStringLiteral("/bin/sh"),
                                     {QStringLiteral("-c"), QStringLiteral("cat <&3; ls /proc/self/fd")}, {},
                                     QDir::tempPath(), false, withData);

    sigaction(SIGPIPE, &previous, nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::close(leaked);

    const QString status = finish(child).output;
    // The C library keeps two real-time signals of its own; the standard ones must be at rest.
    const auto mask = [&](const QString& field) {
        const qsizetype at = status.indexOf(field + QStringLiteral(":\t"));
        return at < 0 ? ~0ULL
                      : status.mid(at + field.size() + 2, 16).toULongLong(nullptr, 16) & 0x7fffffffULL;
    };
    EXPECT_EQ(mask(QStringLiteral("SigBlk")), 0u) << status.toStdString();
    EXPECT_EQ(mask(QStringLiteral("SigIgn")), 0u) << status.toStdString();
    // ls sees 0, 1, 2 and the descriptor of the folder it reads.
    EXPECT_EQ(finish(descriptors).output.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              QStringList({"0", "1", "2", "3"}));
    EXPECT_EQ(finish(third).output.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              QStringList({"given on 30", "1", "2", "3", "4"}));
}

TEST(ChildProcessTest, StreamsAreMergedOrKeptApart) {
    const Finished apart = finish(shell(QStringLiteral("echo out; echo err >&2")));
    EXPECT_EQ(apart.output, QStringLiteral("out\n"));
    EXPECT_EQ(apart.error, QStringLiteral("err\n"));
    const Finished merged = finish(shell(QStringLiteral("echo out; echo err >&2"), true));
    EXPECT_EQ(merged.output, QStringLiteral("out\nerr\n"));
    EXPECT_EQ(merged.error, QString());
}

TEST(ChildProcessTest, LargeOutputOnBothStreamsNeverStallsTheChild) {
    auto child = shell(QStringLiteral("head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2; exit 4"));
    auto output = std::make_shared<CappedBuffer>(1000);
    auto error = std::make_shared<CappedBuffer>(0);
    const auto result = run(followChildProcess(child, output, error, 60, 1, {}, 1));
    EXPECT_EQ(result.exitStatus, 4);
    EXPECT_EQ(output->data().size(), 1000);
    EXPECT_TRUE(output->truncated());
    EXPECT_TRUE(error->truncated());
}

TEST(ChildProcessTest, ChildLeadsItsOwnGroupAndTerminateEndsIt) {
    auto child = ChildProcess::spawn(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, {},
                                     QDir::tempPath(), false);
    EXPECT_EQ(::getpgid(child->pid()), child->pid());
    const auto live = ChildProcessRegistry::shared().liveProcesses();
    EXPECT_NE(std::find(live.begin(), live.end(), child), live.end());
    child->terminate(10);
    EXPECT_EQ(finish(child).status, 143);
    const auto after = ChildProcessRegistry::shared().liveProcesses();
    EXPECT_EQ(std::find(after.begin(), after.end(), child), after.end());
    // Once reaped, nothing is signalled any more.
    EXPECT_FALSE(child->signalGroup(SIGTERM));
}

TEST_P(ChildProcessEitherWayTest, ChildIgnoringSigtermIsKilledAfterTheGrace) {
    auto child = shell(QStringLiteral("trap '' TERM; echo ready; sleep 30"), false,
                       QProcessEnvironment::systemEnvironment(), extras());
    std::atomic<bool> signalled = false;
    auto weak = std::weak_ptr<ChildProcess>(child);
    auto reading = child->readStandardOutput([&signalled, weak](QByteArrayView) {
        if (!signalled.exchange(true)) {
            if (auto process = weak.lock())
                process->terminate(0.2);
        }
    });
    const int status = run(child->waitForExit());
    run(std::move(reading));
    EXPECT_EQ(status, 137);
}

TEST(ChildProcessTest, BackgroundJobsDieWithTheShell) {
    auto child = shell(QStringLiteral("sleep 30 & echo $!"));
    const Finished done = finish(child); // returns only because the job's copy of the pipe closed
    EXPECT_EQ(done.status, 0);
    const QString job = done.output.trimmed();
    // Killed, it is gone or, until someone reaps it, a zombie; the kill may take a moment to land.
    const auto deadOrZombie = [&] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(job));
        return !stat.open(QIODevice::ReadOnly) ||
               QString::fromLatin1(stat.readAll()).contains(QStringLiteral(") Z "));
    };
    EXPECT_TRUE(QTest::qWaitFor(deadOrZombie, 5000)) << job.toStdString();
}

TEST(ChildProcessTest, WritingToAChildThatStoppedReadingFailsQuietly) {
    auto echo = ChildProcess::spawn(QStringLiteral("/bin/cat"), {}, {}, QDir::tempPath(), false);
    auto drained = std::make_shared<CappedBuffer>(100);
    auto reading = echo->drainStandardOutput(drained);
    EXPECT_TRUE(run(echo->writeStandardInput("hello", true)));
    run(std::move(reading));
    EXPECT_EQ(drained->text(), QStringLiteral("hello"));
    EXPECT_EQ(run(echo->waitForExit()), 0);

    auto deaf = shell(QStringLiteral("exec 0<&-; exit 0"));
    EXPECT_EQ(finish(deaf).status, 0);
    EXPECT_FALSE(run(deaf->writeStandardInput(QByteArray(1 << 20, 'x'), true))); // no SIGPIPE kills us
}

TEST(ChildProcessTest, KillAllEndsEveryLiveChild) {
    ChildProcessRegistry::shared().killAll(); // nothing live: returns at once
    auto first = ChildProcess::spawn(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, {},
                                     QDir::tempPath(), false);
    auto stubborn = shell(QStringLiteral("trap '' TERM; sleep 30"));
    ChildProcessRegistry::shared().killAll();
    EXPECT_EQ(finish(first).status, 143);
    const int stubbornStatus = finish(stubborn).status;
    // The shell may not have installed its trap yet when SIGTERM came.
    EXPECT_TRUE(stubbornStatus == 137 || stubbornStatus == 143) << stubbornStatus;
}

TEST(ChildProcessTest, CancellationAndTimeLimitTerminateTheChild) {
    CancellationSource source;
    auto child = ChildProcess::spawn(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, {},
                                     QDir::tempPath(), false);
    auto buffer = std::make_shared<CappedBuffer>(10);
    auto following = followChildProcess(child, buffer, buffer, 60, 1, source.token(), 1);
    source.cancel();
    const auto cancelled = run(std::move(following));
    EXPECT_EQ(cancelled.exitStatus, 143);
    EXPECT_FALSE(cancelled.timedOut);

    auto slow = ChildProcess::spawn(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, {},
                                    QDir::tempPath(), false);
    const auto timed = run(followChildProcess(slow, buffer, buffer, 0.1, 1, {}, 1));
    EXPECT_EQ(timed.exitStatus, 143);
    EXPECT_TRUE(timed.timedOut);

    auto quick = shell(QStringLiteral("exit 0"));
    EXPECT_FALSE(run(followChildProcess(quick, buffer, buffer, 60, 1, {}, 1)).timedOut);
}

// A detached child (a session of its own, so out of the command's group) is stopped with the
// command however the command ends: by itself, stopped, or let go by this process.
TEST(ChildProcessTest, FollowedChildTakesWhatItDetachedAlong) {
    QTimer poll; // the process table changes without any event to wake the waits
    poll.start(50);
    const auto runs = [](const char* seconds) {
        return processRuns(QByteArray("sleep", 6) + seconds + '\0');
    };
    const auto start = [&](const char* seconds, const QString& rest) {
        auto child = shell(
            QStringLiteral("setsid sleep %1 </dev/null >/dev/null 2>&1 & ").arg(QLatin1String(seconds)) +
                rest,
            false, QProcessEnvironment::systemEnvironment(), ChildProcessExtras{true, {}});
        EXPECT_TRUE(test::waitUntil([&] { return runs(seconds); })) << seconds;
        return child;
    };

    // The command ends once the test has seen what it detached, however slowly that started.
    QTemporaryDir folder;
    const QString seen = folder.filePath(QStringLiteral("seen"));
    auto exits = start("13.125", QStringLiteral("until [ -e '%1' ]; do sleep 0.05; done; exit 5").arg(seen));
    ASSERT_TRUE(QFile(seen).open(QIODevice::WriteOnly));
    EXPECT_EQ(run(exits->waitForExit()), 5);
    EXPECT_FALSE(runs("13.125"));

    auto stopped = start("13.25", QStringLiteral("trap '' TERM; sleep 30"));
    stopped->terminate(0.2);
    EXPECT_EQ(run(stopped->waitForExit()), 137);
    EXPECT_FALSE(runs("13.25"));

    auto forgotten = start("13.375", QStringLiteral("sleep 31.375"));
    forgotten.reset();
    EXPECT_TRUE(test::waitUntil([&] { return !runs("13.375") && !runs("31.375"); }));
}

// Whether the process runs: a zombie has ended, though a parent that never reaps (init in some
// containers) keeps its entry.
bool processAlive(const QByteArray& pid) {
    QFile stat(QStringLiteral("/proc/") + QString::fromLatin1(pid) + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return !text.mid(text.lastIndexOf(')') + 1).trimmed().startsWith('Z');
}

// Whether this process takes in orphans (PR_SET_CHILD_SUBREAPER).
int subreaper() {
    int value = -1;
    ::prctl(PR_GET_CHILD_SUBREAPER, &value, 0, 0, 0);
    return value;
}

// A command's cgroup goes with it: what it moved into a session of its own and then left behind
// by killing its launcher ends too, whether the command ended so by itself or on Stop.
TEST(ChildProcessTest, FollowedChildEndsWhatEscapedItsLauncher) {
    QTimer poll; // the process table changes without any event to wake the waits
    poll.start(50);
    struct Case {
        const char* name;
        const char* first; // before the escapee starts
        const char* rest;  // after it wrote its pid
        bool stop;
    };
    for (const Case& c :
         std::vector<Case>{{"ends", ":", "kill -9 $PPID", false},
                           {"stopped", "trap 'kill -9 $PPID' TERM", "sleep 300 & wait", true}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString pidFile = folder.filePath(QStringLiteral("pid"));
        auto child = shell(
            QStringLiteral("%2; setsid sh -c 'echo $$ > %1; exec sleep 300' </dev/null >/dev/null 2>&1 & "
                           "until [ -s %1 ]; do sleep 0.05; done; %3")
                .arg(pidFile, QLatin1String(c.first), QLatin1String(c.rest)),
            false, QProcessEnvironment::systemEnvironment(), ChildProcessExtras{true, {}});
        CancellationSource source;
        auto buffer = std::make_shared<CappedBuffer>(1 << 16);
        auto following = followChildProcess(child, buffer, buffer, 60, 1, source.token(), 1);
        QFile file(pidFile);
        ASSERT_TRUE(test::waitUntil([&] { return QFileInfo(pidFile).size() > 0; }));
        // The cgroup ends them: this process takes nothing in.
        if (!ChildProcessMonitor::shared().commandGroupRoot().isEmpty()) {
            EXPECT_EQ(subreaper(), 0);
        }
        if (c.stop)
            source.cancel();
        run(std::move(following));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray pid = file.readAll().trimmed();
        ASSERT_FALSE(pid.isEmpty());
        EXPECT_TRUE(test::waitUntil([&] { return !processAlive(pid); })) << pid.constData();
    }

    // Their groups are removed once empty.
    const QString root = ChildProcessMonitor::shared().commandGroupRoot();
    const QString mine = QStringLiteral("quorlai-%1-*").arg(::getpid());
    EXPECT_TRUE(test::waitUntil(
        [&] { return root.isEmpty() || QDir(root).entryList({mine}, QDir::Dirs).isEmpty(); }));
}

// The hard RLIMIT_RTTIME in a /proc limits text, as written there.
QByteArray hardRealtimeLimit(const QByteArray& limits) {
    for (const QByteArray& line : limits.split('\n')) {
        if (line.startsWith("Max realtime timeout"))
            return line.mid(20).simplified().split(' ').value(1);
    }
    return {};
}

// What a launcher's command starts carries its mark, a hard limit below this process's, whichever way
// it was started, and cannot raise it again; what this process starts itself has none.
TEST(ChildProcessTest, LauncherMarksAllItsCommandStarts) {
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_RTTIME, &own), 0);
    ASSERT_GT(own.rlim_max, 0u);
    const auto written = [](rlim_t limit) {
        return limit == RLIM_INFINITY ? QByteArray("unlimited") : QByteArray::number(qulonglong(limit));
    };
    const QString limits = QStringLiteral("cat /proc/self/limits");
    // Root may raise a hard limit: the raise is tried as nobody.
    const QString unprivileged =
        ::geteuid() == 0 ? QStringLiteral("setpriv --reuid=65534 --regid=65534 --clear-groups ") : QString();
    struct Case {
        const char* name;
        QString script;
        bool followed;
        bool marked;
    };
    const std::vector<Case> cases{
        {"the command itself", QStringLiteral("cat /proc/$$/limits"), true, true},
        {"what it forks and runs", QStringLiteral("sh -c '%1'").arg(limits), true, true},
        {"a session of its own", QStringLiteral("setsid -w sh -c '%1' </dev/null").arg(limits), true, true},
        {"after a refused raise",
         unprivileged +
             QStringLiteral("prlimit --rttime=unlimited:unlimited %1 || { echo refused; %1; }").arg(limits),
         true, true},
        {"a child of this process's own", limits, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished done = finish(shell(c.script, true, QProcessEnvironment::systemEnvironment(),
                                           ChildProcessExtras{c.followed, {}}));
        EXPECT_EQ(done.status, 0) << done.output.toStdString();
        EXPECT_EQ(hardRealtimeLimit(done.output.toUtf8()).toStdString(),
                  written(c.marked ? own.rlim_max - 1 : own.rlim_max).toStdString())
            << done.output.toStdString();
        EXPECT_EQ(done.output.contains(QStringLiteral("refused")),
                  c.script.contains(QStringLiteral("refused")));
    }
}

constexpr char kWithoutCgroups[] = "QUORLAI_TEST_WITHOUT_CGROUPS";

// Machines that run the suite may make cgroups for commands; many of the users' cannot. Runs the
// current test again, alone, in a copy of this program in a mount namespace of its own where an empty
// read-only folder covers the cgroup file system, so that the app finds no cgroup to make by itself;
// the copy's verdict is the test's. In the copy, kWithoutCgroups is set.
void runInCopyWithoutCgroups() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kWithoutCgroups), QStringLiteral("1"));
    for (const char* name : {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_OUTPUT", "GTEST_FILTER"})
        environment.remove(QLatin1String(name));
    QStringList arguments;
    // As root the mount namespace is enough; others make it in a user namespace of their own.
    if (::geteuid() != 0)
        arguments << QStringLiteral("--user") << QStringLiteral("--map-root-user");
    arguments << QStringLiteral("--mount") << QStringLiteral("/bin/sh") << QStringLiteral("-c")
              << QStringLiteral(
                     "mount -t tmpfs -o ro none /sys/fs/cgroup && echo 'no cgroups here' && exec \"$@\"")
              << QStringLiteral("sh") << QCoreApplication::applicationFilePath()
              << QStringLiteral("--gtest_filter=%1.%2")
                     .arg(QLatin1String(test->test_suite_name()), QLatin1String(test->name()));
    QProcess copy;
    copy.setProcessEnvironment(environment);
    copy.setProcessChannelMode(QProcess::MergedChannels);
    copy.start(QStringLiteral("unshare"), arguments);
    const bool ended = copy.waitForStarted() && copy.waitForFinished(240000);
    const QString output = QString::fromUtf8(copy.readAll());
    if (!output.startsWith(QStringLiteral("no cgroups here"))) {
        if (::geteuid() != 0 && ended && copy.exitCode() != 0)
            GTEST_SKIP() << "no user namespace can be made here: " << output.toStdString();
        ADD_FAILURE() << output.toStdString();
        return;
    }
    EXPECT_TRUE(ended && copy.exitStatus() == QProcess::NormalExit && copy.exitCode() == 0)
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test.")) &&
                !output.contains(QStringLiteral("[  SKIPPED ]")))
        << output.toStdString();
}

// Where a command gets no cgroup, what it moved out of its group and session and then left behind by
// killing its launcher comes back to this process and ends when the launcher's end is handled:
// whether the command ends so by itself, on Stop, or after its handle was dropped. Only those: the
// children this process started itself, and what a live launcher follows, run on.
TEST(ChildProcessTest, WithoutACgroupWhatEscapedAKilledLauncherEndsWithIt) {
    if (!qEnvironmentVariableIsSet(kWithoutCgroups)) {
        runInCopyWithoutCgroups();
        return;
    }
    ASSERT_EQ(ChildProcessMonitor::shared().commandGroupRoot(), QString()) << "cgroups still writable";
    QTimer poll; // the process table changes without any event to wake the waits
    poll.start(50);
    const auto gone = [](const QByteArray& pid) {
        return !QFileInfo::exists(QStringLiteral("/proc/") + pid);
    };
    const auto readPid = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    };

    auto direct = ChildProcess::spawn(QStringLiteral("/bin/sleep"), {QStringLiteral("300")}, {},
                                      QDir::tempPath(), false);
    QProcess byQt;
    byQt.start(QStringLiteral("/bin/sleep"), {QStringLiteral("300")});
    ASSERT_TRUE(byQt.waitForStarted());
    QTemporaryDir folder;
    const auto escaping = [&](const QString& name, const QString& first, const QString& rest) {
        const QString pid = folder.filePath(name);
        return shell(QStringLiteral("echo $$ > %1.command; %2; "
                                    "setsid sh -c 'echo $$ > %1.tmp; mv %1.tmp %1; exec sleep 300' "
                                    "</dev/null >/dev/null 2>&1 & until [ -s %1 ]; do sleep 0.05; done; %3")
                         .arg(pid, first, rest),
                     false, QProcessEnvironment::systemEnvironment(), ChildProcessExtras{true, {}});
    };
    // Its escapee is a descendant of a launcher that still runs.
    auto bystander = escaping(QStringLiteral("bystander"), QStringLiteral(":"), QStringLiteral("wait"));
    const QString bystanderPid = folder.filePath(QStringLiteral("bystander"));
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo(bystanderPid).size() > 0; }));

    enum class End { itself, stop, drop };
    struct Case {
        const char* name;
        QString first; // before the escapee starts
        QString rest;  // once its pid is written
        End end;
    };
    const QString dropped = folder.filePath(QStringLiteral("dropped"));
    const QString stopped = folder.filePath(QStringLiteral("stopped"));
    const std::vector<Case> cases{
        {"ends", QStringLiteral(":"), QStringLiteral("kill -9 $PPID"), End::itself},
        {"stopped", QStringLiteral("trap 'kill -9 $PPID' TERM"), QStringLiteral("sleep 300 & wait"),
         End::stop},
        // The launcher, stopped, cannot end the command when the handle goes; then it is killed.
        {"dropped", QStringLiteral(":"),
         QStringLiteral("kill -STOP $PPID; touch %1; until [ -e %2 ]; do sleep 0.05; done; kill -9 $PPID; "
                        "exec sleep 300")
             .arg(stopped, dropped),
         End::drop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QLatin1String(c.name);
        const QString pidFile = folder.filePath(name);
        auto child = escaping(name, c.first, c.rest);
        ASSERT_TRUE(test::waitUntil([&] { return QFileInfo(pidFile).size() > 0; }));
        EXPECT_EQ(subreaper(), 1);
        const QByteArray escapee = readPid(pidFile);
        const QByteArray command = readPid(pidFile + QStringLiteral(".command"));
        ASSERT_FALSE(escapee.isEmpty() || command.isEmpty());
        if (c.end == End::drop) {
            ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(stopped); }));
            child.reset();
            ASSERT_TRUE(QFile(dropped).open(QIODevice::WriteOnly));
            EXPECT_TRUE(test::waitUntil([&] { return gone(escapee) && gone(command); }))
                << escapee.constData() << " " << command.constData();
            continue;
        }
        CancellationSource source;
        auto buffer = std::make_shared<CappedBuffer>(1 << 16);
        auto following = followChildProcess(child, buffer, buffer, 60, 1, source.token(), 1);
        if (c.end == End::stop)
            source.cancel();
        run(std::move(following));
        // Ended and reaped before the end was reported.
        EXPECT_TRUE(gone(escapee)) << escapee.constData();
        EXPECT_TRUE(gone(command)) << command.constData();
    }

    EXPECT_TRUE(processAlive(readPid(bystanderPid)));
    EXPECT_TRUE(bystander->isRunning());
    EXPECT_TRUE(direct->isRunning());
    EXPECT_EQ(byQt.state(), QProcess::Running);
    direct->terminate(10);
    EXPECT_EQ(run(direct->waitForExit()), 143);
    byQt.kill();
    EXPECT_TRUE(byQt.waitForFinished()); // Qt reaped its own child: nobody took it
    EXPECT_EQ(byQt.exitStatus(), QProcess::CrashExit);
    bystander->terminate(10);
    EXPECT_EQ(run(bystander->waitForExit()), 143);
    EXPECT_TRUE(test::waitUntil([&] { return !processAlive(readPid(bystanderPid)); }));
    // Nothing without a cgroup runs any more: what other programs leave goes to init again.
    EXPECT_TRUE(test::waitUntil([] { return subreaper() == 0; }));
}

TEST(CommandGroupTest, RemovesOnlyTheEmptyGroupsOfEndedApps) {
    auto ended = ChildProcess::spawn(QStringLiteral("/bin/true"), {}, {}, QDir::tempPath(), false);
    EXPECT_EQ(run(ended->waitForExit()), 0);
    const QString gone = QString::number(ended->pid());
    const QString self = QString::number(::getpid());
    QTemporaryDir root;
    for (const QString& name :
         {QStringLiteral("quorlai-%1-1").arg(gone), QStringLiteral("quorlai-%1-2").arg(gone),
          QStringLiteral("quorlai-%1-1").arg(self), QStringLiteral("other-%1-1").arg(gone),
          QStringLiteral("quorlai-app-%1").arg(gone), QStringLiteral("quorlai-app-%1").arg(self)})
        ASSERT_TRUE(QDir(root.path()).mkdir(name));
    // A populated group refuses removal as a folder with something in it does.
    ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("quorlai-%1-2/member").arg(gone)));
    CommandGroup::removeLeftovers(root.path());
    QStringList left = QDir(root.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QStringList kept{QStringLiteral("other-%1-1").arg(gone), QStringLiteral("quorlai-%1-1").arg(self),
                     QStringLiteral("quorlai-%1-2").arg(gone), QStringLiteral("quorlai-app-%1").arg(self)};
    left.sort();
    kept.sort();
    EXPECT_EQ(left, kept);
}

// A folder laid out as a cgroup's: each named file with its text; a null text writes none.
void writeCgroupFiles(const QString& folder, const std::vector<std::pair<const char*, QByteArray>>& files) {
    for (const auto& [name, text] : files) {
        if (text.isNull())
            continue;
        QFile file(folder + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
}

TEST(CommandGroupTest, LimitsAreThoseOfTheControllersHandedDown) {
    qint64 memory = 0;
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    ASSERT_TRUE(meminfo.open(QIODevice::ReadOnly));
    for (const QByteArray& line : meminfo.readAll().split('\n')) {
        if (line.startsWith("MemTotal:"))
            memory = line.mid(9).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    ASSERT_GT(memory, 0);
    const QByteArray half = QByteArray::number(memory / 2);
    using Limits = std::vector<std::pair<QByteArray, QByteArray>>;
    const std::vector<std::pair<QByteArray, Limits>> cases{
        {"", {}},
        {"cpu io hugetlb\n", {}},
        {"pids\n", {{"pids.max", "1024"}}},
        {"memory\n", {{"memory.max", half}}},
        {"cpu io memory pids\n", {{"pids.max", "1024"}, {"memory.max", half}}},
    };
    for (const auto& [handed, expected] : cases) {
        SCOPED_TRACE(handed.toStdString());
        QTemporaryDir root;
        writeCgroupFiles(root.path(), {{"cgroup.subtree_control", handed}});
        Limits limits;
        for (const CommandGroup::Limit& limit : CommandGroup::limitsUnder(root.path()))
            limits.emplace_back(limit.file, limit.value);
        EXPECT_EQ(limits, expected);
    }
}

// The app moves into a leaf of its own group only where nothing else lives there, and only to hand
// down what limits commands; where the move cannot be made, the group is left as it was.
TEST(CommandGroupTest, ControllersAreHandedDownOnlyFromAGroupTheAppHasToItself) {
    const QByteArray self = QByteArray::number(::getpid()) + '\n';
    struct Case {
        const char* name;
        QByteArray controllers, handed, procs, type;
        QByteArray expected;
    };
    const std::vector<Case> cases{
        {"both offered", "cpu io memory pids\n", "", self, "domain\n", "+memory +pids"},
        {"the hierarchy's root has no type", "memory pids\n", "", self, {}, "+memory +pids"},
        {"only tasks offered", "cpu pids\n", "", self, "domain\n", "+pids"},
        {"handed down already", "memory pids\n", "memory pids\n", self, "domain\n", ""},
        {"nothing that limits", "cpu io hugetlb\n", "", self, "domain\n", ""},
        {"shared with a terminal", "memory pids\n", "", self + "1\n", "domain\n", ""},
        {"another process's group", "memory pids\n", "", "1\n", "domain\n", ""},
        {"threaded", "memory pids\n", "", self, "threaded\n", ""},
        {"a threaded domain", "memory pids\n", "", self, "domain threaded\n", ""},
        {"not a cgroup", {}, {}, {}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        writeCgroupFiles(folder.path(), {{"cgroup.controllers", c.controllers},
                                         {"cgroup.subtree_control", c.handed},
                                         {"cgroup.procs", c.procs},
                                         {"cgroup.type", c.type}});
        EXPECT_EQ(CommandGroup::controllersToHandDown(folder.path(), ::getpid()), c.expected);
        const QStringList before = QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // A plain folder's leaf has no cgroup.procs to move into: the step fails half-way.
        EXPECT_FALSE(CommandGroup::handDownControllers(folder.path(), ::getpid()));
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QFile handed(folder.filePath(QStringLiteral("cgroup.subtree_control")));
        EXPECT_EQ(handed.open(QIODevice::ReadOnly) ? handed.readAll() : QByteArray(), c.handed);
    }
}

TEST(LoginShellTest, UsesShellOnlyWhenItIsAnExecutableFile) {
    const QByteArray saved = qgetenv("SHELL");
    const bool had = qEnvironmentVariableIsSet("SHELL");
    QTemporaryDir folder;
    QFile plain(folder.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    qputenv("SHELL", "/bin/sh");
    EXPECT_EQ(loginShellPath(), QStringLiteral("/bin/sh"));
    for (const QString& unusable : {QStringLiteral("/nonexistent/zsh"), plain.fileName(), folder.path(),
                                    QStringLiteral("sh"), QString()}) {
        SCOPED_TRACE(unusable.toStdString());
        qputenv("SHELL", unusable.toLocal8Bit());
        const QString chosen = loginShellPath();
        EXPECT_NE(chosen, unusable);
        EXPECT_TRUE(chosen.startsWith(QLatin1Char('/')) && QFileInfo(chosen).isExecutable());
    }
    if (had)
        qputenv("SHELL", saved);
    else
        qunsetenv("SHELL");
}

} // namespace
} // namespace quorlai
