// A cloud run, its event pages and the timeline built from them: decoding throws only its own
// error, a batch applies as its events folded in order of seq, and a batch delivered twice (a
// reconnect replays it) changes nothing the second time.
#include "FuzzCheck.h"
#include "api/Decoding.h"
#include "cloud/CloudRun.h"
#include "cloud/RunTimelineState.h"

#include <algorithm>

using namespace quorlai;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto json = nlohmann::json::parse(data, data + size, nullptr, false);
    if (json.is_discarded())
        return 0;
    try {
        (void)CloudRun::fromJson(json);
    } catch (const DecodingError&) {
    }
    try {
        (void)CloudRunPage::fromJson(json);
    } catch (const DecodingError&) {
    }
    try {
        const RunEventPage page = RunEventPage::fromJson(json);
        std::vector<RunEvent> sorted = page.data;
        std::stable_sort(sorted.begin(), sorted.end(), [](const RunEvent& a, const RunEvent& b) { return a.seq < b.seq; });
        RunTimelineState folded;
        for (const RunEvent& event : sorted)
            folded = RunTimelineState::reduce(std::move(folded), event);
        const RunTimelineState applied = RunTimelineState::apply(RunTimelineState(), page.data);
        FUZZ_CHECK(folded == applied);
        FUZZ_CHECK(RunTimelineState::apply(applied, page.data) == applied);
    } catch (const DecodingError&) {
    }
    return 0;
}
