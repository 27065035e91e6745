// The notes exchange: every note changed on the server since it was recorded is read back into
// the journal (edits become revisions, deletions trash their entries), then every note the mirror publishes is sent where
// the server copy is known to be this device's, and notes no longer published are removed.
//
// Notes are matched by content digests and by the revision each was rendered from, never by
// dates; a server note is overwritten only under the ETag this device recorded for it and only
// by a note of the same entry.
#include <algorithm>
#include <utility>

#include "core/common/cancellation.h"
#include "core/common/freed_memory.h"
#include "core/common/uuid.h"
#include "core/http/sync_error.h"
#include "core/journal/journal_entry_error.h"
#include "core/journalsync/bounded_task_group.h"
#include "core/journalsync/journal_sync.h"
#include "core/openjournal/open_journal.h"
#include "core/openjournal/open_journal_document.h"
#include "core/openjournal/open_journal_names.h"
#include "core/openjournal/open_journal_note_paths.h"
#include "core/vault/note_path.h"

namespace quorvane {
namespace {

// Frees what `value` holds now rather than at the end of the exchange.
template <class T>
void release(T& value) {
  const T gone = std::move(value);
}

// What a fetched note says of itself, worked out once on the fan-out's thread so that the
// import reads each note a single time.
struct NoteFacts {
  std::string digest;
  bool parsed = false;
  std::optional<Uuid> id;               // "quorvane-id", else derived from path and bytes
  std::optional<std::string> base;      // "quorvane-base"
  std::optional<std::string> imported;  // the revision an earlier import of these bytes made
  bool unchangedImport = false;         // importing it could only answer "nothing to import"
};

// A note fetched and already read (on the fan-out's thread), its scratch file gone.
struct NoteDownload {
  HTTPResponse response;
  std::optional<std::string> bytes;  // a success whose file was a readable note
  bool tooLarge = false;
  NoteFacts facts;
};

// Read-only on the archive, so it runs while the downloads are in flight. An untouched
// rendering of a known revision at its own path is exactly what the import would turn away
// without writing anything.
NoteFacts noteFacts(const std::string& path, const std::string& bytes, const OpenJournal& openJournal,
                    const OpenJournalArchive& archive, const std::set<std::string>& purged,
                    const ChecksumProvider& checksum) {
  NoteFacts facts;
  facts.digest = checksum.sha256(std::string_view(bytes));
  facts.imported = openJournal.importedOpenRevision(bytes, path, archive);
  try {
    const OpenJournalDocument document(bytes);
    facts.parsed = true;
    facts.id = document.id();
    if (const auto field = document.fields.find("quorvane-base"); field != document.fields.end())
      facts.base = OpenJournalDocument::decodeScalar(field->second);
    const bool untouched = facts.base && facts.id && document.matchesPublishedContent(checksum);
    if (!facts.id) facts.id = openID(path, bytes, checksum);
    if (untouched) {
      if (purged.contains(*facts.base)) {
        facts.unchangedImport = true;
      } else if (const auto found = archive.byFilename.find(*facts.base); found != archive.byFilename.end()) {
        facts.unchangedImport = found->second.id() == *facts.id && document.scalar("quorvane-path") == path;
      }
    }
  } catch (const std::exception&) {
    // Unparsable: it names no entry, and its import reports why.
  }
  return facts;
}

// The SHA-256 of a listing of the store, which stands for the listing in comparisons: revision
// paths hold no line break.
std::string listingDigest(const std::vector<JournalEntryFile>& files, const ChecksumProvider& checksum) {
  std::string joined;
  for (const JournalEntryFile& file : files) {
    joined += file.relativePath();
    joined += '\n';
  }
  return checksum.sha256(std::string_view(joined));
}

// Scratch files are plain files this exchange named, so one unlink removes them.
void discard(const std::filesystem::path& file) {
  try {
    localFileSystem().remove(file);
  } catch (const FileSystemError&) {
  }
}

// The entry a revision file name belongs to; none for a name that is no revision's.
std::optional<Uuid> entryOf(const std::string& revision) {
  try {
    return JournalEntryFile(revision, "").id();
  } catch (const JournalEntryError&) {
    return std::nullopt;
  }
}

std::string noteContentType(const std::string& path) {
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::string(lower.ends_with(".txt") ? "text/plain" : "text/markdown") + "; charset=utf-8";
}

std::string rootOf(const std::string& path) { return path.substr(0, path.find('/')); }

void addAnomaly(SyncOutcome& outcome, std::string description, std::optional<int64_t> status = std::nullopt) {
  outcome.anomalies.push_back(SyncAnomaly::actionFailed(std::move(description), status));
}

}  // namespace

void JournalSync::synchronizeOpenJournal(VaultSyncState& state, SyncOutcome& outcome) {
  // Preparation.
  const JournalEntryStore store(layout_, checksum_, drawingPreview_);
  // Each refresh works with a read cache of its own, as each use of one below does: one held
  // for the whole exchange would keep every section it loaded through the network's slowest part.
  const OpenJournal openJournal(store, localFileSystem(), nullptr, memoPaths_);
  savedInCall_ = false;
  OpenJournal::Refresh prepared = openJournal.refreshOpenJournal();
  // Only compared with the store's listing later: its digest stands for it through the entries
  // exchange, which lists the store again.
  const std::string preparedFiles = listingDigest(prepared.contents.files, checksum_);
  release(prepared.contents);
  // What the refresh's threads freed goes back before the walks allocate elsewhere.
  returnFreedMemory();

  // The server's notes are listed before the entries exchange, which writes none of them: the
  // walk's answers come and go before that exchange holds the store's listing and read cache.
  std::vector<std::string> roots(OpenJournalDocument::roots.begin(), OpenJournalDocument::roots.end());
  OpenListing listed = openJournalListing(roots, outcome);
  // The notes move over whole, nodes and all, and the rest goes: nothing of the walk's files is
  // held twice through the exchange.
  std::map<std::string, ListedFile> listing;
  while (!listed.files.empty()) {
    auto node = listed.files.extract(listed.files.begin());
    if (isNotePath(node.key())) listing.insert(listing.end(), std::move(node));
  }
  returnFreedMemory();

  mediaAdopted_ = false;
  synchronizeJournalEntries(state, outcome);
  // Revision names carry their digests, so the same files mean the same revisions: an exchange
  // that wrote none over a store listed as the first refresh listed it leaves the revisions that
  // refresh published.
  const bool sameRevisions =
      listingIsCurrent_ && exchangeListing_ && listingDigest(exchangeListing_->files, checksum_) == preparedFiles;
  const std::set<std::string> purged = store.purgedFilenames();

  // Downloads, six at a time, handled here one by one. A note listed under the ETag recorded
  // with it still holds the bytes that record describes, which an earlier run read or sent and
  // took in whole: it is neither fetched nor imported again, and keeps its record.
  std::vector<std::string> fetch;
  std::map<std::string, OpenJournalRemoteNote> records;
  for (const auto& [path, entry] : listing) {
    const auto recorded = state.openJournalNotes.find(path);
    if (recorded != state.openJournalNotes.end() && recorded->second.etag && entry.etag &&
        *recorded->second.etag == *entry.etag) {
      records.emplace(path, recorded->second);
      continue;
    }
    if (!entry.contentLength || *entry.contentLength <= static_cast<int64_t>(OpenJournalDocument::maximumNoteBytes))
      fetch.push_back(path);
    else
      // Left alone without a download, and said as when the download finds it too large.
      addAnomaly(outcome, "note Markdown distante trop volumineuse");
  }

  // The archive of the store is wanted only where a note is read back, vanished, published or
  // removed, or where the revisions may differ from those the first refresh published. When
  // every listed note is known by its ETag, every recorded note is still listed, every published
  // note is recorded as published and every record is of a published note, no step below looks
  // at a revision: the archive is not built, and what the entries exchange kept for it goes
  // now (but for the headers it read, which the read cache keeps as the archive would have).
  // Steps that look at revisions build it themselves all the same.
  bool wantsArchive = archiveAlways_ || !sameRevisions || mediaAdopted_ || !fetch.empty();
  for (auto recorded = state.openJournalNotes.begin(); !wantsArchive && recorded != state.openJournalNotes.end();
       ++recorded)
    wantsArchive = !listing.contains(recorded->first);
  for (auto note = prepared.state.notes.begin(); !wantsArchive && note != prepared.state.notes.end(); ++note) {
    const auto record = records.find(note->first);
    wantsArchive = record == records.end() || !(record->second.publication == note->second);
  }
  for (auto record = records.begin(); !wantsArchive && record != records.end(); ++record)
    wantsArchive = !prepared.state.notes.contains(record->first);

  std::optional<OpenJournalArchive> built;
  // Imports and trash moves add to the decoded revisions only.
  size_t revisionCount = 0;
  const auto archiveNow = [&]() -> OpenJournalArchive& {
    if (!built) {
      // The checked records are not needed once the archive holds their headers, so it takes them.
      built.emplace(takeArchive(store));
      revisionCount = built->revisions.size();
    }
    return *built;
  };
  if (wantsArchive) {
    archiveNow();
  } else {
    keepCheckedHeaders();
    returnFreedMemory();
  }

  std::map<std::string, std::string> downloads;
  std::map<std::string, std::string> downloadETags;
  std::map<std::string, NoteFacts> facts;
  const OpenJournalFiles& files = openJournal.files();
  if (!fetch.empty()) {
    const OpenJournalArchive& archive = archiveNow();
    const std::filesystem::path scratchFolder = engine_.makeScratchFile("open-journal-folder").parent_path();
    const std::function<NoteDownload(const std::string&)> operation = [&](const std::string& path) {
      const std::filesystem::path file = scratchFolder / ("open-journal-" + Uuid::random().upperString());
      HTTPClient::Fetched fetched = client_.fetch(engine_.requests().get(remotePath(path)), file,
                                                  static_cast<int64_t>(OpenJournalDocument::maximumNoteBytes));
      NoteDownload done{std::move(fetched.response), std::move(fetched.body), fetched.tooLarge, {}};
      if (done.bytes) done.facts = noteFacts(path, *done.bytes, openJournal, archive, purged, checksum_);
      return done;
    };
    const std::function<void(const std::string&, NoteDownload)> handle = [&](const std::string& path,
                                                                              NoteDownload done) {
      ++outcome.requestCount;
      if (done.response.status == 404) return;
      if (!done.response.isSuccess()) throw SyncError::from(done.response.status, "lecture d\u2019une note Markdown");
      if (done.tooLarge) {
        // A listing without sizes cannot spare the download; the note is left alone rather
        // than failing every run.
        addAnomaly(outcome, "note Markdown distante trop volumineuse");
        return;
      }
      if (done.bytes) {
        downloads[path] = std::move(*done.bytes);
        facts[path] = std::move(done.facts);
      } else {
        downloads.erase(path);
        facts.erase(path);
      }
      std::optional<std::string> etag = responseETag(done.response);
      if (!etag) etag = listing.at(path).etag;
      if (etag) downloadETags[path] = *etag;
      else downloadETags.erase(path);
    };
    forEachConcurrently(fetch, downloadWidth, operation, handle);
  }

  // Import of server edits.
  // The link map, as openLinkIDs gives it, from the facts above.
  // Only imports and the notes gone from the server look at it, and both come with the archive.
  std::map<Uuid, std::string> publishedPaths;
  std::map<std::string, Uuid> links;
  std::set<Uuid> present;
  if (built) {
    publishedPaths = pathsByID(*built);
    for (const auto& [id, path] : publishedPaths) links.insert_or_assign(path, id);
    for (const auto& [path, fact] : facts)
      if (fact.parsed) links.insert_or_assign(path, *fact.id);
    // A recorded note names the entry of the revision it was read into or rendered from.
    for (const auto& [path, record] : records)
      if (const std::optional<Uuid> id = entryOf(record.publication.revision)) links.insert_or_assign(path, *id);
    for (const auto& [path, id] : links)
      if (listing.contains(path)) present.insert(id);
  }
  // Memos by their audio's path, for the links of the notes imported: worked out once for all of
  // them, at the first import. When that fails, each import looks for them itself where its
  // note holds a link, and meets the same error there.
  std::optional<std::map<std::string, MemoID>> memosByPath;
  bool memoScanTried = false;
  const auto memosOfImports = [&]() -> const std::map<std::string, MemoID>* {
    if (!memoScanTried) {
      memoScanTried = true;
      try {
        std::map<MemoID, std::string> paths;
        if (memoPaths_) {
          ReadCache cache(layout_, checksum_);
          paths = memoPaths_(cache);
          cache.save();
        } else {
          paths = files.openMemoPaths();
        }
        memosByPath.emplace();
        for (const auto& [id, audio] : paths) memosByPath->insert_or_assign(audio, id);
      } catch (const CancellationError&) {
        throw;
      } catch (const std::exception&) {
      }
    }
    return memosByPath ? &*memosByPath : nullptr;
  };
  // The imports' revisions are made durable together, before the uploads and the state name them.
  JournalEntryStore::RevisionBatch imports(store);
  for (const auto& [path, bytes] : downloads) {
    const NoteFacts& fact = facts.at(path);
    if (!fact.unchangedImport) {
      const auto previous = state.openJournalNotes.find(path);
      const std::optional<OpenJournalPublication> fallback =
          previous == state.openJournalNotes.end() ? std::nullopt : std::optional(previous->second.publication);
      try {
        openJournal.importOpenNote(bytes, path, links, fallback, archiveNow(), purged, memosOfImports(), &imports);
      } catch (const Error&) {
        addAnomaly(outcome, "note Markdown distante illisible");
        continue;
      }
    }
    if (!fact.parsed) {
      addAnomaly(outcome, "note Markdown distante illisible");
      continue;
    }
    if (const auto link = links.find(path); link != links.end()) present.insert(link->second);
    // Only an import of these very bytes at this path could add their fingerprint.
    std::optional<std::string> base =
        fact.unchangedImport ? fact.imported : openJournal.importedOpenRevision(bytes, path, archiveNow());
    if (!base) base = fact.base;
    if (!base) continue;
    const auto etag = downloadETags.find(path);
    records[path] = OpenJournalRemoteNote{etag == downloadETags.end() ? std::nullopt : std::optional(etag->second),
                                          OpenJournalPublication{*base, fact.digest}};
  }
  imports.commit();

  // Entries whose notes vanished from the server go to the trash, unless the server lost its
  // notes wholesale: a new or emptied folder, a missing root, or a root that lists no note
  // while notes were recorded under it says nothing about what the user deleted.
  std::set<std::string> rootsWithNotes;
  for (const auto& [path, entry] : listing) rootsWithNotes.insert(rootOf(path));
  bool lostNotes = watch_ && watch_->identityWasMissing();
  for (const auto& [path, record] : state.openJournalNotes) {
    const std::string root = rootOf(path);
    if (listed.missingRoots.contains(root) || !rootsWithNotes.contains(root)) lostNotes = true;
  }
  std::vector<OpenJournalPublication> vanished;
  for (const auto& [path, record] : state.openJournalNotes) {
    if (listing.contains(path)) continue;
    const std::optional<Uuid> id = entryOf(record.publication.revision);
    if (!id || present.contains(*id)) continue;
    vanished.push_back(record.publication);
  }
  if (lostNotes && !vanished.empty()) {
    addAnomaly(outcome, "notes Markdown absentes du serveur, republiées");
  } else {
    for (const OpenJournalPublication& publication : vanished) openJournal.trashOpenNote(publication, archiveNow());
  }
  // What the imports and the notes gone from the server worked with is not looked at again: it
  // goes before the publication, which holds the archive and a record for every note it sends.
  release(vanished);
  release(links);
  release(present);
  release(facts);
  std::set<std::string> downloaded;
  for (auto& [path, bytes] : downloads) downloaded.insert(downloaded.end(), path);
  release(downloads);
  const bool grew = built && built->revisions.size() > revisionCount;
  // Revision names carry their digests, so the same files mean the same revisions: when the
  // exchanges brought no revision, payload, import or trash move, the first refresh already
  // published this very archive and a second could only find nothing to do.
  const bool vaultUnchanged =
      !grew && !mediaAdopted_ &&
      (built ? listingDigest(built->files, checksum_) == preparedFiles : sameRevisions);
  if (grew) outcome.downloadedJournalEntries += static_cast<int64_t>(built->revisions.size() - revisionCount);
  // Otherwise the steps below look at the store as the refresh leaves it, built again from its
  // listing: this one would only be held through the entries exchange and the refresh.
  if (!vaultUnchanged) built.reset();
  if (grew) synchronizeJournalEntries(state, outcome);
  forgetEntriesExchange();

  // Refresh and assets.
  const bool unrecordedNote =
      std::any_of(listing.begin(), listing.end(), [&](const auto& item) { return !records.contains(item.first); });
  OpenJournalState refreshed;
  std::map<Uuid, std::string> currentPaths;
  bool pathsKnown = true;
  std::set<std::string> unplaced;
  if (vaultUnchanged) {
    refreshed = std::move(prepared.state);
    unplaced = std::move(prepared.unplacedNotes);
    // Without an archive they are worked out where a removal needs them.
    currentPaths = std::move(publishedPaths);
    pathsKnown = built.has_value();
  } else {
    release(prepared);
    release(publishedPaths);
    returnFreedMemory();
    // Made before the refresh walks the store, as the stamps its listing takes must be; it reads
    // nothing until the archive below asks for headers.
    ReadCache cache(layout_, checksum_);
    OpenJournal::Refresh refresh = openJournal.refreshOpenJournal();
    refreshed = std::move(refresh.state);
    unplaced = std::move(refresh.unplacedNotes);
    // The refresh's listing is the store as it stands, with the stamps its walk took, so the
    // headers of unchanged revisions come from the cache.
    std::vector<std::optional<FileStamp>> stamps = std::move(refresh.contents.stamps);
    built.emplace(store, std::move(refresh.contents), false, cache, std::move(stamps));
    currentPaths = pathsByID(*built);
    cache.save();
  }
  release(prepared);
  // Its entry is in the store and travels as any other; only its note stays unwritten here.
  for (const std::string& path : unplaced)
    addAnomaly(outcome, "note Markdown impossible à placer dans le coffre : " + path);
  const bool assetsConfirmed = synchronizeOpenAssets(refreshed.assets, store, state, outcome);

  // Publication.
  std::set<Uuid> confirmed;
  std::set<std::string> made;
  for (const auto& [path, publication] : refreshed.notes) {
    checkCancellation();
    const std::optional<Uuid> id = entryOf(publication.revision);
    const auto record = records.find(path);
    if (record != records.end() && record->second.publication == publication) {
      if (id) confirmed.insert(*id);
      continue;
    }
    if (!assetsConfirmed) continue;
    const OpenJournalArchive& archive = archiveNow();
    const auto revision = archive.byFilename.find(publication.revision);
    if (revision == archive.byFilename.end() || !state.journalEntries.contains(revision->second.relativePath())) continue;
    const bool onServer = listing.contains(path);
    if (onServer) {
      if (record == records.end() || !record->second.etag) continue;
      const std::optional<Uuid> recordedID = entryOf(record->second.publication.revision);
      if (!recordedID || recordedID != id) continue;
    }
    const std::optional<std::string> bytes =
        files.openData(files.openURL(path), static_cast<int64_t>(OpenJournalDocument::maximumNoteBytes));
    if (!bytes || checksum_.sha256(std::string_view(*bytes)) != publication.digest) continue;
    makeOpenCollections(path, made, outcome);
    const HTTPRequest put =
        engine_.requests()
            .putData(remotePath(path), *bytes, onServer ? record->second.etag : std::nullopt, !onServer)
            .adding({{"Content-Type", noteContentType(path)}});
    const HTTPResponse stored = send(put, outcome);
    if (stored.status == 412) continue;
    if (!stored.isSuccess()) throw SyncError::from(stored.status, "envoi d\u2019une note Markdown");

    const std::filesystem::path scratch = engine_.makeScratchFile("verify-open-note-" + Uuid::random().upperString());
    HTTPResponse readBack(0, {}, "");
    try {
      readBack = download(engine_.requests().get(remotePath(path)), scratch, outcome);
    } catch (...) {
      discard(scratch);
      throw;
    }
    std::optional<std::string> digest;
    if (readBack.isSuccess()) {
      try {
        digest = checksum_.sha256(scratch);
      } catch (const std::exception&) {
      }
    }
    discard(scratch);
    if (digest == publication.digest) {
      records[path] = OpenJournalRemoteNote{responseETag(readBack), publication};
      if (id) confirmed.insert(*id);
    } else {
      addAnomaly(outcome, "envoi Markdown non vérifié", readBack.status);
    }
  }

  // Removal of notes no longer published.
  std::vector<std::string> removable;
  std::vector<JournalEntryFile> heads;
  bool headsListed = false;
  for (const auto& [path, record] : records) {
    if (refreshed.notes.contains(path) || !record.etag) continue;
    const std::optional<Uuid> id = entryOf(record.publication.revision);
    if (!id) continue;
    if (!headsListed) {
      // An unchanged vault has the paths the first refresh published, which its archive gives.
      if (!pathsKnown) currentPaths = pathsByID(archiveNow());
      heads = archiveNow().heads();
      headsListed = true;
    }
    const OpenJournalArchive& archive = *built;
    bool remove = false;
    if (const auto now = currentPaths.find(*id); now != currentPaths.end()) {
      remove = now->second != path && confirmed.contains(*id);
    } else {
      remove = std::any_of(heads.begin(), heads.end(), [&](const JournalEntryFile& head) {
        if (head.id() != *id) return false;
        const ArchivedRevision* header = archive.revision(head);
        return header && header->deletedAt && state.journalEntries.contains(head.relativePath());
      });
      remove = remove || purged.contains(record.publication.revision);
    }
    if (remove) removable.push_back(path);
  }
  for (const std::string& path : removable)
    if (deleteOpenFile(path, *records.at(path).etag, outcome)) records.erase(path);
  // Nothing below looks at revisions again: what was built of them goes before the state is
  // encoded and saved, which would otherwise come on top of it (a hundred megabytes at fifty
  // thousand entries).
  built.reset();
  release(heads);
  release(currentPaths);
  release(publishedPaths);
  // Freed is not yet given back: the state's buffers are mapped apart, and would otherwise come
  // on top of the archive's pages all the same.
  returnFreedMemory();

  // Records kept: a listed note not read this run keeps its record while it is still published.
  for (const auto& [path, record] : state.openJournalNotes) {
    if (listing.contains(path) && !records.contains(path) && !downloaded.contains(path) &&
        refreshed.notes.contains(path))
      records[path] = record;
  }
  state.openJournalNotes = std::move(records);

  bool allRecorded = !unrecordedNote && refreshed.notes.size() == state.openJournalNotes.size();
  if (allRecorded) {
    for (const auto& [path, publication] : refreshed.notes) {
      const auto record = state.openJournalNotes.find(path);
      if (record == state.openJournalNotes.end() || !(record->second.publication == publication)) allRecorded = false;
    }
  }
  if (assetsConfirmed && allRecorded) {
    std::vector<std::pair<std::string, std::string>> stale;
    for (const auto& [path, etag] : state.openJournalAssets)
      if (!refreshed.assets.contains(path)) stale.emplace_back(path, etag);
    for (const auto& [path, etag] : stale)
      if (deleteOpenFile(path, etag, outcome)) state.openJournalAssets.erase(path);
  }
  if (!leaveSaveToRun_ || savedInCall_) saveState(state);
}

}  // namespace quorvane
