// "media", "transcript", "ingest" and "export".
#include "bridge/linux_checksum.h"
#include "bridge/vault.h"
#include "bridge/vault_pending.h"
#include "core/memos/memo_metadata_factory.h"
#include "core/vault/memo_id.h"

namespace quorvane {
namespace {

const std::string& requiredPath(const Request& request) {
  if (!request.path || request.path->empty() || request.path->front() != '/') {
    throw BridgeError("Chemin de fichier invalide.");
  }
  return *request.path;
}

}  // namespace

Reply Vault::media(const Request&) const { journalNotAvailable("media"); }

Reply Vault::transcript(const Request& request, Date now) const {
  if (!addressesMemo(request)) journalNotAvailable("transcript");
  const Memo memo = findMemo(request, false);
  // The digest proves that the text was made from the recording that is stored now.
  if (!request.audioHash || *request.audioHash != memo.metadata.audio.sha256) {
    throw BridgeError("L’enregistrement a changé. Relancez sa transcription.");
  }
  const std::string text = requiredText(request);
  MemoMetadata metadata = memo.metadata;
  metadata.note = metadata.note.empty() ? text : metadata.note + "\n\n" + text;
  metadata.updatedAt.note = now;
  Reply reply;
  reply.item = row(memoStore().update(metadata), false);
  return reply;
}

Reply Vault::ingest(const Request& request, Date now) const {
  const std::filesystem::path source = requiredPath(request);
  if (!request.durationMs || *request.durationMs < 1) throw BridgeError("Fichier audio vide.");
  const LinuxChecksum checksum;
  const MemoMetadataFactory factory(VaultLayout(root_), checksum, deviceID_, "1.0.0");
  MemoMetadata metadata = factory.makeMetadata(MemoID(now), now, *request.durationMs, AudioProfile::voice(), source);
  if (request.title && !request.title->empty()) metadata.title = *request.title;
  Reply reply;
  reply.item = row(memoStore().ingest(source, metadata), false);
  return reply;
}

Reply Vault::exportVault(const Request&, Date) const { journalNotAvailable("export"); }

}  // namespace quorvane
