// The vault registry: its rules, its operations, its file, and a file that cannot be read.
#include "core/vaultadmin/vault_registry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "core/common/json.h"
#include "core/vaultadmin/vault_registry_store.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using testing::TempDir;
using Case = VaultRegistryError::Case;
using Entry = VaultRegistry::Entry;

Uuid uuid(int n) {
  std::array<uint8_t, 16> bytes{};
  bytes[15] = static_cast<uint8_t>(n);
  bytes[0] = 0xAB;
  return Uuid(bytes);
}

const Date kCreated{1741944413};

Entry entry(int n, std::string path, std::string name = "Coffre") { return Entry{uuid(n), name, path, kCreated}; }

// The registry error `body` throws, or nothing.
std::optional<Case> errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const VaultRegistryError& error) {
    return error.errorCase();
  }
  return std::nullopt;
}

std::string times(std::string_view piece, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(VaultRegistry, FileBytesAndRoundTrip) {
  TempDir dir;
  const VaultRegistryStore store(dir / "registry/vaults.json");
  VaultRegistry registry(entry(1, "Vault", "Notes"));
  registry.add(uuid(2), " Travail ", "/srv/vaults/travail", Date{1741944413.75});
  store.save(registry);
  EXPECT_EQ(testing::readFile(dir / "registry/vaults.json"),
            "{\n"
            "  \"active\" : \"AB000000-0000-0000-0000-000000000001\",\n"
            "  \"schemaVersion\" : 1,\n"
            "  \"vaults\" : [\n"
            "    {\n"
            "      \"createdAt\" : \"2025-03-14T09:26:53Z\",\n"
            "      \"id\" : \"AB000000-0000-0000-0000-000000000001\",\n"
            "      \"name\" : \"Notes\",\n"
            "      \"path\" : \"Vault\"\n"
            "    },\n"
            "    {\n"
            "      \"createdAt\" : \"2025-03-14T09:26:53Z\",\n"
            "      \"id\" : \"AB000000-0000-0000-0000-000000000002\",\n"
            "      \"name\" : \"Travail\",\n"
            "      \"path\" : \"/srv/vaults/travail\"\n"
            "    }\n"
            "  ]\n"
            "}");
  const auto loaded = store.load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->vaults().size(), 2u);
  EXPECT_EQ(loaded->vaults()[1].createdAt, kCreated);  // the fraction is not written
  EXPECT_EQ(loaded->activeEntry().name, "Notes");
}

TEST(VaultRegistry, Names) {
  const std::string accented = times("e\u0301", 80);  // 80 characters, 160 scalars
  EXPECT_EQ(VaultRegistry::normalizedName(accented), accented);
  EXPECT_EQ(VaultRegistry::normalizedName("  " + times("x", 80) + "\n "), times("x", 80));
  EXPECT_EQ(VaultRegistry::normalizedName("\u3000Mes  Notes\t"), "Mes  Notes");
  const std::vector<std::string> refused = {
      "",
      "   \n\t",
      times("x", 81),
      accented + "e",
      "\U0001F468\u200D\U0001F469",  // zero-width joiner
      "a\u200Eb",                      // left-to-right mark
      "a\tb",
      "ligne\nligne",
      "a\x7F",
      "\xC3(",
  };
  for (const auto& name : refused) {
    EXPECT_EQ(errorOf([&] { VaultRegistry::normalizedName(name); }), Case::invalidName) << ::testing::PrintToString(name);
  }
}

TEST(VaultRegistry, Paths) {
  const std::vector<std::string> accepted = {
      "/srv/vault", "Vault", "./a/./b", "a//b/", "/~user/v", "a/~b", "...", "a/..b", times("a", 4096),
      VaultRegistryStore::newVaultPath(uuid(3)),
  };
  for (const auto& path : accepted) {
    EXPECT_EQ(errorOf([&] { VaultRegistry::validatePath(path); }), std::nullopt) << path;
  }
  const std::vector<std::string> refused = {
      "", times("a", 4097), "../elsewhere", "a/../b", "a/..", "/srv/../etc", "~", "~/notes", "a\nb", "a\u200Db", "\xFF",
  };
  for (const auto& path : refused) {
    EXPECT_EQ(errorOf([&] { VaultRegistry::validatePath(path); }), Case::invalidPath) << ::testing::PrintToString(path);
  }
}

std::string vaultJson(int n, std::string_view path, std::string_view name = "Coffre") {
  return "{\"id\":\"" + uuid(n).lowerString() + "\",\"name\":\"" + std::string(name) + "\",\"path\":\"" +
         std::string(path) + "\",\"createdAt\":\"2025-03-14T09:26:53Z\"}";
}

std::string registryJson(int schema, int active, const std::vector<std::string>& vaults) {
  std::string list;
  for (const auto& vault : vaults) list += (list.empty() ? "" : ",") + vault;
  return "{\"schemaVersion\":" + std::to_string(schema) + ",\"active\":\"" + uuid(active).upperString() +
         "\",\"vaults\":[" + list + "],\"other\":true}";
}

TEST(VaultRegistry, ValidationOrder) {
  std::vector<std::string> hundredAndOne;
  for (int i = 1; i <= 101; ++i) hundredAndOne.push_back(vaultJson(i, "v" + std::to_string(i)));
  const struct {
    const char* name;
    std::string json;
    std::optional<Case> expected;
  } cases[] = {
      {"valid, unknown keys ignored", registryJson(1, 1, {vaultJson(1, "a"), vaultJson(2, "/a")}), std::nullopt},
      {"version before everything", registryJson(2, 9, {vaultJson(1, "~", " x"), vaultJson(1, "~")}), Case::unsupportedVersion},
      {"no vault", registryJson(1, 1, {}), Case::invalidRegistry},
      {"101 vaults", registryJson(1, 1, hundredAndOne), Case::invalidRegistry},
      {"duplicate id before names", registryJson(1, 1, {vaultJson(1, "a", " x"), vaultJson(1, "b")}), Case::invalidRegistry},
      {"active not listed", registryJson(1, 3, {vaultJson(1, "a"), vaultJson(2, "b")}), Case::invalidRegistry},
      {"name before path", registryJson(1, 1, {vaultJson(1, "~", "x ")}), Case::invalidName},
      {"first vault's path before second's name", registryJson(1, 1, {vaultJson(1, "../a"), vaultJson(2, "b", "")}),
       Case::invalidPath},
      {"names and paths before shared folders", registryJson(1, 1, {vaultJson(1, "a"), vaultJson(2, "a/"), vaultJson(3, "c", "")}),
       Case::invalidName},
      {"shared folder", registryJson(1, 1, {vaultJson(1, "a/b"), vaultJson(2, "./a//b/")}), Case::sharedPath},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf([&] { VaultRegistry::decode(c.json); }), c.expected);
  }
  EXPECT_THROW(VaultRegistry::decode("{\"schemaVersion\":1,\"active\":\"" + uuid(1).lowerString() + "\"}"),
               json::DecodingError);
  EXPECT_THROW(VaultRegistry::decode("[]"), json::DecodingError);
}

TEST(VaultRegistry, AddingVaults) {
  VaultRegistry registry(entry(1, "Vaults/x/Vault"));
  const Entry added = registry.add(uuid(2), "  Deux ", "vaults/x/Vault", kCreated);
  EXPECT_EQ(added, (Entry{uuid(2), "Deux", "vaults/x/Vault", kCreated}));
  EXPECT_EQ(registry.vaults().back(), added);
  EXPECT_EQ(registry.active(), uuid(1));

  const VaultRegistry before = registry;
  EXPECT_EQ(errorOf([&] { registry.add(uuid(3), "Trois", "Vaults/x/./Vault", kCreated); }), Case::sharedPath);
  EXPECT_EQ(errorOf([&] { registry.add(uuid(3), "Trois", "Vaults//x/Vault/", kCreated); }), Case::sharedPath);
  EXPECT_EQ(errorOf([&] { registry.add(uuid(2), "Trois", "elsewhere", kCreated); }), Case::invalidRegistry);
  EXPECT_EQ(errorOf([&] { registry.add(uuid(3), "Trois", "a/../b", kCreated); }), Case::invalidPath);
  EXPECT_EQ(errorOf([&] { registry.add(uuid(3), "\u200B", "c", kCreated); }), Case::invalidName);
  EXPECT_EQ(registry, before);
  EXPECT_EQ(errorOf([&] { registry.add(uuid(3), "Trois", "/Vaults/x/Vault", kCreated); }), std::nullopt);

  VaultRegistry full(entry(1, "v1"));
  for (int i = 2; i <= 100; ++i) full.add(uuid(i), "V", "v" + std::to_string(i), kCreated);
  const VaultRegistry hundred = full;
  EXPECT_EQ(errorOf([&] { full.add(uuid(101), "V", "v101", kCreated); }), Case::invalidRegistry);
  EXPECT_EQ(full, hundred);
}

TEST(VaultRegistry, RenameActivateRemove) {
  VaultRegistry registry(entry(1, "a"));
  registry.add(uuid(2), "B", "b", kCreated);
  registry.add(uuid(3), "C", "c", kCreated);

  EXPECT_EQ(errorOf([&] { registry.rename(uuid(9), "x"); }), Case::unknownVault);
  EXPECT_EQ(errorOf([&] { registry.rename(uuid(2), " \n"); }), Case::invalidName);
  registry.rename(uuid(2), "  Bis  ");
  EXPECT_EQ(registry.entry(uuid(2))->name, "Bis");
  EXPECT_FALSE(registry.entry(uuid(9)));

  EXPECT_EQ(errorOf([&] { registry.activate(uuid(9)); }), Case::unknownVault);
  registry.activate(uuid(3));
  EXPECT_EQ(registry.activeEntry().id, uuid(3));

  EXPECT_EQ(errorOf([&] { registry.remove(uuid(3)); }), Case::activeVault);
  EXPECT_EQ(errorOf([&] { registry.remove(uuid(9)); }), Case::unknownVault);
  registry.remove(uuid(1));
  ASSERT_EQ(registry.vaults().size(), 2u);
  EXPECT_EQ(registry.vaults()[0].id, uuid(2));
  EXPECT_EQ(registry.vaults()[1].id, uuid(3));
}

TEST(VaultRegistry, FirstEntryIsValidated) {
  EXPECT_EQ(errorOf([&] { VaultRegistry(entry(1, "a", " padded")); }), Case::invalidName);
  EXPECT_EQ(errorOf([&] { VaultRegistry(entry(1, "~")); }), Case::invalidPath);
}

TEST(VaultRegistryStore, LoadingFiles) {
  TempDir dir;
  const VaultRegistryStore store(dir / "vaults.json");
  EXPECT_FALSE(store.load());
  const struct {
    std::string bytes;
    Case expected;
  } cases[] = {
      {registryJson(1, 5, {vaultJson(1, "a")}), Case::invalidRegistry},
      {registryJson(2, 1, {vaultJson(1, "a")}), Case::unsupportedVersion},
      {registryJson(1, 1, {vaultJson(1, "a")}) + std::string(1'000'000, ' '), Case::invalidRegistry},
  };
  for (const auto& c : cases) {
    testing::writeFile(dir / "vaults.json", c.bytes);
    EXPECT_EQ(errorOf([&] { store.load(); }), c.expected);
  }
  testing::writeFile(dir / "vaults.json", registryJson(1, 1, {vaultJson(1, "a")}) + std::string(900'000, ' '));
  EXPECT_TRUE(store.load());
  // Under a file no registry can exist.
  EXPECT_FALSE(VaultRegistryStore(dir / "vaults.json/inner.json").load());
}

TEST(VaultRegistryStore, LoadOrCreateStoresTheLegacyVault) {
  TempDir dir;
  const VaultRegistryStore store(dir / "config/vaults.json");
  const VaultRegistry inside = store.loadOrCreate(dir / "config/old/../Vault/", "  Mon coffre ", kCreated, uuid(7));
  EXPECT_EQ(inside.vaults(), (std::vector<Entry>{Entry{uuid(7), "Mon coffre", "Vault", kCreated}}));
  EXPECT_EQ(inside.active(), uuid(7));
  EXPECT_EQ(store.load(), inside);
  EXPECT_EQ(store.root(inside.activeEntry()), dir.path() / "config/Vault");
  // Once the file exists its registry comes back, whatever the arguments.
  EXPECT_EQ(store.loadOrCreate("/elsewhere", "Autre", Date{0}, uuid(8)), inside);

  TempDir other;
  const VaultRegistryStore second(other / "vaults.json");
  const VaultRegistry outside = second.loadOrCreate(dir / "legacy/Vault/", "Ancien", kCreated, uuid(1));
  EXPECT_EQ(outside.activeEntry().path, (dir.path() / "legacy/Vault").string());
  EXPECT_EQ(second.root(outside.activeEntry()), dir.path() / "legacy/Vault");
  EXPECT_EQ(second.relativePath(other.path()), other.path().string());  // the registry's own folder

  EXPECT_EQ(errorOf([&] { VaultRegistryStore(other / "new.json").loadOrCreate(dir / "v", "\u200D", kCreated, uuid(1)); }),
            Case::invalidName);
  EXPECT_FALSE(std::filesystem::exists(other / "new.json"));
}

TEST(VaultRegistryStore, NewVaultPaths) {
  const Uuid id = *Uuid::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
  EXPECT_EQ(VaultRegistryStore::newVaultPath(id), "Vaults/6ba7b810-9dad-11d1-80b4-00c04fd430c8/Vault");
  TempDir dir;
  const VaultRegistryStore store(dir / "vaults.json");
  EXPECT_EQ(store.root(Entry{id, "N", VaultRegistryStore::newVaultPath(id), kCreated}),
            dir.path() / "Vaults/6ba7b810-9dad-11d1-80b4-00c04fd430c8/Vault");
  EXPECT_EQ(store.relativePath(dir / "Vaults/6ba7b810-9dad-11d1-80b4-00c04fd430c8/Vault/"),
            VaultRegistryStore::newVaultPath(id));
}

// The real file system, except that the registry file looks absent or cannot be examined.
class UnreachableRegistry : public FileSystem {
 public:
  int attributesError = 0;
  mutable int remainingAbsences = 0;

  FileAttributes attributes(const fs::path& path) const override {
    if (attributesError != 0) throw FileSystemError("stat", path, attributesError);
    if (remainingAbsences > 0) {
      --remainingAbsences;
      throw FileSystemError("stat", path, ENOENT);
    }
    return FileSystem::attributes(path);
  }
};

TEST(VaultRegistryStore, AnUnreadableRegistryIsNeverReplaced) {
  TempDir dir;
  const auto url = dir / "vaults.json";
  const std::string original = registryJson(1, 1, {vaultJson(1, "a")});
  const auto create = [&](const VaultRegistryStore& store) {
    return store.loadOrCreate(dir / "Vault", "Nouveau", kCreated, uuid(2));
  };

  testing::writeFile(url, "{\"schemaVersion\":1,");  // cut short
  EXPECT_THROW(create(VaultRegistryStore(url)), json::DecodingError);
  EXPECT_EQ(testing::readFile(url), "{\"schemaVersion\":1,");

  testing::writeFile(url, original);
  UnreachableRegistry denied;
  denied.attributesError = EACCES;
  EXPECT_THROW(create(VaultRegistryStore(url, denied)), FileSystemError);
  EXPECT_THROW(VaultRegistryStore(url, denied).load(), FileSystemError);
  EXPECT_EQ(testing::readFile(url), original);

  // A registry written by someone else between the look and the write is read, not replaced.
  UnreachableRegistry late;
  late.remainingAbsences = 1;
  EXPECT_EQ(create(VaultRegistryStore(url, late)).activeEntry().id, uuid(1));
  EXPECT_EQ(testing::readFile(url), original);

  std::filesystem::remove(url);
  std::filesystem::create_symlink(dir / "missing.json", url);  // a dangling link
  EXPECT_THROW(create(VaultRegistryStore(url)), FileSystemError);
  EXPECT_TRUE(std::filesystem::is_symlink(url));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.json"));

  std::filesystem::remove(url);
  std::filesystem::create_directory(url);
  EXPECT_THROW(create(VaultRegistryStore(url)), FileSystemError);

  // No temporary file is left behind by the refused creations.
  size_t hidden = 0;
  for (const auto& item : std::filesystem::directory_iterator(dir.path())) hidden += item.path().filename().string()[0] == '.';
  EXPECT_EQ(hidden, 0u);
}

}  // namespace
}  // namespace quorvane
