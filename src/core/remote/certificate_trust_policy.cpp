/*
 * Turns the platform's evaluation of a server certificate and the user's stored settings into
 * trust, rejection or a question to the user. Fingerprints and keys are compared as plain text, so
 * normalize() gives them one common form: the constructor applies it to the settings, and decide()
 * to the key and the fingerprint it handles.
 */
#include "core/remote/certificate_trust_policy.h"

#include <algorithm>

namespace quorvane {

CertificateTrustSettings::CertificateTrustSettings(const std::vector<std::string>& accepted,
                                                   const std::vector<std::string>& pinned) {
  for (const std::string& entry : accepted) acceptedAuthorities.push_back(normalize(entry));
  for (const std::string& entry : pinned) pinnedPublicKeys.push_back(normalize(entry));
}

// "AB:cd 0G" becomes "abcd0". Letters a to f are kept wherever they stand, so a label is not
// stripped as a whole: "SHA256:" leaves "a256" in front of the digits.
std::string CertificateTrustSettings::normalize(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) out += c;
  }
  return out;
}

std::string CertificateTrustSettings::display(std::string_view text) {
  const std::string normal = normalize(text);
  std::string out;
  for (size_t i = 0; i < normal.size(); ++i) {
    // A separator goes before each even index except 0, so the text neither starts nor ends with a
    // colon.
    if (i > 0 && i % 2 == 0) out += ':';
    const char c = normal[i];
    out += (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

json::Object CertificateTrustSettings::toJSON() const {
  json::Object object = json::Object::object();
  object["acceptedAuthorities"] = acceptedAuthorities;
  object["pinnedPublicKeys"] = pinnedPublicKeys;
  return object;
}

CertificateTrustSettings CertificateTrustSettings::fromJSON(const json::Reader& reader) {
  reader.requireObject();
  CertificateTrustSettings settings;
  settings.acceptedAuthorities = reader.member("acceptedAuthorities").array(json::asString);
  settings.pinnedPublicKeys = reader.member("pinnedPublicKeys").array(json::asString);
  return settings;
}

CertificateTrustDecision CertificateTrustPolicy::decide(const Evaluation& evaluation,
                                                        const CertificateTrustSettings& settings) {
  // Pinning is a gate, not a grant: a matching key only lets the evaluation go on to the checks
  // below, which may still reject or ask. This block must stay first, or system trust would let a
  // server with another key through.
  if (settings.isPinned()) {
    if (!evaluation.serverPublicKey) return CertificateTrustDecision::reject();
    const std::string key = CertificateTrustSettings::normalize(*evaluation.serverPublicKey);
    // A key with no hexadecimal digit in it is no key: it must not match an empty pinned entry.
    if (key.empty() || std::find(settings.pinnedPublicKeys.begin(), settings.pinnedPublicKeys.end(), key) ==
        settings.pinnedPublicKeys.end())
      return CertificateTrustDecision::reject();
  }
  if (evaluation.trustedBySystem || evaluation.trustedByAcceptedAuthority) return CertificateTrustDecision::trust();
  // This must precede the question, because back() on an empty vector is undefined.
  if (evaluation.chain.empty()) return CertificateTrustDecision::reject();
  return CertificateTrustDecision::askUser(CertificateTrustSettings::normalize(evaluation.chain.back()));
}

}  // namespace quorvane
