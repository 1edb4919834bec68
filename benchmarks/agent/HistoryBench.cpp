// The line diff engine against `diff -u` (both as whole processes), and taking a snapshot against plain
// `git add -A && git write-tree`, on the same inputs. Each benchmark reports both times and their ratio
// (ours / reference).
#include "agent/history/SnapshotStore.h"
#include "base/DiffEngine.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace quorlai;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

int runShell(const QString& command, const QString& folder) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    process.waitForFinished(-1);
    return process.exitCode();
}

void report(benchmark::State& state, double ours, double reference) {
    const double n = double(state.iterations());
    state.counters["ours_ms"] = ours / n * 1000;
    state.counters["reference_ms"] = reference / n * 1000;
    state.counters["ratio"] = reference > 0 ? ours / reference : 0;
}

// A program run to its end: wall time from spawn to reaped, and its peak resident memory.
struct ProcessRun {
    double seconds = 0;
    long peakKilobytes = 0;
    int status = -1;
    double cpuSeconds = 0;
};

// Runs the program with stdout to the file, through run_measured, which times it from spawn to reaped
// and takes its peak memory from wait4; both sides of a comparison are measured the same way.
ProcessRun spawnAndWait(const std::vector<std::string>& argv, const char* output) {
    static const QTemporaryDir scratch;
    const std::string resultPath = scratch.filePath(QStringLiteral("result")).toStdString();
    std::vector<std::string> full{QUORLAI_RUN_MEASURED, resultPath, output};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (const auto& arg : full)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ProcessRun run;
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return run;
    if (std::FILE* result = std::fopen(resultPath.c_str(), "r")) {
        if (std::fscanf(result, "%lf %ld %d %lf", &run.seconds, &run.peakKilobytes, &run.status, &run.cpuSeconds) != 4)
            run.status = -1;
        std::fclose(result);
    }
    return run;
}

template <typename T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? T() : values[values.size() / 2];
}

qsizetype lineCount(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : -1;
}

QString numbered(int i) {
    return QStringLiteral("    value_%1 = compute(%1, \"text of line %1\");\n").arg(i);
}

// The inputs of each case, as old and new text.
std::pair<QString, QString> diffCase(int which) {
    QString oldText;
    QString newText;
    switch (which) {
    case 0: // 2,000 lines, 50 edits: changed, removed and inserted lines
        for (int i = 0; i < 2000; ++i) {
            oldText += numbered(i);
            const int edit = i % 40 == 20 ? (i / 40) % 3 : -1;
            if (edit == 0)
                newText += QStringLiteral("    changed_%1();\n").arg(i);
            else if (edit == 2)
                newText += numbered(i) + QStringLiteral("    inserted_%1();\n").arg(i);
            else if (edit != 1)
                newText += numbered(i);
        }
        break;
    case 1: // 100,000 lines, 1% of them changed
        for (int i = 0; i < 100000; ++i) {
            oldText += numbered(i);
            newText += i % 100 == 50 ? QStringLiteral("    changed_%1();\n").arg(i) : numbered(i);
        }
        break;
    case 2: // 20,000 lines each, nothing in common
        for (int i = 0; i < 20000; ++i) {
            oldText += numbered(i);
            newText += QStringLiteral("    other_%1 = g(%1);\n").arg(i);
        }
        break;
    default: // 4,000 identical lines, 50 changes
        for (int i = 0; i < 4000; ++i) {
            oldText += QStringLiteral("    }\n");
            newText += i % 80 == 40 ? QStringLiteral("    // change %1\n").arg(i) : QStringLiteral("    }\n");
        }
        break;
    }
    return {oldText, newText};
}

// The engine as a program (diff_runner) against `diff -u`, both spawned and reaped the same way on the
// same two files; medians of the runs, and peak memory of each. Each program is also run on two empty
// files, the same way, so that its start-up can be told from the work:
// `ratio` compares whole runs, `work_ratio` the runs less each program's own start-up.
void BM_DiffEngineVsDiffU(benchmark::State& state) {
    const auto [oldText, newText] = diffCase(int(state.range(0)));
    QTemporaryDir dir;
    const QString oldPath = dir.filePath(QStringLiteral("old.txt"));
    const QString newPath = dir.filePath(QStringLiteral("new.txt"));
    const QString emptyPath = dir.filePath(QStringLiteral("empty.txt"));
    writeFile(oldPath, oldText.toUtf8());
    writeFile(newPath, newText.toUtf8());
    writeFile(emptyPath, {});
    const std::string empty = emptyPath.toStdString();
    const std::vector<std::string> ours{QUORLAI_DIFF_RUNNER, oldPath.toStdString(), newPath.toStdString()};
    const std::vector<std::string> reference{"diff", "-u", oldPath.toStdString(), newPath.toStdString()};
    const std::vector<std::string> oursIdle{QUORLAI_DIFF_RUNNER, empty, empty};
    const std::vector<std::string> referenceIdle{"diff", "-u", empty, empty};
    const std::string oursOut = dir.filePath(QStringLiteral("ours.diff")).toStdString();
    const std::string referenceOut = dir.filePath(QStringLiteral("reference.diff")).toStdString();
    if (spawnAndWait(ours, oursOut.c_str()).status != 1 || spawnAndWait(reference, referenceOut.c_str()).status != 1) {
        state.SkipWithError("a diff program failed");
        return;
    }
    state.counters["ours_lines"] = double(lineCount(QString::fromStdString(oursOut)));
    state.counters["reference_lines"] = double(lineCount(QString::fromStdString(referenceOut)));

    std::vector<double> oursTimes, referenceTimes, oursIdleTimes, referenceIdleTimes;
    std::vector<double> oursCpu, referenceCpu, oursIdleCpu, referenceIdleCpu;
    std::vector<long> oursMemory, referenceMemory, oursIdleMemory, referenceIdleMemory;
    for (auto _ : state) {
        const ProcessRun a = spawnAndWait(ours, "/dev/null");
        const ProcessRun b = spawnAndWait(reference, "/dev/null");
        const ProcessRun c = spawnAndWait(oursIdle, "/dev/null");
        const ProcessRun d = spawnAndWait(referenceIdle, "/dev/null");
        oursTimes.push_back(a.seconds);
        referenceTimes.push_back(b.seconds);
        oursIdleTimes.push_back(c.seconds);
        referenceIdleTimes.push_back(d.seconds);
        oursCpu.push_back(a.cpuSeconds);
        referenceCpu.push_back(b.cpuSeconds);
        oursIdleCpu.push_back(c.cpuSeconds);
        referenceIdleCpu.push_back(d.cpuSeconds);
        oursMemory.push_back(a.peakKilobytes);
        referenceMemory.push_back(b.peakKilobytes);
        oursIdleMemory.push_back(c.peakKilobytes);
        referenceIdleMemory.push_back(d.peakKilobytes);
        state.SetIterationTime(a.seconds);
    }
    const double oursMs = median(oursTimes) * 1000;
    const double referenceMs = median(referenceTimes) * 1000;
    const double oursStartMs = median(oursIdleTimes) * 1000;
    const double referenceStartMs = median(referenceIdleTimes) * 1000;
    state.counters["ours_ms"] = oursMs;
    state.counters["reference_ms"] = referenceMs;
    state.counters["ours_start_ms"] = oursStartMs;
    state.counters["reference_start_ms"] = referenceStartMs;
    state.counters["ratio"] = referenceMs > 0 ? oursMs / referenceMs : 0;
    const double referenceWork = std::max(referenceMs - referenceStartMs, 0.01);
    state.counters["work_ratio"] = std::max(oursMs - oursStartMs, 0.0) / referenceWork;
    // The same comparisons in CPU time (user + system), which a busy machine disturbs far less.
    const double oursCpuMs = median(oursCpu) * 1000;
    const double referenceCpuMs = median(referenceCpu) * 1000;
    state.counters["cpu_ratio"] = referenceCpuMs > 0 ? oursCpuMs / referenceCpuMs : 0;
    const double referenceCpuWork = std::max(referenceCpuMs - median(referenceIdleCpu) * 1000, 0.01);
    state.counters["cpu_work_ratio"] = std::max(oursCpuMs - median(oursIdleCpu) * 1000, 0.0) / referenceCpuWork;
    const long oursRss = median(oursMemory);
    const long referenceRss = median(referenceMemory);
    state.counters["ours_rss_kb"] = double(oursRss);
    state.counters["reference_rss_kb"] = double(referenceRss);
    state.counters["rss_ratio"] = referenceRss > 0 ? double(oursRss) / double(referenceRss) : 0;
    // Memory the inputs add over each program's own start-up.
    state.counters["ours_added_rss_kb"] = double(std::max(oursRss - median(oursIdleMemory), 0L));
    state.counters["reference_added_rss_kb"] = double(std::max(referenceRss - median(referenceIdleMemory), 0L));
}
BENCHMARK(BM_DiffEngineVsDiffU)
    ->ArgName("case")
    ->Arg(0)  // 2,000 lines with 50 edits
    ->Arg(1)  // 100,000 lines, 1% changed
    ->Arg(2)  // 20,000 lines each, nothing in common
    ->Arg(3)  // 4,000 identical lines with 50 changes
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

// A tree of 20,000 small files in 200 folders.
QString generatedTree(const QTemporaryDir& dir) {
    const QString root = dir.filePath(QStringLiteral("tree"));
    for (int folder = 0; folder < 200; ++folder) {
        const QString path = root + QStringLiteral("/dir%1/sub").arg(folder);
        QDir().mkpath(path);
        for (int file = 0; file < 100; ++file)
            writeFile(path + QStringLiteral("/file%1.txt").arg(file),
                      QStringLiteral("folder %1 file %2\n").arg(folder).arg(file).toUtf8().repeated(8));
    }
    return root;
}

void BM_SnapshotVsGitWriteTree(benchmark::State& state) {
    QTemporaryDir dir;
    const QString tree = generatedTree(dir);
    qputenv("GIT_CONFIG_NOSYSTEM", "1");
    qputenv("GIT_CONFIG_GLOBAL", "/dev/null");
    double ours = 0;
    double reference = 0;
    int round = 0;
    for (auto _ : state) {
        const QString data = dir.filePath(QStringLiteral("data%1").arg(round));
        const QString plain = dir.filePath(QStringLiteral("plain%1.git").arg(round));
        ++round;
        auto start = Clock::now();
        SnapshotStore store(tree, data);
        const QString id = test::run(store.snapshot(QStringLiteral("benchmark")));
        benchmark::DoNotOptimize(id);
        const double ourTime = secondsSince(start);
        ours += ourTime;

        start = Clock::now();
        const int status =
            runShell(QStringLiteral("git init -q --bare %1 && git --git-dir=%1 --work-tree=. add -A && "
                                    "git --git-dir=%1 --work-tree=. write-tree > /dev/null")
                         .arg(plain),
                     tree);
        reference += secondsSince(start);
        if (status != 0)
            state.SkipWithError("git add -A && git write-tree failed");
        state.SetIterationTime(ourTime);
    }
    report(state, ours, reference);
}
BENCHMARK(BM_SnapshotVsGitWriteTree)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Bytes in the files below `folder`, as the disk holds them (whole blocks).
qint64 diskBytes(const QString& folder) {
    QProcess du;
    du.start(QStringLiteral("du"), {QStringLiteral("-sk"), folder});
    du.waitForFinished(-1);
    return QString::fromUtf8(du.readAllStandardOutput()).section(QLatin1Char('\t'), 0, 0).toLongLong() * 1024;
}

// The checkpoints of a committed repository of 100,000 small files in 1,000 folders: the first one,
// then one after a single file changed. What a later checkpoint costs should follow what changed.
void BM_CheckpointsOf100000Files(benchmark::State& state) {
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("repo"));
    for (int folder = 0; folder < 1000; ++folder) {
        const QString path = root + QStringLiteral("/src/m%1/p%2").arg(folder / 10).arg(folder % 10);
        QDir().mkpath(path);
        for (int file = 0; file < 100; ++file)
            writeFile(path + QStringLiteral("/f%1.txt").arg(file),
                      QStringLiteral("file %1 %2\n").arg(folder).arg(file).toUtf8().repeated(3));
    }
    qputenv("GIT_CONFIG_NOSYSTEM", "1");
    qputenv("GIT_CONFIG_GLOBAL", "/dev/null");
    if (runShell(QStringLiteral("git init -q && git add -A && git -c user.name=B -c user.email=b@example.com "
                                "commit -qm start"),
                 root) != 0)
        state.SkipWithError("could not make the repository");
    double first = 0;
    double later = 0;
    qint64 bytes = 0;
    int round = 0;
    for (auto _ : state) {
        const QString data = dir.filePath(QStringLiteral("data%1").arg(round++));
        SnapshotStore store(root, data);
        auto start = Clock::now();
        benchmark::DoNotOptimize(test::run(store.snapshot(QStringLiteral("first"), true, true)));
        const double firstTime = secondsSince(start);
        first += firstTime;
        writeFile(root + QStringLiteral("/src/m5/p5/f5.txt"), QByteArray::number(round));
        start = Clock::now();
        benchmark::DoNotOptimize(test::run(store.snapshot(QStringLiteral("later"), true, true)));
        later += secondsSince(start);
        bytes += diskBytes(store.gitDir());
        state.SetIterationTime(firstTime);
    }
    const double n = double(state.iterations());
    state.counters["first_s"] = first / n;
    state.counters["later_s"] = later / n;
    state.counters["repository_MB"] = double(bytes) / n / 1e6;
}
BENCHMARK(BM_CheckpointsOf100000Files)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
