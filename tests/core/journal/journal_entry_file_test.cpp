/*
 * Checks that a revision's file name and folder either parse into one JournalEntryFile value or
 * are refused with invalidFilename. Table tests feed both ways in, the two-argument constructor
 * and fromRelativePath, and read the parts back through the accessors. The later tests use the
 * parsed value as a key: folder, id and digest together decide equality, and copying, moving or
 * parsing again must leave equality and hash unchanged. The cases are small variations on the
 * valid spellings built from kID, kName and folders().
 */
#include "core/journal/journal_entry_file.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "journal_fixtures.h"

namespace quorvane {
namespace {

using namespace testing_journal;

const std::string kID = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
const std::string kName = kID + "." + std::string(64, 'a') + ".entry";

// Builds a page folder with count parent folders above the entry's own: folders(0) is "pages/" +
// kID, and folders(2) puts 00000001-… and 00000002-… between the two. Numbering from i + 1 keeps
// the parents distinct, and %08x writes lower-case hex, the only case accepted in a path.
std::string folders(int count) {
  std::string path = "pages";
  for (int i = 0; i < count; ++i) {
    char buffer[40];
    // The text is 36 characters plus the terminator, so it fits the 40-byte buffer.
    snprintf(buffer, sizeof buffer, "%08x-0000-4000-8000-000000000000", i + 1);
    path += "/" + std::string(buffer);
  }
  return path + "/" + kID;
}

TEST(JournalEntryFile, FileNamesAndDirectories) {
  struct Case {
    std::string filename;
    std::string directory;
    bool accepted;
  };
  std::string upperID = kID;
  for (char& c : upperID) c = static_cast<char>(toupper(c));
  // Most refused rows change one thing in a valid pair, so a failure points at one rule. The
  // digest is exactly 64 lower-case hex digits, hence the rows with 63, 65, an 'A' and a 'g'. The
  // last folder must be the entry's own id, which is why kFolderA in that place is refused, and a
  // page may have 12 parents but not 13.
  const Case cases[] = {
      {kName, "", true},
      {upperID + "." + std::string(64, 'a') + ".entry", "", false},
      {kID + "." + std::string(64, 'A') + ".entry", "", false},
      {kID + "." + std::string(63, 'a') + ".entry", "", false},
      {kID + "." + std::string(65, 'a') + ".entry", "", false},
      {kID + "." + std::string(63, 'a') + "g.entry", "", false},
      {kName + ".tmp", "", false},
      {kID + "." + std::string(64, 'a') + ".ENTRY", "", false},
      {kID + ".x." + std::string(64, 'a') + ".entry", "", false},
      {"not-a-uuid." + std::string(64, 'a') + ".entry", "", false},
      {".entry", "", false},
      {"", "", false},
      {kName, "journal/" + kID, true},
      {kName, "journal/" + kFolderA.lowerString(), false},
      {kName, "journal/" + kFolderA.lowerString() + "/" + kID, false},
      {kName, "journal", false},
      {kName, folders(0), true},
      {kName, folders(12), true},
      {kName, folders(13), false},
      {kName, "pages//" + kID, false},
      {kName, "Pages/" + kID, false},
      {kName, "pages/" + kFolderA.upperString() + "/" + kID, false},
      {kName, "pages/../" + kID, false},
      {kName, "/pages/" + kID, false},
      {kName, "pages/" + kID + "/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename + " in \"" + c.directory + "\"");
    if (c.accepted) {
      // The parts must come back exactly as given, with the id parsed to the same value as
      // kEntryID.
      const JournalEntryFile file(c.filename, c.directory);
      EXPECT_EQ(file.filename(), c.filename);
      EXPECT_EQ(file.directory(), c.directory);
      EXPECT_EQ(file.id(), kEntryID);
      EXPECT_EQ(file.digest(), std::string(64, 'a'));
    } else {
      EXPECT_EQ(errorOf([&] { JournalEntryFile(c.filename, c.directory); }), "invalidFilename");
    }
  }
}

TEST(JournalEntryFile, RelativePathsFromRequestsAndPeers) {
  struct Case {
    std::string path;
    const char* directory;  // nullptr: refused
  };
  const std::string journal = "journal/" + kID;
  const Case cases[] = {
      {kName, ""},
      {journal + "/" + kName, journal.c_str()},
      {"/" + kName, nullptr},  // absolute: never a name in the store folder
      {"//" + kName, nullptr},
      {"journal//" + kName, nullptr},
      {journal + "//" + kName, nullptr},
      {"../" + kName, nullptr},
      {"journal/../" + kName, nullptr},
      {journal + "/../" + kName, nullptr},
      {journal + "/", nullptr},
      {"", nullptr},
      {"/", nullptr},
      {"/etc/passwd", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.directory) {
      // The text before the last slash becomes the directory, or an empty one when there is no
      // slash. Joining the parts again has to restore the input exactly.
      const auto file = JournalEntryFile::fromRelativePath(c.path);
      EXPECT_EQ(file.directory(), c.directory);
      EXPECT_EQ(file.relativePath(), c.path);
    } else {
      EXPECT_EQ(errorOf([&] { JournalEntryFile::fromRelativePath(c.path); }), "invalidFilename");
    }
  }
}

TEST(JournalEntryFile, IdentityCoversTheFolder) {
  const JournalEntryFile root(kName, "");
  const JournalEntryFile journal(kName, "journal/" + kID);
  EXPECT_NE(root, journal);
  // Three files go in and two remain: the root file given twice collapses, while the same name
  // under journal/ stays separate. This needs the hash and the equality to agree.
  std::unordered_set<JournalEntryFile> set{root, journal, JournalEntryFile(kName, "")};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(JournalEntryFile::filename(kEntryID, std::string(64, 'a')), kName);
}

// Copies share what they were parsed from; a file parsed again from the same name is the same
// revision all the same, and nothing about a file depends on which copy is asked.
TEST(JournalEntryFile, CopiesAndNamesParsedAgainAreOneRevision) {
  const std::string directory = folders(2);
  const JournalEntryFile original(kName, directory);
  // The move takes a copy, so original stays untouched as the reference for the comparisons below.
  JournalEntryFile source = original;
  // The table also reads source after this move. A moved-from JournalEntryFile must therefore keep
  // its full value, which a plain member-wise move of strings would not promise.
  const JournalEntryFile moved = std::move(source);
  // Starts as a root file so that the assignment has a different directory to replace; a directory
  // left over from before would show in the checks.
  JournalEntryFile assigned(kName, "");
  assigned = original;
  struct Case {
    const char* name;
    JournalEntryFile file;
  };
  const Case cases[] = {
      {"a copy", original},
      {"a copy moved", moved},
      {"the object moved from", source},
      {"assigned over another file", assigned},
      {"the same names parsed again", JournalEntryFile(kName, directory)},
      {"the relative path parsed again", JournalEntryFile::fromRelativePath(original.relativePath())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.file, original);
    EXPECT_EQ(std::hash<JournalEntryFile>()(c.file), std::hash<JournalEntryFile>()(original));
    EXPECT_EQ(c.file.id(), kEntryID);
    EXPECT_EQ(c.file.filename(), kName);
    EXPECT_EQ(c.file.digest(), std::string(64, 'a'));
    EXPECT_EQ(c.file.directory(), directory);
    EXPECT_EQ(c.file.relativePath(), directory + "/" + kName);
  }
  // What differs in any part is another revision.
  const std::string otherDigest = kID + "." + std::string(64, 'b') + ".entry";
  // Each of these differs from original in one respect: the digest, the number of parent folders,
  // or having no folder.
  for (const JournalEntryFile& other : {JournalEntryFile(otherDigest, directory), JournalEntryFile(kName, folders(1)),
                                        JournalEntryFile(kName, "")}) {
    EXPECT_NE(other, original) << other.relativePath();
  }
}

}  // namespace
}  // namespace quorvane
