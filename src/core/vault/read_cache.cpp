#include "core/vault/read_cache.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "core/common/freed_memory.h"
#include "core/common/worker_pool.h"

namespace quorvane {
namespace {

// "QVRCACHE", the version, the section, its entries; then the SHA-256 of everything before it, in hex. A
// damaged or truncated file fails the digest; the digest is over a few megabytes at most, a few
// milliseconds, and the checksum provider is already at hand in every caller.
constexpr std::string_view magic = "QVRCACHE";
// A section's log: "QVRCALOG", the version, the section, the digest of the section's file it
// follows, its records (a key, whether it is kept, and if so its stamp and payload); then the
// SHA-256 of everything before it, in hex.
constexpr std::string_view logMagic = "QVRCALOG";
constexpr size_t digestLength = 64;
// A log larger than this part of its section's file is folded into it.
constexpr size_t logShare = 8;
// Sections of at least this many entries are written after the freed memory is given back.
constexpr size_t trimmedSectionEntries = 4096;
// Sections at least this large are hashed on a thread of their own while they are decoded.
constexpr size_t parallelDigestBytes = 262'144;

void putInteger(std::string& out, uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void putText(std::string& out, std::string_view value) {
  putInteger(out, value.size());
  out.append(value);
}

uint64_t takeInteger(std::string_view& in) {
  if (in.size() < 8) throw std::out_of_range("read cache");
  uint64_t value = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&value, in.data(), 8);
  } else {
    for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[static_cast<size_t>(i)]);
  }
  in.remove_prefix(8);
  return value;
}

std::string_view takeText(std::string_view& in) {
  const uint64_t length = takeInteger(in);
  if (length > in.size()) throw std::out_of_range("read cache");
  const std::string_view value = in.substr(0, length);
  in.remove_prefix(length);
  return value;
}

// An entry as the section and its log both hold it: its stamp, then its payload.
void putStamped(std::string& out, const FileStamp& stamp, std::string_view payload) {
  putInteger(out, stamp.device);
  putInteger(out, stamp.inode);
  putInteger(out, static_cast<uint64_t>(stamp.size));
  putInteger(out, static_cast<uint64_t>(stamp.modifiedNanoseconds));
  putInteger(out, static_cast<uint64_t>(stamp.changedNanoseconds));
  putText(out, payload);
}

std::string_view takeStamped(std::string_view& in, FileStamp& stamp) {
  stamp.device = takeInteger(in);
  stamp.inode = takeInteger(in);
  stamp.size = static_cast<int64_t>(takeInteger(in));
  stamp.modifiedNanoseconds = static_cast<int64_t>(takeInteger(in));
  stamp.changedNanoseconds = static_cast<int64_t>(takeInteger(in));
  return takeText(in);
}

// The start a section's file and its log share: their magic, the format's version and the section.
void putHead(std::string& out, std::string_view fileMagic, size_t section) {
  out.append(fileMagic);
  putInteger(out, ReadCache::formatVersion);
  putInteger(out, section);
}

// Takes that start from `in`; false when it is another one.
bool takeHead(std::string_view& in, std::string_view fileMagic, size_t section) {
  if (in.substr(0, fileMagic.size()) != fileMagic) return false;
  in.remove_prefix(fileMagic.size());
  return takeInteger(in) == ReadCache::formatVersion && takeInteger(in) == section;
}

}  // namespace

ReadCache::ReadCache(const VaultLayout& layout, const ChecksumProvider& checksum, FileSystem& fileSystem,
                     std::optional<Date> now)
    : layout_(layout),
      checksum_(checksum),
      fileSystem_(fileSystem),
      nowNanoseconds_(static_cast<int64_t>(std::floor((now ? *now : Date::now()).secondsSince1970 * 1e9))) {}

std::filesystem::path ReadCache::location(const VaultLayout& layout, Section section) {
  static constexpr std::string_view names[sectionCount] = {"memos", "revisions", "notes", "refresh",
                                                           "archived-headers", "published-memos"};
  return layout.readCacheURL(names[index(section)]);
}

std::filesystem::path ReadCache::logLocation(const VaultLayout& layout, Section section) {
  std::filesystem::path file = location(layout, section);
  file += "-log";
  return file;
}

ReadCache::Part& ReadCache::part(Section section) {
  Part& part = parts_[index(section)];
  if (part.attempted) return part;
  part.attempted = true;
  if (fileSystem_.kind(layout_.settingsDirectory()) != FileKind::directory) return part;
  try {
    part.file = fileSystem_.readRegularFile(location(layout_, section), maximumFileBytes);
  } catch (const std::exception&) {
    return part;  // none yet, a link, or unreadable: rebuilt
  }
  part.loaded = parse(part, section);
  if (!part.loaded) {
    part.entries.clear();
    part.file.clear();
    // Replaced by the next save even when nothing else changes.
    part.changed = true;
    return part;
  }
  part.baseDigest = part.file.substr(part.file.size() - digestLength);
  part.baseBytes = part.file.size();
  replayLog(part, section);
  return part;
}

bool ReadCache::loadedFromFile(Section section) { return part(section).loaded; }

size_t ReadCache::size(Section section) { return part(section).entries.size(); }

bool ReadCache::parse(Part& part, Section section) {
  const std::string& file = part.file;
  if (file.size() < magic.size() + digestLength) return false;
  const std::string_view body = std::string_view(file).substr(0, file.size() - digestLength);
  // The digest of a large section is worked out beside its decoding, which is thrown away when
  // the digest does not match: the decoding checks every length against what is left, so
  // damaged bytes cost nothing worse than entries that are dropped.
  std::optional<WorkerPool<std::string>> digesting;
  if (body.size() >= parallelDigestBytes) {
    digesting.emplace(1);
    digesting->start([this, body] { return checksum_.sha256(body); });
  }
  const bool decoded = decode(part, section, body);
  const std::string digest = digesting ? std::move(*digesting->next()) : checksum_.sha256(body);
  return decoded && digest == std::string_view(file).substr(body.size());
}

bool ReadCache::decode(Part& part, Section section, std::string_view body) {
  std::string_view in = body;
  try {
    if (!takeHead(in, magic, index(section))) return false;
    const uint64_t count = takeInteger(in);
    if (count > in.size()) return false;
    part.entries.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
      const std::string_view key = takeText(in);
      Entry entry;
      entry.bytes = takeStamped(in, entry.stamp);
      part.entries.insert_or_assign(key, std::move(entry));
    }
  } catch (const std::out_of_range&) {
    return false;
  }
  return in.empty();
}

void ReadCache::replayLog(Part& part, Section section) {
  try {
    part.log = fileSystem_.readRegularFile(logLocation(layout_, section), maximumFileBytes);
  } catch (const std::exception&) {
    return;  // none, a link, or unreadable: the section stands alone
  }
  struct Record {
    std::string_view key;
    bool kept = false;
    Entry entry;
  };
  std::vector<Record> records;
  const auto read = [&]() -> bool {
    const std::string& file = part.log;
    if (file.size() < logMagic.size() + digestLength) return false;
    const std::string_view body = std::string_view(file).substr(0, file.size() - digestLength);
    if (checksum_.sha256(body) != std::string_view(file).substr(body.size())) return false;
    std::string_view in = body;
    try {
      if (!takeHead(in, logMagic, index(section))) return false;
      // Written after another state of the section's file: its records may be older than it.
      if (takeText(in) != part.baseDigest) return false;
      const uint64_t count = takeInteger(in);
      if (count > in.size()) return false;
      records.reserve(count);
      for (uint64_t i = 0; i < count; ++i) {
        Record& record = records.emplace_back();
        record.key = takeText(in);
        record.kept = takeInteger(in) != 0;
        if (!record.kept) continue;
        record.entry.bytes = takeStamped(in, record.entry.stamp);
      }
    } catch (const std::out_of_range&) {
      return false;
    }
    return in.empty();
  };
  if (!read()) {
    part.log.clear();
    return;
  }
  for (Record& record : records) {
    part.logged.insert(record.key);
    if (record.kept) {
      part.entries.insert_or_assign(record.key, std::move(record.entry));
    } else {
      part.entries.erase(record.key);
    }
  }
}

std::optional<std::string> ReadCache::serializeLog(const Part& part, Section section) const {
  size_t length = logMagic.size() + 40 + 2 * digestLength;
  for (std::string_view key : part.logged) {
    const auto found = part.entries.find(key);
    length += key.size() + 16 + (found == part.entries.end() ? 0 : found->second.payload().size() + 48);
  }
  if (length > part.baseBytes / logShare) return std::nullopt;
  std::string out;
  out.reserve(length);
  putHead(out, logMagic, index(section));
  putText(out, part.baseDigest);
  putInteger(out, part.logged.size());
  for (std::string_view key : part.logged) {
    putText(out, key);
    const auto found = part.entries.find(key);
    putInteger(out, found != part.entries.end());
    if (found == part.entries.end()) continue;
    putStamped(out, found->second.stamp, found->second.payload());
  }
  out.append(checksum_.sha256(std::string_view(out)));
  return out;
}

void ReadCache::touch(Part& part, std::string_view key) {
  // A section with no sound file on disk is written whole: a log would have nothing to follow,
  // and the keys of a section built from nothing (every header of a large journal) are not kept
  // twice for it.
  if (!part.baseDigest.empty()) part.logged.insert(key);
}

std::string ReadCache::serialize(const Part& part, Section section) const {
  size_t length = magic.size() + 24 + digestLength;
  for (const auto& [key, entry] : part.entries) length += key.size() + entry.payload().size() + 56;
  std::string out;
  out.reserve(length);
  putHead(out, magic, index(section));
  putInteger(out, part.entries.size());
  for (const auto& [key, entry] : part.entries) {
    putText(out, key);
    putStamped(out, entry.stamp, entry.payload());
  }
  out.append(checksum_.sha256(std::string_view(out)));
  return out;
}

void ReadCache::beginScan(Section section) {
  Part& scanned = part(section);
  scanned.scanning = true;
  for (auto& [key, entry] : scanned.entries) entry.seen = false;
}

bool ReadCache::isQuiet(const FileStamp& stamp) const {
  return stamp.changedNanoseconds < nowNanoseconds_ - quietNanoseconds &&
         stamp.modifiedNanoseconds < nowNanoseconds_ - quietNanoseconds;
}

std::optional<std::string_view> ReadCache::find(Section section, const std::string& key, const FileStamp& stamp) {
  Entries& entries = part(section).entries;
  const auto found = entries.find(key);
  if (found == entries.end()) return std::nullopt;
  // A stamp stored while quiet and seen again unchanged: nothing has written to the file since.
  if (!(found->second.stamp == stamp) || !isQuiet(stamp)) return std::nullopt;
  found->second.seen = true;
  return found->second.payload();
}

std::optional<std::string_view> ReadCache::store(Section section, const std::string& key, const FileStamp& stamp,
                                                 std::string payload) {
  Part& stored = part(section);
  if (!isQuiet(stamp)) {
    const auto found = stored.entries.find(key);
    if (found != stored.entries.end()) {
      touch(stored, found->first);
      stored.entries.erase(found);
      stored.changed = true;
    }
    return std::nullopt;
  }
  auto found = stored.entries.find(key);
  // A new key is kept even when its stamp and payload are those of an empty entry (a blank stamp
  // and no bytes).
  const bool added = found == stored.entries.end();
  if (added) found = stored.entries.try_emplace(stored.kept.keep(key)).first;
  Entry& entry = found->second;
  if (!added && entry.stamp == stamp && entry.payload() == payload) {
    entry.seen = true;
    return entry.payload();
  }
  entry.stamp = stamp;
  entry.bytes = stored.kept.keep(payload);
  entry.seen = true;
  stored.changed = true;
  touch(stored, found->first);
  return entry.payload();
}

std::optional<std::string_view> ReadCache::keyOf(Section section, std::string_view key) {
  const Entries& entries = part(section).entries;
  const auto found = entries.find(key);
  if (found == entries.end()) return std::nullopt;
  return found->first;
}

void ReadCache::save() {
  for (size_t i = 0; i < sectionCount; ++i) save(static_cast<Section>(i));
}

void ReadCache::release(Section section) {
  Part& released = parts_[index(section)];
  if (!released.attempted) return;
  save(section);
  // Not written (a vault whose settings folder the request has yet to make, say): kept for the
  // save at the end of the request rather than lost.
  if (released.changed) return;
  // Moved out and ended rather than assigned an empty part: a string assigned an empty one keeps
  // its own buffer, and the section's loaded bytes stayed held to the end of the request.
  (void)std::exchange(released, Part());
}

void ReadCache::save(Section section) {
  Part& saved = parts_[index(section)];
  if (!saved.attempted) return;
  if (saved.scanning) {
    for (auto item = saved.entries.begin(); item != saved.entries.end();) {
      if (item->second.seen) {
        ++item;
        continue;
      }
      touch(saved, item->first);
      item = saved.entries.erase(item);
      saved.changed = true;
    }
  }
  if (!saved.changed) return;
  const std::filesystem::path file = location(layout_, section);
  const std::filesystem::path logFile = logLocation(layout_, section);
  try {
    // Inside the vault only: a settings folder replaced by a link is left alone, and a vault
    // that has none yet is not given one by a cache.
    if (fileSystem_.kind(layout_.settingsDirectory()) != FileKind::directory) return;
    if (fileSystem_.kind(file) == FileKind::symlink || fileSystem_.kind(logFile) == FileKind::symlink) return;
    // A few changed entries go to the log rather than rewriting every entry of the section.
    std::optional<std::string> log;
    if (!saved.baseDigest.empty()) log = serializeLog(saved, section);
    if (log) {
      fileSystem_.writeAtomicallyWithoutSync(logFile, *log);
    } else {
      // A section written whole is a buffer the size of the section, mapped apart when large:
      // what the request freed before (a pass's decoded headers, say) goes back to the system
      // first, or the buffer comes on top of it.
      if (saved.entries.size() >= trimmedSectionEntries) returnFreedMemory();
      const std::string bytes = serialize(saved, section);
      fileSystem_.writeAtomicallyWithoutSync(file, bytes);
      saved.baseDigest = bytes.substr(bytes.size() - digestLength);
      saved.baseBytes = bytes.size();
      saved.logged.clear();
      // The log followed the file just replaced: it would be ignored from now on.
      if (fileSystem_.kind(logFile) == FileKind::regular) {
        try {
          fileSystem_.remove(logFile);
        } catch (const FileSystemError&) {
        }
      }
    }
    saved.changed = false;
  } catch (const std::exception&) {
    // A cache that cannot be written is rebuilt by a later request.
  }
}

ReadCache::Writer& ReadCache::Writer::integer(int64_t value) {
  putInteger(bytes_, static_cast<uint64_t>(value));
  return *this;
}

ReadCache::Writer& ReadCache::Writer::text(std::string_view value) {
  putText(bytes_, value);
  return *this;
}

ReadCache::Writer& ReadCache::Writer::texts(const std::vector<std::string>& values) {
  putInteger(bytes_, values.size());
  for (const std::string& value : values) putText(bytes_, value);
  return *this;
}

int64_t ReadCache::Reader::integer() { return static_cast<int64_t>(takeInteger(bytes_)); }

std::string ReadCache::Reader::text() { return std::string(takeText(bytes_)); }

std::string_view ReadCache::Reader::textView() { return takeText(bytes_); }

std::vector<std::string> ReadCache::Reader::texts() {
  const uint64_t count = takeInteger(bytes_);
  if (count > bytes_.size() / 8) throw std::out_of_range("read cache");
  std::vector<std::string> values;
  values.reserve(count);
  for (uint64_t i = 0; i < count; ++i) values.emplace_back(takeText(bytes_));
  return values;
}

}  // namespace quorvane
