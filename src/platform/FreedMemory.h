#pragma once

namespace quorlai {

// Hands the heap's free pages back to the system. The allocator keeps what start-up freed (font data read
// once, image and layout buffers, worker threads' arenas) resident until it is asked.
void returnFreedMemory();

} // namespace quorlai
