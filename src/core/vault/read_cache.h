// ReadCache: what was decoded from the vault's files (listing rows, whose memo rows also give the
// open-journal refresh its memos' audio paths, revision headers, note digests, the revision
// headers the open-journal archive indexes, the inputs of the last open-journal refresh after
// which another would find nothing to do, and the note paths it worked out, and the memos' audio
// paths that refresh published from, which only a save of one entry reads), kept in the settings
// folder, one file per section, so that a request reads, hashes and decodes
// only the files that changed since the last one. A section's file is read only when the section
// is first used, and written only when it changed: a save that refreshes one note rewrites the
// notes' file, not the listing's. It is never needed for correctness: a cache that is
// missing, damaged, of another version or from another machine is ignored and rebuilt.
//
// Every entry is keyed by the file's path and its stamp (device, inode, size, modification and
// change times in nanoseconds). Any write, truncation, rename over, mode change or replacement by
// another file changes the stamp, because no call can set a file's change time back; the entry
// then no longer matches. A stamp whose change time is within the last two seconds of the cache's
// load is never stored: a file changed twice within one tick of the file system's clock could keep
// its stamp while its content changes, so such files are read again until they have been quiet
// for a while.
//
// A section that changed in a few entries is not rewritten whole: those entries (or the news that
// they were dropped) go to a second, smaller file beside it, the section's log, which names the
// section's file it follows by that file's digest and is replayed over it when the section is
// read. Once the log would hold more than an eighth of the section's bytes, the section is
// written whole again and the log removed. A log that names another file, or is damaged, is
// ignored: every entry stands for its stamp alone, so the section without it is still sound.
//
// The cache is made before the files it covers are read: a stamp that is quiet against that moment
// (whether taken before or after the read) says nothing wrote to the file during the request, so
// the bytes read are the ones it stands for. The file is written atomically, only when an
// entry was added, changed or dropped, and never through a symbolic link. Requests hold the vault
// lock, so one process at a time reads and writes it. Each section keeps its own entries: two
// threads may each use a section of their own at the same moment, but a section is used by one
// thread at a time, and save() only once no other thread uses the cache.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/common/checksum.h"
#include "core/common/date.h"
#include "core/common/file_system.h"
#include "core/common/text_blocks.h"
#include "core/vault/vault_layout.h"

namespace quorvane {

class ReadCache {
 public:
  enum class Section { memos, revisions, notes, refresh, archivedHeaders, publishedMemos };
  static constexpr uint32_t formatVersion = 2;
  // A cache larger than this is not read (it is rebuilt smaller).
  static constexpr int64_t maximumFileBytes = 1'073'741'824;
  // How long a file must have been left alone before its stamp is trusted.
  static constexpr int64_t quietNanoseconds = 2'000'000'000;

  // The cache of the vault; each section's file is read when the section is first used, and
  // anything wrong with it gives an empty section. `now` is the moment the stamps are judged
  // against (the current time by default): make the cache before reading any file it covers.
  ReadCache(const VaultLayout& layout, const ChecksumProvider& checksum, FileSystem& fileSystem = localFileSystem(),
            std::optional<Date> now = std::nullopt);
  ReadCache(const ReadCache&) = delete;
  ReadCache& operator=(const ReadCache&) = delete;

  // Entries of the section that are neither found nor stored after this call are dropped when
  // the cache is saved: the caller is about to look at every file the section covers.
  void beginScan(Section section);

  // The payload stored under `key` with exactly this stamp; the view lasts as long as the cache
  // or until the same key is stored again.
  std::optional<std::string_view> find(Section section, const std::string& key, const FileStamp& stamp);

  // Keeps `payload` for `key` under `stamp`, unless the stamp is too recent to be trusted (then
  // any older entry of the key is dropped too). The payload as kept, viewed as `find` views it;
  // nothing when it was not kept.
  std::optional<std::string_view> store(Section section, const std::string& key, const FileStamp& stamp,
                                        std::string payload);

  // The cache's own copy of `key`, lasting as long as the cache, for a caller that keeps rows
  // named by their key; nothing when the section holds no entry for it.
  std::optional<std::string_view> keyOf(Section section, std::string_view key);

  // Whether a stamp is old enough to be kept.
  bool isQuiet(const FileStamp& stamp) const;

  // Writes the cache when anything changed, into an existing settings folder (never created
  // here, never through a link). Never fails: a cache that cannot be written is simply not there
  // next time.
  void save();

  // Writes the section as save() does when it changed, then lets go of everything it holds, so
  // that a request done with a section early does not carry it through the rest of its work.
  // Every view of its payloads and keys ends here; a later use reads its files again. A section
  // that could not be written is kept as it is, for save(). Only while no other thread uses the
  // section.
  void release(Section section);

  // Where a section is kept, and where its log is.
  static std::filesystem::path location(const VaultLayout& layout, Section section);
  static std::filesystem::path logLocation(const VaultLayout& layout, Section section);

  // Whether the section's file was usable, and how many entries it holds (for tests).
  bool loadedFromFile(Section section);
  size_t size(Section section);

  // Payload fields: integers as 8 little-endian bytes, strings length-prefixed.
  class Writer {
   public:
    Writer& integer(int64_t value);
    Writer& text(std::string_view value);
    Writer& texts(const std::vector<std::string>& values);
    // What was written; the writer is left empty, ready for more.
    std::string take() {
      std::string out = std::move(bytes_);
      bytes_.clear();
      return out;
    }
    size_t size() const { return bytes_.size(); }

   private:
    std::string bytes_;
  };
  // Reading fails with std::out_of_range when the payload is shorter than what is asked for.
  class Reader {
   public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    int64_t integer();
    std::string text();
    // The text where it lies in the payload, for a caller that keeps the payload.
    std::string_view textView();
    std::vector<std::string> texts();
    // What is left to read.
    std::string_view remaining() const { return bytes_; }
    bool atEnd() const { return bytes_.empty(); }

   private:
    std::string_view bytes_;
  };

 private:
  struct Entry {
    FileStamp stamp;
    std::string_view bytes;  // inside the section's loaded bytes, or its `Part::kept` once stored
    bool seen = false;
    std::string_view payload() const { return bytes; }
  };
  // Keys view the loaded bytes, or `Part::kept` for those stored since: a key of its own for each
  // of tens of thousands of entries was a tenth of a listing's memory.
  using Entries = std::unordered_map<std::string_view, Entry>;


  static constexpr size_t sectionCount = 6;
  static size_t index(Section section) { return static_cast<size_t>(section); }

  struct Part {
    std::string file;  // the bytes loaded, which `loaded` views and keys point into
    std::string log;   // the log's bytes loaded, viewed in the same way
    // Keys first stored by this process, and every payload it stored: a string of its own for
    // each kept the capacity its encoder had grown to, up to twice its bytes, and tens of
    // megabytes more than their bytes for the headers of a journal of fifty thousand entries.
    TextBlocks kept;
    Entries entries;
    // The keys the log holds, or will hold once saved: those it was loaded with and those
    // stored or dropped since. Views of the same storage as the entries' keys, which outlives
    // the entries themselves.
    std::unordered_set<std::string_view> logged;
    std::string baseDigest;  // of the section's file on disk, when there is a sound one
    size_t baseBytes = 0;    // its size
    bool attempted = false;
    bool loaded = false;
    bool scanning = false;
    bool changed = false;
  };

  Part& part(Section section);
  // Writes one section when it changed; never fails.
  void save(Section section);
  bool parse(Part& part, Section section);
  // The entries of a section's file without its digest; false when they are not well formed.
  bool decode(Part& part, Section section, std::string_view body);
  // Replays the log over the entries just parsed; a log that does not follow them changes nothing.
  void replayLog(Part& part, Section section);
  std::string serialize(const Part& part, Section section) const;
  // The log of every key in `logged`; nothing when it would be too large to be worth keeping
  // apart from the section.
  std::optional<std::string> serializeLog(const Part& part, Section section) const;
  // Notes that `key` was stored or dropped since the section was read or last written whole.
  static void touch(Part& part, std::string_view key);

  VaultLayout layout_;
  const ChecksumProvider& checksum_;
  FileSystem& fileSystem_;
  int64_t nowNanoseconds_;
  Part parts_[sectionCount];
};

}  // namespace quorvane
