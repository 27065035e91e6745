// The memo actions through the real executable, on temporary vaults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>

#include "bridge/linux_checksum.h"
#include "core/common/json.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using testing::runBridge;
using testing::TempDir;

// Each test gets a new object of this class, so its own temporary folder and a counter back at 0.
// Every request is a separate run of the executable: what one request leaves for the next is what
// it wrote in the vault.
class MemoActions : public ::testing::Test {
 protected:
  // Nothing in this class creates the folder, so the first request of a test starts from a path it
  // has to set up itself.
  std::string vault() const { return (dir_ / "Coffre").string(); }

  // Runs a request that must succeed and returns its parsed reply.
  json::Value ok(const std::string& request) {
    // The checks below are EXPECTs, which record a failure and carry on, so the caller still gets
    // a value after a failed request.
    const auto result = runBridge(vault(), request, "Mon PC");
    EXPECT_EQ(result.status, 0) << request << "\n" << result.err;
    // A success must also be silent: a warning beside a correct reply fails the test.
    EXPECT_EQ(result.err, "");
    // Kept as raw bytes because parsing drops the escaping of slashes, which one test has to look
    // at.
    lastOut_ = result.out;
    return result.status == 0 ? json::parse(result.out) : json::Value();
  }

  // Runs a request that must fail with this French line.
  void fails(const std::string& request, const std::string& error) {
    const auto result = runBridge(vault(), request, "Mon PC");
    // Exactly 1, so an end by a signal or with another status does not pass for a refusal.
    EXPECT_EQ(result.status, 1) << request;
    EXPECT_EQ(result.out, "") << request;
    // The whole error output is compared, so the message is one line and nothing may come before
    // or after it.
    EXPECT_EQ(result.err, error + "\n") << request;
  }

  // Records a memo from a file of the given bytes and returns its identifier.
  std::string ingest(const std::string& bytes, const std::string& extra = "") {
    // The counter gives each recording its own name, capture-0.m4a then capture-1.m4a, so two
    // calls in a test never share a source.
    const auto audio = dir_ / ("capture-" + std::to_string(counter_++) + ".m4a");
    testing::writeFile(audio, bytes);
    // `extra` lands right after the number 1500, so it must begin with a comma, as in
    // `,"title":"x"`. The path goes in unescaped and must hold no quote or backslash.
    const json::Value reply = ok(R"({"action":"ingest","path":")" + audio.string() + R"(","durationMs":1500)" + extra + "}");
    return reply["item"]["id"].get<std::string>();
  }

  TempDir dir_;
  // Replaced by each call of ok(), including the one inside ingest(), and left alone by fails():
  // read it before the next successful request.
  std::string lastOut_;
  int counter_ = 0;
};

TEST_F(MemoActions, IngestMovesTheRecordingIntoTheVault) {
  const auto audio = dir_ / "capture.m4a";
  testing::writeFile(audio, "fake audio");
  // Set explicitly, whatever the umask: from a source that is already owner-only, the permission
  // check below would prove nothing.
  std::filesystem::permissions(audio, std::filesystem::perms(0644));
  // 1 ms is the shortest whole duration accepted; IngestRefusals shows 0 refused.
  const json::Value reply = ok(R"({"action":"ingest","path":")" + audio.string() + R"(","durationMs":1,"title":"  "})");
  const json::Value& item = reply["item"];
  EXPECT_EQ(item["group"], "memo");
  EXPECT_EQ(item["title"], "  ");  // a title of spaces is stored as sent
  EXPECT_EQ(item["deleted"], false);
  EXPECT_EQ(item["preview"], "");
  EXPECT_FALSE(item.contains("entryID"));
  const std::string id = item["id"].get<std::string>();
  // An ASSERT, since the requests further down are built from this identifier.
  ASSERT_EQ(id.size(), 26u);
  const std::string stored = item["audio"].get<std::string>();
  // With a start position of 0, rfind can match only at the beginning, so 0 means "starts with"
  // and anything else is npos.
  EXPECT_EQ(stored.rfind(vault() + "/memos/", 0), 0u);
  EXPECT_EQ(testing::readFile(stored), "fake audio");
  // Owner-only like everything the back end writes, whatever the recorder's mode was.
  EXPECT_EQ(std::filesystem::status(stored).permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The source is gone: a plain file is moved, unlike the link in the next test.
  EXPECT_FALSE(std::filesystem::exists(audio));
  // The reply escapes every slash and ends at its closing brace.
  EXPECT_NE(lastOut_.find("\\/memos\\/"), std::string::npos);
  // An escaped `\/memos\/` does not contain `/memos/`, because a backslash stands before its
  // second slash; the two searches therefore cannot both match the same path.
  EXPECT_EQ(lastOut_.find("/memos/"), std::string::npos);
  EXPECT_EQ(lastOut_.back(), '}');

  const json::Value opened = ok(R"({"action":"open","kind":"memo","id":")" + id + R"("})");
  EXPECT_EQ(opened["text"], "");
  // The hash covers the recording's bytes alone. It is the value a transcript request has to send
  // back.
  EXPECT_EQ(opened["audioHash"], LinuxChecksum().sha256(std::string_view("fake audio")));
}

TEST_F(MemoActions, IngestThroughALinkOrFromAnotherFileSystemCopiesTheRecording) {
  // Through a link: the recording it names is copied, and the link and its target both stay.
  testing::writeFile(dir_ / "target.m4a", "linked audio");
  std::filesystem::create_symlink(dir_ / "target.m4a", dir_ / "link.m4a");
  const json::Value linked = ok(R"({"action":"ingest","path":")" + (dir_ / "link.m4a").string() + R"(","durationMs":5})");
  EXPECT_EQ(testing::readFile(linked["item"]["audio"].get<std::string>()), "linked audio");
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link.m4a"));
  EXPECT_EQ(testing::readFile(dir_ / "target.m4a"), "linked audio");
  // Reading through a link would give the right bytes too, so this check is what tells a copied
  // recording from a link moved into the vault.
  EXPECT_FALSE(std::filesystem::is_symlink(linked["item"]["audio"].get<std::string>()));

  // From another file system (a tmpfs where there is one): copied, then the source removed.
  const std::filesystem::path shm = "/dev/shm";
  struct stat here {}, there {};
  // On one device a rename would do and the copy would go untested, so the test ends here,
  // passing, when both folders share a device or one cannot be examined.
  if (::stat(dir_.path().c_str(), &here) != 0 || ::stat(shm.c_str(), &there) != 0 || here.st_dev == there.st_dev) return;
  // /dev/shm is shared by the whole machine; the process number keeps parallel runs off each
  // other's file.
  const std::filesystem::path source = shm / ("quorvane-ingest-" + std::to_string(::getpid()) + ".m4a");
  testing::writeFile(source, std::string(3 << 20, 'v'));
  const json::Value moved = ok(R"({"action":"ingest","path":")" + source.string() + R"(","durationMs":5})");
  // All 3,145,728 bytes are compared, so a copy cut short fails.
  EXPECT_EQ(testing::readFile(moved["item"]["audio"].get<std::string>()), std::string(3 << 20, 'v'));
  EXPECT_FALSE(std::filesystem::exists(source));
  std::error_code ignored;
  // The source lies outside the test's folder, so it is removed here in case the request left it.
  // The error code form does not throw when the file is already gone.
  std::filesystem::remove(source, ignored);
}

TEST_F(MemoActions, IngestRefusals) {
  testing::writeFile(dir_ / "a.m4a", "x");
  fails(R"({"action":"ingest","durationMs":5})", "Chemin de fichier invalide.");
  fails(R"({"action":"ingest","path":"relative.m4a","durationMs":5})", "Chemin de fichier invalide.");
  fails(R"({"action":"ingest","path":")" + (dir_ / "a.m4a").string() + R"(","durationMs":0})", "Fichier audio vide.");
  // A missing duration is refused just like a duration of 0.
  fails(R"({"action":"ingest","path":")" + (dir_ / "a.m4a").string() + R"("})", "Fichier audio vide.");
  // An ingest takes its source away, so a refusal that came after the move would have lost the
  // recording.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "a.m4a"));
}

// Every item under a folder, links not followed: its kind, and the bytes of small files.
std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // The status of the link itself, so a link to a FIFO is recorded as a link and not as its
    // target.
    const auto status = entry.symlink_status();
    std::string what = std::to_string(static_cast<int>(status.type()));
    // Only regular files are opened: reading a FIFO here would block the test itself.
    if (status.type() == std::filesystem::file_type::regular) {
      const auto size = std::filesystem::file_size(entry.path());
      // From 65,536 bytes on, the size stands for the contents: the sparse photo becomes
      // ":2147483648" without being read. A same-size change to such a file does not show.
      what += size < 65536 ? ":" + testing::readFile(entry.path()) : ":" + std::to_string(size);
    }
    out[std::filesystem::relative(entry.path(), folder).string()] = what;
  }
  return out;
}

// Returns the text with its quotes, ready to be joined into a request. JSON requires control
// characters to be escaped, so a NUL in a path travels inside the string instead of as a raw byte.
std::string jsonText(const std::string& text) { return json::write(json::Object(text), json::Style::compactEscaped); }

// Hostile paths and planted files, each answered with a clear error within a time bound and
// without moving, changing or removing anything: device nodes, FIFOs and sockets in place of a
// recording or a photo, links, NUL bytes, the vault's own files, a 2 GiB sparse photo, an
// endless device, and exports into the vault. Device nodes are made in the scratch folder,
// never taken from /dev.
TEST_F(MemoActions, HostileRequestsFailInBoundedTimeAndMoveNothing) {
  const std::string id = ingest("kept");
  ok(R"({"action":"create","text":"# Entrée"})");
  const std::filesystem::path scratch = dir_ / "scratch";
  std::filesystem::create_directories(scratch);
  ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0600), 0);
  // Making device nodes takes a privilege that ordinary users lack. When either call fails, the
  // device cases are left out and the others still run. On Linux (1, 3) is the null device and (1,
  // 5) the zero device.
  const bool devices = ::mknod((scratch / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0 &&
                       ::mknod((scratch / "zero").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (scratch / "socket").string();
    // Strictly less, so that a zero byte of the cleared address still ends the path after the
    // copy.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    // bind() creates the socket's file, which stays after the descriptor is closed.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  std::filesystem::create_symlink(scratch / "fifo", scratch / "link-to-fifo");
  {
    const int fd = ::open((scratch / "huge.jpg").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, int64_t{2} << 30), 0);  // sparse: 2 GiB that take no room
    ::close(fd);
  }
  testing::writeFile(scratch / "good.m4a", "recording");
  std::string ownFile, ownAudio, ownRevision;
  // The vault's file names hold generated identifiers, so the paths are found by walking it. One
  // memo and one entry are there at this point.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(vault())) {
    const std::string path = entry.path().string();
    if (path.ends_with(".json") && path.find("/memos/") != std::string::npos) ownFile = path;
    if (path.ends_with(".m4a")) ownAudio = path;
    if (path.find("/entries/") != std::string::npos && entry.is_regular_file()) ownRevision = path;
  }
  // An empty path could be refused for not being absolute, with the same message, and the cases on
  // the vault's own files would then pass without testing them.
  ASSERT_FALSE(ownFile.empty());
  ASSERT_FALSE(ownAudio.empty());
  ASSERT_FALSE(ownRevision.empty());
  std::filesystem::create_symlink(vault() + "/.quorvane/vault.json", scratch / "link-into-vault");

  const std::string invalidPath = "Chemin de fichier invalide.";
  // The duration is valid, which leaves the path as the reason for a refusal.
  const auto ingestOf = [](const std::string& path) {
    return R"({"action":"ingest","durationMs":5,"path":)" + jsonText(path) + "}";
  };
  const auto photoOf = [](const std::string& path) { return R"({"action":"create","text":"x","photo":)" + jsonText(path) + "}"; };
  struct Case {
    std::string request;
    std::string error;  // empty: any error line
  };
  // A path ending in a NUL and "x" names the existing good.m4a if it is cut at the NUL, so
  // accepting it would move that file and show in the snapshot. The path through ".." reaches a
  // vault file by another spelling.
  std::vector<Case> cases = {
      {ingestOf((scratch / "fifo").string()), invalidPath},
      {ingestOf((scratch / "socket").string()), invalidPath},
      {ingestOf((scratch / "link-to-fifo").string()), invalidPath},
      {ingestOf((scratch / "link-into-vault").string()), invalidPath},
      {ingestOf((scratch / "good.m4a").string() + std::string(1, '\0') + "x"), invalidPath},
      {ingestOf(vault() + "/.quorvane/vault.json"), invalidPath},
      {ingestOf(ownFile), invalidPath},
      {ingestOf(ownAudio), invalidPath},
      {ingestOf(ownRevision), invalidPath},
      {ingestOf((scratch / ".." / "Coffre" / ".quorvane" / "vault.json").string()), invalidPath},
      {photoOf((scratch / "fifo").string()), ""},
      {photoOf((scratch / "socket").string()), ""},
      {photoOf((scratch / "huge.jpg").string()), "Photo invalide : une image JPEG de taille acceptée est attendue."},
      {photoOf((scratch / "good.m4a").string() + std::string(1, '\0')), invalidPath},
      {R"({"action":"export","path":)" + jsonText(vault()) + "}", invalidPath},
      {R"({"action":"export","path":)" + jsonText(vault() + "/Notes") + "}", invalidPath},
      {R"({"action":"export","path":)" + jsonText(vault() + "/memos/../memos") + "}", invalidPath},
      {R"({"action":"export","path":)" + jsonText(scratch.string() + std::string(1, '\0') + "x") + "}", invalidPath},
      {R"({"action":"media","id":"x","path":)" + jsonText(scratch.string() + "/out" + std::string(1, '\0')) + "}", ""},
      // A NUL after the request's JSON is refused like any other trailing byte.
      {ingestOf((scratch / "good.m4a").string()) + std::string(1, '\0') + "x", ""},
      {ingestOf((scratch / "good.m4a").string()) + std::string(1, '\0'), ""},
  };
  if (devices) {
    cases.push_back({ingestOf((scratch / "null").string()), invalidPath});
    cases.push_back({ingestOf((scratch / "zero").string()), invalidPath});
    cases.push_back({photoOf((scratch / "zero").string()), ""});
  }

  // Both snapshots come after the last planted file and before the first request, so any
  // difference is the requests' doing.
  const auto vaultBefore = snapshot(vault());
  const auto scratchBefore = snapshot(scratch);
  for (const Case& c : cases) {
    // SIGKILL after 60 s: a request that blocks fails the test instead of hanging it.
    const auto result = testing::runProcess("/usr/bin/timeout", {"-s", "KILL", "60", QV_BRIDGE_EXECUTABLE, vault(), "Mon PC"},
                                            c.request);
    // A run killed by the time limit does not end with status 1, so this check catches it as well.
    EXPECT_EQ(result.status, 1) << c.request;
    EXPECT_EQ(result.out, "") << c.request;
    if (c.error.empty()) {
      // More than the line feed alone: some message must be there.
      EXPECT_GT(result.err.size(), 1u) << c.request;
    } else {
      EXPECT_EQ(result.err, c.error + "\n") << c.request;
    }
  }
  // Compared once after all the cases, so a difference names the file concerned but not the
  // request that touched it.
  EXPECT_EQ(snapshot(vault()), vaultBefore);
  EXPECT_EQ(snapshot(scratch), scratchBefore);
  // No request read the sparse photo or the endless device: the largest process stayed small.
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  // For children, Linux gives the largest single process waited for and not a sum. The bound is
  // 400 MiB, far below the 2 GiB photo.
  EXPECT_LT(usage.ru_maxrss, 400 * 1024) << "kilobytes";
  const json::Value listed = ok(R"({"action":"list"})");
  ASSERT_EQ(listed["items"].size(), 2u);
  // The next test shows this member reporting unreadable items; its absence means both were read.
  EXPECT_FALSE(listed.contains("message"));
  (void)id;
}

// Files planted inside the vault where the back end reads its own: a FIFO never blocks a
// request, and a link as the settings folder is refused before anything is written through it.
TEST_F(MemoActions, FilesPlantedInTheVaultNeverBlockARequest) {
  ingest("kept");
  ok(R"({"action":"create","text":"# Entrée"})");
  const std::filesystem::path root = vault();
  struct Case {
    std::filesystem::path fifo;
    bool listingSucceeds;  // else the request fails with an error line
  };
  // An unreadable memo or entry file is counted and the list still comes; an unreadable purge
  // mark, folder-move manifest or vault.json stops the request.
  const std::vector<Case> cases = {
      {root / "memos/2020/01/20200101T000000Z-01JP9E0Y3W0123456789ABCDEF.json", true},
      {root / "entries/planted.json", true},
      {root / "entries/.purged/0000000000000000000000000000000000000000000000000000000000000000.purge", false},
      {root / "entries/.folder-moves/0123abcd-0000-4000-8000-00000000abcd/manifest.json", false},
      {root / ".quorvane/vault.json", false},
  };
  for (const Case& c : cases) {
    const std::filesystem::path aside = c.fifo.string() + ".aside";
    const bool existed = std::filesystem::exists(c.fifo);
    // The real file is set aside under another name, because mkfifo fails on a path that exists.
    if (existed) std::filesystem::rename(c.fifo, aside);
    std::filesystem::create_directories(c.fifo.parent_path());
    ASSERT_EQ(::mkfifo(c.fifo.c_str(), 0600), 0) << c.fifo;
    const auto result = testing::runProcess("/usr/bin/timeout", {"-s", "KILL", "60", QV_BRIDGE_EXECUTABLE, vault(), "Mon PC"},
                                            R"({"action":"list"})");
    if (c.listingSucceeds) {
      EXPECT_EQ(result.status, 0) << c.fifo << result.err;
      // Exactly one: the planted file is counted and the real memo and entry are still readable.
      EXPECT_EQ(json::parse(result.out)["message"], "1 élément(s) illisible(s).") << c.fifo;
    } else {
      EXPECT_EQ(result.status, 1) << c.fifo;
      EXPECT_GT(result.err.size(), 1u) << c.fifo;
    }
    std::filesystem::remove(c.fifo);
    // Each case must start from a whole vault, or a later one would fail because of an earlier
    // FIFO.
    if (existed) std::filesystem::rename(aside, c.fifo);
  }
  EXPECT_EQ(ok(R"({"action":"list"})")["items"].size(), 2u);
}

TEST_F(MemoActions, SaveTrimsTheTitleNormalisesTagsAndDatesOnlyWhatChanged) {
  const std::string id = ingest("a");
  const json::Value saved =
      ok(R"({"action":"save","kind":"memo","id":")" + id + R"(","title":"  Réunion  ","tags":[" b","a","B",""],"text":"note"})");
  EXPECT_EQ(saved["item"]["title"], "Réunion");
  // " b" is trimmed to "b", "B" counts as the same tag, the empty one is dropped and the rest is
  // sorted.
  EXPECT_EQ(saved["item"]["tags"], json::parse(R"(["a","b"])"));
  EXPECT_EQ(saved["item"]["search"], "note");

  const auto metadataFile = [&] {
    // The vault holds a single memo here, so the first .json file found is its metadata.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(vault() + "/memos")) {
      if (entry.path().extension() == ".json") return testing::readFile(entry.path());
    }
    return std::string();
  };
  const std::string before = metadataFile();
  ok(R"({"action":"save","kind":"memo","id":")" + id + R"(","title":"Réunion","tags":["a","b"],"text":"note"})");
  // The same values, already normalised, must leave the file byte for byte as it was, with any
  // date it holds.
  EXPECT_EQ(metadataFile(), before);

  // Without text the note is cleared.
  const json::Value cleared = ok(R"({"action":"save","kind":"memo","id":")" + id + R"(","title":"Réunion"})");
  EXPECT_EQ(cleared["item"]["search"], "");
  // Tags left out are cleared too: a save replaces the tags and does not merge them.
  EXPECT_EQ(cleared["item"]["tags"], json::Value::array());

  // A save refuses a blank title, though an ingest stores one as sent.
  fails(R"({"action":"save","kind":"memo","id":")" + id + R"(","title":" \n "})", "Saisissez un titre.");
  // A well-formed identifier that belongs to no memo.
  fails(R"({"action":"save","kind":"memo","id":"01JP9E0Y3W0123456789ABCDEF","title":"x"})", "Mémo introuvable.");
}

TEST_F(MemoActions, TrashAndRestore) {
  const std::string id = ingest("a");
  // Without its closing brace, so that each request below can put its own members before it.
  const std::string request = R"("kind":"memo","id":")" + id + "\"";
  EXPECT_EQ(runBridge(vault(), R"({"action":"trash",)" + request + "}").out, "{}");
  const json::Value listed = ok(R"({"action":"list"})");
  ASSERT_EQ(listed["items"].size(), 1u);
  EXPECT_EQ(listed["items"][0]["id"], id);
  EXPECT_EQ(listed["items"][0]["deleted"], true);
  // The audio file itself has moved into the trash folder, not just a mark in the metadata.
  EXPECT_EQ(listed["items"][0]["audio"].get<std::string>().find(vault() + "/.trash/"), 0u);
  fails(R"({"action":"trash",)" + request + "}", "Mémo introuvable.");
  fails(R"({"action":"open",)" + request + "}", "Mémo introuvable.");
  // A memo in the trash opens only when the request says `trashed`; the same request without it
  // has just failed.
  const json::Value opened = ok(R"({"action":"open","trashed":true,)" + request + "}");
  EXPECT_EQ(opened["item"]["deleted"], true);
  // The store does not rewrite a memo in the trash.
  fails(R"({"action":"save","trashed":true,"title":"x",)" + request + "}", "Mémo introuvable.");
  fails(R"({"action":"restore","trashed":false,"kind":"memo","id":"01JP9E0Y3W0123456789ABCDEF"})", "Mémo introuvable.");
  EXPECT_EQ(runBridge(vault(), R"({"action":"restore",)" + request + "}").out, "{}");
  // A second restore finds nothing left in the trash.
  fails(R"({"action":"restore",)" + request + "}", "Mémo introuvable.");
  EXPECT_EQ(ok(R"({"action":"open",)" + request + "}")["item"]["deleted"], false);
}

TEST_F(MemoActions, TranscriptAppendsAfterAnEmptyLineWhenTheAudioIsUnchanged) {
  const std::string id = ingest("voice");
  const std::string hash = LinuxChecksum().sha256(std::string_view("voice"));
  const std::string target = R"("action":"transcript","kind":"memo","id":")" + id + "\"";
  std::string upper = hash;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The hash is compared as exact text: the same digest in capitals counts as a changed recording.
  fails("{" + target + R"(,"audioHash":")" + upper + R"(","text":"B"})", "L’enregistrement a changé. Relancez sa transcription.");
  fails("{" + target + R"(,"text":"B"})", "L’enregistrement a changé. Relancez sa transcription.");
  // The hash is right this time, so it is the blank text that is refused.
  fails("{" + target + R"(,"audioHash":")" + hash + R"(","text":" "})", "Saisissez du texte.");

  // The note is still empty, so "A" goes in without a separator. The next one finds text and adds
  // "\n\n" first, giving "A\n\nB". Adding text leaves the audio alone, so one hash serves both.
  EXPECT_EQ(ok("{" + target + R"(,"audioHash":")" + hash + R"(","text":"A"})")["item"]["search"], "A");
  EXPECT_EQ(ok("{" + target + R"(,"audioHash":")" + hash + R"(","text":"B"})")["item"]["search"], "A\n\nB");
}

TEST_F(MemoActions, KindMemoIsExact) {
  const std::string id = ingest("a");
  // "Memo" addresses a journal entry, which this id is not.
  const auto result = runBridge(vault(), R"({"action":"open","kind":"Memo","id":")" + id + R"("})");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace quorvane
