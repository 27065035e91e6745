// OneDriveAuthorization: the OAuth 2.0 authorisation-code grant with PKCE (S256) against the
// Microsoft identity platform, for the application's own OneDrive folder: the PKCE pair, the
// sign-in address, the code read back from the redirect, and the token requests that exchange
// a code or a refresh token. It holds no secret: the caller brings the client id, and tokens
// only pass through it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/checksum.h"
#include "core/common/date.h"
#include "core/common/error.h"
#include "core/common/url.h"
#include "core/http/http_client.h"
#include "core/vault/memo_id.h"

namespace quorvane {

class OneDriveAuthorization {
 public:
  static constexpr std::string_view scopes = "Files.ReadWrite.AppFolder offline_access";
  // The common tenant of the Microsoft identity platform, OAuth 2.0 v2.0 endpoints.
  static constexpr std::string_view defaultAuthority = "https://login.microsoftonline.com/common/oauth2/v2.0";
  // The 66 characters a PKCE verifier may hold (RFC 7636 "unreserved").
  static constexpr std::string_view verifierAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  static constexpr size_t verifierLength = 64;

  // What a token endpoint hands out. Secrets: never log, print or put these in an error text.
  struct Tokens {
    std::string accessToken;
    std::string refreshToken;
    Date expiresAt;

    // The record {"accessToken", "expiresAt" (ISO 8601), "refreshToken"}, compact with sorted
    // keys. EncodingError for a date outside the years 0001 to 9999. Whoever stores it must
    // write an owner-only file (the file-system seam's atomic write creates files 0600).
    std::string encoded() const;
    // The same record, all three keys required. json::DecodingError otherwise; its text names
    // the key at fault but never quotes the bytes, which may hold a token.
    static Tokens decode(std::string_view bytes);

    friend bool operator==(const Tokens&, const Tokens&) = default;
  };

  struct PKCE {
    std::string verifier;
    std::string challenge;
  };

  // Refusals of the sign-in and of the token endpoint. Only server texts travel in them, never
  // a code, a verifier or a token.
  class AuthorizationError : public Error {
   public:
    enum class Case { refused, cancelled, stateMismatch, malformedResponse, expired };

    // The server or the user refused; the server's description (or "HTTP <status>").
    static AuthorizationError refused(std::string description);
    // The user declined the consent.
    static AuthorizationError cancelled();
    // The redirect does not carry the state the sign-in was started with.
    static AuthorizationError stateMismatch();
    // A redirect without code, or a token answer that cannot be used.
    static AuthorizationError malformedResponse();
    // The refresh token or the code is no longer valid.
    static AuthorizationError expired();

    Case errorCase() const { return case_; }
    const std::string& description() const { return description_; }

    friend bool operator==(const AuthorizationError& a, const AuthorizationError& b) {
      return a.case_ == b.case_ && a.description_ == b.description_;
    }

   private:
    AuthorizationError(Case errorCase, std::string description);

    Case case_;
    std::string description_;
  };

  // `authority` is the base address of the OAuth endpoints, without trailing "/". Tokens and
  // codes are sent there, so it must be HTTPS: SyncError::insecureServerURL otherwise;
  // SyncError::invalidServerURL when it has no host, carries user information, a query or a
  // fragment, or does not form a URL with an endpoint path appended.
  OneDriveAuthorization(std::string clientID, std::string redirectURI,
                        std::string authority = std::string(defaultAuthority));

  const std::string& clientID() const { return clientID_; }
  const std::string& redirectURI() const { return redirectURI_; }
  const std::string& authority() const { return authority_; }

  // A fresh verifier of 64 characters of verifierAlphabet, drawn from the system's
  // cryptographic random source, and its challenge. Throws when the random source fails.
  static PKCE pkce(const ChecksumProvider& checksum);
  // The same from the given source of 64-bit draws; a draw that would bias the choice among
  // the 66 characters is drawn again.
  static PKCE pkce(const ChecksumProvider& checksum, RandomSource& random);
  // Base64url without padding of the SHA-256 of the verifier's bytes (43 characters).
  static std::string challenge(std::string_view verifier, const ChecksumProvider& checksum);

  // <authority>/authorize with client_id, response_type=code, redirect_uri,
  // response_mode=query, scope, state, code_challenge, code_challenge_method=S256 and
  // prompt=select_account, in that order, each value percent-encoded.
  Url authorizationURL(std::string_view state, std::string_view challenge) const;

  // The code a redirect carries. The state is checked before anything else, so a forged
  // redirect never gets its error reported: AuthorizationError::stateMismatch when "state" is
  // missing or differs, then cancelled for "error"=access_denied, refused with
  // "error_description" (else the error code) for another "error", and malformedResponse when
  // "code" is missing or empty. The first item of a name counts.
  std::string code(const Url& redirect, std::string_view expectedState) const;

  // Exchanges a code for tokens. AuthorizationError::malformedResponse for a success answer
  // without access token, expiry or refresh token; expired for "invalid_grant"; refused for
  // any other refusal; the client's errors pass through unchanged.
  Tokens exchange(std::string_view code, std::string_view verifier, HTTPClient& http, Date now) const;

  // New tokens for a refresh token; an answer without refresh token keeps the one given.
  // Errors as for exchange.
  Tokens refresh(std::string_view refreshToken, HTTPClient& http, Date now) const;

 private:
  Tokens tokenRequest(std::map<std::string, std::string> fields, HTTPClient& http, Date now,
                      const std::optional<std::string>& previousRefreshToken) const;
  Url endpoint(std::string_view name, std::string_view query = {}) const;

  std::string clientID_;
  std::string redirectURI_;
  std::string authority_;
};

}  // namespace quorvane
