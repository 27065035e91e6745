// Whether to trust a server whose certificate the platform does not accept by itself: from the
// platform's evaluation and the user's settings (accepted authorities, pinned public keys), the
// policy trusts, rejects, or asks the user about the authority at the top of the chain. Once a
// key is pinned, only that key is accepted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"

namespace quorvane {

struct CertificateTrustSettings {
  std::vector<std::string> acceptedAuthorities;  // fingerprints
  std::vector<std::string> pinnedPublicKeys;     // hexadecimal

  CertificateTrustSettings() = default;
  // Every entry normalised; order, length and duplicates kept.
  CertificateTrustSettings(const std::vector<std::string>& acceptedAuthorities,
                           const std::vector<std::string>& pinnedPublicKeys);

  bool isPinned() const { return !pinnedPublicKeys.empty(); }

  // Lower-cased, every character but 0-9 and a-f dropped.
  static std::string normalize(std::string_view text);
  // Normalised, upper-cased, in groups of two joined by ":" ("AB:CD:E").
  static std::string display(std::string_view text);

  // Both lists, required when reading; read entries are kept as stored.
  json::Object toJSON() const;
  static CertificateTrustSettings fromJSON(const json::Reader& reader);

  friend bool operator==(const CertificateTrustSettings&, const CertificateTrustSettings&) = default;
};

struct CertificateTrustDecision {
  enum class Kind { askUser, trust, reject };
  Kind kind;
  std::string authorityFingerprint;  // with askUser: normalised

  static CertificateTrustDecision askUser(std::string fingerprint) { return {Kind::askUser, std::move(fingerprint)}; }
  static CertificateTrustDecision trust() { return {Kind::trust, ""}; }
  static CertificateTrustDecision reject() { return {Kind::reject, ""}; }
  friend bool operator==(const CertificateTrustDecision&, const CertificateTrustDecision&) = default;
};

struct CertificateTrustPolicy {
  struct Evaluation {
    bool trustedBySystem = false;
    bool trustedByAcceptedAuthority = false;
    std::vector<std::string> chain;  // fingerprints; the last names the authority
    std::optional<std::string> serverPublicKey;
    friend bool operator==(const Evaluation&, const Evaluation&) = default;
  };

  // Pinned keys first (no key or another key: reject), then system or accepted-authority trust,
  // then an empty chain is rejected and any other asks about its last fingerprint.
  static CertificateTrustDecision decide(const Evaluation& evaluation, const CertificateTrustSettings& settings);
};

}  // namespace quorvane
