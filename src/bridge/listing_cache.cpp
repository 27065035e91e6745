#include "bridge/listing_cache.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "core/common/parallel_reads.h"
#include "core/common/utf8.h"
#include "core/vault/read_cache.h"

namespace quorvane {
namespace {

int64_t dateBits(Date date) {
  int64_t bits;
  std::memcpy(&bits, &date.secondsSince1970, sizeof bits);
  return bits;
}

Date dateFromBits(int64_t bits) {
  Date date;
  std::memcpy(&date.secondsSince1970, &bits, sizeof bits);
  return date;
}

// A revision's row leaves its identifier out: it is the revision's name, the key it is cached
// under, and a second copy of it was a tenth of the cache.
void writeItem(ReadCache::Writer& out, const Item& item, bool withID) {
  if (withID) out.text(item.id);
  out.text(item.group).text(item.title).texts(item.tags).texts(item.collections);
  out.integer(dateBits(item.date)).integer(item.deleted).text(item.search).integer(item.photo).text(item.preview);
}

// The fields of a row in the order writeItem puts them, read in place.
struct ItemFields {
  std::string_view id, group, title;
  std::string_view tags, collections;  // each still encoded: a count, then its texts
  Date date;
  bool deleted = false;
  std::string_view search;
  bool photo = false;
  std::string_view preview;
};

// The encoded texts at the reader's position, skipped, as one view.
std::string_view textsView(ReadCache::Reader& in) {
  const std::string_view start = in.remaining();
  const int64_t count = in.integer();
  if (count < 0 || static_cast<uint64_t>(count) > in.remaining().size() / 8) throw std::out_of_range("read cache");
  for (int64_t i = 0; i < count; ++i) in.textView();
  return start.substr(0, start.size() - in.remaining().size());
}

ItemFields readFields(ReadCache::Reader& in, bool withID) {
  ItemFields fields;
  if (withID) fields.id = in.textView();
  fields.group = in.textView();
  fields.title = in.textView();
  fields.tags = textsView(in);
  fields.collections = textsView(in);
  fields.date = dateFromBits(in.integer());
  fields.deleted = in.integer() != 0;
  fields.search = in.textView();
  fields.photo = in.integer() != 0;
  fields.preview = in.textView();
  return fields;
}

template <class F>
void forEachText(std::string_view encoded, F f) {
  ReadCache::Reader in(encoded);
  const int64_t count = in.integer();
  for (int64_t i = 0; i < count; ++i) f(in.textView());
}

// The check the reply's writer makes, made before the reply begins.
void requireUTF8(std::string_view text) {
  if (!isValidUTF8(text)) throw json::EncodingError("EncodingError.invalidValue(string that is not UTF-8)");
}

}  // namespace

CachedMemoRow CachedMemoRow::of(const Memo& memo) {
  CachedMemoRow row;
  row.item.id = memo.metadata.id.rawValue();
  row.item.group = "memo";
  row.item.title = memo.metadata.title;
  row.item.tags = memo.metadata.tags;
  row.item.date = memo.metadata.createdAt;
  row.item.search = memo.metadata.note;
  row.audioFile = memo.metadata.audio.file;
  return row;
}

std::string CachedMemoRow::encode() const {
  ReadCache::Writer out;
  writeItem(out, item, true);
  out.text(audioFile);
  return out.take();
}

CachedRevision CachedRevision::of(const JournalEntryStore::Record& record) {
  CachedRevision revision;
  if (record.header.supersedes) revision.supersedes = *record.header.supersedes;
  revision.folder = record.header.document && record.header.document->kind == JournalDocument::Kind::folder;
  if (record.media) revision.mediaDigest = record.media->digest;
  revision.photoCount = record.inventory ? record.inventory->photoCount : JournalMediaInventory::of(record.header).photoCount;
  return revision;
}

std::string CachedRevision::encode() const {
  ReadCache::Writer out;
  out.texts(supersedes).integer(folder).integer(mediaDigest.has_value()).text(mediaDigest.value_or(""));
  out.integer(photoCount).integer(item.has_value());
  if (item) writeItem(out, *item, false);
  return out.take();
}

namespace {

// The revision's own fields; the reader is left at its row, if any.
CachedRevision readRevision(ReadCache::Reader& in, bool& hasItem) {
  CachedRevision revision;
  revision.supersedes = in.texts();
  revision.folder = in.integer() != 0;
  const bool hasMedia = in.integer() != 0;
  std::string digest = in.text();
  if (hasMedia) revision.mediaDigest = std::move(digest);
  revision.photoCount = in.integer();
  hasItem = in.integer() != 0;
  return revision;
}

}  // namespace

std::optional<CachedRevision> CachedRevision::decode(std::string_view payload, bool& hasItem, std::string_view* fields) {
  try {
    ReadCache::Reader in(payload);
    CachedRevision revision = readRevision(in, hasItem);
    if (fields) *fields = in.remaining();
    if (hasItem) readFields(in, false);
    if (!in.atEnd()) return std::nullopt;
    return revision;
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

std::optional<std::string_view> CachedRevision::itemFields(std::string_view payload) {
  ReadCache::Reader in(payload);
  bool hasItem = false;
  readRevision(in, hasItem);
  if (!hasItem) return std::nullopt;
  return in.remaining();
}

std::optional<std::string_view> memoItemFields(std::string_view payload, std::string_view& audioFile) {
  try {
    ReadCache::Reader in(payload);
    readFields(in, true);
    const std::string_view fields = payload.substr(0, payload.size() - in.remaining().size());
    audioFile = in.textView();
    if (!in.atEnd()) return std::nullopt;
    return fields;
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

ListedRow ListedRow::ofMemo(std::string_view fields) {
  ReadCache::Reader in(fields);
  const ItemFields read = readFields(in, true);
  ListedRow row;
  row.fields = fields;
  row.idInFields = true;
  row.date = read.date;
  row.id = read.id;
  row.deleted = read.deleted;
  return row;
}

ListedRow ListedRow::ofRevision(std::string_view fields, std::string_view id) {
  ReadCache::Reader in(fields);
  const ItemFields read = readFields(in, false);
  ListedRow row;
  row.fields = fields;
  row.idInFields = false;
  row.date = read.date;
  row.id = id;
  row.deleted = read.deleted;
  return row;
}

void ListedRow::check() const {
  ReadCache::Reader in(fields);
  const ItemFields read = readFields(in, idInFields);
  for (std::string_view text : {id, read.group, read.title}) requireUTF8(text);
  forEachText(read.tags, requireUTF8);
  forEachText(read.collections, requireUTF8);
  json::dateValue(date);
  if (const std::optional<std::string> path = audio()) requireUTF8(*path);
  requireUTF8(read.search);
  requireUTF8(read.preview);
}

std::optional<std::string> ListedRow::audio() const {
  if (!audioFolder) return std::nullopt;
  // Joined as a path joins a folder and a plain name, without building one for every row.
  std::string path;
  path.reserve(audioFolder->size() + 1 + audioFile.size());
  path.append(*audioFolder);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(audioFile);
  return path;
}

void ListedRow::write(json::StreamWriter& writer) const {
  ReadCache::Reader in(fields);
  const ItemFields read = readFields(in, idInFields);
  const auto each = [](std::string_view encoded) {
    return [encoded](json::StreamWriter& out) {
      forEachText(encoded, [&](std::string_view text) { out.string(text); });
    };
  };
  ItemRow{.id = id,
          .entryID = entryID,
          .group = read.group,
          .title = read.title,
          .tags = each(read.tags),
          .collections = each(read.collections),
          .date = date,
          .deleted = deleted,
          .audio = audio(),
          .conflict = conflict,
          .search = read.search,
          .photo = photo,
          .preview = read.preview}
      .write(writer);
}

std::map<MemoID, std::string> cachedMemoPaths(const FileSystemMemoStore& memos, ReadCache& cache,
                                              const FileSystemMemoStore::Listings* listings, MemoStamps* stamps) {
  const VaultLayout& layout = memos.layout();
  const std::string rootText = layout.root().string();
  const std::string prefix = rootText + "/";
  FileSystem& fileSystem = memos.fileSystem();
  struct Found {
    Date date;
    MemoID id;
    std::string audio;
  };
  std::vector<Found> found;
  // Every metadata file first, its stamp then taken for all of them at once, before any is read.
  struct File {
    uint32_t folder;
    std::string key;  // keyed as the listing keys its rows, so that each reads the other's
  };
  std::vector<std::string> folders;
  std::vector<File> files;
  memos.forEachMetadataFile(layout.memosDirectory(), [&](const std::string& folder, const std::string& name, FileKind kind) {
    // A link is never read, as the scans never read one.
    if (kind == FileKind::symlink) return;
    if (folders.empty() || folders.back() != folder) folders.push_back(folder);
    files.push_back({static_cast<uint32_t>(folders.size() - 1), (folder + "/" + name).substr(rootText.size())});
  }, listings);
  std::vector<std::optional<FileStamp>> fileStamps(files.size());
  forEachInParallel(files.size(), [&](size_t index) {
    fileStamps[index] = fileSystem.stamp(rootText + files[index].key);
  });
  found.reserve(files.size());
  for (size_t index = 0; index < files.size(); ++index) {
    const std::string& folder = folders[files[index].folder];
    const std::string& key = files[index].key;
    const std::optional<FileStamp>& stamp = fileStamps[index];
    if (stamps) stamps->insert_or_assign(key, stamp);
    const auto fromRow = [&](std::string_view payload) -> std::optional<Found> {
      // The row read once, as memoItemFields and ListedRow::ofMemo would read it.
      ItemFields fields;
      std::string_view audioFile;
      try {
        ReadCache::Reader in(payload);
        fields = readFields(in, true);
        audioFile = in.textView();
        if (!in.atEnd()) return std::nullopt;
      } catch (const std::out_of_range&) {
        return std::nullopt;
      }
      std::optional<MemoID> id = MemoID::fromRawValue(fields.id);
      if (!id) return std::nullopt;
      // As the store's scan places the audio: beside its metadata file, as a path joins them.
      std::string audio = folder + "/" + std::string(audioFile);
      if (audio.compare(0, prefix.size(), prefix) == 0) audio.erase(0, prefix.size());
      return Found{fields.date, std::move(*id), std::move(audio)};
    };
    std::optional<Found> memo;
    if (stamp) {
      if (const std::optional<std::string_view> payload = cache.find(ReadCache::Section::memos, key, *stamp)) {
        memo = fromRow(*payload);
      }
    }
    if (!memo) {
      std::string payload;
      try {
        payload = CachedMemoRow::of(memos.readMemo(rootText + key)).encode();
      } catch (const std::exception&) {
        continue;  // unreadable: it names no memo
      }
      memo = fromRow(payload);
      if (stamp) cache.store(ReadCache::Section::memos, key, *stamp, std::move(payload));
    }
    if (memo) found.push_back(std::move(*memo));
  }
  // As the store's scan gives them, newest first, so that of two files naming one memo the same
  // one wins.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.date > b.date; });
  std::map<MemoID, std::string> out;
  for (Found& memo : found) out.insert_or_assign(std::move(memo.id), std::move(memo.audio));
  return out;
}

}  // namespace quorvane
