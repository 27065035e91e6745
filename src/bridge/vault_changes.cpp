// "create", "save", "trash", "restore" and "resolve".
#include "bridge/vault.h"
#include "bridge/vault_pending.h"
#include "core/common/unicode_text.h"
#include "core/journal/journal_organization.h"

namespace quorvane {

Reply Vault::create(const Request&, Date) const { journalNotAvailable("create"); }

Reply Vault::save(const Request& request, Date now) const {
  if (!addressesMemo(request)) journalNotAvailable("save");
  const Memo memo = findMemo(request, std::nullopt);
  const std::string title = request.title ? trimmingWhitespaceAndNewlines(*request.title) : std::string();
  if (title.empty()) throw BridgeError("Saisissez un titre.");
  // Memo tags follow the same rules as entry tags.
  const std::vector<std::string> tags = JournalOrganization(request.tags.value_or(std::vector<std::string>{}), {}).tags();
  const std::string note = request.text.value_or("");

  MemoMetadata metadata = memo.metadata;
  if (title != metadata.title) {
    metadata.title = title;
    metadata.updatedAt.title = now;
  }
  if (tags != metadata.tags) {
    metadata.tags = tags;
    metadata.updatedAt.tags = now;
  }
  if (note != metadata.note) {
    metadata.note = note;
    metadata.updatedAt.note = now;
  }
  FileSystemMemoStore store = memoStore();
  Reply reply;
  try {
    reply.item = row(store.update(metadata), false);
  } catch (const MemoStoreError& error) {
    // The store refuses to rewrite a memo in the trash; for the user it is simply not there.
    if (error.errorCase() == MemoStoreError::Case::notFound) throw BridgeError("Mémo introuvable.");
    throw;
  }
  return reply;
}

Reply Vault::trash(const Request& request, Date now) const {
  if (!addressesMemo(request)) journalNotAvailable("trash");
  const Memo memo = findMemo(request, false);
  memoStore().moveToTrash(memo, now);
  return Reply();
}

Reply Vault::restore(const Request& request, Date) const {
  if (!addressesMemo(request)) journalNotAvailable("restore");
  const Memo memo = findMemo(request, true);
  memoStore().restore(memo);
  return Reply();
}

Reply Vault::resolve(const Request&, Date) const { journalNotAvailable("resolve"); }

}  // namespace quorvane
