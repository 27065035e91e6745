// "list", "refresh" and "open".
#include "bridge/vault.h"
#include "bridge/vault_pending.h"

namespace quorvane {

Reply Vault::list(bool refresh) const { journalNotAvailable(refresh ? "refresh" : "list"); }

Reply Vault::open(const Request& request) const {
  if (!addressesMemo(request)) journalNotAvailable("open");
  const Memo memo = findMemo(request, std::nullopt);
  Reply reply;
  reply.item = row(memo, request.trashed.value_or(false));
  reply.text = memo.metadata.note;
  reply.audioHash = memo.metadata.audio.sha256;
  return reply;
}

}  // namespace quorvane
