// The open-journal refresh on a vault of published entries: a refresh with nothing changed, one
// after an outside edit of one note, and one after a save in the application, each against the
// floor of reading every note file once in the same run.
//
// Usage: bench_open_journal_refresh [entries=10000]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bridge/linux_checksum.h"
#include "core/journal/journal_entry.h"
#include "core/openjournal/open_journal.h"

using namespace quorvane;

namespace {

double seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("quorvane-bench-open-journal-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  const LinuxChecksum checksum;
  const VaultLayout layout(root);
  JournalEntryStore store(layout, checksum);

  // Revisions written straight into the store's layout: the bench measures the refresh, not
  // ten thousand separate saves.
  for (int i = 0; i < count; ++i) {
    const Uuid id = Uuid::random();
    const bool page = i % 2 == 1;
    JournalEntry entry(id, Date::fromSeconds(1.7e9 + i * 3600.0),
                       "Titre " + std::to_string(i) + "\n\nUn paragraphe de texte avec un [lien](https://example.org) et quelques mots de plus pour faire une note ordinaire.",
                       {.document = JournalDocument{page ? JournalDocument::Kind::page : JournalDocument::Kind::journal, {}, std::nullopt}});
    const std::string bytes = JournalEntry::encode(entry);
    const JournalEntryFile file(JournalEntryFile::filename(id, checksum.sha256(std::string_view(bytes))),
                                entry.document->directory(id));
    write(layout.entriesDirectory() / file.relativePath(), bytes);
  }
  OpenJournal journal(store);

  OpenJournal::Refresh published;
  const double first = seconds([&] { published = journal.refreshOpenJournal(); });

  // The floor: list the note roots and read every note once.
  size_t bytesRead = 0;
  const double floor = seconds([&] {
    for (const char* folder : {"Notes", "Journal"}) {
      for (const auto& item : std::filesystem::recursive_directory_iterator(root / folder)) {
        if (item.is_regular_file()) bytesRead += localFileSystem().readFile(item.path()).size();
      }
    }
  });

  // The best of a few runs: the machine may be busy with other work.
  double unchanged = 1e9;
  for (int run = 0; run < 5; ++run) unchanged = std::min(unchanged, seconds([&] { journal.refreshOpenJournal(); }));

  // The part no refresh can skip: listing and decoding every revision of the store.
  const double archiveOnly = seconds([&] { const OpenJournalArchive archive(store); });
  const double notesOnly = seconds([&] {
    const OpenJournalFiles files(store, localFileSystem());
    for (const std::string& path : files.openNotePaths()) files.openData(files.openURL(path), 1'098'304);
  });

  const std::string edited = published.state.notes.begin()->first;
  {
    std::string bytes = localFileSystem().readFile(root / edited);
    bytes += "\nUne ligne ajoutée dehors.";
    localFileSystem().writeAtomically(root / edited, bytes);
  }
  const double afterEdit = seconds([&] { journal.refreshOpenJournal(); });

  const OpenJournalArchive archive(store);
  const JournalEntryFile head = archive.selectedHeads().back();
  const double save = seconds([&] {
    store.update(head, "Titre modifié\n\nTexte changé dans l’application.", std::nullopt, Date::now());
    journal.refreshOpenJournal();
  });

  std::printf("entries: %d, notes: %zu, bytes read by the floor: %zu\n", count, published.state.notes.size(), bytesRead);
  std::printf("first refresh (publish everything): %.3f s\n", first);
  std::printf("floor (read every note once):        %.3f s\n", floor);
  std::printf("  of which: decoding every revision:  %.3f s  ratio %.2f\n", archiveOnly, archiveOnly / floor);
  std::printf("  of which: guarded listing and reads: %.3f s  ratio %.2f\n", notesOnly, notesOnly / floor);
  std::printf("refresh, nothing changed:            %.3f s  ratio %.2f\n", unchanged, unchanged / floor);
  std::printf("refresh after one outside edit:      %.3f s  ratio %.2f\n", afterEdit, afterEdit / floor);
  std::printf("save of one entry, then refresh:     %.3f s  ratio %.2f\n", save, save / floor);
  std::filesystem::remove_all(root);
  return 0;
}
