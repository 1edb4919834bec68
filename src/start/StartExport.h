#pragma once

// What the app's module may call in the program. The start code is built with its symbols hidden, and the
// program exports only what carries this mark (cmake/start-symbols.sh lists it for the linker). The module
// compiles the same headers, so its references to these stay visible to the loader.
#define QUORLAI_START_EXPORT __attribute__((visibility("default")))
