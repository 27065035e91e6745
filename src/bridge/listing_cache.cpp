#include "bridge/listing_cache.h"

#include <cstring>
#include <stdexcept>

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

void writeItem(ReadCache::Writer& out, const Item& item) {
  out.text(item.id).text(item.group).text(item.title).texts(item.tags).texts(item.collections);
  out.integer(dateBits(item.date)).integer(item.deleted).text(item.search).integer(item.photo).text(item.preview);
}

Item readItem(ReadCache::Reader& in) {
  Item item;
  item.id = in.text();
  item.group = in.text();
  item.title = in.text();
  item.tags = in.texts();
  item.collections = in.texts();
  item.date = dateFromBits(in.integer());
  item.deleted = in.integer() != 0;
  item.search = in.text();
  item.photo = in.integer() != 0;
  item.preview = in.text();
  return item;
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
  writeItem(out, item);
  out.text(audioFile);
  return out.take();
}

std::optional<CachedMemoRow> CachedMemoRow::decode(std::string_view payload) {
  try {
    ReadCache::Reader in(payload);
    CachedMemoRow row;
    row.item = readItem(in);
    row.audioFile = in.text();
    if (!in.atEnd()) return std::nullopt;
    return row;
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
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
  if (item) writeItem(out, *item);
  return out.take();
}

std::optional<CachedRevision> CachedRevision::decode(std::string_view payload) {
  try {
    ReadCache::Reader in(payload);
    CachedRevision revision;
    revision.supersedes = in.texts();
    revision.folder = in.integer() != 0;
    const bool hasMedia = in.integer() != 0;
    std::string digest = in.text();
    if (hasMedia) revision.mediaDigest = std::move(digest);
    revision.photoCount = in.integer();
    if (in.integer() != 0) revision.item = readItem(in);
    if (!in.atEnd()) return std::nullopt;
    return revision;
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

}  // namespace quorvane
