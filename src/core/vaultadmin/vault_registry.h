// The list of vaults a front end manages: each vault's identifier, display name, folder and date
// of registration, and which vault is active. A value with its own rules: every registry that
// exists has passed them, and an operation that would break one leaves the value unchanged.
// VaultRegistryStore (vault_registry_store.h) keeps it in a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/date.h"
#include "core/common/error.h"
#include "core/common/uuid.h"

namespace quorvane {

// Carries no user text: a front end words each case.
class VaultRegistryError : public Error {
 public:
  enum class Case {
    unsupportedVersion,
    invalidRegistry,
    invalidName,
    invalidPath,
    sharedPath,
    unknownVault,
    activeVault
  };

  explicit VaultRegistryError(Case errorCase);

  Case errorCase() const { return case_; }
  static const char* caseName(Case errorCase);

  friend bool operator==(const VaultRegistryError& a, const VaultRegistryError& b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

class VaultRegistry {
 public:
  static constexpr int64_t currentSchemaVersion = 1;
  static constexpr size_t maximumVaults = 100;
  // User-perceived characters (grapheme clusters), counted after trimming.
  static constexpr size_t maximumNameLength = 80;

  struct Entry {
    Uuid id;
    std::string name;  // normalised (see normalizedName)
    // The vault folder: absolute when it begins with "/", else relative to the folder that holds
    // the registry file.
    std::string path;
    Date createdAt;

    friend bool operator==(const Entry&, const Entry&) = default;
  };

  // A registry of `first` alone, active. The validation errors when `first` breaks a rule (a
  // name that is not normalised, a refused path).
  explicit VaultRegistry(Entry first);

  // The registry file's JSON: reads `schemaVersion`, `active` and `vaults` (other keys ignored),
  // then validates. json::DecodingError for syntax, a missing key or a wrong type; the
  // validation errors for a registry that breaks a rule.
  static VaultRegistry decode(std::string_view bytes);
  // Pretty-printed, sorted keys, "/" unescaped, ISO 8601 dates, upper-case identifiers.
  // json::EncodingError for a date outside the years 0001 to 9999.
  std::string encode() const;

  // The name without white space and line breaks at its ends. invalidName when it is then empty,
  // longer than 80 characters, not UTF-8, or holds a control or format character (Cc, Cf: zero-
  // width joiners and directional marks included). Inner spaces and case are kept.
  static std::string normalizedName(std::string_view name);

  // invalidPath for an empty path or one over 4096 bytes, text that is not UTF-8, a control or
  // format character, a ".." component, or a relative path beginning with "~". Absolute and
  // relative paths are both accepted, "." components too.
  static void validatePath(std::string_view path);

  int64_t schemaVersion() const { return schemaVersion_; }
  const Uuid& active() const { return active_; }
  const std::vector<Entry>& vaults() const { return vaults_; }

  // The first vault whose id is `active`, else the first vault.
  const Entry& activeEntry() const;
  // The first vault with that id, or nothing.
  std::optional<Entry> entry(const Uuid& id) const;

  // Registers a vault after the others and returns it as stored (name normalised); the active
  // vault stays. invalidName; invalidRegistry for a 101st vault or an id already listed;
  // invalidPath; sharedPath when another vault designates the same folder.
  Entry add(const Uuid& id, std::string_view name, std::string path, Date createdAt);
  // unknownVault; invalidName.
  void rename(const Uuid& id, std::string_view name);
  // unknownVault.
  void activate(const Uuid& id);
  // Unregisters the vault; its folder is not touched. unknownVault; activeVault for the active
  // vault (activate another first).
  void remove(const Uuid& id);

  friend bool operator==(const VaultRegistry&, const VaultRegistry&) = default;

 private:
  VaultRegistry(int64_t schemaVersion, Uuid active, std::vector<Entry> vaults);

  // The rules in order, the first broken one thrown: schema version (unsupportedVersion), number
  // of vaults, unique ids and a listed active id (invalidRegistry), each vault's name and path
  // in list order (invalidName, invalidPath), then no two vaults on one folder (sharedPath).
  static void validate(int64_t schemaVersion, const Uuid& active, const std::vector<Entry>& vaults);

  std::vector<Entry>::iterator find(const Uuid& id);

  int64_t schemaVersion_;
  Uuid active_;
  std::vector<Entry> vaults_;
};

}  // namespace quorvane
