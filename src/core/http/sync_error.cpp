/*
 * Builds the errors of the remote protocol, each with a one-line description for the base Error
 * and its payload kept unescaped beside it. Callers go through the named factories, as the
 * constructor is private, and from() chooses among them by status. The two address factories strip
 * user information before the constructor runs, so neither the description nor the payload
 * contains it.
 */
#include "core/http/sync_error.h"

#include <cstdio>

#include "core/common/url.h"

namespace quorvane {
namespace {

const char* caseName(SyncError::Case errorCase) {
  switch (errorCase) {
    case SyncError::Case::invalidServerURL: return "invalidServerURL";
    case SyncError::Case::insecureServerURL: return "insecureServerURL";
    case SyncError::Case::unexpectedStatus: return "unexpectedStatus";
    case SyncError::Case::malformedResponse: return "malformedResponse";
    case SyncError::Case::unsupportedServer: return "unsupportedServer";
    case SyncError::Case::credentialsRevoked: return "credentialsRevoked";
    case SyncError::Case::quotaExceeded: return "quotaExceeded";
    case SyncError::Case::loginTimedOut: return "loginTimedOut";
    case SyncError::Case::cancelled: return "cancelled";
    case SyncError::Case::vaultChanged: return "vaultChanged";
    case SyncError::Case::unsafeVaultMerge: return "unsafeVaultMerge";
  }
  // Reached only for a value outside the enumeration, since the switch lists every case.
  return "unknown";
}

// Between double quotation marks, with a quotation mark, a backslash and every control
// character (C0, DEL, C1) escaped by a backslash, so the description stays on one line.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    unsigned codePoint = c;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      codePoint = static_cast<unsigned char>(text[i + 1]);
      ++i;
    } else if (c >= 0x80) {
      // Bytes of other non-ASCII characters pass through one by one, so "é" (C3 A9) comes out
      // whole.
      out += static_cast<char>(c);
      continue;
    }
    switch (codePoint) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (codePoint < 0x20 || codePoint >= 0x7F) {
          char escape[16];
          std::snprintf(escape, sizeof escape, "\\u{%X}", codePoint);
          out += escape;
        } else {
          out += static_cast<char>(codePoint);
        }
    }
  }
  return out + "\"";
}

// Only cases with a payload get parentheses: status 404 with detail "lecture" gives
// unexpectedStatus(404, detail: "lecture"), while quotaExceeded stays a bare name. A new case with
// a payload has to be added here, or the default drops its text from the description.
std::string describe(SyncError::Case errorCase, const std::string& text, int status) {
  std::string name = caseName(errorCase);
  switch (errorCase) {
    case SyncError::Case::invalidServerURL:
    case SyncError::Case::insecureServerURL:
    case SyncError::Case::malformedResponse:
    case SyncError::Case::unsupportedServer:
      return name + "(" + quoted(text) + ")";
    case SyncError::Case::unexpectedStatus:
      return name + "(" + std::to_string(status) + ", detail: " + quoted(text) + ")";
    default:
      return name;
  }
}

}  // namespace

// The base class is initialised before the members, so describe() reads the text before it is
// moved into text_.
SyncError::SyncError(Case errorCase, std::string text, int status)
    : Error(describe(errorCase, text, status)), case_(errorCase), text_(std::move(text)), status_(status) {}

SyncError SyncError::invalidServerURL(std::string text) {
  return SyncError(Case::invalidServerURL, addressWithoutUserInfo(text), 0);
}
SyncError SyncError::insecureServerURL(std::string text) {
  return SyncError(Case::insecureServerURL, addressWithoutUserInfo(text), 0);
}
SyncError SyncError::unexpectedStatus(int status, std::string detail) {
  return SyncError(Case::unexpectedStatus, std::move(detail), status);
}
SyncError SyncError::malformedResponse(std::string text) { return SyncError(Case::malformedResponse, std::move(text), 0); }
SyncError SyncError::unsupportedServer(std::string text) { return SyncError(Case::unsupportedServer, std::move(text), 0); }
SyncError SyncError::credentialsRevoked() { return SyncError(Case::credentialsRevoked, {}, 0); }
SyncError SyncError::quotaExceeded() { return SyncError(Case::quotaExceeded, {}, 0); }
SyncError SyncError::loginTimedOut() { return SyncError(Case::loginTimedOut, {}, 0); }
SyncError SyncError::cancelled() { return SyncError(Case::cancelled, {}, 0); }
SyncError SyncError::vaultChanged() { return SyncError(Case::vaultChanged, {}, 0); }
SyncError SyncError::unsafeVaultMerge() { return SyncError(Case::unsafeVaultMerge, {}, 0); }

// The detail is dropped for 401, 403 and 507, whose cases have no payload.
SyncError SyncError::from(int status, std::string detail) {
  if (status == 401 || status == 403) return credentialsRevoked();
  if (status == 507) return quotaExceeded();
  return unexpectedStatus(status, std::move(detail));
}

}  // namespace quorvane
