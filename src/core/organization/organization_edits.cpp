// Tags and collections: replacing an entry's lists, adding one name to them, and renaming or
// removing one name across the whole journal in a single batch.
#include <mutex>

#include "core/common/unicode_text.h"
#include "core/journal/journal_entry_error.h"
#include "core/organization/edit_steps.h"

namespace quorvane {

using namespace organization;

JournalEntryFile JournalEntryStore::organize(const JournalEntryFile& file, const JournalOrganization& organization,
                                             Date at) const {
  organization.validate();
  std::lock_guard lock(accessLock());
  requireCurrentRevision(*this, loadArchive(), file);
  const JournalEntry old = read(file);
  if (!isLive(old) || isFolder(old)) throw JournalEntryError::invalidEntry();
  return write(derivedRevision(old, file, at, SourcePath::kept,
                               [&](std::string&, JournalEntry::Content& content) { content.organization = organization; }),
               file, old);
}

JournalEntryFile JournalEntryStore::addToOrganization(const JournalEntryFile& file, JournalOrganization::Group group,
                                                      const std::string& name, Date at) const {
  std::lock_guard lock(accessLock());
  const std::string trimmed = trimmingWhitespaceAndNewlines(name);
  if (trimmed.empty()) throw JournalEntryError::invalidEntry();
  // Tags and collections follow the same rules, so the tag check serves for both.
  JournalOrganization({trimmed}, {}).validate();
  requireCurrentRevision(*this, loadArchive(), file);
  const JournalEntry old = read(file);
  if (!isLive(old) || isFolder(old)) throw JournalEntryError::invalidEntry();
  const JournalOrganization base = old.organization.value_or(JournalOrganization({}, {}));
  std::vector<std::string> tags = base.tags();
  std::vector<std::string> collections = base.collections();
  (group == JournalOrganization::Group::tag ? tags : collections).push_back(trimmed);
  const JournalOrganization added(tags, collections);
  added.validate();
  if (added.tags() == base.tags() && added.collections() == base.collections()) return file;
  return organize(file, added, at);
}

std::vector<JournalEntryFile> JournalEntryStore::changeOrganization(JournalOrganization::Group group,
                                                                    const std::string& name,
                                                                    const std::optional<std::string>& to,
                                                                    Date at) const {
  std::lock_guard lock(accessLock());
  JournalOrganization({}, {}).changing(group, name, to);
  const Contents contents = loadArchive();
  // A rename that skipped the revisions it cannot see would leave the old name behind.
  if (!contents.unreadable.empty()) throw JournalEntryError::invalidEntry();
  std::vector<std::pair<JournalEntryFile, JournalEntry>> batch;
  for (const JournalEntryFile& head : currentFiles(contents.files)) {
    const JournalEntry old = read(head);
    if (isFolder(old) || !old.organization) continue;
    const JournalOrganization changed = old.organization->changing(group, name, to);
    if (changed.tags() == old.organization->tags() && changed.collections() == old.organization->collections()) {
      continue;
    }
    // Each head of a conflict is changed by itself, so the name is gone whichever one is kept.
    batch.emplace_back(head, derivedRevision(old, head, at, SourcePath::kept,
                                             [&](std::string&, JournalEntry::Content& content) {
                                               content.organization = changed;
                                             },
                                             old.deletedAt));
  }
  return commitSnapshots(batch);
}

}  // namespace quorvane
