/*
 * Lets store tests run on real files while choosing which operations break. The overrides that can
 * fail ask their predicate first, throw a FileSystemError when it says so, and otherwise pass the
 * call to the base class. Reads, folder syncs and flushes are also logged so that tests can count
 * them. Small builders make media and identifiers with predictable bytes, two helpers turn a
 * thrown exception into a value that a table of cases can compare, and the fixture methods list
 * the store folder straight from disk.
 */
#include "store_fixture.h"

#include <cerrno>

namespace quorvane::testing {

std::vector<DirectoryEntry> FaultyFileSystem::listDirectory(const fs::path& path) const {
  // Calling an empty std::function throws, so the predicate is tested for presence before it is
  // asked.
  if (failListing && failListing(path)) throw FileSystemError("list", path, EACCES);
  return FileSystem::listDirectory(path);
}

std::string FaultyFileSystem::readFile(const fs::path& path) const {
  reads.push_back(path);
  return FileSystem::readFile(path);
}

std::string FaultyFileSystem::readRegularFile(const fs::path& path, int64_t maximumBytes) const {
  reads.push_back(path);
  return FileSystem::readRegularFile(path, maximumBytes);
}

void FaultyFileSystem::renameNoReplace(const fs::path& from, const fs::path& to) {
  // The predicate sees the destination, while the error names the source.
  if (failRename && failRename(to)) throw FileSystemError("rename", from, EIO);
  FileSystem::renameNoReplace(from, to);
}

void FaultyFileSystem::rename(const fs::path& from, const fs::path& to) {
  if (failRename && failRename(to)) throw FileSystemError("rename", from, EIO);
  FileSystem::rename(from, to);
}

void FaultyFileSystem::writeAtomically(const fs::path& path, std::string_view bytes) {
  if (failWrite && failWrite(path)) throw FileSystemError("write", path, ENOSPC);
  FileSystem::writeAtomically(path, bytes);
}

void FaultyFileSystem::syncDirectory(const fs::path& path) {
  // Logged before the failure check, so a refused sync still counts.
  syncs.push_back(path);
  if (failSync && failSync(path)) throw FileSystemError("fsync", path, EIO);
  FileSystem::syncDirectory(path);
}

fs::path FaultyFileSystem::writeTemporary(const fs::path& path, std::string_view bytes) {
  if (failWrite && failWrite(path)) throw FileSystemError("write", path, ENOSPC);
  return FileSystem::writeTemporary(path, bytes);
}

void FaultyFileSystem::syncFiles(const std::vector<std::string_view>& files) {
  // The first path stands for the whole batch. An empty batch has no front(), so it is neither
  // logged nor failed, just passed on.
  if (!files.empty()) flushes.push_back(fs::path(files.front()));
  if (failSync && !files.empty() && failSync(fs::path(files.front())))
    throw FileSystemError("syncfs", fs::path(files.front()), EIO);
  FileSystem::syncFiles(files);
}

void FaultyFileSystem::syncFileSystem(const fs::path& folder) {
  flushes.push_back(folder);
  if (failSync && failSync(folder)) throw FileSystemError("syncfs", folder, EIO);
  FileSystem::syncFileSystem(folder);
}

void FaultyFileSystem::createNewFile(const fs::path& path, std::string_view bytes) {
  if (failWrite && failWrite(path)) {
    // Fails after creating the file, as a full disk does halfway through a write.
    FileSystem::createNewFile(path, bytes.substr(0, bytes.size() / 2));
    throw FileSystemError("write", path, ENOSPC);
  }
  FileSystem::createNewFile(path, bytes);
}

std::string jpeg(size_t bytes, char fill) {
  // At least four bytes, so the two-byte start and end markers cannot overlap: jpeg(0) gives FF D8
  // FF D9.
  std::string data(std::max<size_t>(bytes, 4), fill);
  data[0] = '\xFF';
  data[1] = '\xD8';
  data[data.size() - 2] = '\xFF';
  data[data.size() - 1] = '\xD9';
  return data;
}

JournalAudio audio(double duration, char fill) {
  // The four zero bytes are built by count because a literal would end at its first NUL. 4 + 8 +
  // 20 gives 32 bytes, with "ftyp" at offset 4.
  std::string data = std::string(4, '\0') + "ftypM4A " + std::string(20, fill);
  return JournalAudio{data, duration};
}

Uuid uuid(int n) {
  // Room for 36 characters and the terminating NUL. The number is written in hexadecimal: uuid(50)
  // gives 00000032-0000-4000-8000-000000000032.
  char text[37];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", n, n);
  return *Uuid::parse(text);
}

std::optional<JournalEntryError::Case> errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const JournalEntryError& error) {
    return error.errorCase();
  } catch (const std::exception& error) {
    // An unforeseen exception must fail the test here, because the nullopt returned below looks
    // just like a body that threw nothing.
    ADD_FAILURE() << "unexpected error: " << error.what();
  }
  return std::nullopt;
}

std::string failureOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const JournalEntryError& error) {
    return JournalEntryError::caseName(error.errorCase());
  } catch (const FileSystemError&) {
    return "FileSystemError";
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

std::set<std::string> StoreTest::filesOnDisk() const {
  std::set<std::string> out;
  if (!std::filesystem::exists(entries())) return out;
  for (auto it = std::filesystem::recursive_directory_iterator(entries()); it != std::filesystem::recursive_directory_iterator(); ++it) {
    // is_directory follows links, so a link to a folder is listed only thanks to the second test.
    if (!it->is_directory() || it->is_symlink()) out.insert(std::filesystem::relative(it->path(), entries()).string());
  }
  return out;
}

std::vector<std::string> StoreTest::temporaryFiles() const {
  std::vector<std::string> out;
  for (const std::string& path : filesOnDisk()) {
    const std::string name = std::filesystem::path(path).filename().string();
    if (name.ends_with(".pending") || name.ends_with(".tmp")) out.push_back(path);
  }
  return out;
}

std::vector<std::string> StoreTest::names(const std::vector<JournalEntryFile>& files) const {
  std::vector<std::string> out;
  for (const JournalEntryFile& file : files) out.push_back(file.relativePath());
  return out;
}

JournalEntry StoreTest::entry(const Uuid& id, std::string text, JournalEntry::Content content) {
  return JournalEntry(id, Date{1'700'000'000}, std::move(text), std::move(content));
}

JournalEntryFile StoreTest::plant(const Uuid& id, std::string_view bytes, const std::string& directory) {
  // Named by the digest of the bytes as given, so even malformed content passes the checksum and
  // reaches the later checks.
  const JournalEntryFile file(JournalEntryFile::filename(id, checksum.sha256(std::string_view(bytes))), directory);
  writeFile(store.layout().locate(file.relativePath()), bytes);
  return file;
}

}  // namespace quorvane::testing
