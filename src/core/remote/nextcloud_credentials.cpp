/*
 * Turns a login flow's grant into checked endpoints plus a password, and derives the request
 * headers from them on each call.
 */
#include "core/remote/nextcloud_credentials.h"

#include "core/common/base64.h"

namespace quorvane {

NextcloudCredentials NextcloudCredentials::from(const NextcloudLoginFlow::Credentials& granted) {
  return NextcloudCredentials{NextcloudEndpoints(granted.server, granted.loginName), granted.appPassword};
}

std::string NextcloudCredentials::authorizationHeader() const {
  // With login name "ana" and password "x", the text encoded is "ana:x".
  return "Basic " + base64Encode(endpoints.loginName() + ":" + appPassword);
}

HTTPHeaders NextcloudCredentials::headers(std::string_view userAgent) const {
  return {{"Authorization", authorizationHeader()}, {"User-Agent", std::string(userAgent)}, {"OCS-APIRequest", "true"}};
}

}  // namespace quorvane
