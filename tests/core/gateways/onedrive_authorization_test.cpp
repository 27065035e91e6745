/*
 * Checks the OAuth sign-in of the OneDrive gateway without a network: PKCE pair, sign-in URL,
 * redirect, token requests and the stored token record. Token tests queue an answer or install a
 * handler in a scripted client, call exchange or refresh, then compare the returned tokens or
 * error and, where it matters, the recorded request. The current time is passed in, so expiry
 * dates are exact sums. Failures are compared as AuthorizationError values, while transport errors
 * must keep their own type.
 */
#include <gtest/gtest.h>

#include <set>

#include "bridge/linux_checksum.h"
#include "core/common/json.h"
#include "core/gateways/onedrive_authorization.h"
#include "core/http/sync_error.h"
#include "onedrive_scripted_client.h"

namespace quorvane {
namespace {

using onedrive_testing::OneDriveScriptedClient;
using onedrive_testing::reply;
using onedrive_testing::url;
using AuthorizationError = OneDriveAuthorization::AuthorizationError;
using Tokens = OneDriveAuthorization::Tokens;

// Shared by the tests below, which only read them. The client id, redirect address and authority
// appear again, partly percent-encoded, in the expected URLs and form bodies, so changing one here
// means changing those literals too.
const LinuxChecksum checksum;
const OneDriveAuthorization authorization("client-0001", "https://app.example/done", "https://login.example/common/oauth2/v2.0");

// Hands the thrown error back as a value so that a table can compare it with EXPECT_EQ. An
// exception of another type is not caught and fails the test by itself.
template <class Call>
AuthorizationError authorizationFailure(Call call) {
  try {
    call();
  } catch (const AuthorizationError& error) {
    return error;
  }
  // ADD_FAILURE marks the test failed without leaving the function, so the value returned below
  // serves only to complete the call. A case that expects expired() still fails when nothing was
  // thrown.
  ADD_FAILURE() << "no error";
  return AuthorizationError::expired();
}

// Draws from a fixed list, for the unbiased mapping of draws onto the 66 characters.
class ListedRandom final : public RandomSource {
 public:
  explicit ListedRandom(std::vector<uint64_t> draws) : draws_(std::move(draws)) {}
  // at() throws once the list runs out, so code that draws too often ends in an exception instead
  // of reading past the vector.
  uint64_t next() override { return draws_.at(next_++); }
  size_t used() const { return next_; }

 private:
  std::vector<uint64_t> draws_;
  size_t next_ = 0;
};

TEST(OneDriveAuthorization, ChallengeOfTheRFC7636Vector) {
  // The challenge is the SHA-256 of the verifier's characters as they stand, not of bytes decoded
  // from them, written in base64url without padding.
  EXPECT_EQ(OneDriveAuthorization::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk", checksum),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(OneDriveAuthorization, VerifiersFromTheSystemRandomSource) {
  std::set<std::string> seen;
  std::set<char> letters;
  for (int i = 0; i < 200; ++i) {
    const auto pair = OneDriveAuthorization::pkce(checksum);
    ASSERT_EQ(pair.verifier.size(), 64u);
    for (char c : pair.verifier) {
      ASSERT_NE(OneDriveAuthorization::verifierAlphabet.find(c), std::string_view::npos) << pair.verifier;
      letters.insert(c);
    }
    // 32 hash bytes take 43 base64 characters once the padding is dropped. The next check rules
    // out the characters that base64url replaces or omits.
    EXPECT_EQ(pair.challenge.size(), 43u);
    EXPECT_EQ(pair.challenge.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(pair.challenge, OneDriveAuthorization::challenge(pair.verifier, checksum));
    seen.insert(pair.verifier);
  }
  // A repeated verifier would collapse in the set and bring the count below 200.
  EXPECT_EQ(seen.size(), 200u);
  // 12,800 uniform draws miss one of 66 characters with a chance far below 10^-80.
  EXPECT_EQ(letters.size(), 66u);
}

TEST(OneDriveAuthorization, DrawsThatWouldBiasTheChoiceAreDrawnAgain) {
  // UINT64_MAX % 66 is 15, so limit is a multiple of 66. The 16 values from limit upwards would
  // map to indexes 0 to 15 and make those characters slightly likelier, which is why they must be
  // refused.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % 66;
  std::vector<uint64_t> draws{UINT64_MAX, limit, limit - 1, 65, 0};
  for (int i = 0; i < 62; ++i) draws.push_back(1);
  ListedRandom random(draws);
  const auto pair = OneDriveAuthorization::pkce(checksum, random);
  // Two refused draws plus 64 accepted ones make 66; the match with the alphabet's size is a
  // coincidence. The list holds 67, so one stays unused.
  EXPECT_EQ(random.used(), 66u);
  // limit - 1 and 65 both give index 65, '~'; 0 gives 'A' and the 61 ones that follow give 'B'.
  EXPECT_EQ(pair.verifier, "~~A" + std::string(61, 'B'));
}

TEST(OneDriveAuthorization, AuthorizationURL) {
  EXPECT_EQ(authorization.authorizationURL("s t&=", "E9Mel-_").string(),
            "https://login.example/common/oauth2/v2.0/authorize?client_id=client-0001&response_type=code"
            "&redirect_uri=https%3A%2F%2Fapp.example%2Fdone&response_mode=query"
            "&scope=Files.ReadWrite.AppFolder%20offline_access&state=s%20t%26%3D&code_challenge=E9Mel-_"
            "&code_challenge_method=S256&prompt=select_account");
  // Without a third argument the authority is the public Microsoft endpoint. The prefix of 62
  // characters ends right after "authorize", before the query.
  EXPECT_EQ(OneDriveAuthorization("c", "r").authorizationURL("s", "c").string().substr(0, 62),
            "https://login.microsoftonline.com/common/oauth2/v2.0/authorize");
}

TEST(OneDriveAuthorization, AuthorityMustBeAnHTTPSAddress) {
  // In turn: a scheme other than https, a query, user information in the address, and text that
  // does not parse. Each is refused on construction, before a request could be built on it.
  EXPECT_THROW(OneDriveAuthorization("c", "r", "http://login.example/oauth2"), SyncError);
  EXPECT_THROW(OneDriveAuthorization("c", "r", "https://login.example/oauth2?tenant=x"), SyncError);
  EXPECT_THROW(OneDriveAuthorization("c", "r", "https://user:pw@login.example/oauth2"), SyncError);
  EXPECT_THROW(OneDriveAuthorization("c", "r", "not an address"), SyncError);
}

TEST(OneDriveAuthorization, CodeFromTheRedirect) {
  const std::string base = "https://app.example/done";
  // The code is percent-decoded: %2B becomes '+'. When a parameter is repeated, as in the next
  // check, its first value counts, for the state as well as for the code.
  EXPECT_EQ(authorization.code(url(base + "?code=M.C%2B1&state=xyz"), "xyz"), "M.C+1");
  EXPECT_EQ(authorization.code(url(base + "?state=xyz&code=first&code=second&state=other"), "xyz"), "first");

  // The state comes first: a redirect that does not carry it never gets its error reported.
  const std::pair<std::string, AuthorizationError> failures[] = {
      {base, AuthorizationError::stateMismatch()},
      {base + "?code=abc", AuthorizationError::stateMismatch()},
      {base + "?state=other&code=abc", AuthorizationError::stateMismatch()},
      {base + "?state&code=abc", AuthorizationError::stateMismatch()},
      {base + "?error=access_denied", AuthorizationError::stateMismatch()},
      {base + "?state=xyZ&error=server_error", AuthorizationError::stateMismatch()},
      {base + "?state=xyz&error=access_denied&code=abc", AuthorizationError::cancelled()},
      {base + "?state=xyz&error=invalid_scope&error_description=Scope%20inconnu", AuthorizationError::refused("Scope inconnu")},
      {base + "?state=xyz&error=temporarily_unavailable", AuthorizationError::refused("temporarily_unavailable")},
      {base + "?state=xyz&code=", AuthorizationError::malformedResponse()},
      {base + "?state=xyz&code", AuthorizationError::malformedResponse()},
      {base + "?state=xyz", AuthorizationError::malformedResponse()},
  };
  // After the state, an error outranks a code, so access_denied gives cancelled() even beside
  // code=abc. Other errors carry their description, or the error name when there is none. An empty
  // or missing code is malformed.
  for (const auto& [redirect, expected] : failures) {
    SCOPED_TRACE(redirect);
    EXPECT_EQ(authorizationFailure([&] { authorization.code(url(redirect), "xyz"); }), expected);
  }
}

TEST(OneDriveAuthorization, ExchangeSendsTheSortedEncodedForm) {
  OneDriveScriptedClient http;
  http.replies.push_back(reply(200, R"({"access_token":"AT1","refresh_token":"RT1","expires_in":3600})"));
  const Tokens tokens = authorization.exchange("M.C+1/=&", "ver~._-", http, Date::fromSeconds(1000));
  // The expiry is the given time plus expires_in, 1000 + 3600 = 4600, with no margin taken off.
  EXPECT_EQ(tokens, (Tokens{"AT1", "RT1", Date::fromSeconds(4600)}));

  ASSERT_EQ(http.requests.size(), 1u);
  const HTTPRequest& request = http.requests[0];
  EXPECT_EQ(request.method, HTTPRequest::Method::post);
  EXPECT_EQ(request.url.string(), "https://login.example/common/oauth2/v2.0/token");
  EXPECT_EQ(request.headers, (HTTPHeaders{{"Content-Type", "application/x-www-form-urlencoded"}}));
  // Fields are ordered by name, and '+', '/', '=' and '&' in the code are escaped so that they
  // cannot split the form. The verifier's '~', '.', '_' and '-' stay as they are.
  EXPECT_EQ(request.body.bytes(),
            "client_id=client-0001&code=M.C%2B1%2F%3D%26&code_verifier=ver~._-&grant_type=authorization_code"
            "&redirect_uri=https%3A%2F%2Fapp.example%2Fdone&scope=Files.ReadWrite.AppFolder%20offline_access");
}

TEST(OneDriveAuthorization, RefreshSendsTheSortedEncodedForm) {
  OneDriveScriptedClient http;
  http.replies.push_back(reply(200, R"({"access_token":"AT2","expires_in":"60"})"));
  const Tokens tokens = authorization.refresh("RT é", http, Date::fromSeconds(0));
  // An answer without refresh token keeps the one that was used.
  EXPECT_EQ(tokens, (Tokens{"AT2", "RT é", Date::fromSeconds(60)}));
  // The accent is sent as its two UTF-8 bytes and the space as %20, not '+'. A refresh carries no
  // redirect address.
  EXPECT_EQ(http.requests.at(0).body.bytes(),
            "client_id=client-0001&grant_type=refresh_token&refresh_token=RT%20%C3%A9"
            "&scope=Files.ReadWrite.AppFolder%20offline_access");
}

// Each case sets either tokens or error, and the loop picks its check by whether tokens is
// present.
TEST(OneDriveAuthorization, TokenAnswers) {
  struct Case {
    int status;
    std::string body;
    // Chooses refresh with the token "old", or exchange. It matters for an answer without a
    // refresh token: a refresh keeps "old", an exchange has nothing to keep and is malformed.
    bool refreshing;
    std::optional<Tokens> tokens;
    std::optional<AuthorizationError> error;
  };
  const Date now = Date::fromSeconds(100);
  // A lifetime may be a whole number, digits in a string or 10.0, but not 10.5 or "10 s". In a
  // failed answer invalid_grant means expired; otherwise the description is reported, or the HTTP
  // status when there is none, even if an error name was given.
  const Case cases[] = {
      {200, R"({"access_token":"A","refresh_token":"R","expires_in":10})", false, Tokens{"A", "R", now.adding(10)}, {}},
      {200, R"({"access_token":"A","refresh_token":"R","expires_in":"10"})", false, Tokens{"A", "R", now.adding(10)}, {}},
      {201, R"({"access_token":"A","refresh_token":"R","expires_in":10.0})", false, Tokens{"A", "R", now.adding(10)}, {}},
      {200, R"({"access_token":"A","expires_in":10})", true, Tokens{"A", "old", now.adding(10)}, {}},
      {200, R"({"access_token":"A","expires_in":10})", false, {}, AuthorizationError::malformedResponse()},
      {200, R"({"access_token":"A","refresh_token":"R","expires_in":"10 s"})", false, {}, AuthorizationError::malformedResponse()},
      {200, R"({"access_token":"A","refresh_token":"R","expires_in":10.5})", false, {}, AuthorizationError::malformedResponse()},
      {200, R"({"access_token":"A","refresh_token":"R"})", false, {}, AuthorizationError::malformedResponse()},
      {200, R"({"access_token":7,"refresh_token":"R","expires_in":10})", false, {}, AuthorizationError::malformedResponse()},
      {200, "not json", true, {}, AuthorizationError::malformedResponse()},
      {400, R"({"error":"invalid_grant","error_description":"AADSTS70008: expired"})", true, {}, AuthorizationError::expired()},
      {400, R"({"error":"invalid_client","error_description":"Client inconnu"})", true, {}, AuthorizationError::refused("Client inconnu")},
      {400, R"({"error":"invalid_client"})", true, {}, AuthorizationError::refused("HTTP 400")},
      {500, "", true, {}, AuthorizationError::refused("HTTP 500")},
      {503, "[1]", true, {}, AuthorizationError::refused("HTTP 503")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    OneDriveScriptedClient http;
    http.replies.push_back(reply(c.status, c.body));
    // Kept as a lambda so that, in the failing cases, the request runs inside
    // authorizationFailure, where its exception is caught.
    auto call = [&] {
      return c.refreshing ? authorization.refresh("old", http, now) : authorization.exchange("code", "v", http, now);
    };
    if (c.tokens) {
      EXPECT_EQ(call(), *c.tokens);
    } else {
      EXPECT_EQ(authorizationFailure(call), *c.error);
    }
  }
}

TEST(OneDriveAuthorization, TransportErrorsPassThrough) {
  OneDriveScriptedClient http;
  // The return type is spelled out because a body that only throws would deduce void.
  http.handler = [](const HTTPRequest&) -> HTTPResponse { throw BridgeError("Le serveur est injoignable."); };
  EXPECT_THROW(authorization.refresh("R", http, Date()), BridgeError);
}

TEST(OneDriveAuthorization, ErrorTextsCarryNoSecret) {
  OneDriveScriptedClient http;
  http.replies.push_back(reply(400, R"({"error":"invalid_request"})"));
  try {
    authorization.refresh("SECRET-REFRESH", http, Date());
    FAIL();
  } catch (const AuthorizationError& error) {
    // Comparing the whole text shows that neither the refresh token nor the server's answer slips
    // into a message that may be logged.
    EXPECT_STREQ(error.what(), "AuthorizationError.refused(\"HTTP 400\")");
  }
}

TEST(OneDriveAuthorization, TokensRecord) {
  const Tokens tokens{"AT", "RT", Date::fromSeconds(1'700'000'000)};
  // Keys are written in alphabetical order, not in the order of the fields, and the date as UTC
  // text.
  EXPECT_EQ(tokens.encoded(), R"({"accessToken":"AT","expiresAt":"2023-11-14T22:13:20Z","refreshToken":"RT"})");
  EXPECT_EQ(Tokens::decode(tokens.encoded()), tokens);
  // Decoding is strict: a missing expiry date, or a number where a string belongs, throws instead
  // of yielding partly filled tokens.
  EXPECT_THROW(Tokens::decode(R"({"accessToken":"AT","refreshToken":"RT"})"), json::DecodingError);
  EXPECT_THROW(Tokens::decode(R"({"accessToken":"AT","refreshToken":1,"expiresAt":"2023-11-14T22:13:20Z"})"),
               json::DecodingError);
  // A damaged record must not quote its bytes back: they may be a token.
  try {
    Tokens::decode(R"({"accessToken":"SECRET-ACCESS)");
    FAIL();
  } catch (const json::DecodingError& error) {
    EXPECT_EQ(std::string(error.what()).find("SECRET"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace quorvane
