// Handing memory freed by a finished phase back to the system. The allocator keeps what worker
// threads freed in their own arenas, scattered between blocks still in use, and the next phase
// allocates elsewhere: without this, a long request's resident memory is the sum of its phases'
// peaks rather than the largest of them.
#pragma once

namespace quorvane {

// Returns the whole free pages of every arena to the system; never fails. A few milliseconds
// for a heap of a hundred megabytes: for the end of a phase, not for a loop.
void returnFreedMemory();

}  // namespace quorvane
