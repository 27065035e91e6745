// The memo actions through the real executable, on temporary vaults.
#include <gtest/gtest.h>

#include "bridge/linux_checksum.h"
#include "core/common/json.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using testing::runBridge;
using testing::TempDir;

class MemoActions : public ::testing::Test {
 protected:
  std::string vault() const { return (dir_ / "Coffre").string(); }

  // Runs a request that must succeed and returns its parsed reply.
  json::Value ok(const std::string& request) {
    const auto result = runBridge(vault(), request, "Mon PC");
    EXPECT_EQ(result.status, 0) << request << "\n" << result.err;
    EXPECT_EQ(result.err, "");
    lastOut_ = result.out;
    return result.status == 0 ? json::parse(result.out) : json::Value();
  }

  // Runs a request that must fail with this French line.
  void fails(const std::string& request, const std::string& error) {
    const auto result = runBridge(vault(), request, "Mon PC");
    EXPECT_EQ(result.status, 1) << request;
    EXPECT_EQ(result.out, "") << request;
    EXPECT_EQ(result.err, error + "\n") << request;
  }

  // Records a memo from a file of the given bytes and returns its identifier.
  std::string ingest(const std::string& bytes, const std::string& extra = "") {
    const auto audio = dir_ / ("capture-" + std::to_string(counter_++) + ".m4a");
    testing::writeFile(audio, bytes);
    const json::Value reply = ok(R"({"action":"ingest","path":")" + audio.string() + R"(","durationMs":1500)" + extra + "}");
    return reply["item"]["id"].get<std::string>();
  }

  TempDir dir_;
  std::string lastOut_;
  int counter_ = 0;
};

TEST_F(MemoActions, IngestMovesTheRecordingIntoTheVault) {
  const auto audio = dir_ / "capture.m4a";
  testing::writeFile(audio, "fake audio");
  const json::Value reply = ok(R"({"action":"ingest","path":")" + audio.string() + R"(","durationMs":1,"title":"  "})");
  const json::Value& item = reply["item"];
  EXPECT_EQ(item["group"], "memo");
  EXPECT_EQ(item["title"], "  ");  // a title of spaces is stored as sent
  EXPECT_EQ(item["deleted"], false);
  EXPECT_EQ(item["preview"], "");
  EXPECT_FALSE(item.contains("entryID"));
  const std::string id = item["id"].get<std::string>();
  ASSERT_EQ(id.size(), 26u);
  const std::string stored = item["audio"].get<std::string>();
  EXPECT_EQ(stored.rfind(vault() + "/memos/", 0), 0u);
  EXPECT_EQ(testing::readFile(stored), "fake audio");
  EXPECT_FALSE(std::filesystem::exists(audio));
  // The reply escapes every slash and ends at its closing brace.
  EXPECT_NE(lastOut_.find("\\/memos\\/"), std::string::npos);
  EXPECT_EQ(lastOut_.find("/memos/"), std::string::npos);
  EXPECT_EQ(lastOut_.back(), '}');

  const json::Value opened = ok(R"({"action":"open","kind":"memo","id":")" + id + R"("})");
  EXPECT_EQ(opened["text"], "");
  EXPECT_EQ(opened["audioHash"], LinuxChecksum().sha256(std::string_view("fake audio")));
}

TEST_F(MemoActions, IngestRefusals) {
  testing::writeFile(dir_ / "a.m4a", "x");
  fails(R"({"action":"ingest","durationMs":5})", "Chemin de fichier invalide.");
  fails(R"({"action":"ingest","path":"relative.m4a","durationMs":5})", "Chemin de fichier invalide.");
  fails(R"({"action":"ingest","path":")" + (dir_ / "a.m4a").string() + R"(","durationMs":0})", "Fichier audio vide.");
  fails(R"({"action":"ingest","path":")" + (dir_ / "a.m4a").string() + R"("})", "Fichier audio vide.");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "a.m4a"));
}

TEST_F(MemoActions, SaveTrimsTheTitleNormalisesTagsAndDatesOnlyWhatChanged) {
  const std::string id = ingest("a");
  const json::Value saved =
      ok(R"({"action":"save","kind":"memo","id":")" + id + R"(","title":"  Réunion  ","tags":[" b","a","B",""],"text":"note"})");
  EXPECT_EQ(saved["item"]["title"], "Réunion");
  EXPECT_EQ(saved["item"]["tags"], json::parse(R"(["a","b"])"));
  EXPECT_EQ(saved["item"]["search"], "note");

  const auto metadataFile = [&] {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(vault() + "/memos")) {
      if (entry.path().extension() == ".json") return testing::readFile(entry.path());
    }
    return std::string();
  };
  const std::string before = metadataFile();
  ok(R"({"action":"save","kind":"memo","id":")" + id + R"(","title":"Réunion","tags":["a","b"],"text":"note"})");
  EXPECT_EQ(metadataFile(), before);

  // Without text the note is cleared.
  const json::Value cleared = ok(R"({"action":"save","kind":"memo","id":")" + id + R"(","title":"Réunion"})");
  EXPECT_EQ(cleared["item"]["search"], "");
  EXPECT_EQ(cleared["item"]["tags"], json::Value::array());

  fails(R"({"action":"save","kind":"memo","id":")" + id + R"(","title":" \n "})", "Saisissez un titre.");
  fails(R"({"action":"save","kind":"memo","id":"01JP9E0Y3W0123456789ABCDEF","title":"x"})", "Mémo introuvable.");
}

TEST_F(MemoActions, TrashAndRestore) {
  const std::string id = ingest("a");
  const std::string request = R"("kind":"memo","id":")" + id + "\"";
  EXPECT_EQ(runBridge(vault(), R"({"action":"trash",)" + request + "}").out, "{}");
  const json::Value listed = ok(R"({"action":"list"})");
  ASSERT_EQ(listed["items"].size(), 1u);
  EXPECT_EQ(listed["items"][0]["id"], id);
  EXPECT_EQ(listed["items"][0]["deleted"], true);
  EXPECT_EQ(listed["items"][0]["audio"].get<std::string>().find(vault() + "/.trash/"), 0u);
  fails(R"({"action":"trash",)" + request + "}", "Mémo introuvable.");
  fails(R"({"action":"open",)" + request + "}", "Mémo introuvable.");
  const json::Value opened = ok(R"({"action":"open","trashed":true,)" + request + "}");
  EXPECT_EQ(opened["item"]["deleted"], true);
  // The store does not rewrite a memo in the trash.
  fails(R"({"action":"save","trashed":true,"title":"x",)" + request + "}", "Mémo introuvable.");
  fails(R"({"action":"restore","trashed":false,"kind":"memo","id":"01JP9E0Y3W0123456789ABCDEF"})", "Mémo introuvable.");
  EXPECT_EQ(runBridge(vault(), R"({"action":"restore",)" + request + "}").out, "{}");
  fails(R"({"action":"restore",)" + request + "}", "Mémo introuvable.");
  EXPECT_EQ(ok(R"({"action":"open",)" + request + "}")["item"]["deleted"], false);
}

TEST_F(MemoActions, TranscriptAppendsAfterAnEmptyLineWhenTheAudioIsUnchanged) {
  const std::string id = ingest("voice");
  const std::string hash = LinuxChecksum().sha256(std::string_view("voice"));
  const std::string target = R"("action":"transcript","kind":"memo","id":")" + id + "\"";
  std::string upper = hash;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  fails("{" + target + R"(,"audioHash":")" + upper + R"(","text":"B"})", "L’enregistrement a changé. Relancez sa transcription.");
  fails("{" + target + R"(,"text":"B"})", "L’enregistrement a changé. Relancez sa transcription.");
  fails("{" + target + R"(,"audioHash":")" + hash + R"(","text":" "})", "Saisissez du texte.");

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
