/*
 * Checks how the vault's settings are saved, loaded and merged. A missing file loads as nothing,
 * whereas one that is there but cannot be understood throws, so damage is not mistaken for a new
 * vault.
 */
#include "core/vault/vault_settings.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quorvane {
namespace {

using testing::TempDir;

TEST(VaultSettings, FileBytesAndRoundTrip) {
  TempDir dir;
  VaultSettingsStore store{VaultLayout(dir.path())};
  EXPECT_FALSE(store.loadSettings());
  const VaultSettings settings{2, "01JP9E0Y3W0123456789ABCDEF", Date{1741944413}};
  store.save(settings);
  // The exact bytes matter: sorted keys, a space before each colon and no final newline.
  EXPECT_EQ(testing::readFile(dir / ".quorvane/vault.json"),
            "{\n  \"createdAt\" : \"2025-03-14T09:26:53Z\",\n  \"schemaVersion\" : 2,\n"
            "  \"vaultId\" : \"01JP9E0Y3W0123456789ABCDEF\"\n}");
  EXPECT_EQ(store.loadSettings(), settings);
}

// Dates are stored to the second, so 0.75 s is lost and a reloaded value can differ from the one
// saved.
TEST(VaultSettings, FractionIsDroppedOnWrite) {
  TempDir dir;
  VaultSettingsStore store{VaultLayout(dir.path())};
  store.save(VaultSettings{2, "x", Date{1741944413.75}});
  EXPECT_EQ(store.loadSettings()->createdAt, (Date{1741944413}));
}

// A higher schema version and unknown fields do not stop a load, but saving what was loaded drops
// the unknown fields.
TEST(VaultSettings, ReadingRules) {
  TempDir dir;
  VaultSettingsStore store{VaultLayout(dir.path())};
  testing::writeFile(store.settingsURL(), R"({"createdAt":"2025-03-14T09:26:53Z","schemaVersion":7,"vaultId":"v","extra":1})");
  EXPECT_EQ(store.loadSettings()->schemaVersion, 7);
  store.save(*store.loadSettings());
  EXPECT_EQ(testing::readFile(store.settingsURL()).find("extra"), std::string::npos);

  for (const char* bad : {R"({"createdAt":"2025-03-14T09:26:53Z","schemaVersion":2})",
                          R"({"createdAt":"2025-03-14","schemaVersion":2,"vaultId":"v"})",
                          R"({"createdAt":"2025-03-14T09:26:53Z","schemaVersion":"2","vaultId":"v"})", "not json"}) {
    testing::writeFile(store.settingsURL(), bad);
    EXPECT_THROW(store.loadSettings(), json::DecodingError) << bad;
  }
  std::filesystem::remove(store.settingsURL());
  std::filesystem::create_directory(store.settingsURL());
  EXPECT_THROW(store.loadSettings(), FileSystemError);  // a folder counts as something there
}

// The higher schema version of the two sides wins, 3 here, and the base's 9 plays no part. In both
// calls createdAt is the second argument's: 2, then 1 once the sides are swapped. Two sides with
// different vault IDs are refused, while a base with another ID is not.
TEST(VaultSettings, Merge) {
  const VaultSettings local{2, "same", Date{1}}, remote{3, "same", Date{2}};
  EXPECT_EQ(VaultFilesMerge::mergeSettings(local, remote), (VaultSettings{3, "same", Date{2}}));
  EXPECT_EQ(VaultFilesMerge::mergeSettings(remote, local, VaultSettings{9, "other", Date{5}}),
            (VaultSettings{3, "same", Date{1}}));
  EXPECT_THROW(VaultFilesMerge::mergeSettings(local, VaultSettings{2, "other", Date{1}}), VaultFilesMerge::MergeError);
  EXPECT_STREQ(VaultFilesMerge::MergeError().what(), "differentVaults");
}

}  // namespace
}  // namespace quorvane
