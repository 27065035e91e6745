// JournalEntryError: the one error type of the journal model and store. Its cases carry no
// values and no message; the plain description is the case name.
#pragma once

#include <functional>

#include "core/common/error.h"

namespace quorvane {

class JournalEntryError : public Error {
 public:
  enum class Case {
    invalidEntry,     // a record, relationship, reference or batch that cannot be accepted
    invalidPhoto,     // a photo that is not a JPEG of the accepted size
    invalidFilename,  // a revision, attachment, media or note name of the wrong form
    checksumMismatch, // bytes that do not hash to the digest their name announces
    tooLarge,         // a size cap exceeded
    configurationUnreadable,  // kept as a case of the type; nothing raises it
  };

  explicit JournalEntryError(Case errorCase);

  static JournalEntryError invalidEntry() { return JournalEntryError(Case::invalidEntry); }
  static JournalEntryError invalidPhoto() { return JournalEntryError(Case::invalidPhoto); }
  static JournalEntryError invalidFilename() { return JournalEntryError(Case::invalidFilename); }
  static JournalEntryError checksumMismatch() { return JournalEntryError(Case::checksumMismatch); }
  static JournalEntryError tooLarge() { return JournalEntryError(Case::tooLarge); }

  Case errorCase() const { return case_; }
  static const char* caseName(Case errorCase);

  friend bool operator==(const JournalEntryError& a, const JournalEntryError& b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::JournalEntryError> {
  size_t operator()(const quorvane::JournalEntryError& e) const noexcept {
    return std::hash<int>()(static_cast<int>(e.errorCase()));
  }
};
