// The vault eraser: the inventory shown before a deletion, and the deletion, refused for anything
// that is not a vault folder.
#include "core/vaultadmin/vault_eraser.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>

#include "core/common/checksum.h"
#include "core/common/path_text.h"
#include "core/journal/journal_entry_error.h"
#include "core/journal/store/journal_entry_store.h"
#include "core/memos/file_system_memo_store.h"
#include "core/memos/pending_recording_scanner.h"
#include "core/vaultadmin/folder_removal.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// The inventory lists revisions without verifying any: a digest it asked for would mean reading
// every file, so asking fails.
class EraserInventoryChecksum final : public ChecksumProvider {
 public:
  std::string sha256(const fs::path&) const override { throw JournalEntryError::invalidEntry(); }
  std::string sha256(std::string_view) const override { return {}; }
};

// Sizes come from metadata written on other devices: a sum must not overflow.
int64_t saturatingSum(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

std::string description(VaultEraserError::Case errorCase, const fs::path& root,
                        const std::vector<FileSystemError>& failures) {
  switch (errorCase) {
    case VaultEraserError::Case::protectedFolder:
      return "protectedFolder(" + root.string() + ")";
    case VaultEraserError::Case::notAVault:
      return "notAVault(" + root.string() + ")";
    case VaultEraserError::Case::incompleteRemoval: {
      std::string text = "incompleteRemoval(" + root.string() + ", " + std::to_string(failures.size()) + " left:";
      for (const auto& failure : failures) text += std::string(" ") + failure.what() + ";";
      return text + ")";
    }
  }
  return "unknown";
}

// Both forms of a path, as written and with its links resolved; the written form alone when the
// links cannot be followed.
std::set<fs::path> formsOf(const fs::path& path) {
  std::set<fs::path> forms = {fs::path(absoluteLexicalText(path))};
  try {
    forms.insert(fs::path(absoluteLexicalText(localFileSystem().resolvedPath(path))));
  } catch (const FileSystemError&) {
  }
  return forms;
}

std::vector<fs::path> homeFolders() {
  std::vector<fs::path> homes;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') homes.emplace_back(home);
  passwd account;
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &account, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    homes.emplace_back(found->pw_dir);
  }
  return homes;
}

// "/", a home folder, or a folder that holds one: removing it would take the home folder along.
bool isProtected(const fs::path& root) {
  std::set<fs::path> homes;
  for (const fs::path& home : homeFolders()) homes.merge(formsOf(home));
  for (const fs::path& form : formsOf(root)) {
    if (form == "/") return true;
    for (const fs::path& home : homes) {
      if (home == form || home.string().starts_with(form.string() + "/")) return true;
    }
  }
  return false;
}

// A vault holds its identity file (a plain file, not a link), or nothing at all yet.
bool isVault(int root, const fs::path& shownAs) {
  const FolderDescriptor settings = FolderDescriptor::openBeneath(root, ".quorvane");
  struct stat st;
  if (settings.isOpen() && ::fstatat(settings.get(), "vault.json", &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(st.st_mode)) {
    return true;
  }
  return folderEntryNames(root, shownAs).empty();
}

}  // namespace

VaultEraserError::VaultEraserError(Case errorCase, fs::path root, std::vector<FileSystemError> failures)
    : Error(description(errorCase, root, failures)),
      case_(errorCase),
      root_(std::move(root)),
      failures_(std::move(failures)) {}

VaultEraser::Inventory VaultEraser::inventory(const VaultLayout& layout, FileSystem& fileSystem) {
  const FileSystemMemoStore memoStore(layout, fileSystem);
  const VaultContents memos = memoStore.loadAll();
  const VaultContents trash = memoStore.loadTrash();
  const EraserInventoryChecksum checksum;
  const JournalEntryStore journal(layout, checksum, {}, fileSystem);
  std::set<Uuid> entryIDs;
  for (const JournalEntryFile& file : journal.loadArchive().files) entryIDs.insert(file.id());

  Inventory inventory;
  inventory.memos = static_cast<int64_t>(memos.memos.size());
  inventory.trashedMemos = static_cast<int64_t>(trash.memos.size());
  inventory.unreadableFiles = static_cast<int64_t>(memos.unreadable.size() + trash.unreadable.size());
  inventory.journalEntries = static_cast<int64_t>(entryIDs.size());
  for (const VaultContents* contents : {&memos, &trash}) {
    for (const Memo& memo : contents->memos) {
      inventory.audioBytes = saturatingSum(inventory.audioBytes, memo.metadata.audio.bytes);
    }
  }
  for (const VaultContents* contents : {&memos, &trash}) {
    for (const Memo& memo : contents->memos) {
      inventory.conflictCopies += static_cast<int64_t>(memoStore.conflictCopies(memo).size());
    }
  }
  try {
    inventory.pendingCaptures =
        static_cast<int64_t>(PendingRecordingScanner(layout, fileSystem).scan(AudioProfile::voice()).size());
  } catch (const std::exception&) {
    // Recordings in progress are a hint for the user; the counts above stand without them.
    inventory.pendingCaptures = 0;
  }
  return inventory;
}

void VaultEraser::eraseLocal(const VaultLayout& layout) {
  const fs::path root = fs::path(absoluteLexicalText(layout.root()));
  if (isProtected(root)) throw VaultEraserError::protectedFolder(root);

  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw FileSystemError("stat", root, errno);
  }
  const FolderDescriptor parent = FolderDescriptor::open(root.parent_path());
  const std::string name = root.filename().string();
  const FolderDescriptor vault = FolderDescriptor::openBeneath(parent.get(), name);
  if (!vault.isOpen()) {
    const int code = errno;
    if (code == ENOENT) return;
    if (code == ELOOP || code == ENOTDIR) throw VaultEraserError::notAVault(root);
    throw FileSystemError("open folder", root, code);
  }
  // Checked and emptied through the same descriptor: a folder swapped in at the path after the
  // check is not the one whose contents are removed.
  if (!isVault(vault.get(), root)) throw VaultEraserError::notAVault(root);

  std::vector<FileSystemError> failures;
  removeFolderContents(vault.get(), root, failures);
  if (failures.empty() && ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    failures.emplace_back("remove", root, errno);
  }
  if (!failures.empty()) throw VaultEraserError::incompleteRemoval(root, std::move(failures));
}

}  // namespace quorvane
