/*
 * Feeds a planner hand-built local memos, trashed memos and remote snapshots, and compares the
 * action list it returns with the expected one, without a server or a vault on disk. The builders
 * at the top make the listings and the memo records, plan() runs a fresh planner over them, and
 * withChain() puts the expected folder creations in front. Lists are compared whole, so the order
 * of actions is tested along with their content. The larger tests are tables whose rows each build
 * their own snapshot, so no row depends on another.
 */
#include "core/sync/sync_planner.h"

#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>

namespace quorvane {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// SyncAction; inside the unnamed namespace below it would not be found and failures would not show
// the description.
void PrintTo(const SyncAction& action, std::ostream* out) { *out << action.description(); }

namespace {

using Actions = std::vector<SyncAction>;
using Entry = WebDAVEntry;
using A = SyncAction;

// 10 × 1024 × 1024 bytes. The limit is inclusive: an upload of exactly this size expects false as
// its last argument, one byte more expects true.
constexpr int64_t kThreshold = 10'485'760;
// The parse result is dereferenced unchecked, so both texts must stay valid identifiers.
const MemoID kID = *MemoID::fromRawValue("01HV0000000000000000000001");
const MemoID kOther = *MemoID::fromRawValue("01HV0000000000000000000002");
// The identifier at the end is that of kID and the timestamp falls in the 2026/03 folder used
// below; change one and the others must follow.
const std::string kBase = "20260304T120000Z-01HV0000000000000000000001";
const std::string kAudio = "/Sync/memos/2026/03/" + kBase + ".m4a";
const std::string kMeta = "/Sync/memos/2026/03/" + kBase + ".json";
// Outermost first, since a folder can only be created inside one that exists. The tests use it
// both as expected creations and as the expected result of collectionChain.
const std::vector<std::string> kMonthChain = {"/Sync", "/Sync/memos", "/Sync/memos/2026", "/Sync/memos/2026/03"};

// An empty etag or length stands for a server that left that property out of its listing, which
// the planner must tell apart from a file that is not listed.
Entry file(const std::string& path, std::optional<std::string> etag, std::optional<int64_t> length) {
  Entry entry;
  entry.path = path;
  entry.etag = std::move(etag);
  entry.contentLength = length;
  return entry;
}

Entry folder(const std::string& path) {
  Entry entry;
  entry.path = path;
  entry.isCollection = true;
  return entry;
}

// With complete set, a path missing from the entries counts as gone from the server. Without it
// the snapshot is a differential, where a missing path means unchanged and only the deleted set
// tells of a loss.
RemoteSnapshot snapshot(bool complete, std::initializer_list<Entry> entries, std::set<std::string> deleted = {}) {
  RemoteSnapshot out;
  out.isComplete = complete;
  out.syncToken = "tok";
  for (const Entry& entry : entries) out.entries[entry.path] = entry;
  out.deletedPaths = std::move(deleted);
  return out;
}

// Without these entries every plan that writes into the month would begin with four
// createCollection actions.
void addMonthFolders(RemoteSnapshot& snapshot) {
  for (const std::string& path : kMonthChain) snapshot.entries[path] = folder(path);
}

// A memo's record lives beside it, as the sync state holds it, for as long as the test runs.
const MemoSyncState* kept(MemoSyncState state) {
  // The local memo holds only a pointer to its record. A deque leaves earlier elements in place
  // when it grows at the end, whereas a vector could move them and leave those pointers dangling.
  static std::deque<MemoSyncState> records;
  return &records.emplace_back(std::move(state));
}

// The paths are relative to the vault; the planner puts the root in front, so memos/2026/03/...
// becomes /Sync/memos/2026/03/...
SyncPlanner::LocalMemo memo(bool present, int64_t bytes, MemoSyncState state) {
  return {kID, "memos/2026/03/" + kBase + ".m4a", "memos/2026/03/" + kBase + ".json", bytes, present,
          kept(std::move(state))};
}

// Obsolete audio is given as bare file names, which the planner resolves in the memo's own month
// folder.
MemoSyncState record(bool verified, std::optional<std::string> etag, bool dirty, std::vector<std::string> obsolete = {}) {
  MemoSyncState state;
  state.audioVerified = verified;
  state.metadataETag = std::move(etag);
  state.metadataDirty = dirty;
  state.obsoleteAudioFiles = std::move(obsolete);
  return state;
}

SyncPlanner::Plan plan(const std::vector<SyncPlanner::LocalMemo>& local, const RemoteSnapshot& remote,
                       const std::vector<SyncPlanner::TrashedMemo>& trashed = {},
                       const std::vector<std::string>& unreadable = {}, const std::string& root = "/Sync") {
  return SyncPlanner(root, kThreshold).plan(local, remote, trashed, unreadable);
}

// Expected folder creations go ahead of all other actions, because a later upload or move needs
// its target folder.
Actions withChain(Actions rest, const std::vector<std::string>& chain = kMonthChain) {
  Actions out;
  for (const std::string& path : chain) out.push_back(A::createCollection(path));
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Missing local audio is fetched unless the snapshot shows it gone. Present but unverified audio
// is sent, and verified audio is only checked against the listing: lost means send again and
// report, another length means report and transfer nothing.
TEST(SyncPlanner, AudioOfALiveMemo) {
  // The metadata is kept in step in every case (stored ETag "m" listed as "m", clean), so only
  // the audio decides.
  enum Listing { unlisted, noLength, length7, length9 };
  struct Case {
    const char* name;
    bool present;
    bool verified;
    bool complete;
    Listing listing;
    bool deleted;
    // Size of the local file. It goes into the upload action and is held against the listed
    // length: 7 here and 9 remotely gives a mismatch report carrying both numbers.
    int64_t bytes;
    Actions expected;
  };
  const A upload7 = A::uploadAudio(kID, "memos/2026/03/" + kBase + ".m4a", kAudio, 7, false);
  const Case cases[] = {
      {"absent, listed with a length", false, true, true, length7, false, 7, {A::downloadAudio(kID, kAudio, 7)}},
      {"absent, listed without length", false, false, true, noLength, false, 7, {A::downloadAudio(kID, kAudio, std::nullopt)}},
      {"absent, unlisted in a differential", false, true, false, unlisted, false, 7, {A::downloadAudio(kID, kAudio, std::nullopt)}},
      {"absent, deleted in a differential", false, true, false, unlisted, true, 7, {A::reportAudioUnavailable(kID)}},
      {"absent, unlisted in a complete", false, false, true, unlisted, false, 7, {A::reportAudioUnavailable(kID)}},
      {"unverified", true, false, true, length7, false, 7, {upload7}},
      {"unverified, exactly the threshold", true, false, false, unlisted, false, kThreshold,
       {A::uploadAudio(kID, "memos/2026/03/" + kBase + ".m4a", kAudio, kThreshold, false)}},
      {"unverified, one byte over", true, false, false, unlisted, false, kThreshold + 1,
       {A::uploadAudio(kID, "memos/2026/03/" + kBase + ".m4a", kAudio, kThreshold + 1, true)}},
      {"verified, gone from a complete", true, true, true, unlisted, false, 7, {upload7, A::reportRemoteLoss(kID, kAudio)}},
      {"verified, deleted in a differential", true, true, false, unlisted, true, 7, {upload7, A::reportRemoteLoss(kID, kAudio)}},
      {"verified, other length", true, true, true, length9, false, 7, {A::reportAudioMismatch(kID, kAudio, 7, 9)}},
      {"verified, same length", true, true, true, length7, false, 7, {}},
      {"verified, no length", true, true, true, noLength, false, 7, {}},
      {"verified, unlisted in a differential", true, true, false, unlisted, false, 7, {}},
  };
  for (const Case& c : cases) {
    RemoteSnapshot remote = snapshot(c.complete, {file(kMeta, "m", 100)});
    addMonthFolders(remote);
    // The unlisted value matches none of these three lines and so leaves the audio out of the
    // snapshot.
    if (c.listing == noLength) remote.entries[kAudio] = file(kAudio, "a", std::nullopt);
    if (c.listing == length7) remote.entries[kAudio] = file(kAudio, "a", 7);
    if (c.listing == length9) remote.entries[kAudio] = file(kAudio, "a", 9);
    // Set only in rows where the audio is unlisted, so a path is not both listed and deleted.
    if (c.deleted) remote.deletedPaths.insert(kAudio);
    const SyncPlanner::Plan result = plan({memo(c.present, c.bytes, record(c.verified, "m", false))}, remote);
    EXPECT_EQ(result.actions, c.expected) << c.name;
    // The token must come through whatever the actions are.
    EXPECT_EQ(result.syncToken, "tok");
  }
}

// The stored ETag is compared with the listed one. If they agree, a dirty record is uploaded on
// condition that the ETag still matches; if they differ, a dirty record is merged and a clean one
// downloaded. With no stored ETag there is no common version to compare, so an existing remote
// file is merged even when the record is clean.
TEST(SyncPlanner, MetadataOfALiveMemo) {
  // The audio is verified and listed with its length in every case.
  enum Listing { unlisted, noETag, sameETag, otherETag };
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool dirty;
    bool complete;
    Listing listing;
    bool deleted;
    Actions expected;
  };
  // Where the remote file counts as gone, the upload demands that none exists, so a file that
  // another device has written since the snapshot is not overwritten. A file listed without an
  // ETag in a complete snapshot is planned the same way.
  const Case cases[] = {
      {"never sent, nothing remote", std::nullopt, true, true, unlisted, false,
       {A::uploadMetadata(kID, kMeta, WritePrecondition::mustNotExist())}},
      // A fresh record meeting a remote file: merged, never overwritten unconditionally.
      {"never sent, remote exists, dirty", std::nullopt, true, true, otherETag, false, {A::mergeMetadata(kID, kMeta, "r")}},
      {"never sent, remote exists, clean", std::nullopt, false, false, otherETag, false, {A::mergeMetadata(kID, kMeta, "r")}},
      {"sent, gone from a complete", "s", false, true, unlisted, false,
       {A::uploadMetadata(kID, kMeta, WritePrecondition::mustNotExist())}},
      {"sent, listed without ETag in a complete", "s", false, true, noETag, false,
       {A::uploadMetadata(kID, kMeta, WritePrecondition::mustNotExist())}},
      {"sent, deleted in a differential", "s", false, false, unlisted, true,
       {A::uploadMetadata(kID, kMeta, WritePrecondition::mustNotExist())}},
      {"dirty, unlisted in a differential", "s", true, false, unlisted, false,
       {A::uploadMetadata(kID, kMeta, WritePrecondition::matches("s"))}},
      {"clean, unlisted in a differential", "s", false, false, unlisted, false, {}},
      {"dirty, same ETag", "s", true, true, sameETag, false, {A::uploadMetadata(kID, kMeta, WritePrecondition::matches("s"))}},
      {"clean, same ETag", "s", false, true, sameETag, false, {}},
      {"dirty, other ETag", "s", true, true, otherETag, false, {A::mergeMetadata(kID, kMeta, "r")}},
      {"clean, other ETag", "s", false, true, otherETag, false, {A::downloadMetadata(kMeta)}},
  };
  for (const Case& c : cases) {
    RemoteSnapshot remote = snapshot(c.complete, {file(kAudio, "a", 7)});
    addMonthFolders(remote);
    if (c.listing == noETag) remote.entries[kMeta] = file(kMeta, std::nullopt, 10);
    if (c.listing == sameETag) remote.entries[kMeta] = file(kMeta, "s", 10);
    if (c.listing == otherETag) remote.entries[kMeta] = file(kMeta, "r", 10);
    if (c.deleted) remote.deletedPaths.insert(kMeta);
    EXPECT_EQ(plan({memo(true, 7, record(true, c.stored, c.dirty))}, remote).actions, c.expected) << c.name;
  }
}

// A stored record shows that this vault has synchronised the memo. Each of its two files is then
// moved unless the snapshot shows it gone, and forgetMemo comes last, so the record outlives the
// actions that depend on it.
TEST(SyncPlanner, TrashedMemos) {
  const std::string trash = "/Sync/.trash/2026-03-05";
  const std::string oldAudio = "/Sync/memos/2026/03/old.m4a";
  auto trashed = [&](std::optional<MemoSyncState> state, const MemoID& id = kID) {
    return SyncPlanner::TrashedMemo{id, "memos/2026/03/" + kBase + ".m4a", "memos/2026/03/" + kBase + ".json",
                                    ".trash/2026-03-05", std::move(state)};
  };
  const A moveAudio = A::moveToRemoteTrash(kID, kAudio, trash + "/" + kBase + ".m4a");
  const A moveMeta = A::moveToRemoteTrash(kID, kMeta, trash + "/" + kBase + ".json");
  // Only folders the snapshot does not list are created, and only if something moves into them.
  // With both files deleted nothing moves, so that row expects no creation at all.
  const std::vector<std::string> trashChain = {"/Sync/.trash", trash};
  struct Case {
    const char* name;
    SyncPlanner::TrashedMemo memo;
    RemoteSnapshot remote;
    Actions expected;
  };
  // Of these four names only old.m4a is listed, so only it is deleted. gone.m4a is absent from a
  // complete snapshot, and the last two are not plain file names, so they could lead out of the
  // month folder.
  const MemoSyncState known = record(true, "m", false, {"old.m4a", "gone.m4a", "../../escape.m4a", "sub/x.m4a"});
  // In the row unlisted in a differential the files may well still be there, so both moves are
  // planned although the snapshot names neither file.
  const Case cases[] = {
      {"no record: its metadata is only claimed", trashed(std::nullopt),
       snapshot(true, {folder("/Sync"), file(kAudio, "a", 7), file(kMeta, "m", 1)}), {}},
      {"both listed in a complete", trashed(record(true, "m", false)),
       snapshot(true, {folder("/Sync"), file(kAudio, "a", 7), file(kMeta, "m", 1)}),
       withChain({moveAudio, moveMeta, A::forgetMemo(kID)}, trashChain)},
      {"only the metadata listed", trashed(record(true, "m", false)),
       snapshot(true, {folder("/Sync"), folder("/Sync/.trash"), file(kMeta, "m", 1)}),
       withChain({moveMeta, A::forgetMemo(kID)}, {trash})},
      {"both deleted in a differential", trashed(record(true, "m", false)), snapshot(false, {}, {kAudio, kMeta}),
       {A::forgetMemo(kID)}},
      {"unlisted in a differential", trashed(record(true, "m", false)), snapshot(false, {}),
       withChain({moveAudio, moveMeta, A::forgetMemo(kID)}, {"/Sync", "/Sync/.trash", trash})},
      {"obsolete names: present ones deleted, unsafe ones never", trashed(known),
       snapshot(true, {folder("/Sync"), folder("/Sync/.trash"), folder(trash), file(oldAudio, "o", 3)}),
       {A::deleteRemote(kID, oldAudio), A::forgetMemo(kID)}},
  };
  for (const Case& c : cases) EXPECT_EQ(plan({}, c.remote, {c.memo}).actions, c.expected) << c.name;

  // A trashed memo whose identifier is live again produces nothing at all.
  RemoteSnapshot remote = snapshot(true, {file(kAudio, "a", 7), file(kMeta, "m", 1)});
  addMonthFolders(remote);
  // The live memo is in step, so any action here could come only from the trashed one. Even
  // forgetMemo must be absent, as it would drop the record the live memo still uses.
  EXPECT_EQ(plan({memo(true, 7, record(true, "m", false))}, remote, {trashed(record(true, "m", false))}).actions, Actions{});
}

// An empty plan is one without actions; it still carries the new token, which the caller needs in
// order to advance even when nothing changed.
TEST(SyncPlanner, InStepMemosGiveAnEmptyPlanWithTheToken) {
  RemoteSnapshot remote = snapshot(true, {file(kAudio, "a", 7), file(kMeta, "m", 1)});
  addMonthFolders(remote);
  const SyncPlanner::Plan result = plan({memo(true, 7, record(true, "m", false))}, remote);
  EXPECT_TRUE(result.isEmpty());
  EXPECT_EQ(result.syncToken, "tok");
}

TEST(SyncPlanner, FoldersAreCreatedOnceOutermostFirstBeforeAnything) {
  const std::string otherBase = "20260304T130000Z-01HV0000000000000000000002";
  const SyncPlanner::LocalMemo second{kOther, "memos/2026/03/" + otherBase + ".m4a",
                                      "memos/2026/03/" + otherBase + ".json", 5, true, kept(MemoSyncState::fresh())};
  // Actions are grouped by kind, not by memo: all audio first, then all metadata. A run that stops
  // half way therefore does not leave metadata on the server ahead of the audio it names.
  const Actions expected = withChain({
      A::uploadAudio(kID, "memos/2026/03/" + kBase + ".m4a", kAudio, 7, false),
      A::uploadAudio(kOther, second.audioPath, "/Sync/" + second.audioPath, 5, false),
      A::uploadMetadata(kID, kMeta, WritePrecondition::mustNotExist()),
      A::uploadMetadata(kOther, "/Sync/" + second.metadataPath, WritePrecondition::mustNotExist()),
  });
  // Both memos share a month, yet each of the four folders appears once. With the two outer
  // folders listed, the first two creations fall away and /Sync/memos/2026 and /Sync/memos/2026/03
  // remain.
  EXPECT_EQ(plan({memo(true, 7, MemoSyncState::fresh()), second}, snapshot(true, {})).actions, expected);
  // Folders the snapshot lists as collections are not created again.
  EXPECT_EQ(plan({memo(true, 7, MemoSyncState::fresh()), second}, snapshot(true, {folder("/Sync"), folder("/Sync/memos")}))
                .actions,
            Actions(expected.begin() + 2, expected.end()));
}

// Old audio is deleted only when the new audio is verified and the metadata is clean. Before that,
// the metadata on the server may still name the old file.
TEST(SyncPlanner, ObsoleteAudioOfALiveMemo) {
  const std::string current = kBase + ".m4a";
  // Three of the five names must be ignored: the current file, which is in use, and the two with
  // dot segments. a.m4a and b.m4a keep their order.
  const std::vector<std::string> obsolete = {"a.m4a", current, "..", "b.m4a", "x/../../y"};
  const Actions deletions = {A::deleteRemote(kID, "/Sync/memos/2026/03/a.m4a"),
                             A::deleteRemote(kID, "/Sync/memos/2026/03/b.m4a")};
  struct Case {
    const char* name;
    bool verified;
    bool dirty;
    Actions expected;
  };
  const Case cases[] = {
      {"in step and verified", true, false, deletions},
      {"dirty metadata", true, true, {A::uploadMetadata(kID, kMeta, WritePrecondition::matches("m"))}},
      {"audio being sent", false, false, {A::uploadAudio(kID, "memos/2026/03/" + current, kAudio, 7, false)}},
  };
  for (const Case& c : cases) {
    // Neither a.m4a nor b.m4a is listed in this complete snapshot, yet the first row expects both
    // deletions: for a live memo they do not wait for a listing, unlike those of a trashed memo.
    RemoteSnapshot remote = snapshot(true, {file(kAudio, "a", 7), file(kMeta, "m", 1)});
    addMonthFolders(remote);
    EXPECT_EQ(plan({memo(true, 7, record(c.verified, "m", c.dirty, obsolete))}, remote).actions, c.expected) << c.name;
  }
}

TEST(SyncPlanner, AdoptsOnlyMemoMetadataOfUnknownMemos) {
  const std::string month = "/Sync/memos/2026/04/";
  const std::string adoptable = month + "20260401T080000Z-01HV0000000000000000000003.json";
  const std::string unreadable = month + "20260401T080000Z-01HV0000000000000000000004.json";
  // Apart from the first entry and the live memo's own two files, each one is to be refused: an
  // unreadable local counterpart, a conflict copy, a folder, the trash, the vault's own file, a
  // one-digit month, a name without timestamp and identifier, a doubled extension, a foreign root
  // and an identifier already held.
  RemoteSnapshot remote = snapshot(true, {
      file(adoptable, "x", 1),
      file(unreadable, "x", 1),
      file(month + "20260401T080000Z-01HV0000000000000000000003.conflict-dev-20260401T090000Z.json", "x", 1),
      folder(month + "20260401T080000Z-01HV0000000000000000000005.json"),
      file("/Sync/.trash/2026-04-01/20260401T080000Z-01HV0000000000000000000006.json", "x", 1),
      file("/Sync/.quorvane/vault.json", "x", 1),
      file("/Sync/memos/2026/4/20260401T080000Z-01HV0000000000000000000007.json", "x", 1),
      file(month + "notes.json", "x", 1),
      file(month + "20260401T080000Z-01HV0000000000000000000008.json.json", "x", 1),
      file("/Other/memos/2026/04/20260401T080000Z-01HV0000000000000000000009.json", "x", 1),
      // The live memo's metadata under another month: the identifier is held here already.
      file(month + "20260401T080000Z-01HV0000000000000000000001.json", "x", 1),
      file(kAudio, "a", 7),
      file(kMeta, "m", 1),
  });
  addMonthFolders(remote);
  // An identifier may end in a letter as well as a digit. The timestamps are equal, so the
  // identifier decides the order and this one comes after the one ending in 3.
  const std::string lastLetter = month + "20260401T080000Z-01HV000000000000000000000A.json";
  remote.entries[lastLetter] = file(lastLetter, "x", 1);
  // The deletion of a memo unknown here calls for no action.
  remote.deletedPaths.insert(month + "20260401T080000Z-01HV000000000000000000000B.json");
  // Unreadable files are named by vault path. The local file exists but cannot be parsed, so the
  // planner must not treat the memo as unknown and fetch over it.
  EXPECT_EQ(plan({memo(true, 7, record(true, "m", false))}, remote, {},
                 {"memos/2026/04/20260401T080000Z-01HV0000000000000000000004.json"})
                .actions,
            (Actions{A::downloadMetadata(adoptable), A::downloadMetadata(lastLetter)}));
}

TEST(SyncPlanner, AdoptionOrderIsByCanonicalComposition) {
  // The same root in composed and decomposed form: byte order would put the decomposed path
  // ("e" + U+0301) first, composition puts the earlier timestamp first.
  const std::string composed = "/Caf\xC3\xA9/memos/2026/04/20260401T080000Z-01HV0000000000000000000003.json";
  const std::string decomposed = "/Cafe\xCC\x81/memos/2026/04/20260402T080000Z-01HV0000000000000000000004.json";
  const RemoteSnapshot remote = snapshot(true, {file(decomposed, "x", 1), file(composed, "y", 1)});
  // The root is given in composed form, yet the decomposed entry counts as lying under it. Each
  // download keeps the spelling the server listed.
  EXPECT_EQ(plan({}, remote, {}, {}, "/Caf\xC3\xA9").actions,
            (Actions{A::downloadMetadata(composed), A::downloadMetadata(decomposed)}));
}

TEST(SyncPlanner, NoRemotePathWithDotSegments) {
  SyncPlanner::LocalMemo hostile = memo(true, 7, MemoSyncState::fresh());
  // Only the audio path is bad, but the metadata upload must disappear too: the memo is skipped as
  // a whole.
  hostile.audioPath = "memos/2026/03/../../../escape.m4a";
  // Here the bad part is the trash folder. Not even forgetMemo is expected, so the record stays.
  SyncPlanner::TrashedMemo trashed{kOther, "memos/2026/03/x.m4a", "memos/2026/03/x.json", ".trash/..",
                                   record(true, "m", false)};
  EXPECT_TRUE(plan({hostile}, snapshot(true, {}), {trashed}).isEmpty());
  EXPECT_TRUE(plan({memo(true, 7, MemoSyncState::fresh())}, snapshot(true, {}), {}, {}, "/a/../b").isEmpty());
  // The counterpart of the line above: the same memo under a root without dot segments does give
  // actions, so the empty plan is due to the root.
  EXPECT_FALSE(plan({memo(true, 7, MemoSyncState::fresh())}, snapshot(true, {}), {}, {}, "/a/b").isEmpty());
}

TEST(SyncPlanner, PathOperations) {
  // A normal root has one leading slash and no trailing one. The server's top folder becomes the
  // empty string, so that adding "/" and a path yields /memos/a.json and not //memos/a.json.
  const std::pair<const char*, const char*> roots[] = {
      {"Sync/", "/Sync"}, {"/Sync//", "/Sync"}, {"", ""}, {"/", ""}, {"//", ""}, {"/a/b", "/a/b"}, {"a", "/a"},
  };
  for (const auto& [root, normal] : roots) EXPECT_EQ(SyncPlanner::normalizeRoot(root), normal) << root;

  EXPECT_EQ(SyncPlanner("/Sync", 1).remotePath("memos/a.json"), "/Sync/memos/a.json");
  EXPECT_EQ(SyncPlanner("/Sync", 1).remotePath("/memos/a.json"), "/Sync/memos/a.json");
  EXPECT_EQ(SyncPlanner("/", 1).remotePath("memos/a.json"), "/memos/a.json");

  EXPECT_EQ(SyncPlanner::collectionChain("/Sync/memos/2026/03/x.json"), kMonthChain);
  // Empty segments are dropped and the last segment is the item itself, so of a and b only /a is a
  // parent.
  EXPECT_EQ(SyncPlanner::collectionChain("//a//b/"), std::vector<std::string>{"/a"});
  EXPECT_TRUE(SyncPlanner::collectionChain("/x.json").empty());
  EXPECT_TRUE(SyncPlanner::collectionChain("").empty());

  EXPECT_EQ(SyncPlanner::filename("/a/b.json"), "b.json");
  EXPECT_EQ(SyncPlanner::filename("/a/b/"), "b");
  // With nothing but slashes there is no name to extract, and the input comes back unchanged.
  EXPECT_EQ(SyncPlanner::filename("//"), "//");
  EXPECT_EQ(SyncPlanner::filename(""), "");
}

}  // namespace
}  // namespace quorvane
