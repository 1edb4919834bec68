/*
 * Measures how fast streamed replies are parsed in three framings: data lines, bare JSON lines and
 * message frames. A reply is built once, outside the timed loop, then cut into pieces of the
 * benchmark's argument in bytes and fed to a new handler in each iteration: status first, then the
 * pieces, then completion. Throughput is reported from the reply's size.
 */
#include "chat/StreamHandler.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

// About 1 MB of token events in the given framing, with a done event at the end.
std::string reply(const std::string& framing) {
    std::string body;
    int n = 0;
    while (body.size() < 1'000'000) {
        // The é takes two bytes in UTF-8, so small chunks can end in the middle of a character as
        // well as of an event.
        const std::string event = "{\"token\":\"word" + std::to_string(n++ % 1000) + " é \"}";
        if (framing == "data")
            body += "data: " + event + "\n\n";
        else if (framing == "json")
            body += event + "\n";
        else
            body += "message" + event;
    }
    // Bare JSON lines also end with a data line.
    body += framing == "message" ? "message{\"done\":true}" : "data: {\"done\":true}\n";
    return body;
}

void parseReply(benchmark::State& state, const std::string& framing) {
    const std::string body = reply(framing);
    const auto chunk = std::size_t(state.range(0));
    std::size_t delivered = 0;
    for (auto _ : state) {
        quorlai::StreamCallbacks callbacks;
        // Adding up the text's length gives the parsed tokens a use, which DoNotOptimize then
        // keeps alive.
        callbacks.onToken = [&](const QString& text) { delivered += std::size_t(text.size()); };
        // A fixed clock: the text is handed over once at the end, as when tokens come fast.
        quorlai::StreamHandler handler(callbacks, [] { return std::chrono::steady_clock::time_point(); });
        handler.receiveResponse(200);
        for (std::size_t at = 0; at < body.size(); at += chunk)
            handler.receiveData(
                QByteArrayView(body.data() + at, qsizetype(std::min(chunk, body.size() - at))));
        handler.complete();
    }
    benchmark::DoNotOptimize(delivered);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}

void BM_DataLines(benchmark::State& state) {
    parseReply(state, "data");
}
void BM_JsonLines(benchmark::State& state) {
    parseReply(state, "json");
}
void BM_MessageFrames(benchmark::State& state) {
    parseReply(state, "message");
}

BENCHMARK(BM_DataLines)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonLines)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageFrames)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

} // namespace


