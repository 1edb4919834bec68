#pragma once

#include "agent/workspace/BeneathRoot.h"

#include <ostream>
#include <string>

namespace quorlai::test {

// The two ways opens below the root refuse links: openat2 where the kernel has it, and the walk of
// single O_NOFOLLOW opens that kernels without it take.
enum class LinkWalk { openat2, plain };

inline std::string linkWalkName(LinkWalk walk) {
    return walk == LinkWalk::openat2 ? "Openat2" : "PlainWalk";
}

inline void PrintTo(LinkWalk walk, std::ostream* out) {
    *out << linkWalkName(walk);
}

// Opens take `walk` while this lives.
class ScopedLinkWalk {
public:
    explicit ScopedLinkWalk(LinkWalk walk) { BeneathRoot::setPlainWalkForTesting(walk == LinkWalk::plain); }
    ~ScopedLinkWalk() { BeneathRoot::setPlainWalkForTesting(false); }
    ScopedLinkWalk(const ScopedLinkWalk&) = delete;
    ScopedLinkWalk& operator=(const ScopedLinkWalk&) = delete;
};

} // namespace quorlai::test
