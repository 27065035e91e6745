// "media", "transcript", "ingest" and "export".
#include <unicode/timezone.h>

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "bridge/linux_checksum.h"
#include "bridge/vault.h"
#include "core/common/url.h"
#include "core/journal/journal_links.h"
#include "core/memos/memo_metadata_factory.h"
#include "core/memos/vault_exporter.h"
#include "core/openjournal/journal_export.h"
#include "markdown/markdown.h"
#include "core/vault/memo_id.h"

namespace quorvane {
namespace {

// The notes and memos that a text links to with the system's own link addresses.
std::unordered_set<JournalLinkedContent> linksInText(std::string_view text) {
  std::unordered_set<JournalLinkedContent> links;
  for (const MarkdownPresentation::Link& link : MarkdownPresentation(text).links) {
    const std::optional<Url> url = Url::parse(link.url);
    if (!url || url->fragment()) continue;
    if (const auto note = JournalNoteLink::target(*url)) {
      links.insert(JournalLinkedContent::note(*note));
    } else if (const auto memo = JournalMemoLink::target(*url)) {
      links.insert(JournalLinkedContent::memo(*memo));
    }
  }
  return links;
}

const std::string& requiredPath(const Request& request) {
  if (!request.path || request.path->empty() || request.path->front() != '/') {
    throw BridgeError("Chemin de fichier invalide.");
  }
  return *request.path;
}

}  // namespace

Reply Vault::media(const Request& request) const {
  const JournalEntryFile file = requiredEntry(request);
  const JournalEntry entry = journalStore().read(file);
  const std::string* bytes = nullptr;
  if (request.attachmentID) {
    if (entry.attachments) {
      for (const JournalAttachment& attachment : *entry.attachments) {
        if (attachment.id == *request.attachmentID) {
          bytes = &attachment.data;
          break;
        }
      }
    }
    if (!bytes) throw BridgeError("Pièce jointe introuvable.");
  } else {
    if (!entry.audio) throw BridgeError("Audio introuvable.");
    bytes = &entry.audio->data;
  }
  // Created exclusively and without following a link: whatever is at the path stays untouched.
  localFileSystem().createNewFile(requiredPath(request), *bytes);
  return Reply();
}

Reply Vault::transcript(const Request& request, Date now) const {
  if (addressesMemo(request)) {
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

  const JournalEntryFile file = requiredEntry(request);
  const JournalEntryStore store = journalStore();
  const std::vector<JournalEntryFile> heads = currentVersions(store, file.id());
  const bool isHead = std::find(heads.begin(), heads.end(), file) != heads.end();
  if (!isHead || !request.segments || request.segments->empty()) {
    throw BridgeError("Cette version a changé. Actualisez avant d’enregistrer la transcription.");
  }
  const JournalEntry entry = store.read(file);
  if (entry.isDeleted() || !entry.audio) throw BridgeError("Audio introuvable.");
  JournalKnowledge knowledge = entry.knowledge.value_or(JournalKnowledge());
  knowledge.transcript = *request.segments;
  const JournalEntryFile saved = store.update(file, entry.text, entry.photo, now, entry.place, entry.handwriting,
                                              entry.audio, entry.extraPhotos, std::nullopt, knowledge, std::nullopt);
  return published(store, saved);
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

Reply Vault::exportVault(const Request& request, Date now) const {
  const VaultContents memos = memoStore().loadAll();
  const JournalEntryStore journal = journalStore();
  const JournalEntryStore::Contents contents = journal.load();
  const std::vector<JournalEntryFile> heads = journal.currentFiles(contents.files);
  const std::filesystem::path destination = requiredPath(request);

  const LinuxChecksum checksum;
  const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  const VaultExporter::Report report = VaultExporter(checksum, *zone).exportMemos(memos.memos, destination, now);
  const int64_t notes = JournalExport::exportJournal(journal, heads, report.folder, report.memoPaths, linksInText,
                                                     JournalMarkdown::rewritingLinks);
  const size_t failures = memos.unreadable.size() + contents.unreadable.size() + report.failures.size();
  Reply reply;
  reply.path = report.folder.string();
  reply.message = std::to_string(notes) + " note(s), " + std::to_string(report.exported) + " mémo(s), " +
                  std::to_string(failures) + " élément(s) en échec.";
  return reply;
}

}  // namespace quorvane
