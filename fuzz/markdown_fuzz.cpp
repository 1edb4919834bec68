// Markdown from the model, also half-streamed: the block parser never fails at any cut of the text.
#include "FuzzCheck.h"
#include "render/MarkdownParser.h"

using namespace quorlai;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = fuzz::text(data, size);
    (void)MarkdownParser::parse(text);
    // A streamed reply is parsed again at every chunk; try a cut in the middle.
    (void)MarkdownParser::parse(text.left(text.size() / 2));
    return 0;
}
