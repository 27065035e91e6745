// Planning a pass over a large vault: 10,000 live memos against a 10,000-entry complete
// snapshot (half the memos in step with both files listed, half never sent), timed beside the
// floor of reading the same 10,000 metadata files once. Also planned at 1,000 memos, to show the
// cost per memo stays flat.
//
// Usage: bench_sync_planner [memos=10000]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_vault.h"
#include "core/memos/memo_metadata_coder.h"
#include "core/sync/sync_planner.h"
#include "core/vault/vault_layout.h"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Each `local` memo holds a pointer into `records`, so that container must never relocate its
// elements: a deque keeps them in place as `emplace_back` grows it, where a vector would leave the
// earlier pointers dangling. Copying an Input would leave the copy's memos pointing at the
// original's records.
struct Input {
  std::deque<MemoSyncState> records;  // what each memo's `state` points to
  std::vector<SyncPlanner::LocalMemo> local;
  RemoteSnapshot remote;
  std::vector<fs::path> metadataFiles;
};

// Writes one real metadata file per memo, because `readFloor` reads them back later. The audio is
// only described: its path, size and presence are filled in, but no audio file is created.
Input generate(const fs::path& vault, int memos) {
  const SyncPlanner planner("/Quorvane", 10'485'760);
  const VaultLayout layout(vault);
  bench::CountingRandom random;
  Input input;
  input.remote.isComplete = true;
  input.remote.syncToken = "t";
  for (int i = 0; i < memos; ++i) {
    const Date created{1'700'000'000.0 + i * 600.0};
    MemoMetadata metadata;
    metadata.id = MemoID(created, random);
    metadata.createdAt = created;
    metadata.durationMs = 60'000;
    metadata.audio = {VaultLayout::audioFilename(metadata.id, created, AudioProfile::voice()), "aac", 44'100, 1, 64'000,
                      480'000, std::string(64, 'a')};
    metadata.title = "Mémo " + std::to_string(i);
    metadata.note = "Une note de quelques mots sur ce qui a été dit.";
    metadata.origin = {"device", "1.0"};
    metadata.updatedAt = FieldTimestamps::all(created);
    const fs::path file = layout.metadataURL(metadata.id, created);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << MemoMetadataCoder::encode(metadata);
    input.metadataFiles.push_back(file);

    // The memo takes the record's address while the record still has its default values; the
    // branch for even memos then changes it through the reference, and the memo sees those
    // changes.
    MemoSyncState& record = input.records.emplace_back();
    SyncPlanner::LocalMemo memo{metadata.id, {}, {}, 0, false, &record};
    memo.metadataPath = file.lexically_relative(vault).string();
    memo.audioPath = (file.parent_path() / metadata.audio.file).lexically_relative(vault).string();
    memo.audioByteCount = metadata.audio.bytes;
    memo.audioPresentLocally = true;
    // Even memos get two remote entries, audio and metadata, so 10,000 memos give 5,000 × 2 =
    // 10,000 entries. Odd memos keep a default record and have no remote entry.
    if (i % 2 == 0) {
      record.audioVerified = true;
      record.metadataDirty = false;
      record.metadataETag = "e" + std::to_string(i);
      for (const auto& [path, etag, length] : {std::tuple{memo.audioPath, std::string("a"), metadata.audio.bytes},
                                               std::tuple{memo.metadataPath, *record.metadataETag, int64_t{900}}}) {
        WebDAVEntry entry;
        // Keys are built with the same root folder that `planTime` gives its own planner; change
        // both together, or the snapshot will describe paths under another root.
        entry.path = planner.remotePath(path);
        entry.etag = etag;
        entry.contentLength = length;
        input.remote.entries[entry.path] = entry;
      }
    }
    input.local.push_back(std::move(memo));
  }
  return input;
}

double readFloor(const std::vector<fs::path>& files) {
  const auto start = Clock::now();
  std::string buffer(1 << 16, '\0');
  size_t total = 0;
  for (const fs::path& file : files) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<size_t>(n);
    ::close(fd);
  }
  // Reporting an empty total also gives the byte count a use, so the reading loop has a visible
  // result.
  if (total == 0) std::fprintf(stderr, "nothing read\n");
  return seconds(start);
}

// Returns the fastest of five rounds. The clock is read before `plan` is destroyed, so freeing it
// isn't counted, and building the planner isn't either.
double planTime(const Input& input, size_t* actions) {
  const SyncPlanner planner("/Quorvane", 10'485'760);
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    const auto start = Clock::now();
    const SyncPlanner::Plan plan = planner.plan(input.local, input.remote, {}, {});
    best = std::min(best, seconds(start));
    *actions = plan.actions.size();
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int memos = argc > 1 ? std::atoi(argv[1]) : 10'000;
  char pattern[] = "/tmp/bench-planner-XXXXXX";
  // `mkdtemp` replaces the X characters in place, so the pattern has to be a writable array rather
  // than a pointer to a literal.
  const fs::path root = ::mkdtemp(pattern);

  // Both sizes start from the same first creation date, so separate folders keep their files
  // apart.
  const Input small = generate(root / "small", memos / 10);
  const Input large = generate(root / "large", memos);
  double floor = 1e9;
  for (int round = 0; round < 5; ++round) floor = std::min(floor, readFloor(large.metadataFiles));
  size_t smallActions = 0, largeActions = 0;
  const double smallTime = planTime(small, &smallActions);
  const double largeTime = planTime(large, &largeActions);

  std::printf("plan of %d memos against %zu entries: %.2f ms (%zu actions)\n", memos, large.remote.entries.size(),
              largeTime * 1e3, largeActions);
  std::printf("floor (reading the %zu metadata files once): %.2f ms\n", large.metadataFiles.size(), floor * 1e3);
  std::printf("ratio: %.2f (goal: at most 2)\n", largeTime / floor);
  // If 10,000 memos take 20 ms and 1,000 take 2 ms, both cost 2 µs per memo and the ratio is 1;
  // quadratic planning would give about 10.
  std::printf("plan of %d memos: %.3f ms; cost per memo at %d over at %d: %.2f (goal: about 1, linear)\n", memos / 10,
              smallTime * 1e3, memos, memos / 10, (largeTime / memos) / (smallTime / (memos / 10)));
  fs::remove_all(root);
  return 0;
}
