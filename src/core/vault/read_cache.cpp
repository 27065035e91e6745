#include "core/vault/read_cache.h"

#include <cmath>
#include <stdexcept>

namespace quorvane {
namespace {

// "QVRCACHE", the version, the sections; then the SHA-256 of everything before it, in hex. A
// damaged or truncated file fails the digest; the digest is over a few megabytes at most, a few
// milliseconds, and the checksum provider is already at hand in every caller.
constexpr std::string_view magic = "QVRCACHE";
constexpr size_t digestLength = 64;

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
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[static_cast<size_t>(i)]);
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

}  // namespace

ReadCache::ReadCache(const VaultLayout& layout, const ChecksumProvider& checksum, FileSystem& fileSystem,
                     std::optional<Date> now)
    : location_(layout.readCacheURL()),
      folder_(layout.settingsDirectory()),
      checksum_(checksum),
      fileSystem_(fileSystem),
      nowNanoseconds_(static_cast<int64_t>(std::floor((now ? *now : Date::now()).secondsSince1970 * 1e9))) {
  if (fileSystem_.kind(folder_) != FileKind::directory) return;
  try {
    file_ = fileSystem_.readRegularFile(location_, maximumFileBytes);
  } catch (const std::exception&) {
    return;  // none yet, a link, or unreadable: rebuilt
  }
  loaded_ = parse();
  if (!loaded_) {
    for (Entries& entries : sections_) entries.clear();
    file_.clear();
    // Replaced by the next save even when nothing else changes.
    changed_ = true;
  }
}

bool ReadCache::parse() {
  if (file_.size() < magic.size() + digestLength) return false;
  const std::string_view body = std::string_view(file_).substr(0, file_.size() - digestLength);
  if (checksum_.sha256(body) != std::string_view(file_).substr(body.size())) return false;
  std::string_view in = body;
  if (in.substr(0, magic.size()) != magic) return false;
  in.remove_prefix(magic.size());
  try {
    if (takeInteger(in) != formatVersion) return false;
    const uint64_t sections = takeInteger(in);
    if (sections != sectionCount) return false;
    for (Entries& entries : sections_) {
      const uint64_t count = takeInteger(in);
      if (count > in.size()) return false;
      entries.reserve(count);
      for (uint64_t i = 0; i < count; ++i) {
        std::string key(takeText(in));
        Entry entry;
        entry.stamp.device = takeInteger(in);
        entry.stamp.inode = takeInteger(in);
        entry.stamp.size = static_cast<int64_t>(takeInteger(in));
        entry.stamp.modifiedNanoseconds = static_cast<int64_t>(takeInteger(in));
        entry.stamp.changedNanoseconds = static_cast<int64_t>(takeInteger(in));
        entry.loaded = takeText(in);
        entries.insert_or_assign(std::move(key), entry);
      }
    }
  } catch (const std::out_of_range&) {
    return false;
  }
  return in.empty();
}

std::string ReadCache::serialize() const {
  size_t length = magic.size() + 32 + digestLength;
  for (const Entries& entries : sections_) {
    for (const auto& [key, entry] : entries) length += key.size() + entry.payload().size() + 64;
  }
  std::string out;
  out.reserve(length);
  out.append(magic);
  putInteger(out, formatVersion);
  putInteger(out, sectionCount);
  for (const Entries& entries : sections_) {
    putInteger(out, entries.size());
    for (const auto& [key, entry] : entries) {
      putText(out, key);
      putInteger(out, entry.stamp.device);
      putInteger(out, entry.stamp.inode);
      putInteger(out, static_cast<uint64_t>(entry.stamp.size));
      putInteger(out, static_cast<uint64_t>(entry.stamp.modifiedNanoseconds));
      putInteger(out, static_cast<uint64_t>(entry.stamp.changedNanoseconds));
      putText(out, entry.payload());
    }
  }
  out.append(checksum_.sha256(std::string_view(out)));
  return out;
}

void ReadCache::beginScan(Section section) {
  scanning_[index(section)] = true;
  for (auto& [key, entry] : sections_[index(section)]) entry.seen = false;
}

bool ReadCache::isQuiet(const FileStamp& stamp) const {
  return stamp.changedNanoseconds < nowNanoseconds_ - quietNanoseconds &&
         stamp.modifiedNanoseconds < nowNanoseconds_ - quietNanoseconds;
}

std::optional<std::string_view> ReadCache::find(Section section, const std::string& key, const FileStamp& stamp) {
  Entries& entries = sections_[index(section)];
  const auto found = entries.find(key);
  if (found == entries.end()) return std::nullopt;
  // A stamp stored while quiet and seen again unchanged: nothing has written to the file since.
  if (!(found->second.stamp == stamp) || !isQuiet(stamp)) return std::nullopt;
  found->second.seen = true;
  return found->second.payload();
}

void ReadCache::store(Section section, const std::string& key, const FileStamp& stamp, std::string payload) {
  Entries& entries = sections_[index(section)];
  if (!isQuiet(stamp)) {
    if (entries.erase(key) > 0) changed_ = true;
    return;
  }
  Entry& entry = entries[key];
  if (entry.stamp == stamp && entry.payload() == payload) {
    entry.seen = true;
    return;
  }
  entry.stamp = stamp;
  entry.stored = std::move(payload);
  entry.seen = true;
  changed_ = true;
}

void ReadCache::save() {
  for (size_t i = 0; i < sectionCount; ++i) {
    if (!scanning_[i]) continue;
    changed_ |= std::erase_if(sections_[i], [](const auto& item) { return !item.second.seen; }) > 0;
  }
  if (!changed_) return;
  try {
    // Inside the vault only: a settings folder replaced by a link is left alone.
    if (fileSystem_.kind(folder_) == FileKind::none) fileSystem_.createDirectories(folder_);
    if (fileSystem_.kind(folder_) != FileKind::directory) return;
    if (fileSystem_.kind(location_) == FileKind::symlink) return;
    fileSystem_.writeAtomically(location_, serialize());
    changed_ = false;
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

std::vector<std::string> ReadCache::Reader::texts() {
  const uint64_t count = takeInteger(bytes_);
  if (count > bytes_.size() / 8) throw std::out_of_range("read cache");
  std::vector<std::string> values;
  values.reserve(count);
  for (uint64_t i = 0; i < count; ++i) values.emplace_back(takeText(bytes_));
  return values;
}

}  // namespace quorvane
