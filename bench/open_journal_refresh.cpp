// The open-journal refresh on vaults of 1,000, 10,000 and 50,000 published entries beside as many
// memos (one entry in ten links to one): the first publication against the same work with every
// sync left out, then a refresh with nothing changed, one after an outside edit of one note, and
// one after a save in the application, each against the floor of reading every note file once in
// the same run. Each size runs in its own process, whose peak memory is printed. Refreshes use
// the vault's read cache and take memos from its rows as requests do; "no cache" removes every
// cache file first. The whole-process figures of the same rows are in bench_vault_actions.
//
// Usage: bench_open_journal_refresh [entries...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_vault.h"
#include "bridge/linux_checksum.h"
#include "bridge/listing_cache.h"
#include "core/memos/memo_metadata_coder.h"
#include "core/memos/memo_metadata_factory.h"
#include "core/journal/journal_entry.h"
#include "core/openjournal/open_journal.h"

using namespace quorvane;

namespace {

// The floor of a first publication: the same files written and renamed, nothing synced.
class UnsyncedFileSystem : public FileSystem {
 public:
  void writeAtomically(const std::filesystem::path& path, std::string_view bytes) override {
    const std::filesystem::path temporary = path.parent_path() / ("." + path.filename().string() + ".tmp");
    std::ofstream(temporary, std::ios::binary) << bytes;
    rename(temporary, path);
  }
  void syncDirectory(const std::filesystem::path&) override {}
  void syncFiles(const std::vector<std::string_view>&) override {}
};

void runSize(int count) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("quorvane-bench-open-journal-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  const LinuxChecksum checksum;
  const VaultLayout layout(root);
  JournalEntryStore store(layout, checksum);

  // Memos and revisions written straight into the vault's layout: the bench measures the
  // refresh, not ten thousand separate saves.
  const MemoMetadataFactory factory(layout, checksum, "bench", "1.0.0");
  const std::filesystem::path scratch = root.parent_path() / ("quorvane-bench-audio-" + std::to_string(::getpid()));
  std::vector<std::string> memoIDs;
  for (int i = 0; i < count; ++i) {
    const Date date{1.6e9 + i * 3600.0};
    const std::string audio = "audio " + std::to_string(i);
    bench::writeRaw(scratch, audio);
    MemoMetadata metadata = factory.makeMetadata(MemoID(date), date, 1000 + i, AudioProfile::voice(), scratch);
    metadata.title = "Mémo " + std::to_string(i);
    bench::writeRaw(layout.monthDirectory(date) / metadata.audio.file, audio);
    bench::writeRaw(layout.metadataURL(metadata.id, date), MemoMetadataCoder::encode(metadata));
    memoIDs.push_back(metadata.id.rawValue());
  }
  std::filesystem::remove(scratch);
  for (int i = 0; i < count; ++i) {
    const Uuid id = Uuid::random();
    const bool page = i % 2 == 1;
    std::string text = "Titre " + std::to_string(i) +
                       "\n\nUn paragraphe de texte avec un [lien](https://example.org) et quelques mots de plus pour faire une note ordinaire.";
    if (i % 10 == 0) text += " Voir [le mémo](quorvane://memo/" + memoIDs[static_cast<size_t>(i)] + ").";
    JournalEntry entry(id, Date::fromSeconds(1.7e9 + i * 3600.0), std::move(text),
                       {.document = JournalDocument{page ? JournalDocument::Kind::page : JournalDocument::Kind::journal, {}, std::nullopt}});
    const std::string bytes = JournalEntry::encode(entry);
    const JournalEntryFile file(JournalEntryFile::filename(id, checksum.sha256(std::string_view(bytes))),
                                entry.document->directory(id));
    bench::writeRaw(layout.entriesDirectory() / file.relativePath(), bytes);
  }
  const auto unpublish = [&] {
    std::filesystem::remove_all(root / "Notes");
    std::filesystem::remove_all(root / "Journal");
    std::filesystem::remove(root / ".quorvane/open-journal.json");
  };
  UnsyncedFileSystem unsynced;
  const JournalEntryStore unsyncedStore(layout, checksum, {}, unsynced);
  // Memos from the rows of the pass's read cache, as the application takes them.
  const FileSystemMemoStore memos(layout);
  const auto memoPaths = [&memos](ReadCache& cache) { return cachedMemoPaths(memos, cache); };
  OpenJournal journal(store, localFileSystem(), nullptr, memoPaths);
  OpenJournal unsyncedJournal(unsyncedStore, unsynced, nullptr, memoPaths);

  // The first publication, alternated with its floor; the best of two each.
  double first = 1e9;
  double firstFloor = 1e9;
  OpenJournal::Refresh published;
  for (int run = 0; run < 2; ++run) {
    unpublish();
    firstFloor = std::min(firstFloor, bench::secondsOf([&] { unsyncedJournal.refreshOpenJournal(); }));
    unpublish();
    first = std::min(first, bench::secondsOf([&] { published = journal.refreshOpenJournal(); }));
  }

  // The floor: list the note roots and read every note once.
  size_t bytesRead = 0;
  const double floor = bench::secondsOf([&] {
    for (const char* folder : {"Notes", "Journal"}) {
      for (const auto& item : std::filesystem::recursive_directory_iterator(root / folder)) {
        if (item.is_regular_file()) bytesRead += localFileSystem().readFile(item.path()).size();
      }
    }
  });

  // Notes written within the last two seconds are never taken from the read cache: the vault is
  // left alone for longer, as between most refreshes, and refreshed once so that the cache holds
  // every note. The first of these refreshes reads and hashes every note, as after a lost cache.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  for (ReadCache::Section section : {ReadCache::Section::memos, ReadCache::Section::revisions, ReadCache::Section::notes,
                                     ReadCache::Section::refresh, ReadCache::Section::archivedHeaders}) {
    std::filesystem::remove(ReadCache::location(layout, section));
    std::filesystem::remove(ReadCache::logLocation(layout, section));
  }
  const double uncached = bench::secondsOf([&] { journal.refreshOpenJournal(); });
  // Once more, so that the pass after it finds the record of a pass that found nothing to do.
  journal.refreshOpenJournal();

  // The best of a few runs: the machine may be busy with other work. As a request that lists
  // calls it (refreshWorkingFiles), without the published state.
  double unchanged = 1e9;
  for (int run = 0; run < 5; ++run) {
    unchanged = std::min(unchanged, bench::secondsOf([&] { journal.refreshOpenJournal(false, false); }));
  }
  // As the synchronisation of notes calls it, the state decoded for it.
  double unchangedWithState = 1e9;
  for (int run = 0; run < 3; ++run) {
    unchangedWithState = std::min(unchangedWithState, bench::secondsOf([&] { journal.refreshOpenJournal(); }));
  }

  // The part no refresh can skip: listing and decoding every revision of the store.
  const double archiveOnly = bench::secondsOf([&] { const OpenJournalArchive archive(store); });
  const double notesOnly = bench::secondsOf([&] {
    const OpenJournalFiles files(store, localFileSystem());
    for (const std::string& path : files.openNotePaths()) files.openData(files.openURL(path), 1'098'304);
  });

  const std::string edited = published.state.notes.begin()->first;
  {
    std::string bytes = localFileSystem().readFile(root / edited);
    bytes += "\nUne ligne ajoutée dehors.";
    localFileSystem().writeAtomically(root / edited, bytes);
  }
  const double afterEdit = bench::secondsOf([&] { journal.refreshOpenJournal(); });

  const OpenJournalArchive archive(store);
  const JournalEntryFile head = archive.selectedHeads().back();
  const double save = bench::secondsOf([&] {
    store.update(head, "Titre modifié\n\nTexte changé dans l’application.", std::nullopt, Date::now());
    journal.refreshOpenJournal();
  });

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("entries: %d, notes: %zu, bytes read by the floor: %zu, peak memory %.1f MiB\n", count,
              published.state.notes.size(), bytesRead, usage.ru_maxrss / 1024.0);
  std::printf("  first publication:                 %.3f s  ratio %.2f against %.3f s unsynced (goal 1.3)\n", first,
              first / firstFloor, firstFloor);
  std::printf("  floor (read every note once):      %.3f s\n", floor);
  std::printf("    of which: decoding every revision:  %.3f s  ratio %.2f\n", archiveOnly, archiveOnly / floor);
  std::printf("    of which: guarded listing and reads: %.3f s  ratio %.2f\n", notesOnly, notesOnly / floor);
  std::printf("  refresh, nothing changed, no cache: %.3f s  ratio %.2f\n", uncached, uncached / floor);
  std::printf("  refresh, nothing changed:          %.3f s  ratio %.2f (goal 1.5)\n", unchanged, unchanged / floor);
  std::printf("    the same, with the state decoded:  %.3f s  ratio %.2f\n", unchangedWithState, unchangedWithState / floor);
  std::printf("  refresh after one outside edit:    %.3f s  ratio %.2f, %.2f x the unchanged refresh (goal 1.3)\n",
              afterEdit, afterEdit / floor, afterEdit / unchanged);
  std::printf("  save of one entry, then refresh:   %.3f s  ratio %.2f, %.2f x the unchanged refresh (goal 1.5)\n", save,
              save / floor, save / unchanged);
  std::fflush(stdout);
  std::filesystem::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {1000, 10000, 50000};
  if (argc > 1) sizes.clear();
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  for (int count : sizes) {
    // One process per size, so that each peak memory is its own.
    const pid_t child = ::fork();
    if (child == 0) {
      runSize(count);
      std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "size %d failed\n", count);
  }
  return 0;
}
