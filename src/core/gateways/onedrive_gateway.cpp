/*
 * Answers WebDAV-style requests by translating them into Microsoft Graph calls on the
 * application's own folder. send and download first turn the request URL, built on a placeholder
 * server, into a vault path, then pick a handler by method; the handler maps Graph's statuses and
 * ETags back to what a WebDAV client expects. Calls to Graph run through graphRequest or
 * graphDownload, then authorized, which adds a bearer token and renews it once after a 401, then
 * withRetries, which waits out throttling. File content is fetched by following redirects by hand,
 * so that the token goes only to the Graph host.
 */
#include "core/gateways/onedrive_gateway.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/common/cancellation.h"
#include "core/common/text_pieces.h"
#include "core/http/sync_error.h"
#include "core/remote/webdav_multistatus.h"

namespace quorvane {
namespace {

using Method = HTTPRequest::Method;

// Never contacted: the gateway reads only the paths of the URLs built on it.
constexpr const char* kPlaceholderServer = "https://onedrive.gateway.invalid";

SyncError invalidAddress() { return SyncError::malformedResponse("adresse OneDrive invalide"); }

// Compares whole segments, so "/a/../b" is caught while "/a..b" is an ordinary name.
bool hasDotSegment(std::string_view path) {
  for (std::string_view segment : splitKeepingEmpty(path, '/'))
    if (segment == "." || segment == "..") return true;
  return false;
}

// "Retry-After" as a decimal number of seconds, fractions allowed; nothing for an HTTP date or
// anything else that is not a finite number.
std::optional<double> retryAfterSeconds(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // from_chars accepts no leading "+", so one is removed here; the next line refuses a second, as
  // in "++5".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // The whole text must be consumed: "2.5" gives 2.5, but "1e3" stops at the "e" in fixed format
  // and is refused. from_chars also reads "inf" and "nan", hence the isfinite test. A negative
  // number passes and is raised to 0 in withRetries.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

int effectivePort(const Url& url) {
  if (url.port()) return *url.port();
  const std::string scheme = lowercasedASCII(url.scheme());
  return scheme == "https" ? 443 : scheme == "http" ? 80 : -1;
}

// The value of the request header of exactly that name.
std::optional<std::string> exactHeader(const HTTPRequest& request, const std::string& name) {
  const auto found = request.headers.find(name);
  if (found == request.headers.end()) return std::nullopt;
  return found->second;
}

// The parent path and the name of a vault path, split at its last "/".
std::pair<std::string, std::string> splitLast(const std::string& path) {
  // "/a/b" gives {"/a", "b"} and "/a" gives {"", "a"}, where the empty parent stands for the
  // application folder itself.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

// ---- Waiting -------------------------------------------------------------------------------

void OneDriveGateway::MonotonicSleeper::sleep(double seconds) {
  using namespace std::chrono;
  // Checked before the early return, so that even a wait of zero seconds notices a cancellation.
  checkCancellation();
  // Written as a negation so that NaN returns here too, instead of reaching the duration
  // conversion.
  if (!(seconds > 0)) return;
  const auto deadline = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(seconds));
  for (;;) {
    const auto now = steady_clock::now();
    if (now >= deadline) return;
    // Sleeps in slices of at most 50 ms, since a cancellation is only seen between slices. The
    // steady clock keeps the deadline unaffected by changes to the system time.
    std::this_thread::sleep_for(std::min<steady_clock::duration>(deadline - now, milliseconds(50)));
    checkCancellation();
  }
}

// ---- The fake account ----------------------------------------------------------------------

const NextcloudEndpoints& OneDriveGateway::endpoints() {
  static const NextcloudEndpoints value(*Url::parse(kPlaceholderServer), std::string(loginName));
  return value;
}

const NextcloudCredentials& OneDriveGateway::credentials() {
  static const NextcloudCredentials value{endpoints(), ""};
  return value;
}

// Maps a placeholder URL to a path below the files root: "" for the root itself, otherwise "/a/b"
// with a leading slash and no trailing one. itemURL and splitLast rely on this form. Returns
// nothing for a URL outside the root.
std::optional<std::string> OneDriveGateway::vaultPath(const Url& url) {
  static const std::string root = endpoints().filesRoot().path();
  std::string path = NextcloudEndpoints::decodePath(url.path());
  // The slash is part of the comparison so that a sibling sharing the prefix is refused: with root
  // "/r", "/r" and "/r/a" pass but "/rx" does not.
  if (path != root && path.compare(0, root.size() + 1, root + "/") != 0) return std::nullopt;
  path.erase(0, root.size());
  while (!path.empty() && path.back() == '/') path.pop_back();
  // Tested on the decoded path, so that an encoded ".." cannot slip through and make itemURL
  // address something above the application folder.
  if (hasDotSegment(path)) return std::nullopt;
  return path;
}

// ---- Construction and dispatch -------------------------------------------------------------

OneDriveGateway::OneDriveGateway(HTTPClient& http, AccessTokenProvider& tokens, const Url& graphBase,
                                 int maximumRetries, Sleeper& sleeper, FileSystem& fileSystem)
    : http_(http),
      tokens_(tokens),
      graph_(graphBase.string()),
      maximumRetries_(std::max(maximumRetries, 0)),
      sleeper_(sleeper),
      fileSystem_(fileSystem),
      graphRoot_(graphBase) {
  // itemURL appends "/me/...", so a trailing slash kept here would double it.
  if (!graph_.empty() && graph_.back() == '/') graph_.pop_back();
  // Every Graph request carries a bearer token, so a base address without TLS is refused at
  // construction.
  if (lowercasedASCII(graphBase.scheme()) != "https") throw SyncError::insecureServerURL(graphBase.string());
  // Addresses are built by appending text to graph_, so a query or fragment in the base would
  // swallow the path that follows it.
  if (!graphBase.host() || graphBase.host()->empty() || graphBase.userInfo() || graphBase.query() ||
      graphBase.fragment())
    throw SyncError::invalidServerURL(graphBase.string());
}

HTTPResponse OneDriveGateway::send(const HTTPRequest& request) {
  const std::optional<std::string> path = vaultPath(request.url);
  if (!path) return status(501);
  switch (request.method) {
    case Method::get:
      return get(*path, std::nullopt);
    case Method::put:
      return put(*path, request);
    case Method::delete_:
      return delete_(*path, exactHeader(request, "If-Match"));
    case Method::propfind:
      // Any Depth other than "0", a missing header included, is treated as 1, so a listing never
      // goes deeper than direct children.
      return propfind(*path, exactHeader(request, "Depth") == "0" ? 0 : 1);
    case Method::mkcol:
      return makeCollection(*path);
    case Method::move: {
      const std::optional<std::string> header = exactHeader(request, "Destination");
      const std::optional<Url> destination = header ? Url::parse(*header) : std::nullopt;
      // The destination goes through the same mapping as the source, so a missing, unparsable or
      // outside address ends as 400 before Graph is contacted.
      const std::optional<std::string> target = destination ? vaultPath(*destination) : std::nullopt;
      if (!target) return status(400);
      return move(*path, *target);
    }
    case Method::report:
      return status(415);
    case Method::post:
    case Method::patch:
      return status(501);
  }
  return status(501);
}

HTTPResponse OneDriveGateway::download(const HTTPRequest& request, const std::filesystem::path& destination) {
  const std::optional<std::string> path = vaultPath(request.url);
  if (!path || request.method != Method::get) return status(501);
  return get(*path, destination);
}

// ---- Graph requests ------------------------------------------------------------------------

std::string OneDriveGateway::itemURL(const std::string& path, std::string_view suffix) const {
  // Graph addresses an item by path between two colons: "/a/b" with "/content" gives
  // ".../approot:/a/b:/content". The root takes no colons, so "" with "/children" gives
  // ".../approot/children". The suffix is appended unencoded, which lets callers pass a query.
  const std::string encoded = NextcloudEndpoints::encodePath(path);
  std::string text = graph_ + "/me/drive/special/approot";
  if (!encoded.empty()) text += ":" + encoded + ":";
  text += suffix;
  return text;
}

// Decides whether a redirect target may receive the token: scheme, host and effective port must
// all match the base address, ignoring case. The path is not compared.
bool OneDriveGateway::isOnGraph(const Url& url) const {
  return lowercasedASCII(url.scheme()) == lowercasedASCII(graphRoot_.scheme()) && url.host() &&
         lowercasedASCII(*url.host()) == lowercasedASCII(graphRoot_.host().value_or("")) &&
         effectivePort(url) == effectivePort(graphRoot_);
}

HTTPResponse OneDriveGateway::graphRequest(Method method, const std::string& url, const HTTPHeaders& headers,
                                           const HTTPRequest::Body& body) {
  const std::optional<Url> parsed = Url::parse(url);
  if (!parsed) throw invalidAddress();
  return authorized([&](const std::string& token) {
    // Copied on every attempt, because the operation may run several times and each run needs its
    // own token.
    HTTPHeaders signed_ = headers;
    signed_["Authorization"] = "Bearer " + token;
    return http_.send(HTTPRequest(method, *parsed, std::move(signed_), body));
  });
}

HTTPResponse OneDriveGateway::graphDownload(const std::string& url, const std::filesystem::path& destination) {
  const std::optional<Url> parsed = Url::parse(url);
  if (!parsed) throw invalidAddress();
  return authorized([&](const std::string& token) {
    return http_.download(
        HTTPRequest(Method::get, *parsed, {{"Authorization", "Bearer " + token}}, HTTPRequest::Body::none()),
        destination);
  });
}

// The token is requested inside the operation, so each retry asks the provider again, even after a
// long wait. Both rounds have their own retry budget: with maximumRetries_ at 3, up to 4 sends
// before the 401 and 4 after it. A second 401 becomes an exception, so callers never receive that
// status from here.
HTTPResponse OneDriveGateway::authorized(const Authorized& operation) {
  HTTPResponse answer = withRetries([&] { return operation(tokens_.accessToken(false)); });
  if (answer.status != 401) return answer;
  answer = withRetries([&] { return operation(tokens_.accessToken(true)); });
  if (answer.status == 401) throw SyncError::credentialsRevoked();
  return answer;
}

HTTPResponse OneDriveGateway::withRetries(const Attempt& attempt) {
  HTTPResponse answer = attempt();
  for (int retry = 0; (answer.status == 429 || answer.status == 503) && retry < maximumRetries_; ++retry) {
    // Without a usable Retry-After the waits grow by two seconds: 2, 4, 6.
    double wait = 2.0 * (retry + 1);
    if (const std::optional<std::string> header = answer.header("Retry-After"))
      if (const std::optional<double> asked = retryAfterSeconds(*header)) wait = *asked;
    // The clamp turns a negative request into no wait and caps a long one at longestRetryWait.
    // When the retries run out, the last 429 or 503 is returned to the caller, not thrown.
    sleeper_.sleep(std::clamp(wait, 0.0, longestRetryWait));
    answer = attempt();
  }
  return answer;
}

json::Value OneDriveGateway::graphObject(const std::string& body) {
  json::Value value = json::parse(body);
  // Valid JSON may still be an array or a scalar; refusing it here lets callers use find and
  // contains directly.
  if (!value.is_object()) throw SyncError::malformedResponse("réponse OneDrive illisible");
  return value;
}

// Reports Graph's 413 as WebDAV's 507, Insufficient Storage; other codes pass unchanged.
HTTPResponse OneDriveGateway::failure(int code) { return status(code == 413 ? 507 : code); }

HTTPHeaders OneDriveGateway::etagHeaders(const json::Value& item) {
  const auto etag = item.find("eTag");
  // An item without a usable eTag yields no headers rather than an error, so the caller's answer
  // simply lacks them.
  if (etag == item.end() || !etag->is_string()) return {};
  const std::string quoted = "\"" + WebDAVMultistatusParser::normalizeETag(etag->get_ref<const std::string&>()) + "\"";
  return {{"ETag", quoted}, {"OC-ETag", quoted}};
}

// ---- GET, MKCOL, DELETE, MOVE --------------------------------------------------------------

HTTPResponse OneDriveGateway::get(const std::string& path, const std::optional<std::filesystem::path>& destination) {
  // Metadata is read first, to recognise a folder and to obtain the ETag. If the file changes
  // between the two requests, the caller holds the older tag, which a later If-Match can detect.
  const HTTPResponse metadata =
      graphRequest(Method::get, itemURL(path) + "?$select=id,eTag,file,folder,size", {}, HTTPRequest::Body::none());
  if (!metadata.isSuccess()) return failure(metadata.status);
  const json::Value item = graphObject(metadata.body);
  if (item.contains("folder")) return status(405);
  HTTPHeaders headers = etagHeaders(item);

  HTTPResponse answer = content(itemURL(path, "/content"), destination);
  if (!answer.isSuccess()) return failure(answer.status);
  // The answer is rebuilt so that it carries the item's ETag instead of the content server's
  // headers. With a destination the bytes are already in that file, so the body stays empty.
  return HTTPResponse(200, std::move(headers), destination ? std::string() : std::move(answer.body));
}

HTTPResponse OneDriveGateway::content(const std::string& url, const std::optional<std::filesystem::path>& destination) {
  constexpr int kMaximumRedirects = 5;
  HTTPResponse answer = destination ? graphDownload(url, *destination)
                                    : graphRequest(Method::get, url, {}, HTTPRequest::Body::none());
  for (int hop = 0; hop < kMaximumRedirects; ++hop) {
    if (answer.status != 301 && answer.status != 302 && answer.status != 303 && answer.status != 307 &&
        answer.status != 308)
      return answer;
    const std::optional<std::string> location = answer.header("Location");
    const std::optional<Url> next = location ? Url::parse(*location) : std::nullopt;
    // The target comes from a response header, so it is checked before use: HTTPS, with a host and
    // without user information.
    if (!next || lowercasedASCII(next->scheme()) != "https" || !next->host() || next->host()->empty() ||
        next->userInfo())
      throw SyncError::malformedResponse("adresse de téléchargement OneDrive invalide");
    if (isOnGraph(*next)) {
      answer = destination ? graphDownload(next->string(), *destination)
                           : graphRequest(Method::get, next->string(), {}, HTTPRequest::Body::none());
      continue;
    }
    // Built without an Authorization header, so the token is not disclosed to another host. It
    // bypasses authorized for the same reason, but still retries on 429 and 503.
    const HTTPRequest plain(Method::get, *next, {}, HTTPRequest::Body::none());
    answer = withRetries([&] { return destination ? http_.download(plain, *destination) : http_.send(plain); });
  }
  throw SyncError::malformedResponse("trop de redirections OneDrive");
}

HTTPResponse OneDriveGateway::makeCollection(const std::string& path) {
  const auto [parent, name] = splitLast(path);
  // An empty name means the application folder itself, which MKCOL cannot create; 405 is also the
  // answer for a name already taken.
  if (name.empty()) return status(405);
  json::Object body = json::Object::object();
  body["name"] = name;
  body["folder"] = json::Object::object();
  // With "fail" Graph answers 409 for an existing name instead of renaming or replacing, and the
  // switch below depends on that.
  body["@microsoft.graph.conflictBehavior"] = "fail";
  const HTTPResponse answer = graphRequest(Method::post, itemURL(parent, "/children"),
                                           {{"Content-Type", "application/json"}},
                                           HTTPRequest::Body::data(json::write(body, json::Style{})));
  if (answer.isSuccess()) return status(201);
  switch (answer.status) {
    case 404: return status(409);  // the parent is missing
    case 409: return status(405);  // the name is taken
    default: return failure(answer.status);
  }
}

HTTPResponse OneDriveGateway::delete_(const std::string& path, const std::optional<std::string>& ifMatch) {
  HTTPHeaders headers;
  // A bare abc is sent as "abc" in quotes; a value already opening with a quote is left alone.
  if (ifMatch) headers["If-Match"] = ifMatch->starts_with('"') ? *ifMatch : "\"" + *ifMatch + "\"";
  const HTTPResponse answer = graphRequest(Method::delete_, itemURL(path), headers, HTTPRequest::Body::none());
  return answer.isSuccess() ? status(204) : failure(answer.status);
}

// Takes two requests: the first looks up the id of the destination's parent, the second patches
// the item with that parent and the new name, so one call covers both moving and renaming.
HTTPResponse OneDriveGateway::move(const std::string& path, const std::string& destination) {
  const auto [parentPath, name] = splitLast(destination);
  const HTTPResponse parent =
      graphRequest(Method::get, itemURL(parentPath) + "?$select=id,folder", {}, HTTPRequest::Body::none());
  // A missing parent is 409 in WebDAV; a 404 from the later patch stays 404, so the client can
  // tell the two apart.
  if (!parent.isSuccess()) return status(parent.status == 404 ? 409 : failure(parent.status).status);
  const json::Value folder = graphObject(parent.body);
  const auto id = folder.find("id");
  if (id == folder.end() || !id->is_string()) throw SyncError::malformedResponse("dossier OneDrive sans identifiant");

  json::Object body = json::Object::object();
  body["parentReference"] = json::Object{{"id", id->get<std::string>()}};
  body["name"] = name;
  // Asks Graph to replace an item already holding the destination name, where makeCollection asks
  // it to fail.
  const HTTPResponse answer =
      graphRequest(Method::patch, itemURL(path) + "?@microsoft.graph.conflictBehavior=replace",
                   {{"Content-Type", "application/json"}}, HTTPRequest::Body::data(json::write(body, json::Style{})));
  return answer.isSuccess() ? status(201) : failure(answer.status);
}

}  // namespace quorvane
