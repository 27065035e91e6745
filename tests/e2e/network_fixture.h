// Shared helpers of the network actions' black-box tests: vaults filled through the executable,
// network requests, and snapshots of whole folder trees to show what a run changed.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/common/json.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace quorvane::testing {

// Every file and folder below `root`: its bytes (folders and links marked) and its change time,
// so that a rewrite with the same bytes shows too.
inline std::map<std::string, std::string> treeSnapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> snapshot;
  if (!std::filesystem::exists(root)) return snapshot;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat attributes {};
    ::lstat(entry.path().c_str(), &attributes);
    const std::string when = std::to_string(attributes.st_mtim.tv_sec) + "." + std::to_string(attributes.st_mtim.tv_nsec);
    const std::string relative = entry.path().lexically_relative(root).string();
    if (entry.is_symlink()) {
      snapshot[relative] = "link " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      snapshot[relative] = "folder";
    } else {
      snapshot[relative] = when + " " + readFile(entry.path());
    }
  }
  return snapshot;
}

// A snapshot without the read cache's files: a request fills the cache with files that have
// grown old enough for their stamps to be trusted, which on a slow machine may first happen in
// a run that otherwise changes nothing.
inline std::map<std::string, std::string> withoutReadCache(std::map<std::string, std::string> snapshot) {
  std::erase_if(snapshot, [](const auto& file) { return file.first.starts_with(".quorvane/read-cache-"); });
  return snapshot;
}

// The files below `root` whose name is `name`.
inline int countFilesNamed(const std::filesystem::path& root, const std::string& name) {
  int count = 0;
  if (!std::filesystem::exists(root)) return 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.path().filename() == name) ++count;
  return count;
}

class NetworkTest : public ::testing::Test {
 protected:
  std::filesystem::path storage() const { return dir_ / "Données"; }

  // The whole process result of a network request on `vault`.
  ProcessResult network(const std::filesystem::path& vault, const std::string& member,
                        const std::vector<std::string>& environment = {}) {
    return runProcess(QV_BRIDGE_EXECUTABLE, {vault.string(), "appareil-" + vault.filename().string()},
                      R"({"action":"network","network":)" + member + "}", environment);
  }

  // The reply's `network` member as text, for a request that must succeed.
  std::string reply(const std::filesystem::path& vault, const std::string& member) {
    const ProcessResult result = network(vault, member);
    EXPECT_EQ(result.status, 0) << member << "\n" << result.err;
    EXPECT_EQ(result.err, "");
    const std::string prefix = R"({"network":)";
    if (result.out.rfind(prefix, 0) != 0 || result.out.back() != '}') return result.out;
    return result.out.substr(prefix.size(), result.out.size() - prefix.size() - 1);
  }

  // The error line of a request that must fail, without its line feed.
  std::string failure(const std::filesystem::path& vault, const std::string& member) {
    const ProcessResult result = network(vault, member);
    EXPECT_EQ(result.status, 1) << member;
    EXPECT_EQ(result.out, "") << member;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    return result.err.empty() ? "" : result.err.substr(0, result.err.size() - 1);
  }

  // A vault request (not a network one) that must succeed; its parsed reply.
  json::Value vaultRequest(const std::filesystem::path& vault, const std::string& request) {
    const ProcessResult result = runBridge(vault.string(), request, "appareil-" + vault.filename().string());
    EXPECT_EQ(result.status, 0) << request << "\n" << result.err;
    return result.status == 0 ? json::parse(result.out) : json::Value();
  }

  // One journal entry and one memo of `audio` bytes; the memo's identifier.
  std::string populate(const std::filesystem::path& vault, const std::string& audio = "fake recording") {
    vaultRequest(vault, R"({"action":"create","text":"# Premier jour\nUne entrée du journal.","tags":["démo"]})");
    return ingest(vault, audio);
  }

  std::string ingest(const std::filesystem::path& vault, const std::string& audio) {
    const std::filesystem::path capture = dir_ / ("capture-" + std::to_string(captures_++) + ".m4a");
    writeFile(capture, audio);
    const json::Value created = vaultRequest(
        vault, R"({"action":"ingest","path":")" + capture.string() + R"(","durationMs":1500,"title":"Réunion"})");
    return created.is_object() ? created["item"]["id"].get<std::string>() : "";
  }

  TempDir dir_;
  int captures_ = 0;
};

}  // namespace quorvane::testing
