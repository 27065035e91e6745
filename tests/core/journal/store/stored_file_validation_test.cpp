// The checks every revision file and payload passes before it is trusted, and the payloads'
// installation and collection.
#include <unistd.h>

#include "core/journal/journal_media_payload.h"
#include "store_fixture.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

class StoredFileValidation : public StoreTest {
 public:
  // A payload file named by its digest, holding `bytes`.
  std::string plantPayload(std::string_view bytes) {
    const std::string digest = checksum.sha256(bytes);
    writeFile(store.layout().payloadURL(digest), bytes);
    return digest;
  }
};

TEST_F(StoredFileValidation, StoredFileChecksRunCheapestFirst) {
  const auto good = store.write(entry(uuid(1), "good"));
  const fs::path location = store.url(good);
  struct Case {
    const char* name;
    // Run when the case's turn comes, so each file is put in place just before it is checked.
    // Files of earlier cases stay in the folder.
    std::function<fs::path(StoredFileValidation&)> make;
    std::string failure;
  };
  const std::string digest(64, 'a');
  // A well-formed name whose digest does not fit the files made below. A case that expects another
  // failure than checksumMismatch therefore shows that its check comes before the digest.
  const JournalEntryFile named(JournalEntryFile::filename(uuid(1), digest), "");
  // The size must lie between 1 and 50,331,648 bytes (48 * 1024 * 1024). An empty file is refused
  // with the same "tooLarge" as one a byte over the cap.
  const std::vector<Case> cases = {
      {"the good file", [&](auto&) { return location; }, ""},
      {"empty", [&](auto&) { writeFile(entries() / "empty", ""); return entries() / "empty"; }, "tooLarge"},
      {"exactly the cap, wrong digest",
       [&](auto&) {
         writeFile(entries() / "cap", "");
         // Growing the file fills it with zeros, so nothing has to be written by hand. At exactly
         // the cap the size passes and the digest decides.
         fs::resize_file(entries() / "cap", 50'331'648);
         return entries() / "cap";
       },
       "checksumMismatch"},
      {"one byte over the cap",
       [&](auto&) {
         writeFile(entries() / "over", "");
         fs::resize_file(entries() / "over", 50'331'649);
         return entries() / "over";
       },
       "tooLarge"},
      {"a link to the good file",
       [&](auto&) { fs::create_symlink(location, entries() / "link"); return entries() / "link"; }, "invalidFilename"},
      {"a folder", [&](auto&) { fs::create_directories(entries() / "folder"); return entries() / "folder"; }, "invalidFilename"},
      {"under a linked folder",
       [&](auto&) {
         fs::create_directory_symlink(entries(), dir / "alias");
         // The file at the end of this path is the good one. What gets it refused is the linked
         // folder on the way to it.
         fs::create_directory_symlink(entries(), entries() / "journal-alias");
         return entries() / "journal-alias" / location.filename();
       },
       "invalidFilename"},
      {"missing", [&](auto&) { return entries() / "missing"; }, "FileSystemError"},
  };
  for (const Case& c : cases) {
    const fs::path path = c.make(*this);
    // The first case alone is paired with its own name, because it is the one expected to pass the
    // digest check.
    const JournalEntryFile& file = std::string(c.name) == "the good file" ? good : named;
    EXPECT_EQ(failureOf([&] { store.validateStoredFile(file, path); }), c.failure) << c.name;
  }
  // A wrong digest in the name of intact bytes.
  EXPECT_EQ(failureOf([&] { store.validateStoredFile(named, location); }), "checksumMismatch");
}

TEST_F(StoredFileValidation, ContentMustBelongToItsNameAndFolder) {
  const Uuid id = uuid(1);
  const std::string folderA = uuid(50).lowerString();
  struct Case {
    const char* name;
    JournalEntry entry;
    std::string directory;
    std::string failure;
  };
  // The folder must follow from the entry's document. A page listing folder 50 belongs under
  // pages/<50>/<id>, and an entry without a document belongs at the root. A journal document is
  // accepted both in its own folder and at the root.
  const std::vector<Case> cases = {
      {"page in its folder", entry(id, "p", {.document = page({uuid(50)})}), "pages/" + folderA + "/" + id.lowerString(), ""},
      {"page under another folder", entry(id, "p", {.document = page({uuid(51)})}),
       "pages/" + folderA + "/" + id.lowerString(), "invalidEntry"},
      {"journal document at the root", entry(id, "j", {.document = journalDocument()}), "", ""},
      {"no document at the root", entry(id, "r"), "", ""},
      {"no document in a journal folder", entry(id, "r"), "journal/" + id.lowerString(), "invalidEntry"},
      {"journal document in its folder", entry(id, "j", {.document = journalDocument()}), "journal/" + id.lowerString(), ""},
  };
  for (const Case& c : cases) {
    // The name is made from these very bytes, so the digest is right in each row and only the
    // folder can cause a failure.
    const std::string bytes = JournalEntry::encode(c.entry);
    const JournalEntryFile file(JournalEntryFile::filename(id, checksum.sha256(std::string_view(bytes))), c.directory);
    EXPECT_EQ(failureOf([&] { store.decodeRecord(bytes, file); }), c.failure) << c.name;
  }
  // Bytes of another entry under this entry's name.
  const std::string other = JournalEntry::encode(entry(uuid(2), "other"));
  // The digest fits the bytes, but the name carries identifier 1 while the content carries
  // identifier 2.
  const JournalEntryFile misnamed(JournalEntryFile::filename(id, checksum.sha256(std::string_view(other))), "");
  EXPECT_EQ(failureOf([&] { store.decodeRecord(other, misnamed); }), "invalidEntry");
  // A snapshot whose reference has an upper-case digest is refused as a snapshot, not read plain.
  JournalMediaSnapshot snapshot = JournalMediaSnapshot::splitting(entry(id, "s", {.photo = jpeg()}), std::string(64, 'A'));
  const std::string snapshotBytes = snapshot.encode();
  const JournalEntryFile snapshotFile(JournalEntryFile::filename(id, checksum.sha256(std::string_view(snapshotBytes))), "");
  EXPECT_EQ(failureOf([&] { store.decodeRecord(snapshotBytes, snapshotFile); }), "invalidEntry");
}

TEST_F(StoredFileValidation, PayloadChecks) {
  // The eight bytes "bplist00" are the shortest payload accepted here, and the seven of the next
  // line are one too few. Both are stored under their true digest, so the form alone decides.
  const std::string tiny = plantPayload("bplist00");
  const std::string seven = plantPayload("bplist0");
  const std::string unsigned_ = plantPayload("not a property list");
  const std::string target = plantPayload("bplist00 target");
  // The link has a valid payload name and leads to a file with the right signature. It is refused
  // as invalidEntry and not as a checksum mismatch, so the link is noticed before any digest is
  // compared.
  fs::create_symlink(store.layout().payloadURL(target), store.layout().payloadURL(std::string(64, 'c')));
  writeFile(store.layout().payloadURL(std::string(64, 'd')), "bplist00 other bytes");
  struct Case {
    std::string digest;
    std::string failure;
  };
  // The 63-character and upper-case digests have no file behind them, yet fail as invalidFilename
  // and not as FileSystemError: the name is judged before the disk is touched.
  const std::vector<Case> cases = {
      {tiny, ""},
      {std::string(63, 'a'), "invalidFilename"},
      {std::string(64, 'A'), "invalidFilename"},
      {seven, "invalidEntry"},
      {unsigned_, "invalidEntry"},
      {std::string(64, 'c'), "invalidEntry"},  // a link, even to a sound payload
      {std::string(64, 'd'), "checksumMismatch"},
      {std::string(64, 'e'), "FileSystemError"},
  };
  for (const Case& c : cases) EXPECT_EQ(failureOf([&] { store.verifyMedia(c.digest); }), c.failure) << c.digest;
}

TEST_F(StoredFileValidation, UnreferencedPayloadsAreCollectedAndNothingElse) {
  // Different fill bytes give the two payloads different digests, and each is named by a stored
  // revision, so neither may be collected.
  const auto kept = store.write(entry(uuid(1), "photo", {.photo = jpeg(64, 'k')}));
  const auto replaced = store.write(entry(uuid(2), "photo", {.photo = jpeg(64, 'r')}));
  // A well-formed payload that no revision names, which makes it the one file the collection may
  // delete.
  const std::string orphan = plantPayload(JournalMediaPayload::of(entry(uuid(3), "x", {.photo = jpeg(64, 'o')})).encode());
  const fs::path media = store.layout().mediaDirectory();
  // Four things that must survive: a file with another ending, an upper-case digest, a hidden name
  // that is no digest, and a link whose name is well formed.
  writeFile(media / "readme.txt", "keep");
  writeFile(media / (std::string(64, 'F') + ".media"), "bplist00");
  writeFile(media / ".hidden.media", "bplist00");
  fs::create_symlink(media / "readme.txt", media / (std::string(64, 'b') + ".media"));
  (void)kept;
  (void)replaced;
  // Taken after everything is planted. Comparing whole sets catches a file deleted by mistake as
  // well as an orphan left behind.
  const auto before = filesOnDisk();
  store.discardUnreferencedMedia();
  auto after = before;
  after.erase(".media/" + orphan + ".media");
  EXPECT_EQ(filesOnDisk(), after);

  // While part of the archive cannot be seen, nothing is deleted.
  const std::string orphan2 = plantPayload(JournalMediaPayload::of(entry(uuid(4), "x", {.photo = jpeg(64, 'q')})).encode());
  fs::create_directories(entries() / "journal" / "unlistable");
  // A revision in the folder that cannot be listed might name the new orphan, so the collection
  // has to leave it alone.
  fileSystem.failListing = [&](const fs::path& p) { return p.filename() == "unlistable"; };
  store.discardUnreferencedMedia();
  EXPECT_TRUE(fs::exists(store.layout().payloadURL(orphan2)));
}

TEST_F(StoredFileValidation, AdoptedPayloadIsVerifiedBeforeItReplacesAnything) {
  const std::string bytes = JournalMediaPayload::of(entry(uuid(1), "x", {.photo = jpeg()})).encode();
  const std::string digest = checksum.sha256(std::string_view(bytes));
  writeFile(dir / "scratch" / "good", bytes);
  // These bytes start with the right signature, so it is the digest that gives them away.
  writeFile(dir / "scratch" / "bad", "bplist00 tampered");
  EXPECT_EQ(failureOf([&] { store.adoptMedia(digest, dir / "scratch" / "bad"); }), "checksumMismatch");
  EXPECT_FALSE(fs::exists(store.layout().payloadURL(digest)));
  // The same digest is adopted after the refused attempt, so the failure must leave nothing that
  // blocks a later good copy.
  store.adoptMedia(digest, dir / "scratch" / "good");
  EXPECT_EQ(readFile(store.layout().payloadURL(digest)), bytes);
}

}  // namespace
}  // namespace quorvane::testing
