#include "core/agenda/calendar_settings.h"

#include <gtest/gtest.h>

#include "core/http/sync_error.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using testing::TempDir;

CalDAVCollection collection(std::string path, bool writable, std::set<std::string> components = {}) {
  CalDAVCollection result;
  result.path = std::move(path);
  result.isWritable = writable;
  result.components = std::move(components);
  return result;
}

CalendarAccount account() {
  CalendarAccount account;
  account.id = *Uuid::parse("6f1c2a9e-4b3d-4e8f-9a7b-0c1d2e3f4a5b");
  account.label = "Travail";
  account.server = "https://dav.example.org/dav/";
  account.loginName = "anne";
  account.readPaths = {"/cal/work/"};
  account.eventWritePath = "/cal/work/";
  account.discovered = {collection("/cal/work/", true, {"VEVENT"})};
  account.lastSuccessAt = Date{1741944413};
  return account;
}

TEST(CalendarSettings, MissingFileIsEmptyAndCreatesNothing) {
  TempDir dir;
  const CalendarSettingsStore store{VaultLayout(dir.path())};
  EXPECT_EQ(store.settingsURL(), dir / ".quorvane/calendars.json");
  EXPECT_EQ(store.load(), (CalendarSettings{1, {}}));
  EXPECT_FALSE(std::filesystem::exists(dir / ".quorvane"));
  // A folder where the file should be cannot be read either.
  std::filesystem::create_directories(store.settingsURL());
  EXPECT_EQ(store.load(), (CalendarSettings{1, {}}));
}

TEST(CalendarSettings, FileBytesAndRoundTrip) {
  TempDir dir;
  CalendarSettingsStore store{VaultLayout(dir.path())};
  const CalendarSettings settings{1, {account()}};
  store.save(settings);
  EXPECT_EQ(testing::readFile(store.settingsURL()),
            "{\n"
            "  \"accounts\" : [\n"
            "    {\n"
            "      \"discovered\" : [\n"
            "        {\n"
            "          \"components\" : [\n"
            "            \"VEVENT\"\n"
            "          ],\n"
            "          \"isWritable\" : true,\n"
            "          \"path\" : \"/cal/work/\"\n"
            "        }\n"
            "      ],\n"
            "      \"eventWritePath\" : \"/cal/work/\",\n"
            "      \"id\" : \"6F1C2A9E-4B3D-4E8F-9A7B-0C1D2E3F4A5B\",\n"
            "      \"label\" : \"Travail\",\n"
            "      \"lastSuccessAt\" : \"2025-03-14T09:26:53Z\",\n"
            "      \"loginName\" : \"anne\",\n"
            "      \"readPaths\" : [\n"
            "        \"/cal/work/\"\n"
            "      ],\n"
            "      \"server\" : \"https://dav.example.org/dav/\"\n"
            "    }\n"
            "  ],\n"
            "  \"schemaVersion\" : 1\n"
            "}");
  EXPECT_EQ(store.load(), settings);

  CalendarAccount full = account();
  full.taskWritePath = "/cal/tasks/";
  full.lastFailure = "Accès refusé.";
  full.discovered.push_back(collection("/cal/tasks/", false));
  full.discovered.back().displayName = "Tâches";
  full.discovered.back().syncToken = "tok";
  store.save(CalendarSettings{7, {full, account()}});
  EXPECT_EQ(store.load(), (CalendarSettings{7, {full, account()}}));  // the version is not checked
}

TEST(CalendarSettings, ReadingRules) {
  TempDir dir;
  CalendarSettingsStore store{VaultLayout(dir.path())};
  std::filesystem::create_directories(dir / ".quorvane");
  const std::string good =
      R"({"schemaVersion":1,"extra":true,"accounts":[{"id":"6f1c2a9e-4b3d-4e8f-9a7b-0c1d2e3f4a5b","label":"L",)"
      R"("server":"https://h","loginName":"a","readPaths":[],"discovered":[],"eventWritePath":null}]})";
  testing::writeFile(store.settingsURL(), good);
  const auto loaded = store.load();
  ASSERT_EQ(loaded.accounts.size(), 1u);
  EXPECT_EQ(loaded.accounts[0].id, *Uuid::parse("6F1C2A9E-4B3D-4E8F-9A7B-0C1D2E3F4A5B"));
  EXPECT_FALSE(loaded.accounts[0].eventWritePath);

  const std::string account =
      R"({"id":"6F1C2A9E-4B3D-4E8F-9A7B-0C1D2E3F4A5B","label":"L","server":"https://h","loginName":"a",)"
      R"("readPaths":[],"discovered":[])";
  for (const std::string& bad : {
           std::string("not json"),
           std::string(R"({"accounts":[]})"),
           std::string(R"({"schemaVersion":1})"),
           std::string(R"({"schemaVersion":"1","accounts":[]})"),
           R"({"schemaVersion":1,"accounts":[)" + account + R"(,"lastSuccessAt":"2025-03-14"}]})",
           R"({"schemaVersion":1,"accounts":[)" + account + R"(,"readPaths":"/cal/"}]})",
           std::string(R"({"schemaVersion":1,"accounts":[{"id":"x","label":"L","server":"s","loginName":"a",)"
                       R"("readPaths":[],"discovered":[]}]})"),
           std::string(R"({"schemaVersion":1,"accounts":[{"label":"L","server":"s","loginName":"a",)"
                       R"("readPaths":[],"discovered":[]}]})"),
       }) {
    testing::writeFile(store.settingsURL(), bad);
    EXPECT_THROW(store.load(), json::DecodingError) << bad;
  }
}

TEST(CalendarSettings, SaveFailsWhenTheSettingsFolderIsAFile) {
  TempDir dir;
  testing::writeFile(dir / ".quorvane", "x");
  CalendarSettingsStore store{VaultLayout(dir.path())};
  EXPECT_THROW(store.save(CalendarSettings{1, {account()}}), FileSystemError);
  EXPECT_EQ(testing::readFile(dir / ".quorvane"), "x");
}

TEST(CalendarAccount, ReadAndWriteCollections) {
  CalendarAccount a = account();
  a.discovered = {collection("/ro/", false), collection("/any/", true), collection("/todo/", true, {"VTODO"}),
                  collection("/ev/", true, {"VEVENT"})};
  a.readPaths = {"/ev/", "/gone/", "/ro/", "/ev/"};
  std::vector<std::string> paths;
  for (const auto& c : a.readCollections()) paths.push_back(c.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/ro/", "/ev/"}));
  a.readPaths = {"/gone/"};
  EXPECT_TRUE(a.readCollections().empty());

  const auto pathsOf = [](const std::vector<CalDAVCollection>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.path);
    return out;
  };
  EXPECT_EQ(pathsOf(a.writableCollections(CalendarObject::Kind::event)), (std::vector<std::string>{"/any/", "/ev/"}));
  EXPECT_EQ(pathsOf(a.writableCollections(CalendarObject::Kind::task)), (std::vector<std::string>{"/any/", "/todo/"}));

  // The write path must name a collection taking that kind; no other one stands in for it.
  a.eventWritePath = "/todo/";
  a.taskWritePath.reset();
  EXPECT_FALSE(a.writeCollection(CalendarObject::Kind::event));
  EXPECT_FALSE(a.writeCollection(CalendarObject::Kind::task));
  a.eventWritePath = "/ro/";
  EXPECT_FALSE(a.writeCollection(CalendarObject::Kind::event));
  a.eventWritePath = "/ev/";
  a.taskWritePath = "/any/";
  EXPECT_EQ(a.writeCollection(CalendarObject::Kind::event)->path, "/ev/");
  EXPECT_EQ(a.writeCollection(CalendarObject::Kind::task)->path, "/any/");
}

TEST(CalendarAccount, Endpoints) {
  CalendarAccount a = account();
  EXPECT_EQ(a.endpoints().discoveryURL().string(), "https://dav.example.org/dav/");
  EXPECT_EQ(a.endpoints().loginName(), "anne");

  const std::pair<const char*, SyncError::Case> failures[] = {
      {"http://dav.example.org", SyncError::Case::insecureServerURL},
      {"https://anne:hunter2@dav.example.org/", SyncError::Case::invalidServerURL},
      {"https://anne@dav.example.org/", SyncError::Case::invalidServerURL},
      {" https://dav.example.org", SyncError::Case::invalidServerURL},  // read as written, no trimming
      {"dav.example.org", SyncError::Case::invalidServerURL},           // no scheme is added
      {"", SyncError::Case::invalidServerURL},
  };
  for (const auto& [server, expected] : failures) {
    a.server = server;
    try {
      a.endpoints();
      ADD_FAILURE() << server;
    } catch (const SyncError& error) {
      EXPECT_EQ(error.errorCase(), expected) << server;
      EXPECT_EQ(std::string(error.what()).find("hunter2"), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace quorvane
