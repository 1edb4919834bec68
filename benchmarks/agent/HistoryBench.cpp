// The line diff engine against `diff -u`, and taking a snapshot against plain `git add -A && git write-tree`,
// on the same inputs. Each benchmark reports both times and their ratio (ours / reference).
#include "agent/history/DiffEngine.h"
#include "agent/history/SnapshotStore.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>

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

// Two 5000-line texts; every 50th line is changed, every 170th removed and every 230th gets a new line.
std::pair<QString, QString> scatteredChanges() {
    QStringList oldLines;
    QStringList newLines;
    for (int i = 0; i < 5000; ++i) {
        const QString line = QStringLiteral("    value_%1 = compute(%1, \"text of line %1\");").arg(i);
        oldLines.append(line);
        if (i % 170 == 169)
            continue;
        newLines.append(i % 50 == 25 ? line + QStringLiteral(" // changed") : line);
        if (i % 230 == 0)
            newLines.append(QStringLiteral("    inserted_%1();").arg(i));
    }
    while (newLines.size() > 5000)
        newLines.removeLast();
    return {oldLines.join(QLatin1Char('\n')) + QLatin1Char('\n'),
            newLines.join(QLatin1Char('\n')) + QLatin1Char('\n')};
}

void BM_DiffEngineVsDiffU(benchmark::State& state) {
    const auto [oldText, newText] = scatteredChanges();
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("old.txt")), oldText.toUtf8());
    writeFile(dir.filePath(QStringLiteral("new.txt")), newText.toUtf8());
    double ours = 0;
    double reference = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const QString diff = DiffEngine::unifiedDiff(QStringLiteral("file.txt"), oldText, newText);
        benchmark::DoNotOptimize(diff);
        const double ourTime = secondsSince(start);
        ours += ourTime;
        start = Clock::now();
        runShell(QStringLiteral("diff -u old.txt new.txt > /dev/null"), dir.path());
        reference += secondsSince(start);
        state.SetIterationTime(ourTime);
    }
    report(state, ours, reference);
}
BENCHMARK(BM_DiffEngineVsDiffU)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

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

} // namespace
