/*
 * Pins down how a sync state is written, read back, compared and stored. sample() builds one
 * well-filled state that most tests start from: it is encoded and held against literal text,
 * changed one member at a time to test the digest, and sent through a store in a temporary
 * directory. decode and decodeTree run over the same texts and must agree on the value and on the
 * error message. Further tests cover when a chunked upload may continue and what hash the metadata
 * fingerprint gives. Tests pass no state to one another, so their order does not matter.
 */
#include "core/sync/vault_sync_state.h"

#include <gtest/gtest.h>

#include <functional>

#include "bridge/linux_checksum.h"
#include "core/common/json.h"
#include "core/sync/metadata_fingerprint.h"
#include "core/sync/sync_state_store.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using testing::TempDir;
using testing::readFile;
using testing::writeFile;

// The result is dereferenced unchecked while globals are set up, so the text must be one that
// fromRawValue accepts. kA sorts before kB, which is the order in which the expected file lists
// their records.
const MemoID kA = *MemoID::fromRawValue("01HV0000000000000000000001");
const MemoID kB = *MemoID::fromRawValue("01HV0000000000000000000002");

// kA gets a value in every optional member of its record and kB is a fresh record with none, so
// one state shows both the written and the left-out form. FileBytes spells the result out, and the
// digest test needs these starting values: setting a flag to false is a change there because it is
// true here.
VaultSyncState sample() {
  VaultSyncState state = VaultSyncState::fresh("/Quorvane/");
  state.syncToken = "http://sabre.io/ns/sync/7";
  state.differentialUnsupported = true;
  // The fraction does not survive encoding, so a decoded sample differs from this one. Tests that
  // compare whole states either reset this date to 1'772'625'600 or pass the sample through encode
  // and decode first.
  state.lastFullSweep = Date{1'772'625'600.75};  // 2026-03-04T12:00:00.75Z
  MemoSyncState a;
  a.audioVerified = true;
  a.metadataETag = "5f-2";
  a.metadataDirty = false;
  a.verifiedAudioFile = "20260304T120000Z-01HV0000000000000000000001.m4a";
  a.metadataFingerprint = "00000000000000ff";
  a.obsoleteAudioFiles = {"old.m4a"};
  // The two numbers are byteCount 20 and then chunkSize 10. Swapping them would still compile; the
  // expected text in FileBytes is what shows the order.
  a.pendingUpload = PendingChunkedUpload{"01HV0000000000000000000009", "/Quorvane/memos/2026/03/x.m4a", 20, 10,
                                         Date{1'772'625'600}, std::string(64, 'c')};
  state.set(a, kA);
  state.set(MemoSyncState::fresh(), kB);
  // The contents are raw bytes in memory and base64 in the file: ab becomes YWI=. With no etag,
  // the file has no etag key for this entry.
  state.vaultFiles["settings"] = SyncedVaultFile{std::nullopt, "ab"};
  state.journalEntries["/Quorvane/entries/x.rev"] = "e1";
  state.openJournalNotes["Notes/é.md"] = OpenJournalRemoteNote{"n1", {"r.rev", std::string(64, 'a')}};
  return state;
}

TEST(VaultSyncState, FileBytes) {
  // The literal fixes the layout: sorted keys, two spaces of indent, a space on both sides of the
  // colon, slashes left unescaped, a blank line inside an empty array or object, and no newline at
  // the end. Unset optionals and the empty trashedMemos have no key at all, while the empty
  // openJournalAssets map is still written.
  const std::string expected = R"({
  "differentialUnsupported" : true,
  "journalEntries" : {
    "/Quorvane/entries/x.rev" : "e1"
  },
  "lastFullSweep" : "2026-03-04T12:00:00Z",
  "memos" : {
    "01HV0000000000000000000001" : {
      "audioVerified" : true,
      "metadataDirty" : false,
      "metadataETag" : "5f-2",
      "metadataFingerprint" : "00000000000000ff",
      "obsoleteAudioFiles" : [
        "old.m4a"
      ],
      "pendingUpload" : {
        "byteCount" : 20,
        "chunkSize" : 10,
        "digest" : "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",
        "remotePath" : "/Quorvane/memos/2026/03/x.m4a",
        "startedAt" : "2026-03-04T12:00:00Z",
        "transferID" : "01HV0000000000000000000009"
      },
      "verifiedAudioFile" : "20260304T120000Z-01HV0000000000000000000001.m4a"
    },
    "01HV0000000000000000000002" : {
      "audioVerified" : false,
      "metadataDirty" : true,
      "obsoleteAudioFiles" : [

      ]
    }
  },
  "openJournalAssets" : {

  },
  "openJournalNotes" : {
    "Notes/é.md" : {
      "etag" : "n1",
      "publication" : {
        "digest" : "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
        "revision" : "r.rev"
      }
    }
  },
  "remoteRoot" : "/Quorvane/",
  "schemaVersion" : 1,
  "syncToken" : "http://sabre.io/ns/sync/7",
  "vaultFiles" : {
    "settings" : {
      "contents" : "YWI="
    }
  }
})";
  EXPECT_EQ(sample().encode(), expected);
}

// The file is written record by record; it must be byte for byte what the tree writer makes of
// the same document, whatever the members hold.
TEST(VaultSyncState, FileBytesAreTheTreeWritersForAnyContents) {
  VaultSyncState odd = sample();
  odd.syncToken.reset();
  odd.lastRemoteTrashPurge = Date{1'772'625'600};
  // The sample leaves this set empty and so without a key; filling it brings the trashedMemos
  // member into the comparison.
  odd.trashedMemos = {kA.rawValue(), kB.rawValue()};
  odd.vaultFiles["settings"].etag = "\"quoted\"";
  // The length is given because the bytes include a NUL, at which a plain literal would end. As
  // contents are stored in base64, such bytes need no escaping.
  odd.vaultFiles["z"] = SyncedVaultFile{"e", std::string("\n\0\x01", 3)};
  odd.journalEntries["a/b\nc\\d\"e\x01"] = "x\ny";
  odd.journalEntries["\xc3\xa9t\xc3\xa9"] = "";
  odd.openJournalNotes["Journal/sans.md"] = OpenJournalRemoteNote{std::nullopt, {"s.rev", "d"}};
  odd.openJournalNotes["Journal/\"odd\"\n.md"] = OpenJournalRemoteNote{"e\\/", {"r\x01.rev", "d\t"}};
  odd.openJournalAssets["Médias/a.png"] = "\t";
  MemoSyncState multi;
  // An array of three takes separators between its items, a name with a newline needs an escape,
  // and the empty name must stay as an item of its own.
  multi.obsoleteAudioFiles = {"a.m4a", "b\n.m4a", ""};
  odd.memos["01HV0000000000000000000003"] = multi;
  // The fresh state adds the case where the maps are empty, next to the ordinary sample and the
  // odd texts.
  for (const VaultSyncState& state : {sample(), VaultSyncState::fresh("/"), odd}) {
    const std::string bytes = state.encode();
    // Parsing the bytes and writing them again gives the tree writer's form of the same document,
    // so a difference in key order, spacing or escaping shows up here. Lost data would not, which
    // is why the next check goes through decode.
    EXPECT_EQ(bytes, json::write(json::parse(bytes), json::Style::prettySorted));
    // Bytes are compared instead of states because the sample's sweep date has a fraction that the
    // file drops; the states would differ although nothing else was lost.
    EXPECT_EQ(VaultSyncState::decode(bytes).encode(), bytes);
  }
  VaultSyncState invalid = sample();
  // The byte 0xff never occurs in valid UTF-8. encode has to throw, since a file holding it would
  // not be valid JSON text.
  invalid.journalEntries["\xff"] = "e";
  EXPECT_THROW(invalid.encode(), json::EncodingError);
}

// The sample with the characters a writer must escape or may pass through, in every kind of text.
VaultSyncState escapedSample() {
  VaultSyncState state = sample();
  // Holds the characters JSON must escape (quote, backslash, control characters), a slash that may
  // stay as it is, and UTF-8 sequences of two, three and four bytes. The space after \x1f ends
  // that escape.
  const std::string odd = "q\"b\\s/\n\t\x01\x1f é ✓ 😀";
  state.remoteRoot += odd;
  state.journalEntries["/Quorvane/entries/" + odd] = odd;
  state.journalEntries["/Quorvane/entries/z"] = "";
  state.openJournalAssets[odd] = odd;
  // An empty key is legal JSON and must be kept as an entry, not taken for a missing one.
  state.openJournalAssets[""] = "e";
  state.openJournalNotes[odd] = OpenJournalRemoteNote{odd, {odd, odd}};
  state.openJournalNotes["Notes/sans.md"] = OpenJournalRemoteNote{std::nullopt, {"r", ""}};
  MemoSyncState memo;
  memo.metadataETag = odd;
  memo.metadataFingerprint = odd;
  memo.verifiedAudioFile = odd;
  memo.obsoleteAudioFiles = {odd, "", odd};
  // Written to the map directly because set takes a MemoID, and this text is a key that tests
  // escaping, not an identifier.
  state.memos[odd] = memo;
  state.memos.erase(kA.rawValue());  // the one with a pending upload: then every memo is read in place
  return state;
}

// sync.json is read from the parser's events; the tree decoder is the reference: the same value,
// or the same error, for every document.
TEST(VaultSyncState, EventDecoderAnswersAsTheTreeDecoder) {
  // An open object that already holds both required keys and ends in a comma. A case appends its
  // members and the closing brace, so an error comes from the appended part and not from a missing
  // schemaVersion or remoteRoot.
  const std::string head = R"({"schemaVersion":1,"remoteRoot":"/Q",)";
  // No outcome is listed beside a case: what is tested is that both decoders agree, whether they
  // accept or reject. A new case therefore needs nothing but its text, but a mistake shared by
  // both decoders would pass unseen here; the tests with literal values below cover that side.
  const std::vector<std::string> cases = {
      sample().encode(),
      VaultSyncState::fresh("/").encode(),
      head + R"("openJournalNotes":{"b.md":{"publication":{"revision":"r","digest":"d"}},"a.md":{"etag":"e","publication":{"digest":"d2","revision":"r2","x":1}}}})",
      // Later keys win, at every level.
      head + R"("openJournalNotes":{"a.md":{"etag":1},"a.md":{"etag":"e","etag":"f","publication":{"digest":"d","revision":"r"}}}})",
      head + R"("openJournalNotes":{"a.md":{"publication":{"digest":"d","revision":"r"},"publication":{"digest":"e"}}}})",
      head + R"("openJournalNotes":{"a.md":{"publication":{"digest":"d","revision":"r"},"publication":"x"}}})",
      head + R"("journalEntries":{"b":"1","a":"2","b":"3"},"openJournalAssets":{"z":"1","y":"2"}})",
      head + R"("journalEntries":{"b":1,"a":2}})",
      head + R"("journalEntries":{"a":"1"},"journalEntries":null})",
      head + R"("journalEntries":[],"openJournalNotes":{}})",
      head + R"("openJournalNotes":"none"})",
      head + R"("openJournalNotes":{"a.md":[]}})",
      head + R"("openJournalNotes":{"a.md":{}}})",
      head + R"("openJournalNotes":{"a.md":{"publication":null}}})",
      head + R"("openJournalNotes":{"a.md":{"etag":5,"publication":3}}})",
      head + R"("openJournalNotes":{"a.md":{"etag":null,"publication":{"digest":"d"}}}})",
      head + R"("openJournalNotes":{"a.md":{"publication":{"digest":"d","revision":null}}}})",
      head + R"("openJournalNotes":{"b.md":{"publication":{}},"a.md":{"publication":1}}})",
      head + R"("openJournalNotes":{"a.md":{"publication":{"publication":{"digest":"d"},"digest":"d","revision":"r"}}}})",
      head + R"("memos":{"X":{"audioVerified":true,"metadataDirty":false,"obsoleteAudioFiles":["a"]}},"trashedMemos":["X","Y"]})",
      head + R"("memos":[],"vaultFiles":{"settings":{"contents":"YQ=="}}})",
      head + R"("syncToken":null,"lastFullSweep":"2026-03-04T12:00:00Z","lastRemoteTrashPurge":null,"differentialUnsupported":true})",
      head + R"("syncToken":5})",
      head + R"("trashedMemos":[1]})",
      R"({"schemaVersion":"1","remoteRoot":"/Q"})",
      R"({"schemaVersion":1.5,"remoteRoot":"/Q"})",
      R"({"schemaVersion":null,"remoteRoot":"/Q"})",
      R"({"remoteRoot":"/Q","journalEntries":{"a":1}})",
      R"([1,2])",
      R"("text")",
      R"({"schemaVersion":1,"remoteRoot":"/Q","journalEntries":{"a":"1"})",
      "",
      // The layout encode writes is read straight from the text; every way of leaving it must
      // still answer as the tree decoder does.
      escapedSample().encode(),
      head + R"("journalEntries":{"a\/b":"\"q\"\\\b\f\n\r\t","é":"✓"}})",
      head + R"("journalEntries":{"\u0061":"1"},"openJournalAssets":{"a":"\u00e9"}})",
      head + R"("journalEntries":{"a":"1",}})",
      head + R"("journalEntries":{"a":"1" "b":"2"}})",
      head + R"("journalEntries":{"a":"1"}} x)",
      head + R"("journalEntries":{"a":"1"}}})",
      head + R"("journalEntries":{"a":"1"},"journalEntries":{"b":"2"}})",
      head + R"("openJournalAssets":{"a":"1"},"openJournalAssets":{"a":"2"}})",
      head + R"("journalEntries":{"a":"1","a":"2"}})",
      head + R"("journalEntries" : { "a" : "1" , "b" : "2" } , "openJournalNotes" : { } })",
      "\t\r\n" + head + "\"journalEntries\":{\r\n\t\"a\":\"1\"\r\n}}\r\n",
      "\xEF\xBB\xBF" + head + R"("journalEntries":{}})",
      head + "\"journalEntries\":{\"a\":\"\xC3\x28\"}}",
      head + "\"journalEntries\":{\"\xED\xA0\x80\":\"1\"}}",
      head + "\"journalEntries\":{\"\xF4\x90\x80\x80\":\"1\"}}",
      head + "\"journalEntries\":{\"\xC0\xAF\":\"1\"}}",
      head + "\"journalEntries\":{\"a\tb\":\"1\"}}",
      head + std::string("\"journalEntries\":{\"a\0b\":\"1\"}}", 29),
      head + std::string("\"journalEntries\":{\"a\":\"1\"}\0}", 27),
      head + R"("journalEntries":{"a":"1\x"}})",
      head + R"("journalEntries":{"a":"1\"}})",
      head + R"("journalEntries":{"a":"1)",
      head + R"("openJournalNotes":{"a.md":{"publication":{"digest":"d","revision":"r"},"etag":"e"}}})",
      head + R"("openJournalNotes":{"a.md":{"publication":{"revision":"r","digest":"d"}}}})",
      head + R"("openJournalNotes":{"a.md":{"etag":"e","etag":"f","publication":{"digest":"d","revision":"r"}}}})",
      head + R"("openJournalNotes":{"a.md":{"etag":"e","publication":{"digest":"d","revision":"r"},"x":1}}})",
      head + R"("openJournalNotes":{"a.md":{"etag":"e","publication":{"digest":"d","digest":"e","revision":"r"}}}})",
      head + R"("openJournalNotes":{"a.md":{"etag":"e","publication":{"digest":"d"}}}})",
      head + R"("openJournalNotes":{"a.md":{"etag":"e"}}})",
      head + R"("openJournalNotes":{"a.md":{"etag":"e","publication":{"digest":"d","revision":"r"}},"a.md":{"publication":{"digest":"x","revision":"y"}}}})",
      head + R"("openJournalNotes":{"b.md":{"publication":{"digest":"d","revision":"r"}},"a.md":{"publication":{"digest":"x","revision":"y"}}}})",
      // Members passed over are read by the general decoder; their strings may hold brackets.
      head + R"("extra":{"a":"}]","b":[1,{"c":"\"{"}],"d":null},"journalEntries":{"a":"1"}})",
      head + R"("extra":{"a":[1}],"journalEntries":{"a":"1"}})",
      head + R"("extra":[1,2]],"journalEntries":{"a":"1"}})",
      head + R"("extra":"\u0000","journalEntries":{"a":"1"}})",
      head + R"("extra":tru,"journalEntries":{"a":"1"}})",
      head + R"("extra":"a\)",
      head + R"("extra":"a\"})",
      head + R"("extra":["a\)",
      head + R"("journalEntries":{"a":"1\)",
      head + R"("extra":,"journalEntries":{"a":"1"}})",
      head + std::string(200, '[') + std::string(200, ']') + R"(,"journalEntries":{}})",
      head + R"("extra":)" + std::string(200, '[') + std::string(200, ']') + R"(,"journalEntries":{}})",
      R"({"schemaVersion":1e0,"remoteRoot":"/Q","journalEntries":{"a":"1"}})",
      R"({"schemaVersion":1,"remoteRoot":"/Q","schemaVersion":2,"journalEntries":{"a":"1"}})",
      R"({"remoteRoot":"/Q","journalEntries":{"a":"1"}})",
      R"({"journalEntries":{"a":"1"}})",
      R"({})",
      R"({ })",
      R"({"schemaVersion":1,"remoteRoot":"/Q"})",
      // Memo records, read in place unless one holds a pending upload.
      head + R"("memos":{"A":{"audioVerified":false,"metadataDirty":true,"metadataETag":"e","metadataFingerprint":"f","obsoleteAudioFiles":["a","b\"c"],"verifiedAudioFile":"v"},"B":{"audioVerified":true,"metadataDirty":false}}})",
      head + R"("memos" : { "A" : { "audioVerified" : true , "metadataDirty" : true , "obsoleteAudioFiles" : [ ] } } })",
      head + R"("memos":{"A":{"metadataDirty":true,"audioVerified":true}}})",
      head + R"("memos":{"A":{"audioVerified":true,"metadataDirty":true,"metadataDirty":false}}})",
      head + R"("memos":{"A":{"audioVerified":true}}})",
      head + R"("memos":{"A":{"metadataDirty":true}}})",
      head + R"("memos":{"A":{}}})",
      head + R"("memos":{"A":{"audioVerified":"true","metadataDirty":true}}})",
      head + R"("memos":{"A":{"audioVerified":1,"metadataDirty":true}}})",
      head + R"("memos":{"A":{"audioVerified":null,"metadataDirty":true}}})",
      head + R"("memos":{"A":{"audioVerified":tru,"metadataDirty":true}}})",
      head + R"("memos":{"A":{"audioVerified":truex,"metadataDirty":true}}})",
      head + R"("memos":{"A":{"audioVerified":true,"metadataDirty":true,"metadataETag":null}}})",
      head + R"("memos":{"A":{"audioVerified":true,"metadataDirty":true,"metadataETag":5}}})",
      head + R"("memos":{"A":{"audioVerified":true,"metadataDirty":true,"obsoleteAudioFiles":[1]}}})",
      head + R"("memos":{"A":{"audioVerified":true,"metadataDirty":true,"obsoleteAudioFiles":["a",]}}})",
      head + R"("memos":{"A":{"audioVerified":true,"metadataDirty":true,"obsoleteAudioFiles":null}}})",
      head + R"("memos":{"A":{"audioVerified":true,"metadataDirty":true,"obsoleteAudioFiles":"a"}}})",
      head + R"("memos":{"A":{"audioVerified":true,"metadataDirty":true,"x":1}}})",
      head + R"("memos":{"A":{"audioVerified":true,"metadataDirty":true,"pendingUpload":null}}})",
      head + R"("memos":{"B":{"audioVerified":true,"metadataDirty":true},"A":{"audioVerified":false,"metadataDirty":true}}})",
      head + R"("memos":{"A":{"audioVerified":true,"metadataDirty":true},"A":{"audioVerified":false,"metadataDirty":true}}})",
      head + R"("memos":{"A":{"audioVerified":true,"metadataDirty":true}},"memos":{}})",
      head + R"("memos":null})",
      head + R"("memos":[]})",
      head + R"("memos":{"A":[]}})",
  };
  for (const std::string& bytes : cases) {
    // An error string that stays empty means the decoder succeeded. Just json::DecodingError is
    // caught, so another type of exception ends the test as a failure instead of counting as
    // agreement.
    std::string treeError, eventError;
    std::optional<VaultSyncState> tree, events;
    try {
      tree = VaultSyncState::decodeTree(bytes);
    } catch (const json::DecodingError& error) {
      treeError = error.what();
    }
    try {
      events = VaultSyncState::decode(bytes);
    } catch (const json::DecodingError& error) {
      eventError = error.what();
    }
    // Comparing optionals covers three outcomes: two equal values match, two failures match as
    // empty, and one success against one failure does not.
    EXPECT_EQ(events, tree) << bytes;
    // The texts of the errors must match too, so a document with several faults has to be reported
    // for the same one by both decoders.
    EXPECT_EQ(eventError, treeError) << bytes;
  }
}

TEST(VaultSyncState, RoundTripDropsOnlyTheFractionOfSeconds) {
  VaultSyncState state = sample();
  state.lastRemoteTrashPurge = Date{1'772'625'601.5};
  state.trashedMemos = {kA.rawValue(), kB.rawValue()};
  const VaultSyncState read = VaultSyncState::decode(state.encode());
  // Fractions are cut, not rounded: 1'772'625'600.75 comes back as 1'772'625'600, where rounding
  // would give 1'772'625'601. The purge date 1'772'625'601.5 likewise becomes 1'772'625'601.
  state.lastFullSweep = Date{1'772'625'600};
  state.lastRemoteTrashPurge = Date{1'772'625'601};
  EXPECT_EQ(read, state);
}

TEST(VaultSyncState, AbsentKeysTakeTheirDefaults) {
  // Gives the two required top-level keys and, for the memo, the two required flags. What is left
  // out must read as fresh() and a default record have it, or files without those keys would load
  // as something else.
  const VaultSyncState state = VaultSyncState::decode(
      R"({"schemaVersion":1,"remoteRoot":"/Q","memos":{"01HV0000000000000000000001":{"audioVerified":true,"metadataDirty":false}}})");
  VaultSyncState expected = VaultSyncState::fresh("/Q");
  MemoSyncState record;
  record.audioVerified = true;
  record.metadataDirty = false;
  expected.set(record, kA);
  EXPECT_EQ(state, expected);
  EXPECT_TRUE(state.memos.begin()->second.obsoleteAudioFiles.empty());
  EXPECT_FALSE(state.memos.begin()->second.pendingUpload);
  // A fresh state written out keeps the five maps and leaves the empty optionals out.
  const std::string bytes = VaultSyncState::fresh("/Q").encode();
  // The search includes the colon and the opening brace as the pretty style spaces them, so it
  // finds the key of a map and not a mere mention of the name.
  for (const char* key : {"memos", "vaultFiles", "journalEntries", "openJournalNotes", "openJournalAssets"})
    EXPECT_NE(bytes.find(std::string("\"") + key + "\" : {"), std::string::npos) << key;
  for (const char* key : {"syncToken", "lastFullSweep", "lastRemoteTrashPurge"})
    EXPECT_EQ(bytes.find(key), std::string::npos) << key;
}

TEST(VaultSyncState, MissingRequiredKeysFailTheWholeRead) {
  // Apart from the last text, which is no JSON at all, these parse and fail on one point: a
  // missing key, a wrong type, base64 without its padding (YW where YW== is due), or a date with a
  // fraction of a second. A fault deep in one memo or note must fail the read as a whole; skipping
  // the record would silently lose what was known about it.
  const char* cases[] = {
      R"({"remoteRoot":"/Q"})",
      R"({"schemaVersion":1})",
      R"({"schemaVersion":1,"remoteRoot":"/Q","memos":{"X":{"metadataDirty":true}}})",
      R"({"schemaVersion":1,"remoteRoot":"/Q","memos":{"X":{"audioVerified":true}}})",
      R"({"schemaVersion":1,"remoteRoot":"/Q","memos":{"X":{"audioVerified":true,"metadataDirty":true,"pendingUpload":{"transferID":"t","remotePath":"/p","byteCount":1,"chunkSize":1}}}})",
      R"({"schemaVersion":1,"remoteRoot":"/Q","vaultFiles":{"settings":{"etag":"e"}}})",
      R"({"schemaVersion":1,"remoteRoot":"/Q","vaultFiles":{"settings":{"contents":"YW"}}})",
      R"({"schemaVersion":1,"remoteRoot":"/Q","openJournalNotes":{"a.md":{"etag":"e"}}})",
      R"({"schemaVersion":1,"remoteRoot":"/Q","differentialUnsupported":"yes"})",
      R"({"schemaVersion":1,"remoteRoot":"/Q","lastFullSweep":"2026-03-04T12:00:00.5Z"})",
      "not json",
  };
  for (const char* bytes : cases) EXPECT_THROW(VaultSyncState::decode(bytes), json::DecodingError) << bytes;
}

TEST(VaultSyncState, RecordOperations) {
  VaultSyncState state = VaultSyncState::fresh("/Q");
  // Asking for an unknown memo yields a fresh record, dirty and unverified, so that it counts as
  // work to do. The lookup must not insert one, which the empty map below confirms.
  EXPECT_EQ(state.state(kA), MemoSyncState::fresh());
  EXPECT_TRUE(state.state(kA).metadataDirty);
  EXPECT_FALSE(state.state(kA).audioVerified);
  EXPECT_TRUE(state.memos.empty());

  MemoSyncState record;
  record.metadataDirty = false;
  // The name about to be verified is listed twice, and both copies must go: a file that is now the
  // verified audio may not stay on the list of obsolete ones. The others keep their order.
  record.obsoleteAudioFiles = {"b.m4a", "a.m4a", "c.m4a", "a.m4a"};
  record.pendingUpload = PendingChunkedUpload{"t", "/p", 1, 1, Date{}, std::nullopt};
  state.set(record, kA);
  state.recordVerifiedAudio("a.m4a", kA);
  const MemoSyncState after = state.state(kA);
  EXPECT_TRUE(after.audioVerified);
  EXPECT_EQ(after.verifiedAudioFile, "a.m4a");
  EXPECT_EQ(after.obsoleteAudioFiles, (std::vector<std::string>{"b.m4a", "c.m4a"}));
  // Recording the audio leaves a pending upload in place; a caller that wants it gone has to clear
  // it.
  EXPECT_TRUE(after.pendingUpload);
  // Verified audio and clean metadata together leave nothing pending. Before recordVerifiedAudio
  // this record had clean metadata but unverified audio.
  EXPECT_EQ(state.pendingCount(), 0);

  state.markMetadataDirty(kA);
  // Dirty metadata alone makes a memo pending, even with its audio verified.
  EXPECT_EQ(state.pendingCount(), 1);
  state.markMetadataDirty(kB);  // unknown until now: stored as a fresh, dirty record
  // kB is both dirty and unverified yet adds one, so the count is of memos and not of tasks: 1 for
  // kA plus 1 for kB.
  EXPECT_EQ(state.pendingCount(), 2);
  EXPECT_FALSE(state.state(kB).audioVerified);
}

// The run skips a save when the digests agree: any change `==` sees must change the digest, the
// sweep date alone must not, and texts moved across a boundary between members must not collide.
TEST(VaultSyncState, DigestTellsStatesApartAsEqualityDoes) {
  const LinuxChecksum checksum;
  const VaultSyncState base = sample();
  // A copy holds its texts at other addresses, so equal digests show that the contents are hashed
  // and not the object's memory.
  EXPECT_EQ(base.digestWithoutSweep(checksum), VaultSyncState(base).digestWithoutSweep(checksum));
  EXPECT_EQ(VaultSyncState::fresh("/Q").digestWithoutSweep(checksum), VaultSyncState::fresh("/Q").digestWithoutSweep(checksum));

  VaultSyncState swept = base;
  // Neither another sweep date nor, further down, its absence may move the digest. Otherwise a run
  // that changed nothing but this date would look like a change and cause a full save.
  swept.lastFullSweep = Date{1'900'000'000.5};
  EXPECT_EQ(swept.digestWithoutSweep(checksum), base.digestWithoutSweep(checksum));
  swept.lastFullSweep.reset();
  EXPECT_EQ(swept.digestWithoutSweep(checksum), base.digestWithoutSweep(checksum));

  // at() throws when kA is missing, whereas operator[] would add a record and make the change
  // under test a different one.
  const auto memo = [](VaultSyncState& state) -> MemoSyncState& { return state.memos.at(kA.rawValue()); };
  // An absent optional and an empty text count as different, as with the token and the etags. The
  // digest also works on the values in memory, not on the file's text: moving the upload start by
  // 0.25 s must change it, although the file would store the same second. A new member that
  // equality compares needs a line here.
  const std::pair<const char*, std::function<void(VaultSyncState&)>> changes[] = {
      {"schema", [](VaultSyncState& s) { s.schemaVersion = 2; }},
      {"root", [](VaultSyncState& s) { s.remoteRoot = "/Quorvane"; }},
      {"token gone", [](VaultSyncState& s) { s.syncToken.reset(); }},
      {"token empty", [](VaultSyncState& s) { s.syncToken = ""; }},
      {"flag", [](VaultSyncState& s) { s.differentialUnsupported = false; }},
      {"purge date", [](VaultSyncState& s) { s.lastRemoteTrashPurge = Date{1}; }},
      {"purge date by a fraction", [](VaultSyncState& s) { s.lastRemoteTrashPurge = Date{0.5}; }},
      {"memo gone", [](VaultSyncState& s) { s.memos.erase(kB.rawValue()); }},
      {"memo verified", [&](VaultSyncState& s) { memo(s).audioVerified = false; }},
      {"memo etag", [&](VaultSyncState& s) { memo(s).metadataETag = "5f-3"; }},
      {"memo etag gone", [&](VaultSyncState& s) { memo(s).metadataETag.reset(); }},
      {"memo dirty", [&](VaultSyncState& s) { memo(s).metadataDirty = true; }},
      {"memo audio", [&](VaultSyncState& s) { memo(s).verifiedAudioFile.reset(); }},
      {"memo fingerprint", [&](VaultSyncState& s) { memo(s).metadataFingerprint = "00000000000000fe"; }},
      {"obsolete", [&](VaultSyncState& s) { memo(s).obsoleteAudioFiles.push_back(""); }},
      {"upload gone", [&](VaultSyncState& s) { memo(s).pendingUpload.reset(); }},
      {"upload start", [&](VaultSyncState& s) { memo(s).pendingUpload->startedAt = Date{1'772'625'600.25}; }},
      {"upload size", [&](VaultSyncState& s) { memo(s).pendingUpload->byteCount = 21; }},
      {"upload digest", [&](VaultSyncState& s) { memo(s).pendingUpload->digest.reset(); }},
      {"vault file", [](VaultSyncState& s) { s.vaultFiles["settings"].contents = "ac"; }},
      {"vault etag", [](VaultSyncState& s) { s.vaultFiles["settings"].etag = ""; }},
      {"entry etag", [](VaultSyncState& s) { s.journalEntries["/Quorvane/entries/x.rev"] = "e2"; }},
      {"entry added", [](VaultSyncState& s) { s.journalEntries["/Quorvane/entries/y.rev"] = ""; }},
      // The key's last letter moved into its value: the same letters in a row.
      {"entry boundary", [](VaultSyncState& s) {
         // Joined without a mark, both states spell /Quorvane/entries/x.reve1: first x.rev with
         // e1, then x.re with ve1. The digest has to take in where the key ends.
         s.journalEntries.clear();
         s.journalEntries["/Quorvane/entries/x.re"] = "ve1";
       }},
      {"note etag gone", [](VaultSyncState& s) { s.openJournalNotes["Notes/é.md"].etag.reset(); }},
      {"note revision", [](VaultSyncState& s) { s.openJournalNotes["Notes/é.md"].publication.revision = "s.rev"; }},
      {"note digest", [](VaultSyncState& s) { s.openJournalNotes["Notes/é.md"].publication.digest[0] = 'b'; }},
      {"asset", [](VaultSyncState& s) { s.openJournalAssets["a.png"] = "x"; }},
      // An entry and an asset of the same letters are different states.
      {"entry as asset", [](VaultSyncState& s) {
         // The pair moves unchanged from one map to the other, so the digest must also depend on
         // which map holds it.
         s.journalEntries.clear();
         s.openJournalAssets["/Quorvane/entries/x.rev"] = "e1";
       }},
      {"trashed", [](VaultSyncState& s) { s.trashedMemos.insert(kB.rawValue()); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // Starting from a new copy keeps the changes apart, so that one cannot hide or undo another.
    VaultSyncState changed = base;
    change(changed);
    // Guards the table itself: a change that leaves the state equal to base would make the digest
    // check below meaningless. As an ASSERT it ends the whole test, including the large state
    // after the loop.
    ASSERT_NE(changed, base);
    EXPECT_NE(changed.digestWithoutSweep(checksum), base.digestWithoutSweep(checksum));
  }

  // Large enough to be hashed in several slices: one letter anywhere still counts.
  VaultSyncState large = base;
  // The values alone come to 40'000 times 40, or 1.6 million bytes, before the keys are counted.
  for (int i = 0; i < 40'000; ++i) large.journalEntries["/Quorvane/entries/" + std::to_string(i) + ".rev"] = std::string(40, 'e');
  VaultSyncState late = large;
  // In byte order x comes after the digits, so the last entry is the sample's x.rev and its e1
  // becomes ef. A change this late is missed if the final slice is left out of the hash.
  late.journalEntries.rbegin()->second.back() = 'f';
  EXPECT_NE(late.digestWithoutSweep(checksum), large.digestWithoutSweep(checksum));
  EXPECT_EQ(VaultSyncState(large).digestWithoutSweep(checksum), large.digestWithoutSweep(checksum));
}

TEST(PendingChunkedUpload, ContinuesOnlyTheSameUpload) {
  const std::string sha(64, 'a');
  const PendingChunkedUpload upload{"t", "/Q/a.m4a", 100, 10, Date{}, sha};
  PendingChunkedUpload older = upload;
  older.digest.reset();  // written before records kept the digest
  // pending is a reference, so upload and older have to outlive the table. The first row is the
  // one full match, and the other rows for upload change a single argument, so a failure names the
  // comparison that broke.
  const struct {
    const PendingChunkedUpload& pending;
    const char* path;
    int64_t bytes;
    int64_t chunk;
    std::string digest;
    bool continues;
  } cases[] = {
      {upload, "/Q/a.m4a", 100, 10, sha, true},
      {upload, "/Q/a.m4a", 100, 20, sha, false},
      {upload, "/Q/a.m4a", 101, 10, sha, false},
      {upload, "/Q/b.m4a", 100, 10, sha, false},
      {upload, "/Q/a.m4a", 100, 10, std::string(64, 'b'), false},  // same size, other content
      {upload, "/Q/a.m4a", 100, 10, std::string(64, 'A'), false},  // digests are lower-case hex
      {older, "/Q/a.m4a", 100, 10, sha, false},
  };
  // continues receives path, size, chunk size and digest. The transfer id and the start time are
  // not passed and so cannot be compared by the caller's values. A record without a digest is
  // refused even when the rest matches, since equal size does not prove equal content.
  for (const auto& c : cases)
    EXPECT_EQ(c.pending.continues(c.path, c.bytes, c.chunk, c.digest), c.continues)
        << c.path << " " << c.bytes << " " << c.chunk << " " << c.digest << " " << c.pending.digest.has_value();
}

TEST(PendingChunkedUpload, DigestMemberIsOptional) {
  const std::string without =
      R"({"schemaVersion":1,"remoteRoot":"/Q","memos":{"01HV0000000000000000000001":{"audioVerified":false,"metadataDirty":true,)"
      R"("pendingUpload":{"transferID":"t","remotePath":"/p","byteCount":1,"chunkSize":1,"startedAt":"2026-03-04T12:00:00Z"}}}})";
  const VaultSyncState read = VaultSyncState::decode(without);
  ASSERT_TRUE(read.state(kA).pendingUpload);
  EXPECT_FALSE(read.state(kA).pendingUpload->digest);
  // Searching for the bare word works because this state has no journal notes, whose publication
  // would also write a digest key.
  EXPECT_EQ(read.encode().find("digest"), std::string::npos);  // not invented when written back

  VaultSyncState with = read;
  // The record is edited as a copy, so the change reaches the state through set and not before.
  MemoSyncState record = with.state(kA);
  record.pendingUpload->digest = std::string(64, 'd');
  with.set(record, kA);
  const std::string bytes = with.encode();
  EXPECT_NE(bytes.find(R"("digest" : ")" + std::string(64, 'd') + "\""), std::string::npos) << bytes;
  EXPECT_EQ(VaultSyncState::decode(bytes), with);
  // A digest of the wrong type must fail the read. Treating 7 as absent would turn a damaged
  // record into one that looks like it was written without a digest.
  const std::string numeric = R"({"schemaVersion":1,"remoteRoot":"/Q","memos":{"X":{"audioVerified":true,"metadataDirty":true,)"
                              R"("pendingUpload":{"transferID":"t","remotePath":"/p","byteCount":1,"chunkSize":1,)"
                              R"("startedAt":"2026-03-04T12:00:00Z","digest":7}}}})";
  EXPECT_THROW(VaultSyncState::decode(numeric), json::DecodingError);
}

TEST(MetadataFingerprint, Vectors) {
  // These are values of 64-bit FNV-1a, which XORs a byte in and then multiplies, written as 16
  // lower-case hex digits. Empty input leaves the offset basis untouched. The single NUL is built
  // by length, because the literal would be empty; it must hash differently from empty input, as
  // its multiplication still takes place.
  const std::pair<std::string, const char*> cases[] = {
      {"", "cbf29ce484222325"},   // the offset basis
      {"a", "af63dc4c8601ec8c"},
      {"foobar", "85944171f73967e8"},
      {std::string(1, '\0'), "af63bd4c8601b7df"},
      // Found by search: a value below 2^60, whose leading zero must stay.
      {"aa", "089c4307b54596b7"},
  };
  for (const auto& [data, expected] : cases) EXPECT_EQ(MetadataFingerprint::of(data), expected) << data;
}

TEST(FileSyncStateStore, LoadSaveReset) {
  TempDir dir;
  // The directories state and deep do not exist yet, so save has to create them. load and reset
  // must cope with their absence.
  FileSyncStateStore store(dir / "state/deep/sync.json");
  EXPECT_FALSE(store.load());
  store.reset();  // nothing there: no error

  // Passing the sample through encode and decode first removes the fraction from its sweep date;
  // without that, the loaded state could not equal the saved one.
  const VaultSyncState state = VaultSyncState::decode(sample().encode());
  store.save(state);
  EXPECT_EQ(readFile(dir / "state/deep/sync.json"), state.encode());
  EXPECT_EQ(store.load(), state);
  for (const auto& entry : std::filesystem::directory_iterator(dir / "state/deep"))
    EXPECT_EQ(entry.path().filename(), "sync.json");  // no temporary left behind

  // A state with another schema version is not used, but it is not reported as damaged either:
  // load returns nothing and takeSetAside stays empty.
  writeFile(dir / "state/deep/sync.json", R"({"schemaVersion":2,"remoteRoot":"/Q"})");
  EXPECT_FALSE(store.load());
  EXPECT_FALSE(store.takeSetAside());

  // A state that does not decode is set aside beside itself, never deleted, and said once; a
  // second one set aside within the same second keeps the first.
  writeFile(dir / "state/deep/sync.json", R"({"schemaVersion":1})");
  EXPECT_FALSE(store.load());
  // takeSetAside hands the path over once and then forgets it, so a caller must keep what it gets.
  // The second call below returns nothing.
  const std::optional<std::filesystem::path> first = store.takeSetAside();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->parent_path(), dir / "state/deep");
  EXPECT_TRUE(first->filename().string().starts_with("sync.json.damaged-")) << *first;
  EXPECT_EQ(readFile(*first), R"({"schemaVersion":1})");
  EXPECT_FALSE(std::filesystem::exists(dir / "state/deep/sync.json"));
  EXPECT_FALSE(store.takeSetAside());
  // The damaged file was moved and not copied, so its name is free and a second damaged state can
  // be put there.
  writeFile(dir / "state/deep/sync.json", "{");
  EXPECT_FALSE(store.load());
  const std::optional<std::filesystem::path> second = store.takeSetAside();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_EQ(readFile(*first), R"({"schemaVersion":1})");
  EXPECT_EQ(readFile(*second), "{");
  // Puts a good state back so that reset has a file to remove.
  store.save(state);

  store.reset();
  EXPECT_FALSE(std::filesystem::exists(dir / "state/deep/sync.json"));
}

// A quiet run saves its sweep date alone beside the state; the next load must see it, whatever
// a killed run left: a date from an earlier save, a date for another root, an unreadable file.
TEST(FileSyncStateStore, SweepDateKeptBesideTheState) {
  TempDir dir;
  FileSyncStateStore store(dir / "state/sync.json");
  VaultSyncState state = VaultSyncState::decode(sample().encode());
  store.save(state);
  const std::string stateBytes = readFile(dir / "state/sync.json");
  // The name is derived from the state's own file name, sync.json to sync-sweep.json, in the same
  // directory.
  EXPECT_EQ(store.sweepURL(), dir / "state/sync-sweep.json");

  VaultSyncState later = state;
  later.lastFullSweep = Date{1'800'000'000};
  store.saveSweep(later);
  EXPECT_EQ(readFile(dir / "state/sync.json"), stateBytes);  // the state itself is not written again
  // load has to combine the two files: the state comes from sync.json and the later date from the
  // file beside it.
  EXPECT_EQ(store.load(), later);
  EXPECT_TRUE(store.takeLoadedBytes());
  for (const auto& entry : std::filesystem::directory_iterator(dir / "state"))
    EXPECT_TRUE(entry.path().filename() == "sync.json" || entry.path().filename() == "sync-sweep.json") << entry.path();

  // A full save holds the date itself and takes the file away.
  VaultSyncState changed = later;
  changed.journalEntries["/Quorvane/entries/y.rev"] = "e2";
  store.save(changed);
  EXPECT_FALSE(std::filesystem::exists(store.sweepURL()));
  // With the sweep file gone, the date 1'800'000'000 can come from nowhere but sync.json, so the
  // full save did write it there.
  EXPECT_EQ(store.load(), changed);

  // The date is 1'800'000'000 in seconds. The root has to equal the state's exactly: one of the
  // cases below differs just by the missing final slash and is ignored.
  const std::string sweepOf1800 = R"({"lastFullSweep":"2027-01-15T08:00:00Z","remoteRoot":"/Quorvane/"})";
  const Date of1800 = Date{1'800'000'000};
  const Date own = *state.lastFullSweep;  // 2026-03-04T12:00:00Z
  // With matching roots the later of the two dates wins. A sweep file that is damaged, incomplete
  // or oversized counts as absent and must not spoil the load. In the oversized case the JSON
  // itself is valid, since leading spaces are allowed, so its length alone is the ground for
  // refusal.
  struct Case {
    const char* name;
    std::string file;
    std::optional<Date> expected;
  } cases[] = {
      {"later date", sweepOf1800, of1800},
      // Left by a kill between a full save and the removal: the state's own date is later.
      {"earlier date", R"({"lastFullSweep":"2020-01-01T00:00:00Z","remoteRoot":"/Quorvane/"})", own},
      {"another root", R"({"lastFullSweep":"2027-01-15T08:00:00Z","remoteRoot":"/Quorvane"})", own},
      {"not JSON", "{", own},
      {"no date", R"({"remoteRoot":"/Quorvane/"})", own},
      {"empty", "", own},
      {"too large", std::string(5000, ' ') + sweepOf1800, own},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The full save also removes the sweep file of the previous case, so the one written next is
    // the one that counts.
    store.save(state);
    writeFile(store.sweepURL(), c.file);
    std::optional<VaultSyncState> loaded = store.load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->lastFullSweep, c.expected);
    // Puts the original date back so that the comparison covers the other members: nothing but the
    // date may come from the sweep file.
    loaded->lastFullSweep = state.lastFullSweep;
    EXPECT_EQ(*loaded, state);
    // Trouble in the sweep file must not cause the good state to be set aside.
    EXPECT_TRUE(std::filesystem::exists(dir / "state/sync.json"));
  }

  // A state without a sweep date takes the file's; reset forgets both.
  VaultSyncState undated = state;
  undated.lastFullSweep.reset();
  store.save(undated);
  writeFile(store.sweepURL(), sweepOf1800);
  EXPECT_EQ(store.load()->lastFullSweep, of1800);
  // reset has to remove the sweep file as well, or its date could reappear in a later state for
  // the same root.
  store.reset();
  EXPECT_FALSE(store.load());
  EXPECT_FALSE(std::filesystem::exists(store.sweepURL()));
}

}  // namespace
}  // namespace quorvane
