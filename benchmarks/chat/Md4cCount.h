#pragma once

// md4c as the reference parser of the Markdown benchmarks: a parse whose blocks, spans and text
// pieces are only counted, with the flags closest to our dialect.
#include <cstddef>
#include <md4c.h>

namespace quorlai::bench {

inline int md4cCountBlock(MD_BLOCKTYPE, void*, void* user) {
    ++*static_cast<std::size_t*>(user);
    return 0;
}

inline int md4cCountSpan(MD_SPANTYPE, void*, void* user) {
    ++*static_cast<std::size_t*>(user);
    return 0;
}

inline int md4cCountText(MD_TEXTTYPE, const MD_CHAR*, MD_SIZE size, void* user) {
    *static_cast<std::size_t*>(user) += size;
    return 0;
}

// Parses `size` bytes of UTF-8; returns how many events md4c reported.
inline std::size_t parseMd4c(const char* utf8, std::size_t size) {
    std::size_t events = 0;
    MD_PARSER parser{};
    parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_LATEXMATHSPANS | MD_FLAG_NOHTML;
    parser.enter_block = md4cCountBlock;
    parser.leave_block = md4cCountBlock;
    parser.enter_span = md4cCountSpan;
    parser.leave_span = md4cCountSpan;
    parser.text = md4cCountText;
    md_parse(utf8, MD_SIZE(size), &parser, &events);
    return events;
}

} // namespace quorlai::bench
