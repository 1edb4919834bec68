// A streamed chat reply from the service, fed in arbitrary chunks: however the transfer splits the
// bytes, the reply reads the same (same text, same ending) as when it arrives whole.
#include "FuzzCheck.h"
#include "chat/StreamHandler.h"

using namespace quorlai;

namespace {

struct Outcome {
    QString text;
    int done = 0;
    int errors = 0;
    QString error;
    bool operator==(const Outcome&) const = default;
};

// Feeds `reply` in chunks whose lengths come from `cuts` (cycled); no cuts: all at once.
Outcome read(const QByteArray& reply, const QByteArray& cuts) {
    Outcome outcome;
    StreamCallbacks callbacks;
    callbacks.onFirstToken = [] {};
    callbacks.onToken = [&](const QString& text) { outcome.text += text; };
    callbacks.onDone = [&](const nlohmann::json&) { ++outcome.done; };
    callbacks.onError = [&](const StreamError& error) {
        ++outcome.errors;
        outcome.error = streamErrorMessage(error);
    };
    const auto now = std::chrono::steady_clock::time_point{};
    StreamHandler handler(callbacks, [now] { return now; });
    if (handler.receiveResponse(200) == StreamHandler::Disposition::cancel)
        return outcome;
    qsizetype at = 0, k = 0;
    while (at < reply.size()) {
        const qsizetype length = cuts.isEmpty() ? reply.size() : 1 + uint8_t(cuts[k++ % cuts.size()]) % 16;
        handler.receiveData(reply.mid(at, length));
        at += length;
    }
    handler.complete();
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The chunk lengths come first, up to a NUL; the reply follows.
    const QByteArray input = fuzz::bytes(data, size);
    const qsizetype cut = input.indexOf('\0');
    const QByteArray cuts = cut < 0 ? QByteArray() : input.left(cut);
    const QByteArray reply = cut < 0 ? input : input.mid(cut + 1);
    const Outcome whole = read(reply, {});
    FUZZ_CHECK(whole.done + whole.errors <= 1);
    if (!cuts.isEmpty()) {
        const Outcome split = read(reply, cuts);
        if (!(split == whole))
            std::fprintf(stderr, "whole: %s|%d|%d|%s\nsplit: %s|%d|%d|%s\n", qPrintable(whole.text), whole.done,
                         whole.errors, qPrintable(whole.error), qPrintable(split.text), split.done, split.errors,
                         qPrintable(split.error));
        FUZZ_CHECK(split == whole);
    }
    return 0;
}
