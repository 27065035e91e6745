#include "core/gateways/folder_gateway.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <utility>

#include "core/common/descriptor.h"
#include "core/common/file_system.h"
#include "core/common/uuid.h"
#include "core/remote/webdav_multistatus.h"

namespace quorvane {
namespace {

constexpr double kSecondsFrom1970To2001 = 978'307'200;

HTTPResponse status(int code) { return HTTPResponse(code, {}, ""); }

HTTPResponse withETag(int code, const std::string& etag, std::string body = "") {
  const std::string quoted = "\"" + etag + "\"";
  return HTTPResponse(code, {{"ETag", quoted}, {"OC-ETag", quoted}}, std::move(body));
}

std::optional<std::string> header(const HTTPRequest& request, const char* name) {
  const auto it = request.headers.find(name);
  if (it == request.headers.end()) return std::nullopt;
  return it->second;
}

// Removes the upload's temporary file however the upload fails; a failure to remove is ignored.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Keeps the file: its new owner removes it.
  std::filesystem::path release() { return std::exchange(path_, {}); }

 private:
  std::filesystem::path path_;
};

void writeNewFile(const std::filesystem::path& path, std::string_view bytes) {
  Descriptor out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) throw FileSystemError("create", path, errno);
  while (!bytes.empty()) {
    const ssize_t n = ::write(out.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError("write", path, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// A download replaces whatever lies at its destination; a scratch name is nearly always new, so
// the file is created first and only an existing one is removed before the second try.
void copyToDestination(const std::filesystem::path& from, const std::filesystem::path& destination) {
  try {
    localFileSystem().copyFileNewUnsynced(from, destination);
    return;
  } catch (const FileSystemError& error) {
    if (error.code() != EEXIST) throw;
  }
  localFileSystem().removeAll(destination);
  localFileSystem().copyFileNewUnsynced(from, destination);
}

std::filesystem::path withoutTrailingSeparator(const std::filesystem::path& folder) {
  return folder.has_filename() ? folder : folder.parent_path();
}

std::string plainName(const std::filesystem::path& syncedFolder) {
  std::string name = withoutTrailingSeparator(syncedFolder).filename().string();
  if (!isPlainPathComponent(name)) throw Error("FolderGateway: the synchronised folder has no plain name");
  return name;
}

std::filesystem::path resolvedRoot(const std::filesystem::path& syncedFolder) {
  plainName(syncedFolder);  // refused before anything is resolved
  return localFileSystem().resolvedPath(withoutTrailingSeparator(syncedFolder).parent_path());
}

}  // namespace

const NextcloudEndpoints& FolderGateway::endpoints() {
  static const NextcloudEndpoints instance(*Url::parse("https://folder.invalid"), "folder");
  return instance;
}

const NextcloudCredentials& FolderGateway::credentials() {
  static const NextcloudCredentials instance{endpoints(), ""};
  return instance;
}

FolderGateway::FolderGateway(const std::filesystem::path& syncedFolder, const ChecksumProvider& checksum,
                             SyncedFolderAccess& access)
    : root_(resolvedRoot(syncedFolder)),
      name_(plainName(syncedFolder)),
      synced_(localFileSystem().resolvedPath(root_ / name_)),
      checksum_(checksum),
      access_(access) {
  lockFolder();
}

void FolderGateway::lockFolder() {
  std::lock_guard guard(lockMutex_);
  if (lock_) return;
  try {
    lock_.emplace(synced_);
  } catch (const FileSystemError& error) {
    // Nothing to collide on in a folder that is not there; the request that finds it locks it.
    if (error.code() != ENOENT) throw;
  }
}

std::string FolderGateway::entityTag(const struct stat& attributes) {
  const double sinceReference = static_cast<double>(attributes.st_mtim.tv_sec - static_cast<time_t>(kSecondsFrom1970To2001)) +
                                static_cast<double>(attributes.st_mtim.tv_nsec) / 1e9;
  const double nanoseconds = std::round((sinceReference + kSecondsFrom1970To2001) * 1e9);
  return std::to_string(static_cast<int64_t>(attributes.st_size)) + "-" + std::to_string(static_cast<int64_t>(nanoseconds));
}

std::optional<FolderGateway::Target> FolderGateway::map(const Url& url) const {
  const std::optional<std::string> decoded = percentDecode(url.path());
  if (!decoded) return std::nullopt;
  std::string_view path = *decoded;
  if (path.substr(0, davRootPath.size()) != davRootPath) return std::nullopt;
  path.remove_prefix(davRootPath.size());
  if (!path.empty() && path.front() != '/') return std::nullopt;  // the root's letters followed by more

  std::vector<std::string> segments;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      std::string segment(path.substr(start, end - start));
      if (!isPlainPathComponent(segment)) return std::nullopt;
      segments.push_back(std::move(segment));
    }
    start = end + 1;
  }
  // Only the synchronised folder is served: the account root also holds whatever lies beside it.
  if (segments.empty() || segments.front() != name_) return std::nullopt;

  Target target;
  target.file = synced_;
  target.gatewayPath = "/" + name_;
  for (size_t i = 1; i < segments.size(); ++i) {
    target.file /= segments[i];
    target.gatewayPath += "/" + segments[i];
    target.below.push_back(std::move(segments[i]));
  }
  return target;
}

FolderGateway::Kind FolderGateway::inspect(const Target& target, size_t depth, struct stat* attributes) const {
  struct stat st;
  std::filesystem::path path = synced_;
  if (::lstat(path.c_str(), &st) != 0) return Kind::missing;
  for (size_t i = 0; i < depth; ++i) {
    if (!S_ISDIR(st.st_mode)) return Kind::missing;
    path /= target.below[i];
    if (::lstat(path.c_str(), &st) != 0) return Kind::missing;
    if (S_ISLNK(st.st_mode)) return Kind::refused;
  }
  if (attributes) *attributes = st;
  if (S_ISREG(st.st_mode)) return Kind::file;
  if (S_ISDIR(st.st_mode)) return Kind::folder;
  return Kind::refused;
}

int FolderGateway::openBelow(const Target& target, int flags) const {
  if (!componentChecks_.load(std::memory_order_relaxed)) {
    // The synchronised folder's own path was resolved when the gateway was built, so any link
    // met on the way lies below it and is refused; one call, and nothing can be swapped in
    // between a check and the open.
    struct open_how how = {};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, target.file.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
    componentChecks_.store(true, std::memory_order_relaxed);
  }
  switch (inspect(target, nullptr)) {
    case Kind::missing: errno = ENOENT; return -1;
    case Kind::refused: errno = ELOOP; return -1;
    case Kind::file:
    case Kind::folder: break;
  }
  return ::open(target.file.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

FolderGateway::Kind FolderGateway::parentKind(const Target& target) const {
  if (target.isSyncedFolder()) return Kind::folder;  // the root, resolved when the gateway was built
  return inspect(target, target.below.size() - 1, nullptr);
}

HTTPResponse FolderGateway::send(const HTTPRequest& request) {
  lockFolder();
  const std::optional<Target> target = map(request.url);
  if (!target) return status(501);
  switch (request.method) {
    case HTTPRequest::Method::get:
    case HTTPRequest::Method::put:
    case HTTPRequest::Method::mkcol:
    case HTTPRequest::Method::report:
    case HTTPRequest::Method::post: break;
    // Listings, removals, moves and hashes see every stored file under its name.
    case HTTPRequest::Method::propfind:
    case HTTPRequest::Method::delete_:
    case HTTPRequest::Method::move:
    case HTTPRequest::Method::patch: publishStored(); break;
  }
  switch (request.method) {
    case HTTPRequest::Method::get: return get(*target);
    case HTTPRequest::Method::put: return put(request, *target);
    case HTTPRequest::Method::delete_: return remove(request, *target);
    case HTTPRequest::Method::propfind: return propfind(request, *target);
    case HTTPRequest::Method::mkcol: return makeCollection(*target);
    case HTTPRequest::Method::move: return move(request, *target);
    case HTTPRequest::Method::report: return status(415);
    case HTTPRequest::Method::post: return status(501);
    case HTTPRequest::Method::patch: return recalculateHash(request, *target);
  }
  return status(501);
}

HTTPResponse FolderGateway::get(const Target& target) {
  HTTPResponse response = status(404);
  readFile(target, [&](int descriptor, const struct stat& st, const std::filesystem::path& file) {
    // Measured before anything is read, as a transport refuses a body over its limit: whatever
    // another device left in the folder, its size never becomes this process's memory.
    if (st.st_size > maximumSendBodyBytes) throw FileSystemError("read", file, EFBIG);
    response = withETag(200, entityTag(st),
                        readToEnd(descriptor, file, static_cast<size_t>(st.st_size), maximumSendBodyBytes));
  });
  return response;
}

bool FolderGateway::readFile(const Target& target, const ReadFile& read) {
  {
    std::lock_guard lock(changesMutex_);
    if (const auto stored = stored_.find(target.file); stored != stored_.end()) {
      const std::filesystem::path& temporary = stored->second.temporary;
      Descriptor in(::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (in.get() < 0) throw FileSystemError("open", temporary, errno);
      struct stat st;
      if (::fstat(in.get(), &st) != 0) throw FileSystemError("stat", temporary, errno);
      read(in.get(), st, temporary);
      return true;
    }
  }
  access_.prepareForReading(target.file);
  struct stat st;
  const Descriptor in = openFile(target, st);
  if (in.get() < 0) return false;
  read(in.get(), st, target.file);
  return true;
}

Descriptor FolderGateway::openFile(const Target& target, struct stat& attributes) const {
  // O_NONBLOCK: a FIFO is refused below, never waited on.
  Descriptor in(openBelow(target, O_RDONLY | O_NONBLOCK));
  if (in.get() < 0) {
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return Descriptor(-1);
    throw FileSystemError("open", target.file, errno);
  }
  if (::fstat(in.get(), &attributes) != 0) throw FileSystemError("stat", target.file, errno);
  if (!S_ISREG(attributes.st_mode)) return Descriptor(-1);
  return in;
}

HTTPClient::Fetched FolderGateway::fetch(const HTTPRequest& request, const std::filesystem::path&, int64_t limit) {
  lockFolder();
  if (request.method != HTTPRequest::Method::get) return {status(501), std::nullopt, false};
  const std::optional<Target> target = map(request.url);
  if (!target) return {status(501), std::nullopt, false};
  Fetched fetched{status(404), std::nullopt, false};
  readFile(*target, [&](int descriptor, const struct stat& st, const std::filesystem::path& file) {
    fetched.response = withETag(200, entityTag(st));
    fetched.tooLarge = st.st_size > limit;
    if (fetched.tooLarge) return;
    try {
      fetched.body = readToEnd(descriptor, file, static_cast<size_t>(st.st_size), limit);
    } catch (const FileSystemError& error) {
      if (error.code() != EFBIG) throw;
      fetched.tooLarge = true;  // grown since it was measured
    }
  });
  return fetched;
}

HTTPResponse FolderGateway::download(const HTTPRequest& request, const std::filesystem::path& destination) {
  lockFolder();
  if (request.method != HTTPRequest::Method::get) return status(501);
  const std::optional<Target> target = map(request.url);
  if (!target) return status(501);
  {
    std::lock_guard lock(changesMutex_);
    if (const auto stored = stored_.find(target->file); stored != stored_.end()) {
      struct stat st;
      if (::lstat(stored->second.temporary.c_str(), &st) != 0)
        throw FileSystemError("stat", stored->second.temporary, errno);
      copyToDestination(stored->second.temporary, destination);
      return withETag(200, entityTag(st));
    }
  }
  access_.prepareForReading(target->file);
  struct stat st;
  if (inspect(*target, &st) != Kind::file) return status(404);
  // Opens the source with O_NOFOLLOW and refuses anything but a regular file. The copy is a
  // download: whoever keeps it makes it durable, as with any transport.
  copyToDestination(target->file, destination);
  return withETag(200, entityTag(st));
}

HTTPResponse FolderGateway::put(const HTTPRequest& request, const Target& target) {
  // A second store of a file still waiting for its name works on that file in place.
  if (isStored(target.file)) publishStored();
  struct stat st;
  const Kind kind = inspect(target, &st);
  if (kind == Kind::refused) return status(409);
  const bool existingFile = kind == Kind::file;
  if (header(request, "If-None-Match") == "*" && existingFile) return status(412);
  if (const auto ifMatch = header(request, "If-Match")) {
    if (!existingFile || entityTag(st) != WebDAVMultistatusParser::normalizeETag(*ifMatch)) return status(412);
  }
  if (target.isSyncedFolder() || parentKind(target) != Kind::folder) return status(409);

  recordUploadFolder(target);
  TemporaryFile temporary(target.file.parent_path() / (".quorvane-" + Uuid::random().upperString() + ".part"));
  switch (request.body.kind()) {
    case HTTPRequest::Body::Kind::data: writeNewFile(temporary.path(), request.body.bytes()); break;
    case HTTPRequest::Body::Kind::file:
      localFileSystem().copyFileNewUnsynced(request.body.filePath(), temporary.path());
      break;
    case HTTPRequest::Body::Kind::none: writeNewFile(temporary.path(), ""); break;
  }
  // The rename keeps the modification time, so the entity tag given now is the file's for good.
  if (::lstat(temporary.path().c_str(), &st) != 0) throw FileSystemError("stat", temporary.path(), errno);
  std::lock_guard lock(changesMutex_);
  stored_[target.file] = StoredFile{temporary.release(), existingFile, st.st_dev};
  if (stored_.size() >= maximumWaitingFiles) makeChangesDurableLocked();
  return withETag(201, entityTag(st));
}

HTTPResponse FolderGateway::remove(const HTTPRequest& request, const Target& target) {
  // The synchronised folder itself is never removed: it is the whole remote tree.
  if (target.isSyncedFolder()) return status(403);
  struct stat st;
  const Kind kind = inspect(target, &st);
  if (kind == Kind::missing || kind == Kind::refused) return status(404);
  if (const auto ifMatch = header(request, "If-Match")) {
    if (entityTag(st) != WebDAVMultistatusParser::normalizeETag(*ifMatch)) return status(412);
  }
  localFileSystem().removeAll(target.file);  // links inside a folder are removed, not followed
  noteChange(target.file.parent_path());
  return status(204);
}

HTTPResponse FolderGateway::makeCollection(const Target& target) {
  if (isStored(target.file)) publishStored();
  // A link, on the way or at the end, counts as no folder: nothing is created through it.
  const Kind kind = inspect(target, nullptr);
  if (kind == Kind::refused) return status(409);
  if (kind != Kind::missing) return status(405);
  if (parentKind(target) != Kind::folder) return status(409);
  try {
    localFileSystem().createDirectory(target.file);
  } catch (const FileSystemError& error) {
    if (error.isAlreadyExisting()) return status(405);
    throw;
  }
  noteChange(target.file.parent_path());
  return status(201);
}

HTTPResponse FolderGateway::move(const HTTPRequest& request, const Target& target) {
  const std::optional<std::string> destinationText = header(request, "Destination");
  if (!destinationText) return status(400);
  const std::optional<Url> destinationURL = Url::parse(*destinationText);
  if (!destinationURL) return status(400);
  const std::optional<Target> destination = map(*destinationURL);
  if (!destination) return status(400);
  if (target.isSyncedFolder() || destination->isSyncedFolder()) return status(403);

  const Kind kind = inspect(target, nullptr);
  if (kind == Kind::missing || kind == Kind::refused) return status(404);
  if (parentKind(*destination) != Kind::folder) return status(409);
  const Kind destinationKind = inspect(*destination, nullptr);
  if (destinationKind == Kind::refused) return status(409);
  // Removing the destination first would remove the source itself.
  if (destination->file == target.file) return status(403);
  if (destinationKind != Kind::missing) localFileSystem().removeAll(destination->file);
  localFileSystem().rename(target.file, destination->file);
  noteChange(target.file.parent_path());
  noteChange(destination->file.parent_path());
  return status(201);
}

FolderGateway::~FolderGateway() {
  // Every 201 promised a file: what still waits takes its name now, as well as it can.
  try {
    makeChangesDurable();
  } catch (const std::exception&) {
    std::lock_guard lock(changesMutex_);
    discardStored();
  }
  // No upload is left in progress: the record has nothing more to say.
  if (uploadRecord_) ::unlink(uploadRecord_->c_str());
}

namespace {

// The record lists folders only: a few hundred bytes in practice, never read beyond this.
constexpr int64_t kUploadRecordLimit = 4 << 20;

}  // namespace

void FolderGateway::recordUploadsIn(const std::filesystem::path& record) {
  std::string listed;
  try {
    listed = localFileSystem().readRegularFile(record, kUploadRecordLimit);
  } catch (const FileSystemError& error) {
    // A record too large to be one of ours is dropped with what it names: the parts stay.
    if (!error.isNotFound() && error.code() != EFBIG) throw;
  }
  for (size_t start = 0; start < listed.size();) {
    const size_t end = std::min(listed.find('\n', start), listed.size());
    const std::string_view line = std::string_view(listed).substr(start, end - start);
    start = end + 1;
    Target folder;
    folder.file = synced_;
    bool plain = true;
    for (size_t at = 0; plain && at < line.size();) {
      const size_t slash = std::min(line.find('/', at), line.size());
      const std::string segment(line.substr(at, slash - at));
      plain = isPlainPathComponent(segment);
      folder.below.push_back(segment);
      folder.file /= segment;
      at = slash + 1;
    }
    if (!plain) continue;
    const Descriptor opened(openBelow(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.get() < 0) continue;  // gone, or a link now: nothing of ours to reach
    std::vector<DirectoryEntry> entries;
    try {
      entries = localFileSystem().listDirectory("/proc/self/fd/" + std::to_string(opened.get()));
    } catch (const FileSystemError&) {
      continue;
    }
    for (const DirectoryEntry& entry : entries) {
      if (entry.kind != FileKind::regular || !isUploadPartName(entry.name)) continue;
      struct stat st;
      if (::fstatat(opened.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      if (predatesProcess(st.st_mtim)) ::unlinkat(opened.get(), entry.name.c_str(), 0);
    }
  }
  if (::unlink(record.c_str()) != 0 && errno != ENOENT) throw FileSystemError("remove", record, errno);
  std::lock_guard lock(recordMutex_);
  uploadRecord_ = record;
  recordedFolders_.clear();
}

void FolderGateway::recordUploadFolder(const Target& target) {
  std::lock_guard lock(recordMutex_);
  if (!uploadRecord_) return;
  std::string line;
  for (size_t i = 0; i + 1 < target.below.size(); ++i) line += (i ? "/" : "") + target.below[i];
  if (recordedFolders_.contains(line)) return;
  // Appended before the upload starts, without a sync: it only has to outlive the process.
  Descriptor out(::open(uploadRecord_->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) throw FileSystemError("create", *uploadRecord_, errno);
  const std::string bytes = line + "\n";
  if (::write(out.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw FileSystemError("write", *uploadRecord_, errno != 0 ? errno : EIO);
  }
  recordedFolders_.insert(std::move(line));
}

bool FolderGateway::isUploadPartName(std::string_view name) {
  constexpr std::string_view prefix = ".quorvane-", suffix = ".part";
  return name.size() == prefix.size() + 36 + suffix.size() && name.substr(0, prefix.size()) == prefix &&
         name.substr(name.size() - suffix.size()) == suffix;
}

bool FolderGateway::isLiveUpload(const std::filesystem::path& part) {
  std::lock_guard lock(changesMutex_);
  for (const auto& [file, stored] : stored_)
    if (stored.temporary == part) return true;
  return false;
}

bool FolderGateway::isStored(const std::filesystem::path& file) {
  std::lock_guard lock(changesMutex_);
  return stored_.contains(file);
}

void FolderGateway::noteChange(const std::filesystem::path& folder) {
  struct stat st;
  const bool known = ::stat(folder.c_str(), &st) == 0;
  std::lock_guard lock(changesMutex_);
  if (known) changedFileSystems_.try_emplace(st.st_dev, folder);
  changedFolders_.insert(folder);
}

void FolderGateway::discardStored() {
  for (const auto& [file, stored] : stored_) ::unlink(stored.temporary.c_str());
  stored_.clear();
}

void FolderGateway::publishStored() {
  std::lock_guard lock(changesMutex_);
  publishStoredLocked();
}

void FolderGateway::publishStoredLocked() {
  if (stored_.empty()) return;
  try {
    // Every byte is durable before the first rename: a name never leads to content that a
    // crash could still take back.
    std::map<dev_t, std::filesystem::path> fileSystems;
    for (const auto& [file, stored] : stored_) fileSystems.try_emplace(stored.device, stored.temporary.parent_path());
    try {
      for (const auto& [device, folder] : fileSystems) localFileSystem().syncFileSystem(folder);
    } catch (const FileSystemError& error) {
      if (error.code() != ENOSYS) throw;
      for (const auto& [file, stored] : stored_) syncOne(stored.temporary, 0);
    }
    for (auto item = stored_.begin(); item != stored_.end(); item = stored_.erase(item)) {
      const auto& [file, stored] = *item;
      // A file that appeared since the store was checked is not replaced silently.
      if (stored.replacing) localFileSystem().rename(stored.temporary, file);
      else localFileSystem().renameNoReplace(stored.temporary, file);
      changedFileSystems_.try_emplace(stored.device, file.parent_path());
      changedFolders_.insert(file.parent_path());
    }
  } catch (...) {
    discardStored();
    throw;
  }
}

void FolderGateway::syncOne(const std::filesystem::path& path, int flags) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | flags));
  if (fd.get() < 0) {
    if (errno == ENOENT) return;  // removed or moved since: nothing of it to keep
    throw FileSystemError("open", path, errno);
  }
  if (::fsync(fd.get()) != 0) throw FileSystemError("fsync", path, errno);
}

void FolderGateway::makeChangesDurable() {
  std::lock_guard lock(changesMutex_);
  makeChangesDurableLocked();
}

void FolderGateway::makeChangesDurableLocked() {
  publishStoredLocked();
  if (changedFolders_.empty()) return;
  try {
    for (const auto& [device, folder] : changedFileSystems_) localFileSystem().syncFileSystem(folder);
  } catch (const FileSystemError& error) {
    if (error.code() != ENOSYS) throw;
    for (const std::filesystem::path& folder : changedFolders_) syncOne(folder, O_DIRECTORY);
  }
  changedFileSystems_.clear();
  changedFolders_.clear();
}

HTTPResponse FolderGateway::recalculateHash(const HTTPRequest& request, const Target& target) {
  if (header(request, "X-Recalculate-Hash") != "sha256") return status(501);
  access_.prepareForReading(target.file);
  if (inspect(target, nullptr) != Kind::file) return status(404);
  return HTTPResponse(204, {{"OC-Checksum", "SHA256:" + checksum_.sha256(target.file)}}, "");
}

}  // namespace quorvane
