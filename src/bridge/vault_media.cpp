// "media", "transcript", "ingest" and "export".
#include <unicode/timezone.h>

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

#include "bridge/linux_checksum.h"
#include "bridge/vault.h"
#include "core/common/url.h"
#include "core/journal/journal_links.h"
#include "core/memos/memo_metadata_factory.h"
#include "core/memos/vault_exporter.h"
#include "core/openjournal/journal_export.h"
#include "core/openjournal/open_journal.h"
#include "core/openjournal/open_journal_document.h"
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
  // A NUL would cut the path short at the system call: the action would touch another file.
  if (!request.path || request.path->empty() || request.path->front() != '/' ||
      request.path->find('\0') != std::string::npos) {
    throw BridgeError("Chemin de fichier invalide.");
  }
  return *request.path;
}

// The text of a path with "." and ".." applied, then the same with every link resolved; a path
// that cannot be resolved keeps only the first.
std::vector<std::string> spellings(const std::filesystem::path& path) {
  std::vector<std::string> out{path.lexically_normal().string()};
  try {
    out.push_back(localFileSystem().resolvedPath(path).string());
  } catch (const FileSystemError&) {
  }
  for (std::string& text : out) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
  }
  return out;
}

// Whether `path` is `folder` or lies below it, as written or through links.
bool liesIn(const std::filesystem::path& path, const std::filesystem::path& folder) {
  for (const std::string& inside : spellings(path)) {
    for (const std::string& outer : spellings(folder)) {
      if (inside == outer || (inside.size() > outer.size() && inside.compare(0, outer.size(), outer) == 0 &&
                              (outer == "/" || inside[outer.size()] == '/'))) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

bool Vault::liesInVaultData(const std::filesystem::path& path) const {
  const VaultLayout layout(root_);
  std::vector<std::filesystem::path> folders{layout.settingsDirectory(), layout.memosDirectory(),
                                             layout.entriesDirectory(), layout.trashDirectory(),
                                             root_ / OpenJournal::mediaFolder, root_ / OpenJournal::canvasFolder};
  for (std::string_view notes : OpenJournalDocument::roots) folders.push_back(root_ / notes);
  for (const auto& folder : folders) {
    if (liesIn(path, folder)) return true;
  }
  return false;
}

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

Reply Vault::transcript(const Request& request, Date now, const FileSystemMemoStore::Listings& memoFolders) const {
  if (addressesMemo(request)) {
    const Memo memo = findMemo(request, false, &memoFolders);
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
  const JournalEntryStore store = journalStore(&memoFolders);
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
  FileSystem& files = localFileSystem();
  // Through a link the recording it names is copied, and the link and its target both stay.
  const bool throughLink = files.kind(source) == FileKind::symlink;
  std::filesystem::path recording = source;
  if (throughLink) {
    try {
      recording = files.resolvedPath(source);
    } catch (const FileSystemError&) {
      throw BridgeError("Chemin de fichier invalide.");
    }
  }
  // Only a plain file is a recording: a device, a FIFO or a socket is never opened, let alone
  // moved; and the vault's own files (its identity, revisions, other memos) are never taken.
  if (files.kind(recording) != FileKind::regular || liesInVaultData(source) || liesInVaultData(recording)) {
    throw BridgeError("Chemin de fichier invalide.");
  }
  const LinuxChecksum checksum;
  const MemoMetadataFactory factory(VaultLayout(root_), checksum, deviceID_, "1.0.0");
  MemoMetadata metadata = factory.makeMetadata(MemoID(now), now, *request.durationMs, AudioProfile::voice(), recording);
  if (request.title && !request.title->empty()) metadata.title = *request.title;

  FileSystemMemoStore store = memoStore();
  Reply reply;
  // An ingest killed after its memo was stored but before the source was removed is retried
  // with the same recording: it is finished, not stored a second time.
  for (const Memo& memo : store.loadAll().memos) {
    if (memo.metadata.audio.sha256 == metadata.audio.sha256 && memo.metadata.audio.bytes == metadata.audio.bytes &&
        store.hasAudio(memo)) {
      if (!throughLink) files.remove(source);
      reply.item = row(memo, false);
      return reply;
    }
  }
  reply.item = row(throughLink ? store.ingestCopy(recording, metadata) : store.ingest(source, metadata), false);
  return reply;
}

Reply Vault::exportVault(const Request& request, Date now) const {
  const VaultContents memos = memoStore().loadAll();
  const JournalEntryStore journal = journalStore();
  const JournalEntryStore::Contents contents = journal.load();
  // A damaged revision costs its entry, never the export: each entry's heads are found apart,
  // and each head is read whole once before the export relies on it.
  std::map<Uuid, std::vector<JournalEntryFile>> byEntry;
  for (const JournalEntryFile& file : contents.files) byEntry[file.id()].push_back(file);
  std::vector<JournalEntryFile> heads;
  size_t damaged = 0;
  for (const auto& [id, files] : byEntry) {
    std::vector<JournalEntryFile> current;
    try {
      current = journal.currentFiles(files);
    } catch (const std::exception&) {
      ++damaged;
      continue;
    }
    for (const JournalEntryFile& head : current) {
      try {
        journal.read(head);
        heads.push_back(head);
      } catch (const std::exception&) {
        ++damaged;
      }
    }
  }
  const std::filesystem::path destination = requiredPath(request);
  // Exported into the vault, the copies would come back as notes and memos of their own.
  if (liesIn(destination, root_)) throw BridgeError("Chemin de fichier invalide.");

  const LinuxChecksum checksum;
  const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  const VaultExporter::Report report = VaultExporter(checksum, *zone).exportMemos(memos.memos, destination, now);
  const int64_t notes = JournalExport::exportJournal(journal, heads, report.folder, report.memoPaths, linksInText,
                                                     JournalMarkdown::rewritingLinks);
  const size_t failures = memos.unreadable.size() + contents.unreadable.size() + damaged + report.failures.size();
  Reply reply;
  reply.path = report.folder.string();
  reply.message = std::to_string(notes) + " note(s), " + std::to_string(report.exported) + " mémo(s), " +
                  std::to_string(failures) + " élément(s) en échec.";
  return reply;
}

}  // namespace quorvane
