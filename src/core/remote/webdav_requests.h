// WebDAVRequests: the builders of every request sent to a Nextcloud WebDAV store (transfers,
// listings, the differential report, moves, checksums, chunked uploads). Each returns an
// HTTPRequest value signed with the account headers and sends nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/http_request.h"
#include "core/remote/nextcloud_credentials.h"
#include "core/remote/nextcloud_endpoints.h"

namespace quorvane {

class WebDAVRequests {
 public:
  enum class Depth { zero, one, infinity };

  // One chunk of a chunked upload; named "1", "2", … on the server.
  struct ChunkPlan {
    int64_t index;
    int64_t offset;
    int64_t length;
    std::string name() const { return std::to_string(index + 1); }
    friend bool operator==(const ChunkPlan&, const ChunkPlan&) = default;
  };

  struct Checksum {
    std::string algorithm;
    std::string hexDigest;
  };

  static constexpr int64_t chunkingThreshold = 10'485'760;
  static constexpr int64_t chunkSize = 10'485'760;
  static constexpr int64_t maximumChunkCount = 10'000;
  // The six property lines every listing asks for.
  static const std::string requestedProperties;

  WebDAVRequests(NextcloudEndpoints endpoints, NextcloudCredentials credentials, std::string userAgent)
      : endpoints_(std::move(endpoints)),
        credentials_(std::move(credentials)),
        userAgent_(std::move(userAgent)),
        headers_(credentials_.headers(userAgent_)) {}

  const NextcloudEndpoints& endpoints() const { return endpoints_; }
  const NextcloudCredentials& credentials() const { return credentials_; }
  const std::string& userAgent() const { return userAgent_; }

  // Every builder throws SyncError::invalidServerURL when its URL cannot be built (see
  // NextcloudEndpoints); nothing else fails.
  HTTPRequest get(std::string_view path) const;
  HTTPRequest delete_(std::string_view path) const;
  HTTPRequest makeCollection(std::string_view path) const;
  HTTPRequest propfind(std::string_view path, Depth depth) const;
  HTTPRequest syncCollection(std::string_view path, const std::optional<std::string>& token) const;
  // `ifMatchETag` is an ETag in normal form; the builder puts it between double quotes.
  HTTPRequest putData(std::string_view path, std::string data, const std::optional<std::string>& ifMatchETag,
                      bool ifNoneMatchAny) const;
  HTTPRequest put(std::string_view path, const std::filesystem::path& file, int64_t byteCount,
                  const std::optional<Checksum>& checksum, const std::optional<std::string>& ifMatchETag) const;
  HTTPRequest recalculateChecksum(std::string_view path, std::string_view algorithm) const;
  HTTPRequest move(std::string_view from, std::string_view to) const;
  HTTPRequest createUploadSession(std::string_view transferID) const;
  HTTPRequest putChunk(std::string_view transferID, const ChunkPlan& plan, const std::filesystem::path& file) const;
  HTTPRequest listUploadSession(std::string_view transferID) const;
  HTTPRequest assembleUpload(std::string_view transferID, std::string_view destinationPath, int64_t totalByteCount,
                             const std::optional<Checksum>& checksum) const;
  HTTPRequest abandonUploadSession(std::string_view transferID) const;

  // The chunks of a file of `byteCount` bytes: none below 1 byte; each `chunkSize` long, or
  // longer when the file would otherwise need more than maximumChunkCount chunks.
  static std::vector<ChunkPlan> chunks(int64_t byteCount, int64_t chunkSize);
  // 400, 403, 405, 409, 415 and 501: how a server refuses the sync-collection report.
  static bool indicatesUnsupportedReport(int status);
  // "/a/b/c" → "/a", "/a/b", "/a/b/c"; "" and "/" → nothing.
  static std::vector<std::string> collectionChain(std::string_view path);
  // The five XML special characters as references.
  static std::string escape(std::string_view text);

  static std::string_view depthValue(Depth depth);

 private:
  HTTPRequest make(HTTPRequest::Method method, Url url, const HTTPHeaders& extra, HTTPRequest::Body body) const;

  NextcloudEndpoints endpoints_;
  NextcloudCredentials credentials_;
  std::string userAgent_;
  // Every request's own headers, made once: a walk builds a request for each of tens of thousands
  // of folders.
  HTTPHeaders headers_;
};

}  // namespace quorvane
