#include "platform/Memory.h"

#include <cstdlib> // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void ReturnFreeMemory()
{
#if defined(__GLIBC__)
    // Walks every arena, not only the calling thread's.
    malloc_trim(0);
#endif
}

} // namespace platform
