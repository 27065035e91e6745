// Handing memory freed by a finished phase back to the system. The allocator keeps what worker
// threads freed in their own arenas, scattered between blocks still in use, and the next phase
// allocates elsewhere: without this, a long request's resident memory is the sum of its phases'
// peaks rather than the largest of them.
#pragma once

#include <cstddef>

namespace quorvane {

// Returns the whole free pages of every arena to the system; never fails. A few milliseconds
// for a heap of a hundred megabytes: for the end of a phase, not for a loop.
void returnFreedMemory();

// Caps the allocator's arenas for the rest of the process; call it before starting threads. A
// thread without an arena of its own shares one: every thread that allocated kept its own arena
// with what it freed scattered in it, and a request of many short parallel phases held several
// times its live memory. A few arenas keep the parallel phases from waiting on one another.
void limitAllocatorArenas(int arenas);

// Gives every block of at least `bytes` a mapping of its own for the rest of the process, so
// that it goes back to the system as soon as it is freed. Left to itself the allocator raises
// that threshold to the largest block freed so far: after a state file or a reply of tens of
// megabytes, every later large buffer came from the heap and left holes there that the
// resident memory kept.
void mapLargeBlocksApart(size_t bytes);

}  // namespace quorvane
