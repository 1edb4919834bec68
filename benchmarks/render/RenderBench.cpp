// Parsing and laying out long replies, one streaming update, and formula typesetting.
#include "render/InlineMarkdown.h"
#include "render/InlineTextLayout.h"
#include "render/MarkdownParser.h"
#include "render/MathRenderer.h"
#include "render/SyntaxHighlighter.h"

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <benchmark/benchmark.h>
#ifdef QUORLAI_HAVE_MD4C
#include <md4c.h>
#endif

using namespace quorlai;

namespace {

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
    QString text;
    while (text.size() < 50 * 1024)
        text += chunk;
    return text;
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
// Inline parsing of every inline text of a block (headings, paragraphs, list items, table cells, quotes).
size_t parseInline(const MarkdownBlock& block) {
    size_t runs = 0;
    switch (block.kind) {
    case MarkdownBlock::Kind::heading:
    case MarkdownBlock::Kind::paragraph:
        runs += InlineMarkdown::parse(block.text).size();
        break;
    case MarkdownBlock::Kind::list:
        for (const auto& item : block.items)
            runs += InlineMarkdown::parse(item.text).size();
        break;
    case MarkdownBlock::Kind::table:
        for (const auto& header : block.table.headers)
            runs += InlineMarkdown::parse(header).size();
        for (const auto& row : block.table.rows)
            for (const auto& cell : row)
                runs += InlineMarkdown::parse(cell).size();
        break;
    case MarkdownBlock::Kind::quote:
        for (const auto& inner : block.blocks)
            runs += parseInline(inner);
        break;
    default:
        break;
    }
    return runs;
}

size_t parseOurs(const QString& reply) {
    size_t runs = 0;
    for (const auto& node : MarkdownParser::parse(reply))
        runs += parseInline(node.block);
    return runs;
}

// md4c's blocks, spans and text pieces are counted; its parse does the rest.
int countBlock(MD_BLOCKTYPE, void*, void* user) {
    ++*static_cast<size_t*>(user);
    return 0;
}

int countSpan(MD_SPANTYPE, void*, void* user) {
    ++*static_cast<size_t*>(user);
    return 0;
}

int countText(MD_TEXTTYPE, const MD_CHAR*, MD_SIZE size, void* user) {
    *static_cast<size_t*>(user) += size;
    return 0;
}

size_t parseMd4c(const QByteArray& utf8) {
    size_t events = 0;
    MD_PARSER parser{};
    parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_LATEXMATHSPANS | MD_FLAG_NOHTML;
    parser.enter_block = countBlock;
    parser.leave_block = countBlock;
    parser.enter_span = countSpan;
    parser.leave_span = countSpan;
    parser.text = countText;
    md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, &events);
    return events;
}

// Our block and inline parsing of the 50 KB reply against md4c on the same text, both in this process,
// alternating; medians of the rounds.
void BM_ParseVsMd4c(benchmark::State& state) {
    const QString reply = longReply();
    const QByteArray utf8 = reply.toUtf8();
    using Clock = std::chrono::steady_clock;
    std::vector<double> ours;
    std::vector<double> reference;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(parseOurs(reply));
        const double ourTime = std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        benchmark::DoNotOptimize(parseMd4c(utf8));
        reference.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        ours.push_back(ourTime);
        state.SetIterationTime(ourTime);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(reference.begin(), reference.end());
    const double oursMs = ours[ours.size() / 2] * 1000;
    const double referenceMs = reference[reference.size() / 2] * 1000;
    state.counters["ours_ms"] = oursMs;
    state.counters["md4c_ms"] = referenceMs;
    state.counters["ratio"] = oursMs / referenceMs;
}
BENCHMARK(BM_ParseVsMd4c)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
#endif

void BM_FirstFormula(benchmark::State& state) {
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
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The MathJax engine loads once; time it apart from the per-formula figures.
    const auto started = std::chrono::steady_clock::now();
    MathRenderer::typesetBlocking(QStringLiteral("x"), Qt::black, false, 16);
    const auto loaded = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
    std::printf("MathJax engine load and first formula: %.1f ms\n", loaded.count());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
