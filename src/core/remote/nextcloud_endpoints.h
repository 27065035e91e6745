// NextcloudEndpoints: the address book of one Nextcloud account (HTTPS server address and login
// name). Every URL the system sends to a Nextcloud server comes from here, with the one
// percent-encoding rule the remote layer uses for paths, and its inverse.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/common/url.h"

namespace quorvane {

class NextcloudEndpoints {
 public:
  // Characters that stay as they are in an encoded path segment: ASCII letters and digits and
  // ! $ & ' ( ) * + , - . = @ _ ~ (the URL path characters less "/" and ":").
  static constexpr std::string_view pathSegmentAllowed = kPathSegmentCharacters;

  // Keeps the server without trailing "/" and the login name as given.
  // SyncError::insecureServerURL when the scheme is not https (any case);
  // SyncError::invalidServerURL when there is no host, or when the address carries user
  // information, a query or a fragment (every URL below is the address followed by a path, so
  // any of those would swallow or redirect it). Both carry the address as given.
  NextcloudEndpoints(const Url& server, std::string loginName);

  const Url& server() const { return server_; }
  const std::string& loginName() const { return loginName_; }

  // Every builder below throws SyncError::invalidServerURL with the text it built when that
  // text is no URL, or when its path would hold a "." or ".." segment (a login name, path or
  // transfer identifier of dots): a request must never reach another resource than the one
  // meant, and clients collapse such segments.
  Url filesRoot() const;                          // …/remote.php/dav/files/<login>
  Url uploadsRoot() const;                        // …/remote.php/dav/uploads/<login>
  Url fileURL(std::string_view path) const;       // files root + encodePath(path)
  Url uploadSessionURL(std::string_view transferID) const;
  Url uploadChunkURL(std::string_view transferID, std::string_view chunkName) const;
  Url uploadAssemblyURL(std::string_view transferID) const;  // the session + "/.file"
  std::string destinationHeader(std::string_view path) const;  // fileURL(path) as text
  Url capabilitiesURL() const;    // …/ocs/v2.php/cloud/capabilities?format=json
  Url loginFlowStartURL() const;  // …/index.php/login/v2

  // "" for "" and "/"; otherwise "/" + the non-empty pieces, each encoded, joined by "/".
  static std::string encodePath(std::string_view path);
  // Every character outside pathSegmentAllowed as "%" and two upper-case hex digits per byte.
  static std::string encodeSegment(std::string_view segment);
  // Percent-decoding; the text unchanged when it does not decode to UTF-8.
  static std::string decodePath(std::string_view text);
  // The URL without trailing "/"; unchanged when the shorter text is no URL.
  static Url normalized(const Url& url);

  friend bool operator==(const NextcloudEndpoints&, const NextcloudEndpoints&) = default;

 private:
  Url build(const std::string& text) const;

  Url server_;
  std::string loginName_;
  // filesRoot(), parsed once: a run asks for a URL below it for every folder and file of the
  // journal. Nothing when it is no URL, and then every builder below it throws as it always did.
  std::optional<Url> filesRoot_;
};

}  // namespace quorvane
