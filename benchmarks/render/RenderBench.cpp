// Parsing and laying out long replies, one streaming update, and formula typesetting (ours against node
// running the same MathJax bundle).
#include "render/InlineMarkdown.h"
#include "render/InlineTextLayout.h"
#include "render/MarkdownParser.h"
#include "render/MathRenderer.h"
#include "render/MathSegment.h"
#include "render/SyntaxHighlighter.h"

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <benchmark/benchmark.h>
#ifdef QUORLAI_HAVE_MD4C
#include "agent/Resident.h"
#include "chat/Md4cCount.h"
#endif

using namespace quorlai;

namespace {

// Taken in main before anything loads, so that the engines' memory shows.
long residentAtStartKb = 0;

struct Formula {
    QString latex;
    bool display;
};

// What a reply about maths tends to hold: inline symbols and short expressions, a few display formulas.
std::vector<Formula> typicalFormulas() {
    const char* const latex[] = {
        "E = mc^2", "\\frac{a}{b}", "\\sqrt{x^2+y^2}", "\\int_0^1 x^2\\,dx = \\frac13",
        "\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}", "\\alpha + \\beta = \\gamma", "e^{i\\pi} + 1 = 0",
        "\\lim_{x\\to 0} \\frac{\\sin x}{x} = 1", "\\mathbf{v} = (v_1, v_2, v_3)",
        "\\nabla \\cdot \\mathbf{E} = \\frac{\\rho}{\\varepsilon_0}",
        "f(x) = \\begin{cases} 1 & x > 0 \\\\ 0 & x \\le 0 \\end{cases}",
        "\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}", "\\binom{n}{k} = \\frac{n!}{k!(n-k)!}",
        "x_{1,2} = \\frac{-b \\pm \\sqrt{b^2-4ac}}{2a}", "\\mathcal{O}(n \\log n)", "\\partial_t u = \\Delta u",
        "P(A \\mid B) = \\frac{P(B \\mid A) P(A)}{P(B)}", "\\hat{y} = W x + b", "\\|x\\|_2",
        "\\forall \\epsilon > 0\\; \\exists \\delta > 0", "a \\equiv b \\pmod{n}", "\\prod_{i=1}^n x_i",
        "\\overline{z} = a - bi", "\\vec{F} = m \\vec{a}", "\\log_2 8 = 3", "\\{x \\in \\mathbb{R} : x > 0\\}",
        "\\theta \\approx 0.5", "\\left( \\frac{1}{2} \\right)^n",
        "\\text{softmax}(z)_i = \\frac{e^{z_i}}{\\sum_j e^{z_j}}", "\\iint_D f\\,dA"};
    std::vector<Formula> formulas;
    int i = 0;
    for (const char* l : latex)
        formulas.push_back({QString::fromLatin1(l), i++ % 5 == 4});
    return formulas;
}

struct NodeFigures {
    double loadMs = 0;
    double typesetMs = 0;
    double rssMb = 0;
    QString error;
};

// The same bundle as ours (taken from the resources), the same warm-up, the same formulas, timed inside node.
NodeFigures runNode(const std::vector<Formula>& formulas) {
    NodeFigures figures;
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        figures.error = QStringLiteral("node is not installed");
        return figures;
    }
    QTemporaryDir dir;
    QFile resource(QStringLiteral(":/quorlai/mathjax.mjs"));
    QFile bundle(dir.filePath(QStringLiteral("mathjax.js")));
    if (!resource.open(QIODevice::ReadOnly) || !bundle.open(QIODevice::WriteOnly) ||
        bundle.write(resource.readAll()) < 0) {
        figures.error = QStringLiteral("could not copy the bundle");
        return figures;
    }
    bundle.close();
    QJsonArray list;
    for (const auto& f : formulas)
        list.append(QJsonObject{{"latex", f.latex}, {"display", f.display}});
    QFile input(dir.filePath(QStringLiteral("input.json")));
    if (!input.open(QIODevice::WriteOnly))
        return figures;
    input.write(QJsonDocument(QJsonObject{{"warmUp", QJsonArray::fromStringList(MathRenderer::warmUpFormulas())},
                                          {"formulas", list}})
                    .toJson());
    input.close();
    QProcess process;
    process.start(node, {QStringLiteral(QUORLAI_BENCH_DIR "/render/node-typeset.js"), bundle.fileName(),
                         input.fileName()});
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        figures.error = QString::fromUtf8(process.readAllStandardError()).left(300);
        return figures;
    }
    const QJsonObject out = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    figures.loadMs = out.value("loadMs").toDouble();
    figures.typesetMs = out.value("typesetMs").toDouble();
    figures.rssMb = out.value("rssMb").toDouble();
    return figures;
}

// 30 formulas never seen before, from asking for them on the GUI thread to every image delivered back to
// it (the views draw on their next paint), with the engines loaded and warmed as at start. Node typesets
// the same formulas to SVG text only, one after another, timed inside node after the same load and warm-up.
void BM_ThirtyFormulasColdToDrawn(benchmark::State& state) {
    const auto formulas = typicalFormulas();
    QElapsedTimer startup;
    startup.start();
    // QUORLAI_BENCH_ENGINES compares pool sizes; without it the pool is sized as in the app.
    MathRenderer::warmUp(qEnvironmentVariableIntValue("QUORLAI_BENCH_ENGINES"));
    if (!MathRenderer::waitForEngines(300000)) {
        state.SkipWithError("the engines did not load");
        return;
    }
    const double engineLoadMs = startup.nsecsElapsed() / 1e6;
    double oursMs = 0;
    for (auto _ : state) {
        QSet<QString> waiting;
        for (const auto& f : formulas)
            waiting.insert(MathRenderer::cacheKey(f.latex, Qt::black, f.display, 16));
        QEventLoop loop;
        QObject::connect(MathRenderer::notifier(), &MathRenderer::formulaReady, &loop, [&](const QString& key) {
            waiting.remove(key);
            if (waiting.isEmpty())
                loop.quit();
        });
        QElapsedTimer timer;
        timer.start();
        for (const auto& f : formulas)
            MathRenderer::lookup(f.latex, Qt::black, f.display, 16);
        loop.exec();
        oursMs = timer.nsecsElapsed() / 1e6;
        state.SetIterationTime(oursMs / 1000);
    }
    const double addedRssMb = (residentKilobytes() - residentAtStartKb) / 1024.0;
    const NodeFigures node = runNode(formulas);
    state.counters["engines"] = MathRenderer::engineCount();
    state.counters["ours_ms"] = oursMs;
    state.counters["ours_load_ms"] = engineLoadMs;
    state.counters["added_rss_MB"] = addedRssMb;
    if (!node.error.isEmpty()) {
        std::printf("node: %s\n", qPrintable(node.error));
        return;
    }
    state.counters["node_ms"] = node.typesetMs;
    state.counters["node_load_ms"] = node.loadMs;
    state.counters["node_rss_MB"] = node.rssMb;
    state.counters["ratio"] = oursMs / node.typesetMs;
    // Both sides load the bundle and typeset the same warm-up formulas; with more than one engine ours
    // is the time until the last is ready.
    state.counters["load_ratio"] = engineLoadMs / node.loadMs;
    std::printf("30 formulas cold to done: ours %.1f ms on %d engines, node %.1f ms, ratio %.2f; "
                "engines load %.0f ms (node %.0f ms, ratio %.2f); added RSS %.1f MB (node process %.1f MB)\n",
                oursMs, MathRenderer::engineCount(), node.typesetMs, oursMs / node.typesetMs, engineLoadMs,
                node.loadMs, engineLoadMs / node.loadMs, addedRssMb, node.rssMb);
}
BENCHMARK(BM_ThirtyFormulasColdToDrawn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

QString repeatedTo50KB(const QString& chunk) {
    QString text;
    while (text.size() < 50 * 1024)
        text += chunk;
    return text;
}

// About 50 KB of reply: prose with inline math, lists, a table, code in two languages, display math.
QString longReply() {
    const QString chunk = QStringLiteral(
        "## Section\n\nThe **energy** of a mode is $E_n = \\hbar \\omega (n + 1/2)$, and *each* step costs `O(n)`.\n"
        "A [reference](https://example.com) explains why $\\sum_k a_k$ converges.\n\n"
        "- first point with $x^2$\n  - nested point\n- second point\n\n"
        "| a | b |\n|---|--:|\n| 1 | $y$ |\n| 2 | 3 |\n\n"
        "```python\ndef f(x):\n    return [i * i for i in range(x)]  # squares\n```\n\n"
        "```cpp\nint main() { std::vector<int> v{1, 2, 3}; return v.size(); }\n```\n\n"
        "$$\n\\int_0^1 x^2\\,dx = \\frac{1}{3}\n$$\n\n");
    return repeatedTo50KB(chunk);
}

// Lays out every inline text of the blocks at a width, as the views do; formulas come from the cache
// (pending ones show their source), and code is highlighted.
qreal layOut(const std::vector<MarkdownBlock>& blocks, qreal width) {
    qreal height = 0;
    InlineTextLayout::Options options;
    options.palette = ThemePalette::quorlai(true);
    auto text = [&](const QString& markdown) {
        InlineTextLayout layout;
        layout.setContent(markdown, options);
        height += layout.layout(width);
    };
    for (const auto& block : blocks) {
        switch (block.kind) {
        case MarkdownBlock::Kind::heading:
        case MarkdownBlock::Kind::paragraph:
            text(block.text);
            break;
        case MarkdownBlock::Kind::list:
            for (const auto& item : block.items)
                text(item.text);
            break;
        case MarkdownBlock::Kind::table:
            for (const auto& header : block.table.headers)
                text(header);
            for (const auto& row : block.table.rows)
                for (const auto& cell : row)
                    text(cell);
            break;
        case MarkdownBlock::Kind::codeBlock:
            benchmark::DoNotOptimize(
                SyntaxHighlighter::highlight(block.code, block.language, SyntaxPalette::quorlai(), 14));
            break;
        case MarkdownBlock::Kind::quote:
            height += layOut(block.blocks, width - 15);
            break;
        default:
            break;
        }
    }
    return height;
}

void BM_Parse50KB(benchmark::State& state) {
    const QString reply = longReply();
    for (auto _ : state)
        benchmark::DoNotOptimize(MarkdownParser::parse(reply));
    state.SetBytesProcessed(int64_t(state.iterations()) * reply.toUtf8().size());
}
BENCHMARK(BM_Parse50KB)->Unit(benchmark::kMillisecond);

void BM_ParseAndLayOut50KB(benchmark::State& state) {
    const QString reply = longReply();
    for (auto _ : state) {
        std::vector<MarkdownBlock> blocks;
        for (auto& node : MarkdownParser::parse(reply))
            blocks.push_back(std::move(node.block));
        benchmark::DoNotOptimize(layOut(blocks, 700));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * reply.toUtf8().size());
}
BENCHMARK(BM_ParseAndLayOut50KB)->Unit(benchmark::kMillisecond);

// One token appended to a long reply: parse again, find the blocks that changed, lay out only those.
void BM_StreamingUpdate(benchmark::State& state) {
    QString reply = longReply() + QStringLiteral("The last paragraph is still streaming");
    auto previous = MarkdownParser::parse(reply);
    int token = 0;
    for (auto _ : state) {
        reply += (token++ % 2) ? QStringLiteral(" word") : QStringLiteral(" $x_1$");
        auto next = MarkdownParser::parse(reply);
        std::vector<MarkdownBlock> changed;
        for (size_t i = 0; i < next.size(); ++i)
            if (i >= previous.size() || !(previous[i].block == next[i].block))
                changed.push_back(next[i].block);
        benchmark::DoNotOptimize(layOut(changed, 700));
        previous = std::move(next);
    }
}
BENCHMARK(BM_StreamingUpdate)->Unit(benchmark::kMicrosecond);

#ifdef QUORLAI_HAVE_MD4C
// `parse` over every inline text of a block (headings, paragraphs, list items, table cells, quotes).
template <typename Parse>
size_t parseInline(const MarkdownBlock& block, const Parse& parse) {
    size_t runs = 0;
    switch (block.kind) {
    case MarkdownBlock::Kind::heading:
    case MarkdownBlock::Kind::paragraph:
        runs += parse(block.text);
        break;
    case MarkdownBlock::Kind::list:
        for (const auto& item : block.items)
            runs += parse(item.text);
        break;
    case MarkdownBlock::Kind::table:
        for (const auto& header : block.table.headers)
            runs += parse(header);
        for (const auto& row : block.table.rows)
            for (const auto& cell : row)
                runs += parse(cell);
        break;
    case MarkdownBlock::Kind::quote:
        for (const auto& inner : block.blocks)
            runs += parseInline(inner, parse);
        break;
    default:
        break;
    }
    return runs;
}

size_t parseInlineRuns(const QString& text) { return InlineMarkdown::parse(text).size(); }

size_t parseOurs(const QString& reply) {
    size_t runs = 0;
    for (const auto& node : MarkdownParser::parse(reply))
        runs += parseInline(node.block, parseInlineRuns);
    return runs;
}

size_t parseMd4c(const QByteArray& utf8) { return bench::parseMd4c(utf8.constData(), std::size_t(utf8.size())); }

// `ours` on a text against md4c on the same text, both in this process, alternating; medians of the
// rounds.
template <typename Ours>
void timeAgainstMd4c(benchmark::State& state, const QString& text, const Ours& ours) {
    const QByteArray utf8 = text.toUtf8();
    using Clock = std::chrono::steady_clock;
    std::vector<double> oursTimes;
    std::vector<double> reference;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(ours(text));
        const double ourTime = std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        benchmark::DoNotOptimize(parseMd4c(utf8));
        reference.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        oursTimes.push_back(ourTime);
        state.SetIterationTime(ourTime);
    }
    std::sort(oursTimes.begin(), oursTimes.end());
    std::sort(reference.begin(), reference.end());
    const double oursMs = oursTimes[oursTimes.size() / 2] * 1000;
    const double referenceMs = reference[reference.size() / 2] * 1000;
    state.counters["ours_ms"] = oursMs;
    state.counters["md4c_ms"] = referenceMs;
    state.counters["ratio"] = oursMs / referenceMs;
    state.counters["kb"] = double(utf8.size()) / 1024;
}

// Our block and inline parsing of the 50 KB reply against md4c.
void BM_ParseVsMd4c(benchmark::State& state) { timeAgainstMd4c(state, longReply(), parseOurs); }
BENCHMARK(BM_ParseVsMd4c)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// A long reply as a model writes one without formulas: prices, shell prompts, code spans, a little
// text beyond Latin and emoji, so that "$" and "\\" are everywhere but never open a formula.
QString longPlainReply() {
    const QString chunk = QStringLiteral(
        "### Costs 💡\n\nThe small plan is $5 and the large one $20 a month; with the discount they come to "
        "$4.50 and $16. Run `echo $HOME` or `cost=$((a + b))` to check, and escape a dollar as \\$ in the "
        "template. Paths like `C:\\Users\\me` need two backslashes.\n\n"
        "- Prix : 5 € par mois (« petit »), naïve café résumé\n- Цена: 5 долларов в месяц\n"
        "- 价格：每月五美元 ✅\n\n"
        "```sh\n$ export PRICE=$5\n$ echo \"$PRICE\"\n```\n\n"
        "> **Note:** the [pricing page](https://example.com/pricing) lists taxes separately (*about* 20%).\n\n"
        "| plan | price |\n|---|---:|\n| small | $5 |\n| large | $20 |\n\n");
    return repeatedTo50KB(chunk);
}

QString readDocument(const char* name) {
    QFile file(QStringLiteral(QUORLAI_BENCH_DIR "/render/documents/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Every inline text of a block, as the page lays it out: formulas put aside behind placeholders where
// the text holds any, then the inline parse.
size_t parseInlineAsPage(const QString& text) {
    std::vector<MathSegment> formulas;
    const QString joined = InlineTextLayout::withFormulaPlaceholders(text, formulas);
    return formulas.size() + InlineMarkdown::parse(joined).size();
}

// Markdown as the page takes it (blocks, the formula split, inline runs) against md4c on the same text,
// in this process, alternating: a README, a long change log, and two long generated replies.
void BM_PageMarkdownVsMd4c(benchmark::State& state) {
    QString text;
    switch (state.range(0)) {
    case 0:
        text = readDocument("readme.md");
        break;
    case 1:
        text = readDocument("changelog.md");
        break;
    case 2:
        text = longReply();
        break;
    default:
        text = longPlainReply();
        break;
    }
    static const char* const labels[] = {"readme", "changelog", "reply with math", "reply with prices"};
    state.SetLabel(labels[state.range(0)]);
    if (text.isEmpty()) {
        state.SkipWithError("document not found");
        return;
    }
    timeAgainstMd4c(state, text, [](const QString& page) {
        size_t runs = 0;
        for (const auto& node : MarkdownParser::parse(page))
            runs += parseInline(node.block, parseInlineAsPage);
        return runs;
    });
}
BENCHMARK(BM_PageMarkdownVsMd4c)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);
#endif

void BM_FirstFormula(benchmark::State& state) {
    MathRenderer::warmUp();
    MathRenderer::waitForEngines(300000);
    int n = 0;
    for (auto _ : state) {
        // A formula never seen before: MathJax runs (the engine is loaded by the first iteration).
        const QString latex = QStringLiteral("\\frac{a_{%1}}{b} + \\sqrt{x^2 + %1}").arg(n++);
        benchmark::DoNotOptimize(MathRenderer::typesetBlocking(latex, Qt::black, false, 16));
    }
}
BENCHMARK(BM_FirstFormula)->Unit(benchmark::kMillisecond);

void BM_CachedFormula(benchmark::State& state) {
    const QString latex = QStringLiteral("\\int_0^1 x^2\\,dx");
    while (MathRenderer::lookup(latex, Qt::black, false, 16).state == MathRenderer::State::pending)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    for (auto _ : state)
        benchmark::DoNotOptimize(MathRenderer::lookup(latex, Qt::black, false, 16));
}
BENCHMARK(BM_CachedFormula)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    residentAtStartKb = residentKilobytes();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
