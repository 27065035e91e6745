// The open-journal state file: its bytes, and the archive kept complete by imports.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bridge/linux_checksum.h"
#include "core/common/json.h"
#include "core/journal/journal_fixtures.h"
#include "core/openjournal/open_journal_archive.h"
#include "core/openjournal/open_journal_state.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using namespace testing_journal;

// The state as a tree of the same members: the bytes every earlier version wrote.
std::string treeEncoding(const OpenJournalState& state) {
  // This encoding is built from the state's members without calling encode(), so the tests compare
  // two separate routes to the same bytes. The order of insertion here has no effect on the
  // result, because the sorted style orders the keys when the tree is written.
  json::Object root = json::Object::object();
  json::Object assets = json::Object::object();
  for (const auto& [path, digest] : state.assets) assets[path] = digest;
  json::Object notes = json::Object::object();
  for (const auto& [path, publication] : state.notes) {
    notes[path] = json::Object::object({{"digest", publication.digest}, {"revision", publication.revision}});
  }
  root["assets"] = std::move(assets);
  // An absent fingerprint leaves the member out altogether instead of writing null, so a state
  // without one has just the members "assets" and "notes".
  if (state.inputFingerprint) root["inputFingerprint"] = *state.inputFingerprint;
  root["notes"] = std::move(notes);
  return json::write(root, json::Style::compactSortedEscaped);
}

// Three shapes of state go through the same two checks: nothing set, everything set, and notes
// alone with no assets or fingerprint.
TEST(OpenJournalState, EncodingKeepsItsBytesAndReadsBack) {
  OpenJournalState empty;
  OpenJournalState full;
  full.inputFingerprint = "f00d";
  // Keys whose byte order differs from a locale's or a signed char's: "/", upper case, UTF-8.
  for (const std::string path : {"Notes/b.md", "Notes/B.md", "Notes/\xC3\xA9t\xC3\xA9.md", "Journal/a\"\\q.md",
                                 "Notes/z/\x01.md", "Notes-x.md", "Journal/2024/05/Plain name/", "/", "Notes/\x7F.md"}) {
    full.notes[path] = OpenJournalPublication{"rev-" + path, "digest-" + path};
  }
  // The literal is split because a hex escape takes in every hex digit that follows it: joined up,
  // the "d" of "dias" would become part of \xA9.
  full.assets["M\xC3\xA9" "dias/photo-1.jpg"] = "d1";
  full.assets["Canevas/c.svg"] = "d2";
  OpenJournalState notesOnly;
  notesOnly.notes["Journal/x.md"] = {"r", "d"};
  for (const OpenJournalState* state : {&empty, &full, &notesOnly}) {
    const std::string bytes = state->encode();
    // Equality is on raw bytes, so key order, escaping and spacing all count, not just equivalent
    // JSON.
    EXPECT_EQ(bytes, treeEncoding(*state));
    EXPECT_EQ(OpenJournalState::decode(bytes), *state);
  }
  // A literal anchors the format: a change that altered encode() and treeEncoding alike would pass
  // the comparison above but fail here.
  EXPECT_EQ(empty.encode(), R"({"assets":{},"notes":{}})");
}

// Accepted input is judged by encoding the decoded state again, so unknown members must disappear
// and keys must come back sorted: notes given as "b", "a" return as "a", "b".
TEST(OpenJournalState, DecodingRefusesWhatIsNotAStateAndKeepsTheLastOfRepeatedKeys) {
  const std::string publication = R"({"digest":"d","revision":"r"})";
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> decoded;  // its encoding, or nothing for a refusal
  };
  // With repeated keys, only the last value may decide acceptance. For "n":7 followed by a valid
  // "n", refusing at the 7 would be wrong, while a valid "n" followed by "x" must be refused even
  // though a good value was already seen.
  const std::vector<Case> cases = {
      {"unknown members ignored", R"({"assets":{"a":"x"},"extra":[1,{"notes":3}],"notes":{"n":{"digest":"d","revision":"r","more":1}}})",
       R"({"assets":{"a":"x"},"notes":{"n":)" + publication + "}}"},
      {"null fingerprint is none", R"({"assets":{},"inputFingerprint":null,"notes":{}})", R"({"assets":{},"notes":{}})"},
      {"notes out of order", R"({"assets":{},"notes":{"b":)" + publication + R"(,"a":)" + publication + "}}",
       R"({"assets":{},"notes":{"a":)" + publication + R"(,"b":)" + publication + "}}"},
      {"last of a repeated note wins over a bad first",
       R"({"assets":{},"notes":{"n":7,"n":{"digest":"d2","revision":"r2"}}})",
       R"({"assets":{},"notes":{"n":{"digest":"d2","revision":"r2"}}})"},
      {"last of a repeated asset wins", R"({"assets":{"a":1,"a":"y"},"notes":{}})", R"({"assets":{"a":"y"},"notes":{}})"},
      {"last of a repeated member wins", R"({"assets":{},"notes":{"n":{"digest":1,"revision":"r","digest":"d"}}})",
       R"({"assets":{},"notes":{"n":)" + publication + "}}"},
      {"a repeated map replaces the first", R"({"assets":{},"notes":{"a":)" + publication + R"(},"notes":{}})",
       R"({"assets":{},"notes":{}})"},
      {"a bad last repeated note", R"({"assets":{},"notes":{"n":)" + publication + R"(,"n":"x"}})", std::nullopt},
      {"notes replaced by a string", R"({"assets":{},"notes":{"a":)" + publication + R"(},"notes":"x"})", std::nullopt},
      {"missing notes", R"({"assets":{}})", std::nullopt},
      {"missing assets", R"({"notes":{}})", std::nullopt},
      {"notes as an array", R"({"assets":{},"notes":[]})", std::nullopt},
      {"publication without digest", R"({"assets":{},"notes":{"n":{"revision":"r"}}})", std::nullopt},
      {"publication with a null revision", R"({"assets":{},"notes":{"n":{"digest":"d","revision":null}}})", std::nullopt},
      {"publication as an array", R"({"assets":{},"notes":{"n":["d","r"]}})", std::nullopt},
      {"asset digest as a number", R"({"assets":{"a":1},"notes":{}})", std::nullopt},
      {"fingerprint as a number", R"({"assets":{},"inputFingerprint":1,"notes":{}})", std::nullopt},
      {"root array", R"([{"assets":{},"notes":{}}])", std::nullopt},
      {"trailing bytes", R"({"assets":{},"notes":{}} x)", std::nullopt},
      {"truncated", R"({"assets":{},"notes":{"n":{"digest":"d")", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    const std::optional<OpenJournalState> decoded = OpenJournalState::decode(item.bytes);
    // This has to be a fatal assertion: the comparison below dereferences item.decoded, which is
    // empty for the refusal cases.
    ASSERT_EQ(decoded.has_value(), item.decoded.has_value());
    if (decoded) {
      EXPECT_EQ(decoded->encode(), *item.decoded);
    }
  }
}

// The archive is built after the first entry exists, and everything later reaches it through
// insert alone. A fresh loadArchive() of the same directory then serves as the reference for both
// content and order.
TEST(OpenJournalArchive, InsertKeepsTheListingCompleteAndInOrder) {
  quorvane::testing::TempDir dir;
  const LinuxChecksum checksum;
  JournalEntryStore store(VaultLayout(dir.path()), checksum);
  store.create(kEntryID, "Premier", std::nullopt, createdAt());
  OpenJournalArchive archive(store, true);
  // New entries sort before, after and beside the existing revision; an update of the first one
  // adds a second revision of the same entry.
  for (const char* id : {"00000000-0000-4000-8000-000000000001", "FFFFFFFF-0000-4000-8000-000000000001"}) {
    archive.insert(store, store.create(*Uuid::parse(id), "Autre", std::nullopt, createdAt()));
  }
  // The head is copied out, so it stays usable while insert changes the archive it came from.
  const JournalEntryFile head = archive.heads().front();
  archive.insert(store, store.update(head, "Modifié", std::nullopt, createdAt().adding(60)));
  archive.insert(store, archive.files.back());  // read again: listed once
  // One initial entry, two new ones and one update make four files; inserting the last listed file
  // again must leave it at four.
  EXPECT_EQ(archive.files, store.loadArchive().files);
  // Revisions and records must grow in step with the files, one for each, including after the
  // repeated insert.
  EXPECT_EQ(archive.revisions.size(), archive.files.size());
  EXPECT_EQ(archive.records->size(), archive.files.size());

  // A revision that cannot be read back is listed all the same, as a scan would list it.
  const std::string garbage = "illisible";
  // The name carries the real checksum of the garbage, so name and content agree and it is the
  // content itself that cannot be read as an entry.
  const JournalEntryFile broken(JournalEntryFile::filename(kEntryID, checksum.sha256(std::string_view(garbage))), "");
  // The file is written straight into the store's directory, since create and update would produce
  // only well-formed entries.
  quorvane::testing::writeFile(store.directory() / broken.filename(), garbage);
  // The exception must not undo the listing: the next check expects the broken file among
  // archive.files, just as a new scan finds it, while header() has nothing to give for it.
  EXPECT_ANY_THROW(archive.insert(store, broken));
  EXPECT_EQ(archive.files, store.loadArchive().files);
  EXPECT_FALSE(archive.header(broken));
}

}  // namespace
}  // namespace quorvane
