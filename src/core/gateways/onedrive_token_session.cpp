/*
 * Keeps an account's current access token and trades the refresh token for a new one when the held
 * one is too close to expiry or the caller insists. A call checks the held token under the lock,
 * performs the exchange without it, then locks again to store the result.
 */
#include "core/gateways/onedrive_token_session.h"

#include "core/http/sync_error.h"

namespace quorvane {

OneDriveTokenSession::OneDriveTokenSession(OneDriveAuthorization authorization, std::string refreshToken,
                                           HTTPClient& http, const WallClock& clock, RotationHandler onRotate)
    : authorization_(std::move(authorization)),
      http_(http),
      clock_(clock),
      onRotate_(std::move(onRotate)),
      refreshToken_(std::move(refreshToken)) {}

std::optional<OneDriveAuthorization::Tokens> OneDriveTokenSession::tokens() const {
  std::lock_guard lock(mutex_);
  return tokens_;
}

std::string OneDriveTokenSession::refreshToken() const {
  std::lock_guard lock(mutex_);
  return refreshToken_;
}

std::string OneDriveTokenSession::accessToken(bool refreshing) {
  std::string current;
  {
    std::lock_guard lock(mutex_);
    const Date now = clock_.now();
    // With a margin of 60, a token expiring at second 1000 is still handed out at 939 but
    // refreshed at 940, where exactly 60 seconds remain.
    if (!refreshing && tokens_ && tokens_->expiresAt.secondsSince1970 - now.secondsSince1970 > expiryMargin)
      return tokens_->accessToken;
    current = refreshToken_;
  }

  // The lock is not held across the exchange: other callers keep getting a valid token.
  OneDriveAuthorization::Tokens fresh;
  try {
    fresh = authorization_.refresh(current, http_, clock_.now());
  } catch (const OneDriveAuthorization::AuthorizationError& error) {
    if (error.errorCase() == OneDriveAuthorization::AuthorizationError::Case::expired)
      throw SyncError::credentialsRevoked();
    throw;
  }

  std::lock_guard lock(mutex_);
  tokens_ = fresh;
  // The new value is stored before the callback runs, so a callback that reads refreshToken() gets
  // it. If the callback throws, both new tokens stay stored.
  if (fresh.refreshToken != refreshToken_) {
    refreshToken_ = fresh.refreshToken;
    if (onRotate_) onRotate_(refreshToken_);
  }
  return fresh.accessToken;
}

}  // namespace quorvane
