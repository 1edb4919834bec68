// The agent's turn event stream, one line at a time as it arrives: no line throws, and the "data:"
// framing is transparent (a bare JSON line reads as the same event).
#include "FuzzCheck.h"
#include "agent/session/AgentStreamEvent.h"

using namespace quorlai;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = fuzz::bytes(data, size);
    for (const QByteArray& line : input.split('\n')) {
        const std::optional<AgentStreamEvent> event = AgentStreamEvent::fromEventLine(line);
        if (event && !line.trimmed().startsWith("data:")) {
            const auto framed = AgentStreamEvent::fromEventLine("data: " + line);
            FUZZ_CHECK(framed.has_value());
            FUZZ_CHECK(*framed == *event);
        }
    }
    return 0;
}
