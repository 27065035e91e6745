// What users type by hand, made canonical: the address of their Nextcloud server (often pasted
// from a browser) and the folder that holds their vault on it.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/common/url.h"

namespace quorvane {

struct NextcloudServerAddress {
  // Path segments that start a Nextcloud route; the instance's base path ends before them.
  static const std::set<std::string, std::less<>> serverRouteSegments;

  // The https base URL of the instance: "https://" added when no scheme was typed, host
  // lower-cased, port kept, path cut before the first route segment, no user, query or
  // fragment, never a trailing "/". SyncError::invalidServerURL for an empty text (payload ""),
  // an address with credentials ("adresse contenant des identifiants"), an unparsable one, an
  // unknown scheme or no host (payload: the trimmed text); SyncError::insecureServerURL for http.
  static Url parse(std::string_view typed);

  // Whether the authority part (after "://", up to the first "/", "?" or "#") holds "@".
  static bool embedsCredentials(std::string_view text);
};

struct RemoteFolder {
  static constexpr std::string_view defaultPath = "/Quorvane";

  // "/" + the non-empty "/"-separated parts of the trimmed text; nothing when no part is left
  // or a part is "." or "..". Nothing is decoded.
  static std::optional<std::string> normalize(std::string_view typed);
};

}  // namespace quorvane
