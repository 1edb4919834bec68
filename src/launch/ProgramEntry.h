#pragma once

// What the launcher calls in the program library, in place of main: int entry(int argc, char** argv). The
// number changes whenever the call does, so that a launcher never calls a program built for another.
#define QUORLAI_PROGRAM_ENTRY_NAME quorlai_program_main_1
#define QUORLAI_PROGRAM_ENTRY "quorlai_program_main_1"

namespace quorlai::launch {

// Where the program's files lie, from the command's folder: lib/quorlai in an installed tree (bin/ beside
// lib/quorlai/, also the build folder's layout), lib/ inside an unpacked update's folder. The launcher looks
// there for the program, the program for its modules.
inline constexpr const char* programFolders[] = {"/../lib/quorlai/", "/lib/"};

} // namespace quorlai::launch
