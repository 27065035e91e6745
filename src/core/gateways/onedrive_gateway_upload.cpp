// PUT on the OneDrive gateway: one Graph request for small bodies, an upload session sent in
// chunks for larger ones, so that a large file is never held whole in memory.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/common/cancellation.h"
#include "core/common/text_pieces.h"
#include "core/gateways/onedrive_gateway.h"
#include "core/http/sync_error.h"

namespace quorvane {
namespace {

// A file opened once for the whole session, so every chunk comes from the same file even if
// another one is renamed over its path meanwhile.
class UploadSource {
 public:
  explicit UploadSource(std::filesystem::path path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw FileSystemError("open", path_, errno);
  }
  ~UploadSource() { ::close(fd_); }  // nothing was written: a close error loses nothing
  UploadSource(const UploadSource&) = delete;
  UploadSource& operator=(const UploadSource&) = delete;

  // Up to `length` bytes from `offset`; fewer only at the end of the file.
  std::string read(int64_t offset, int64_t length) {
    std::string bytes(static_cast<size_t>(length), '\0');
    size_t filled = 0;
    while (filled < bytes.size()) {
      const ssize_t got = ::pread(fd_, bytes.data() + filled, bytes.size() - filled,
                                  static_cast<off_t>(offset) + static_cast<off_t>(filled));
      if (got < 0) {
        if (errno == EINTR) continue;
        throw FileSystemError("read", path_, errno);
      }
      if (got == 0) break;
      filled += static_cast<size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

std::optional<int64_t> contentLength(const HTTPRequest& request) {
  const auto header = request.headers.find("Content-Length");
  if (header == request.headers.end()) return std::nullopt;
  try {
    size_t used = 0;
    const long long value = std::stoll(header->second, &used);
    if (used != header->second.size()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

HTTPResponse OneDriveGateway::put(const std::string& path, const HTTPRequest& request) {
  const auto ifNoneMatch = request.headers.find("If-None-Match");
  const std::string behavior = ifNoneMatch != request.headers.end() && ifNoneMatch->second == "*" ? "fail" : "replace";
  HTTPHeaders conditions;
  if (const auto ifMatch = request.headers.find("If-Match"); ifMatch != request.headers.end())
    conditions["If-Match"] = ifMatch->second.starts_with('"') ? ifMatch->second : "\"" + ifMatch->second + "\"";

  const HTTPRequest::Body& body = request.body;
  int64_t size = 0;
  if (body.kind() == HTTPRequest::Body::Kind::data) {
    size = static_cast<int64_t>(body.bytes().size());
  } else if (body.kind() == HTTPRequest::Body::Kind::file) {
    try {
      size = fileSystem_.attributes(body.filePath()).size;
    } catch (const FileSystemError&) {
      size = contentLength(request).value_or(0);
    }
  }

  HTTPResponse answer = status(0);
  if (size > simpleUploadLimit) {
    answer = uploadInSession(path, body, size, behavior, conditions);
  } else {
    std::string bytes = body.kind() == HTTPRequest::Body::Kind::data   ? body.bytes()
                        : body.kind() == HTTPRequest::Body::Kind::file ? fileSystem_.readFile(body.filePath())
                                                                        : std::string();
    HTTPHeaders headers = conditions;
    headers["Content-Type"] = "application/octet-stream";
    answer = graphRequest(HTTPRequest::Method::put,
                          itemURL(path, "/content") + "?@microsoft.graph.conflictBehavior=" + behavior, headers,
                          HTTPRequest::Body::data(std::move(bytes)));
  }

  if (answer.status == 409 && behavior == "fail") return status(412);
  if (!answer.isSuccess()) return failure(answer.status);
  const json::Value item = graphObject(answer.body);
  return HTTPResponse(201, etagHeaders(item), "");
}

HTTPResponse OneDriveGateway::uploadInSession(const std::string& path, const HTTPRequest::Body& body, int64_t size,
                                              const std::string& behavior, const HTTPHeaders& conditions) {
  json::Object request = json::Object::object();
  request["item"] = json::Object{{"@microsoft.graph.conflictBehavior", behavior}};
  HTTPHeaders headers = conditions;
  headers["Content-Type"] = "application/json";
  const HTTPResponse session = graphRequest(HTTPRequest::Method::post, itemURL(path, "/createUploadSession"), headers,
                                            HTTPRequest::Body::data(json::write(request, json::Style{})));
  if (!session.isSuccess()) return session;

  const json::Value answer = graphObject(session.body);
  const auto uploadURL = answer.find("uploadUrl");
  if (uploadURL == answer.end() || !uploadURL->is_string())
    throw SyncError::malformedResponse("session d'envoi OneDrive sans adresse");
  // The chunks carry the file's bytes to whatever address the answer names: only over TLS.
  const std::optional<Url> url = Url::parse(uploadURL->get_ref<const std::string&>());
  if (!url || lowercasedASCII(url->scheme()) != "https" || !url->host() || url->host()->empty())
    throw SyncError::malformedResponse("adresse OneDrive invalide");

  std::optional<UploadSource> file;
  if (body.kind() == HTTPRequest::Body::Kind::file) file.emplace(body.filePath());

  HTTPResponse last = status(0);
  for (int64_t offset = 0; offset < size;) {
    checkCancellation();
    const int64_t length = std::min(size - offset, uploadChunkSize);
    std::string chunk = file ? file->read(offset, length)
                             : body.bytes().substr(static_cast<size_t>(offset), static_cast<size_t>(length));
    if (static_cast<int64_t>(chunk.size()) != length)
      throw SyncError::malformedResponse("fichier modifié pendant l'envoi");

    const HTTPRequest chunkRequest(HTTPRequest::Method::put, *url,
                          {{"Content-Length", std::to_string(length)},
                           {"Content-Range", "bytes " + std::to_string(offset) + "-" +
                                                 std::to_string(offset + length - 1) + "/" + std::to_string(size)}},
                          HTTPRequest::Body::data(std::move(chunk)));
    // The upload address is its own credential: no bearer token goes with the chunks.
    HTTPResponse answer = withRetries([&] { return http_.send(chunkRequest); });
    if (!answer.isSuccess()) {
      try {
        http_.send(HTTPRequest(HTTPRequest::Method::delete_, *url, {}, HTTPRequest::Body::none()));
      } catch (const std::exception&) {
        // The failed chunk's answer is what the caller needs; the session expires on its own.
      }
      return answer;
    }
    offset += length;
    last = std::move(answer);
  }
  return last;
}

}  // namespace quorvane
