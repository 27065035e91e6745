// Listing a large journal: a generated store of many entries with three revisions each, some
// with media payloads, scanned (loadArchive), reduced to its heads (currentFiles) and read for a
// list without media (readListing). Measured against the floor of reading every revision file
// once and hashing the heads (cat and sha256sum of the same files, in the same run), and with the
// peak memory of the listing beside the payloads' total size: a listing must not read payloads.
//
// Usage: bench_journal_store [entries=10000]
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bridge/linux_checksum.h"
#include "core/journal/store/journal_entry_store.h"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t photoBytes = 512 * 1024;

std::string jpeg(size_t bytes, unsigned seed) {
  std::string data(bytes, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : data) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  data[0] = '\xFF';
  data[1] = '\xD8';
  data[bytes - 2] = '\xFF';
  data[bytes - 1] = '\xD9';
  return data;
}

std::string markdown(int entry, int revision) {
  std::string text = "# Entrée " + std::to_string(entry) + "\n\n";
  for (int i = 0; i < 12; ++i) {
    text += "Révision " + std::to_string(revision) + ", paragraphe " + std::to_string(i) +
            " : quelques mots sur la journée, une liste de choses faites et à faire.\n";
  }
  return text;
}

JournalDocument documentFor(int entry, const Uuid& folder) {
  switch (entry % 3) {
    case 0: return JournalDocument{JournalDocument::Kind::journal, {}, std::nullopt};
    case 1: return JournalDocument{JournalDocument::Kind::page, {folder}, std::nullopt};
    default: return JournalDocument{JournalDocument::Kind::page, {}, std::nullopt};
  }
}

void writeRaw(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Builds the store with the store's own stored form, writing revision files without the
// per-file fsync of a real write, so that generating thirty thousand files stays quick.
void generate(const JournalEntryStore& store, const ChecksumProvider& checksum, int entries, int withMedia) {
  const Uuid folder = Uuid::random();
  for (int e = 0; e < entries; ++e) {
    const Uuid id = Uuid::random();
    const Date created{1'700'000'000.0 + e};
    std::optional<std::string> photo;
    if (e % (entries / withMedia) == 0) photo = jpeg(photoBytes, static_cast<unsigned>(e));
    std::optional<JournalMediaReference> reuse;
    std::vector<std::string> previous;
    for (int r = 0; r < 3; ++r) {
      JournalEntry revision(id, created, markdown(e, r),
                            {.photo = photo, .document = documentFor(e, folder)},
                            {.updatedAt = r ? std::optional(Date{created.secondsSince1970 + r}) : std::nullopt,
                             .supersedes = r ? std::optional(previous) : std::nullopt});
      const std::string bytes = store.storedBytes(revision, reuse);
      if (photo && !reuse) reuse = store.decodeRecord(bytes, JournalEntryFile(JournalEntryFile::filename(id, checksum.sha256(std::string_view(bytes))), "")).media;
      const JournalEntryFile file(JournalEntryFile::filename(id, checksum.sha256(std::string_view(bytes))),
                                  JournalStoreLayout::revisionDirectory(revision));
      writeRaw(store.layout().locate(file.relativePath()), bytes);
      previous = {file.filename()};
    }
  }
}

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

double timeCommand(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return seconds(start);
}

int64_t folderBytes(const fs::path& folder) {
  int64_t total = 0;
  if (!fs::exists(folder)) return 0;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) total += static_cast<int64_t>(item.file_size());
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 10'000;
  const int withMedia = std::max(1, entries / 20);
  char pattern[] = "/tmp/quorvane-bench-journal-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  LinuxChecksum checksum;
  const VaultLayout vault(root / "vault");
  fs::create_directories(vault.root());
  const JournalEntryStore store(vault, checksum);

  // Generated in a child, so that the parent's peak memory is the listing's alone.
  const auto generation = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    generate(store, checksum, entries, withMedia);
    _exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  std::printf("generated %d entries × 3 revisions (%d with a %zu KiB photo) in %.1f s\n", entries, withMedia,
              photoBytes / 1024, seconds(generation));

  // The lists of files for the floor, made outside any timing.
  const auto contents = store.loadArchive();
  const auto heads = store.currentFiles(contents.files);
  {
    std::ofstream all(root / "all.txt"), head(root / "heads.txt");
    for (const auto& file : contents.files) all << store.layout().locate(file.relativePath()).string() << '\n';
    for (const auto& file : heads) head << store.layout().locate(file.relativePath()).string() << '\n';
  }
  const std::string cat = "xargs -a " + (root / "all.txt").string() + " cat > /dev/null";
  const std::string hash = "xargs -a " + (root / "heads.txt").string() + " sha256sum > /dev/null";
  timeCommand(cat);  // warm the page cache for both sides alike

  double best = 1e9, floor = 1e9;
  size_t listed = 0;
  for (int round = 0; round < 3; ++round) {
    floor = std::min(floor, timeCommand(cat) + timeCommand(hash));
    const auto start = Clock::now();
    const auto scanned = store.loadArchive();
    const auto current = store.currentFiles(scanned.files);
    listed = 0;
    for (const auto& file : current) listed += store.readListing(file, false).entry.text.size() > 0;
    best = std::min(best, seconds(start));
  }

  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  const double peakMiB = static_cast<double>(usage.ru_maxrss) / 1024;
  const double payloadMiB = static_cast<double>(folderBytes(store.layout().mediaDirectory())) / (1024 * 1024);
  const double revisionMiB = static_cast<double>(folderBytes(store.directory()) - folderBytes(store.layout().mediaDirectory())) / (1024 * 1024);

  std::printf("revisions %zu, heads %zu, listed %zu\n", contents.files.size(), heads.size(), listed);
  std::printf("loadArchive + currentFiles + readListing (no media): %.3f s\n", best);
  std::printf("floor (cat of every revision + sha256sum of the heads): %.3f s\n", floor);
  std::printf("ratio: %.2f (goal: at most 2)\n", best / floor);
  std::printf("peak memory %.1f MiB; revision files %.1f MiB; payloads %.1f MiB\n", peakMiB, revisionMiB, payloadMiB);
  fs::remove_all(root);
  return 0;
}
