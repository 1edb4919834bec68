#pragma once

// What the launcher calls in the program library, in place of main: int entry(int argc, char** argv). The
// number changes whenever the call does, so that a launcher never calls a program built for another.
#define QUORLAI_PROGRAM_ENTRY_NAME quorlai_program_main_1
#define QUORLAI_PROGRAM_ENTRY "quorlai_program_main_1"
