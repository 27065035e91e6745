// Writing a change read from a to-do into the journal, as a new revision of the note's head.
#pragma once

#include "core/agenda/journal_task_projection.h"
#include "core/common/date.h"
#include "core/journal/journal_entry_file.h"
#include "core/journal/store/journal_entry_store.h"

namespace quorvane {

// Stores `change` as the revision after `head` (the file it was computed against), dated `at`,
// and returns the new revision. Media, place, document and the rest are carried over from the
// stored head, its media payload shared. Everything happens under the store's lock, so no other
// operation can replace the head between the checks and the write. Fails, writing nothing, with
// the errors of reading the head and of the store's writer; JournalEntryError::invalidEntry when
// the head is in the trash or is a folder, or when the change's tags or collections break the
// organisation's limits.
JournalEntryFile applyRemoteTask(const JournalEntryStore& store, const JournalTaskProjection::RemoteChange& change,
                                 const JournalEntryFile& head, Date at);

}  // namespace quorvane
