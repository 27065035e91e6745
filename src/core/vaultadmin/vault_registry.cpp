// The vault registry value: its rules, its editing operations and its JSON.
#include "core/vaultadmin/vault_registry.h"

#include <algorithm>
#include <set>

#include "core/common/json.h"
#include "core/common/text_pieces.h"
#include "core/common/unicode_scalars.h"
#include "core/common/unicode_text.h"
#include "core/common/utf8.h"

namespace quorvane {
namespace {

using Case = VaultRegistryError::Case;

// Counted in bytes of UTF-8, not in characters; a path of exactly 4096 bytes still passes.
constexpr size_t kMaximumPathBytes = 4096;

// The folder a path designates, written one way: "a//b/", "./a/b" and "a/./b" all give "a/b",
// while case and the leading "/" still count.
std::string folderKey(std::string_view path) {
  // The split drops the leading "/" as an empty component, so it is put back here. `first` then
  // decides on separators, because the key may already hold that slash: "/a//b/" gives "/a/b", not
  // "//a/b".
  std::string key = path.starts_with('/') ? "/" : "";
  bool first = true;
  for (const std::string_view component : splitKeepingEmpty(path, '/')) {
    if (component.empty() || component == ".") continue;
    if (!first) key += '/';
    key += component;
    first = false;
  }
  return key;
}

}  // namespace

VaultRegistryError::VaultRegistryError(Case errorCase) : Error(caseName(errorCase)), case_(errorCase) {}

const char* VaultRegistryError::caseName(Case errorCase) {
  switch (errorCase) {
    case Case::unsupportedVersion:
      return "unsupportedVersion";
    case Case::invalidRegistry:
      return "invalidRegistry";
    case Case::invalidName:
      return "invalidName";
    case Case::invalidPath:
      return "invalidPath";
    case Case::sharedPath:
      return "sharedPath";
    case Case::unknownVault:
      return "unknownVault";
    case Case::activeVault:
      return "activeVault";
  }
  return "unknown";
}

std::string VaultRegistry::normalizedName(std::string_view name) {
  // A name that is not UTF-8 could never be written to the registry file.
  if (!isValidUTF8(name)) throw VaultRegistryError(Case::invalidName);
  // Trimmed before it is measured, so blanks around a name do not count towards its length, and a
  // name of blanks alone ends up empty and is refused.
  std::string trimmed = trimmingWhitespaceAndNewlines(name);
  // The prefix is shorter than the whole only when the name has more than maximumNameLength
  // graphemes, so an accented letter or an emoji of several bytes counts once.
  if (trimmed.empty() || prefixOfGraphemes(trimmed, maximumNameLength).size() != trimmed.size()) {
    throw VaultRegistryError(Case::invalidName);
  }
  if (containsControlCharacter(trimmed)) throw VaultRegistryError(Case::invalidName);
  return trimmed;
}

// Judges the text alone and never looks at the disk, so the folder need not exist. A relative path
// is accepted.
void VaultRegistry::validatePath(std::string_view path) {
  if (path.empty() || path.size() > kMaximumPathBytes || !isValidUTF8(path) || containsControlCharacter(path)) {
    throw VaultRegistryError(Case::invalidPath);
  }
  // Whole components are compared: "a/../b" is refused, "a..b" passes. folderKey does not resolve
  // "..", so letting it through would allow two spellings of one folder.
  for (const std::string_view component : splitKeepingEmpty(path, '/')) {
    if (component == "..") throw VaultRegistryError(Case::invalidPath);
  }
  if (path.starts_with('~')) throw VaultRegistryError(Case::invalidPath);
}

// The order of the checks decides which error is reported when several rules are broken: version,
// then list and identifiers, then names and paths, then shared folders.
void VaultRegistry::validate(int64_t schemaVersion, const Uuid& active, const std::vector<Entry>& vaults) {
  if (schemaVersion != currentSchemaVersion) throw VaultRegistryError(Case::unsupportedVersion);
  if (vaults.empty() || vaults.size() > maximumVaults) throw VaultRegistryError(Case::invalidRegistry);
  std::set<Uuid> ids;
  for (const Entry& vault : vaults) {
    if (!ids.insert(vault.id).second) throw VaultRegistryError(Case::invalidRegistry);
  }
  if (!ids.contains(active)) throw VaultRegistryError(Case::invalidRegistry);
  for (const Entry& vault : vaults) {
    // A stored name must already be in its normal form: " Work" is refused here rather than
    // quietly trimmed.
    if (normalizedName(vault.name) != vault.name) throw VaultRegistryError(Case::invalidName);
    validatePath(vault.path);
  }
  // "a/b" and "./a//b/" give the same key and collide. Links are not resolved, so two paths that
  // meet through a link count as different.
  std::set<std::string> folders;
  for (const Entry& vault : vaults) {
    if (!folders.insert(folderKey(vault.path)).second) throw VaultRegistryError(Case::sharedPath);
  }
}

// The members are checked, not the parameters, since `vaults` has been moved from by then. A throw
// here means no registry comes into being.
VaultRegistry::VaultRegistry(int64_t schemaVersion, Uuid active, std::vector<Entry> vaults)
    : schemaVersion_(schemaVersion), active_(active), vaults_(std::move(vaults)) {
  validate(schemaVersion_, active_, vaults_);
}

VaultRegistry::VaultRegistry(Entry first) : VaultRegistry(currentSchemaVersion, first.id, {first}) {}

// Ends in the validating constructor, so a file is held to the same rules as a registry built in
// memory.
VaultRegistry VaultRegistry::decode(std::string_view bytes) {
  const json::Value tree = json::parse(bytes);
  const json::Reader reader(tree);
  reader.requireObject();
  const int64_t schemaVersion = reader.member("schemaVersion").int64();
  const Uuid active = reader.member("active").uuid();
  std::vector<Entry> vaults = reader.member("vaults").array([](const json::Reader& vault) {
    vault.requireObject();
    return Entry{vault.member("id").uuid(), vault.member("name").string(), vault.member("path").string(),
                 vault.member("createdAt").date()};
  });
  return VaultRegistry(schemaVersion, active, std::move(vaults));
}

std::string VaultRegistry::encode() const {
  json::Object vaults = json::Object::array();
  for (const Entry& vault : vaults_) {
    json::Object object = json::Object::object();
    object["createdAt"] = json::dateValue(vault.createdAt);
    object["id"] = json::uuidValue(vault.id);
    object["name"] = vault.name;
    object["path"] = vault.path;
    vaults.push_back(std::move(object));
  }
  json::Object root = json::Object::object();
  root["active"] = json::uuidValue(active_);
  root["schemaVersion"] = schemaVersion_;
  root["vaults"] = std::move(vaults);
  return json::write(root, json::Style::prettySorted);
}

// validate refuses an empty list and remove refuses the active entry, so front() has an entry to
// return.
const VaultRegistry::Entry& VaultRegistry::activeEntry() const {
  const auto found = std::find_if(vaults_.begin(), vaults_.end(), [&](const Entry& e) { return e.id == active_; });
  return found != vaults_.end() ? *found : vaults_.front();
}

std::optional<VaultRegistry::Entry> VaultRegistry::entry(const Uuid& id) const {
  const auto found = std::find_if(vaults_.begin(), vaults_.end(), [&](const Entry& e) { return e.id == id; });
  if (found == vaults_.end()) return std::nullopt;
  return *found;
}

// Throws instead of returning end(), so callers can use the result unchecked. Adding or erasing
// entries invalidates it.
std::vector<VaultRegistry::Entry>::iterator VaultRegistry::find(const Uuid& id) {
  const auto found = std::find_if(vaults_.begin(), vaults_.end(), [&](const Entry& e) { return e.id == id; });
  if (found == vaults_.end()) throw VaultRegistryError(Case::unknownVault);
  return found;
}

// The rules are tried on a copy that replaces the list only once it passes, so a duplicate
// identifier, a shared folder or a full registry leaves everything as it was.
VaultRegistry::Entry VaultRegistry::add(const Uuid& id, std::string_view name, std::string path, Date createdAt) {
  Entry added{id, normalizedName(name), std::move(path), createdAt};
  std::vector<Entry> candidate = vaults_;
  candidate.push_back(added);
  validate(schemaVersion_, active_, candidate);
  vaults_ = std::move(candidate);
  return added;
}

void VaultRegistry::rename(const Uuid& id, std::string_view name) {
  const auto found = find(id);
  // A refused name throws before the assignment and the old one stays. Two vaults may bear the
  // same name.
  found->name = normalizedName(name);
}

void VaultRegistry::activate(const Uuid& id) {
  // Called for its throw alone: an unknown identifier must not become the active one.
  find(id);
  active_ = id;
}

void VaultRegistry::remove(const Uuid& id) {
  find(id);
  // Another vault has to be activated first. This also keeps the last entry from being removed,
  // since a sole entry is the active one.
  if (id == active_) throw VaultRegistryError(Case::activeVault);
  std::erase_if(vaults_, [&](const Entry& e) { return e.id == id; });
}

}  // namespace quorvane
