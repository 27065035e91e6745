/*
 * Merges by copying the local version and then settling title, tags and note in that order, once
 * blockingDivergence has found no mismatch. For each group the values are compared before the
 * dates: equal values keep the earlier date, a later date wins otherwise, and equal dates are
 * decided by comparing the two text forms. The sets tookLocal and tookRemote record the winner of
 * each differing group, and lostTie reads them against the recorded ties to tell which side lost
 * an edit.
 */
#include "core/memos/metadata_merge.h"

#include "core/common/unicode_text.h"

namespace quorvane {
namespace {

std::string describe(const MetadataMerge::Divergence& divergence) {
  if (const auto* immutable = std::get_if<MetadataMerge::ImmutableFieldsDiffer>(&divergence)) {
    return "immutableFieldsDiffer(field: " + immutable->field + ")";
  }
  const auto& edit = std::get<MetadataMerge::SimultaneousEdit>(divergence);
  return "simultaneousEdit(group: " + std::string(FieldGroups::rawValue(edit.group)) + ")";
}

std::string describe(const std::vector<MetadataMerge::Divergence>& divergences) {
  std::string text = "unmergeable([";
  for (size_t i = 0; i < divergences.size(); ++i) text += (i ? ", " : "") + describe(divergences[i]);
  return text + "])";
}

// Canonical equality keeps two Unicode spellings of one text, such as an accented letter stored as
// one or two code points, from counting as an edit.
bool sameValue(const MemoMetadata& a, const MemoMetadata& b, FieldGroup group) {
  switch (group) {
    case FieldGroup::title: return canonicallyEqual(a.title, b.title);
    case FieldGroup::tags: return canonicallyEqual(a.tags, b.tags);
    case FieldGroup::note: return canonicallyEqual(a.note, b.note);
  }
  return false;
}

// Returns a reference so that merge can write the date of the chosen group in the merged copy;
// dateIn is the reading counterpart.
Date& dateOf(MemoMetadata& metadata, FieldGroup group) {
  switch (group) {
    case FieldGroup::title: return metadata.updatedAt.title;
    case FieldGroup::tags: return metadata.updatedAt.tags;
    case FieldGroup::note: break;
  }
  return metadata.updatedAt.note;
}

Date dateIn(const MemoMetadata& metadata, FieldGroup group) {
  switch (group) {
    case FieldGroup::title: return metadata.updatedAt.title;
    case FieldGroup::tags: return metadata.updatedAt.tags;
    case FieldGroup::note: break;
  }
  return metadata.updatedAt.note;
}

void takeValue(MemoMetadata& into, const MemoMetadata& from, FieldGroup group) {
  switch (group) {
    case FieldGroup::title: into.title = from.title; break;
    case FieldGroup::tags: into.tags = from.tags; break;
    case FieldGroup::note: into.note = from.note; break;
  }
}

// Expects the groups won by the opposite side. If tags tie and the remote value wins, tags is in
// tookRemote, so discardedLocal is true through this edit while discardedRemote is not. A group
// won by a later date leaves no divergence and so never counts here.
bool lostTie(const MetadataMerge::Result& result, const std::set<FieldGroup>& winners) {
  for (const auto& divergence : result.divergences) {
    if (const auto* edit = std::get_if<MetadataMerge::SimultaneousEdit>(&divergence)) {
      if (winners.count(edit->group)) return true;
    }
  }
  return false;
}

}  // namespace

std::string_view FieldGroups::rawValue(FieldGroup group) {
  switch (group) {
    case FieldGroup::title: return "title";
    case FieldGroup::tags: return "tags";
    case FieldGroup::note: return "note";
  }
  return "note";
}

std::optional<FieldGroup> FieldGroups::fromRawValue(std::string_view text) {
  // Searching through rawValue keeps both directions on one table of names.
  for (FieldGroup group : allCases) {
    if (rawValue(group) == text) return group;
  }
  return std::nullopt;
}

MetadataMerge::MergeError::MergeError(std::vector<Divergence> divergences)
    : Error(describe(divergences)), divergences_(std::move(divergences)) {}

bool MetadataMerge::Result::discardedLocal() const { return lostTie(*this, tookRemote); }
bool MetadataMerge::Result::discardedRemote() const { return lostTie(*this, tookLocal); }

std::string MetadataMerge::textForm(const MemoMetadata& metadata, FieldGroup group) {
  switch (group) {
    case FieldGroup::title: return metadata.title;
    case FieldGroup::note: return metadata.note;
    case FieldGroup::tags: break;
  }
  std::string joined;
  // The separator keeps tag boundaries visible: "a", "bc" and "ab", "c" would otherwise both join
  // to "abc" and could not be told apart in a tie.
  for (size_t i = 0; i < metadata.tags.size(); ++i) {
    if (i) joined += '\x1F';
    joined += metadata.tags[i];
  }
  return joined;
}

std::optional<MetadataMerge::Divergence> MetadataMerge::blockingDivergence(const MemoMetadata& local,
                                                                           const MemoMetadata& remote) {
  const auto differ = [](const char* field) { return std::optional<Divergence>(ImmutableFieldsDiffer{field}); };
  if (local.id != remote.id) return differ("id");
  if (local.createdAt != remote.createdAt) return differ("createdAt");
  if (local.schemaVersion != remote.schemaVersion) return differ("schemaVersion");
  if (!canonicallyEqual(local.audio.file, remote.audio.file)) return differ("audio.file");
  if (!canonicallyEqual(local.audio.sha256, remote.audio.sha256)) return differ("audio.sha256");
  if (local.durationMs != remote.durationMs) return differ("durationMs");
  return std::nullopt;
}

MetadataMerge::Result MetadataMerge::merge(const MemoMetadata& local, const MemoMetadata& remote) {
  // Checked before any group is touched, so a caller gets either a full merge or the exception.
  if (auto divergence = blockingDivergence(local, remote)) throw MergeError({std::move(*divergence)});
  Result result{local, {}, {}, {}};
  for (FieldGroup group : FieldGroups::allCases) {
    MemoMetadata& merged = result.merged;
    const Date l = dateIn(local, group), r = dateIn(remote, group);
    if (sameValue(local, remote, group)) {
      // The same value reached on both sides: the first time it was set is its change date.
      dateOf(merged, group) = l > r ? r : l;
    } else if (l > r) {
      // The merged copy started as the local version, so its value and date already stand and only
      // the winner is noted.
      result.tookLocal.insert(group);
    } else if (r > l) {
      // Value and date move together; with the old local date, the remote text would look older
      // than it is in a later merge.
      takeValue(merged, remote, group);
      dateOf(merged, group) = r;
      result.tookRemote.insert(group);
    } else {
      // A tie decided the same way on both devices, so that both end with the same value.
      const std::string localText = textForm(local, group), remoteText = textForm(remote, group);
      // The greater text wins, whichever side holds it. With local "Dinner" and remote "Lunch" the
      // remote is taken here; the other device has them swapped, keeps its local, and both end
      // with "Lunch". The date needs no change because the two are equal.
      if (compareCanonically(localText, remoteText) < 0) {
        takeValue(merged, remote, group);
        result.divergences.push_back(SimultaneousEdit{group, remoteText, localText});
        result.tookRemote.insert(group);
      } else {
        result.divergences.push_back(SimultaneousEdit{group, localText, remoteText});
        result.tookLocal.insert(group);
      }
    }
  }
  return result;
}

}  // namespace quorvane
