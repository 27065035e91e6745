// NextcloudCapabilities: what a Nextcloud server's capabilities document says of its version,
// chunked uploads, public links and checksum algorithms, with the request that fetches it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/http/http_request.h"
#include "core/http/http_response.h"
#include "core/remote/nextcloud_credentials.h"
#include "core/remote/nextcloud_endpoints.h"

namespace quorvane {

struct NextcloudCapabilities {
  static constexpr int minimumMajorVersion = 28;

  std::optional<int64_t> majorVersion;
  std::string versionString = "inconnue";
  bool supportsChunking = false;
  std::vector<std::string> checksumAlgorithms;  // lower-case, no duplicates, in the order found
  bool supportsPublicLinks = false;

  friend bool operator==(const NextcloudCapabilities&, const NextcloudCapabilities&) = default;

  // GET capabilitiesURL with the three account headers and "Accept": "application/json".
  // Throws SyncError::invalidServerURL when the URL cannot be built.
  static HTTPRequest request(const NextcloudEndpoints& endpoints, const NextcloudCredentials& credentials,
                             const std::string& userAgent);

  // SyncError: credentialsRevoked (401, 403), quotaExceeded (507), unexpectedStatus(status,
  // "capacités du serveur"), malformedResponse for a body that is not a JSON object or has no
  // "ocs"."data" object. Every other irregularity gives default values.
  static NextcloudCapabilities parse(const HTTPResponse& response);

  // An unknown version counts as supported.
  bool isSupported() const;
  // The first of sha256, sha1, md5 the server knows.
  std::optional<std::string> preferredChecksumAlgorithm() const;
  // "SHA256:" + digest, the form of the OC-Checksum header.
  static std::string checksumHeaderValue(const std::string& hexDigest, const std::string& algorithm);
};

}  // namespace quorvane
