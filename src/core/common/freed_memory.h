// Handing memory freed by a finished phase back to the system. The allocator keeps what worker
// threads freed in their own arenas, scattered between blocks still in use, and the next phase
// allocates elsewhere: without this, a long request's resident memory is the sum of its phases'
// peaks rather than the largest of them.
#pragma once

namespace quorvane {

// Returns the whole free pages of every arena to the system; never fails. A few milliseconds
// for a heap of a hundred megabytes: for the end of a phase, not for a loop.
void returnFreedMemory();

// Caps the allocator's arenas for the rest of the process; call it before starting threads. A
// thread without an arena of its own shares one: every thread that allocated kept its own arena
// with what it freed scattered in it, and a request of many short parallel phases held several
// times its live memory. A few arenas keep the parallel phases from waiting on one another.
void limitAllocatorArenas(int arenas);

}  // namespace quorvane
