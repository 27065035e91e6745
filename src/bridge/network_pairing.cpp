// The pairing actions: the Nextcloud login flow in two requests, "pair-start" and "pair-poll",
// with nothing remembered between them. Every address the server hands back must keep the
// origin the user typed, checked before anything is sent to it: the poll carries the token
// that turns into an application password.
#include <optional>
#include <string>

#include "bridge/curl_http_client.h"
#include "bridge/network_bridge.h"
#include "core/common/error.h"
#include "core/http/sync_error.h"
#include "core/remote/nextcloud_login_flow.h"
#include "core/remote/server_address.h"

namespace quorvane {
namespace {

// Changes only the bytes A to Z, whatever the locale: 'Q' becomes 'q', while the bytes of a UTF-8
// character stay as they are.
std::string asciiLowercased(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

NextcloudLoginFlow loginFlow() { return NextcloudLoginFlow(std::string(NetworkBridge::userAgent)); }

}  // namespace

bool NetworkBridge::sameOrigin(const Url& base, const Url& candidate) {
  if (asciiLowercased(candidate.scheme()) != "https") return false;
  const std::optional<std::string>& baseHost = base.host();
  const std::optional<std::string>& candidateHost = candidate.host();
  // Once both are known to be present or both absent, testing baseHost alone is enough before the
  // next line dereferences the two.
  if (baseHost.has_value() != candidateHost.has_value()) return false;
  if (baseHost && asciiLowercased(*baseHost) != asciiLowercased(*candidateHost)) return false;
  if (base.port().value_or(443) != candidate.port().value_or(443)) return false;
  return !candidate.userInfo().has_value();
}

// Both addresses are checked before the reply is built, so one foreign address refuses the whole
// attempt. The caller must keep the poll address and token and send them back with the same
// server, since pollPairing starts from the request alone.
NetworkReply NetworkBridge::startPairing(const NetworkRequest& request) const {
  const Url base = NextcloudServerAddress::parse(request.server.value_or(""));
  const NextcloudLoginFlow flow = loginFlow();
  CurlHTTPClient client;
  const NextcloudLoginFlow::Start start = flow.parseStart(client.send(flow.startRequest(base)));
  if (!sameOrigin(base, start.loginURL) || !sameOrigin(base, start.pollEndpoint)) {
    throw BridgeError("Nextcloud a renvoyé un lien d’appairage vers une autre origine.");
  }
  NetworkReply reply;
  reply.loginURL = start.loginURL.string();
  reply.poll = start.pollEndpoint.string();
  reply.token = start.pollToken;
  return reply;
}

NetworkReply NetworkBridge::pollPairing(const NetworkRequest& request) const {
  const Url base = NextcloudServerAddress::parse(request.server.value_or(""));
  // An absent address and one that does not parse both end as nullopt, so the next test refuses
  // them alike, before the client exists.
  const std::optional<Url> poll = request.poll ? Url::parse(*request.poll) : std::nullopt;
  if (!poll || !request.token || !sameOrigin(base, *poll)) throw BridgeError("Appairage invalide.");

  const NextcloudLoginFlow flow = loginFlow();
  CurlHTTPClient client;
  // The request carries no login page address, so the base fills that place beside the poll
  // address and the token.
  const NextcloudLoginFlow::PollOutcome outcome =
      flow.parsePoll(client.send(flow.pollRequest(NextcloudLoginFlow::Start{base, *poll, *request.token})));
  NetworkReply reply;
  switch (outcome.kind) {
    // Waiting is an ordinary reply, not an error: the caller sends the same request again later.
    case NextcloudLoginFlow::PollOutcome::Kind::pending:
      reply.pending = true;
      return reply;
    // Leaves as a SyncError so that handle can give it its French text.
    case NextcloudLoginFlow::PollOutcome::Kind::expired: throw SyncError::loginTimedOut();
    case NextcloudLoginFlow::PollOutcome::Kind::granted: break;
  }
  const NextcloudLoginFlow::Credentials& granted = *outcome.credentials;
  // Compared before anything is copied into the reply, so credentials granted for another origin
  // never leave this method.
  if (!sameOrigin(base, granted.server)) throw BridgeError("Le serveur a changé pendant l’appairage.");
  reply.server = granted.server.string();
  reply.login = granted.loginName;
  reply.password = granted.appPassword;
  return reply;
}

}  // namespace quorvane
