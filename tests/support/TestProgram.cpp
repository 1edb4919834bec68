// A stand-in for the program library the launcher loads: it prints its arguments and ends with a mark.
#include "launch/ProgramEntry.h"

#include <cstdio>

extern "C" __attribute__((visibility("default"))) int QUORLAI_PROGRAM_ENTRY_NAME(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        std::printf("%s\n", argv[i]);
    return 7;
}
