// JournalOrganization: the tags and collections of a journal entry. Names are the same name
// when their locale-free lower-case forms are canonically equivalent, and sort by the UTF-8
// bytes of those forms composed (NFC).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"

namespace quorvane {

class JournalOrganization {
 public:
  enum class Group { tag, collection };
  static constexpr size_t maximumNames = 32;
  static constexpr size_t maximumNameBytes = 120;

  static std::optional<Group> groupFromRawValue(std::string_view text);
  static const char* rawValue(Group group);

  // Normalises both lists: names trimmed of white space, empty ones dropped, later spellings of
  // a name already met dropped, the rest sorted by name order. Never fails.
  JournalOrganization(const std::vector<std::string>& tags, const std::vector<std::string>& collections);

  // Keeps the lists exactly as given, as a decoded revision does.
  static JournalOrganization unnormalized(std::vector<std::string> tags, std::vector<std::string> collections);

  const std::vector<std::string>& tags() const { return tags_; }
  const std::vector<std::string>& collections() const { return collections_; }

  // JournalEntryError::invalidEntry, tags checked before collections: more than 32 names, a
  // repeated name, or a name that is empty, over 120 bytes, not trimmed, holding "," or a
  // control character. The lists need not be sorted.
  void validate() const;

  // Renames (or, without `to`, removes) every name of the group that is the same name as
  // `name`, then normalises and validates the result. JournalEntryError::invalidEntry for a
  // blank `name`, a blank or invalid `to`, or a resulting organisation that is invalid.
  JournalOrganization changing(Group group, std::string_view name, const std::optional<std::string>& to) const;

  // Both lists always written; both required on reading; nothing normalised on reading.
  json::Object encode() const;
  static JournalOrganization decode(const json::Reader& reader);

  // The comparison forms that "same name" and the name order use.
  static std::string comparisonKey(std::string_view name);

  friend bool operator==(const JournalOrganization&, const JournalOrganization&) = default;

 private:
  JournalOrganization() = default;

  std::vector<std::string> tags_;
  std::vector<std::string> collections_;
};

}  // namespace quorvane
