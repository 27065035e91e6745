// The remote trash purge and the remote vault erase against a scripted server.
#include <gtest/gtest.h>

#include "core/http/sync_error.h"
#include "scripted_client.h"
#include "sync_fixture.h"

namespace quorvane {
namespace {

using testing::Device;
using testing::ScriptedClient;
using testing::TempDir;

// Drives the purge and the erase through a scripted client and checks the exact requests sent, in
// order. The purge lists the trash folder, deletes the day folders older than the retention and
// notes the date in the state only when it has finished; the erase sends one DELETE for the whole
// vault. The clock is set by hand because both the daily limit and the age of a folder are counted
// from it.
std::string multistatus(const std::vector<std::pair<std::string, bool>>& entries) {
  std::string body = R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:">)";
  for (const auto& [path, folder] : entries) {
    // Folders get a trailing slash and a collection resource type, so the parser has to cope with
    // the slash when it compares paths.
    body += "<d:response><d:href>/remote.php/dav/files/folder" + path + (folder ? "/" : "") +
            "</d:href><d:propstat><d:prop>" +
            (folder ? "<d:resourcetype><d:collection/></d:resourcetype>" : "<d:resourcetype/>") +
            "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
  }
  return body + "</d:multistatus>";
}

class RemoteTrash : public ::testing::Test {
 protected:
  // An empty retention switches the purge off; the root can be varied for the erase test.
  SyncEngine engine(std::optional<double> retention, const std::string& root = "/Shared") {
    SyncEngine::Configuration configuration = device.configuration(root);
    configuration.trashRetention = retention;
    return device.engine(client, configuration);
  }

  TempDir dir;
  Device device{dir.path(), "laptop"};
  ScriptedClient client;
  // Passed by reference into the purge, so the tests can set the last purge date and read the new
  // one without a state store.
  VaultSyncState state = VaultSyncState::fresh("/Shared");
  SyncOutcome outcome;
};

TEST_F(RemoteTrash, PurgeIsDueOnceADay) {
  device.clock().set(dateFromUTC(2026, 3, 10));
  // Without a retention no request goes out and no date is recorded, so a purge is still due once
  // one is configured.
  engine(std::nullopt).purgeRemoteTrashIfDue(state, outcome);
  EXPECT_TRUE(client.log.empty());
  EXPECT_FALSE(state.lastRemoteTrashPurge);

  // One second short of a full day, so nothing is sent yet.
  state.lastRemoteTrashPurge = dateFromUTC(2026, 3, 10).adding(-86'399);
  engine(30 * 86'400.0).purgeRemoteTrashIfDue(state, outcome);
  EXPECT_TRUE(client.log.empty());

  // Exactly one day is enough: the limit itself counts as due.
  state.lastRemoteTrashPurge = dateFromUTC(2026, 3, 10).adding(-86'400);
  engine(30 * 86'400.0).purgeRemoteTrashIfDue(state, outcome);  // no trash yet: 404
  EXPECT_EQ(client.log, std::vector<std::string>{"PROPFIND /Shared/.trash"});
  // An absent trash folder counts as a finished purge, so the server is not asked again until the
  // next day.
  EXPECT_EQ(state.lastRemoteTrashPurge, dateFromUTC(2026, 3, 10));
  EXPECT_TRUE(outcome.purgedTrashDays.empty());
  EXPECT_EQ(outcome.requestCount, 1);
}

TEST_F(RemoteTrash, OnlyOldDayFoldersOfTheTrashAreDeleted) {
  device.clock().set(dateFromUTC(2026, 3, 10));
  // Thirty days before 10 March 2026 is 8 February, so the folder of 7 February is the newest one
  // to go. The other entries each fail one test: not a date, not a folder, too deep, or outside
  // the trash.
  const std::string listing = multistatus({
      {"/Shared/.trash", true},
      {"/Shared/.trash/2026-02-08", true},  // exactly thirty days: kept
      {"/Shared/.trash/2026-02-07", true},
      {"/Shared/.trash/2026-01-15", true},  // gone meanwhile: 404 still counts
      {"/Shared/.trash/notes", true},
      {"/Shared/.trash/2026-01-01", false},
      {"/Shared/.trash/2026-02-07/2026-01-02", true},  // deeper than the trash's own folders
      {"/Shared/memos/2026-01-03", true},
  });
  client.script([&](const std::string& method, const std::string& path, const HTTPRequest&) -> std::optional<HTTPResponse> {
    if (method == "PROPFIND") return HTTPResponse(207, {}, listing);
    if (method == "DELETE") return HTTPResponse(path.ends_with("01-15") ? 404 : 204, {}, "");
    return std::nullopt;
  });
  engine(30 * 86'400.0).purgeRemoteTrashIfDue(state, outcome);
  EXPECT_EQ(client.log, (std::vector<std::string>{"PROPFIND /Shared/.trash", "DELETE /Shared/.trash/2026-02-07",
                                                   "DELETE /Shared/.trash/2026-01-15"}));
  EXPECT_EQ(outcome.purgedTrashDays, (std::vector<std::string>{"2026-02-07", "2026-01-15"}));
  EXPECT_EQ(state.lastRemoteTrashPurge, dateFromUTC(2026, 3, 10));

  // A failed deletion ends the run and records no purge date.
  state.lastRemoteTrashPurge.reset();
  client.script([&](const std::string& method, const std::string&, const HTTPRequest&) -> std::optional<HTTPResponse> {
    if (method == "PROPFIND") return HTTPResponse(207, {}, listing);
    return HTTPResponse(500, {}, "");
  });
  try {
    engine(30 * 86'400.0).purgeRemoteTrashIfDue(state, outcome);
    ADD_FAILURE() << "a 500 must end the run";
  } catch (const SyncError& error) {
    // The first deletion fails and the error names its path; the older folder is not attempted.
    EXPECT_EQ(error, SyncError::unexpectedStatus(500, "purge de /Shared/.trash/2026-02-07"));
  }
  // With no date recorded the purge stays due, so a later run can try again.
  EXPECT_FALSE(state.lastRemoteTrashPurge);
}

TEST_F(RemoteTrash, Erase) {
  // A vault that is already gone counts as erased, so a 404 raises nothing.
  client.script([](const std::string&, const std::string&, const HTTPRequest&) { return std::optional(HTTPResponse(404, {}, "")); });
  engine(std::nullopt).eraseRemoteVault();
  EXPECT_EQ(client.log, std::vector<std::string>{"DELETE /Shared"});
  // 423 means the resource is locked: the vault is still there, so this has to surface as an
  // error.
  client.script([](const std::string&, const std::string&, const HTTPRequest&) { return std::optional(HTTPResponse(423, {}, "")); });
  try {
    engine(std::nullopt).eraseRemoteVault();
    ADD_FAILURE() << "423 must fail";
  } catch (const SyncError& error) {
    EXPECT_EQ(error, SyncError::unexpectedStatus(423, "suppression du coffre distant"));
  }
  client.log.clear();
  // These roots name no folder of their own, and a DELETE would aim at the top of the account's
  // files. The log is cleared first to show that they are rejected before any request is sent.
  for (const char* root : {"", "/", "//"}) EXPECT_THROW(engine(std::nullopt, root).eraseRemoteVault(), SyncError) << root;
  EXPECT_TRUE(client.log.empty());
}

}  // namespace
}  // namespace quorvane
