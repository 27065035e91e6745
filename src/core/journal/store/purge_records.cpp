// Purge records, the only way revisions and memos leave the vault for good, the adoption of
// records and revisions received from other devices, and the trash purge.
//
// A record is compact JSON {"names":[…]} named by the SHA-256 of its own bytes. Records made here
// list their names sorted, so the same names give the same bytes and file name on every device.
#include <algorithm>
#include <map>
#include <mutex>

#include "core/common/cancellation.h"
#include "core/common/json.h"
#include "core/journal/journal_entry_error.h"
#include "core/journal/store/journal_entry_store.h"

namespace quorvane {
namespace {

// Marks a memo ID in a list that otherwise holds revision filenames, so one record can carry both
// kinds.
constexpr std::string_view memoPrefix = "memo:";

// The exact length is tested first, so both substr calls stay in range when the name is short.
bool isRecordName(std::string_view name) {
  const std::string_view extension = JournalStoreLayout::purgeExtension;
  return name.size() == 64 + extension.size() && name.substr(64) == extension &&
         JournalMediaReference::isDigest(name.substr(0, 64));
}

// The ID behind the prefix must also parse, so a name of the right length with a malformed ID is
// refused.
bool isMemoName(std::string_view name) {
  return name.size() == memoPrefix.size() + MemoID::length && name.substr(0, memoPrefix.size()) == memoPrefix &&
         MemoID::fromRawValue(name.substr(memoPrefix.size())).has_value();
}

// Throws when the document is not an object or "names" is not an array of strings. Limits and
// duplicates are left to validatePurgeRecord.
std::vector<std::string> decodeNames(std::string_view data) {
  const json::Value document = json::parse(data);
  const json::Reader reader(document);
  reader.requireObject();
  return reader.member("names").array(json::asString);
}

// Writes the names in the order given. The caller must sort them, because the file name is the
// digest of these bytes and another order would make a second record for the same names.
std::string encodeRecord(const std::vector<std::string>& sortedNames) {
  json::Object record = json::Object::object();
  record["names"] = json::Object::array();
  for (const std::string& name : sortedNames) record["names"].push_back(name);
  return json::write(record, json::Style::compactEscaped);
}

// Every name reachable from `names` through the `supersedes` of the headers known.
std::set<std::string> history(const std::vector<std::string>& names, const std::map<std::string, JournalEntry>& headers) {
  std::vector<std::string> work(names);
  std::set<std::string> seen;
  while (!work.empty()) {
    std::string name = std::move(work.back());
    work.pop_back();
    // Branches can share ancestors, so a name may be queued more than once. Expanding it only the
    // first time also ends the loop if the links form a cycle.
    if (!seen.insert(name).second) continue;
    // A name without a known header stays in the result, but the walk stops there. If C supersedes
    // B and B supersedes A, starting at C gives A, B and C; without B's header it gives B and C.
    const auto header = headers.find(name);
    if (header != headers.end() && header->second.supersedes) {
      work.insert(work.end(), header->second.supersedes->begin(), header->second.supersedes->end());
    }
  }
  return seen;
}

}  // namespace

// Returns the names in file order, or throws if the record breaks any rule. Both reading from disk
// and adopting go through here, so a stored record meets the same rules as an incoming one.
std::vector<std::string> JournalEntryStore::validatePurgeRecord(std::string_view name, std::string_view data) const {
  if (!isRecordName(name)) throw JournalEntryError::checksumMismatch();
  // The digest of the bytes checked and decoded, so nothing can change in between.
  if (checksum_->sha256(std::string_view(data)) + std::string(JournalStoreLayout::purgeExtension) != name) {
    throw JournalEntryError::checksumMismatch();
  }
  std::vector<std::string> names = decodeNames(data);
  if (names.empty() || names.size() > maximumPurgeNames) throw JournalEntryError::invalidEntry();
  if (std::set<std::string>(names.begin(), names.end()).size() != names.size()) throw JournalEntryError::invalidEntry();
  for (const std::string& entry : names) {
    if (entry.compare(0, memoPrefix.size(), memoPrefix) == 0) {
      if (!isMemoName(entry)) throw JournalEntryError::invalidEntry();
    } else {
      // The object is discarded; it is built only so that its constructor can reject a bad
      // filename.
      JournalEntryFile(entry, "");
    }
  }
  return names;
}

// Takes no lock itself, so callers hold accessLock. A missing folder means no records, but one bad
// visible item fails the whole read: skipping it would make its purged names look unpurged.
std::map<std::string, std::string> JournalEntryStore::readPurgeRecords() const {
  std::map<std::string, std::string> records;
  const std::filesystem::path folder = layout_.purgedDirectory();
  if (!fileSystem_->exists(folder)) return records;
  prepare(folder);
  for (const DirectoryEntry& item : fileSystem_->listDirectory(folder)) {
    if (JournalStoreLayout::isHidden(item.name)) continue;
    const std::filesystem::path location = folder / item.name;
    if (item.kind != FileKind::regular) throw JournalEntryError::invalidEntry();
    try {
      // Checked before reading, so an oversized file is not loaded. The size is tested again on
      // the bytes read, since the file can change in between.
      if (fileSystem_->attributes(location).size > maximumPurgeRecordBytes) throw JournalEntryError::invalidEntry();
    } catch (const FileSystemError&) {
      throw JournalEntryError::invalidEntry();
    }
    std::string data = fileSystem_->readRegularFile(location, maximumPurgeRecordBytes);
    if (static_cast<int64_t>(data.size()) > maximumPurgeRecordBytes) throw JournalEntryError::invalidEntry();
    validatePurgeRecord(item.name, data);
    records.emplace(item.name, std::move(data));
  }
  return records;
}

// The union over all records, including the "memo:" entries and not just revision filenames.
std::set<std::string> JournalEntryStore::purgedFilenames() const {
  std::lock_guard lock(accessLock());
  std::set<std::string> names;
  for (const auto& [name, data] : readPurgeRecords()) {
    for (std::string& purged : decodeNames(data)) names.insert(std::move(purged));
  }
  return names;
}

std::map<std::string, std::string> JournalEntryStore::purgeRecords() const {
  std::lock_guard lock(accessLock());
  return readPurgeRecords();
}

std::set<MemoID> JournalEntryStore::purgedMemoIDs() const {
  std::set<MemoID> ids;
  for (const std::string& name : purgedFilenames()) {
    if (name.compare(0, memoPrefix.size(), memoPrefix) != 0) continue;
    if (auto id = MemoID::fromRawValue(std::string_view(name).substr(memoPrefix.size()))) ids.insert(*id);
  }
  return ids;
}

// Gives the same union as purgedFilenames, but decodes a copy of the records after the lock is
// released.
std::set<std::string> JournalEntryStore::requestedPurgeNames() const {
  std::set<std::string> names;
  for (const auto& [name, data] : purgeRecords()) {
    for (std::string& purged : decodeNames(data)) names.insert(std::move(purged));
  }
  return names;
}

// Returns true or throws. purgeTrash calls this while already holding accessLock, so that lock
// must be reentrant.
bool JournalEntryStore::adoptPurgeRecord(std::string_view name, std::string_view data) const {
  std::lock_guard lock(accessLock());
  const std::filesystem::path folder = layout_.purgedDirectory();
  prepare(folder);
  if (static_cast<int64_t>(data.size()) > maximumPurgeRecordBytes) throw JournalEntryError::tooLarge();
  // Checked in memory before anything is written: no temporary file of ours can be left behind,
  // and the atomic write's own hidden file is skipped by every reader.
  validatePurgeRecord(name, data);
  // The name has passed validation by now, so only a digest plus the extension is joined to the
  // folder.
  const std::filesystem::path final = folder / std::string(name);
  if (fileSystem_->kind(final) == FileKind::symlink) throw JournalEntryError::invalidFilename();
  // Adopting a record twice is harmless, since an equal name means equal bytes.
  fileSystem_->writeAtomically(final, data);
  return true;
}

void JournalEntryStore::adopt(const JournalEntryFile& file, const std::filesystem::path& from) const {
  std::lock_guard lock(accessLock());
  recoverFolderMoves();
  // A purged revision must not come back from a device that still has it.
  if (purgedFilenames().count(file.filename())) throw JournalEntryError::invalidEntry();
  validateStoredFile(file, from);
  // Installed are exactly the bytes checked, whatever happens to the download meanwhile.
  const std::string bytes = fileSystem_->readRegularFile(from, maximumFileBytes);
  if (bytes.empty() || static_cast<int64_t>(bytes.size()) > maximumFileBytes) throw JournalEntryError::tooLarge();
  if (checksum_->sha256(std::string_view(bytes)) != file.digest()) throw JournalEntryError::checksumMismatch();
  const Record record = decodeRecord(bytes, file);
  // Media is verified before the revision is written, so a failure here installs nothing.
  if (record.media) verifyMedia(record.media->digest);
  const std::filesystem::path destination = url(file);
  prepare(destination.parent_path());
  fileSystem_->writeAtomically(destination, bytes);
}

int64_t JournalEntryStore::purgeTrash(const std::vector<MemoID>& purgingMemos) const {
  std::lock_guard lock(accessLock());
  const Contents contents = loadArchive();
  // Heads are worked out from all headers together. With one file unread, a revision it supersedes
  // could pass for a head and be purged wrongly.
  if (!contents.unreadable.empty()) throw JournalEntryError::invalidEntry();
  std::set<std::string> purge;
  for (const MemoID& memo : purgingMemos) purge.insert(std::string(memoPrefix) + memo.rawValue());

  std::map<Uuid, std::vector<JournalEntryFile>> byEntry;
  for (const JournalEntryFile& file : contents.files) byEntry[file.id()].push_back(file);
  int64_t count = 0;
  for (const auto& [id, files] : byEntry) {
    // One read per file gives both the headers and the heads.
    std::map<std::string, JournalEntry> headers;
    std::set<std::string> replaced;
    for (const JournalEntryFile& file : files) {
      // Cancelling here stops the purge before this call has written any record.
      checkCancellation();
      JournalEntry header = readRecord(file).header;
      if (header.supersedes) replaced.insert(header.supersedes->begin(), header.supersedes->end());
      headers.insert_or_assign(file.filename(), std::move(header));
    }
    // Heads are the files no other header supersedes. An entry can have several after concurrent
    // edits, some deleted and some live.
    std::vector<std::string> trashed, live;
    for (const JournalEntryFile& file : files) {
      if (replaced.count(file.filename())) continue;
      (headers.at(file.filename()).isDeleted() ? trashed : live).push_back(file.filename());
    }
    // Ancestors shared with a live head are kept. If deleted B and live C both supersede A, the
    // trashed history is A and B, the kept one A and C, so only B is purged.
    const std::set<std::string> kept = history(live, headers);
    for (const std::string& name : history(trashed, headers)) {
      if (!kept.count(name)) purge.insert(name);
    }
    // Counts deleted heads, not purged names or memos. An entry with two deleted heads adds 2.
    count += static_cast<int64_t>(trashed.size());
  }
  if (purge.empty()) {
    discardUnreferencedMedia();
    return 0;
  }

  // As many records as the limits need, filled in name order, so the same names always give the
  // same records.
  const std::vector<std::string> names(purge.begin(), purge.end());
  std::vector<std::string> chunk;
  int64_t chunkBytes = std::string_view("{\"names\":[]}").size();
  const auto flush = [&] {
    if (chunk.empty()) return;
    const std::string data = encodeRecord(chunk);
    adoptPurgeRecord(checksum_->sha256(std::string_view(data)) + std::string(JournalStoreLayout::purgeExtension), data);
    chunk.clear();
    chunkBytes = std::string_view("{\"names\":[]}").size();
  };
  for (const std::string& name : names) {
    // The extra byte is for the comma. The first name has none, so the total runs one byte high
    // and the limit still holds: "ab" and "cd" count as 12 + 5 + 5 = 22, while the record has 21.
    const int64_t nameBytes = static_cast<int64_t>(json::write(json::Object(name), json::Style::compactEscaped).size()) + 1;
    if (chunk.size() == maximumPurgeNames || chunkBytes + nameBytes > maximumPurgeRecordBytes) flush();
    chunk.push_back(name);
    chunkBytes += nameBytes;
  }
  flush();

  // Media is discarded only after the records are in place and the archive loads again with
  // nothing unreadable. If this throws, the records already written remain.
  if (!loadArchive().unreadable.empty()) throw JournalEntryError::invalidEntry();
  discardUnreferencedMedia();
  return count;
}

}  // namespace quorvane
