#pragma once

// Tunes the C library's allocator for the app's long lists and its players;
// call once at start-up, before other threads run.
//
// A list of 100,000 entries is let go on a pool thread, so that the window
// keeps drawing; but its small blocks return to the cache of recently freed
// blocks of the arena they came from, the user-interface thread's, and the
// next larger allocation there merges them all in one go: a stall of tens of
// milliseconds. Without that cache each block is merged as it is freed, on the
// thread that frees it.
//
// Every player brings threads of its own (demuxer, decoders, audio), and each
// new thread may get an arena of its own; what they free stays in those
// arenas, scattered between blocks still in use. With one arena for all
// threads, 50 video visits in a row end where the first ended (157 MiB);
// with four they climbed to 252 MiB over the first 15. Decoders take their
// frames from pools; the video's processor time stayed within 1.2x a peer
// player's with the shared arena (bench_video_peer).
void tuneAllocatorForLongLists();

// Returns the free pages of every arena to the system: after a player is torn
// down, its buffers would otherwise stay in the process's resident memory.
// Any thread; takes a few milliseconds.
void releaseFreedMemory();
