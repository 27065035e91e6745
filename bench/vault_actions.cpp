// "list", "refresh", "open" and "save" through the executable on generated vaults of 1,000, 10,000 and
// 50,000 memos and journal entries each, against the floor of reading every file the action must
// read, in the same run. Also the peak memory of the request against the size of its reply.
// "list" and "refresh" run with the read cache the previous request left ("list"), and without
// any ("list/nc": every cache file removed), which reads and decodes every file as the first
// request does. Then what a refresh costs after a change, each against the unchanged refresh
// measured just before it: one note edited outside, twenty notes edited outside, and a "save" of
// one entry followed by a refresh.
//
// Usage: bench_vault_actions [items [folder]]: one size instead of all three; a folder where the
// generated vaults are kept for profiling instead of a temporary one that is removed. With
// QV_BENCH_BRIDGE set, the requests run another build of the executable (an earlier one, to
// compare).
#include <spawn.h>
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/linux_checksum.h"
#include "core/common/file_system.h"
#include "core/common/json.h"
#include "core/journal/journal_entry.h"
#include "core/journal/journal_entry_file.h"
#include "core/memos/memo_metadata_coder.h"
#include "core/memos/memo_metadata_factory.h"
#include "core/vault/read_cache.h"
#include "core/vault/vault_layout.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace quorvane;

namespace {

struct Run {
  double seconds;
  long peakKiB;
  uintmax_t replyBytes;
};

// Runs one request through the real executable; its reply goes to a file, whose size is kept.
// The peak memory is the request's own as /usr/bin/time, which forks it, reports it: a child
// spawned straight from this process starts inside this process's memory (posix_spawn shares it
// until the exec), and the kernel counts that memory as the child's peak, which hid the
// request's figure under the bench's own at small sizes.
Run request(const fs::path& vault, const std::string& json) {
  const fs::path input = vault.parent_path() / "request.json";
  localFileSystem().writeAtomically(input, json);
  const fs::path output = vault.parent_path() / "reply.json";
  const fs::path peakFile = vault.parent_path() / "peak.txt";
  fs::remove(peakFile);
  const bool timed = ::access("/usr/bin/time", X_OK) == 0;
  // QV_BENCH_BRIDGE names another build of the executable, to measure it side by side with this one.
  const char* other = std::getenv("QV_BENCH_BRIDGE");
  const std::string executable = other && *other ? other : QV_BRIDGE_EXECUTABLE;
  const std::string command = (timed ? "/usr/bin/time -f %M -o '" + peakFile.string() + "' " : std::string()) +
                              executable + " '" + vault.string() + "' bench < '" + input.string() + "' > '" +
                              output.string() + "'";
  const std::string shellCommand = "exec " + command;
  const char* const argv[] = {"/bin/sh", "-c", shellCommand.c_str(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int status = -1;
  rusage usage{};
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0) {
    ::wait4(pid, &status, 0, &usage);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (status != 0) std::fprintf(stderr, "request failed: %s\n", json.c_str());
  long peakKiB = usage.ru_maxrss;
  if (timed) {
    try {
      peakKiB = std::stol(localFileSystem().readFile(peakFile));
    } catch (const std::exception&) {
      std::fprintf(stderr, "no peak memory from /usr/bin/time\n");
    }
  }
  return {seconds, peakKiB, fs::file_size(output)};
}

template <class F>
double best(F f, int rounds = 3) {
  double out = 1e9;
  for (int i = 0; i < rounds; ++i) out = std::min(out, f());
  return out;
}

// Reading every file below the folders once: what any listing must at least do.
double readFloor(const std::vector<fs::path>& folders) {
  const auto start = std::chrono::steady_clock::now();
  size_t bytes = 0;
  for (const auto& folder : folders) {
    if (!fs::exists(folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file() && entry.path().extension() != ".m4a") bytes += localFileSystem().readFile(entry.path()).size();
    }
  }
  if (bytes == 0) std::fprintf(stderr, "nothing read\n");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void writePlain(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Files written straight into the vault's layout, unsynced: the bench measures the requests, not
// tens of thousands of separate saves.
void generate(const fs::path& vault, int count, std::string& memoID, std::string& entryPath) {
  const LinuxChecksum checksum;
  const VaultLayout layout(vault);
  const MemoMetadataFactory factory(layout, checksum, "bench", "1.0.0");
  const fs::path audio = vault.parent_path() / "audio.m4a";
  for (int i = 0; i < count; ++i) {
    const Date date{1.6e9 + i * 3600.0};
    const std::string audioBytes = "audio " + std::to_string(i);
    writePlain(audio, audioBytes);
    MemoMetadata metadata = factory.makeMetadata(MemoID(date), date, 1000 + i, AudioProfile::voice(), audio);
    metadata.title = "Mémo " + std::to_string(i);
    writePlain(layout.monthDirectory(date) / metadata.audio.file, audioBytes);
    writePlain(layout.metadataURL(metadata.id, date), MemoMetadataCoder::encode(metadata));
    memoID = metadata.id.rawValue();

    std::string text = "# Entrée " + std::to_string(i) + "\n\nUn paragraphe de texte, avec un [lien](https://example.org).\n";
    for (int line = 0; line < 10; ++line) text += "- point " + std::to_string(line) + " de la liste\n";
    const Uuid id = Uuid::random();
    const JournalEntry entry(id, date, text,
                             {.document = JournalDocument{}, .organization = JournalOrganization({"bench"}, {})});
    const std::string bytes = JournalEntry::encode(entry);
    const JournalEntryFile file(JournalEntryFile::filename(id, checksum.sha256(std::string_view(bytes))),
                                entry.document->directory(id));
    writePlain(layout.entriesDirectory() / file.relativePath(), bytes);
    entryPath = file.relativePath();
  }
}

// The notes the refresh published, in path order.
std::vector<fs::path> notesOf(const fs::path& vault) {
  std::vector<fs::path> out;
  for (const char* root : {"Notes", "Journal"}) {
    if (!fs::exists(vault / root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(vault / root)) {
      if (entry.is_regular_file() && entry.path().extension() == ".md") out.push_back(entry.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A refresh after a change, against the unchanged refresh measured just before it in the same
// round, so that both meet the same load of a busy machine: the best of three rounds each. Each
// round first lets the previous one's writes grow old enough for the cache, and lets a refresh
// record that nothing changed, as between most requests.
void changedRefreshes(const fs::path& vault, int size, double refreshFloor, double notesFloor, std::string entryPath) {
  const std::string refresh = R"({"action":"refresh"})";
  const auto settle = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    request(vault, refresh);
  };
  int round = 0;
  // Appends a line to `count` notes spread over the vault.
  const auto edit = [&](size_t count) {
    const std::vector<fs::path> notes = notesOf(vault);
    for (size_t i = 0; i < count && !notes.empty(); ++i) {
      const fs::path& note = notes[(i * notes.size()) / count];
      std::ofstream(note, std::ios::binary | std::ios::app) << "\nLigne ajoutée dehors " << round << ".\n";
    }
  };
  struct Row {
    const char* name;
    std::function<Run()> change;  // the timed change; its reply is the refresh's
    double goal;
    double unchanged = 1e9, changed = 1e9;
    long peakKiB = 0;
    uintmax_t replyBytes = 0;
  };
  std::vector<Row> rows;
  rows.push_back({"1 edit", [&] {
                    edit(1);
                    return request(vault, refresh);
                  },
                  1.3});
  rows.push_back({"20 edits", [&] {
                    edit(20);
                    return request(vault, refresh);
                  },
                  2.0});
  rows.push_back({"save+refr", [&] {
                    const Run saved = request(vault, R"({"action":"save","id":")" + entryPath +
                                                         R"(","text":"Texte changé )" + std::to_string(round) + R"("})");
                    // The next save names the revision this one wrote.
                    try {
                      entryPath = json::parse(localFileSystem().readFile(vault.parent_path() / "reply.json"))["item"]["id"];
                    } catch (const std::exception&) {
                      std::fprintf(stderr, "no revision in the save's reply\n");
                    }
                    Run run = request(vault, refresh);
                    run.seconds += saved.seconds;
                    run.peakKiB = std::max(run.peakKiB, saved.peakKiB);
                    return run;
                  },
                  1.5});
  for (Row& row : rows) {
    for (round = 0; round < 3; ++round) {
      settle();
      const Run unchanged = request(vault, refresh);
      row.unchanged = std::min(row.unchanged, unchanged.seconds);
      const Run changed = row.change();
      row.changed = std::min(row.changed, changed.seconds);
      row.peakKiB = std::max(row.peakKiB, changed.peakKiB);
      row.replyBytes = changed.replyBytes;
    }
  }
  double unchanged = 1e9;
  for (const Row& row : rows) unchanged = std::min(unchanged, row.unchanged);
  std::printf("%8d %-9s %10.1f ms  %.2f x every file read once (%.1f ms; goal 1.5), %.2f x the notes read once (%.1f ms)\n",
              size, "unchanged", unchanged * 1e3, unchanged / refreshFloor, refreshFloor * 1e3, unchanged / notesFloor,
              notesFloor * 1e3);
  for (const Row& row : rows) {
    std::printf("%8d %-9s %10.1f ms  %.2f x the unchanged refresh beside it (%.1f ms; goal %.1f), peak %.1f MiB = %.2f x the reply",
                size, row.name, row.changed * 1e3, row.changed / row.unchanged, row.unchanged * 1e3, row.goal,
                row.peakKiB / 1024.0, row.peakKiB * 1024.0 / static_cast<double>(row.replyBytes));
    std::printf("%s\n", std::string_view(row.name) == "1 edit" ? " (goal 4)" : "");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // Arguments: one size instead of both; a folder where the generated vaults are kept for
  // profiling instead of a temporary one that is removed.
  std::vector<int> sizes = {1000, 10000, 50000};
  if (argc > 1) sizes = {std::atoi(argv[1])};
  char pattern[] = "/tmp/quorvane-bench-XXXXXX";
  const bool keep = argc > 2;
  const fs::path root = keep ? fs::path(argv[2]) : fs::path(::mkdtemp(pattern));
  {
    // What the process holds whatever the vault: the part of each peak that no listing can shed.
    const fs::path empty = root / "vault-empty";
    fs::create_directories(root);
    const Run run = request(empty, R"({"action":"list"})");
    std::printf("fixed: \"list\" of an empty vault peaks at %.1f MiB\n", run.peakKiB / 1024.0);
    fs::remove_all(empty);
  }
  std::printf("%8s %-7s %12s %12s %8s %10s %10s %8s\n", "items", "action", "request ms", "floor ms", "ratio", "peak MiB",
              "reply MiB", "peak/rep");
  for (int size : sizes) {
    const fs::path vault = root / ("vault-" + std::to_string(size));
    std::string memoID, entryPath;
    const auto generation = std::chrono::steady_clock::now();
    generate(vault, size, memoID, entryPath);
    std::printf("%8d generated in %.1f s\n", size,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - generation).count());
    request(vault, R"({"action":"refresh"})");  // the notes exist before anything is timed
    // Files changed within the last two seconds are never cached: the vault is left alone for
    // longer, as it is between most requests, then listed once so that the cache holds it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    request(vault, R"({"action":"refresh"})");
    // Every file the read cache keeps, so that "/nc" starts from none of them.
    std::vector<fs::path> cacheFiles;
    for (ReadCache::Section section : {ReadCache::Section::memos, ReadCache::Section::revisions, ReadCache::Section::notes,
                                       ReadCache::Section::refresh, ReadCache::Section::archivedHeaders}) {
      cacheFiles.push_back(ReadCache::location(VaultLayout(vault), section));
      cacheFiles.push_back(ReadCache::logLocation(VaultLayout(vault), section));
    }
    const double listFloor = best([&] { return readFloor({vault / "memos", vault / "entries"}); });
    const double memoFloor = best([&] { return readFloor({vault / "memos"}); });
    const double refreshFloor =
        best([&] { return readFloor({vault / "memos", vault / "entries", vault / "Notes", vault / "Journal"}); });
    const double notesFloor = best([&] { return readFloor({vault / "Notes", vault / "Journal"}); });
    struct Case {
      const char* name;
      std::string json;
      double floor;
      bool withoutCache = false;
    } cases[] = {
        {"list", R"({"action":"list"})", listFloor},
        {"list/nc", R"({"action":"list"})", listFloor, true},
        {"refresh", R"({"action":"refresh"})", refreshFloor},
        {"refr/nc", R"({"action":"refresh"})", refreshFloor, true},
        {"open", R"({"action":"open","kind":"memo","id":")" + memoID + R"("})", memoFloor},
        {"save", R"({"action":"save","kind":"memo","id":")" + memoID + R"(","title":"Renommé"})", memoFloor},
    };
    for (const Case& c : cases) {
      long peak = 0;
      uintmax_t reply = 0;
      const double seconds = best([&] {
        // "/nc": every file read and decoded again, as on the first request or after the cache
        // was lost. The cache is put back afterwards.
        std::vector<std::optional<std::string>> kept;
        if (c.withoutCache) {
          for (const fs::path& file : cacheFiles) {
            kept.push_back(fs::exists(file) ? std::optional(localFileSystem().readFile(file)) : std::nullopt);
            fs::remove(file);
          }
        }
        const Run run = request(vault, c.json);
        for (size_t i = 0; i < kept.size(); ++i) {
          if (kept[i]) {
            localFileSystem().writeAtomically(cacheFiles[i], *kept[i]);
          } else {
            fs::remove(cacheFiles[i]);
          }
        }
        peak = std::max(peak, run.peakKiB);
        reply = run.replyBytes;
        return run.seconds;
      });
      // Memory against the reply only where the reply is a listing; a small reply says nothing.
      std::printf("%8d %-7s %12.1f %12.1f %8.2f %10.1f %10.2f", size, c.name, seconds * 1e3, c.floor * 1e3,
                  seconds / c.floor, peak / 1024.0, reply / 1048576.0);
      if (reply >= 65536) std::printf(" %8.2f (goal 2)", peak * 1024.0 / static_cast<double>(reply));
      std::printf("\n");
    }
    std::fflush(stdout);
    const double save = best([&] {
      return request(vault, R"({"action":"open","id":")" + entryPath + R"("})").seconds;
    });
    std::printf("%8d %-7s %12.1f\n", size, "open entry", save * 1e3);
    changedRefreshes(vault, size, refreshFloor, notesFloor, entryPath);
    if (!keep) fs::remove_all(vault);
  }
  if (!keep) fs::remove_all(root);
  return 0;
}
