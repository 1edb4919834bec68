// Skills, custom agents and rules files of a project: the metadata block never makes reading fail,
// and a text without one is all body.
#include "FuzzCheck.h"
#include "agent/config/FrontMatter.h"

using namespace quorlai;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = fuzz::text(data, size);
    const FrontMatter parsed = FrontMatter::parse(text);
    if (!parsed.hasFrontMatter) {
        FUZZ_CHECK(parsed.values.empty());
        FUZZ_CHECK(parsed.body == text);
    }
    for (const auto& [key, value] : parsed.values) {
        (void)parsed.string(key);
        (void)value.stringList();
    }
    return 0;
}
