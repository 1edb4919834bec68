/*
 * Asks glibc's malloc to release free memory; elsewhere does nothing.
 */
#include "platform/FreedMemory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorlai {

void returnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace quorlai
