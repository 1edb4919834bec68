// Parsing and laying out long replies, one streaming update, and formula typesetting.
#include "render/InlineTextLayout.h"
#include "render/MarkdownParser.h"
#include "render/MathRenderer.h"
#include "render/SyntaxHighlighter.h"

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <benchmark/benchmark.h>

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
