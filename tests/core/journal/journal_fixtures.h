// Small values the journal model tests share: identifiers, JPEG and audio bytes of any size,
// revision names, and a way to name the error an operation throws.
#pragma once

#include <functional>
#include <string>

#include "core/common/date.h"
#include "core/common/uuid.h"
#include "core/journal/journal_entry.h"
#include "core/journal/journal_entry_error.h"
#include "core/journal/journal_entry_file.h"

namespace quorvane::testing_journal {

inline Uuid uuid(const char* text) { return *Uuid::parse(text); }

inline const Uuid kEntryID = uuid("6F9619FF-8B86-D011-B42D-00C04FC964FF");
inline const Uuid kOtherID = uuid("1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
inline const Uuid kFolderA = uuid("AAAAAAAA-0000-4000-8000-000000000001");
inline const Uuid kFolderB = uuid("BBBBBBBB-0000-4000-8000-000000000002");

inline Date createdAt() { return dateFromUTC(2024, 5, 1, 8, 30, 0); }
inline Date updatedAt() { return dateFromUTC(2024, 5, 2, 9, 0, 0); }

inline std::string digestOf(char c) { return std::string(64, c); }

inline std::string revisionName(const Uuid& id, char digit = 'a') {
  return JournalEntryFile::filename(id, digestOf(digit));
}

// n bytes that open and close like a JPEG image.
inline std::string jpeg(size_t n) {
  std::string bytes(n, '\x11');
  bytes[0] = '\xFF';
  bytes[1] = '\xD8';
  bytes[n - 2] = '\xFF';
  bytes[n - 1] = '\xD9';
  return bytes;
}

// n bytes that open like an MPEG-4 audio file.
inline std::string m4a(size_t n) {
  std::string bytes(n, '\x00');
  bytes.replace(4, 4, "ftyp");
  return bytes;
}

inline JournalAudio audioOf(double seconds) { return JournalAudio{m4a(64), seconds}; }

inline JournalEntry entry(std::string text = "Bonjour", JournalEntry::Content content = {},
                          JournalEntry::Bookkeeping bookkeeping = {}) {
  return JournalEntry(kEntryID, createdAt(), std::move(text), std::move(content), std::move(bookkeeping));
}

// A later revision of the entry (version 2) replacing one earlier revision.
inline JournalEntry laterEntry(std::string text = "Bonjour", JournalEntry::Content content = {},
                               JournalEntry::Bookkeeping bookkeeping = {}) {
  bookkeeping.updatedAt = updatedAt();
  bookkeeping.supersedes = std::vector<std::string>{revisionName(kEntryID)};
  return entry(std::move(text), std::move(content), std::move(bookkeeping));
}

// "none" when the call returns, the case name of a JournalEntryError, or "other: <what>".
inline std::string errorOf(const std::function<void()>& call) {
  try {
    call();
    return "none";
  } catch (const JournalEntryError& e) {
    return JournalEntryError::caseName(e.errorCase());
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

}  // namespace quorvane::testing_journal
