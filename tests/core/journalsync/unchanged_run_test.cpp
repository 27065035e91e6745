// A run that finds every note known by its ETag and published as recorded builds no archive of
// the store. Whatever changed behind the device's back, a run that may take that path must end
// exactly where a run on a copy of the same vault and folder ends without any read cache and
// with the archive built.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "journal_sync_fixture.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Digests, identifiers, dates and ETags differ between two runs made at different moments (an
// import dates its revision, and the revision's name carries its digest); every other byte must
// be the same.
std::string withoutHex(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t end = i;
    while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end - i >= 2) {
      out += '#';
      i = end;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// By name without its digits, each name with the bytes of every file it stands for: files whose
// names differ only by a digest or an identifier (revisions, notes of the same day) are all kept,
// whatever order the folder lists them in.
using Files = std::map<std::string, std::multiset<std::string>>;

Files filesUnder(const fs::path& root, const std::function<bool(const std::string&)>& skip) {
  Files out;
  if (!fs::exists(root)) return out;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    const std::string relative = fs::relative(item.path(), root).string();
    if (skip(relative)) continue;
    out[withoutHex(relative)].insert(withoutHex(readFile(item.path())));
  }
  return out;
}

// What a run leaves: the vault's files (its caches and states aside), the folder's, the journal
// part of the sync state, and what the run reported.
struct Picture {
  Files vault;
  Files folder;
  std::vector<std::string> journalEntries;
  std::map<std::string, std::string> notes;
  std::vector<std::string> assets;
  int64_t uploaded = 0;
  int64_t downloaded = 0;
  std::vector<std::string> anomalies;
  friend bool operator==(const Picture&, const Picture&) = default;
};

Picture pictureOf(JournalDevice& device, const fs::path& shared, const SyncOutcome& outcome) {
  Picture picture;
  picture.vault = filesUnder(device.root(), [](const std::string& path) { return path.starts_with(".quorvane/"); });
  picture.folder = filesUnder(shared, [](const std::string&) { return false; });
  const VaultSyncState state = device.state();
  for (const auto& [path, etag] : state.journalEntries) picture.journalEntries.push_back(withoutHex(path));
  for (const auto& [path, note] : state.openJournalNotes)
    picture.notes[path] = std::string(note.etag ? "etag " : "none ") + withoutHex(note.publication.revision) + " " +
                          withoutHex(note.publication.digest);
  for (const auto& [path, etag] : state.openJournalAssets) picture.assets.push_back(path);
  picture.uploaded = outcome.uploadedJournalEntries;
  picture.downloaded = outcome.downloadedJournalEntries;
  for (const SyncAnomaly& anomaly : outcome.anomalies) picture.anomalies.push_back(anomaly.description());
  std::sort(picture.anomalies.begin(), picture.anomalies.end());
  return picture;
}

std::string describe(const Picture& picture) {
  std::string out;
  for (const auto& [path, contents] : picture.vault)
    out += "vault " + path + " ×" + std::to_string(contents.size()) + "\n";
  for (const auto& [path, contents] : picture.folder)
    out += "folder " + path + " ×" + std::to_string(contents.size()) + "\n";
  for (const auto& [path, note] : picture.notes) out += "note " + path + ": " + note + "\n";
  out += "uploaded " + std::to_string(picture.uploaded) + ", downloaded " + std::to_string(picture.downloaded) + "\n";
  for (const std::string& anomaly : picture.anomalies) out += "anomaly " + anomaly + "\n";
  return out;
}

fs::path firstFileUnder(const fs::path& root, std::string_view extension) {
  std::vector<fs::path> found;
  for (const auto& item : fs::recursive_directory_iterator(root))
    if (item.is_regular_file() && item.path().extension() == extension) found.push_back(item.path());
  std::sort(found.begin(), found.end());
  return found.empty() ? fs::path() : found.front();
}

// The same bytes, or `bytes`, written beside the file and renamed over it: another file.
void replaceFile(const fs::path& file, std::optional<std::string> bytes = std::nullopt) {
  const fs::path beside = file.parent_path() / ".replacing";
  writeFile(beside, bytes ? *bytes : readFile(file));
  fs::rename(beside, file);
}

TEST(UnchangedNotesExchange, ARunThatMayBuildNoArchiveEndsAsARunWithoutAnyCache) {
  const struct {
    const char* change;
    // Given the device's folder, the shared folder; applied before the run.
    std::function<void(const fs::path& device, const fs::path& shared)> apply;
  } cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}},
      {"a note edited in the vault, its size and time kept",
       [](const fs::path& device, const fs::path&) {
         rewriteBehindItsStamp(firstFileUnder(device / "vault" / "Journal", ".md"), "Olympe", "Uranie");
       }},
      {"a note edited in the folder, its size and time kept",
       [](const fs::path&, const fs::path& shared) {
         rewriteBehindItsStamp(firstFileUnder(shared / "Journal", ".md"), "Olympe", "Uranie");
       }},
      {"a note in the folder replaced by another file",
       [](const fs::path&, const fs::path& shared) {
         const fs::path note = firstFileUnder(shared / "Journal", ".md");
         std::string bytes = readFile(note);
         bytes += "\nUne ligne venue d\u2019ailleurs.\n";
         replaceFile(note, bytes);
       }},
      {"a note deleted from the folder",
       [](const fs::path&, const fs::path& shared) { fs::remove(firstFileUnder(shared / "Journal", ".md")); }},
      {"a note deleted from the vault",
       [](const fs::path& device, const fs::path&) {
         fs::remove(firstFileUnder(device / "vault" / "Journal", ".md"));
       }},
      {"a revision damaged in place, its size and time kept",
       [](const fs::path& device, const fs::path&) {
         fs::path damaged;
         for (const auto& item : fs::recursive_directory_iterator(device / "vault" / "entries"))
           if (item.is_regular_file() && item.path().extension() == ".entry" &&
               readFile(item.path()).find("Olympe") != std::string::npos)
             damaged = item.path();
         ASSERT_FALSE(damaged.empty());
         rewriteBehindItsStamp(damaged, "Olympe", "Uranie");
       }},
      {"the sync state rewritten as it was",
       [](const fs::path& device, const fs::path&) { replaceFile(device / "state" / "sync.json"); }},
      {"the published state rewritten as it was",
       [](const fs::path& device, const fs::path&) {
         replaceFile(device / "vault" / ".quorvane" / "open-journal.json");
       }},
  };
  TempDir dir;
  LinuxChecksum checksum;
  PlainFolderAccess access;
  const auto base = [&](size_t index, const char* copy) { return dir / (std::to_string(index) + copy); };
  // One vault and folder for each case, all made first: files written in the last two seconds
  // are never trusted by their stamps, so the runs after one wait keep what they read in the
  // read cache, and the run of each case can rely on it.
  for (size_t index = 0; index < std::size(cases); ++index) {
    fs::create_directories(base(index, "cached") / "Shared");
    FolderGateway gateway(base(index, "cached") / "Shared", checksum, access);
    JournalDevice device(base(index, "cached"), "laptop", gateway);
    device.store().create(Uuid::random(), "Olympe", std::nullopt, dateFromUTC(2026, 3, 1, 8, 0, 0));
    device.store().create(Uuid::random(), "Rivage", std::nullopt, dateFromUTC(2026, 3, 2, 8, 0, 0));
    device.store().create(Uuid::random(), "Tilleul", std::nullopt, dateFromUTC(2026, 3, 3, 8, 0, 0));
    ASSERT_TRUE(device.sync().isClean());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  for (size_t index = 0; index < std::size(cases); ++index) {
    FolderGateway gateway(base(index, "cached") / "Shared", checksum, access);
    JournalDevice device(base(index, "cached"), "laptop", gateway);
    ASSERT_TRUE(device.sync().isClean());
    ASSERT_TRUE(device.sync().isClean());
    ASSERT_TRUE(fs::exists(ReadCache::location(device.layout(), ReadCache::Section::archivedHeaders)));
  }

  for (size_t index = 0; index < std::size(cases); ++index) {
    SCOPED_TRACE(cases[index].change);
    const fs::path cached = base(index, "cached");
    cases[index].apply(cached / "laptop", cached / "Shared");
    // The same vault and folder, times kept, every read cache gone.
    const fs::path plain = base(index, "plain");
    ASSERT_EQ(std::system(("cp -a '" + cached.string() + "' '" + plain.string() + "'").c_str()), 0);
    for (const auto& item : fs::directory_iterator(plain / "laptop" / "vault" / ".quorvane"))
      if (item.path().filename().string().starts_with("read-cache-")) fs::remove(item.path());

    const auto runOn = [&](const fs::path& at, bool archiveAlways) {
      FolderGateway gateway(at / "Shared", checksum, access);
      JournalDevice device(at, "laptop", gateway);
      device.phase().buildArchiveAlways(archiveAlways);
      const SyncOutcome outcome = device.sync();
      return pictureOf(device, at / "Shared", outcome);
    };
    const Picture withCache = runOn(cached, false);
    const Picture withoutCache = runOn(plain, true);
    EXPECT_EQ(withCache, withoutCache) << "with the cache:\n"
                                       << describe(withCache) << "without:\n"
                                       << describe(withoutCache);
    EXPECT_FALSE(withCache.notes.empty());
  }
}

}  // namespace
}  // namespace quorvane
