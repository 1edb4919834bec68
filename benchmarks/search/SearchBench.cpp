// The grep, glob and list_directory tools against `rg -j1` and `find` on one generated project of about
// 20,000 files and 120 MB, with .gitignore'd folders that both sides skip. Both sides run as whole
// processes, spawned and awaited the same way: this program runs a tool itself when started as
// `search_bench --tool <grep|glob|list> <root> <argument>`. Before timing, each benchmark checks that
// both sides find the same things. Counters: ours_ms, reference_ms, ratio (ours / reference).
#include "agent/tools/GlobTool.h"
#include "agent/tools/GrepTool.h"
#include "agent/tools/ListDirectoryTool.h"
#include "support/TestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Measures search tools by starting this same program again as a child, so one binary holds both
// the benchmarks and the code they time. main picks the role from its arguments. Each benchmark
// builds two command lines, captures both outputs once and hands over to timeBoth only when they
// agree, since a faster tool that finds less proves nothing. The generated tree is shared: the
// first call of project() builds it, before any timed loop, and later calls reuse it. Expected
// results hang on details spread over the file, such as file names, the ignore rules and the
// limits of the tools, so these have to change together.
extern char** environ;

using namespace quorlai;

namespace {

using Clock = std::chrono::steady_clock;

// --- the generated project -------------------------------------------------------------------------

const char* const literalPattern = "fetchUserProfile";
// Filler lines cannot match: the words are parted by a space or comma, so "handleClick Event()"
// has no unbroken run of word characters from "handle" to "Event(". Only the planted lines count.
const char* const regexPattern = "handle\\w+Event\\(";
// Weak literals: only "_" is plain text, and it is common in source.
const char* const weakLiteralPattern = "\\b[a-z]+_[0-9]{6,}\\b";
// No literal at all: every line is tested.
const char* const noLiteralPattern = "[0-9]{6,}";

// Deterministic: the same seed gives the same tree on every run and machine.
class Generator {
public:
    explicit Generator(std::uint32_t seed) : m_random(seed) {}

    // Gives 0 to n - 1, so n must not be 0. Each call takes exactly one number from the engine,
    // whose sequence the C++ standard fixes; a std::uniform_int_distribution may give other values
    // under another standard library.
    std::uint32_t below(std::uint32_t n) { return std::uint32_t(m_random() % n); }
    bool chance(std::uint32_t percent) { return below(100) < percent; }

    // A source-like line; `needles` are planted by the caller.
    void appendLine(std::string& out, bool nonAscii) {
        // The parts of the needles stand here as separate words ("fetchUser", "Profile", "handle",
        // "Event"), which gives a search many near misses. A change to this list alters line
        // lengths, so text() draws a different number of times and everything generated afterwards
        // shifts.
        static const char* const words[] = {
            "const",    "value",   "return",    "items",   "handler",  "handleClick", "event",
            "Event",    "user",    "profile",   "fetch",   "update",   "render",      "state",
            "props",    "config",  "options",   "result",  "error",    "await",       "async",
            "function", "import",  "export",    "default", "class",    "extends",     "this",
            "new",      "Map",     "Set",       "length",  "index",    "count",       "total",
            "if",       "else",    "for",       "while",   "switch",   "case",        "break",
            "null",     "true",    "false",     "undefined", "string", "number",      "boolean",
            "onChange", "handle",  "EventBus",  "emit",    "listener", "subscribe",   "dispatch",
            "fetchUser", "Profile", "userId",   "request", "response", "headers",     "body"};
        // 0, 4, 8 or 12 spaces. The indentation is why grepMatches trims the text before it
        // compares.
        const std::uint32_t indent = below(4) * 4;
        out.append(indent, ' ');
        const std::uint32_t count = 2 + below(9);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (i > 0)
                out += below(5) == 0 ? ", " : " ";
            out += words[below(std::size(words))];
            if (below(7) == 0)
                out += "()";
        }
        if (nonAscii && below(3) == 0)
            out += " // café — 5 €";
        out += below(3) == 0 ? ";\n" : "\n";
    }

    // The needle counts are upper bounds. Each line has a 1 in 40 chance of being one while some
    // remain, so a short file may end before it gets any. The text runs past `size` by at most
    // part of its last line.
    std::string text(std::size_t size, bool nonAscii, int literalNeedles, int regexNeedles) {
        std::string out;
        out.reserve(size + 128);
        while (out.size() < size) {
            if (literalNeedles > 0 && below(40) == 0) {
                // The three spellings differ in case only, so a search finds them all only if it
                // ignores case, as the reference does with -i.
                static const char* const variants[] = {"fetchUserProfile", "FetchUserProfile",
                                                       "FETCHUSERPROFILE"};
                out += "    const profile = await " + std::string(variants[below(3)]) + "(userId);\n";
                --literalNeedles;
                continue;
            }
            if (regexNeedles > 0 && below(40) == 0) {
                // The underscore in user_Resize is a word character, so \w+ has to cross it.
                static const char* const names[] = {"Click", "KeyDown", "Scroll", "user_Resize"};
                out += "  handle" + std::string(names[below(4)]) + "Event(event, options);\n";
                --regexNeedles;
                continue;
            }
            appendLine(out, nonAscii);
        }
        return out;
    }

    // Roughly exponential sizes with a mean near 6 KB, all well below the tools' 512 KiB read limit.
    std::size_t fileSize() {
        // u lies strictly between 0 and 1: the added 1 keeps the logarithm away from zero, and the
        // larger divisor keeps u below 1. The smallest draw gives about 13.8 * 5800 + 200, some
        // 80,000 bytes, and the largest gives 200.
        const double u = (below(1000000) + 1) / 1000001.0;
        return std::min<std::size_t>(std::size_t(-std::log(u) * 5800.0) + 200, 300000);
    }

private:
    std::mt19937 m_random;
};

// Does nothing if the file cannot be opened. The length is passed along, so zero bytes inside the
// data, as in the images, are written too.
void writeFile(const QString& path, const std::string& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes.data(), qint64(bytes.size()));
}

// `dir` owns the folder on disk and deletes it when destroyed; `root` is its path. The totals
// cover ignored files as well as visible ones.
struct Project {
    QTemporaryDir dir;
    QString root;
    std::size_t files = 0;
    std::size_t bytes = 0;
};

// Made on first use and removed when the program ends.
Project& project() {
    static Project project;
    // A static initialiser runs once, so the first call builds the tree and later calls only read
    // the pointer. The lambda needs no capture because the object it fills is static as well.
    static Project* made = [] {
        Project* made = &project;
        made->root = made->dir.path();
        // The order of draws is part of the result: one more or one less anywhere below changes
        // every name, size and needle that follows, and with them the match counts that the
        // benchmarks check.
        Generator generator(20261213);
        // Its own stream, so that the rest of the tree stays as it was.
        Generator planter(7);
        const QString root = made->root;
        // Writes one file under the root. section(0, -2) drops the last part of the path, so
        // "src/area0/module0/file1.ts" first gets its folder src/area0/module0.
        const auto put = [&](const QString& relative, const std::string& bytes) {
            const QString path = root + QLatin1Char('/') + relative;
            QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
            writeFile(path, bytes);
            ++made->files;
            made->bytes += bytes.size();
        };
        // A closing slash limits a rule to folders, at any depth, and the leading slash ties
        // tmp-cache to the root. findFiles repeats these rules by hand for find, so a change here
        // needs the same change there.
        put(QStringLiteral(".gitignore"), "# generated\nnode_modules/\nbuild/\ncoverage/\n*.log\n/tmp-cache\n");
        static const char* const extensions[] = {"ts", "tsx", "js", "json", "md", "css", "py", "cpp"};
        // 200 folders of visible sources, 14,000 files; about one in 90 holds a needle.
        for (int area = 0; area < 20; ++area) {
            for (int sub = 0; sub < 10; ++sub) {
                const QString folder = QStringLiteral("src/area%1/module%2/").arg(area).arg(sub);
                for (int k = 0; k < 70; ++k) {
                    // One or two needles where the 1 percent draw succeeds. Raising the odds can
                    // bring the total to GrepTool::maxMatches, and grepAgainstRipgrep then
                    // declines to time.
                    const int literal = generator.chance(1) ? 1 + int(generator.below(2)) : 0;
                    const int regex = generator.chance(1) ? 1 + int(generator.below(2)) : 0;
                    const QString ext = QLatin1String(extensions[generator.below(std::size(extensions))]);
                    // k is a multiple of 9 for 0, 9 and so on up to 63, which makes 8 "Service"
                    // files among the 70 of a folder. The glob benchmarks look for these names.
                    const QString name = k % 9 == 0 ? QStringLiteral("%1Service%2.%3").arg(folder).arg(k).arg(ext)
                                                    : QStringLiteral("%1file%2.%3").arg(folder).arg(k).arg(ext);
                    std::string text = generator.text(generator.fileSize(), generator.chance(10), literal, regex);
                    if (planter.below(400) == 0) { // an identifier with a long number, about 35 in all
                        static const char* const stems[] = {"order", "batch", "ticket", "build"};
                        // The number runs from 100000 to 9099999, so it has six or seven digits
                        // and meets the {6,} of both number patterns. The filler words contain no
                        // digits.
                        text += "  const " + std::string(stems[planter.below(4)]) + "_" +
                                std::to_string(100000 + planter.below(9000000)) + " = load();\n";
                    }
                    put(name, text);
                }
                if (generator.chance(50)) { // an image: not text for either side
                    // The explicit length is needed because the header holds zero bytes, at which
                    // a plain C string would end.
                    std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
                    // The mask clears bit 6, which every ASCII letter has set (A is 0x41, z is
                    // 0x7a), so no random byte can be a letter.
                    for (int b = 0; b < 4000; ++b)
                        png += char(generator.below(256) & 0xbf); // never a line of needle text
                    put(folder + QStringLiteral("logo.png"), png);
                }
                // These logs lie inside folders that are searched, so only the *.log rule hides
                // them. A side that overlooks it reports extra matches, and the comparison fails.
                if (generator.chance(20))
                    put(folder + QStringLiteral("debug.log"), generator.text(20000, false, 3, 3));
            }
        }
        // Ignored folders, about 6,000 files and 40 MB, full of needles that must not be found.
        for (int p = 0; p < 100; ++p)
            for (int k = 0; k < 40; ++k)
                put(QStringLiteral("node_modules/pkg%1/lib/index%2.js").arg(p).arg(k),
                    generator.text(generator.fileSize(), false, 1, 1));
        // Spread over 30 folders of 50 files, two levels below the ignored one.
        for (int k = 0; k < 1500; ++k)
            put(QStringLiteral("build/obj/%1/unit%2.cpp").arg(k % 30).arg(k),
                generator.text(generator.fileSize(), false, 1, 1));
        for (int k = 0; k < 300; ++k)
            put(QStringLiteral("coverage/report%1.js").arg(k), generator.text(generator.fileSize(), false, 1, 1));
        // Hidden by the anchored /tmp-cache rule, not by a rule for any depth.
        for (int k = 0; k < 200; ++k)
            put(QStringLiteral("tmp-cache/c%1.txt").arg(k), generator.text(generator.fileSize(), false, 1, 1));
        // No ignore rule names this folder. It is left out because its name starts with a dot: rg
        // skips hidden entries by default, and findFiles prunes them.
        for (int k = 0; k < 200; ++k)
            put(QStringLiteral(".cache/c%1.txt").arg(k), generator.text(generator.fileSize(), false, 1, 1));
        // One wide folder for list_directory.
        for (int k = 0; k < 3000; ++k)
            put(QStringLiteral("assets/icon%1.svg").arg(k), generator.text(100 + generator.below(3000), false, 0, 0));
        // Empty folders among the files, so that the listing has both kinds to count.
        for (int k = 0; k < 40; ++k)
            QDir().mkpath(root + QStringLiteral("/assets/set%1").arg(k));
        std::fprintf(stderr, "search_bench: generated %zu files, %.0f MB in %s\n", made->files,
                     double(made->bytes) / 1e6, qPrintable(root));
        return made;
    }();
    return *made;
}

// --- processes -------------------------------------------------------------------------------------

std::string selfPath() {
    char buffer[4096];
    // readlink writes no closing zero, so the length comes from its result. The children start in
    // another folder, where a relative argv[0] might not lead back to this program; this link
    // gives the full path.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
}

bool onPath(const char* name) {
    const char* path = std::getenv("PATH");
    // An unset PATH is treated as empty, and empty entries are passed over, so both end in false.
    for (const QString& dir : QString::fromLocal8Bit(path ? path : "").split(QLatin1Char(':'))) {
        if (!dir.isEmpty() && ::access(QFile::encodeName(dir + QLatin1Char('/') + QLatin1String(name)).constData(), X_OK) == 0)
            return true;
    }
    return false;
}

// Runs `argv` in `folder` and answers its standard output (or discards it when `capture` is false),
// with the wall time from spawn to exit.
std::pair<std::string, double> runProcess(const std::vector<std::string>& argv, const QString& folder,
                                          bool capture) {
    // The pointers lead into the strings of `argv`, which therefore must stay unchanged until the
    // child has started. The closing null marks the end of the list for posix_spawnp.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray dir = QFile::encodeName(folder);
    // Changes the folder of the child only. Relative arguments such as "assets" or "." are
    // resolved there.
    posix_spawn_file_actions_addchdir_np(&actions, dir.constData());
    if (capture) {
        // With O_CLOEXEC the child loses both original pipe ends when the program starts. The copy
        // that dup2 makes as descriptor 1 does not inherit that flag and stays open.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return {};
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    std::string out;
    // This process must close its own write end first, or read would never report the end of the
    // data. Reading comes before waitpid because a child with more output than the pipe holds
    // would block, and both would wait for ever.
    if (capture) {
        ::close(pipeFds[1]);
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, std::size_t(n));
        ::close(pipeFds[0]);
    }
    int status = 0;
    // Without a started child there is nothing to wait for, and the text stays empty. Otherwise
    // the clock is read only after the child has been reaped.
    if (spawned == 0)
        ::waitpid(pid, &status, 0);
    return {out, std::chrono::duration<double>(Clock::now() - start).count()};
}

// Order and duplicates are lost on purpose of comparison, since two tools may walk the tree
// differently. A last line without a newline still counts, and empty lines do not. With the prefix
// "./", "./src/a.ts" becomes "src/a.ts".
std::set<std::string> lineSet(const std::string& text, const std::string& dropPrefix = {}) {
    std::set<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!dropPrefix.empty() && line.rfind(dropPrefix, 0) == 0)
            line.erase(0, dropPrefix.size());
        if (!line.empty())
            lines.insert(line);
        start = end + 1;
    }
    return lines;
}

std::string trimmed(const std::string& text) {
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos)
        return {};
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// "path:line: text" of our grep, "path:line:text" of rg; both become "path:line:trimmed text".
std::set<std::string> grepMatches(const std::string& output, bool fromRipgrep) {
    std::set<std::string> matches;
    for (const std::string& line : lineSet(output)) {
        // For "src/a.ts:12:   foo(x);" the colons are at 8 and 11, which gives
        // "src/a.ts:12:foo(x);". The line number stays in, so equal lines of one file remain
        // separate matches. Output with fewer than two colons is passed over.
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        std::string text = line.substr(second + 1);
        if (!fromRipgrep && text.rfind(' ', 0) == 0)
            text.erase(0, 1);
        matches.insert(line.substr(0, second + 1) + trimmed(text));
    }
    return matches;
}

std::string describeDifference(const std::set<std::string>& ours, const std::set<std::string>& theirs) {
    std::vector<std::string> onlyOurs;
    std::vector<std::string> onlyTheirs;
    // set_difference needs sorted input, which std::set provides. The examples quoted below are
    // thus the first in sort order.
    std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(onlyOurs));
    std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(), std::back_inserter(onlyTheirs));
    std::string text = "results differ: " + std::to_string(onlyOurs.size()) + " only ours, " +
                       std::to_string(onlyTheirs.size()) + " only reference";
    if (!onlyOurs.empty())
        text += "; e.g. ours " + onlyOurs.front();
    if (!onlyTheirs.empty())
        text += "; e.g. reference " + onlyTheirs.front();
    return text;
}

// The folder where each side runs once more on nothing, to tell the start of a process (a Qt
// program's libraries weigh more than find's) from the work itself.
const QString& emptyFolder() {
    // Static, so the folder lasts until the program ends and each idle run uses the same one.
    static const QTemporaryDir dir;
    static const QString path = dir.path();
    return path;
}

// Takes a copy because it sorts. Of 9 values it returns index 4, the true middle; of an even
// number, the upper of the two middle ones.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Times both commands alternately, so that a busy machine weighs on both alike; reports medians of
// the whole processes (ratio) and of the work past each side's start-up (net_ratio).
void timeBoth(benchmark::State& state, const std::vector<std::string>& ours,
              const std::vector<std::string>& reference, const QString& folder,
              const std::vector<std::string>& oursIdle, const std::vector<std::string>& referenceIdle) {
    runProcess(ours, folder, false); // warm the page cache and the dynamic loader
    runProcess(reference, folder, false);
    std::vector<double> oursTimes;
    std::vector<double> referenceTimes;
    std::vector<double> oursIdleTimes;
    std::vector<double> referenceIdleTimes;
    // One round runs four processes, but only the first is passed to SetIterationTime, so the time
    // that the framework prints is that of our tool alone.
    for (auto _ : state) {
        const double mine = runProcess(ours, folder, false).second;
        referenceTimes.push_back(runProcess(reference, folder, false).second);
        oursIdleTimes.push_back(runProcess(oursIdle, emptyFolder(), false).second);
        referenceIdleTimes.push_back(runProcess(referenceIdle, emptyFolder(), false).second);
        oursTimes.push_back(mine);
        state.SetIterationTime(mine);
    }
    const double oursMedian = median(oursTimes);
    const double referenceMedian = median(referenceTimes);
    // The floor of one microsecond keeps the divisor above zero when an idle run took as long as
    // the real one. For instance, 60 ms with 20 idle against 50 ms with 5 idle gives a ratio of
    // 1.2 but a net ratio of 40 / 45, about 0.89.
    const double oursNet = std::max(oursMedian - median(oursIdleTimes), 1e-6);
    const double referenceNet = std::max(referenceMedian - median(referenceIdleTimes), 1e-6);
    state.counters["ours_ms"] = oursMedian * 1000;
    state.counters["reference_ms"] = referenceMedian * 1000;
    state.counters["ratio"] = referenceMedian > 0 ? oursMedian / referenceMedian : 0;
    state.counters["start_ms"] = median(oursIdleTimes) * 1000;
    state.counters["ref_start_ms"] = median(referenceIdleTimes) * 1000;
    state.counters["net_ratio"] = oursNet / referenceNet;
}

// The order must match what runTool reads: tool, root, argument, five entries with the program
// itself, which is the count main tests for. The default root is evaluated at each call that omits
// it, so such a call can set off the building of the tree.
std::vector<std::string> ourTool(const char* tool, const std::string& argument, const QString& root = project().root) {
    return {selfPath(), "--tool", tool, root.toStdString(), argument};
}

// --- benchmarks ------------------------------------------------------------------------------------

void grepAgainstRipgrep(benchmark::State& state, const char* pattern) {
    // Asked before project(), so that a machine without rg does not generate the whole tree for
    // nothing.
    if (!onPath("rg")) {
        state.SkipWithError("ripgrep (rg) is not installed");
        return;
    }
    const QString root = project().root;
    const std::vector<std::string> ours = ourTool("grep", pattern);
    // rg honours the root .gitignore outside a git repository only when told so.
    const std::vector<std::string> reference = {"rg",           "-j1",          "--no-config", "--no-require-git",
                                                "-i",           "-n",           "--no-heading", "--color=never",
                                                "--no-messages", pattern};
    const std::set<std::string> ourMatches = grepMatches(runProcess(ours, root, true).first, false);
    const std::set<std::string> theirMatches = grepMatches(runProcess(reference, root, true).first, true);
    // Two empty results would agree and prove nothing, and a count at the tool's own limit may not
    // be the full number, so neither is timed.
    if (ourMatches.empty() || ourMatches.size() >= std::size_t(GrepTool::maxMatches)) {
        state.SkipWithError(("expected between 1 and 199 matches, found " + std::to_string(ourMatches.size())).c_str());
        return;
    }
    if (ourMatches != theirMatches) {
        state.SkipWithError(describeDifference(ourMatches, theirMatches).c_str());
        return;
    }
    state.counters["matches"] = double(ourMatches.size());
    std::vector<std::string> referenceIdle = reference;
    // rg searches the folder it is started in, so the same command serves for its idle run. Our
    // tool gets its root as an argument and needs a second command that names the empty folder.
    timeBoth(state, ours, reference, root, ourTool("grep", pattern, emptyFolder()), referenceIdle);
}

void BM_GrepLiteral(benchmark::State& state) { grepAgainstRipgrep(state, literalPattern); }
void BM_GrepRegex(benchmark::State& state) { grepAgainstRipgrep(state, regexPattern); }
// In the visible sources this pattern and the one without a literal find the same planted lines,
// so their times differ by the way of searching and not by the number of matches.
void BM_GrepWeakLiteral(benchmark::State& state) { grepAgainstRipgrep(state, weakLiteralPattern); }
void BM_GrepNoLiteral(benchmark::State& state) { grepAgainstRipgrep(state, noLiteralPattern); }

// find with the same pruning: hidden entries and the .gitignore'd folders and files.
std::vector<std::string> findFiles(std::vector<std::string> test) {
    // Where the group matches, -prune stops the descent and the -o skips the rest, so nothing is
    // printed. -mindepth 1 matters: the starting point "." itself matches ".*" and would otherwise
    // prune the whole search.
    std::vector<std::string> command = {"find", ".", "-mindepth", "1", "(", "-name", ".*", "-o", "-name",
                                        "node_modules", "-o", "-name", "build", "-o", "-name", "coverage",
                                        "-o", "-name", "*.log", "-o", "-path", "./tmp-cache", ")", "-prune",
                                        "-o", "-type", "f"};
    // The caller's test lands between "-type f" and "-print", and find joins them with an implied
    // "and".
    command.insert(command.end(), test.begin(), test.end());
    command.push_back("-print");
    return command;
}

void globAgainstFind(benchmark::State& state, const char* pattern, std::vector<std::string> findTest) {
    const QString root = project().root;
    const std::vector<std::string> ours = ourTool("glob", pattern);
    const std::vector<std::string> reference = findFiles(std::move(findTest));
    std::set<std::string> ourPaths = lineSet(runProcess(ours, root, true).first);
    // Our output also carries a line that starts with "glob '", which is no path and would make
    // the sets differ.
    std::erase_if(ourPaths, [](const std::string& line) { return line.rfind("glob '", 0) == 0; });
    const std::set<std::string> theirPaths = lineSet(runProcess(reference, root, true).first, "./");
    if (ourPaths.empty() || ourPaths.size() >= std::size_t(GlobTool::maxMatches)) {
        state.SkipWithError(("expected between 1 and 299 matches, found " + std::to_string(ourPaths.size())).c_str());
        return;
    }
    if (ourPaths != theirPaths) {
        state.SkipWithError(describeDifference(ourPaths, theirPaths).c_str());
        return;
    }
    state.counters["matches"] = double(ourPaths.size());
    timeBoth(state, ours, reference, root, ourTool("glob", pattern, emptyFolder()), reference);
}

void BM_GlobByName(benchmark::State& state) {
    // Of the Service numbers only 63 starts with a 6, so there is one candidate in each of 200
    // folders. With one in eight extensions being ts, about 25 match.
    globAgainstFind(state, "*Service6*.ts", {"-name", "*Service6*.ts"});
}
void BM_GlobByPath(benchmark::State& state) {
    // area1* covers area1 and area10 to area19, so 11 areas * 10 modules * 8 files leave 880
    // candidates, about 110 of them json. In find's -path a star also crosses slashes, so the
    // module folder needs no "**".
    globAgainstFind(state, "src/area1*/**/*Service*.json", {"-path", "./src/area1*/*Service*.json"});
}

void BM_ListWideFolder(benchmark::State& state) {
    const QString root = project().root;
    const std::vector<std::string> ours = ourTool("list", "assets");
    const std::vector<std::string> reference = {"find", "assets", "-mindepth", "1", "-maxdepth", "1",
                                                "-printf", "%y %s %f\n"};
    // Both name every entry: compare the counts of folders and files.
    const std::string ourText = runProcess(ours, root, true).first;
    const std::string theirText = runProcess(reference, root, true).first;
    std::size_t folders = 0;
    std::size_t files = 0;
    // %y puts the type letter first, and lineSet has dropped empty lines, so line[0] exists. Names
    // are unique within one folder, so the set merges no entries. Anything but a folder counts as
    // a file.
    for (const std::string& line : lineSet(theirText))
        (line[0] == 'd' ? folders : files)++;
    // With the generated folder this is "(40 dir, 3000 files)", which must appear word for word in
    // our output.
    const std::string expected = QStringLiteral("(%1 dir, %2 files)").arg(folders).arg(files).toStdString();
    if (ourText.find(expected) == std::string::npos) {
        state.SkipWithError(("list summary lacks " + expected).c_str());
        return;
    }
    timeBoth(state, ours, reference, root, ourTool("list", ".", emptyFolder()),
             {"find", ".", "-mindepth", "1", "-maxdepth", "1", "-printf", "%y %s %f\n"});
}

// A fixed count means the framework does not call the function repeatedly to find one, so the
// checks and warm-up runs are not repeated. The counts are odd, which gives median() a true
// middle.
BENCHMARK(BM_GrepLiteral)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrepRegex)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrepWeakLiteral)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrepNoLiteral)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlobByName)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlobByPath)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListWideFolder)->Iterations(25)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- the tool runner -------------------------------------------------------------------------------

int runTool(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString tool = QString::fromLocal8Bit(argv[2]);
    const QString root = QFile::decodeName(argv[3]);
    const QString argument = QString::fromLocal8Bit(argv[4]);
    std::unique_ptr<AgentTool> instance;
    JSONValue arguments;
    // Any name other than grep and glob selects the directory listing, whose argument is a path
    // and not a pattern.
    if (tool == QLatin1String("grep")) {
        instance = std::make_unique<GrepTool>(QStringLiteral("grep"), QString());
        arguments = JSONValue::object({{QStringLiteral("pattern"), argument}});
    } else if (tool == QLatin1String("glob")) {
        instance = std::make_unique<GlobTool>(QStringLiteral("glob"), QString());
        arguments = JSONValue::object({{QStringLiteral("pattern"), argument}});
    } else {
        instance = std::make_unique<ListDirectoryTool>(QStringLiteral("list_directory"), QString());
        arguments = JSONValue::object({{QStringLiteral("path"), argument}});
    }
    ToolContext context{WorkspaceScope(root), {}, {}, {}, {}, {}, {}, {}, {}};
    try {
        const ToolOutput output = test::run(instance->execute(arguments, context));
        // Content and summary both go to standard output, so the code that compares must expect
        // more than bare matches. BM_ListWideFolder looks for its counts in this joined text.
        const QByteArray text = output.content.toUtf8() + '\n' + output.summary.toUtf8() + '\n';
        std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
    } catch (const Error& error) {
        // The message goes to standard error, which runProcess does not capture, so a failed tool
        // shows up in the checks as missing output.
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Comes first because runTool creates its own QCoreApplication, of which a process may have
    // only one, and because the benchmark library would not know --tool.
    if (argc == 5 && std::strcmp(argv[1], "--tool") == 0)
        return runTool(argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so whatever is left is a mistake and ends the
    // program before the tree is built.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
