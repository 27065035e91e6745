// The remote integrity check against a scripted server: which objects are examined, the verdict
// of every kind of answer, read-backs and their scratch files, the journal's revisions and shared
// media payloads, and the single save that takes the "stored" mark off what was lost.
#include <gtest/gtest.h>

#include "core/http/sync_error.h"
#include "core/journal/store/journal_entry_store.h"
#include "counting_state_store.h"
#include "scripted_client.h"
#include "sync_fixture.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::CountingStateStore;
using testing::Device;
using testing::ScriptedClient;
using testing::TempDir;

// Builds a sync state by hand, scripts the server's answer to each request, runs the integrity
// check and compares its report, the requests sent and the state left behind. The memo fixture
// hands the engine a state store that counts saves, and the journal fixture adds an entry store
// over the same vault folder. A test must save its state before calling the engine, because an
// object is examined only if the state says the server has it. The flag given to the check decides
// whether an object without a usable checksum is downloaded and compared.
std::string jpeg(size_t bytes, char fill) {
  std::string data(bytes, fill);
  // FF D8 opens a JPEG and FF D9 closes it; the filler between them is arbitrary. The size must be
  // at least four, or the two markers overlap or fall outside the string.
  data[0] = '\xFF';
  data[1] = '\xD8';
  data[bytes - 2] = '\xFF';
  data[bytes - 1] = '\xD9';
  return data;
}

HTTPResponse checksumAnswer(const std::string& value) { return HTTPResponse(200, {{"OC-Checksum", value}}, ""); }

class IntegrityCheck : public ::testing::Test {
 protected:
  // The members are initialised in the order they are declared, so the folder exists before the
  // device and the device before the counter that wraps its store.
  IntegrityCheck() : device(dir.path(), "laptop"), counting(device.stateStore()) {}

  // Built by hand rather than through device.engine(), so that the engine saves through the
  // counting store.
  SyncEngine engine() {
    return SyncEngine(device.configuration("/Shared"), client, device.layout(), device.store(), counting,
                      FolderGateway::credentials(), device.checksum(), device.clock(), device.scratch());
  }

  // A memo whose audio the state counts as verified on the server.
  Memo verifiedMemo(int index, const std::string& audio, VaultSyncState& state) {
    // The mark goes only into the caller's state object; the engine sees it once the test has
    // saved that state.
    const Memo memo = device.addMemo(index, audio);
    state.recordVerifiedAudio(memo.metadata.audio.file, memo.id());
    return memo;
  }
  // The local path below the vault root is also the path below the remote root, so the root's
  // length is all that has to be cut.
  std::string remotePath(const Memo& memo) const {
    return "/Shared" + memo.audioURL.string().substr(device.layout().root().string().size());
  }
  std::string sha(const std::string& bytes) const { return device.checksum().sha256(std::string_view(bytes)); }
  static std::string upper(std::string text) {
    // The unsigned char parameter matters: std::toupper has undefined behaviour for negative char
    // values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
  }

  TempDir dir;
  Device device;
  // Counts the engine's saves only: the tests prepare and read the state through
  // device.stateStore(), which bypasses the counter.
  CountingStateStore counting;
  ScriptedClient client;
};

TEST_F(IntegrityCheck, NoStateOrAnotherRootSendsNothing) {
  device.addMemo(1, "audio");
  // With no saved state nothing is known to be on the server, so the check returns an empty report
  // even with read-back on.
  EXPECT_EQ(engine().verifyRemoteIntegrity(true), IntegrityReport());
  // A state written for another remote root says nothing about /Shared and is treated the same
  // way.
  device.stateStore().save(VaultSyncState::fresh("/Elsewhere"));
  const IntegrityReport report = engine().verifyRemoteIntegrity(true);
  EXPECT_EQ(report, IntegrityReport());
  EXPECT_TRUE(report.isClean());
  EXPECT_TRUE(client.log.empty());
  EXPECT_EQ(counting.saves, 0);
}

TEST_F(IntegrityCheck, EveryAnswerGivesItsVerdictAndLostMemosLoseTheirMarkInOneSave) {
  VaultSyncState state = VaultSyncState::fresh("/Shared");
  const Memo intact = verifiedMemo(1, "intact audio", state);
  const Memo damaged = verifiedMemo(2, "damaged audio", state);
  const Memo missing = verifiedMemo(3, "missing audio", state);
  const Memo refused = verifiedMemo(4, "refused audio", state);
  const Memo otherAlgorithm = verifiedMemo(5, "md5 only", state);
  // Added to the store but never recorded in the state, so no request may be sent for it.
  const Memo neverVerified = device.addMemo(6, "never sent");
  const Memo renamed = verifiedMemo(7, "renamed since", state);
  MemoSyncState stale = state.state(renamed.id());
  // The mark still stands but names a file other than the metadata's current one, so it proves
  // nothing about the present audio and the memo is skipped.
  stale.verifiedAudioFile = "older-name.m4a";
  state.set(stale, renamed.id());
  device.stateStore().save(state);

  client.script([&](const std::string& method, const std::string& path, const HTTPRequest& request)
                    -> std::optional<HTTPResponse> {
    EXPECT_EQ(method, "PATCH");
    EXPECT_EQ(request.headers.at("X-Recalculate-Hash"), "sha256");
    // Upper-case digests from the server match the lower-case local ones.
    if (path == remotePath(intact)) return checksumAnswer("SHA256:" + upper(sha("intact audio")));
    if (path == remotePath(damaged)) return checksumAnswer("SHA256:" + sha("something else"));
    // For a memo, a refusal is a verdict on that one object and the check goes on; journal objects
    // behave differently, as a later test shows.
    if (path == remotePath(refused)) return HTTPResponse(401, {}, "");
    // A checksum of another kind cannot be compared with the local SHA-256, so the memo is
    // unverifiable, not damaged.
    if (path == remotePath(otherAlgorithm)) return checksumAnswer("MD5:0123456789abcdef0123456789abcdef");
    return std::nullopt;  // 404
  });
  const IntegrityReport report = engine().verifyRemoteIntegrity(false);

  // Newest first, as the memo store lists them; only verified memos of their current file.
  EXPECT_EQ(report.intact, std::vector<MemoID>{intact.id()});
  EXPECT_EQ(report.damaged, std::vector<MemoID>{damaged.id()});
  EXPECT_EQ(report.missing, std::vector<MemoID>{missing.id()});
  // Memo 5 comes before memo 4 because the report keeps the store's newest-first order.
  EXPECT_EQ(report.unverifiable, (std::vector<MemoID>{otherAlgorithm.id(), refused.id()}));
  // Seven memos less the one never sent and the one renamed; with read-back off each costs a
  // single request.
  EXPECT_EQ(report.requestCount, 5);
  EXPECT_EQ(client.log.size(), 5u);
  EXPECT_FALSE(report.isClean());

  EXPECT_EQ(counting.saves, 1);
  const VaultSyncState saved = *device.stateStore().load();
  EXPECT_FALSE(saved.state(damaged.id()).audioVerified);
  EXPECT_FALSE(saved.state(missing.id()).audioVerified);
  // Only the verified flag is cleared; the recorded file name stays in place.
  EXPECT_EQ(saved.state(damaged.id()).verifiedAudioFile, damaged.metadata.audio.file);  // the rest unchanged
  for (const Memo* kept : {&intact, &refused, &otherAlgorithm})
    EXPECT_EQ(saved.state(kept->id()), state.state(kept->id())) << kept->id().rawValue();
  // A skipped memo must not gain an entry in the state just because the check passed over it.
  EXPECT_FALSE(saved.memos.contains(neverVerified.id().rawValue()));
}

TEST_F(IntegrityCheck, ReadBackChecksSizeAndDigestAndLeavesNoScratchFile) {
  VaultSyncState state = VaultSyncState::fresh("/Shared");
  const Memo good = verifiedMemo(1, "good audio", state);
  const Memo longer = verifiedMemo(2, "short", state);
  const Memo refused = verifiedMemo(3, "refused audio", state);
  const Memo gone = verifiedMemo(4, "gone audio", state);
  device.stateStore().save(state);

  client.script([&](const std::string& method, const std::string& path, const HTTPRequest&)
                    -> std::optional<HTTPResponse> {
    // No checksum can be had from this server, which forces the check to download every audio.
    if (method == "PATCH") return HTTPResponse(501, {}, "");
    if (path == remotePath(good)) return HTTPResponse(200, {}, "good audio");
    // The right digest of other bytes than the metadata's count still fails on the size.
    if (path == remotePath(longer)) return HTTPResponse(200, {}, "short plus more");
    // Refusing the download as well leaves nothing to compare, so the memo ends up unverifiable;
    // the one that answers 404 is missing.
    if (path == remotePath(refused)) return HTTPResponse(403, {}, "");
    return std::nullopt;
  });
  // The byte count is checked on its own: a copy of the right digest but another length is damaged.
  MemoMetadata lying = longer.metadata;
  // The local metadata now carries the digest of the fifteen bytes the server sends but still the
  // count of five for "short", so only the size check can catch the difference.
  lying.audio.sha256 = sha("short plus more");
  device.store().writeMetadata(lying);

  const IntegrityReport report = engine().verifyRemoteIntegrity(true);
  EXPECT_EQ(report.intact, std::vector<MemoID>{good.id()});
  EXPECT_EQ(report.damaged, std::vector<MemoID>{longer.id()});
  EXPECT_EQ(report.missing, std::vector<MemoID>{gone.id()});
  EXPECT_EQ(report.unverifiable, std::vector<MemoID>{refused.id()});
  // Four memos, each with a PATCH answered 501 and then a GET, whatever the GET brings back.
  EXPECT_EQ(report.requestCount, 8);  // two per memo
  // Holds after good, damaged, refused and missing downloads alike, so the scratch file is removed
  // on each of these outcomes.
  EXPECT_TRUE(fs::is_empty(device.scratch()));
  EXPECT_EQ(counting.saves, 1);
}

TEST_F(IntegrityCheck, AudioNameThatIsAPathIsNeverJoinedToTheScratchFolder) {
  VaultSyncState state = VaultSyncState::fresh("/Shared");
  const Memo memo = verifiedMemo(1, "audio", state);
  // Another device wrote metadata whose audio name leaves the folder; the state even agrees.
  std::string json = testing::readFile(memo.metadataURL);
  const std::string name = memo.metadata.audio.file;
  // In the file the name reads ..\/..\/escape.m4a; JSON allows an escaped slash, so it parses to
  // ../../escape.m4a, the same name the state record gets below.
  json.replace(json.find(name), name.size(), "..\\/..\\/escape.m4a");
  testing::writeFile(memo.metadataURL, json);
  MemoSyncState record = state.state(memo.id());
  // Without this the memo would be skipped as renamed, and the test would not reach the check on
  // the name itself.
  record.verifiedAudioFile = "../../escape.m4a";
  state.set(record, memo.id());
  device.stateStore().save(state);
  client.script([](const std::string& method, const std::string&, const HTTPRequest&) -> std::optional<HTTPResponse> {
    if (method == "PATCH") return HTTPResponse(501, {}, "");
    // The server would deliver the very bytes the metadata describes, so the empty report can only
    // come from rejecting the name beforehand.
    return HTTPResponse(200, {}, "audio");
  });
  EXPECT_EQ(engine().verifyRemoteIntegrity(true), IntegrityReport());
  EXPECT_TRUE(client.log.empty());
  // Where "../../escape.m4a" would land if it were joined to the scratch folder.
  EXPECT_FALSE(fs::exists(device.scratch().parent_path().parent_path() / "escape.m4a"));
  // Scratch names are checked where they are made, whatever builds them.
  EXPECT_THROW(engine().makeScratchFile("controle-../../escape.m4a"), Error);
}

class JournalIntegrity : public IntegrityCheck {
 protected:
  // Works on the device's own layout, so entries created here are the ones the engine finds.
  JournalIntegrity() : journal(device.layout(), device.checksum()) {}

  // The state's journal keys are relative to the entries folder, and this turns such a key into
  // the path the server is asked for.
  std::string remote(const std::string& relative) const { return "/Shared/entries/" + relative; }
  std::string bytesOf(const JournalEntryFile& file) const { return testing::readFile(journal.url(file)); }

  JournalEntryStore journal;
};

TEST_F(JournalIntegrity, SharedPayloadExaminedOnceAndItsVerdictGoesToEveryRevision) {
  const Date at = dateFromUTC(2026, 3, 1);
  const std::string photo = jpeg(600, 'p');
  // Two entries with the same photo share one payload, because the media file is named after the
  // digest of its content.
  const JournalEntryFile first = journal.create(Uuid::random(), "one", photo, at);
  const JournalEntryFile second = journal.create(Uuid::random(), "two", photo, at);
  const JournalEntryFile plain = journal.create(Uuid::random(), "plain", std::nullopt, at);
  const JournalEntryFile unsent = journal.create(Uuid::random(), "never exchanged", std::nullopt, at);
  const std::string media = journal.decodeRecord(bytesOf(first), first).media->digest;
  const std::string mediaPath = ".media/" + media + ".media";

  VaultSyncState state = VaultSyncState::fresh("/Shared");
  // The values are placeholder ETags; it is the presence of a key that marks a revision as
  // exchanged. The unsent entry is left out on purpose.
  for (const JournalEntryFile* file : {&first, &second, &plain}) state.journalEntries[file->relativePath()] = "e";
  state.journalEntries[mediaPath] = "m";
  device.stateStore().save(state);

  client.script([&](const std::string& method, const std::string& path, const HTTPRequest&) -> std::optional<HTTPResponse> {
    EXPECT_EQ(method, "PATCH");
    if (path == remote(mediaPath)) return checksumAnswer("SHA256:" + sha("not the payload"));
    // The revision files themselves all match, so any damage reported for the first two entries
    // can come only from their shared payload.
    for (const JournalEntryFile* file : {&first, &second, &plain})
      if (path == remote(file->relativePath())) return checksumAnswer("SHA256:" + upper(file->digest()));
    return std::nullopt;
  });
  const IntegrityReport report = engine().verifyRemoteIntegrity(false);

  EXPECT_EQ(std::count(client.log.begin(), client.log.end(), "PATCH " + remote(mediaPath)), 1);
  EXPECT_EQ(report.requestCount, 4);  // three revisions, the payload once
  EXPECT_EQ(report.journalIntact, 1);
  // The ids are random and the report's order is not part of this test, so both lists are sorted
  // before they are compared.
  std::vector<Uuid> damaged = report.journalDamaged, expected = {first.id(), second.id()};
  std::sort(damaged.begin(), damaged.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(damaged, expected);
  EXPECT_EQ(counting.saves, 1);
  const VaultSyncState saved = *device.stateStore().load();
  // The payload and both revisions that name it lose their entries in the one save, while the
  // plain revision keeps its own.
  EXPECT_FALSE(saved.journalEntries.contains(mediaPath));
  EXPECT_FALSE(saved.journalEntries.contains(first.relativePath()));
  EXPECT_FALSE(saved.journalEntries.contains(second.relativePath()));
  EXPECT_TRUE(saved.journalEntries.contains(plain.relativePath()));
  EXPECT_EQ(std::count_if(client.log.begin(), client.log.end(),
                          [&](const std::string& line) { return line.find(unsent.filename()) != std::string::npos; }),
            0);
}

TEST_F(JournalIntegrity, RefusedCredentialsEndTheCheckOnJournalObjectsOnly) {
  VaultSyncState state = VaultSyncState::fresh("/Shared");
  verifiedMemo(1, "audio", state);
  const JournalEntryFile file = journal.create(Uuid::random(), "entry", std::nullopt, dateFromUTC(2026, 3, 1));
  state.journalEntries[file.relativePath()] = "e";
  device.stateStore().save(state);

  // Both refusal codes must end the check whether or not read-back is on, which makes four runs on
  // the same saved state.
  for (const bool readsBack : {false, true}) {
    for (const int status : {401, 403}) {
      client.script([&](const std::string&, const std::string&, const HTTPRequest&) -> std::optional<HTTPResponse> {
        return HTTPResponse(status, {}, "");
      });
      try {
        // The memo receives the same refusal without ending anything; it is the journal object
        // that raises credentialsRevoked.
        engine().verifyRemoteIntegrity(readsBack);
        ADD_FAILURE() << "a journal object answered " << status << " must end the check";
      } catch (const SyncError& error) {
        EXPECT_EQ(error.errorCase(), SyncError::Case::credentialsRevoked);
      }
    }
  }
  // Only the journal object's refusal ended the check: the memo before it was read back or
  // counted unverifiable, and nothing was saved.
  EXPECT_EQ(counting.saves, 0);
}

TEST_F(JournalIntegrity, ReadBackValidatesRevisionsAndPayloads) {
  const Date at = dateFromUTC(2026, 3, 1);
  // The only entry with a photo, so four entries make five remote objects.
  const JournalEntryFile good = journal.create(Uuid::random(), "good", jpeg(300, 'g'), at);
  const JournalEntryFile bad = journal.create(Uuid::random(), "bad", std::nullopt, at);
  const JournalEntryFile gone = journal.create(Uuid::random(), "gone", std::nullopt, at);
  const JournalEntryFile odd = journal.create(Uuid::random(), "odd", std::nullopt, at);
  const std::string media = journal.decodeRecord(bytesOf(good), good).media->digest;
  const std::string mediaPath = ".media/" + media + ".media";
  const std::string payload = testing::readFile(journal.layout().mediaDirectory() / (media + ".media"));

  VaultSyncState state = VaultSyncState::fresh("/Shared");
  // The payload has no key of its own here; it is still examined because the exchanged revision
  // names it.
  for (const JournalEntryFile* file : {&good, &bad, &gone, &odd}) state.journalEntries[file->relativePath()] = "e";
  device.stateStore().save(state);

  client.script([&](const std::string& method, const std::string& path, const HTTPRequest&) -> std::optional<HTTPResponse> {
    // Refusing the checksum request sends each object on to a download.
    if (method == "PATCH") return HTTPResponse(405, {}, "");
    if (path == remote(good.relativePath())) return HTTPResponse(200, {}, bytesOf(good));
    if (path == remote(mediaPath)) return HTTPResponse(200, {}, payload);
    // One trailing space would not trouble a JSON reader, but the revision's bytes no longer match
    // and it counts as damaged.
    if (path == remote(bad.relativePath())) return HTTPResponse(200, {}, bytesOf(bad) + " ");
    // A server error says nothing about the object, so it is counted as unverifiable and does not
    // stop the check.
    if (path == remote(odd.relativePath())) return HTTPResponse(500, {}, "");
    return std::nullopt;
  });
  const IntegrityReport report = engine().verifyRemoteIntegrity(true);
  // The count is by revision: the good entry's payload has to pass too but adds nothing of its
  // own.
  EXPECT_EQ(report.journalIntact, 1);
  EXPECT_EQ(report.journalDamaged, std::vector<Uuid>{bad.id()});
  EXPECT_EQ(report.journalMissing, std::vector<Uuid>{gone.id()});
  EXPECT_EQ(report.journalUnverifiable, 1);
  EXPECT_EQ(report.requestCount, 10);  // five objects, each a checksum request and a download
  EXPECT_TRUE(fs::is_empty(device.scratch()));
}

TEST_F(JournalIntegrity, OnlyUnverifiableObjectsSaveNothing) {
  VaultSyncState state = VaultSyncState::fresh("/Shared");
  verifiedMemo(1, "audio", state);
  const JournalEntryFile file = journal.create(Uuid::random(), "entry", std::nullopt, dateFromUTC(2026, 3, 1));
  state.journalEntries[file.relativePath()] = "e";
  device.stateStore().save(state);
  client.script([](const std::string&, const std::string&, const HTTPRequest&) -> std::optional<HTTPResponse> {
    // A success without an OC-Checksum header gives nothing to compare, and with read-back off the
    // check stops there.
    return HTTPResponse(200, {}, "");
  });
  const IntegrityReport report = engine().verifyRemoteIntegrity(false);
  EXPECT_EQ(report.unverifiable.size(), 1u);
  EXPECT_EQ(report.journalUnverifiable, 1);
  // Clean means that nothing was found damaged or missing; objects that could not be verified do
  // not spoil it, and with no mark to remove there is nothing to save.
  EXPECT_TRUE(report.isClean());
  EXPECT_EQ(counting.saves, 0);
}

}  // namespace
}  // namespace quorvane
