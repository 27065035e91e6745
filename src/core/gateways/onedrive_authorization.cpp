/*
 * Runs the OAuth authorization-code flow with PKCE against a configurable authority and turns the
 * answers into token records. A caller makes a verifier and challenge, sends the user to the
 * authorization URL, reads the code out of the redirect and exchanges it together with the
 * verifier; later refreshes go through the same token request. The state and verifier used at the
 * start must be kept until the redirect and the exchange, since both are checked against them.
 * Refusals become AuthorizationError cases, while errors thrown by the HTTP client pass through
 * unchanged.
 */
#include "core/gateways/onedrive_authorization.h"

#include <openssl/rand.h>

#include <charconv>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/common/base64.h"
#include "core/common/json.h"
#include "core/common/text_pieces.h"
#include "core/http/sync_error.h"

namespace quorvane {
namespace {

using AuthorizationError = OneDriveAuthorization::AuthorizationError;

class CryptographicRandom final : public RandomSource {
 public:
  uint64_t next() override {
    uint64_t value;
    // RAND_bytes reports success only with 1. On any other result `value` may be unset, so the
    // draw is abandoned by an exception instead of being returned.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
      throw std::runtime_error("the system's random source failed");
    }
    return value;
  }
};

const char* caseName(AuthorizationError::Case errorCase) {
  switch (errorCase) {
    case AuthorizationError::Case::refused: return "refused";
    case AuthorizationError::Case::cancelled: return "cancelled";
    case AuthorizationError::Case::stateMismatch: return "stateMismatch";
    case AuthorizationError::Case::malformedResponse: return "malformedResponse";
    case AuthorizationError::Case::expired: return "expired";
  }
  return "unknown";
}

// Only a refusal carries text; the other cases are fully told by their name. The constructor calls
// this while initialising its base class, before it moves the description into its own member.
std::string describe(AuthorizationError::Case errorCase, const std::string& description) {
  std::string text = std::string("AuthorizationError.") + caseName(errorCase);
  if (errorCase != AuthorizationError::Case::refused) return text;
  // A JSON string literal keeps the server's text on one line, whatever it holds.
  try {
    return text + "(" + json::write(json::Object(description), json::Style{}) + ")";
  } catch (const json::EncodingError&) {
    // Text the JSON writer cannot encode is replaced, so that reporting a refusal does not itself
    // end in an encoding error.
    return text + "(…)";
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the first query item of that name; nothing when absent or written without "=".
// Names and values are percent-decoded; a "+" stays a "+", as in any URL query.
std::optional<std::string> queryValue(const Url& url, std::string_view name) {
  if (!url.query()) return std::nullopt;
  // The first item whose name matches decides: "state&state=x" gives nothing, because the first
  // "state" has no "=".
  for (std::string_view item : splitKeepingEmpty(*url.query(), '&')) {
    const size_t equals = item.find('=');
    const std::string_view rawName = item.substr(0, equals);
    // A name that cannot be percent-decoded is compared as it was written; values below are
    // treated the same way.
    if (percentDecode(rawName).value_or(std::string(rawName)) != name) continue;
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view rawValue = item.substr(equals + 1);
    return percentDecode(rawValue).value_or(std::string(rawValue));
  }
  return std::nullopt;
}

// A decimal integer, optionally signed, and nothing else.
std::optional<int64_t> decimalInteger(std::string_view text) {
  // from_chars accepts a leading minus but not a plus, so one plus is taken off first: "+3600"
  // gives 3600.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must consume the whole text: "3600s" stops at the "s" and is refused, as is a number
  // too large for 64 bits.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Accepts the lifetime as a number or as a string of digits, 3600 or "3600". Anything else gives
// nothing, which tokenRequest treats as a malformed answer.
std::optional<int64_t> expiresIn(const json::Value& answer) {
  const auto member = answer.find("expires_in");
  if (member == answer.end()) return std::nullopt;
  if (member->is_string()) return decimalInteger(member->get_ref<const std::string&>());
  if (!member->is_number()) return std::nullopt;
  try {
    return json::Reader(*member).int64();
  } catch (const json::DecodingError&) {
    return std::nullopt;
  }
}

// A member of another type, null included, counts as absent, so callers handle both with one
// check.
std::optional<std::string> stringMember(const json::Value& object, const char* name) {
  const auto member = object.find(name);
  if (member == object.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

}  // namespace

// ---- Tokens --------------------------------------------------------------------------------

std::string OneDriveAuthorization::Tokens::encoded() const {
  // The three keys must stay those that decode reads, or records already stored could no longer be
  // loaded.
  json::Object record = json::Object::object();
  record["accessToken"] = accessToken;
  record["expiresAt"] = json::dateValue(expiresAt);
  record["refreshToken"] = refreshToken;
  return json::write(record, json::Style::compactSorted);
}

OneDriveAuthorization::Tokens OneDriveAuthorization::Tokens::decode(std::string_view bytes) {
  json::Value value;
  try {
    value = json::parse(bytes);
  } catch (const json::DecodingError&) {
    // The parser's own text quotes what it last read, which may be part of a token.
    throw json::DecodingError(json::DecodingError::Kind::dataCorrupted, "", "the token record is not valid JSON");
  }
  const json::Reader reader(value);
  reader.requireObject();
  // The fields are filled by position and the first two are both strings, so swapping them would
  // still compile.
  return Tokens{reader.member("accessToken").string(), reader.member("refreshToken").string(),
                reader.member("expiresAt").date()};
}

// ---- AuthorizationError --------------------------------------------------------------------

AuthorizationError::AuthorizationError(Case errorCase, std::string description)
    : Error(describe(errorCase, description)), case_(errorCase), description_(std::move(description)) {}

AuthorizationError AuthorizationError::refused(std::string description) {
  return AuthorizationError(Case::refused, std::move(description));
}
AuthorizationError AuthorizationError::cancelled() { return AuthorizationError(Case::cancelled, {}); }
AuthorizationError AuthorizationError::stateMismatch() { return AuthorizationError(Case::stateMismatch, {}); }
AuthorizationError AuthorizationError::malformedResponse() { return AuthorizationError(Case::malformedResponse, {}); }
AuthorizationError AuthorizationError::expired() { return AuthorizationError(Case::expired, {}); }

// ---- OneDriveAuthorization -----------------------------------------------------------------

OneDriveAuthorization::OneDriveAuthorization(std::string clientID, std::string redirectURI, std::string authority)
    : clientID_(std::move(clientID)), redirectURI_(std::move(redirectURI)), authority_(std::move(authority)) {
  // The address is tested with a path appended, as endpoint will use it. With a query or fragment
  // in the authority, the appended "/token" would land inside that part instead of in the path.
  const std::optional<Url> url = Url::parse(authority_ + "/token");
  if (!url || !url->host() || url->host()->empty() || url->userInfo() || url->query() || url->fragment())
    throw SyncError::invalidServerURL(authority_);
  // Codes, verifiers and refresh tokens are posted to this address, so only https is accepted. The
  // scheme is lowercased first, so "HTTPS" passes too.
  if (lowercasedASCII(url->scheme()) != "https") throw SyncError::insecureServerURL(authority_);
}

Url OneDriveAuthorization::endpoint(std::string_view name, std::string_view query) const {
  std::string text = authority_ + "/" + std::string(name);
  if (!query.empty()) text += "?" + std::string(query);
  // The authority was checked at construction and the query is fully encoded.
  if (auto url = Url::parse(text)) return *url;
  throw SyncError::invalidServerURL(authority_);
}

OneDriveAuthorization::PKCE OneDriveAuthorization::pkce(const ChecksumProvider& checksum) {
  CryptographicRandom random;
  return pkce(checksum, random);
}

// Draws letters until the verifier is full, redrawing whenever a value is rejected. A supplied
// source must therefore sooner or later return values below the limit, or the loop never ends.
OneDriveAuthorization::PKCE OneDriveAuthorization::pkce(const ChecksumProvider& checksum, RandomSource& random) {
  constexpr uint64_t choices = verifierAlphabet.size();
  // The largest multiple of 66 that fits: draws at or above it would favour the first letters.
  constexpr uint64_t limit = std::numeric_limits<uint64_t>::max() - std::numeric_limits<uint64_t>::max() % choices;
  std::string verifier;
  verifier.reserve(verifierLength);
  while (verifier.size() < verifierLength) {
    const uint64_t draw = random.next();
    // With 66 letters the 64-bit maximum leaves a remainder of 15, so just the 16 highest values
    // are redrawn. Every letter then matches equally many accepted draws; a draw of 133, for
    // instance, picks index 1.
    if (draw >= limit) continue;
    verifier.push_back(verifierAlphabet[draw % choices]);
  }
  // Derived before the return statement moves the verifier away.
  std::string derived = challenge(verifier, checksum);
  return PKCE{std::move(verifier), std::move(derived)};
}

// S256 encodes the raw digest, not its hexadecimal text, so the hex is first turned back into
// bytes: "4f" becomes 4 * 16 + 15 = 79.
std::string OneDriveAuthorization::challenge(std::string_view verifier, const ChecksumProvider& checksum) {
  const std::string hex = checksum.sha256(verifier);
  std::string digest;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int high = hexDigit(hex[i]), low = hexDigit(hex[i + 1]);
    digest.push_back(high < 0 || low < 0 ? '\0' : static_cast<char>(high * 16 + low));
  }
  std::string text = base64Encode(digest);
  std::string out;
  // Rewrites standard base64 as the unpadded URL alphabet. A 32-byte digest gives 44 characters
  // ending in one "=", so 43 remain.
  for (char c : text) {
    if (c == '+') out.push_back('-');
    else if (c == '/') out.push_back('_');
    else if (c != '=') out.push_back(c);
  }
  return out;
}

// `state` must be the value later given to code, and `challenge` must come from the verifier later
// given to exchange. Values are encoded here, so callers pass them plain.
Url OneDriveAuthorization::authorizationURL(std::string_view state, std::string_view challenge) const {
  const std::pair<std::string_view, std::string_view> items[] = {
      {"client_id", clientID_},
      {"response_type", "code"},
      {"redirect_uri", redirectURI_},
      {"response_mode", "query"},
      {"scope", scopes},
      {"state", state},
      {"code_challenge", challenge},
      {"code_challenge_method", "S256"},
      {"prompt", "select_account"},
  };
  std::string query;
  for (const auto& [name, value] : items) {
    if (!query.empty()) query += "&";
    query += std::string(name) + "=" + percentEncode(value);
  }
  return endpoint("authorize", query);
}

std::string OneDriveAuthorization::code(const Url& redirect, std::string_view expectedState) const {
  const std::optional<std::string> state = queryValue(redirect, "state");
  // Checked before anything else in the redirect is believed, so an error or a code that belongs
  // to another sign-in is not acted on.
  if (!state || *state != expectedState) throw AuthorizationError::stateMismatch();
  if (const std::optional<std::string> error = queryValue(redirect, "error")) {
    // The user declining is kept apart from other refusals, which carry the server's description
    // or, without one, its error code.
    if (*error == "access_denied") throw AuthorizationError::cancelled();
    throw AuthorizationError::refused(queryValue(redirect, "error_description").value_or(*error));
  }
  std::optional<std::string> code = queryValue(redirect, "code");
  if (!code || code->empty()) throw AuthorizationError::malformedResponse();
  return std::move(*code);
}

// The redirect URI repeats the one in the authorization request, because the server compares them.
// No earlier refresh token exists here, so an answer without one is malformed.
OneDriveAuthorization::Tokens OneDriveAuthorization::exchange(std::string_view code, std::string_view verifier,
                                                              HTTPClient& http, Date now) const {
  return tokenRequest({{"grant_type", "authorization_code"},
                       {"code", std::string(code)},
                       {"redirect_uri", redirectURI_},
                       {"code_verifier", std::string(verifier)}},
                      http, now, std::nullopt);
}

// The current refresh token is passed along as a fallback, since a server may leave it out of the
// answer when it stays valid. Callers should store the returned record whole, as the token may
// also have been replaced.
OneDriveAuthorization::Tokens OneDriveAuthorization::refresh(std::string_view refreshToken, HTTPClient& http,
                                                             Date now) const {
  return tokenRequest({{"grant_type", "refresh_token"}, {"refresh_token", std::string(refreshToken)}}, http, now,
                      std::string(refreshToken));
}

OneDriveAuthorization::Tokens OneDriveAuthorization::tokenRequest(
    std::map<std::string, std::string> fields, HTTPClient& http, Date now,
    const std::optional<std::string>& previousRefreshToken) const {
  fields["client_id"] = clientID_;
  fields["scope"] = std::string(scopes);
  // The map keeps the keys in byte order. Every byte outside the unreserved set is encoded, so
  // a "+", "&" or "=" inside a token can never be read back as something else.
  std::string form;
  for (const auto& [key, value] : fields) {
    if (!form.empty()) form += "&";
    form += key + "=" + percentEncode(value);
  }
  const HTTPRequest request(HTTPRequest::Method::post, endpoint("token"),
                            {{"Content-Type", "application/x-www-form-urlencoded"}},
                            HTTPRequest::Body::data(std::move(form)));
  const HTTPResponse response = http.send(request);

  // Starts as an empty object and is replaced only by another object, so the member lookups below
  // also work when the body is an array, a bare value or not JSON.
  json::Value answer = json::Value::object();
  try {
    json::Value parsed = json::parse(response.body);
    if (parsed.is_object()) answer = std::move(parsed);
  } catch (const json::DecodingError&) {
    // An unreadable refusal still carries its status; an unreadable success is malformed below.
  }

  if (response.isSuccess()) {
    const std::optional<std::string> accessToken = stringMember(answer, "access_token");
    const std::optional<int64_t> lifetime = expiresIn(answer);
    std::optional<std::string> refreshToken = stringMember(answer, "refresh_token");
    if (!refreshToken) refreshToken = previousRefreshToken;
    if (!accessToken || !lifetime || !refreshToken) throw AuthorizationError::malformedResponse();
    // The lifetime counts from the caller's `now`, taken before the request was sent: 3600 gives
    // an expiry of `now` plus 3600, and the time spent waiting for the answer is not added.
    return Tokens{*accessToken, *refreshToken, now.adding(static_cast<double>(*lifetime))};
  }
  // invalid_grant means the code or refresh token is no longer accepted, so it gets its own case:
  // signing in again is needed, and repeating the request would not help.
  if (stringMember(answer, "error") == "invalid_grant") throw AuthorizationError::expired();
  // Without a description the status stands in, for example "HTTP 503" for an unreadable body.
  throw AuthorizationError::refused(
      stringMember(answer, "error_description").value_or("HTTP " + std::to_string(response.status)));
}

}  // namespace quorvane
