// OneDriveTokenSession: the tokens of one signed-in OneDrive account, held in memory only. It
// hands out a valid access token, refreshes it shortly before it expires, and reports every new
// refresh token to its owner, who alone decides where to keep it. AccessTokenProvider is the
// interface the OneDrive gateway draws its bearer tokens from.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/gateways/onedrive_authorization.h"
#include "core/http/http_client.h"
#include "core/memos/wall_clock.h"

namespace quorvane {

class AccessTokenProvider {
 public:
  virtual ~AccessTokenProvider() = default;
  // A bearer access token; `refreshing` true asks for a new one even when the held one is still
  // valid (the server refused it). Safe to call from several threads at once.
  virtual std::string accessToken(bool refreshing) = 0;
};

class OneDriveTokenSession final : public AccessTokenProvider {
 public:
  // Receives each new refresh token, to persist it (owner-only) for the next session.
  using RotationHandler = std::function<void(const std::string& refreshToken)>;

  // Seconds before expiry at which a held access token is no longer handed out.
  static constexpr double expiryMargin = 60;

  // Starts without tokens, so the first call refreshes. `http` and `clock` must outlive the
  // session.
  OneDriveTokenSession(OneDriveAuthorization authorization, std::string refreshToken, HTTPClient& http,
                       const WallClock& clock, RotationHandler onRotate);

  OneDriveTokenSession(const OneDriveTokenSession&) = delete;
  OneDriveTokenSession& operator=(const OneDriveTokenSession&) = delete;

  // The held access token while it expires more than 60 seconds from now and `refreshing` is
  // false; otherwise one refresh with the newest refresh token, whose result is stored (and a
  // changed refresh token stored, then passed to onRotate) before the new access token is
  // returned. On failure nothing held changes: an expired grant throws
  // SyncError::credentialsRevoked, other errors (AuthorizationError, the client's) pass through.
  // Overlapping calls that find the token too old each send their own refresh. onRotate runs
  // under the session's lock, so owners see rotations in the order they were stored; the lock
  // is recursive, so the callback may read the session.
  std::string accessToken(bool refreshing) override;

  const OneDriveAuthorization& authorization() const { return authorization_; }
  std::optional<OneDriveAuthorization::Tokens> tokens() const;
  std::string refreshToken() const;

 private:
  const OneDriveAuthorization authorization_;
  HTTPClient& http_;
  const WallClock& clock_;
  const RotationHandler onRotate_;

  mutable std::recursive_mutex mutex_;
  std::optional<OneDriveAuthorization::Tokens> tokens_;
  std::string refreshToken_;
};

}  // namespace quorvane
