// NextcloudCredentials: the account every WebDAV, upload and capabilities request is signed
// with: the endpoints (server and login name) and the application password. In memory only.
#pragma once

#include <string>
#include <string_view>

#include "core/http/http_request.h"
#include "core/remote/nextcloud_endpoints.h"
#include "core/remote/nextcloud_login_flow.h"

namespace quorvane {

struct NextcloudCredentials {
  NextcloudEndpoints endpoints;
  std::string appPassword;

  // From the account a login flow granted; the endpoints' construction errors pass through.
  static NextcloudCredentials from(const NextcloudLoginFlow::Credentials& granted);

  // "Basic " + Base64 of the UTF-8 login name (not percent-encoded), ":" and the password.
  std::string authorizationHeader() const;

  // Exactly "Authorization", "User-Agent" and "OCS-APIRequest" = "true".
  HTTPHeaders headers(std::string_view userAgent) const;

  friend bool operator==(const NextcloudCredentials&, const NextcloudCredentials&) = default;
};

}  // namespace quorvane
