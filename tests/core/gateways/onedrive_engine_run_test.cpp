// Synchronisation runs through the OneDrive gateway over a Graph drive kept in memory: what the
// engine asks of a Nextcloud server must come out right once every request is turned into Graph
// requests and every answer back into WebDAV.
#include <gtest/gtest.h>

#include "core/sync/sync_fixture.h"
#include "fake_graph.h"
#include "onedrive_scripted_client.h"

namespace quorvane {
namespace {

using onedrive_testing::FakeGraph;
using onedrive_testing::OneDriveCountingTokens;
using onedrive_testing::OneDriveRecordingSleeper;
using testing::Device;
using testing::readFile;
using testing::TempDir;
using testing::treePicture;

// A space and an accent in the folder name: every Graph path goes through the encoding both ways.
const std::string kRemoteRoot = "/Quorvane Mémos";

std::string audioFor(int index) {
  std::string data(3000, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>((i * 13 + static_cast<size_t>(index) * 5) & 0xFF);
  return data;
}

std::string describe(const SyncEngine::Outcome& outcome) {
  return outcome.anomalies.empty() ? "" : outcome.anomalies.front().description();
}

class OneDriveEngineRun : public ::testing::Test {
 protected:
  // The gateway refuses the chunked-upload root, so the runs keep every file in one PUT.
  SyncEngine::Outcome sync(Device& device) {
    device.clock().advance(60);
    SyncEngine::Configuration configuration = device.configuration(kRemoteRoot);
    configuration.chunkingThreshold = INT64_MAX;
    return device.engine(gateway, configuration, OneDriveGateway::credentials()).synchronize();
  }

  // The file the fake holds at a path below the vault's folder, or "" when it holds none.
  std::string stored(const std::string& relative) const {
    const auto item = graph.items().find(kRemoteRoot + "/" + relative);
    return item == graph.items().end() || item->second.folder ? std::string() : item->second.content;
  }

  TempDir dir;
  Device laptop{dir.path(), "laptop"};
  Device desktop{dir.path(), "desktop"};
  FakeGraph graph;
  OneDriveCountingTokens tokens;
  OneDriveRecordingSleeper sleeper;
  OneDriveGateway gateway{graph, tokens, *Url::parse(FakeGraph::kRoot), 3, sleeper};
};

TEST_F(OneDriveEngineRun, MemosReachTheDriveAQuietRunChangesNothingAndAnotherVaultReceivesThem) {
  // Five memos: with two children to a page, the memo folders are listed over several pages.
  for (int i = 1; i <= 5; ++i) laptop.addMemo(i, audioFor(i));

  const SyncEngine::Outcome first = sync(laptop);
  EXPECT_TRUE(first.isClean()) << describe(first);
  EXPECT_EQ(first.uploadedAudio.size(), 5u);
  EXPECT_EQ(first.uploadedMetadata.size(), 5u);
  EXPECT_TRUE(graph.unexpected.empty()) << graph.unexpected.front();
  EXPECT_TRUE(sleeper.waits.empty());
  // Each memo's metadata and audio are on the drive byte for byte, under the same relative path
  // as in the vault.
  for (const Memo& memo : laptop.store().loadAll().memos) {
    SCOPED_TRACE(memo.id().rawValue());
    const std::string metadata = memo.metadataURL.lexically_relative(laptop.layout().root()).string();
    const std::string audio = memo.audioURL.lexically_relative(laptop.layout().root()).string();
    EXPECT_EQ(stored(metadata), readFile(memo.metadataURL));
    EXPECT_EQ(stored(audio), readFile(memo.audioURL));
    EXPECT_EQ(stored(audio), audioFor(std::stoi(memo.id().rawValue().substr(22))));
  }

  // A second run finds everything in place: no upload, no change on the drive or in the vault.
  const auto driveBefore = graph.items();
  const int uploadsBefore = graph.contentUploads, changesBefore = graph.changes;
  const auto vaultBefore = treePicture(laptop.layout().root());
  const SyncEngine::Outcome quiet = sync(laptop);
  EXPECT_TRUE(quiet.isClean()) << describe(quiet);
  EXPECT_EQ(quiet.passes, 0);
  EXPECT_TRUE(quiet.uploadedAudio.empty() && quiet.uploadedMetadata.empty());
  EXPECT_EQ(graph.contentUploads, uploadsBefore);
  EXPECT_EQ(graph.changes, changesBefore);
  EXPECT_EQ(graph.items().size(), driveBefore.size());
  for (const auto& [path, item] : driveBefore) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(graph.items().contains(path));
    EXPECT_EQ(graph.items().at(path).version, item.version);
  }
  EXPECT_EQ(treePicture(laptop.layout().root()), vaultBefore);

  // Another device of the vault takes the memos from the drive, audio included.
  const SyncEngine::Outcome receiving = sync(desktop);
  EXPECT_TRUE(receiving.isClean()) << describe(receiving);
  EXPECT_EQ(receiving.adopted.size(), 5u);
  EXPECT_EQ(receiving.downloaded.size(), 5u);
  EXPECT_EQ(desktop.memos(), laptop.memos());
  for (const Memo& memo : desktop.store().loadAll().memos)
    EXPECT_EQ(readFile(memo.audioURL), audioFor(std::stoi(memo.id().rawValue().substr(22))));
  EXPECT_GT(graph.pagesFollowed, 0);

  // An edit replaces the drive's copy under the eTag the listing reported, and travels back.
  MemoMetadata edited = desktop.memos().begin()->second;
  edited.title = "Titre changé sur le bureau";
  edited.updatedAt.title = edited.updatedAt.title.adding(3600);
  desktop.store().update(edited);
  const SyncEngine::Outcome sending = sync(desktop);
  EXPECT_TRUE(sending.isClean()) << describe(sending);
  EXPECT_EQ(sending.uploadedMetadata, std::vector<MemoID>{edited.id});
  const SyncEngine::Outcome back = sync(laptop);
  EXPECT_TRUE(back.isClean()) << describe(back);
  EXPECT_EQ(laptop.memos().at(edited.id.rawValue()).title, "Titre changé sur le bureau");
  EXPECT_EQ(laptop.memos(), desktop.memos());
  EXPECT_TRUE(graph.unexpected.empty()) << graph.unexpected.front();
}

TEST_F(OneDriveEngineRun, ContentRedirectedToAnotherHostIsFollowedWithoutTheToken) {
  for (int i = 1; i <= 3; ++i) laptop.addMemo(i, audioFor(i));
  const SyncEngine::Outcome sending = sync(laptop);
  EXPECT_TRUE(sending.isClean()) << describe(sending);

  // Metadata (read into memory) and audio (downloaded to a file) both come through the redirect;
  // the download host refuses, and records, any request that carries the bearer token.
  graph.redirectsContent = true;
  const SyncEngine::Outcome receiving = sync(desktop);
  EXPECT_TRUE(receiving.isClean()) << describe(receiving);
  EXPECT_EQ(receiving.adopted.size(), 3u);
  EXPECT_EQ(receiving.downloaded.size(), 3u);
  EXPECT_EQ(desktop.memos(), laptop.memos());
  for (const Memo& memo : desktop.store().loadAll().memos)
    EXPECT_EQ(readFile(memo.audioURL), audioFor(std::stoi(memo.id().rawValue().substr(22))));
  EXPECT_GE(graph.redirectedDownloads, 6);
  EXPECT_TRUE(graph.unexpected.empty()) << graph.unexpected.front();
}

}  // namespace
}  // namespace quorvane
