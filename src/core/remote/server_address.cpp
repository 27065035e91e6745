/*
 * Turns hand-typed text into canonical forms that the rest of the program can compare and join. A
 * server address is checked step by step, each failure throwing its own SyncError, and is then
 * rebuilt from its accepted parts, so whatever is not copied, such as query and fragment,
 * disappears. A folder path is only split and joined again, and gives nothing when it cannot be
 * used.
 */
#include "core/remote/server_address.h"

#include <vector>

#include "core/common/text_pieces.h"
#include "core/common/unicode_text.h"
#include "core/http/sync_error.h"

namespace quorvane {
namespace {

// Leading, trailing and doubled slashes leave no part: "/a//b/" gives "a" and "b". The last part
// ends at the text's size, which puts start past the end and stops the loop.
std::vector<std::string> nonEmptyParts(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    if (slash > start) parts.emplace_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

}  // namespace

const std::set<std::string, std::less<>> NextcloudServerAddress::serverRouteSegments = {"index.php", "apps", "login",
                                                                                         "remote.php", "ocs"};

bool NextcloudServerAddress::embedsCredentials(std::string_view text) {
  if (const size_t marker = text.find("://"); marker != std::string_view::npos) text.remove_prefix(marker + 3);
  // Only the authority is searched, so an "@" later on, as in "host/@me", is accepted.
  const size_t end = text.find_first_of("/?#");
  return text.substr(0, end).find('@') != std::string_view::npos;
}

Url NextcloudServerAddress::parse(std::string_view typed) {
  const std::string trimmed = trimmingWhitespaceAndNewlines(typed);
  if (trimmed.empty()) throw SyncError::invalidServerURL("");
  // The message is a fixed text, unlike the other failures, so the typed password is not copied
  // into the error.
  if (embedsCredentials(trimmed)) throw SyncError::invalidServerURL("adresse contenant des identifiants");
  const std::string text = trimmed.find("://") != std::string::npos ? trimmed : "https://" + trimmed;

  const auto url = Url::parse(text);
  if (!url) throw SyncError::invalidServerURL(trimmed);
  const std::string scheme = lowercasedASCII(url->scheme());
  if (scheme == "http") throw SyncError::insecureServerURL(trimmed);
  if (scheme != "https") throw SyncError::invalidServerURL(trimmed);
  if (!url->host() || url->host()->empty()) throw SyncError::invalidServerURL(trimmed);

  // The decoded path is cut at the first route segment; what is kept is encoded again.
  const auto decodedPath = percentDecode(url->path());
  if (!decodedPath) throw SyncError::invalidServerURL(trimmed);
  std::string path;
  for (const std::string& part : nonEmptyParts(*decodedPath)) {
    // "/cloud/index.php/apps/files" keeps only "/cloud".
    if (serverRouteSegments.count(part)) break;
    path += "/" + percentEncode(part, kPathSegmentCharacters);
  }
  std::string rebuilt = "https://" + lowercasedASCII(*url->host());
  // A host holding ":" is an IPv6 literal; without brackets its colons would be read as the start
  // of a port.
  if (url->host()->find(':') != std::string::npos) rebuilt = "https://[" + lowercasedASCII(*url->host()) + "]";
  if (url->port()) rebuilt += ":" + std::to_string(*url->port());
  rebuilt += path;
  const auto result = Url::parse(rebuilt);
  if (!result) throw SyncError::invalidServerURL(trimmed);
  return *result;
}

std::optional<std::string> RemoteFolder::normalize(std::string_view typed) {
  const std::vector<std::string> parts = nonEmptyParts(trimmingWhitespaceAndNewlines(typed));
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (const std::string& part : parts) {
    if (part == "." || part == "..") return std::nullopt;
    out += "/" + part;
  }
  return out;
}

}  // namespace quorvane
