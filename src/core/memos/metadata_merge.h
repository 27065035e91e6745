// Merging two versions of one memo's metadata (the local and the remote one) without asking the
// user. Only the title, the tags and the note change after recording; each group is merged on
// its own by its change date. Everything that describes the recording itself must be identical,
// otherwise the two are not versions of one memo.
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/common/error.h"
#include "core/memos/memo_metadata.h"

namespace quorvane {

enum class FieldGroup { title, tags, note };

struct FieldGroups {
  static constexpr std::array<FieldGroup, 3> allCases{FieldGroup::title, FieldGroup::tags, FieldGroup::note};
  static std::string_view rawValue(FieldGroup group);
  // Exact, case-sensitive; any other text gives nothing.
  static std::optional<FieldGroup> fromRawValue(std::string_view text);
};

struct MetadataMerge {
  struct ImmutableFieldsDiffer {
    std::string field;  // "id", "createdAt", "schemaVersion", "audio.file", "audio.sha256" or "durationMs"
    friend bool operator==(const ImmutableFieldsDiffer&, const ImmutableFieldsDiffer&) = default;
  };
  // Both versions changed the group at the same instant with different values.
  struct SimultaneousEdit {
    FieldGroup group;
    std::string kept;       // text form of the winning value (tags joined by U+001F)
    std::string discarded;  // text form of the losing value
    friend bool operator==(const SimultaneousEdit&, const SimultaneousEdit&) = default;
  };
  using Divergence = std::variant<ImmutableFieldsDiffer, SimultaneousEdit>;

  class MergeError : public Error {
   public:
    explicit MergeError(std::vector<Divergence> divergences);
    const std::vector<Divergence>& divergences() const { return divergences_; }
    friend bool operator==(const MergeError& a, const MergeError& b) { return a.divergences_ == b.divergences_; }

   private:
    std::vector<Divergence> divergences_;
  };

  struct Result {
    MemoMetadata merged;
    std::set<FieldGroup> tookLocal;   // groups that differed and kept the local value
    std::set<FieldGroup> tookRemote;  // groups that differed and took the remote value
    std::vector<Divergence> divergences;  // simultaneous edits, in group order

    bool changedLocal() const { return !tookRemote.empty(); }   // the local copy must be rewritten
    bool changedRemote() const { return !tookLocal.empty(); }   // the remote copy must be rewritten
    bool discardedLocal() const;   // a local edit lost a tie
    bool discardedRemote() const;  // a remote edit lost a tie

    friend bool operator==(const Result&, const Result&) = default;
  };

  // Pure: reads no file and no clock. MergeError carrying the one divergence of the first
  // immutable field that differs.
  static Result merge(const MemoMetadata& local, const MemoMetadata& remote);

  // The first of id, createdAt, schemaVersion, audio.file, audio.sha256 and durationMs that
  // differs, or nothing.
  static std::optional<Divergence> blockingDivergence(const MemoMetadata& local, const MemoMetadata& remote);

  // A group's value as one text: the title or note, or the tags joined by U+001F.
  static std::string textForm(const MemoMetadata& metadata, FieldGroup group);
};

}  // namespace quorvane
