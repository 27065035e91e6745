// The open-journal refresh: one pass under the store's lock that imports outside edits, trashes
// the entries of deleted notes, publishes changed entries and removes what no longer belongs.
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include "core/common/atomic_write_batch.h"
#include "core/common/cancellation.h"
#include "core/common/freed_memory.h"
#include "core/common/url.h"
#include "core/journal/journal_entry_error.h"
#include "core/journal/journal_links.h"
#include "core/openjournal/open_journal.h"
#include "core/openjournal/open_journal_document.h"
#include "core/openjournal/open_journal_names.h"
#include "core/common/parallel_reads.h"
#include "core/common/release_apart.h"
#include "core/openjournal/open_journal_note_paths.h"
#include "markdown/markdown.h"

namespace quorvane {

namespace {

// The values of a map found by the hash of their keys, in one sorted block: a hashed map's nodes,
// one per note or revision of the vault, cost as much to make and free as the look-ups they save.
// The map must outlive the block and keep the items added.
template <class Value, class Key = std::string>
class ByKeyHash {
 public:
  using Item = std::pair<const Key, Value>;
  void reserve(size_t count) { items_.reserve(count); }
  void clear() { items_.clear(); }
  void add(const Item& item) { items_.emplace_back(hashOf(item.first), &item); }
  // Once every item is added, before any look-up.
  void sort() {
    std::sort(items_.begin(), items_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  const Value* find(std::string_view key) const {
    const size_t hash = hashOf(key);
    auto found = std::lower_bound(items_.begin(), items_.end(), hash,
                                  [](const auto& item, size_t value) { return item.first < value; });
    for (; found != items_.end() && found->first == hash; ++found) {
      if (found->second->first == key) return &found->second->second;
    }
    return nullptr;
  }

 private:
  static size_t hashOf(std::string_view key) { return std::hash<std::string_view>()(key); }
  std::vector<std::pair<size_t, const Item*>> items_;
};

std::string rootOf(const std::string& path) { return path.substr(0, path.find('/')); }

// Refusals that concern one path rather than the file system: a name too long or not accepted
// there, a component of the path that is a file or a link.
bool isRefusalOfOneName(int code) {
  return code == ENAMETOOLONG || code == EINVAL || code == EILSEQ || code == ENOTDIR || code == EISDIR ||
         code == ELOOP || code == EEXIST;
}

// Whether the note at `notePath` is exactly what rendering `head` would give, without rendering
// it, for a head known to be plain (see isPlain): the same revision was published at the same
// path and the note still has those bytes. Nothing else the rendering reads can then differ: no
// media and no asset of its knowledge (whose files and links the state must list again), no link
// to another note or memo (whose paths may have moved). This keeps one save on a large journal
// from rendering every other entry again.
// `intact` holds the publications of the old state whose notes still have the bytes written.
// The publication kept, or nothing.
using IntactNotes = ByKeyHash<OpenJournalPublication>;
const OpenJournalPublication* isStillPublished(const JournalEntryFile& head, const std::string& notePath,
                                               const IntactNotes& intact) {
  const OpenJournalPublication* published = intact.find(notePath);
  if (!published || published->revision != head.filename()) return nullptr;
  return published;
}

// Note path → digest of the bytes a pass knew the note by, in path order, viewing the pass's own
// list of notes and their facts, which stay as they are once it is made: no node and no copy per
// note of the vault.
class NoteDigests {
 public:
  using Item = std::pair<std::string_view, std::string_view>;
  // In path order.
  void add(std::string_view path, std::string_view digest) { items_.emplace_back(path, digest); }
  const std::string_view* find(std::string_view path) const {
    const auto found = std::lower_bound(items_.begin(), items_.end(), path,
                                        [](const Item& item, std::string_view key) { return item.first < key; });
    return found != items_.end() && found->first == path ? &found->second : nullptr;
  }
  std::vector<Item>::const_iterator begin() const { return items_.begin(); }
  std::vector<Item>::const_iterator end() const { return items_.end(); }
  size_t size() const { return items_.size(); }
  void reserve(size_t count) { items_.reserve(count); }

 private:
  std::vector<Item> items_;
};

// The publications of `state` whose notes, as `noteDigests` knows them, still have the bytes
// written: both are in path order and walked side by side, and the publish loop, which visits
// the heads in another order, finds each by hashing rather than in two ordered maps.
IntactNotes intactNotes(const OpenJournalState& state, const NoteDigests& noteDigests) {
  IntactNotes out;
  out.reserve(state.notes.size());
  auto note = noteDigests.begin();
  for (const auto& published : state.notes) {
    while (note != noteDigests.end() && note->first < published.first) ++note;
    if (note == noteDigests.end()) break;
    if (note->first == published.first && note->second == published.second.digest) {
      out.add(published);
    }
  }
  out.sort();
  return out;
}

// What a note's bytes at its path say of themselves; nothing here depends on any other file, so
// the read cache keeps it under the note's stamp.
struct NoteFacts {
  std::string digest;
  std::optional<Uuid> id;  // "quorvane-id", else derived from path and bytes
  bool ownID = false;      // the id is the note's own "quorvane-id"
  std::optional<std::string> base;           // "quorvane-base"
  std::optional<std::string> publishedPath;  // "quorvane-path"
  bool matchesPublishedContent = false;

  static NoteFacts of(const std::string& path, const std::string& bytes, const ChecksumProvider& checksum) {
    NoteFacts fact;
    fact.digest = checksum.sha256(std::string_view(bytes));
    try {
      const OpenJournalDocument document(bytes);
      fact.id = document.id();
      fact.ownID = fact.id.has_value();
      if (!fact.id) fact.id = openID(path, bytes, checksum);
      fact.base = document.scalar("quorvane-base");
      fact.publishedPath = document.scalar("quorvane-path");
      if (fact.base && fact.ownID) fact.matchesPublishedContent = document.matchesPublishedContent(checksum);
    } catch (const std::exception&) {
      // Unparsable: it names no entry, and its import reports why.
    }
    return fact;
  }

  std::string encode() const {
    ReadCache::Writer out;
    out.text(digest).integer(id.has_value()).text(id ? id->upperString() : "").integer(ownID);
    out.integer(base.has_value()).text(base.value_or("")).integer(publishedPath.has_value());
    out.text(publishedPath.value_or("")).integer(matchesPublishedContent);
    return out.take();
  }

  static std::optional<NoteFacts> decode(std::string_view payload) {
    try {
      ReadCache::Reader in(payload);
      NoteFacts fact;
      fact.digest = in.text();
      const bool hasID = in.integer() != 0;
      const std::string id = in.text();
      if (hasID) {
        fact.id = Uuid::parse(id);
        if (!fact.id) return std::nullopt;
      }
      fact.ownID = in.integer() != 0;
      const bool hasBase = in.integer() != 0;
      std::string base = in.text();
      if (hasBase) fact.base = std::move(base);
      const bool hasPath = in.integer() != 0;
      std::string published = in.text();
      if (hasPath) fact.publishedPath = std::move(published);
      fact.matchesPublishedContent = in.integer() != 0;
      if (!in.atEnd()) return std::nullopt;
      return fact;
    } catch (const std::out_of_range&) {
      return std::nullopt;
    }
  }
};

// A file a save changed after the inputs were recorded, when it published its entry alone (see
// OpenJournal::publishSavedEntry): the record then still stands for the inputs as they were
// before, and such a file is summed up as the record held it, as long as it holds the bytes the
// save left in it. A revision the save added is left out of the summary on the same condition.
// Anything else changed since shows in the summary as it would without them.
struct SavedFile {
  std::string name;  // as the summary names it: its prefix, then its path
  bool added = false;
  // How the record held it: by this stamp, else by the digest of its bytes then.
  std::optional<FileStamp> stamp;
  std::string recordedDigest;
  std::string digest;  // of the bytes the save left in it

  void encode(ReadCache::Writer& out) const {
    out.text(name).integer(added).integer(stamp.has_value());
    const FileStamp blank;
    const FileStamp& held = stamp ? *stamp : blank;
    out.integer(static_cast<int64_t>(held.device)).integer(static_cast<int64_t>(held.inode)).integer(held.size);
    out.integer(held.modifiedNanoseconds).integer(held.changedNanoseconds);
    out.text(recordedDigest).text(digest);
  }
  static SavedFile decode(ReadCache::Reader& in) {
    SavedFile file;
    file.name = in.text();
    file.added = in.integer() != 0;
    const bool byStamp = in.integer() != 0;
    FileStamp held;
    held.device = static_cast<uint64_t>(in.integer());
    held.inode = static_cast<uint64_t>(in.integer());
    held.size = in.integer();
    held.modifiedNanoseconds = in.integer();
    held.changedNanoseconds = in.integer();
    if (byStamp) file.stamp = held;
    file.recordedDigest = in.text();
    file.digest = in.text();
    return file;
  }
};

// What a refresh reads, summed up without decoding a note or a revision: the store's listing with
// every revision, every note path with its note, the roots that are missing, the memos' audio
// paths, the purged names, the kind of drawing preview and the state file. A file enters the
// summary by its stamp while that stamp is quiet (nothing wrote to it since the stamp can be
// trusted), otherwise by the digest of its bytes: a file written within the last moments, by
// this request or the one before, is read and hashed rather than trusted by its stamp.
// The files are summed up in chunks chosen by their names, each hashed apart, and the summary is
// the digest of what is not a file and of the chunks' digests: the summary a pass records after
// changing a few files takes every chunk in which none of them lies from the summary made before
// the pass, rather than summing up every file of the vault again.
class InputSummary {
 public:
  // More files than this known by their bytes, and the summary is not worth its reads: the pass
  // runs in full and the summary is given up.
  static constexpr size_t maximumFilesByContent = 1024;
  static constexpr size_t chunkCount = 64;

  // The chunk of a file, by its name written apart as `add` takes it.
  static size_t chunkOf(std::string_view prefix, std::string_view name, std::string_view more) {
    const std::hash<std::string_view> hash;
    return (hash(prefix) ^ (hash(name) * 31) ^ (hash(more) * 1009)) % chunkCount;
  }

  // The chunks of an earlier summary of the same files, but those `reusable` does not mark, which
  // are summed up again.
  struct Reuse {
    const std::vector<std::string>* chunks = nullptr;
    std::vector<bool> reusable;
  };

  // `byContent`: the files a recorded summary knew by their bytes, which are known so again
  // whatever their stamps say now, so that a summary made while they were recent still compares.
  // `saved`: the files a save changed since the record was made, summed up as it held them (see
  // SavedFile); each must be met, with the bytes the save left, or the summary is unusable.
  InputSummary(const ReadCache& cache, const std::set<std::string>& byContent, const ChecksumProvider& checksum,
               const Reuse* reuse = nullptr, const std::vector<SavedFile>* saved = nullptr)
      : cache_(cache), byContent_(byContent), checksum_(checksum), reuse_(reuse), chunks_(chunkCount),
        chunkParts_(chunkCount), byContentChunks_(chunkCount, false) {
    if (saved) {
      for (const SavedFile& file : *saved) {
        saved_.emplace(file.name, &file);
        addedLeftOut_ += file.added;
      }
    }
  }
  // How many revisions the summary leaves out as added by a save, which the count of revisions
  // it is given leaves out too.
  size_t addedLeftOut() const { return addedLeftOut_; }

  // Adds a file by its stamp or, when there is none, when it is recent or when the file is among
  // those known by their bytes, by the digest `bytesDigest` gives. False, and the summary
  // unusable, when that digest cannot be had.
  // The file's name is `prefix` followed by `name` and, when both are there, "/" and `more`:
  // written apart, the names of tens of thousands of files are never built for the summary.
  template <class Digest>
  bool add(std::string_view prefix, std::string_view name, std::string_view more, const std::optional<FileStamp>& stamp,
           const Digest& bytesDigest) {
    if (!usable_) return false;
    const size_t chunk = chunkOf(prefix, name, more);
    if (reuse_ && reuse_->reusable[chunk]) return true;
    ReadCache::Writer& out = chunks_[chunk];
    const auto fullName = [&] {
      std::string out(prefix);
      out.append(name);
      if (!name.empty() && !more.empty()) out += '/';
      return out.append(more);
    };
    if (!saved_.empty()) {
      if (const auto found = saved_.find(fullName()); found != saved_.end()) {
        const SavedFile& file = *found->second;
        saved_.erase(found);
        // Never taken as it is by a later summary, and the record is made again from the files as
        // they are once the summary compares.
        byContentChunks_[chunk] = true;
        quietByContent_ = true;
        const std::optional<std::string> digest = bytesDigest();
        if (!digest || *digest != file.digest) return usable_ = false;
        if (file.added) return true;
        if (out.size() >= partBytes) chunkParts_[chunk] += checksum_.sha256(std::string_view(out.take()));
        out.text(prefix).text(name).text(more);
        if (file.stamp) {
          writeStamp(out, *file.stamp);
        } else {
          out.integer(2).text(file.recordedDigest);
        }
        return true;
      }
    }
    // What is written is hashed a part at a time, so that a summary of tens of thousands of files
    // never holds them all at once.
    if (out.size() >= partBytes) chunkParts_[chunk] += checksum_.sha256(std::string_view(out.take()));
    out.text(prefix).text(name).text(more);
    if (stamp && cache_.isQuiet(*stamp) && (byContent_.empty() || !byContent_.count(fullName()))) {
      writeStamp(out, *stamp);
      return true;
    }
    byContentChunks_[chunk] = true;
    if (stamp && cache_.isQuiet(*stamp)) quietByContent_ = true;
    if (knownByContent_.size() >= maximumFilesByContent) return usable_ = false;
    const std::optional<std::string> digest = bytesDigest();
    if (!digest) return usable_ = false;
    out.integer(2).text(*digest);
    knownByContent_.push_back(fullName());
    return true;
  }
  // Adds a file that is not there.
  void addMissing(std::string_view name) { out_.text(name).text({}).text({}).integer(0); }
  // What is not a file.
  ReadCache::Writer& out() { return out_; }

  // The summary's digest; nothing when a file could not be added.
  std::optional<std::string> digest() {
    // A file the save changed that is no longer there.
    if (!saved_.empty()) usable_ = false;
    if (!usable_) return std::nullopt;
    std::string digests = checksum_.sha256(std::string_view(out_.take()));
    for (size_t chunk = 0; chunk < chunkCount; ++chunk) {
      if (!reuse_ || !reuse_->reusable[chunk]) {
        chunkParts_[chunk] += checksum_.sha256(std::string_view(chunks_[chunk].take()));
        chunkDigests_.push_back(checksum_.sha256(std::string_view(chunkParts_[chunk])));
      } else {
        chunkDigests_.push_back((*reuse_->chunks)[chunk]);
      }
      digests += chunkDigests_.back();
    }
    return checksum_.sha256(std::string_view(digests));
  }
  const std::vector<std::string>& knownByContent() const { return knownByContent_; }
  // Whether a file known by its bytes has a stamp that can now stand for them: the summary made
  // again without knowing it by its bytes would not read it.
  bool hasQuietFileKnownByContent() const { return quietByContent_; }
  // Once digest() is taken: the digest of every chunk, and the chunks holding a file known by its
  // bytes, which a later summary never takes as they are.
  std::vector<std::string> takeChunkDigests() { return std::move(chunkDigests_); }
  const std::vector<bool>& chunksByContent() const { return byContentChunks_; }

 private:
  static constexpr size_t partBytes = 1 << 16;
  static void writeStamp(ReadCache::Writer& out, const FileStamp& stamp) {
    out.integer(1).integer(static_cast<int64_t>(stamp.device)).integer(static_cast<int64_t>(stamp.inode));
    out.integer(stamp.size).integer(stamp.modifiedNanoseconds).integer(stamp.changedNanoseconds);
  }
  const ReadCache& cache_;
  const std::set<std::string>& byContent_;
  const ChecksumProvider& checksum_;
  const Reuse* reuse_;
  ReadCache::Writer out_;
  std::vector<ReadCache::Writer> chunks_;
  std::vector<std::string> chunkParts_;  // the digests of each chunk's parts hashed so far
  std::vector<bool> byContentChunks_;
  std::vector<std::string> chunkDigests_;
  std::vector<std::string> knownByContent_;
  bool usable_ = true;
  bool quietByContent_ = false;
  std::map<std::string, const SavedFile*> saved_;  // those not met yet
  size_t addedLeftOut_ = 0;
};

// The names a summary gives the files it covers: a prefix for their kind, then a revision's
// relative path or a note's path.
constexpr std::string_view revisionInput = "r/";
constexpr std::string_view noteInput = "n/";
constexpr std::string_view stateInput = "s";

// A finished summary: its digest, the files it knew by their bytes, and whether one of those now
// has a stamp that could stand for them.
struct SummedInputs {
  std::string digest;
  std::vector<std::string> byContent;
  bool quietByContent = false;
  std::vector<std::string> chunks;  // see InputSummary::takeChunkDigests
  std::vector<bool> chunksByContent;
};

// What the read cache keeps of the last pass after which another would find nothing to do: the
// digest of its inputs, the files it knew by their bytes, and the asset paths of the state it
// ended with, so that a pass that stops early checks them without decoding the state. The record
// proves itself by its digest, so it is kept under a blank stamp rather than the state's.
// Saves that published their entry alone since add the files they changed (see SavedFile), up to
// a few: beyond them a save runs the whole pass, which records the inputs afresh.
struct QuietRecord {
  static constexpr int64_t maximumSavedFiles = 96;

  std::string digest;
  std::vector<std::string> byContent;
  std::vector<std::string> assets;
  std::vector<SavedFile> saved;
  // The digest of the memos' lines kept in the published memos' section for this record (see
  // publishedMemosKey); empty when none were kept.
  std::string memoLines;

  static const FileStamp& stamp() {
    static const FileStamp blank;
    return blank;
  }

  std::string encode() const {
    ReadCache::Writer out;
    out.text(digest).texts(byContent).texts(assets).integer(static_cast<int64_t>(saved.size()));
    for (const SavedFile& file : saved) file.encode(out);
    out.text(memoLines);
    return out.take();
  }
  static std::optional<QuietRecord> decode(std::string_view payload) {
    try {
      ReadCache::Reader in(payload);
      QuietRecord record;
      record.digest = in.text();
      record.byContent = in.texts();
      record.assets = in.texts();
      const int64_t saved = in.integer();
      if (saved < 0 || saved > maximumSavedFiles) return std::nullopt;
      for (int64_t left = saved; left > 0; --left) record.saved.push_back(SavedFile::decode(in));
      record.memoLines = in.text();
      if (!in.atEnd()) return std::nullopt;
      return record;
    } catch (const std::out_of_range&) {
      return std::nullopt;
    }
  }
};

// The parts of the inputs that are neither revisions nor notes, summed up once per pass.
struct OtherInputs {
  bool drawingPreview = false;
  std::vector<std::string> purged;
  std::string memoDigest;

  void addTo(ReadCache::Writer& out) const { out.integer(drawingPreview).texts(purged).text(memoDigest); }
};

std::string memoPathsDigest(const std::map<MemoID, std::string>& memoPaths, const ChecksumProvider& checksum) {
  ReadCache::Writer out;
  out.integer(static_cast<int64_t>(memoPaths.size()));
  for (const auto& [id, path] : memoPaths) out.text(id.rawValue()).text(path);
  return checksum.sha256(std::string_view(out.take()));
}

std::string_view uuidBytes(const Uuid& id) {
  return std::string_view(reinterpret_cast<const char*>(id.bytes().data()), id.bytes().size());
}

Uuid uuidOf(std::string_view bytes) {
  if (bytes.size() != 16) throw std::out_of_range("note paths");
  std::array<uint8_t, 16> raw{};
  std::copy(bytes.begin(), bytes.end(), raw.begin());
  return Uuid(raw);
}

// More heads changed than this since the paths were worked out, and they are worked out again.
constexpr size_t maximumChangedHeads = 256;

// What differs between `heads` and the heads the paths were worked out for (`beforeCount` of
// them, whose relative paths `beforeAt` gives, in the same order): the records of the heads that
// came, and the places among those before of the heads that went. Nothing when more changed
// than is worth carrying the paths over.
struct HeadChanges {
  std::vector<const ArchivedRevision*> added;
  std::vector<size_t> removed;
};
template <class PartsAt>
std::optional<HeadChanges> headChanges(const std::vector<OpenJournalArchive::Head>& heads, size_t beforeCount,
                                       const PartsAt& beforeAt) {
  HeadChanges out;
  size_t at = 0;
  for (const auto& [file, header] : heads) {
    const RelativePathParts name = relativePathParts(*file);
    int order = 1;
    for (; at < beforeCount && (order = compareRelativePaths(beforeAt(at), name)) < 0; ++at) {
      if (out.removed.size() == maximumChangedHeads) return std::nullopt;
      out.removed.push_back(at);
    }
    if (at < beforeCount && order == 0) {
      ++at;
      continue;
    }
    if (out.added.size() == maximumChangedHeads) return std::nullopt;
    out.added.push_back(header);
  }
  for (; at < beforeCount; ++at) {
    if (out.removed.size() == maximumChangedHeads) return std::nullopt;
    out.removed.push_back(at);
  }
  return out;
}

// The note paths of `heads` from `paths`, those worked out for heads that differ from them by
// `added` and `removed` (the records of the heads that came and went; a null one is a head that
// went whose record is not known), when what changed cannot have moved any: each changed head
// replaces the one head of an entry by another, neither trashed nor a folder, that asks for the
// same path, and that entry's path was its own, tried by no other head. Then its place in the
// order, which its new file name (or its first import) moves, changes nothing: no other head
// ever tries its path, so every other head meets the same taken paths as before, and its own
// path is free whenever it comes. No change at all keeps every path. Nothing when that cannot be
// shown.
std::optional<std::map<Uuid, std::string>> carriedPaths(const std::vector<OpenJournalArchive::Head>& heads,
                                                        const std::vector<const ArchivedRevision*>& added,
                                                        const std::vector<const ArchivedRevision*>& removed,
                                                        const std::set<Uuid>& contested,
                                                        std::map<Uuid, std::string> paths) {
  if (added.size() != removed.size()) return std::nullopt;
  if (added.empty()) return paths;
  const auto plain = [&](const ArchivedRevision& header) {
    return !header.deletedAt && !header.isFolder() && !contested.count(header.id);
  };
  std::map<Uuid, const ArchivedRevision*> was;
  for (const ArchivedRevision* header : removed) {
    if (!header || !plain(*header) || !was.emplace(header->id, header).second) return std::nullopt;
  }
  std::map<Uuid, const ArchivedRevision*> is;
  for (const ArchivedRevision* header : added) {
    if (!plain(*header) || !was.count(header->id) || !is.emplace(header->id, header).second) return std::nullopt;
  }
  if (is.size() != was.size()) return std::nullopt;
  // Each such entry has that one head: a second one would make which of them is selected, and
  // so the path, depend on the order.
  size_t headsOfThem = 0;
  for (const auto& [file, header] : heads) headsOfThem += is.count(header->id);
  if (headsOfThem != is.size()) return std::nullopt;
  const std::map<Uuid, std::string> folderNames = openFolderNames(heads);
  for (const auto& [id, header] : is) {
    if (openWantedPath(*was.at(id), folderNames) != openWantedPath(*header, folderNames)) return std::nullopt;
  }
  return paths;
}

// What a head's revision alone says of its note: whether rendering it needs nothing but the
// revision (no media, no asset of its knowledge, no link to another note or memo), so that a
// note still holding what was published of it at its path needs no rendering. The archive's
// record of the revision knows it without the whole header.
bool isPlain(const OpenJournalArchive& archive, const JournalEntryFile& head, const ArchivedRevision& header) {
  return !archive.withMedia.count(head) && header.selfContained;
}

// The text of the inputs a state was published from, whose digest the state keeps as its
// fingerprint: every selected head that gets a note, with its path, in head order, then every
// memo's audio path.
class InputFingerprint {
 public:
  explicit InputFingerprint(bool drawingPreview) : input_(drawingPreview ? "open-journal-1-svg" : "open-journal-1") {}
  // Room for the whole text, taken before the first head is added.
  void reserve(size_t bytes) { input_.reserve(bytes); }
  // Appended in place: the text names every note and memo of the vault.
  void addHead(std::string_view notePath, std::string_view filename) {
    input_.append("\n").append(notePath).append("\n").append(filename);
  }
  // The whole text, with the memos' lines as memoLines gives them, for a caller that hashes it
  // elsewhere.
  std::string take(std::string_view memoLines) {
    input_.append(memoLines);
    return std::move(input_);
  }
  // The whole text, with the memos' lines written in place after the heads, where `memoLinesAt`
  // says they begin: a copy of them apart is never needed. Each memo is its identifier, a line
  // break and its audio's path, in the map's order, since identifiers are all of one length and
  // compare by their bytes.
  std::string take(const std::map<MemoID, std::string>& memoPaths, size_t& memoLinesAt) {
    memoLinesAt = input_.size();
    for (const auto& [id, audio] : memoPaths) input_.append("\n").append(id.rawValue()).append("\n").append(audio);
    return std::move(input_);
  }
  // How long memoLines would be.
  static size_t memoLinesSize(const std::map<MemoID, std::string>& memoPaths) {
    size_t bytes = 0;
    for (const auto& [id, audio] : memoPaths) bytes += 2 + id.rawValue().size() + audio.size();
    return bytes;
  }
  // Its digest.
  std::string finish(std::string_view memoLines, const ChecksumProvider& checksum) {
    return checksum.sha256(std::string_view(take(memoLines)));
  }

 private:
  std::string input_;
};

// The memos' lines of the fingerprint of the last pass that recorded its inputs, kept apart from
// its record: only a save of one entry reads them, to work out the state's next fingerprint
// without looking at every memo (see OpenJournal::publishSavedEntry).
const std::string publishedMemosKey = "memo-lines";

// The Markdown body of an entry's note at `notePath`: links to notes and memos made relative to
// it, photos pointed at their published assets.
std::string openBody(const JournalEntry& entry, const std::string& notePath, const std::map<Uuid, std::string>& paths,
                     const std::map<MemoID, std::string>& memoPaths, const std::map<std::string, std::string>& photos) {
  std::map<std::string, std::string> destinations;
  for (const MarkdownPresentation::Link& link : MarkdownPresentation(entry.text).links) {
    const std::optional<Url> url = Url::parse(link.url);
    if (!url) continue;
    if (!url->fragment()) {
      if (const std::optional<Uuid> target = JournalNoteLink::target(*url)) {
        if (const auto found = paths.find(*target); found != paths.end()) {
          destinations[link.url] = relativeOpenLink(notePath, found->second);
          continue;
        }
      }
    }
    if (const std::optional<MemoID> memo = JournalMemoLink::target(*url)) {
      if (const auto found = memoPaths.find(*memo); found != memoPaths.end()) {
        destinations[link.url] = relativeOpenLink(notePath, found->second);
      }
    }
  }
  const std::string body = JournalMarkdown::rewritingLinks(entry.text, destinations);
  return JournalMarkdown::rewritingImages(body, photos, {});
}

// The note paths of a pass's heads.
struct NotePaths {
  std::map<Uuid, std::string> byID;
  std::set<Uuid> contested;
};

// Changed whenever the path rule or this record changes, so that what an earlier rule worked out
// is worked out again.
constexpr std::string_view notePathsRule = "note-paths-6";
const std::string notePathsKey = "note-paths";
// The record is kept in chunks by entry, each under a key of its own, so that a pass that changes
// a few entries stores again only their chunks rather than a record naming every head.
constexpr size_t notePathsChunkCount = 64;
size_t notePathsChunkOf(const Uuid& id) { return id.bytes()[15] % notePathsChunkCount; }
std::string notePathsChunkKey(size_t chunk) { return notePathsKey + "/" + std::to_string(chunk); }

// The note paths as the last pass kept them, whole: the heads' relative paths in order (viewed
// in the cache, until their chunk is stored again), every entry's path and the contested
// entries. Nothing when the record is missing, damaged or of another rule.
struct KeptNotePaths {
  std::vector<std::string_view> heads;
  std::map<Uuid, std::string> byID;
  std::set<Uuid> contested;
};

std::optional<KeptNotePaths> keptNotePaths(ReadCache& cache) {
  const auto payload = cache.find(ReadCache::Section::refresh, notePathsKey, QuietRecord::stamp());
  if (!payload) return std::nullopt;
  try {
    KeptNotePaths out;
    ReadCache::Reader in(*payload);
    if (in.textView() != notePathsRule) return std::nullopt;
    const int64_t count = in.integer();
    for (int64_t left = in.integer(); left > 0; --left) out.contested.insert(uuidOf(in.textView()));
    if (!in.atEnd()) return std::nullopt;
    out.heads.reserve(static_cast<size_t>(std::clamp<int64_t>(count, 0, 1 << 24)));
    for (size_t chunk = 0; chunk < notePathsChunkCount; ++chunk) {
      const auto part = cache.find(ReadCache::Section::refresh, notePathsChunkKey(chunk), QuietRecord::stamp());
      if (!part) return std::nullopt;
      ReadCache::Reader chunkIn(*part);
      for (int64_t left = chunkIn.integer(); left > 0; --left) out.heads.push_back(chunkIn.textView());
      for (int64_t left = chunkIn.integer(); left > 0; --left) {
        const Uuid id = uuidOf(chunkIn.textView());
        out.byID.emplace(id, chunkIn.text());
      }
      if (!chunkIn.atEnd()) return std::nullopt;
    }
    if (out.heads.size() != static_cast<size_t>(count)) return std::nullopt;
    std::sort(out.heads.begin(), out.heads.end());
    return out;
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

// Every entry's note path as pathsByID gives it for `heads`, taken from the refresh section when
// the last pass that worked them out had exactly these heads, or heads that differ from them
// only in ways that move no path (see carriedPaths). The rule reads nothing of a head but its
// decoded header, which its file's name determines (the name carries the digest of the bytes,
// and a revision whose bytes do not match is never decoded), so the heads' names in order, which
// the record keeps and which are compared with the heads' one by one, stand for the outcome.
// storeNotePaths keeps them for the next pass.
// With `earlier`, the paths this pass worked out for `earlierHeads` before its imports changed
// them, the paths are carried over from those rather than from the record.
NotePaths cachedPathsByID(const std::vector<OpenJournalArchive::Head>& heads, ReadCache& cache,
                          const OpenJournalArchive& archive, NotePaths* earlier = nullptr,
                          const std::vector<OpenJournalArchive::Head>* earlierHeads = nullptr) {
  NotePaths out;
  std::optional<std::map<Uuid, std::string>> paths;
  if (earlier && earlierHeads) {
    // The heads of the same archive, which only grows during the pass: a head that went still
    // has the record its path was worked out from.
    const std::vector<OpenJournalArchive::Head>& before = *earlierHeads;
    if (const std::optional<HeadChanges> changes =
            headChanges(heads, before.size(), [&](size_t at) { return relativePathParts(*before[at].first); })) {
      std::vector<const ArchivedRevision*> removed;
      for (const size_t at : changes->removed) removed.push_back(before[at].second);
      paths = carriedPaths(heads, changes->added, removed, earlier->contested, std::move(earlier->byID));
    }
    if (paths) {
      out.contested = std::move(earlier->contested);
      out.byID = std::move(*paths);
      return out;
    }
  } else if (std::optional<KeptNotePaths> kept = keptNotePaths(cache)) {
    const std::vector<std::string_view>& before = kept->heads;
    if (const std::optional<HeadChanges> changes =
            headChanges(heads, before.size(), [&](size_t at) { return RelativePathParts{before[at], {}, {}}; })) {
      // A head that went is known by its name alone: its record is the archive's revision of
      // that name, when the archive still lists it at that place.
      std::vector<const ArchivedRevision*> removed;
      for (const size_t at : changes->removed) {
        const std::string_view name = before[at];
        const JournalEntryFile file = JournalEntryFile::fromRelativePath(name);
        const auto found = archive.byFilename.find(file.filename());
        removed.push_back(found == archive.byFilename.end() || found->second.relativePath() != name
                              ? nullptr
                              : archive.revision(found->second));
      }
      paths = carriedPaths(heads, changes->added, removed, kept->contested, std::move(kept->byID));
      if (paths) out.contested = std::move(kept->contested);
    }
  }
  if (!paths) paths = pathsByID(heads, &out.contested);
  out.byID = std::move(*paths);
  return out;
}

// One chunk of the note-paths record: the relative paths of the heads of its entries, in order,
// and their entries' note paths.
void storeNotePathsChunk(ReadCache& cache, size_t chunk, const std::vector<const JournalEntryFile*>& heads,
                         const std::vector<const std::pair<const Uuid, std::string>*>& paths) {
  ReadCache::Writer kept;
  kept.integer(static_cast<int64_t>(heads.size()));
  for (const JournalEntryFile* file : heads) kept.text(file->relativePath());
  kept.integer(static_cast<int64_t>(paths.size()));
  for (const auto* item : paths) kept.text(uuidBytes(item->first)).text(item->second);
  cache.store(ReadCache::Section::refresh, notePathsChunkKey(chunk), QuietRecord::stamp(), kept.take());
}

// The head of the note-paths record: its rule, how many heads its chunks name, and the contested
// entries.
void storeNotePathsHead(ReadCache& cache, size_t headCount, const std::set<Uuid>& contested) {
  ReadCache::Writer kept;
  kept.text(notePathsRule).integer(static_cast<int64_t>(headCount));
  kept.integer(static_cast<int64_t>(contested.size()));
  for (const Uuid& id : contested) kept.text(uuidBytes(id));
  cache.store(ReadCache::Section::refresh, notePathsKey, QuietRecord::stamp(), kept.take());
}

// Keeps the note paths of `heads` in the refresh section for the next pass;
// a chunk the same as the one kept is not written again.
void storeNotePaths(const std::vector<OpenJournalArchive::Head>& heads, const NotePaths& paths, ReadCache& cache) {
  std::vector<std::vector<const JournalEntryFile*>> headsOf(notePathsChunkCount);
  for (const auto& [file, header] : heads) headsOf[notePathsChunkOf(file->id())].push_back(file);
  std::vector<std::vector<const std::pair<const Uuid, std::string>*>> pathsOf(notePathsChunkCount);
  for (const auto& item : paths.byID) pathsOf[notePathsChunkOf(item.first)].push_back(&item);
  for (size_t chunk = 0; chunk < notePathsChunkCount; ++chunk) storeNotePathsChunk(cache, chunk, headsOf[chunk], pathsOf[chunk]);
  storeNotePathsHead(cache, heads.size(), paths.contested);
}

// The fingerprint of heads given in order, when each entry with a path has exactly one of them,
// which is then the one selected for it; nothing otherwise.
std::optional<std::string> fingerprintOfSoleHeads(const std::vector<JournalEntryFile>& heads,
                                                  const std::map<Uuid, std::string>& byID, bool drawingPreview,
                                                  std::string_view memoLines, const ChecksumProvider& checksum) {
  std::unordered_set<Uuid> seen;
  seen.reserve(byID.size());
  InputFingerprint input(drawingPreview);
  for (const JournalEntryFile& file : heads) {
    const auto found = byID.find(file.id());
    if (found == byID.end()) continue;
    if (!seen.insert(file.id()).second) return std::nullopt;
    input.addHead(found->second, file.filename());
  }
  if (seen.size() != byID.size()) return std::nullopt;
  return input.finish(memoLines, checksum);
}

}  // namespace

OpenJournal::Refresh OpenJournal::refreshOpenJournal(bool withRecords, bool withState) const {
  std::lock_guard<std::recursive_mutex> lock(JournalEntryStore::accessLock());
  FileSystem& fileSystem = files_.fileSystem();

  // Made before anything is read, so that every stamp it trusts predates the reads of this pass.
  // Let go with the pass's other large values (see the end of the pass).
  std::unique_ptr<ReadCache> ownCache;
  if (!cache_) ownCache = std::make_unique<ReadCache>(VaultLayout(files_.root()), checksum(), fileSystem);
  ReadCache& cache = cache_ ? *cache_ : *ownCache;

  std::vector<std::optional<FileStamp>> revisionStamps;
  JournalEntryStore::Contents scan = store().loadArchive(&revisionStamps);

  const std::filesystem::path stateLocation = files_.openURL(OpenJournalFiles::stateFile);
  // Decoded only when needed: a pass that stops early does without it unless asked for it.
  std::optional<std::string> stateBytes = files_.openData(stateLocation, OpenJournalState::maximumFileBytes);
  const auto decodeState = [&] {
    std::optional<OpenJournalState> decoded = stateBytes ? OpenJournalState::decode(*stateBytes) : std::nullopt;
    stateBytes.reset();
    return decoded ? std::move(*decoded) : OpenJournalState{};
  };

  std::map<std::string, std::optional<FileStamp>> noteStamps;
  std::set<std::string> listed = files_.openNotePaths(&noteStamps);
  // A root folder that vanished as a whole (an unmounted or not yet synchronised folder) says
  // nothing about the notes that were in it: they are written again, never taken as deleted.
  std::set<std::string> missingRoots;
  for (std::string_view root : OpenJournalDocument::roots) {
    if (fileSystem.kind(files_.openURL(root)) == FileKind::none) missingRoots.emplace(root);
  }

  // Decoding every revision is most of a pass that finds nothing to do. What the pass reads is
  // summed up from listings and stamps (and the bytes of files too recent for their stamps);
  // when that equals the summary recorded after a pass that left nothing to do, this one would
  // find nothing either, and it stops before decoding anything.
  const std::string inputsKey(OpenJournalFiles::stateFile);
  const std::set<std::string> purged = store().purgedFilenames();
  std::optional<std::map<MemoID, std::string>> memoPathsRead;
  std::optional<OtherInputs> others;
  try {
    memoPathsRead = readMemoPaths(cache);
    others = OtherInputs{store().drawingPreview() != nullptr, std::vector<std::string>(purged.begin(), purged.end()),
                         memoPathsDigest(*memoPathsRead, checksum())};
  } catch (const CancellationError&) {
    throw;
  } catch (const std::exception&) {
    // The pass below meets the same error where it needs memos; nothing is recorded.
  }
  const std::optional<FileStamp> stateStamp = fileSystem.stamp(stateLocation);
  std::optional<std::string> stateDigest;
  const bool stateExisted = stateStamp || stateBytes;
  const auto revisionDigest = [&](const JournalEntryFile& file) -> std::optional<std::string> {
    try {
      return checksum().sha256(std::string_view(
          fileSystem.readRegularFile(store().layout().locate(file.relativePath()), JournalEntryStore::maximumFileBytes)));
    } catch (const CancellationError&) {
      throw;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  // The summary of the inputs as `revisions`, `notes` (which adds every note) and the state give
  // them; nothing when one of them could not be summed up.
  const auto summarize = [&](const std::set<std::string>& byContent, const std::vector<JournalEntryFile>& revisions,
                             const std::vector<std::optional<FileStamp>>& stamps,
                             const std::vector<std::filesystem::path>& unreadable,
                             const std::function<bool(InputSummary&)>& notes, const std::set<std::string>& roots,
                             bool stateExists, const std::optional<FileStamp>& state,
                             const std::function<std::optional<std::string>()>& stateBytesDigest,
                             const InputSummary::Reuse* reuse = nullptr,
                             const std::vector<SavedFile>* saved = nullptr) -> std::optional<SummedInputs> {
    if (!others || stamps.size() != revisions.size()) return std::nullopt;
    InputSummary summary(cache, byContent, checksum(), reuse, saved);
    others->addTo(summary.out());
    if (stateExists) {
      summary.add(stateInput, {}, {}, state, stateBytesDigest);
    } else {
      summary.addMissing(stateInput);
    }
    summary.out().integer(static_cast<int64_t>(revisions.size() - std::min(revisions.size(), summary.addedLeftOut())));
    for (size_t index = 0; index < revisions.size(); ++index) {
      // A revision listed without a stamp (one written by the pass) has it taken now.
      const std::optional<FileStamp> stamp =
          stamps[index] ? stamps[index] : fileSystem.stamp(store().layout().locate(revisions[index].relativePath()));
      const JournalEntryFile& file = revisions[index];
      if (!summary.add(revisionInput, file.directory(), file.filename(), stamp, [&] { return revisionDigest(revisions[index]); })) {
        return std::nullopt;
      }
    }
    summary.out().integer(static_cast<int64_t>(unreadable.size()));
    for (const std::filesystem::path& item : unreadable) summary.out().text(item.string());
    if (!notes(summary)) return std::nullopt;
    summary.out().texts(std::vector<std::string>(roots.begin(), roots.end()));
    std::optional<std::string> digest = summary.digest();
    if (!digest) return std::nullopt;
    return SummedInputs{std::move(*digest), summary.knownByContent(), summary.hasQuietFileKnownByContent(),
                        summary.takeChunkDigests(), summary.chunksByContent()};
  };
  // The notes the summary read, handed on to the pass, which reads each note once.
  std::map<std::string, std::string> summaryReads;
  // Adds every note the walk found, by its stamp or by its bytes.
  const std::function<bool(InputSummary&)> addWalkedNotes = [&](InputSummary& summary) {
    summary.out().integer(static_cast<int64_t>(noteStamps.size()));
    for (const auto& [path, noteStamp] : noteStamps) {
      const auto digestOf = [&]() -> std::optional<std::string> {
        if (const auto read = summaryReads.find(path); read != summaryReads.end()) {
          return checksum().sha256(std::string_view(read->second));
        }
        try {
          std::optional<std::string> bytes = files_.readOpenData(path, OpenJournalDocument::maximumNoteBytes);
          if (bytes) {
            std::string digest = checksum().sha256(std::string_view(*bytes));
            summaryReads.emplace(path, std::move(*bytes));
            return digest;
          }
        } catch (const CancellationError&) {
          throw;
        } catch (const std::exception&) {
        }
        return std::nullopt;
      };
      if (!summary.add(noteInput, path, {}, noteStamp, digestOf)) return false;
    }
    return true;
  };
  const std::function<std::optional<std::string>()> stateBytesDigest = [&]() -> std::optional<std::string> {
    if (!stateBytes) return std::nullopt;
    if (!stateDigest) stateDigest = checksum().sha256(std::string_view(*stateBytes));
    return stateDigest;
  };
  // The summary of the inputs as this pass found them, whose chunks the summary recorded after the
  // pass takes where it changed nothing (see InputSummary), with the number of revisions listed.
  std::optional<SummedInputs> summedBefore;
  const size_t revisionsListed = scan.files.size();
  // The digest of the memos' lines the record found here kept (see QuietRecord::memoLines).
  std::string keptMemoLines;
  {
    const std::optional<std::string_view> payload = cache.find(ReadCache::Section::refresh, inputsKey, QuietRecord::stamp());
    const std::optional<QuietRecord> recorded = payload ? QuietRecord::decode(*payload) : std::nullopt;
    if (recorded) keptMemoLines = recorded->memoLines;
    if (recorded) {
      const std::set<std::string> byContent(recorded->byContent.begin(), recorded->byContent.end());
      std::optional<SummedInputs>& summary = summedBefore;
      summary = summarize(byContent, scan.files, revisionStamps, scan.unreadable, addWalkedNotes, missingRoots,
                          stateStamp || stateBytes, stateStamp, stateBytesDigest, nullptr, &recorded->saved);
      bool quiet = summary && summary->digest == recorded->digest;
      for (size_t index = 0; quiet && index < recorded->assets.size(); ++index) {
        quiet = fileSystem.exists(files_.openURL(recorded->assets[index]));
      }
      if (quiet && summary->quietByContent) {
        // Files the record knew by their bytes, which match, have stamps that can now stand for
        // them: the same inputs are recorded again by stamps, and what the notes read say of
        // themselves is kept under a stamp taken after the read, as a full pass keeps it, so
        // that later passes read none of them.
        const std::set<std::string> none;
        const auto again = summarize(none, scan.files, revisionStamps, scan.unreadable, addWalkedNotes, missingRoots,
                                     stateStamp || stateBytes, stateStamp, stateBytesDigest);
        if (again) {
          const QuietRecord record{again->digest, again->byContent, recorded->assets, {}, recorded->memoLines};
          cache.store(ReadCache::Section::refresh, inputsKey, QuietRecord::stamp(), record.encode());
        }
        for (const auto& [path, bytes] : summaryReads) {
          const std::optional<FileStamp> stamp = files_.openStamp(path);
          if (stamp && cache.isQuiet(*stamp)) {
            cache.store(ReadCache::Section::notes, path, *stamp, NoteFacts::of(path, bytes, checksum()).encode());
          }
        }
      }
      if (quiet) {
        if (ownCache) ownCache->save();
        Refresh result;
        result.contents = std::move(scan);
        result.contents.stamps = std::move(revisionStamps);
        if (withState) result.state = decodeState();
        releaseApart(std::move(ownCache), std::move(noteStamps), std::move(listed), std::move(memoPathsRead),
                     std::move(summaryReads));
        return result;
      }
    }
  }
  // The state's bytes are summed up after the pass when its stamp cannot stand for them.
  if (stateBytes && !stateDigest && (!stateStamp || !cache.isQuiet(*stateStamp))) {
    stateDigest = checksum().sha256(std::string_view(*stateBytes));
  }
  // The state is decoded on a thread of its own while the archive is built and the notes are
  // looked at: neither reads what the other makes, and the imports are the first to need it.
  std::optional<OpenJournalState> decodedState;
  std::jthread stateDecoder([&decodedState, &stateBytes] {
    if (stateBytes) decodedState = OpenJournalState::decode(*stateBytes);
    // Let go once decoded, rather than held beside the archive until the imports need the state.
    stateBytes.reset();
  });
  // Not used again until the note paths are looked up, after the archive is built: let go
  // rather than held beside it, and read again then.
  cache.release(ReadCache::Section::refresh);

  // What each note says of itself, worked out once and side by side: its digest, the entry it
  // names, and whether it is an untouched rendering of a known revision at its own path. A note
  // whose stamp, as the walk took it, is the one its facts were kept under is neither read nor
  // hashed: nothing wrote to it since they were. The others are read, and their facts kept under
  // the stamp taken after the read.
  std::vector<std::string> noteList(listed.begin(), listed.end());
  std::vector<NoteFacts> facts(noteList.size());
  std::vector<bool> known(noteList.size(), false);
  // The bytes of the notes read during the pass; a note not read is read only when an import or
  // a removal needs its bytes.
  std::map<std::string, std::string> notes;
  std::set<std::string> unreadableNotes;
  std::vector<bool> absent(noteList.size(), false);
  enum class Outcome { absent, read, unreadable };
  // Reads the notes of `indices` side by side into `notes`; absent and unreadable ones are marked.
  const auto readNotes = [&](const std::vector<size_t>& indices) {
    std::vector<std::pair<Outcome, std::string>> read(indices.size(), {Outcome::absent, {}});
    forEachInParallel(indices.size(), [&](size_t at) {
      // Read already for the summary of the inputs; each element is taken by one thread only.
      if (const auto summed = summaryReads.find(noteList[indices[at]]); summed != summaryReads.end()) {
        read[at] = {Outcome::read, std::move(summed->second)};
        return;
      }
      try {
        if (std::optional<std::string> bytes =
                files_.readOpenData(noteList[indices[at]], OpenJournalDocument::maximumNoteBytes)) {
          read[at] = {Outcome::read, std::move(*bytes)};
        }
      } catch (const std::exception&) {
        read[at].first = Outcome::unreadable;
      }
    });
    for (size_t at = 0; at < indices.size(); ++at) {
      const std::string& path = noteList[indices[at]];
      if (read[at].first == Outcome::read) notes.insert_or_assign(path, std::move(read[at].second));
      if (read[at].first == Outcome::unreadable) unreadableNotes.insert(path);
      absent[indices[at]] = read[at].first != Outcome::read;
    }
  };
  // The notes are looked at on a thread of their own while the archive is built: the two keep
  // distinct sections of the cache and share nothing else.
  std::exception_ptr notesFailure;
  std::jthread noteReader([&] {
    try {
      cache.beginScan(ReadCache::Section::notes);
      for (size_t index = 0; index < noteList.size(); ++index) {
        const auto walked = noteStamps.find(noteList[index]);
        if (walked == noteStamps.end() || !walked->second) continue;
        if (const auto payload = cache.find(ReadCache::Section::notes, noteList[index], *walked->second)) {
          if (std::optional<NoteFacts> cached = NoteFacts::decode(*payload)) {
            facts[index] = std::move(*cached);
            known[index] = true;
          }
        }
      }
      {
        std::vector<size_t> unknown;
        for (size_t index = 0; index < noteList.size(); ++index) {
          if (!known[index]) unknown.push_back(index);
        }
        readNotes(unknown);
        summaryReads.clear();
        // Taken after the read: a stamp still quiet means the bytes read are the ones it stands
        // for. Folders already checked by the reads are not looked at again; a stamp that cannot
        // be taken only means the note's facts are not kept.
        std::vector<std::optional<FileStamp>> stamps(unknown.size());
        forEachInParallel(unknown.size(), [&](size_t at) {
          const size_t index = unknown[at];
          if (absent[index]) return;
          stamps[at] = files_.openStamp(noteList[index]);
          facts[index] = NoteFacts::of(noteList[index], notes.at(noteList[index]), checksum());
        });
        for (size_t at = 0; at < unknown.size(); ++at) {
          if (!stamps[at]) continue;
          cache.store(ReadCache::Section::notes, noteList[unknown[at]], *stamps[at], facts[unknown[at]].encode());
        }
      }
      // Notes that vanished or could not be read between the walk and the read are left out.
      {
        size_t kept = 0;
        for (size_t index = 0; index < noteList.size(); ++index) {
          if (absent[index]) continue;
          if (kept != index) {
            noteList[kept] = std::move(noteList[index]);
            facts[kept] = std::move(facts[index]);
            known[kept] = known[index];
          }
          ++kept;
        }
        noteList.resize(kept);
        facts.resize(kept);
        known.resize(kept);
      }
      // Not looked at again in this pass: written and let go as soon as the notes are known,
      // rather than held beside the archive while its headers are still being decoded.
      cache.release(ReadCache::Section::notes);
    } catch (...) {
      notesFailure = std::current_exception();
    }
  });
  OpenJournalArchive archive(store(), std::move(scan), withRecords, cache, std::move(revisionStamps));
  const size_t headersBefore = archive.revisions.size();
  const size_t insertionsBefore = archive.insertions();
  // Not looked at again in this pass either: written now and let go while the notes may still
  // be being read, it is carried neither beside them nor through the imports and the publication.
  cache.release(ReadCache::Section::archivedHeaders);
  noteReader.join();
  if (notesFailure) std::rethrow_exception(notesFailure);
  // What the two sections and the reads of the notes held lies scattered in the heap between
  // the archive's nodes: given back now, or the imports and the publication come on top of it.
  returnFreedMemory();
  // Only a pass that leaves nothing to do records its inputs again.
  cache.beginScan(ReadCache::Section::refresh);
  // Revisions by the hash of their file names, in one sorted block: every note looks for its base
  // once before the imports and once when the inputs are recorded, and that many look-ups in the
  // ordered index (or the nodes of a hashed one, made and freed each pass) were a good part of a
  // pass. Worked out again once an insertion has changed the archive; the index's values stay
  // where they are.
  ByKeyHash<JournalEntryFile, std::string_view> revisionsByHash;
  std::optional<size_t> revisionsIndexedAt;
  const auto revisionNamed = [&](const std::string& name) -> const JournalEntryFile* {
    if (revisionsIndexedAt != archive.insertions()) {
      revisionsByHash.clear();
      revisionsByHash.reserve(archive.byFilename.size());
      for (const auto& revision : archive.byFilename) revisionsByHash.add(revision);
      revisionsByHash.sort();
      revisionsIndexedAt = archive.insertions();
    }
    return revisionsByHash.find(name);
  };
  // Whether importing the note could only answer "nothing to import": it is exactly what was
  // published of a revision that is still known (or purged), at its own path.
  const auto isUnchangedImport = [&](const NoteFacts& fact, const std::string& path) {
    if (!fact.base || !fact.ownID || !fact.matchesPublishedContent) return false;
    if (purged.count(*fact.base)) return true;
    const JournalEntryFile* found = revisionNamed(*fact.base);
    return found && found->id() == *fact.id && fact.publishedPath == path;
  };
  const auto unchangedImport = [&](size_t index) { return isUnchangedImport(facts[index], noteList[index]); };
  // The notes present, by path, with their digests: the bytes each was known by in this pass.
  NoteDigests noteDigests;
  noteDigests.reserve(noteList.size());
  // In path order, so each goes in at the end.
  for (size_t index = 0; index < noteList.size(); ++index) {
    noteDigests.add(noteList[index], facts[index].digest);
  }
  // The bytes of a note as this pass knows it: read again when it was not read, and only while
  // they are still the bytes its facts stand for.
  const auto bytesOf = [&](const std::string& path) -> const std::string* {
    if (const auto found = notes.find(path); found != notes.end()) return &found->second;
    std::optional<std::string> bytes;
    try {
      bytes = files_.readOpenData(path, OpenJournalDocument::maximumNoteBytes);
    } catch (const std::exception&) {
      return nullptr;
    }
    const std::string_view* digest = noteDigests.find(path);
    if (!bytes || !digest || checksum().sha256(std::string_view(*bytes)) != *digest) {
      return nullptr;
    }
    return &notes.emplace(path, std::move(*bytes)).first->second;
  };

  // The heads in order, worked out again only when an import changes the archive.
  std::vector<OpenJournalArchive::Head> heads = archive.orderedHeads();
  NotePaths notePaths = cachedPathsByID(heads, cache, archive);
  std::map<Uuid, std::string>& paths = notePaths.byID;
  // The link map, as openLinkIDs gives it, from the paths above (those before any import) and
  // the facts; and the entries the notes present stand for. Each names every note of the vault,
  // so they are built only by a pass that imports a note or finds a published one missing.
  std::optional<std::map<std::string, Uuid>> linkMap;
  const auto links = [&]() -> const std::map<std::string, Uuid>& {
    if (!linkMap) {
      linkMap.emplace();
      for (const auto& [id, path] : paths) linkMap->insert_or_assign(path, id);
      for (size_t index = 0; index < noteList.size(); ++index) {
        if (facts[index].id) linkMap->insert_or_assign(noteList[index], *facts[index].id);
      }
    }
    return *linkMap;
  };
  std::optional<std::set<Uuid>> noteIDSet;
  const auto noteIDs = [&]() -> const std::set<Uuid>& {
    if (!noteIDSet) {
      noteIDSet.emplace();
      for (const std::string& path : noteList) {
        if (const auto found = links().find(path); found != links().end()) noteIDSet->insert(found->second);
      }
    }
    return *noteIDSet;
  };

  stateDecoder.join();
  stateBytes.reset();
  OpenJournalState oldState = decodedState ? std::move(*decodedState) : OpenJournalState{};
  decodedState.reset();
  bool archiveChanged = false;
  {
    std::vector<size_t> imported;
    std::vector<size_t> unread;
    for (size_t index = 0; index < noteList.size(); ++index) {
      if (unchangedImport(index)) continue;
      imported.push_back(index);
      if (known[index]) unread.push_back(index);
    }
    readNotes(unread);
    // Memos by their audio's path, for the links of the notes imported: worked out once per pass,
    // when the first note that holds a link is imported.
    std::optional<std::map<std::string, MemoID>> memosByPath;
    const MemosByPath memosOfPass([&]() -> const std::map<std::string, MemoID>* {
      if (!memosByPath && memoPathsRead) {
        memosByPath.emplace();
        for (const auto& [id, audio] : *memoPathsRead) memosByPath->insert_or_assign(audio, id);
      }
      return memosByPath ? &*memosByPath : nullptr;
    });
    JournalEntryStore::RevisionBatch importBatch(store());
    for (const size_t index : imported) {
      const std::string& path = noteList[index];
      const auto bytes = notes.find(path);
      // Gone since the walk, or unreadable (and so reported) when read.
      if (bytes == notes.end()) continue;
      std::optional<OpenJournalPublication> fallback;
      if (const auto found = oldState.notes.find(path); found != oldState.notes.end()) fallback = found->second;
      try {
        // Without the pass's memo paths (their scan failed), the import looks for them itself
        // when the note holds a link, and meets the same error there.
        archiveChanged |= importOpenNote(bytes->second, path, links(), fallback, archive, purged,
                                         memosOfPass, &importBatch);
      } catch (const CancellationError&) {
        throw;
      } catch (const std::exception&) {
        unreadableNotes.insert(path);
      }
    }
    // Every imported revision made durable at once, before the notes and the state name them.
    importBatch.commit();
    releaseApart(std::move(memosByPath));
  }

  // Both in path order: each published path beside the notes listed.
  auto listedNote = listed.begin();
  for (const auto& [path, publication] : oldState.notes) {
    while (listedNote != listed.end() && *listedNote < path) ++listedNote;
    if ((listedNote != listed.end() && *listedNote == path) || missingRoots.count(rootOf(path))) continue;
    const std::optional<Uuid> id = revisionEntryID(publication.revision);
    if (!id || noteIDs().count(*id)) continue;
    archiveChanged |= trashOpenNote(publication, archive);
  }

  // Folder entries written by a failed import also change the archive.
  if (archiveChanged || archive.revisions.size() != headersBefore) {
    const std::vector<OpenJournalArchive::Head> earlierHeads = std::move(heads);
    heads = archive.orderedHeads(earlierHeads, insertionsBefore);
    notePaths = cachedPathsByID(heads, cache, archive, &notePaths, &earlierHeads);
  }
  // The archive is not changed from here on, so its heads' pointers stay valid.
  std::vector<OpenJournalArchive::Head> selectedHeads = OpenJournalArchive::selected(heads);
  const size_t selectedCount = selectedHeads.size();
  std::set<Uuid> undecodable;
  // Every header is of a listed file, so as many headers as files means none failed to decode.
  if (archive.revisions.size() != archive.files.size()) {
    for (const JournalEntryFile& file : archive.files) {
      if (!archive.revisions.count(file)) undecodable.insert(file.id());
    }
  }
  std::map<MemoID, std::string> memoPaths;
  if (!selectedHeads.empty()) memoPaths = memoPathsRead ? std::move(*memoPathsRead) : readMemoPaths(cache);

  InputFingerprint input(store().drawingPreview() != nullptr);
  // Sized once for the heads and the memos' lines: grown as it was written, the text was held
  // twice over for a moment, beside a copy of the memos' lines, at the pass's peak.
  {
    size_t bytes = std::string_view("open-journal-1-svg").size() + InputFingerprint::memoLinesSize(memoPaths);
    for (const auto& [head, header] : selectedHeads) {
      if (const auto found = paths.find(head->id()); found != paths.end()) {
        bytes += 2 + found->second.size() + head->filename().size();
      }
    }
    input.reserve(bytes);
  }
  size_t publishable = 0;
  for (const auto& [head, header] : selectedHeads) {
    if (const auto found = paths.find(head->id()); found != paths.end()) {
      input.addHead(found->second, head->filename());
      ++publishable;
    }
  }
  size_t memoLinesAt = 0;
  std::string fingerprintText = input.take(memoPaths, memoLinesAt);
  const std::string_view memoLinesWritten = std::string_view(fingerprintText).substr(memoLinesAt);
  // The memos' lines are kept for a save only when they differ from those kept already: most
  // passes neither read nor write their section.
  const std::string memoLinesDigest = checksum().sha256(memoLinesWritten);
  std::string memoLines;
  if (keptMemoLines != memoLinesDigest) memoLines = memoLinesWritten;
  // The text names every note and memo of the vault: it is hashed on a thread of its own while
  // the notes are compared with the state and, when one changed, published; the fingerprint is
  // waited for where it is first needed. Joined when the pass ends, whichever way it ends.
  std::string fingerprintDigest;
  std::exception_ptr fingerprintFailure;
  std::jthread fingerprinting([&] {
    try {
      fingerprintDigest = checksum().sha256(std::string_view(fingerprintText));
    } catch (...) {
      fingerprintFailure = std::current_exception();
    }
  });
  const auto fingerprinted = [&]() -> const std::string& {
    if (fingerprinting.joinable()) {
      fingerprinting.join();
      // Not carried through the publication.
      std::string().swap(fingerprintText);
      if (fingerprintFailure) std::rethrow_exception(fingerprintFailure);
    }
    return fingerprintDigest;
  };

  // A pass that left a head unpublished (its note would be too large) is never taken as done:
  // the next one tries again and reports it again.
  bool unchanged = unreadableNotes.empty() && undecodable.empty() && noteDigests.size() == oldState.notes.size() &&
                   oldState.notes.size() >= publishable;
  // Each note is compared with what was published at its own path, so a note renamed over
  // another's old place is never mistaken for it.
  // As many of both, and both in path order: each note beside the publication at its place.
  {
    auto published = oldState.notes.begin();
    for (auto note = noteDigests.begin(); unchanged && note != noteDigests.end(); ++note, ++published) {
      unchanged = published->first == note->first && published->second.digest == note->second;
    }
  }
  unchanged = unchanged && oldState.inputFingerprint == fingerprinted();
  for (auto asset = oldState.assets.begin(); unchanged && asset != oldState.assets.end(); ++asset) {
    unchanged = fileSystem.exists(files_.openURL(asset->first));
  }

  // Whether a note holds, as far as `found` shows, the bytes this pass knew it by (or is still
  // absent): a note the user changed since is theirs.
  const auto isAsKnown = [&](const std::string& path, const std::optional<std::string>& found) {
    const std::string_view* known = noteDigests.find(path);
    if (!found || !known) return !found && !known;
    return checksum().sha256(std::string_view(*found)) == *known;
  };

  // Joined when the pass ends, whichever way it ends.
  std::jthread headerRelease;
  OpenJournalState newState;
  // The notes this pass wrote, with what they say of themselves, and the notes it removed.
  std::map<std::string, NoteFacts> writtenFacts;
  std::set<std::string> removedNotes;
  bool stateWritten = false;
  std::set<std::string> writtenNotes;
  std::set<std::string> oversizedNotes, unplacedNotes, unwritableNotes;
  if (unchanged) {
    newState = std::move(oldState);
    oldState = OpenJournalState{};
    storeNotePaths(heads, notePaths, cache);
  } else {
    // Notes are made durable together, after the loop, rather than with two syncs each; the
    // state that names them is written only once they are.
    AtomicWriteBatch publications(fileSystem);
    // Location → note path (the one `paths` holds). By the location's text: as paths, whose
    // component lists are copied with them, they were most of a first pass's memory at fifty
    // thousand notes.
    std::map<std::string, const std::string*> publishedAt;
    // The publications kept as they were, most of the state: gathered, then added in path order,
    // each at the end, rather than each looked for among the others.
    std::vector<std::pair<const std::string*, const OpenJournalPublication*>> stillPublished;
    stillPublished.reserve(selectedHeads.size());
    const IntactNotes intact = intactNotes(oldState, noteDigests);
    for (const auto& [headFile, header] : selectedHeads) {
      const JournalEntryFile& head = *headFile;
      checkCancellation();
      const auto pathFound = paths.find(head.id());
      if (pathFound == paths.end()) continue;
      const std::string& notePath = pathFound->second;
      if (unreadableNotes.count(notePath) || undecodable.count(head.id())) continue;
      if (const OpenJournalPublication* kept = isStillPublished(head, notePath, intact);
          kept && isPlain(archive, head, *header)) {
        stillPublished.emplace_back(&notePath, kept);
        continue;
      }
      // A note is never written through a link, and a folder on its way may be one (or a file):
      // that entry is left unpublished and reported, and the others are published as usual.
      std::filesystem::path location;
      try {
        location = files_.openURL(notePath);
      } catch (const JournalEntryError& error) {
        if (error.errorCase() != JournalEntryError::Case::invalidFilename) throw;
        unplacedNotes.insert(notePath);
        continue;
      }
      std::optional<JournalEntry> entry;
      try {
        entry = store().read(head);
      } catch (const CancellationError&) {
        throw;
      } catch (const std::exception&) {
        continue;  // its old note and assets stay until the revision can be read again
      }
      // Its media go to a folder of their own, which may be a link or a file just the same.
      PublishedAssets assets;
      try {
        assets = publishOpenAssets(*entry, notePath, paths, memoPaths, newState);
      } catch (const JournalEntryError& error) {
        if (error.errorCase() != JournalEntryError::Case::invalidFilename) throw;
        unplacedNotes.insert(notePath);
        continue;
      } catch (const FileSystemError& error) {
        // A full disk or a read-only folder holds for every note: it ends the pass in its own words.
        if (!isRefusalOfOneName(error.code())) throw;
        unplacedNotes.insert(notePath);
        continue;
      }

      const std::string body = openBody(*entry, notePath, paths, memoPaths, assets.photos);
      std::string rendered;
      try {
        rendered = OpenJournalDocument::render(*entry, head.filename(), notePath, body, assets.lines, checksum());
      } catch (const JournalEntryError& error) {
        if (error.errorCase() != JournalEntryError::Case::tooLarge) throw;
        // Links can make a note longer than its entry's text: one such entry must not stop the
        // rest from being published. Its old note stays; it is reported like an unreadable one.
        oversizedNotes.insert(notePath);
        continue;
      }

      const std::optional<std::string> current = files_.openData(location, OpenJournalDocument::maximumNoteBytes);
      bool record = false;
      if (isAsKnown(notePath, current)) {
        if (current != rendered) {
          try {
            fileSystem.createDirectories(location.parent_path());
          } catch (const FileSystemError& error) {
            // A folder that cannot hold the note (a link, a file in its place) keeps this note
            // out and no other; a refusal that holds for every note ends the pass.
            if (!isRefusalOfOneName(error.code())) throw;
            unplacedNotes.insert(notePath);
            continue;
          }
          try {
            publications.add(location, rendered);
          } catch (const FileSystemError& error) {
            // A name that the file system refuses for this note alone must not keep every other
            // note from being published: it is reported like an unreadable note and tried again
            // on the next pass. A refusal that holds for every note (a full disk, a read-only
            // folder) still ends the pass with its own words.
            if (!isRefusalOfOneName(error.code())) throw;
            unwritableNotes.insert(notePath);
            continue;
          }
          publishedAt.emplace(location.native(), &notePath);
          // What the note written says of itself, for the summary after the pass; not worked out
          // when more notes are written than a summary would take.
          if (publishedAt.size() <= InputSummary::maximumFilesByContent) {
            writtenFacts.insert_or_assign(notePath, NoteFacts::of(notePath, rendered, checksum()));
          }
        }
        record = true;
      } else {
        // Changed by the user since this pass read it: never overwritten, imported next time.
        record = current == rendered;
      }
      if (record) newState.notes[notePath] = OpenJournalPublication{head.filename(), checksum().sha256(std::string_view(rendered))};
    }
    // The publications of the notes rendered, apart until the batch is committed; the state takes
    // the publications kept as they were, most of it, from the old state node by node, in path
    // order, rather than copying them. Each note path is one entry's, so none of these is among
    // the notes just rendered, and what is left of the old state's notes is what was replaced or
    // dropped.
    newState.inputFingerprint = fingerprinted();
    std::map<std::string, OpenJournalPublication> rendered = std::move(newState.notes);
    newState.notes.clear();
    {
      std::unordered_set<const OpenJournalPublication*> keptAsTheyWere;
      keptAsTheyWere.reserve(stillPublished.size());
      for (const auto& [path, publication] : stillPublished) keptAsTheyWere.insert(publication);
      std::vector<std::pair<const std::string*, const OpenJournalPublication*>>().swap(stillPublished);
      for (auto item = oldState.notes.begin(); item != oldState.notes.end();) {
        const auto next = std::next(item);
        if (keptAsTheyWere.count(&item->second)) newState.notes.insert(newState.notes.end(), oldState.notes.extract(item));
        item = next;
      }
    }

    // A note the user changed while the batch was being written is theirs: never replaced.
    // A name refused at its rename (a file system that takes the short temporary but not the
    // note's own name) keeps that note out as a refusal at its write does.
    std::vector<std::filesystem::path> refused;
    const std::vector<std::filesystem::path> kept = publications.commit(
        [&](const std::filesystem::path& location) {
          return isAsKnown(*publishedAt.at(location.native()), files_.openData(location, OpenJournalDocument::maximumNoteBytes));
        },
        [](const FileSystemError& error) { return isRefusalOfOneName(error.code()); }, &refused);
    for (const std::filesystem::path& location : kept) rendered.erase(*publishedAt.at(location.native()));
    // The state is the old one when the notes rendered stand exactly for those they replaced.
    const bool sameNotes = rendered == oldState.notes;
    newState.notes.merge(rendered);
    for (const std::filesystem::path& location : refused) unwritableNotes.insert(*publishedAt.at(location.native()));
    for (const auto& [location, path] : publishedAt) writtenNotes.insert(*path);
    for (const std::filesystem::path& location : kept) writtenNotes.erase(*publishedAt.at(location.native()));
    for (const std::filesystem::path& location : refused) writtenNotes.erase(*publishedAt.at(location.native()));
    storeNotePaths(heads, notePaths, cache);
    // Nothing reads a decoded header from here on: they are let go before the state is encoded,
    // so that the two are never held together, and on a thread of their own, which frees them
    // while this one goes on.
    std::vector<OpenJournalArchive::Head>().swap(heads);
    std::vector<OpenJournalArchive::Head>().swap(selectedHeads);
    headerRelease = std::jthread([headers = std::move(archive.revisions)]() mutable { decltype(headers)().swap(headers); });
    archive.revisions.clear();

    // Both in path order: only the notes present that the new state does not name are looked at.
    auto stated = newState.notes.begin();
    for (const auto& [notePath, digest] : noteDigests) {
      while (stated != newState.notes.end() && stated->first < notePath) ++stated;
      if (stated != newState.notes.end() && stated->first == notePath) continue;
      const std::string path(notePath);
      if (unreadableNotes.count(path)) continue;
      const std::string* read = bytesOf(path);
      if (!read) continue;
      const std::string& bytes = *read;
      std::optional<OpenJournalDocument> document;
      try {
        document.emplace(bytes);
      } catch (const std::exception&) {
        continue;
      }
      const std::optional<Uuid> id = document->id();
      if (!id || undecodable.count(*id)) continue;
      if (const auto own = paths.find(*id); own != paths.end()) {
        if (own->second == path || !newState.notes.count(own->second)) continue;
      }
      const std::optional<std::string> base = document->scalar("quorvane-base");
      if (!base || (!archive.byFilename.count(*base) && !purged.count(*base))) continue;
      bool removable = document->matchesPublishedContent(checksum());
      if (!removable) {
        const auto imported = archive.byFingerprint.find(openImportFingerprint(path, bytes, checksum()));
        removable = imported != archive.byFingerprint.end() && imported->second.id() == *id;
      }
      if (!removable) continue;
      const std::filesystem::path location = files_.openURL(path);
      if (files_.openData(location, OpenJournalDocument::maximumNoteBytes) == bytes) {
        fileSystem.remove(location);
        removedNotes.insert(path);
      }
    }

    if (!unreadableNotes.empty() || !undecodable.empty() || newState.notes.size() < selectedCount) {
      for (const auto& [path, digest] : oldState.assets) newState.assets.emplace(path, digest);
    } else {
      for (const auto& [path, digest] : oldState.assets) {
        if (newState.assets.count(path)) continue;
        const std::filesystem::path location = files_.openURL(path);
        std::string found;
        try {
          found = checksum().sha256(location);
        } catch (const std::exception&) {
          continue;
        }
        // An asset the user changed is theirs now.
        if (found == digest) fileSystem.remove(location);
      }
    }

    if (!sameNotes || newState.inputFingerprint != oldState.inputFingerprint || newState.assets != oldState.assets) {
      // The encoded state is mapped apart from the heap: after a pass that wrote thousands of
      // notes, the headers freed above go back to the system first, or it comes on top of them
      // (the peak of a first folder-sync of a large journal).
      if (publishedAt.size() >= 4096) {
        if (headerRelease.joinable()) headerRelease.join();
        returnFreedMemory();
      }
      const std::string encoded = newState.encode();
      // Known by its bytes until its stamp can be trusted, as the summary below sees it. They
      // name every note of the vault: hashed on a thread of their own while the file is written
      // and made durable, rather than after.
      stateDigest.reset();
      std::string digest;
      std::exception_ptr hashFailure;
      {
        const std::jthread hashing([&] {
          try {
            digest = checksum().sha256(std::string_view(encoded));
          } catch (...) {
            hashFailure = std::current_exception();
          }
        });
        files_.writeOpenData(encoded, stateLocation);
      }
      if (hashFailure) std::rethrow_exception(hashFailure);
      stateDigest = std::move(digest);
      stateWritten = true;
    }
  }
  // A pass that leaves nothing for the next one to do records the inputs as they stand after it,
  // so that the next pass with the same inputs stops early: a save or an outside edit costs one
  // full pass, not one more on the next request. The next pass would find nothing to do when it
  // reports nothing, every note present is exactly what the new state says was published at its
  // path (so none is imported and none trashed) and the state's fingerprint is the one this
  // archive gives; anything else leaves no record, and the next pass runs in full.
  const auto recordQuietInputs = [&]() -> std::optional<QuietRecord> {
    if (!others || !unreadableNotes.empty() || !undecodable.empty() || !oversizedNotes.empty() ||
        !unwritableNotes.empty() || !unplacedNotes.empty()) {
      return std::nullopt;
    }
    if (newState.inputFingerprint != fingerprinted() || newState.notes.size() < publishable ||
        writtenNotes.size() > InputSummary::maximumFilesByContent) {
      return std::nullopt;
    }
    // The notes present now, in path order: those this pass read, less those it removed or wrote
    // over, and those it wrote.
    struct NoteNow {
      const std::string* path;
      std::optional<FileStamp> stamp;
      const NoteFacts* facts;
    };
    std::vector<NoteNow> notesNow;
    notesNow.reserve(noteList.size() + writtenNotes.size());
    auto written = writtenNotes.begin();
    // The walk's stamps are in path order too.
    auto walked = noteStamps.begin();
    for (size_t index = 0; index <= noteList.size(); ++index) {
      for (; written != writtenNotes.end() && (index == noteList.size() || *written <= noteList[index]); ++written) {
        const auto found = writtenFacts.find(*written);
        if (found == writtenFacts.end()) return std::nullopt;
        // Its stamp taken now: one that can already be trusted stands for the bytes written.
        notesNow.push_back({&*written, files_.openStamp(*written), &found->second});
      }
      if (index == noteList.size()) break;
      const std::string& path = noteList[index];
      if ((!writtenNotes.empty() && writtenNotes.count(path)) || (!removedNotes.empty() && removedNotes.count(path))) {
        continue;
      }
      while (walked != noteStamps.end() && walked->first < path) ++walked;
      const bool hasStamp = walked != noteStamps.end() && walked->first == path;
      notesNow.push_back({&path, hasStamp ? walked->second : std::nullopt, &facts[index]});
    }
    if (notesNow.size() != newState.notes.size()) return std::nullopt;
    // Both in path order: each note beside its publication.
    auto published = newState.notes.begin();
    for (const NoteNow& note : notesNow) {
      if (published->first != *note.path || published->second.digest != note.facts->digest ||
          !isUnchangedImport(*note.facts, *note.path)) {
        return std::nullopt;
      }
      ++published;
    }
    std::set<std::string> rootsNow;
    for (std::string_view root : OpenJournalDocument::roots) {
      if (fileSystem.kind(files_.openURL(root)) == FileKind::none) rootsNow.emplace(root);
    }
    // The chunks of the summary made before the pass in which the pass changed no file, nor any
    // file was known by its bytes, are taken as they were: they hold the same files with the same
    // stamps. Every revision the pass listed has no stamp of the listing, and so marks its chunk.
    std::optional<InputSummary::Reuse> reuse;
    if (summedBefore && summedBefore->chunks.size() == InputSummary::chunkCount &&
        archive.stamps.size() == archive.files.size() && archive.files.size() == revisionsListed + archive.insertions()) {
      reuse.emplace();
      reuse->chunks = &summedBefore->chunks;
      reuse->reusable = summedBefore->chunksByContent;
      reuse->reusable.flip();
      const auto changed = [&](std::string_view prefix, std::string_view name, std::string_view more) {
        reuse->reusable[InputSummary::chunkOf(prefix, name, more)] = false;
      };
      changed(stateInput, {}, {});
      for (size_t index = 0; index < archive.files.size(); ++index) {
        if (!archive.stamps[index]) changed(revisionInput, archive.files[index].directory(), archive.files[index].filename());
      }
      for (const std::string& path : writtenNotes) changed(noteInput, path, {});
      for (const std::string& path : removedNotes) changed(noteInput, path, {});
      // Notes walked but gone or unreadable when read, which the notes now leave out.
      auto kept = noteList.begin();
      for (const auto& [path, stamp] : noteStamps) {
        while (kept != noteList.end() && *kept < path) ++kept;
        if (kept == noteList.end() || *kept != path) changed(noteInput, path, {});
      }
    }
    const std::set<std::string> none;
    const auto summary = summarize(
        none, archive.files, archive.stamps, archive.unreadable,
        [&](InputSummary& summary) {
          summary.out().integer(static_cast<int64_t>(notesNow.size()));
          for (const NoteNow& note : notesNow) {
            const std::string& digest = note.facts->digest;
            if (!summary.add(noteInput, *note.path, {}, note.stamp, [&] { return std::optional<std::string>(digest); })) {
              return false;
            }
          }
          return true;
        },
        rootsNow, stateExisted || stateWritten, stateWritten ? fileSystem.stamp(stateLocation) : stateStamp,
        [&] { return stateDigest; }, reuse ? &*reuse : nullptr);
    if (!summary) return std::nullopt;
    QuietRecord record{summary->digest, summary->byContent, {}, {}, memoLinesDigest};
    for (const auto& [path, digest] : newState.assets) record.assets.push_back(path);
    return record;
  };
  if (const std::optional<QuietRecord> record = recordQuietInputs()) {
    cache.store(ReadCache::Section::refresh, inputsKey, QuietRecord::stamp(), record->encode());
    if (keptMemoLines != memoLinesDigest) {
      cache.store(ReadCache::Section::publishedMemos, publishedMemosKey, QuietRecord::stamp(), std::move(memoLines));
    }
  }

  if (ownCache) ownCache->save();

  Refresh result;
  // Every revision written during the pass was added to the archive's listing, so it is the
  // store's listing as a new scan would give it.
  result.contents.files = std::move(archive.files);
  result.contents.unreadable = std::move(archive.unreadable);
  result.contents.records = std::move(archive.records);
  result.contents.stamps = std::move(archive.stamps);
  std::set<std::string> reported = std::move(unreadableNotes);
  reported.insert(oversizedNotes.begin(), oversizedNotes.end());
  reported.insert(unwritableNotes.begin(), unwritableNotes.end());
  for (const std::string& path : reported) result.contents.unreadable.push_back(files_.openURL(path));
  // Its own path may not be openable: it is named as the vault would place it.
  for (const std::string& path : unplacedNotes) result.contents.unreadable.push_back(files_.root() / path);
  result.state = std::move(newState);
  result.unplacedNotes = std::move(unplacedNotes);
  // What the pass built over every note and revision is let go on a thread of its own: freeing
  // it node by node here would delay the answer by as much as a good part of the pass.
  releaseApart(std::move(archive), std::move(oldState), std::move(notePaths), std::move(noteDigests),
               std::move(noteStamps), std::move(listed), std::move(noteList), std::move(facts), std::move(linkMap),
               std::move(noteIDSet), std::move(memoPaths), std::move(revisionsByHash), std::move(notes),
               std::move(writtenFacts), std::move(writtenNotes), std::move(ownCache));
  return result;
}

bool OpenJournal::publishSavedEntry(const JournalEntryFile& replaced, const JournalEntryFile& saved) const {
  std::lock_guard<std::recursive_mutex> lock(JournalEntryStore::accessLock());
  if (replaced.id() != saved.id() || replaced == saved) return false;
  FileSystem& fileSystem = files_.fileSystem();
  // Made before anything is read (see refreshOpenJournal).
  std::unique_ptr<ReadCache> ownCache;
  if (!cache_) ownCache = std::make_unique<ReadCache>(VaultLayout(files_.root()), checksum(), fileSystem);
  ReadCache& cache = cache_ ? *cache_ : *ownCache;
  const std::string inputsKey(OpenJournalFiles::stateFile);
  const std::filesystem::path stateLocation = files_.openURL(OpenJournalFiles::stateFile);

  // What is worked out before anything is written; nothing, and the whole pass runs, whenever
  // the save cannot be shown to change this entry's note alone.
  struct Plan {
    QuietRecord record;
    KeptNotePaths paths;
    std::vector<JournalEntryFile> heads;  // after the save, in order
    OpenJournalState state;
    std::string notePath;
    std::filesystem::path location;
    std::string noteDigest;  // of the note as it stands, the one the state says was published
    std::string rendered;
    std::string fingerprint;
    SavedFile note, stateFile, revision;
  };
  const auto plan = [&]() -> std::optional<Plan> {
    Plan out;
    // The state is decoded on a thread of its own while the rest is worked out; joined on every
    // way out.
    const std::optional<FileStamp> stateStamp = fileSystem.stamp(stateLocation);
    const std::optional<std::string> stateBytes = files_.openData(stateLocation, OpenJournalState::maximumFileBytes);
    if (!stateStamp || !stateBytes || fileSystem.stamp(stateLocation) != stateStamp) return std::nullopt;
    std::optional<OpenJournalState> state;
    std::jthread stateDecoder([&state, &stateBytes] {
      try {
        state = OpenJournalState::decode(*stateBytes);
      } catch (const std::exception&) {
        // Taken as a state that cannot be decoded.
      }
    });
    // Only inputs recorded as leaving nothing to do: the note paths and the state are then the
    // ones the pass that recorded them left, or a save like this one.
    const auto payload = cache.find(ReadCache::Section::refresh, inputsKey, QuietRecord::stamp());
    std::optional<QuietRecord> record = payload ? QuietRecord::decode(*payload) : std::nullopt;
    if (!record || record->saved.size() + 3 > static_cast<size_t>(QuietRecord::maximumSavedFiles)) return std::nullopt;
    out.record = std::move(*record);
    std::optional<KeptNotePaths> paths = keptNotePaths(cache);
    if (!paths) return std::nullopt;
    out.paths = std::move(*paths);

    // The entry's one head is the revision replaced, and its path was its own: the note paths of
    // every entry stay as they are (see carriedPaths).
    const Uuid& id = saved.id();
    const auto pathFound = out.paths.byID.find(id);
    if (pathFound == out.paths.byID.end() || out.paths.contested.count(id)) return std::nullopt;
    out.notePath = pathFound->second;
    std::vector<JournalEntryFile> before;
    before.reserve(out.paths.heads.size());
    size_t headsOfEntry = 0;
    bool replacedFound = false;
    for (const std::string_view name : out.paths.heads) {
      before.push_back(JournalEntryFile::fromRelativePath(name));
      if (before.back().id() != id) continue;
      ++headsOfEntry;
      replacedFound |= before.back() == replaced;
    }
    if (headsOfEntry != 1 || !replacedFound) return std::nullopt;
    const std::string savedName = saved.relativePath();
    out.heads.reserve(before.size());
    for (const JournalEntryFile& file : before) {
      if (!(file == replaced)) out.heads.push_back(file);
    }
    out.heads.insert(std::upper_bound(out.heads.begin(), out.heads.end(), savedName,
                                      [](const std::string& name, const JournalEntryFile& file) {
                                        return name < file.relativePath();
                                      }),
                     saved);

    // Both revisions are made of themselves alone (no media, no asset, no link), so the note is
    // the revision's rendering and no asset comes or goes; neither is trashed, a folder or filed
    // in a folder, and both ask for the path the entry has.
    const JournalEntry oldEntry = store().read(replaced);
    const JournalEntry entry = store().read(saved);
    for (const JournalEntry* each : {&oldEntry, &entry}) {
      const ArchivedRevision header = ArchivedRevision::of(*each);
      if (!header.selfContained || header.deletedAt || header.isFolder() ||
          (header.document && !header.document->folders.empty()) || header.id != id) {
        return std::nullopt;
      }
      if (openWantedPath(header, {}) != out.notePath) return std::nullopt;
    }

    // The state names the revision replaced at that path, and was published from these heads
    // and the memos kept beside the record: its fingerprint is the one they give. Memos changed
    // since leave the state's fingerprint theirs, and the next refresh sees them.
    std::optional<std::string_view> memoLines =
        cache.find(ReadCache::Section::publishedMemos, publishedMemosKey, QuietRecord::stamp());
    if (memoLines && checksum().sha256(*memoLines) != out.record.memoLines) memoLines.reset();
    if (!memoLines) {
      // Lost or not the record's: the whole pass that follows keeps them again.
      QuietRecord forgetting = out.record;
      forgetting.memoLines.clear();
      cache.store(ReadCache::Section::refresh, inputsKey, QuietRecord::stamp(), forgetting.encode());
      if (ownCache) ownCache->save();
      return std::nullopt;
    }
    const bool drawingPreview = store().drawingPreview() != nullptr;
    const std::optional<std::string> fingerprintBefore =
        fingerprintOfSoleHeads(before, out.paths.byID, drawingPreview, *memoLines, checksum());
    const std::optional<std::string> fingerprint =
        fingerprintOfSoleHeads(out.heads, out.paths.byID, drawingPreview, *memoLines, checksum());
    if (!fingerprintBefore || !fingerprint) return std::nullopt;
    out.fingerprint = *fingerprint;
    stateDecoder.join();
    if (!state || state->inputFingerprint != fingerprintBefore) return std::nullopt;
    out.state = std::move(*state);
    const auto published = out.state.notes.find(out.notePath);
    if (published == out.state.notes.end() || published->second.revision != replaced.filename()) return std::nullopt;

    // The note still holds what was published: no edit of it is waiting to be imported.
    out.location = files_.openURL(out.notePath);
    const std::optional<FileStamp> noteStamp = files_.openStamp(out.notePath);
    const std::optional<std::string> noteBytes = files_.openData(out.location, OpenJournalDocument::maximumNoteBytes);
    if (!noteStamp || !noteBytes || files_.openStamp(out.notePath) != noteStamp) return std::nullopt;
    out.noteDigest = checksum().sha256(std::string_view(*noteBytes));
    if (out.noteDigest != published->second.digest) return std::nullopt;

    // How the record holds the files this save changes: as an earlier save left them, else by the
    // stamp or the bytes they have now, which must be what the record was made from.
    const std::set<std::string> byContent(out.record.byContent.begin(), out.record.byContent.end());
    const auto held = [&](std::string name, const FileStamp& stamp,
                          const std::function<std::string()>& digest) -> std::optional<SavedFile> {
      for (const SavedFile& file : out.record.saved) {
        if (file.name == name) return file;
      }
      SavedFile file;
      file.name = std::move(name);
      if (byContent.count(file.name)) {
        file.recordedDigest = digest();
      } else if (cache.isQuiet(stamp)) {
        file.stamp = stamp;
      } else {
        return std::nullopt;
      }
      return file;
    };
    const std::optional<SavedFile> note =
        held(std::string(noteInput) + out.notePath, *noteStamp, [&] { return out.noteDigest; });
    const std::optional<SavedFile> stateFile =
        held(std::string(stateInput), *stateStamp, [&] { return checksum().sha256(std::string_view(*stateBytes)); });
    if (!note || !stateFile) return std::nullopt;
    out.note = *note;
    out.stateFile = *stateFile;
    out.revision.name = std::string(revisionInput) + savedName;
    out.revision.added = true;
    out.revision.digest = checksum().sha256(std::string_view(
        fileSystem.readRegularFile(store().layout().locate(savedName), JournalEntryStore::maximumFileBytes)));
    for (const SavedFile& file : out.record.saved) {
      if (file.name == out.revision.name) return std::nullopt;
    }

    // Without links, the body needs no memo's path.
    const std::string body = openBody(entry, out.notePath, out.paths.byID, {}, {});
    out.rendered = OpenJournalDocument::render(entry, saved.filename(), out.notePath, body, {}, checksum());
    return out;
  };
  std::optional<Plan> planned;
  try {
    planned = plan();
  } catch (const CancellationError&) {
    throw;
  } catch (const std::exception&) {
    // Whatever could not be read or shown is left to the whole pass, which reports it.
  }
  if (!planned) return false;
  Plan& work = *planned;

  // The note is replaced only while it still holds what was published; a note the user changed
  // meanwhile is theirs, and the whole pass imports it.
  {
    AtomicWriteBatch note(fileSystem);
    note.add(work.location, work.rendered);
    const std::vector<std::filesystem::path> kept = note.commit([&](const std::filesystem::path& location) {
      const std::optional<std::string> found = files_.openData(location, OpenJournalDocument::maximumNoteBytes);
      return found && checksum().sha256(std::string_view(*found)) == work.noteDigest;
    });
    if (!kept.empty()) return false;
  }
  const std::string renderedDigest = checksum().sha256(std::string_view(work.rendered));
  work.state.notes[work.notePath] = OpenJournalPublication{saved.filename(), renderedDigest};
  work.state.inputFingerprint = work.fingerprint;
  const std::string encoded = work.state.encode();
  files_.writeOpenData(encoded, stateLocation);

  // The record stands for the inputs before the save with the files it changed as it left them.
  work.note.digest = renderedDigest;
  work.stateFile.digest = checksum().sha256(std::string_view(encoded));
  std::erase_if(work.record.saved, [&](const SavedFile& file) {
    return file.name == work.note.name || file.name == work.stateFile.name;
  });
  work.record.saved.push_back(std::move(work.note));
  work.record.saved.push_back(std::move(work.stateFile));
  work.record.saved.push_back(std::move(work.revision));
  cache.store(ReadCache::Section::refresh, inputsKey, QuietRecord::stamp(), work.record.encode());

  // The note paths of the heads after the save: the same paths, the entry's chunk naming its new head.
  const size_t chunk = notePathsChunkOf(saved.id());
  std::vector<const JournalEntryFile*> chunkHeads;
  for (const JournalEntryFile& file : work.heads) {
    if (notePathsChunkOf(file.id()) == chunk) chunkHeads.push_back(&file);
  }
  std::vector<const std::pair<const Uuid, std::string>*> chunkPaths;
  for (const auto& item : work.paths.byID) {
    if (notePathsChunkOf(item.first) == chunk) chunkPaths.push_back(&item);
  }
  storeNotePathsChunk(cache, chunk, chunkHeads, chunkPaths);
  storeNotePathsHead(cache, work.heads.size(), work.paths.contested);
  if (ownCache) ownCache->save();
  releaseApart(std::move(work.paths), std::move(work.heads), std::move(work.state), std::move(ownCache));
  return true;
}

void installOpenJournal(JournalEntryStore& store, FileSystem& fileSystem, ReadCache* cache,
                        OpenJournal::MemoPathSource memoPaths) {
  FileSystem* files = &fileSystem;
  store.setOpenJournalSave([files, cache, memoPaths](const JournalEntryStore& current, const JournalEntryFile& replaced,
                                                     const JournalEntryFile& saved) {
    return OpenJournal(current, *files, cache, memoPaths).publishSavedEntry(replaced, saved);
  });
  store.setOpenJournalRefresh(
      [files, cache, memoPaths = std::move(memoPaths)](const JournalEntryStore& current, bool withRecords) {
        OpenJournal::Refresh whole = OpenJournal(current, *files, cache, memoPaths).refreshOpenJournal(withRecords, false);
        JournalEntryStore::Contents contents = std::move(whole.contents);
        // The state, which names every note, is of no use to the store.
        releaseApart(std::move(whole.state));
        return contents;
      });
}

}  // namespace quorvane
