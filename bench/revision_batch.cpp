// Writing many revisions in a row, as a pass importing notes edited outside does: an edit of each
// of `count` entries written one by one (each made durable on its own: the file and its folder
// synced) against the same edits through one revision batch (staged, then made durable with one
// flush and installed with one more). Wall time, since what differs is the waiting for the disk;
// run it on the disk the vaults live on.
//
// Usage: bench_revision_batch [count=20] [folder=temporary folder]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/linux_checksum.h"
#include "core/journal/store/journal_entry_store.h"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Store {
  explicit Store(const fs::path& root) : layout(root), store(layout, checksum) {}
  VaultLayout layout;
  LinuxChecksum checksum;
  JournalEntryStore store;
};

// `count` entries, each with one revision.
std::vector<std::pair<JournalEntryFile, JournalEntry>> populate(const JournalEntryStore& store, int count) {
  std::vector<std::pair<JournalEntryFile, JournalEntry>> heads;
  for (int i = 0; i < count; ++i) {
    const JournalEntry entry(Uuid::random(), Date{1.6e9 + i}, "Entrée " + std::to_string(i) + "\n\nDu texte.\n");
    heads.emplace_back(store.write(entry), entry);
  }
  return heads;
}

JournalEntry edited(const std::pair<JournalEntryFile, JournalEntry>& head, int round) {
  const JournalEntry& old = head.second;
  return JournalEntry(old.id, old.createdAt, old.text + "Modifiée " + std::to_string(round) + ".\n", old,
                      {Date{1.7e9 + round}, std::vector{head.first.filename()}, std::nullopt});
}

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const fs::path parent = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  const fs::path root = parent / ("quorvane-bench-revision-batch-" + std::to_string(::getpid()));
  fs::remove_all(root);
  Store one(root / "one"), batched(root / "batched");
  auto oneHeads = populate(one.store, count);
  auto batchHeads = populate(batched.store, count);
  double alone = 1e9, together = 1e9;
  // Alternated rounds, the best of each, so that both meet the same load of a busy machine.
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    for (auto& head : oneHeads) {
      JournalEntry entry = edited(head, round);
      head.first = one.store.write(entry, head.first, head.second);
      head.second = std::move(entry);
    }
    alone = std::min(alone, seconds(start));

    start = Clock::now();
    {
      JournalEntryStore::RevisionBatch batch(batched.store);
      std::vector<JournalEntry> entries;
      std::vector<JournalEntryFile> files;
      for (const auto& head : batchHeads) {
        entries.push_back(edited(head, round));
        files.push_back(batch.write(entries.back(), head.first, head.second));
      }
      batch.commit();
      for (size_t i = 0; i < batchHeads.size(); ++i) batchHeads[i] = {files[i], std::move(entries[i])};
    }
    together = std::min(together, seconds(start));
  }
  std::printf("%d revisions: one by one %.1f ms (%.2f ms each), in one batch %.1f ms (%.2f ms each): %.2f x faster\n",
              count, alone * 1e3, alone * 1e3 / count, together * 1e3, together * 1e3 / count, alone / together);
  fs::remove_all(root);
  return 0;
}
