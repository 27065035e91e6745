/*
 * Builds the requests that pair the application with a server and turns their replies into typed
 * results. A caller sends startRequest, gives the reply to parseStart, then sends pollRequest with
 * the resulting Start until parsePoll reports something other than pending. The helpers return
 * nothing for a missing or ill-typed value, and the parse methods turn that into a SyncError
 * naming the field at fault.
 */
#include "core/remote/nextcloud_login_flow.h"

#include "core/common/json.h"
#include "core/http/sync_error.h"
#include "core/remote/nextcloud_endpoints.h"

namespace quorvane {
namespace {

bool isHTTPS(const Url& url) {
  std::string scheme = url.scheme();
  for (char& c : scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return scheme == "https";
}

// The body as a JSON object, or nothing when it is not JSON or not an object.
std::optional<json::Value> jsonObject(const std::string& body) {
  // Only a decoding error is absorbed here; another exception, such as a failed allocation, still
  // reaches the caller.
  try {
    json::Value value = json::parse(body);
    if (value.is_object()) return value;
  } catch (const json::DecodingError&) {
  }
  return std::nullopt;
}

// The pointer refers into `object`, so that value must outlive it: parseStart keeps `body` alive
// while it reads `poll`.
const json::Value* member(const json::Value& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<Url> urlMember(const json::Value& object, const char* name) {
  const json::Value* value = member(object, name);
  // A missing member, a value that is no string and a text that is no URL all give the same empty
  // result, so callers need a single test.
  if (!value || !value->is_string()) return std::nullopt;
  return Url::parse(value->get<std::string>());
}

std::optional<std::string> nonEmptyText(const json::Value& object, const char* name) {
  const json::Value* value = member(object, name);
  // An empty text counts as missing, so an empty token or password is refused while the reply is
  // read, not at a later request.
  if (!value || !value->is_string() || value->get<std::string>().empty()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

HTTPRequest NextcloudLoginFlow::startRequest(const Url& server) const {
  if (!isHTTPS(server)) throw SyncError::insecureServerURL(server.string());
  if (!server.host() || server.host()->empty()) throw SyncError::invalidServerURL(server.string());
  const auto url = Url::parse(NextcloudEndpoints::normalized(server).string() + "/index.php/login/v2");
  if (!url) throw SyncError::invalidServerURL(server.string());
  return HTTPRequest(HTTPRequest::Method::post, *url, {{"User-Agent", userAgent_}, {"Accept", "application/json"}},
                     HTTPRequest::Body::none());
}

NextcloudLoginFlow::Start NextcloudLoginFlow::parseStart(const HTTPResponse& response) const {
  if (!response.isSuccess()) throw SyncError::from(response.status, "démarrage de l'appairage");
  const auto body = jsonObject(response.body);
  if (!body) throw SyncError::malformedResponse("réponse d'appairage : JSON illisible");
  const auto login = urlMember(*body, "login");
  if (!login) throw SyncError::malformedResponse("champ « login » absent ou illisible");
  const json::Value* poll = member(*body, "poll");
  if (!poll || !poll->is_object()) throw SyncError::malformedResponse("bloc « poll » absent");
  const auto token = nonEmptyText(*poll, "token");
  if (!token) throw SyncError::malformedResponse("jeton de scrutation absent");
  const auto endpoint = urlMember(*poll, "endpoint");
  if (!endpoint) throw SyncError::malformedResponse("point de terminaison de scrutation illisible");
  return Start{*login, *endpoint, *token};
}

HTTPRequest NextcloudLoginFlow::pollRequest(const Start& start) const {
  // The token is encoded because "&", "+" or "=" has a meaning of its own in a form body: "a+b" is
  // sent as "token=a%2Bb", where a bare "+" would be read as a space.
  return HTTPRequest(HTTPRequest::Method::post, start.pollEndpoint,
                     {{"User-Agent", userAgent_},
                      {"Content-Type", "application/x-www-form-urlencoded"},
                      {"Accept", "application/json"}},
                     HTTPRequest::Body::data("token=" + percentEncode(start.pollToken, kUnreservedCharacters)));
}

NextcloudLoginFlow::PollOutcome NextcloudLoginFlow::parsePoll(const HTTPResponse& response) const {
  // Both statuses must be handled before the isSuccess test, which would turn an ordinary wait for
  // the user into an error.
  if (response.status == 404) return PollOutcome::pending();
  if (response.status == 410) return PollOutcome::expired();
  if (!response.isSuccess()) throw SyncError::from(response.status, "scrutation d'appairage");
  const auto body = jsonObject(response.body);
  if (!body) throw SyncError::malformedResponse("réponse de scrutation : JSON illisible");
  const auto server = urlMember(*body, "server");
  if (!server) throw SyncError::malformedResponse("champ « server » absent ou illisible");
  const auto loginName = nonEmptyText(*body, "loginName");
  if (!loginName) throw SyncError::malformedResponse("champ « loginName » absent");
  const auto appPassword = nonEmptyText(*body, "appPassword");
  if (!appPassword) throw SyncError::malformedResponse("champ « appPassword » absent");
  // The password later travels to this address in an Authorization header, so a server that is not
  // https is refused before any credentials are handed out. Missing fields are reported first.
  if (!isHTTPS(*server)) throw SyncError::insecureServerURL(server->string());
  return PollOutcome::granted(Credentials{*server, *loginName, *appPassword});
}

}  // namespace quorvane
