// Listing a large synchronised folder through the folder gateway: one PROPFIND of depth 1 over
// 10,000 files, answered as multistatus XML and read back by the multistatus parser, as the
// engine's survey does, timed beside the floor of a plain readdir + lstat of the same folder.
//
// Usage: bench_folder_gateway_listing [files=10000] [rounds=5]
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bridge/linux_checksum.h"
#include "core/gateways/folder_gateway.h"
#include "core/remote/webdav_multistatus.h"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Stats each name relative to the open directory, without following links, so the full path isn't
// resolved again for each file. The count includes the "." and ".." entries: 10,000 files give
// 10,002.
double readdirFloor(const fs::path& folder, size_t* count) {
  const auto start = Clock::now();
  DIR* dir = ::opendir(folder.c_str());
  size_t n = 0;
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) ++n;
  }
  ::closedir(dir);
  *count = n;
  return seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 10'000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
  char pattern[] = "/tmp/bench-gateway-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  const fs::path folder = root / "Quorvane" / "memos";
  fs::create_directories(folder);
  for (int i = 0; i < files; ++i) {
    char name[64];
    // Index 7 gives the time part 000007 and ends in 7 padded to 22 digits. The time part repeats
    // after 240,000 files, but the padded index keeps names distinct.
    std::snprintf(name, sizeof name, "20260304T%06dZ-01HV%022d.json", i % 240000, i);
    const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::write(fd, "{}", 2) != 2) std::perror("write");
    ::close(fd);
  }

  LinuxChecksum checksum;
  PlainFolderAccess access;
  FolderGateway gateway(root / "Quorvane", checksum, access);
  // The path after "files/folder" must match the directories created above. The host is never
  // contacted by name: .invalid is a reserved domain that doesn't resolve.
  const HTTPRequest request(HTTPRequest::Method::propfind,
                            *Url::parse("https://folder.invalid/remote.php/dav/files/folder/Quorvane/memos"),
                            {{"Depth", "1"}}, HTTPRequest::Body::none());
  // Each minimum is kept separately, so the three figures may come from different rounds.
  double best = 1e9, floor = 1e9, parse = 1e9;
  size_t entries = 0, listed = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    const HTTPResponse response = gateway.send(request);
    // Parsing is timed inside the whole: 30 ms to send and 10 ms to parse count as 10 in parse and
    // 40 in best.
    const auto parsing = Clock::now();
    entries = WebDAVMultistatusParser::parse(response.body, FolderGateway::davRootPath).entries.size();
    parse = std::min(parse, seconds(parsing));
    best = std::min(best, seconds(start));
    // Measured in the same round as the gateway, so that a busy spell on the machine weighs on
    // both.
    floor = std::min(floor, readdirFloor(folder, &listed));
  }
  std::printf("PROPFIND depth 1 + multistatus parse of %zu entries: %.2f ms (parse alone %.2f ms)\n", entries, best * 1e3,
              parse * 1e3);
  std::printf("floor (readdir + lstat of %zu names): %.2f ms\n", listed, floor * 1e3);
  std::printf("ratio: %.2f (goal: at most 3)\n", best / floor);
  fs::remove_all(root);
  return 0;
}
