/*
 * Limits glibc malloc to one arena without fastbins, and trims freed pages.
 */
#include "platform/allocator.h"

#include <malloc.h>

void tuneAllocatorForLongLists()
{
    mallopt(M_MXFAST, 0);
    mallopt(M_ARENA_MAX, 1);
}

void releaseFreedMemory()
{
    malloc_trim(0);
}
