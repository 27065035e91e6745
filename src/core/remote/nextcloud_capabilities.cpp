/*
 * Builds the request for a server's capabilities document and reads the answer into a plain value.
 * parse() is strict down to the "ocs"."data" object and throws when that is not there; below it,
 * the small lookup helpers turn missing or mistyped parts into defaults. The checksum names it
 * gathers are lower-cased, which preferredChecksumAlgorithm() relies on for its exact comparisons.
 */
#include "core/remote/nextcloud_capabilities.h"

#include <algorithm>

#include "core/common/json.h"
#include "core/http/sync_error.h"

namespace quorvane {
namespace {

// objectMember() returns references to this object, so it has to outlive the call; a local empty
// object would leave them dangling.
const json::Value kEmptyObject = json::Value::object();

// The member when it is an object, else an empty object: missing or mistyped parts are absent.
const json::Value& objectMember(const json::Value& object, const char* name) {
  auto it = object.find(name);
  return (it != object.end() && it->is_object()) ? *it : kEmptyObject;
}

// Unlike objectMember(), this tells an absent member (null) from one of the wrong type, and leaves
// the type check to the caller. The pointer leads into the given object and lives no longer than
// it.
const json::Value* member(const json::Value& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Accepts several spellings of yes: true, a non-zero number, or a text other than "" and "0". So
// "1.0" counts as support, and so does the text "false"; null, arrays and objects do not.
bool announcesSupport(const json::Value* value) {
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0;
  if (value->is_string()) {
    const std::string text = value->get<std::string>();
    return !text.empty() && text != "0";
  }
  return false;
}

// A list made only of texts; anything else adds nothing.
std::vector<std::string> textList(const json::Value* value) {
  std::vector<std::string> out;
  if (!value || !value->is_array()) return out;
  for (const json::Value& element : *value) {
    // One wrong element discards the texts already gathered: ["SHA1", 3] gives an empty list, not
    // "SHA1".
    if (!element.is_string()) return {};
    out.push_back(element.get<std::string>());
  }
  return out;
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

HTTPRequest NextcloudCapabilities::request(const NextcloudEndpoints& endpoints,
                                           const NextcloudCredentials& credentials, const std::string& userAgent) {
  HTTPHeaders headers = credentials.headers(userAgent);
  headers["Accept"] = "application/json";
  return HTTPRequest(HTTPRequest::Method::get, endpoints.capabilitiesURL(), std::move(headers), HTTPRequest::Body::none());
}

NextcloudCapabilities NextcloudCapabilities::parse(const HTTPResponse& response) {
  // The status is checked before the body, since an error answer need not carry JSON and would
  // otherwise be reported as malformed.
  if (!response.isSuccess()) throw SyncError::from(response.status, "capacités du serveur");
  json::Value document;
  try {
    document = json::parse(response.body);
  } catch (const json::DecodingError&) {
    // The JSON layer's own error is replaced, so unreadable text and a document that is not an
    // object reach the caller as the same SyncError.
    throw SyncError::malformedResponse("capacités : JSON illisible");
  }
  if (!document.is_object()) throw SyncError::malformedResponse("capacités : JSON illisible");
  const json::Value* ocs = member(document, "ocs");
  const json::Value* data = (ocs && ocs->is_object()) ? member(*ocs, "data") : nullptr;
  if (!data || !data->is_object()) throw SyncError::malformedResponse("capacités : bloc « ocs.data » absent");

  NextcloudCapabilities result;
  const json::Value& version = objectMember(*data, "version");
  // Only a JSON integer is taken. A version sent as the text "28" leaves majorVersion empty, which
  // isSupported() then accepts.
  if (const json::Value* major = member(version, "major"); major && major->is_number_integer())
    result.majorVersion = major->get<int64_t>();
  if (const json::Value* text = member(version, "string"); text && text->is_string())
    result.versionString = text->get<std::string>();

  const json::Value& capabilities = objectMember(*data, "capabilities");
  const json::Value& files = objectMember(capabilities, "files");
  const json::Value& dav = objectMember(capabilities, "dav");
  const json::Value& sharing = objectMember(capabilities, "files_sharing");
  // Either place is enough, as chunking may be announced under "files" or under "dav".
  result.supportsChunking = announcesSupport(member(files, "chunking")) || announcesSupport(member(dav, "chunking"));
  // Stricter than the chunking test: only a boolean counts here, so 1 or "1" leaves public links
  // off.
  if (const json::Value* enabled = member(objectMember(sharing, "public"), "enabled"); enabled && enabled->is_boolean())
    result.supportsPublicLinks = enabled->get<bool>();

  std::vector<std::string> names = textList(member(objectMember(capabilities, "checksums"), "supportedTypes"));
  // Both lists are joined before duplicates are removed: ["SHA1", "MD5"] followed by ["sha1"] ends
  // as sha1, md5.
  for (std::string& name : textList(member(dav, "checksums"))) names.push_back(std::move(name));
  for (const std::string& name : names) {
    const std::string algorithm = lower(name);
    if (std::find(result.checksumAlgorithms.begin(), result.checksumAlgorithms.end(), algorithm) ==
        result.checksumAlgorithms.end())
      result.checksumAlgorithms.push_back(algorithm);
  }
  return result;
}

bool NextcloudCapabilities::isSupported() const { return !majorVersion || *majorVersion >= minimumMajorVersion; }

// The order tried here decides, not the server's: a list of md5, sha1 gives sha1. Other algorithms
// are never chosen, so a server naming only those gives nothing.
std::optional<std::string> NextcloudCapabilities::preferredChecksumAlgorithm() const {
  for (const char* algorithm : {"sha256", "sha1", "md5"})
    if (std::find(checksumAlgorithms.begin(), checksumAlgorithms.end(), algorithm) != checksumAlgorithms.end())
      return std::string(algorithm);
  return std::nullopt;
}

// Only the algorithm's name changes case; the digest is passed through as given, so "sha1" with
// "ab12" gives "SHA1:ab12".
std::string NextcloudCapabilities::checksumHeaderValue(const std::string& hexDigest, const std::string& algorithm) {
  std::string upper = algorithm;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper + ":" + hexDigest;
}

}  // namespace quorvane
