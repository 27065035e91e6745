// The memory of the last open-journal refresh, kept in ".quorvane/open-journal.json": what was
// published at every note path (revision and digest of the bytes written), the digest of every
// asset written, and the fingerprint of the inputs that lets an unchanged vault stop early.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

struct OpenJournalPublication {
  std::string revision;  // the file name of the revision the note was rendered from
  std::string digest;    // SHA-256 of the note bytes written

  friend bool operator==(const OpenJournalPublication&, const OpenJournalPublication&) = default;
};

struct OpenJournalState {
  static constexpr size_t maximumFileBytes = 33'554'432;

  std::optional<std::string> inputFingerprint;
  std::map<std::string, OpenJournalPublication> notes;  // note path → publication
  std::map<std::string, std::string> assets;            // asset path → digest

  // Compact, keys sorted, "/" escaped, no fingerprint member when absent.
  std::string encode() const;
  // Nothing for bytes that are not such a state ("notes", "assets" and both members of every
  // publication required; unknown members ignored).
  static std::optional<OpenJournalState> decode(std::string_view bytes);

  friend bool operator==(const OpenJournalState&, const OpenJournalState&) = default;
};

}  // namespace quorvane
