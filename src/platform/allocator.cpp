#include "platform/allocator.h"

#include <malloc.h>

void tuneAllocatorForLongLists()
{
    mallopt(M_MXFAST, 0);
}
