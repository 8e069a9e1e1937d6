#pragma once

namespace platform {

// Makes malloc give back what a thread frees at the end of its arena once
// more than a little of it lies free there, whatever sizes this process
// allocated and freed before. Call it once, early, before the threads that
// do the work start (later calls change nothing more).
//
// glibc raises its thresholds as the process frees large blocks: after a
// block of a few megabytes is freed, up to twice its size stays free at the
// end of every arena, and malloc_trim() leaves that end alone in all arenas
// but the first. A program with many threads then holds megabytes in each
// arena that ever served a large piece of work: a channel window's page
// over 10,000 items, an update that revised all of them, each on another
// thread and often in another arena.
void returnFreedMemoryPromptly();

}  // namespace platform
