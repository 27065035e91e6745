// The PROPFIND answer of the folder gateway: a folder's entries as a Nextcloud multistatus, the
// marker files of file-synchronisation tools and the gateway's own temporary uploads left out,
// cloud-drive placeholders listed as the files they stand for, symbolic links never listed.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/common/descriptor.h"
#include "core/common/file_system.h"
#include "core/common/unicode_text.h"
#include "core/gateways/folder_gateway.h"
#include "core/remote/xml_escape.h"

namespace quorvane {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Parts of this system's naming are never listed, whoever made them; only those named exactly as
// the gateway names its uploads are ever removed.
bool isHiddenMarker(std::string_view name) {
  return name == ".DS_Store" || name == "desktop.ini" || name == "Thumbs.db" || name == ".stfolder" ||
         startsWith(name, "._") || startsWith(name, ".~") || startsWith(name, ".syncthing.") ||
         (startsWith(name, ".quorvane-") && endsWith(name, ".part"));
}

// An upload of an earlier run killed before its rename: a plain file last changed before this
// process started. Left in the shared folder, the user's other sync tool would carry it to every
// device. Judged and removed relative to the open folder, never through a link.
void removeIfStale(int folder, const char* name) {
  struct stat st;
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  if (predatesProcess(st.st_mtim)) (void)::unlinkat(folder, name, 0);
}

// ".name.icloud" stands for "name", a file the drive has not brought down yet.
std::optional<std::string_view> placeholderFor(std::string_view name) {
  if (name.size() < 9 || name.front() != '.' || !endsWith(name, ".icloud")) return std::nullopt;
  return name.substr(1, name.size() - 8);
}

struct Child {
  std::string name;  // as listed
  std::string sortKey;  // the name on disk, composed: placeholders sort under their own name
  struct stat attributes;
  bool pending;
};

// An entry takes some 250 bytes of a listing and more: past this many children the answer could
// not fit in a body send() may hand back, and they are not even gathered.
constexpr size_t kMaximumListedChildren = HTTPClient::maximumSendBodyBytes / 256;

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

namespace {

// `reference` is the DAV root followed by the encoded gateway path.
void appendResponse(std::string& out, std::string_view reference, const struct stat& st, bool pending) {
  const bool collection = !pending && S_ISDIR(st.st_mode);
  out += "<d:response><d:href>";
  appendXmlEscaped(out, reference);
  if (collection) out += "/";
  out += "</d:href><d:propstat><d:prop>";
  if (collection) {
    out += "<d:resourcetype><d:collection/></d:resourcetype>";
  } else {
    out += "<d:resourcetype/><d:getetag>\"";
    if (pending) out += "p-";
    out += FolderGateway::entityTag(st);
    out += "\"</d:getetag>";
    if (!pending) {
      out += "<d:getcontentlength>";
      out += std::to_string(static_cast<int64_t>(st.st_size));
      out += "</d:getcontentlength>";
    }
  }
  out += "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

}  // namespace

// What a listing of one resource holds: its own attributes and, for a folder listed at depth 1,
// its children and their order. The multistatus answer and the direct listing are both made from
// it, so that they list the very same entries.
struct FolderGateway::Gathered {
  struct stat attributes;
  std::vector<Child> children;
  std::vector<uint32_t> order;  // indices into children, by sort key
  bool found = false;           // false: answered 404
};

FolderGateway::Gathered FolderGateway::gather(const Target& target, bool depthZero) {
  Gathered gathered;
  // O_PATH: what is found is looked at before anything of it is opened for reading.
  const Descriptor found(openBelow(target, O_PATH));
  if (found.get() < 0) {
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return gathered;
    throw FileSystemError("stat", target.file, errno);
  }
  struct stat& st = gathered.attributes;
  if (::fstat(found.get(), &st) != 0) throw FileSystemError("stat", target.file, errno);
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return gathered;
  gathered.found = true;

  std::vector<Child>& children = gathered.children;
  if (!depthZero && S_ISDIR(st.st_mode)) {
    access_.prepareForListing(target.file);
    const int fd = ::openat(found.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw FileSystemError("list", target.file, errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      const int code = errno;
      ::close(fd);
      throw FileSystemError("list", target.file, code);
    }
    // errno is cleared before each read: only the end of the listing may be judged by it, never
    // what a skipped entry left there (a file gone since it was read).
    for (errno = 0; const dirent* entry = ::readdir(dir); errno = 0) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (isHiddenMarker(name)) {
        if (isUploadPartName(name) && !isLiveUpload(target.file / entry->d_name))
          removeIfStale(::dirfd(dir), entry->d_name);
        continue;
      }
      // A listing is bounded as a transport bounds a body: whatever another device put in the
      // folder, its answer never outgrows what send() may hand back.
      if (children.size() >= kMaximumListedChildren) {
        ::closedir(dir);
        throw FileSystemError("list", target.file, EFBIG);
      }
      Child child;
      if (::fstatat(::dirfd(dir), entry->d_name, &child.attributes, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone since
      // Links and special files are never served, so they are not listed either.
      if (!S_ISREG(child.attributes.st_mode) && !S_ISDIR(child.attributes.st_mode)) continue;
      const std::optional<std::string_view> stands = placeholderFor(name);
      child.pending = stands.has_value();
      child.name = std::string(stands.value_or(name));
      if (!isPlainPathComponent(child.name)) continue;  // no gateway path could reach it
      child.sortKey = isAscii(name) ? std::string(name) : nfc(name);
      children.push_back(std::move(child));
    }
    const int code = errno;
    ::closedir(dir);
    if (code != 0) throw FileSystemError("list", target.file, code);
    // Indices are sorted rather than the children themselves, which are large to move.
    gathered.order.resize(children.size());
    for (uint32_t i = 0; i < gathered.order.size(); ++i) gathered.order[i] = i;
    std::stable_sort(gathered.order.begin(), gathered.order.end(),
                     [&](uint32_t a, uint32_t b) { return children[a].sortKey < children[b].sortKey; });
  }
  return gathered;
}

HTTPResponse FolderGateway::propfind(const HTTPRequest& request, const Target& target) {
  const auto depth = request.headers.find("Depth");
  const bool depthZero = depth != request.headers.end() && depth->second == "0";
  const Gathered gathered = gather(target, depthZero);
  if (!gathered.found) return HTTPResponse(404, {}, "");

  std::string body = R"(<?xml version="1.0" encoding="utf-8"?><d:multistatus xmlns:d="DAV:">)";
  body.reserve(body.size() + 300 * (gathered.children.size() + 1));
  // The children's references are the folder's plus one encoded segment each: every listed name
  // is a plain, non-empty name, so this is the encoding of the whole path.
  const std::string reference = std::string(davRootPath) + NextcloudEndpoints::encodePath(target.gatewayPath);
  appendResponse(body, reference, gathered.attributes, false);
  std::string childReference;
  for (const uint32_t index : gathered.order) {
    if (static_cast<int64_t>(body.size()) > maximumSendBodyBytes) throw FileSystemError("list", target.file, EFBIG);
    const Child& child = gathered.children[index];
    childReference.assign(reference).append("/").append(NextcloudEndpoints::encodeSegment(child.name));
    appendResponse(body, childReference, child.attributes, child.pending);
  }
  body += "</d:multistatus>";
  return HTTPResponse(207, {}, std::move(body));
}

std::optional<HTTPClient::FolderListing> FolderGateway::listFolder(const HTTPRequest& request) {
  const auto depth = request.headers.find("Depth");
  if (request.method != HTTPRequest::Method::propfind || depth == request.headers.end() || depth->second != "1")
    return std::nullopt;
  lockFolder();
  const std::optional<Target> target = map(request.url);
  if (!target) return FolderListing{501, {}};
  publishStored();
  const Gathered gathered = gather(*target, false);
  if (!gathered.found) return FolderListing{404, {}};

  FolderListing listing;
  listing.resources.reserve(gathered.children.size() + 1);
  const std::string reference = std::string(davRootPath) + NextcloudEndpoints::encodePath(target->gatewayPath);
  // Held as the body would be: what another device put in the folder never outgrows it.
  int64_t held = 0;
  const auto add = [&](std::string href, const struct stat& st, bool pending) {
    held += static_cast<int64_t>(href.size() + sizeof(ListedResource));
    if (held > maximumSendBodyBytes) throw FileSystemError("list", target->file, EFBIG);
    ListedResource& resource = listing.resources.emplace_back();
    resource.reference = std::move(href);
    resource.isCollection = !pending && S_ISDIR(st.st_mode);
    if (resource.isCollection) {
      resource.reference += "/";
      return;
    }
    resource.etag = pending ? "p-" + entityTag(st) : entityTag(st);
    if (!pending) resource.contentLength = static_cast<int64_t>(st.st_size);
  };
  add(reference, gathered.attributes, false);
  for (const uint32_t index : gathered.order) {
    const Child& child = gathered.children[index];
    add(reference + "/" + NextcloudEndpoints::encodeSegment(child.name), child.attributes, child.pending);
  }
  return listing;
}

}  // namespace quorvane
