// What a sandboxed command costs the app around its run, in a project with a node_modules of
// 30,000 folders and a user's npm cache of 4,000 entries: preparing it (the walk that notes the
// nested repositories, the package caches lent, bubblewrap's arguments) and the walk after it.
// The command itself is not run: bubblewrap's own start is the same for any project.
#include "agent/process/ChildProcess.h"
#include "agent/tools/CommandSandbox.h"
#include "agent/tools/RunCommandTool.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdlib>

using namespace quorlai;

namespace {

void touchFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

struct Project {
    QTemporaryDir base{QDir::homePath() + QStringLiteral("/quorlai-sandbox-bench-XXXXXX")};
    QString root;

    Project() {
        const QString home = base.path() + QStringLiteral("/home");
        root = base.path() + QStringLiteral("/project");
        // 1,000 packages of 30 folders each, a file in every folder, in a project with its repository.
        for (int package = 0; package < 1000; ++package) {
            const QString folder = root + QStringLiteral("/node_modules/package-%1").arg(package);
            for (int part = 0; part < 30; ++part) {
                const QString path =
                    folder + (part == 0 ? QString() : QStringLiteral("/lib/part-%1").arg(part));
                QDir().mkpath(path);
                touchFile(path + QStringLiteral("/index.js"), "module.exports = 1;\n");
            }
        }
        std::system(("git init -q '" + root.toLocal8Bit() + "'").constData());
        for (int entry = 0; entry < 4000; ++entry) {
            const QString digest =
                QStringLiteral("%1").arg(quint64(entry) * 2654435761u % 0xffffffffu, 8, 16, QLatin1Char('0'));
            const QString folder = home + QStringLiteral("/.npm/_cacache/content-v2/sha512/") +
                                   digest.left(2) + QLatin1Char('/') + digest.mid(2, 2);
            QDir().mkpath(folder);
            touchFile(folder + QLatin1Char('/') + digest.mid(4) + QString::number(entry), "tarball");
        }
        qputenv("HOME", home.toLocal8Bit());
        qputenv("XDG_DATA_HOME", (base.path() + QStringLiteral("/data")).toLocal8Bit());
    }
};

Project& project() {
    static Project made;
    return made;
}

// One command's preparation and its check afterwards, the command left out.
void setUpAndCheck(const QStringList& roots) {
    CommandSandbox::Launch launch =
        test::run(CommandSandbox::wrap(QStringLiteral("/bin/true"), {}, roots, true));
    test::run(CommandSandbox::disarmNewRepositories(std::move(launch.repositories)));
}

bool sandboxWorks(benchmark::State& state) {
    if (const auto reason = test::run(CommandSandbox::unavailableReason(true))) {
        state.SkipWithError(reason->toUtf8().constData());
        return false;
    }
    return true;
}

// The first command of a project: whose folders nothing walked yet (0), or once the run prepared it (1).
void BM_SandboxFirstCommand(benchmark::State& state) {
    const QStringList roots{project().root};
    if (!sandboxWorks(state))
        return;
    for (auto _ : state) {
        state.PauseTiming();
        CommandSandbox::forgetWalksForTesting();
        if (state.range(0))
            CommandSandbox::prepare(roots).waitForFinished();
        state.ResumeTiming();
        setUpAndCheck(roots);
    }
}
BENCHMARK(BM_SandboxFirstCommand)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// A whole command (`true`) once the run prepared the project, with the network off (0) or on (1):
// bubblewrap, the command's limits and, with the network, the user-mode network stack it waits for.
void BM_SandboxWholeCommand(benchmark::State& state) {
    const QStringList roots{project().root};
    if (!sandboxWorks(state))
        return;
    CommandSandbox::prepare(roots).waitForFinished();
    for (auto _ : state) {
        const RunCommandTool::RunResult run = test::run(
            RunCommandTool::runProcess(QStringLiteral("true"), roots.first(),
                                       CommandSandboxSettings{true, state.range(0) != 0}, roots, 60, {}));
        if (run.exitStatus != 0) {
            state.SkipWithError(run.output.toUtf8().constData());
            return;
        }
    }
}
BENCHMARK(BM_SandboxWholeCommand)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

// Every later command.
void BM_SandboxLaterCommand(benchmark::State& state) {
    const QStringList roots{project().root};
    if (!sandboxWorks(state))
        return;
    setUpAndCheck(roots);
    for (auto _ : state)
        setUpAndCheck(roots);
}
BENCHMARK(BM_SandboxLaterCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

// What a cgroup of its own adds to starting one sandboxed child, without (0) and with (1) it: the
// group made and limited, the child moved in before its exec, the group killed and removed at its
// end. Where no group can be made both are the same.
void BM_SandboxChildGroup(benchmark::State& state) {
    ChildProcessExtras extras;
    extras.ownGroup = state.range(0) != 0;
    for (auto _ : state) {
        auto child = ChildProcess::spawn(QStringLiteral("/bin/true"), {}, {}, QDir::tempPath(), true, extras);
        child->closeStandardInput();
        if (test::run(child->waitForExit()) != 0) {
            state.SkipWithError("true failed");
            return;
        }
    }
}
BENCHMARK(BM_SandboxChildGroup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
