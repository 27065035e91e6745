// SyncError: the error of every remote-protocol failure (address, status, response, server
// capability, credentials, quota, pairing, cancellation, vault state). It carries no user text
// of its own: the network actions word some cases in French, and lower layers put French
// operation phrases into its payloads.
#pragma once

#include <string>

#include "core/common/error.h"

namespace quorvane {

class SyncError : public Error {
 public:
  enum class Case {
    invalidServerURL,
    insecureServerURL,
    unexpectedStatus,
    malformedResponse,
    unsupportedServer,
    credentialsRevoked,
    quotaExceeded,
    loginTimedOut,
    cancelled,
    vaultChanged,
    unsafeVaultMerge,
  };

  // An address that cannot be used, or a French phrase naming the fault ("adresse contenant
  // des identifiants"). User information in an address is dropped on the way in, so no
  // password is ever kept or described.
  static SyncError invalidServerURL(std::string text);
  // An address whose scheme is not HTTPS; user information is dropped as above.
  static SyncError insecureServerURL(std::string text);
  // A status the operation does not accept; `detail` is a French phrase naming the operation.
  static SyncError unexpectedStatus(int status, std::string detail);
  // A response that cannot be read; the text says in French what was wrong.
  static SyncError malformedResponse(std::string text);
  // The server lacks a method or capability; the text says which.
  static SyncError unsupportedServer(std::string text);
  static SyncError credentialsRevoked();
  static SyncError quotaExceeded();
  static SyncError loginTimedOut();
  static SyncError cancelled();
  static SyncError vaultChanged();
  static SyncError unsafeVaultMerge();

  // The error for a status the caller rejects: 401 and 403 → credentialsRevoked, 507 →
  // quotaExceeded, anything else (a success status too) → unexpectedStatus(status, detail).
  static SyncError from(int status, std::string detail);

  Case errorCase() const { return case_; }
  // The text payload (address, phrase), empty for cases without one.
  const std::string& text() const { return text_; }
  // The payload of unexpectedStatus; 0 and empty otherwise.
  int status() const { return status_; }
  const std::string& detail() const { return text_; }

  friend bool operator==(const SyncError& a, const SyncError& b) {
    return a.case_ == b.case_ && a.text_ == b.text_ && a.status_ == b.status_;
  }

 private:
  SyncError(Case errorCase, std::string text, int status);

  Case case_;
  std::string text_;
  int status_;
};

}  // namespace quorvane
