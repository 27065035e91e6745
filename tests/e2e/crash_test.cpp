// Memo actions and "folder-sync" killed at every file-changing system call, through the real
// executable: strace delivers SIGKILL at the N-th call of one kind. After each kill, a retry (for
// an ingest whose recording is still there) or the next listing shows the recording exactly
// once, with its audio, and nothing of the killed request is left lying around; a killed
// synchronisation converges on the next runs, and the next run clears what it left.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "core/common/json.h"
#include "core/sync/sync_state_store.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

namespace stdfs = std::filesystem;
using testing::runBridge;
using testing::runProcess;
using testing::TempDir;

const char* const kStrace = "/usr/bin/strace";
// Every call that creates, writes, syncs, renames, links or removes a file or a folder.
const std::string kChanging =
    "openat,write,pwrite64,fsync,fdatasync,rename,renameat,renameat2,link,linkat,unlink,unlinkat,rmdir,mkdir,"
    "mkdirat,copy_file_range,sendfile,fchmod,ftruncate";

struct KillPoint {
  std::string call;
  int ordinal = 0;  // the how-manyth call of that kind in the main thread
  std::string line;
};

testing::ProcessResult runTraced(const stdfs::path& vault, const std::string& request, const stdfs::path& trace,
                                 const std::string& inject, const std::string& device = "Mon PC",
                                 const std::string& calls = kChanging) {
  std::vector<std::string> arguments{"-f", "-qq", "-o", trace.string(), "-e", "trace=" + calls};
  if (!inject.empty()) arguments.insert(arguments.end(), {"-e", "inject=" + inject});
  arguments.insert(arguments.end(), {QV_BRIDGE_EXECUTABLE, vault.string(), device});
  // Under strace a sanitized build must not look for leaks at exit: the leak checker has to
  // trace the process itself, which a traced process does not allow.
  const char* options = ::getenv("ASAN_OPTIONS");
  const testing::ScopedEnv noLeakCheck("ASAN_OPTIONS", (std::string(options ? options : "") + ":detect_leaks=0").c_str());
  return runProcess(kStrace, arguments, request);
}

// The file-changing calls of an undisturbed run, in order: openat only when it creates.
std::vector<KillPoint> killPoints(const stdfs::path& trace) {
  std::ifstream in(trace);
  std::vector<KillPoint> points;
  std::map<std::string, int> seen;
  std::string mainThread;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string pid;
    words >> pid;
    if (mainThread.empty()) mainThread = pid;
    if (pid != mainThread) continue;
    std::string rest;
    std::getline(words, rest);
    rest.erase(0, rest.find_first_not_of(' '));
    const size_t paren = rest.find('(');
    if (paren == std::string::npos || rest.rfind("<...", 0) == 0) continue;
    const std::string call = rest.substr(0, paren);
    const int ordinal = ++seen[call];
    if (call == "openat" && rest.find("O_CREAT") == std::string::npos) continue;
    points.push_back({call, ordinal, rest.substr(0, 160)});
  }
  return points;
}

void copyTree(const stdfs::path& from, const stdfs::path& to) {
  stdfs::remove_all(to);
  stdfs::copy(from, to, stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
}

class KilledRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  }

  json::Value ok(const stdfs::path& vault, const std::string& request) {
    const auto result = runBridge(vault.string(), request, "Mon PC");
    EXPECT_EQ(result.status, 0) << request << "\n" << result.err;
    return result.status == 0 ? json::parse(result.out) : json::Value();
  }

  // The one memo of the vault, after the kill was recovered: listed once, with its audio beside
  // its metadata, owner-only and whole; nothing else in the memo folders.
  void expectOneWholeMemo(const stdfs::path& vault, const std::string& audio, const std::string& context) {
    const json::Value listed = ok(vault, R"({"action":"list"})");
    ASSERT_TRUE(listed.contains("items")) << context;
    ASSERT_EQ(listed["items"].size(), 1u) << context << "\n" << json::write(listed, json::Style::compactEscaped);
    const json::Value& item = listed["items"][0];
    EXPECT_FALSE(listed.contains("message")) << context;
    ASSERT_TRUE(item.contains("audio")) << context;
    const stdfs::path stored = item["audio"].get<std::string>();
    EXPECT_EQ(testing::readFile(stored), audio) << context;
    EXPECT_EQ(stdfs::status(stored).permissions(), stdfs::perms::owner_read | stdfs::perms::owner_write) << context;
    for (const char* folder : {"memos", ".trash"}) {
      if (!stdfs::exists(vault / folder)) continue;
      for (const auto& entry : stdfs::recursive_directory_iterator(vault / folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name.front(), '.') << context << ": a temporary was left: " << entry.path();
        if (entry.path().extension() != ".json") {
          EXPECT_EQ(entry.path(), stored) << context << ": a second audio file was left";
        } else {
          EXPECT_EQ(entry.path().parent_path(), stored.parent_path()) << context << ": metadata apart from its audio";
        }
      }
    }
  }

  // Runs `request` once undisturbed (on a copy of `vault`) to find its file-changing calls,
  // then once per call on a fresh copy with SIGKILL delivered at that call, and hands each
  // killed vault to `check`.
  void killAtEveryChange(const stdfs::path& vault, const std::string& request,
                         const std::function<void()>& prepare,
                         const std::function<void(const stdfs::path&, const std::string&)>& check) {
    const stdfs::path trace = dir_ / "trace.txt";
    const stdfs::path scratch = dir_ / "scratch-vault";
    copyTree(vault, scratch);
    prepare();
    const auto clean = runTraced(scratch, request, trace, "");
    ASSERT_EQ(clean.status, 0) << clean.err;
    const std::vector<KillPoint> points = killPoints(trace);
    ASSERT_GE(points.size(), 3u);
    int killed = 0;
    for (const KillPoint& point : points) {
      copyTree(vault, scratch);
      prepare();
      const std::string inject = point.call + ":signal=KILL:when=" + std::to_string(point.ordinal);
      const auto result = runTraced(scratch, request, trace, inject);
      killed += result.status != 0;
      check(scratch, "killed at " + point.call + " #" + std::to_string(point.ordinal) + ": " + point.line);
      if (HasFatalFailure()) return;
    }
    // Every point but perhaps the last write of the reply killed the request before it ended.
    EXPECT_GE(killed + 1, static_cast<int>(points.size()));
  }

  TempDir dir_;
};

TEST_F(KilledRequests, IngestKilledAnywhereLeavesTheRecordingOnceAfterARetry) {
  const stdfs::path vault = dir_ / "Coffre";
  ok(vault, R"({"action":"list"})");
  const stdfs::path source = dir_ / "recording.m4a";
  const std::string audio = "recorded audio " + std::string(5000, 'a');
  const std::string request = R"({"action":"ingest","path":")" + source.string() + R"(","durationMs":1500})";
  killAtEveryChange(
      vault, request,
      [&] {
        testing::writeFile(source, audio);
        stdfs::permissions(source, stdfs::perms(0644));
      },
      [&](const stdfs::path& killed, const std::string& context) {
        // The recording is never lost: either still at its source or stored in the vault.
        if (stdfs::exists(source)) {
          EXPECT_EQ(testing::readFile(source), audio) << context;
          ok(killed, request);
          EXPECT_FALSE(stdfs::exists(source)) << context;
        }
        expectOneWholeMemo(killed, audio, context);
      });
}

TEST_F(KilledRequests, TrashAndRestoreKilledAnywhereKeepTheMemoWithItsAudio) {
  const stdfs::path active = dir_ / "active";
  const stdfs::path source = dir_ / "recording.m4a";
  const std::string audio = "trashed audio";
  testing::writeFile(source, audio);
  const std::string id =
      ok(active, R"({"action":"ingest","path":")" + source.string() + R"(","durationMs":1500})")["item"]["id"].get<std::string>();
  // A conflict copy travels with its memo and must not be stranded either.
  for (const auto& entry : stdfs::recursive_directory_iterator(active / "memos")) {
    if (entry.path().extension() == ".json") {
      testing::writeFile(entry.path().parent_path() / (entry.path().stem().string() + ".conflict-pc-20260101T000000Z.json"),
                         testing::readFile(entry.path()));
      break;
    }
  }
  const stdfs::path trashed = dir_ / "trashed";
  copyTree(active, trashed);
  ok(trashed, R"({"action":"trash","kind":"memo","id":")" + id + R"("})");

  for (const bool restoring : {false, true}) {
    const std::string action = restoring ? "restore" : "trash";
    const std::string request = R"({"action":")" + action + R"(","kind":"memo","id":")" + id + R"("})";
    killAtEveryChange(restoring ? trashed : active, request, [] {},
                      [&](const stdfs::path& killed, const std::string& context) {
                        expectOneWholeMemo(killed, audio, action + " " + context);
                        // Whichever side the memo is on, a retry of the action completes it.
                        const json::Value listed = ok(killed, R"({"action":"list"})");
                        if (listed["items"][0]["deleted"] == restoring) ok(killed, request);
                        expectOneWholeMemo(killed, audio, action + " retried, " + context);
                        const json::Value after = ok(killed, R"({"action":"list"})");
                        EXPECT_EQ(after["items"][0]["deleted"], !restoring) << context;
                        // The conflict copy lies beside the memo's metadata.
                        size_t copies = 0;
                        for (const auto& entry : stdfs::recursive_directory_iterator(killed)) {
                          if (entry.path().filename().string().find(".conflict-") == std::string::npos) continue;
                          ++copies;
                          EXPECT_EQ(entry.path().parent_path(),
                                    stdfs::path(after["items"][0]["audio"].get<std::string>()).parent_path())
                              << context;
                        }
                        EXPECT_EQ(copies, 1u) << context;
                      });
  }
}

// The folders a traced run made and whether each was synced in its parent afterwards: every
// mkdir that succeeded must be followed by an fsync of a descriptor opened on its parent.
std::vector<std::string> foldersNotSyncedInTheirParent(const stdfs::path& trace) {
  std::ifstream in(trace);
  std::map<std::string, std::string> descriptors;  // fd → path, as last opened
  std::vector<std::pair<std::string, bool>> made;  // folder, synced since
  const auto quoted = [](const std::string& line) {
    const size_t open = line.find('"');
    const size_t close = line.find('"', open + 1);
    return open == std::string::npos || close == std::string::npos ? std::string() : line.substr(open + 1, close - open - 1);
  };
  for (std::string line; std::getline(in, line);) {
    const size_t equals = line.rfind(" = ");
    if (equals == std::string::npos) continue;
    const std::string result = line.substr(equals + 3, line.find(' ', equals + 3) - equals - 3);
    if (line.find("mkdir(") != std::string::npos && result == "0") {
      made.emplace_back(quoted(line), false);
    } else if (line.find("openat(AT_FDCWD, ") != std::string::npos && result.front() != '-') {
      descriptors[result] = quoted(line);
    } else if (const size_t call = line.find("fsync("); call != std::string::npos && result == "0") {
      const std::string fd = line.substr(call + 6, line.find(')', call) - call - 6);
      for (auto& [folder, synced] : made) synced = synced || stdfs::path(folder).parent_path() == descriptors[fd];
    }
  }
  std::vector<std::string> missing;
  for (const auto& [folder, synced] : made) {
    if (!synced) missing.push_back(folder);
  }
  return missing;
}

TEST_F(KilledRequests, EveryFolderARequestMakesIsSyncedInItsParent) {
  const stdfs::path vault = dir_ / "Nouveau" / "Coffre", second = dir_ / "Second" / "Coffre";
  const stdfs::path source = dir_ / "recording.m4a";
  testing::writeFile(source, "recorded audio");
  const stdfs::path trace = dir_ / "trace.txt";
  const auto folderSync = [&](const std::string& extra) {
    return R"({"action":"network","network":{"action":"folder-sync","folder":")" + (dir_ / "Partage" / "Q").string() +
           R"(","storage":")" + (dir_ / "Données").string() + "\"" + extra + "}}";
  };
  const auto remoteID = [&] {
    return json::parse(testing::readFile(vault / ".quorvane" / "vault.json"))["vaultId"].get<std::string>();
  };
  const struct {
    std::string label;
    const stdfs::path& vault;
    std::function<std::string()> request;
  } cases[] = {
      {"a new vault and entry", vault, [] { return std::string(R"({"action":"create","text":"# Premier\nTexte"})"); }},
      {"an ingest", vault,
       [&] { return R"({"action":"ingest","path":")" + source.string() + R"(","durationMs":1500})"; }},
      {"a note of the user in a folder of their own", vault,
       [&] {
         stdfs::create_directories(vault / "Notes" / "Dossier");
         testing::writeFile(vault / "Notes" / "Dossier" / "Note.md", "# Note\n");
         return std::string(R"({"action":"refresh"})");
       }},
      {"an export", vault,
       [&] {
         stdfs::create_directories(dir_ / "Exports");
         return R"({"action":"export","path":")" + (dir_ / "Exports").string() + R"("})";
       }},
      {"a synchronisation with a new folder", vault, [&] { return folderSync(""); }},
      {"a new vault receiving every folder", second,
       [&] { return folderSync(R"(,"remoteID":")" + remoteID() + "\""); }},
  };
  for (const auto& c : cases) {
    const std::string request = c.request();
    const auto result = runTraced(c.vault, request, trace, "", "Mon PC", "mkdir,mkdirat,openat,fsync");
    ASSERT_EQ(result.status, 0) << c.label << "\n" << result.err;
    EXPECT_EQ(foldersNotSyncedInTheirParent(trace), std::vector<std::string>()) << c.label;
  }
  EXPECT_TRUE(stdfs::is_regular_file(second / "Notes" / "Dossier" / "Note.md"));
}

// What killed runs may leave, by the names this system gives its temporaries: hidden atomic
// writes (".quorvane-<uuid>.tmp", or the earlier ".<name>.<uuid>.tmp"), revisions in progress,
// the folder gateway's uploads, and the scratch files of the state folder.
std::vector<stdfs::path> leftovers(const stdfs::path& root) {
  std::vector<stdfs::path> found;
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    const std::string parent = it->path().parent_path().filename().string();
    const bool hidden = name.front() == '.' && (name.ends_with(".tmp") || name.ends_with(".pending") || name.ends_with(".part"));
    if (hidden || parent == "scratch" || name.starts_with("quorvane-http-")) found.push_back(it->path());
  }
  return found;
}

TEST_F(KilledRequests, FolderSyncKilledAnywhereConvergesAndLeavesNothingBehind) {
  // Everything a run touches lies under one folder, copied whole before each killed run: both
  // vaults, the shared folder and the state folders (whose names depend on these very paths).
  const stdfs::path root = dir_ / "monde", pristine = dir_ / "monde-initial";
  const stdfs::path a = root / "A", b = root / "B", shared = root / "Partage";
  const auto device = [](const stdfs::path& vault) { return "appareil-" + vault.filename().string(); };
  const auto run = [&](const stdfs::path& vault, const std::string& request) {
    return testing::runBridge(vault.string(), request, device(vault));
  };
  const auto sync = [&](const std::string& extra = "") {
    return R"({"action":"network","network":{"action":"folder-sync","folder":")" + shared.string() +
           R"(","storage":")" + (root / "Données").string() + "\"" + extra + "}}";
  };
  const auto must = [&](const stdfs::path& vault, const std::string& request) {
    const auto result = run(vault, request);
    EXPECT_EQ(result.status, 0) << request << "\n" << result.err;
    return result.status == 0 ? json::parse(result.out) : json::Value();
  };
  int captures = 0;
  const auto addMemoAndEntry = [&](const stdfs::path& vault, const std::string& text) {
    must(vault, R"({"action":"create","text":"# )" + text + R"(\nTexte."})");
    const stdfs::path capture = dir_ / ("capture-" + std::to_string(captures++) + ".m4a");
    testing::writeFile(capture, "audio " + text + std::string(3000, 'x'));
    must(vault, R"({"action":"ingest","path":")" + capture.string() + R"(","durationMs":1500})");
  };
  addMemoAndEntry(a, "Premier de A");
  must(a, sync());
  const std::string remoteID = json::parse(testing::readFile(a / ".quorvane" / "vault.json"))["vaultId"].get<std::string>();
  must(b, sync(R"(,"remoteID":")" + remoteID + "\""));
  addMemoAndEntry(a, "Second de A");
  must(a, sync());
  addMemoAndEntry(b, "Premier de B");
  ASSERT_FALSE(HasFailure());
  copyTree(root, pristine);

  // What the kill is followed by: a run of B, after which nothing of the killed run is left, and
  // runs both ways, after which both vaults list the same three memos and three entries.
  const auto check = [&](const std::string& context) {
    const auto next = run(b, sync());
    EXPECT_EQ(next.status, 0) << context << "\n" << next.err;
    for (const stdfs::path& left : leftovers(root)) ADD_FAILURE() << context << ": left behind " << left;
    must(a, sync());
    must(b, sync());
    std::map<std::string, int> seen;
    for (const stdfs::path& vault : {a, b}) {
      const json::Value listed = must(vault, R"({"action":"list"})");
      EXPECT_FALSE(listed.contains("message")) << context << " " << listed.dump();
      for (const auto& item : listed["items"]) {
        EXPECT_FALSE(item["deleted"].get<bool>()) << context;
        if (item.contains("audio")) {
          EXPECT_TRUE(stdfs::exists(item["audio"].get<std::string>())) << context;
        }
        ++seen[item["id"].get<std::string>()];
      }
    }
    EXPECT_EQ(seen.size(), 6u) << context;
    for (const auto& [id, count] : seen) EXPECT_EQ(count, 2) << context << ": " << id;
  };

  const stdfs::path trace = dir_ / "trace.txt";
  const auto clean = runTraced(b, sync(), trace, "", device(b));
  ASSERT_EQ(clean.status, 0) << clean.err;
  check("undisturbed");
  const std::vector<KillPoint> points = killPoints(trace);
  ASSERT_GE(points.size(), 10u);
  for (const KillPoint& point : points) {
    copyTree(pristine, root);
    const std::string inject = point.call + ":signal=KILL:when=" + std::to_string(point.ordinal);
    runTraced(b, sync(), trace, inject, device(b));
    // File times and the start of a process both come from the kernel's coarse clock: a run
    // started within the tick of the kill could not tell the killed run's files from its own,
    // which no real run started by a person or a timer meets.
    ::usleep(30000);
    check("killed at " + point.call + " #" + std::to_string(point.ordinal) + ": " + point.line);
    if (HasFailure()) return;
  }
}

// A quiet run writes its sweep date beside the state rather than the state itself: killed at any
// write, it leaves a state the next run takes as it stands (no state set aside, no memo or entry
// sent again), with a sweep date no earlier than the one before, and nothing lying around.
TEST_F(KilledRequests, QuietFolderSyncKilledAnywhereLeavesAStateTheNextRunTakes) {
  const stdfs::path root = dir_ / "monde", pristine = dir_ / "monde-initial";
  const stdfs::path vault = root / "A", shared = root / "Partage", storage = root / "Données";
  const std::string sync = R"({"action":"network","network":{"action":"folder-sync","folder":")" + shared.string() +
                           R"(","storage":")" + storage.string() + R"("}})";
  ok(vault, R"({"action":"create","text":"# Entrée\nTexte."})");
  const stdfs::path capture = dir_ / "capture.m4a";
  testing::writeFile(capture, "audio" + std::string(3000, 'x'));
  ok(vault, R"({"action":"ingest","path":")" + capture.string() + R"(","durationMs":1500})");
  for (int run = 0; run < 3; ++run) ok(vault, sync);
  const auto stateFile = [&] {
    for (const auto& entry : stdfs::recursive_directory_iterator(storage))
      if (entry.path().filename() == "sync.json") return entry.path();
    return stdfs::path();
  };
  // Copied with their times, so that the folder's ETags (size and time) stay those the state
  // holds and every killed run is as quiet as the first.
  const auto copyKeepingTimes = [](const stdfs::path& from, const stdfs::path& to) {
    stdfs::remove_all(to);
    ASSERT_EQ(runProcess("/bin/cp", {"-a", from.string(), to.string()}, "").status, 0);
  };
  ASSERT_FALSE(stateFile().empty());
  const stdfs::path sweepFile = stateFile().parent_path() / "sync-sweep.json";
  // The state itself stays as the last run that changed something wrote it; only the date moves.
  ASSERT_TRUE(stdfs::exists(sweepFile));
  const std::string stateBytes = testing::readFile(stateFile());
  const VaultSyncState before = *FileSyncStateStore(stateFile()).load();
  copyKeepingTimes(root, pristine);

  const stdfs::path trace = dir_ / "trace.txt";
  const auto clean = runTraced(vault, sync, trace, "");
  ASSERT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(testing::readFile(stateFile()), stateBytes);
  const std::vector<KillPoint> points = killPoints(trace);
  ASSERT_GE(points.size(), 3u);
  for (const KillPoint& point : points) {
    copyKeepingTimes(pristine, root);
    const std::string context = "killed at " + point.call + " #" + std::to_string(point.ordinal) + ": " + point.line;
    runTraced(vault, sync, trace, point.call + ":signal=KILL:when=" + std::to_string(point.ordinal));
    ::usleep(30000);
    const std::optional<VaultSyncState> left = FileSyncStateStore(stateFile()).load();
    ASSERT_TRUE(left) << context;
    EXPECT_GE(left->lastFullSweep->secondsSince1970, before.lastFullSweep->secondsSince1970) << context;
    VaultSyncState undated = *left;
    undated.lastFullSweep = before.lastFullSweep;
    EXPECT_EQ(undated, before) << context;

    const json::Value next = ok(vault, sync);
    EXPECT_EQ(next["network"]["warning"], false) << context << " " << next.dump();
    EXPECT_EQ(next["network"]["message"], "Synchronisation terminée. 0 souvenir(s) envoyé(s), 0 reçu(s).") << context;
    EXPECT_EQ(testing::readFile(stateFile()), stateBytes) << context;
    for (const stdfs::path& found : leftovers(root)) ADD_FAILURE() << context << ": left behind " << found;
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace quorvane
