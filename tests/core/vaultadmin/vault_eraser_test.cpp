// The vault eraser: the inventory of a real vault, the removal, and every folder it must refuse.
// Every folder these tests could remove lies inside their temporary folder, including when a
// refusal under test did not work.
#include "core/vaultadmin/vault_eraser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "bridge/linux_checksum.h"
#include "core/journal/store/journal_entry_store.h"
#include "core/memos/file_system_memo_store.h"
#include "core/memos/memo_fixtures.h"
#include "core/vault/vault_settings.h"
#include "core/vaultadmin/vault_registry_store.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

std::optional<VaultEraserError::Case> eraserErrorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const VaultEraserError& error) {
    return error.errorCase();
  }
  return std::nullopt;
}

void makeVaultFile(const fs::path& root) {
  VaultSettingsStore(VaultLayout(root)).save(VaultSettings{2, "01JP9E0Y3W0123456789ABCDEF", Date{1741944413}});
}

Uuid entryID(int n) {
  std::array<uint8_t, 16> bytes{};
  bytes[15] = static_cast<uint8_t>(n);
  return Uuid(bytes);
}

std::string conflictName(const Memo& memo, int day) {
  return VaultLayout::conflictCopyFilename(memo.metadataURL.filename().string(), "pc", dateFromUTC(2026, 3, day));
}

TEST(VaultEraser, InventoryOfARealVault) {
  TempDir dir;
  const VaultLayout layout(dir / "vault");
  FileSystemMemoStore memos(layout);

  // Two memos, one recording 1,000 bytes of audio while its file holds 900, with two conflict copies.
  MemoMetadata first = testing::sampleMetadata(testing::kMemoA);
  first.audio.bytes = 1000;
  const Memo a = memos.writeMetadata(first);
  writeFile(a.audioURL, std::string(900, 'a'));
  memos.writeConflictCopy("{}", conflictName(a, 1), a);
  memos.writeConflictCopy("{}", conflictName(a, 2), a);
  memos.writeMetadata(testing::sampleMetadata(testing::kMemoB, dateFromUTC(2026, 2, 1)));
  // A trashed memo with its conflict copy, and a metadata file nobody can read on each side.
  const Memo c = memos.writeMetadata(testing::sampleMetadata(testing::kMemoC, dateFromUTC(2026, 1, 5)));
  writeFile(c.audioURL, "audio");
  memos.writeConflictCopy("{}", conflictName(c, 1), c);
  memos.moveToTrash(c, dateFromUTC(2026, 3, 4));
  writeFile(layout.memosDirectory() / "2026/03/20260302T000000Z-broken.json", "{");
  writeFile(layout.trashDirectory() / "2026-03-04/20260304T000000Z-broken.json", "not json");

  // Two journal entries, one of them saved three times.
  const LinuxChecksum checksum;
  const JournalEntryStore journal(layout, checksum);
  JournalEntryFile revision = journal.create(entryID(1), "un", std::nullopt, Date{1000});
  revision = journal.update(revision, "deux", std::nullopt, Date{2000});
  journal.update(revision, "trois", std::nullopt, Date{3000});
  journal.moveToTrash(journal.create(entryID(2), "autre", std::nullopt, Date{1000}), Date{4000});

  writeFile(layout.pendingDirectory() / (std::string(testing::kMemoB) + ".caf"), "capture");
  writeFile(layout.pendingDirectory() / "notes.txt", "not a capture");

  VaultEraser::Inventory expected;
  expected.memos = 2;
  expected.journalEntries = 2;
  expected.trashedMemos = 1;
  expected.pendingCaptures = 1;
  expected.conflictCopies = 3;
  expected.unreadableFiles = 2;
  expected.audioBytes = 1000 + 12345 + 12345;
  EXPECT_EQ(VaultEraser::inventory(layout), expected);

  // A failed scan of the recordings in progress counts none; the rest still counts.
  fs::remove_all(layout.pendingDirectory());
  writeFile(layout.pendingDirectory(), "a file where the folder should be");
  expected.pendingCaptures = 0;
  EXPECT_EQ(VaultEraser::inventory(layout), expected);
}

TEST(VaultEraser, EmptyOrMissingVaultCountsNothing) {
  TempDir dir;
  EXPECT_EQ(VaultEraser::inventory(VaultLayout(dir / "missing")), VaultEraser::Inventory());
  fs::create_directory(dir / "empty");
  EXPECT_EQ(VaultEraser::inventory(VaultLayout(dir / "empty")), VaultEraser::Inventory());
}

TEST(VaultEraser, AudioSizesFromOtherDevicesDoNotOverflow) {
  TempDir dir;
  const VaultLayout layout(dir / "vault");
  FileSystemMemoStore memos(layout);
  for (const auto id : {testing::kMemoA, testing::kMemoB}) {
    MemoMetadata metadata = testing::sampleMetadata(id);
    metadata.audio.bytes = std::numeric_limits<int64_t>::max() - 1;
    memos.writeMetadata(metadata);
  }
  EXPECT_EQ(VaultEraser::inventory(layout).audioBytes, std::numeric_limits<int64_t>::max());
}

TEST(VaultEraser, ErasesTheVaultFolderAndNothingBesideIt) {
  TempDir dir;
  const VaultLayout layout(dir / "Vault");
  makeVaultFile(layout.root());
  writeFile(layout.memosDirectory() / "2026/03/memo.json", "{}");
  writeFile(layout.entriesDirectory() / "journal/x/e.entry", "e");
  writeFile(layout.backupsDirectory() / "old/keep.txt", "kept");
  writeFile(dir / "vaults.json", "registry");
  // Links inside the vault lead outside: they go, what they lead to stays.
  writeFile(dir / "outside/precious.txt", "precious");
  fs::create_directory_symlink(dir / "outside", layout.root() / "folder-link");
  fs::create_symlink(dir / "outside/precious.txt", layout.memosDirectory() / "file-link");
  fs::create_symlink(dir / "nowhere", layout.root() / "dangling");

  VaultEraser::eraseLocal(layout);
  EXPECT_FALSE(fs::exists(fs::symlink_status(layout.root())));
  EXPECT_EQ(testing::readFile(dir / "outside/precious.txt"), "precious");
  EXPECT_EQ(testing::readFile(layout.backupsDirectory() / "old/keep.txt"), "kept");
  EXPECT_EQ(testing::readFile(dir / "vaults.json"), "registry");

  // Nothing there: nothing to do.
  EXPECT_NO_THROW(VaultEraser::eraseLocal(layout));
  fs::create_directory(dir / "fresh");
  VaultEraser::eraseLocal(VaultLayout(dir / "fresh/"));
  EXPECT_FALSE(fs::exists(dir / "fresh"));
}

TEST(VaultEraser, RefusesWhatIsNotAVault) {
  TempDir dir;
  writeFile(dir / "documents/letter.txt", "letter");
  writeFile(dir / "fake/.quorvane/other.json", "{}");
  writeFile(dir / "outside/vault.json", "{}");
  writeFile(dir / "linked/.quorvane/.keep", "");
  fs::create_symlink(dir / "outside/vault.json", dir / "linked/.quorvane/vault.json");
  fs::create_directories(dir / "linked-settings");
  fs::create_directory_symlink(dir / "outside", dir / "linked-settings/.quorvane");
  makeVaultFile(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link-to-vault");
  writeFile(dir / "plain-file", "file");

  for (const char* name : {"documents", "fake", "linked", "linked-settings", "link-to-vault", "plain-file"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(eraserErrorOf([&] { VaultEraser::eraseLocal(VaultLayout(dir / name)); }), VaultEraserError::Case::notAVault);
  }
  // Being listed in a registry makes no folder a vault.
  VaultRegistry registry(VaultRegistry::Entry{Uuid::random(), "Documents", "documents", Date{0}});
  const VaultRegistryStore store(dir / "vaults.json");
  EXPECT_EQ(eraserErrorOf([&] { VaultEraser::eraseLocal(VaultLayout(store.root(registry.activeEntry()))); }),
            VaultEraserError::Case::notAVault);
  EXPECT_EQ(testing::readFile(dir / "documents/letter.txt"), "letter");
  EXPECT_TRUE(fs::exists(dir / "fake/.quorvane/other.json"));
  EXPECT_TRUE(fs::exists(dir / "real/.quorvane/vault.json"));
  EXPECT_TRUE(fs::is_symlink(dir / "link-to-vault"));
  EXPECT_TRUE(fs::exists(dir / "outside/vault.json"));
}

TEST(VaultEraser, RefusesTheHomeFolderAndTheRoot) {
  TempDir dir;
  // A stand-in home that is a vault in every other respect: if the refusal failed, only this
  // temporary folder would go.
  makeVaultFile(dir / "home");
  const testing::ScopedEnv home("HOME", (dir / "home").c_str());
  EXPECT_EQ(eraserErrorOf([&] { VaultEraser::eraseLocal(VaultLayout(dir / "home")); }),
            VaultEraserError::Case::protectedFolder);
  EXPECT_EQ(eraserErrorOf([&] { VaultEraser::eraseLocal(VaultLayout(dir / "x/../home/.")); }),
            VaultEraserError::Case::protectedFolder);
  fs::create_directory_symlink(dir / "home", dir / "home-link");
  EXPECT_EQ(eraserErrorOf([&] { VaultEraser::eraseLocal(VaultLayout(dir / "home-link")); }),
            VaultEraserError::Case::protectedFolder);
  EXPECT_TRUE(fs::exists(dir / "home/.quorvane/vault.json"));
  {
    // A vault that holds the home folder would take it along.
    makeVaultFile(dir / "outer");
    fs::create_directories(dir / "outer/home");
    const testing::ScopedEnv nested("HOME", (dir / "outer/home").c_str());
    EXPECT_EQ(eraserErrorOf([&] { VaultEraser::eraseLocal(VaultLayout(dir / "outer")); }),
              VaultEraserError::Case::protectedFolder);
    EXPECT_TRUE(fs::exists(dir / "outer/home"));
  }
  // A sibling whose name merely starts like the home folder's is no parent of it.
  makeVaultFile(dir / "ho");
  EXPECT_NO_THROW(VaultEraser::eraseLocal(VaultLayout(dir / "ho")));
  EXPECT_FALSE(fs::exists(dir / "ho"));

  // "/" through a link: were the refusal missing, the link would be refused as no vault folder.
  fs::create_directory_symlink("/", dir / "root-link");
  EXPECT_EQ(eraserErrorOf([&] { VaultEraser::eraseLocal(VaultLayout(dir / "root-link")); }),
            VaultEraserError::Case::protectedFolder);
  EXPECT_TRUE(fs::is_symlink(dir / "root-link"));

  // "/" itself, only while it could never pass for a vault anyway.
  ASSERT_FALSE(fs::exists("/.quorvane/vault.json"));
  ASSERT_FALSE(fs::is_empty("/"));
  EXPECT_EQ(eraserErrorOf([] { VaultEraser::eraseLocal(VaultLayout("/")); }), VaultEraserError::Case::protectedFolder);
}

TEST(VaultEraser, ReportsWhatItCouldNotRemove) {
  TempDir dir;
  const VaultLayout layout(dir / "Vault");
  makeVaultFile(layout.root());
  writeFile(layout.memosDirectory() / "memo.json", "{}");
  // A tree nested far deeper than any vault: it is left and reported, whatever the user's rights.
  int fd = ::open(layout.root().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < 300; ++level) {
    ASSERT_EQ(::mkdirat(fd, "d", 0700), 0);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);

  try {
    VaultEraser::eraseLocal(layout);
    FAIL() << "the deep tree was removed";
  } catch (const VaultEraserError& error) {
    EXPECT_EQ(error.errorCase(), VaultEraserError::Case::incompleteRemoval);
    ASSERT_EQ(error.failures().size(), 1u);
    const std::string left = error.failures()[0].path().string();
    EXPECT_TRUE(left.starts_with((layout.root() / "d/d/d").string())) << left;
    EXPECT_NE(std::string(error.what()).find(left), std::string::npos);
  }
  // Everything else went; the folders holding what is left stay.
  EXPECT_FALSE(fs::exists(layout.memosDirectory()));
  EXPECT_FALSE(fs::exists(layout.settingsDirectory()));
  EXPECT_TRUE(fs::exists(layout.root() / "d"));
}

}  // namespace
}  // namespace quorvane
