#pragma once

// Tunes the C library's allocator for the app's long lists; call once at
// start-up, before other threads run.
//
// A list of 100,000 entries is let go on a pool thread, so that the window
// keeps drawing; but its small blocks return to the cache of recently freed
// blocks of the arena they came from, the user-interface thread's, and the
// next larger allocation there merges them all in one go: a stall of tens of
// milliseconds. Without that cache each block is merged as it is freed, on the
// thread that frees it.
void tuneAllocatorForLongLists();
