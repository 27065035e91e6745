// A large memo sent in chunks to the Nextcloud-compatible test server over HTTPS through the
// curl client (session, 10 MiB chunks, assembly), beside one `curl -T` of the same file to the
// same server. Goal: the chunked upload within 1.5× of the single PUT. The chunks are cut with
// bounded reads, so the peak memory of this process (and of the curl children) must stay the
// same for a small and a large file: both are printed. The chunked time is broken down into
// the session, the cutting of chunk files, the chunk PUTs, the assembly and the handling of
// each answer (chunk files removed, state recorded).
//
// Usage: bench_chunked_upload [MiB=100]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "bridge/curl_http_client.h"
#include "core/sync/sync_fixture.h"
#include "support/nextcloud_test_server.h"
#include "support/process.h"

using namespace quorvane;
using namespace quorvane::testing;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kMiB = 1 << 20;
const std::string kLogin = "jean";
const std::string kPassword = "mot-de-passe";

void writeAudio(const fs::path& file, int64_t byteCount) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::string block(kMiB, '\0');
  uint32_t x = 2463534242u;
  for (int64_t written = 0; written < byteCount; written += kMiB) {
    for (char& c : block) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      c = static_cast<char>(x);
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min<int64_t>(kMiB, byteCount - written)));
  }
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long peakKiB(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_maxrss;
}

// The curl client, with the time spent in each method's requests: the assembly is the server
// joining and hashing the chunks, the rest is the client's own share.
class TimedClient final : public HTTPClient {
 public:
  HTTPResponse send(const HTTPRequest& request) override {
    const auto begin = std::chrono::steady_clock::now();
    HTTPResponse response = inner_.send(request);
    spent[std::string(rawValue(request.method))] += seconds(begin);
    return response;
  }
  HTTPResponse download(const HTTPRequest& request, const fs::path& destination) override {
    return inner_.download(request, destination);
  }
  // A request's share runs from the moment it could go out (its chunk cut) to its answer.
  void sendSeries(const std::vector<HTTPRequest>& requests, const Prepare& prepare, const Settle& settle) override {
    auto begin = std::chrono::steady_clock::now();
    inner_.sendSeries(
        requests,
        [&](size_t index) {
          const auto cut = std::chrono::steady_clock::now();
          prepare(index);
          spent["cut"] += seconds(cut);
          begin = std::chrono::steady_clock::now();
        },
        [&](size_t index, const HTTPResponse& response) {
          spent[std::string(rawValue(requests[index].method))] += seconds(begin);
          const auto settling = std::chrono::steady_clock::now();
          const bool goesOn = settle(index, response);
          spent["settle"] += seconds(settling);
          return goesOn;
        });
  }
  std::map<std::string, double> spent;

 private:
  CurlHTTPClient inner_;
};

}  // namespace

int main(int argc, char** argv) {
  const int64_t mebibytes = argc > 1 ? std::atoll(argv[1]) : 100;
  if (!NextcloudTestServer::available()) {
    std::printf("python3 is not installed\n");
    return 0;
  }
  TempDir folder;
  const TestCertificates certificates = TestCertificates::make(folder.path());
  fs::create_directories(folder.path() / "server");
  NextcloudTestServer server(folder.path() / "server", certificates, kLogin, kPassword);
  if (!server.ready()) {
    std::printf("the test server did not start: %s\n", server.errors().c_str());
    return 1;
  }
  ScopedEnv caBundle("CURL_CA_BUNDLE", certificates.authority.c_str());
  fs::create_directories(server.filesFolder() / "Vault");

  Device device(folder.path(), "laptop");
  TimedClient client;
  SyncEngine::Configuration configuration = device.configuration("/Vault");
  configuration.chunkingThreshold = 10 * kMiB;
  SyncEngine engine = device.engine(
      client, configuration, NextcloudCredentials{NextcloudEndpoints(*Url::parse(server.base()), kLogin), kPassword});
  const MemoID memo = *MemoID::fromRawValue("01JNB0Z8K3QW5E7R9T2Y4V0001");

  // One chunked upload of `byteCount` bytes; its time, requests and whether the server's copy
  // has the local digest.
  struct Run {
    double seconds = 0;
    int64_t requests = 0;
    bool intact = false;
  };
  const auto chunked = [&](const fs::path& source, int64_t byteCount, const std::string& digest) {
    VaultSyncState state = VaultSyncState::fresh("/Vault");
    SyncOutcome outcome;
    const auto begin = std::chrono::steady_clock::now();
    engine.uploadChunked(memo, source, "/Vault/memo.m4a", byteCount, digest, state, outcome,
                         [](const VaultSyncState&) {});
    Run run{seconds(begin), outcome.requestCount, false};
    run.intact = device.checksum().sha256(server.filesFolder() / "Vault/memo.m4a") == digest;
    return run;
  };

  // A small file first: the peaks after it are the baseline the large file must not raise.
  const fs::path small = folder.path() / "small.m4a";
  writeAudio(small, 20 * kMiB);
  chunked(small, 20 * kMiB, device.checksum().sha256(small));
  const long selfSmall = peakKiB(RUSAGE_SELF), childrenSmall = peakKiB(RUSAGE_CHILDREN);

  const int64_t byteCount = mebibytes * kMiB;
  const fs::path source = folder.path() / "memo.m4a";
  writeAudio(source, byteCount);
  const std::string digest = device.checksum().sha256(source);

  // The floor: the whole file in one PUT. The same PUT carrying the digest also makes the server
  // hash the file, as the assembly does: the share of the gap that is the server's own work.
  const auto singlePut = [&](bool withChecksum) {
    std::vector<std::string> arguments{"-s", "-f", "-o", "/dev/null", "--cacert", certificates.authority.string(),
                                       "-u", kLogin + ":" + kPassword, "-T", source.string()};
    if (withChecksum) arguments.insert(arguments.end(), {"-H", "OC-Checksum: SHA256:" + digest});
    arguments.push_back(server.base() + "/remote.php/dav/files/" + kLogin + "/Vault/plain.m4a");
    const auto begin = std::chrono::steady_clock::now();
    if (runProcess("/usr/bin/curl", arguments, "").status != 0) return -1.0;
    return seconds(begin);
  };

  // Rounds alternate between the three, so that a machine busy for a while slows them alike;
  // the best of each counts.
  double floor = 1e9, checkedFloor = 1e9;
  Run best{1e9, 0, false};
  std::map<std::string, double> bestSpent;
  bool allIntact = true;
  for (int round = 0; round < 5; ++round) {
    const double plain = singlePut(false), checked = singlePut(true);
    if (plain < 0 || checked < 0) {
      std::printf("curl -T failed\n");
      return 1;
    }
    floor = std::min(floor, plain);
    checkedFloor = std::min(checkedFloor, checked);
    client.spent.clear();
    const Run run = chunked(source, byteCount, digest);
    allIntact = allIntact && run.intact;
    if (run.seconds < best.seconds) {
      best = run;
      bestSpent = client.spent;
    }
  }

  std::printf("file                            %lld MiB, chunks of 10 MiB\n", static_cast<long long>(mebibytes));
  std::printf("floor: one curl -T              %.1f ms\n", floor * 1e3);
  std::printf("one curl -T with OC-Checksum    %.1f ms\n", checkedFloor * 1e3);
  std::printf("chunked upload                  %.1f ms, %lld requests, server copy %s\n", best.seconds * 1e3,
              static_cast<long long>(best.requests), allIntact ? "intact" : "DAMAGED");
  std::printf("  of which                       MKCOL %.1f ms, cutting chunk files %.1f ms, chunk PUTs %.1f ms, "
              "assembly MOVE %.1f ms, settling answers %.1f ms\n",
              bestSpent["MKCOL"] * 1e3, bestSpent["cut"] * 1e3, bestSpent["PUT"] * 1e3, bestSpent["MOVE"] * 1e3,
              bestSpent["settle"] * 1e3);
  std::printf("chunked / floor                 %.2f (goal at most 1.50)\n", best.seconds / floor);
  std::printf("peak memory, this process       %ld KiB after 20 MiB, %ld KiB after %lld MiB\n", selfSmall,
              peakKiB(RUSAGE_SELF), static_cast<long long>(mebibytes));
  std::printf("peak memory, largest child      %ld KiB after 20 MiB, %ld KiB after %lld MiB (curl -T included)\n",
              childrenSmall, peakKiB(RUSAGE_CHILDREN), static_cast<long long>(mebibytes));
  return allIntact ? 0 : 1;
}
