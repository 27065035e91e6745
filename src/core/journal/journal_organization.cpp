/*
 * Cleans, checks and edits two lists of names, with one comparison key deciding both which names
 * are the same and how they sort. The public constructor normalises, while decoding goes through
 * unnormalized, so stored lists can hold repeats or untrimmed names until validate refuses them.
 * Edits never touch the object: changing builds new lists, passes them through the constructor and
 * validates the result before returning it.
 */
#include "core/journal/journal_organization.h"

#include <algorithm>
#include <unordered_set>

#include "core/common/unicode_scalars.h"
#include "core/common/unicode_text.h"
#include "core/journal/journal_entry_error.h"

namespace quorvane {

namespace {

struct KeyedName {
  std::string key;
  std::string name;
};

// The first spelling of a name wins and keeps its case; the key serves only to compare and sort.
// {" Work ", "work", "", "Art"} gives {"Art", "Work"}.
std::vector<std::string> normalized(const std::vector<std::string>& names) {
  std::vector<KeyedName> kept;
  std::unordered_set<std::string> seen;
  for (const std::string& raw : names) {
    std::string name = trimmingWhitespaceAndNewlines(raw);
    if (name.empty()) continue;
    std::string key = JournalOrganization::comparisonKey(name);
    // The set takes a copy of the key, because the next line moves the key into the kept entry.
    if (!seen.insert(key).second) continue;
    kept.push_back({std::move(key), std::move(name)});
  }
  // Keys are unique, so the order is total; std::string compares bytes as unsigned, and a
  // prefix sorts first.
  std::sort(kept.begin(), kept.end(), [](const KeyedName& a, const KeyedName& b) { return a.key < b.key; });
  std::vector<std::string> out;
  out.reserve(kept.size());
  for (auto& k : kept) out.push_back(std::move(k.name));
  return out;
}

// Refuses what normalized would repair, and counts bytes rather than characters, so a two-byte "é"
// uses two of the 120.
void validateNames(const std::vector<std::string>& names) {
  if (names.size() > JournalOrganization::maximumNames) throw JournalEntryError::invalidEntry();
  std::unordered_set<std::string> seen;
  for (const std::string& name : names) {
    if (!seen.insert(JournalOrganization::comparisonKey(name)).second) throw JournalEntryError::invalidEntry();
  }
  for (const std::string& name : names) {
    if (name.empty() || name.size() > JournalOrganization::maximumNameBytes ||
        trimmingWhitespaceAndNewlines(name) != name || name.find(',') != std::string::npos ||
        containsControlCharacter(name)) {
      throw JournalEntryError::invalidEntry();
    }
  }
}

}  // namespace

std::optional<JournalOrganization::Group> JournalOrganization::groupFromRawValue(std::string_view text) {
  if (text == "tag") return Group::tag;
  if (text == "collection") return Group::collection;
  return std::nullopt;
}

const char* JournalOrganization::rawValue(Group group) { return group == Group::tag ? "tag" : "collection"; }

// Lower-cased first and composed last, so "É" typed as one character or as "E" plus a combining
// accent gives the same key.
std::string JournalOrganization::comparisonKey(std::string_view name) { return nfc(localeIndependentLowercase(name)); }

JournalOrganization::JournalOrganization(const std::vector<std::string>& tags,
                                         const std::vector<std::string>& collections)
    : tags_(normalized(tags)), collections_(normalized(collections)) {}

JournalOrganization JournalOrganization::unnormalized(std::vector<std::string> tags,
                                                      std::vector<std::string> collections) {
  JournalOrganization o;
  o.tags_ = std::move(tags);
  o.collections_ = std::move(collections);
  return o;
}

void JournalOrganization::validate() const {
  validateNames(tags_);
  validateNames(collections_);
}

JournalOrganization JournalOrganization::changing(Group group, std::string_view name,
                                                  const std::optional<std::string>& to) const {
  const std::string target = trimmingWhitespaceAndNewlines(name);
  if (target.empty()) throw JournalEntryError::invalidEntry();
  std::optional<std::string> replacement;
  if (to) {
    replacement = trimmingWhitespaceAndNewlines(*to);
    if (replacement->empty()) throw JournalEntryError::invalidEntry();
    // The new name is checked alone, so a bad one is refused even when no name in the group
    // matches and it would never enter the list.
    JournalOrganization({*replacement}, {}).validate();
  }
  std::vector<std::string> tags = tags_;
  std::vector<std::string> collections = collections_;
  std::vector<std::string>& list = group == Group::tag ? tags : collections;
  const std::string targetKey = comparisonKey(target);
  std::vector<std::string> changed;
  changed.reserve(list.size());
  for (const std::string& existing : list) {
    if (comparisonKey(existing) != targetKey) {
      changed.push_back(existing);
    } else if (replacement) {
      // Put where the old name stood, which matters when the new name is already there: renaming
      // "art" to "Paint" in {"art", "paint"} keeps "Paint", the earlier spelling.
      changed.push_back(*replacement);
    }
  }
  list = std::move(changed);
  // The constructor merges the repeats a rename can create. Both groups are normalised and
  // validated, so an invalid name in the other group also makes the change fail. A name that
  // matches nothing is no error.
  JournalOrganization result(tags, collections);
  result.validate();
  return result;
}

json::Object JournalOrganization::encode() const {
  json::Object o = json::Object::object();
  o["tags"] = json::Object::array();
  for (const auto& t : tags_) o["tags"].push_back(t);
  o["collections"] = json::Object::array();
  for (const auto& c : collections_) o["collections"].push_back(c);
  return o;
}

JournalOrganization JournalOrganization::decode(const json::Reader& reader) {
  // Not normalised, so encoding again gives the same names in the same order.
  return unnormalized(reader.member("tags").array(json::asString), reader.member("collections").array(json::asString));
}

}  // namespace quorvane
