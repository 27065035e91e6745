// "folder-sync" through the executable, as a front end calls it, on a vault of 2,000 memos and
// 5,000 journal entries: a first run fills the folder, then an unchanged run is timed beside the
// floor of reading every file of the folder once and taking its SHA-256 (sha256sum), which is
// the least a run that trusted nothing it remembered would do. The unchanged run is checked to
// change no file in the vault or the folder.
//
// Usage: bench_folder_sync_action [memos=2000] [entries=5000]   (KEEP=1 keeps the files)
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench_vault.h"
#include "bridge/linux_checksum.h"
#include "core/journal/store/journal_entry_store.h"
#include "core/memos/file_system_memo_store.h"
#include "core/vault/vault_settings.h"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The journal written in the store's own stored form, without the per-file fsync of a real
// write, so that generating it stays quick.
void generateEntries(const JournalEntryStore& store, const ChecksumProvider& checksum, int entries) {
  for (int e = 0; e < entries; ++e) {
    const Uuid id = Uuid::random();
    const Date created{1'700'000'000.0 + e * 60.0};
    std::string text = "# Entrée " + std::to_string(e) + "\n\nQuelques mots sur la journée.\n";
    const JournalEntry revision(id, created, text, {});
    const std::string bytes = store.storedBytes(revision, std::nullopt);
    const JournalEntryFile file(JournalEntryFile::filename(id, checksum.sha256(std::string_view(bytes))),
                                JournalStoreLayout::revisionDirectory(revision));
    bench::writeRaw(store.layout().locate(file.relativePath()), bytes);
  }
}

int request(const fs::path& vault, const std::string& body) {
  const std::string command = "printf '%s' '" + body + "' | '" QV_BRIDGE_EXECUTABLE "' '" + vault.string() +
                              "' bench > /dev/null";
  return std::system(command.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int memos = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int entries = argc > 2 ? std::atoi(argv[2]) : 5000;
  char pattern[] = "/tmp/bench-folder-sync-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  const VaultLayout layout(root / "vault");
  fs::create_directories(layout.root());
  VaultSettingsStore(layout).save(VaultSettings{2, "01JP9E0Y3W0123456789ABCDEF", Date::now()});
  FileSystemMemoStore store(layout);
  LinuxChecksum checksum;
  bench::ingestGeneratedMemos(store, checksum, root / "recording", memos);
  generateEntries(JournalEntryStore(layout, checksum), checksum, entries);

  const fs::path folder = root / "Partage";
  const std::string body = R"({"action":"network","network":{"action":"folder-sync","folder":")" + folder.string() +
                           R"(","storage":")" + (root / "storage").string() + R"("}})";
  auto start = Clock::now();
  if (request(layout.root(), body) != 0) std::fprintf(stderr, "the first run failed\n");
  const double firstTime = bench::secondsSince(start);
  if (request(layout.root(), body) != 0) std::fprintf(stderr, "the settling run failed\n");

  const auto vaultBefore = bench::filePicture(layout.root());
  const auto folderBefore = bench::filePicture(folder);
  start = Clock::now();
  if (request(layout.root(), body) != 0) std::fprintf(stderr, "the unchanged run failed\n");
  const double quietTime = bench::secondsSince(start);
  const bool untouched = bench::filePicture(layout.root()) == vaultBefore && bench::filePicture(folder) == folderBefore;
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) files += entry.is_regular_file();

  const double floor =
      bench::timedCommand("find '" + folder.string() + "' -type f -print0 | xargs -0 sha256sum > /dev/null");
  std::printf("vault: %d memos, %d journal entries; folder: %zu files\n", memos, entries, files);
  std::printf("first folder-sync: %.2f s\n", firstTime);
  std::printf("unchanged folder-sync: %.3f s (%s)\n", quietTime, untouched ? "no file changed" : "FILES CHANGED");
  std::printf("floor (read and SHA-256 of every file of the folder): %.3f s\n", floor);
  std::printf("ratio: %.2f (goal: at most 2)\n", quietTime / floor);
  if (!std::getenv("KEEP")) fs::remove_all(root); else std::printf("kept %s\n", root.c_str());
  return 0;
}
