// Importing many new notes written outside the application into one folder of the open journal,
// at two sizes: the processor time per note at the larger size against the time per note at the
// smaller one. Linear work gives a ratio near 1; work in the square of the notes, near the size
// factor. Processor time, because waiting for each revision's fsync says nothing of the work.
//
// Usage: bench_open_journal_import [notes=500] [factor=4]
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bridge/linux_checksum.h"
#include "core/openjournal/open_journal.h"

using namespace quorvane;

namespace {

struct Times {
  double wall = 0;
  double processor = 0;
};

// One refresh that imports `count` new notes in "Notes/Sub".
Times importTimes(int count) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() /
      ("quorvane-bench-open-journal-import-" + std::to_string(::getpid()) + "-" + std::to_string(count));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "Notes/Sub");
  for (int i = 0; i < count; ++i) {
    std::ofstream(root / "Notes/Sub" / ("Note " + std::to_string(i) + ".md"), std::ios::binary)
        << "Note " << i << "\n\nQuelques mots écrits hors de l’application.";
  }
  const LinuxChecksum checksum;
  const JournalEntryStore store(VaultLayout(root), checksum);
  const OpenJournal journal(store);
  const auto start = std::chrono::steady_clock::now();
  const std::clock_t processorStart = std::clock();
  const OpenJournal::Refresh refresh = journal.refreshOpenJournal();
  const Times times{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                    static_cast<double>(std::clock() - processorStart) / CLOCKS_PER_SEC};
  if (refresh.state.notes.size() != static_cast<size_t>(count)) {
    std::fprintf(stderr, "expected %d published notes, found %zu\n", count, refresh.state.notes.size());
    std::exit(1);
  }
  std::filesystem::remove_all(root);
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  const int notes = argc > 1 ? std::atoi(argv[1]) : 500;
  const int factor = argc > 2 ? std::atoi(argv[2]) : 4;
  const Times small = importTimes(notes);
  const Times large = importTimes(notes * factor);
  const double ratio = (large.processor / (notes * factor)) / (small.processor / notes);
  for (const auto& [count, times] : {std::pair{notes, small}, std::pair{notes * factor, large}}) {
    std::printf("import of %d new notes: %.3f s, processor %.3f s (%.3f ms per note)\n", count, times.wall,
                times.processor, 1000 * times.processor / count);
  }
  std::printf("processor time per note, larger against smaller: ratio %.2f (floor 1.00 for linear work, %d.00 for "
              "quadratic)\n",
              ratio, factor);
  return 0;
}
