/*
 * Builds the error from its case: the constructor passes the case's fixed name to the base class,
 * while case_ keeps the value that comparison and hashing use.
 */
#include "core/journal/journal_entry_error.h"

namespace quorvane {

JournalEntryError::JournalEntryError(Case errorCase) : Error(caseName(errorCase)), case_(errorCase) {}

const char* JournalEntryError::caseName(Case errorCase) {
  switch (errorCase) {
    case Case::invalidEntry: return "invalidEntry";
    case Case::invalidPhoto: return "invalidPhoto";
    case Case::invalidFilename: return "invalidFilename";
    case Case::checksumMismatch: return "checksumMismatch";
    case Case::tooLarge: return "tooLarge";
    case Case::configurationUnreadable: return "configurationUnreadable";
  }
  // Reached only by a value the switch does not name.
  return "invalidEntry";
}

}  // namespace quorvane
