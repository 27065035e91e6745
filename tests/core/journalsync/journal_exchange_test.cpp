// The exchange of revisions, payloads and assets against a scripted server: what the walk
// records, what a transfer sends and checks, what it costs when nothing changed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "core/http/sync_error.h"
#include "core/sync/sync_planner.h"
#include "journal_sync_fixture.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using testing_journal::jpeg;

const Uuid kID = *Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff");
const Uuid kOther = *Uuid::parse("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
const Date kAt = dateFromUTC(2026, 3, 1, 8, 0, 0);

// The entry a server returns for a folder. It has no ETag.
WebDAVEntry folderEntry(const std::string& path) {
  WebDAVEntry entry;
  entry.path = path;
  entry.isCollection = true;
  return entry;
}

class JournalExchange : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path shared = dir / "Shared";
  LinuxChecksum checksum;
  PlainFolderAccess access;
  // The comma expression creates the shared folder before the gateway is built on it. Members are
  // initialised in the order they are declared, so the folder path, checksum and access must stay
  // above the gateway, and the device below it.
  FolderGateway gateway{(fs::create_directories(dir / "Shared"), shared), checksum, access};
  JournalDevice device{dir.path(), "laptop", gateway};
  // Kept from one exchange() to the next within a test, which is how a second run can know what
  // the first one verified.
  VaultSyncState state = VaultSyncState::fresh("/Shared");
  SyncOutcome outcome;

  ScriptedClient& client() { return device.client(); }
  const JournalEntryStore& store() { return device.store(); }

  // Runs one synchronisation with empty logs and a fresh outcome, so that counts and anomalies
  // concern this run alone. The state is kept on purpose.
  void exchange() {
    client().log.clear();
    client().requests.clear();
    outcome = {};
    device.phase().synchronizeJournalEntries(state, outcome);
  }

  // Finds the first request whose log line matches exactly, relying on the log and the requests
  // having the same indexes. The reference points into the client's own list, so use it before the
  // next exchange() clears that list.
  const HTTPRequest& request(std::string_view line) {
    for (size_t i = 0; i < client().log.size(); ++i)
      if (client().log[i] == line) return client().requests[i];
    throw std::logic_error("no request " + std::string(line));
  }
};

TEST_F(JournalExchange, TheWalkEntersAndRecordsOnlyWhatTheStoreCouldHold) {
  const std::string entries = "/Shared/entries";
  const std::string id = kID.lowerString(), other = kOther.lowerString();
  const std::string digest(64, 'a');
  const std::string revision = id + "." + digest + ".entry";
  struct Case {
    std::string folder;  // listed folder
    std::string path;    // child path
    bool isFolder;
    bool entered;
    std::string recorded;  // revision path or media digest recorded, "" for none
    bool deleted = false;
  };
  // Under the root only "journal", "pages" and ".media" are entered. Identifiers nest below
  // "pages" but go one level deep below "journal", so the same <id>/<other> folder is entered in
  // one and not in the other. A file is recorded when it lies directly in the listed folder, is
  // not marked deleted and has a lower-case name of the right form. Payloads are recorded by their
  // digest alone, revisions by their path under the root.
  const std::vector<Case> cases{
      {entries, entries + "/journal", true, true, ""},
      {entries, entries + "/pages", true, true, ""},
      {entries, entries + "/.media", true, true, ""},
      {entries, entries + "/.purged", true, false, ""},
      {entries, entries + "/..", true, false, ""},
      {entries, entries + "/memos", true, false, ""},
      {entries, entries + "/" + revision, false, false, revision},
      {entries, entries + "/" + revision + ".part", false, false, ""},
      {entries + "/journal", entries + "/journal/" + id, true, true, ""},
      {entries + "/journal", entries + "/journal/" + kID.upperString(), true, false, ""},
      {entries + "/journal", entries + "/journal/not-a-uuid", true, false, ""},
      {entries + "/journal/" + id, entries + "/journal/" + id + "/" + other, true, false, ""},
      {entries + "/journal/" + id, entries + "/journal/" + id + "/" + revision, false, false, "journal/" + id + "/" + revision},
      {entries + "/journal/" + id, entries + "/journal/" + id + "/" + revision, false, false, "", true},
      {entries + "/journal/" + id, entries + "/journal/" + id + "/x/" + revision, false, false, ""},
      {entries + "/journal/" + id, entries + "/journal/" + id + "/..\\" + revision, false, false, ""},
      {entries + "/journal/" + id, entries + "/journal/" + id + "/%2e%2e", true, false, ""},
      {entries + "/journal/" + id, entries + "/journal/" + id + "/\x01" + revision, false, false, ""},
      {entries + "/journal/" + id, entries + "/journal/" + id + "/" + std::string(241, 'a') + ".entry", false, false, ""},
      {entries + "/journal", entries + "/journal/" + id + "\x01", true, false, ""},
      {entries + "/pages", entries + "/pages/" + id, true, true, ""},
      {entries + "/pages/" + id, entries + "/pages/" + id + "/" + other, true, true, ""},
      {entries + "/.media", entries + "/.media/" + digest + ".media", false, false, digest},
      {entries + "/.media", entries + "/.media/" + std::string(64, 'A') + ".media", false, false, ""},
      {entries + "/.media", entries + "/.media/" + std::string(63, 'a') + ".media", false, false, ""},
      {entries + "/.media", entries + "/.media/" + digest, true, false, ""},
  };
  for (const Case& c : cases) {
    JournalSync::EntriesListing found;
    // A folder's listing starts with the folder itself, which must be neither entered again nor
    // recorded.
    WebDAVEntry self = folderEntry(c.folder);
    WebDAVEntry child;
    child.path = c.path;
    child.isCollection = c.isFolder;
    child.etag = "e";
    child.isDeleted = c.deleted;
    const auto enter = JournalSync::visitEntries(entries, c.folder, std::vector{self, child}, found);
    EXPECT_EQ(enter, c.entered ? std::vector<std::string>{c.path} : std::vector<std::string>{}) << c.path;
    // Revisions and payloads go to different maps. Joining the keys of both also catches a child
    // that was recorded twice.
    std::vector<std::string> recorded;
    for (const auto& [key, entry] : found.files) recorded.push_back(key);
    for (const auto& [key, entry] : found.media) recorded.push_back(key);
    EXPECT_EQ(recorded, c.recorded.empty() ? std::vector<std::string>{} : std::vector{c.recorded}) << c.path;
  }
  // Thirteen identifiers below "pages" are entered, a fourteenth is not.
  std::string deep = entries + "/pages";
  for (int i = 0; i < 13; ++i) deep += "/" + id;
  JournalSync::EntriesListing found;
  // Listing the twelfth level offers the thirteenth, which is entered. Listing the thirteenth
  // offers a fourteenth, which is not.
  const std::string parent = deep.substr(0, deep.rfind('/'));
  EXPECT_EQ(JournalSync::visitEntries(entries, parent, std::vector{folderEntry(deep)}, found).size(), 1u);
  EXPECT_TRUE(JournalSync::visitEntries(entries, deep, std::vector{folderEntry(deep + "/" + id)}, found).empty());
  // A folder for which there is no listing gives nothing to enter.
  EXPECT_TRUE(JournalSync::visitEntries(entries, entries, std::nullopt, found).empty());
}

// The walk judges a listed file's path in place; it must take exactly the paths the store's own
// parse takes, whatever the folder it was listed in.
TEST_F(JournalExchange, TheWalkRecordsExactlyTheRevisionPathsTheStoreParses) {
  const std::string entries = "/Shared/entries";
  const std::string id = kID.lowerString(), other = kOther.lowerString();
  const std::string digest(64, 'a');
  const std::string name = id + "." + digest + ".entry";
  std::string deep = "pages";
  // Twelve identifiers. The first row built on this adds the entry's own to make thirteen, the
  // depth the walk still enters, and the next row makes fourteen.
  for (int i = 0; i < 12; ++i) deep += "/" + other;
  // The rows carry no expected result, because the store's own parser gives the answer. They vary
  // the nesting, the letter case, doubled slashes, the length of the digest and the separators in
  // the name.
  const std::vector<std::string> relatives{
      name,
      "journal/" + id + "/" + name,
      "journal/" + other + "/" + name,
      "journal/" + other + "/" + id + "/" + name,
      "journal/" + name,
      "pages/" + id + "/" + name,
      "pages/" + other + "/" + id + "/" + name,
      "pages/" + id + "/" + other + "/" + name,
      "pages/" + name,
      deep + "/" + id + "/" + name,
      deep + "/" + other + "/" + id + "/" + name,
      "Pages/" + id + "/" + name,
      ".media/" + id + "/" + name,
      "pages//" + id + "/" + name,
      "/pages/" + id + "/" + name,
      "pages/" + kID.upperString() + "/" + name,
      "pages/" + id + "/" + kID.upperString() + "." + digest + ".entry",
      "pages/" + id + "/" + id + "." + std::string(64, 'A') + ".entry",
      "pages/" + id + "/" + id + "." + std::string(63, 'a') + ".entry",
      "pages/" + id + "/" + id + "." + std::string(65, 'a') + ".entry",
      "pages/" + id + "/" + id + "." + digest + ".entry.entry",
      "pages/" + id + "/" + id + ".." + digest + ".entry",
      "pages/" + id + "/" + id + "." + digest + ".Entry",
      "pages/" + id + "/" + id + digest + ".entry",
      "pages/" + id + "/.entry",
      "pages/" + id + "/" + id.substr(0, 35) + "." + digest + ".entry",
      "pages/" + id + "/" + id + "x." + digest + ".entry",
      "pages/" + id + "/" + std::string(id).replace(8, 1, "x") + "." + digest + ".entry",
  };
  for (const std::string& relative : relatives) {
    SCOPED_TRACE(relative);
    bool parses = true;
    try {
      (void)JournalEntryFile::fromRelativePath(relative);
    } catch (const JournalEntryError&) {
      parses = false;
    }
    const std::string path = entries + "/" + relative;
    // Taken from the path itself, so the file is a direct child of the listed folder even when the
    // path holds a doubled slash. A refusal then comes from the path's form and not from a
    // mismatch with the folder.
    const std::string folder = path.substr(0, path.rfind('/'));
    WebDAVEntry file;
    file.path = path;
    file.etag = "e";
    JournalSync::EntriesListing found;
    (void)JournalSync::visitEntries(entries, folder, std::vector{folderEntry(folder), file}, found);
    EXPECT_EQ(found.files.contains(relative), parses);
    // The size is checked too, so a file recorded under some other key does not go unnoticed.
    EXPECT_EQ(found.files.size(), parses ? 1u : 0u);
  }
}

TEST_F(JournalExchange, ARevisionIsSentCheckedAndThenCostsNoRequest) {
  const JournalEntryFile file = store().create(kID, "Bonjour", std::nullopt, kAt);
  const std::string remote = "/Shared/entries/" + file.relativePath();
  exchange();
  EXPECT_TRUE(outcome.isClean()) << describe(outcome);
  // The exact order matters: list, create the parent folders from the top down as collectionChain
  // gives them, send, then read the copy back.
  std::vector<std::string> expected{"PROPFIND /Shared/entries"};
  for (const std::string& folder : SyncPlanner::collectionChain(remote)) expected.push_back("MKCOL " + folder);
  expected.insert(expected.end(), {"PUT " + remote, "GET " + remote});
  EXPECT_EQ(client().log, expected);
  // The folder list comes from the planner, so an empty chain would go unnoticed above. Three
  // fixed requests plus at least two folders make five.
  EXPECT_GE(expected.size(), 5u);
  const HTTPRequest& put = request("PUT " + remote);
  // "If-None-Match: *" lets the server store the file only if nothing has that name yet, so an
  // existing copy is not overwritten.
  EXPECT_EQ(put.headers.at("If-None-Match"), "*");
  EXPECT_FALSE(put.headers.contains("If-Match"));
  EXPECT_EQ(put.headers.at("Content-Length"), std::to_string(fs::file_size(store().url(file))));
  // The body points to the store's own file, so the bytes sent are the stored revision itself.
  EXPECT_EQ(put.body.filePath(), store().url(file));
  EXPECT_EQ(outcome.uploadedJournalEntries, 1);
  ASSERT_TRUE(state.journalEntries.contains(file.relativePath()));
  EXPECT_FALSE(state.journalEntries.at(file.relativePath()).empty());
  EXPECT_EQ(device.state().journalEntries, state.journalEntries);  // saved once verified

  // Verified with this ETag and size: nothing but the walk.
  exchange();
  // Compares the number of listings with the number of requests, so the test does not depend on
  // how many folders the walk visits.
  EXPECT_EQ(countOf(client().log, "PROPFIND"), client().log.size());
  EXPECT_EQ(outcome.uploadedJournalEntries + outcome.downloadedJournalEntries, 0);
  // The copy read back for checking must not stay behind in the scratch folder.
  EXPECT_TRUE(fs::is_empty(device.device().scratch()));
}

TEST_F(JournalExchange, ACopyThatDoesNotReadBackIsNotRemembered) {
  const JournalEntryFile file = store().create(kID, "Bonjour", std::nullopt, kAt);
  const std::string remote = "/Shared/entries/" + file.relativePath();
  // Only the read-back is answered by the script. Returning nullopt lets the other requests go on
  // to the shared folder, so the upload itself succeeds.
  client().script([&](const std::string& method, const std::string& path, const HTTPRequest&) -> std::optional<HTTPResponse> {
    if (method == "GET" && path == remote) return HTTPResponse(200, {{"ETag", "\"x\""}}, "not the revision");
    return std::nullopt;
  });
  exchange();
  // Altered bytes are reported as an anomaly and the exchange carries on to its end. The revision
  // is neither counted nor kept in the state, so a later run cannot take it for verified.
  EXPECT_EQ(outcome.anomalies, std::vector{SyncAnomaly::actionFailed("envoi du journal altéré", std::nullopt)});
  EXPECT_FALSE(state.journalEntries.contains(file.relativePath()));
  EXPECT_EQ(outcome.uploadedJournalEntries, 0);

  // A read-back refused outright ends the exchange.
  client().script([&](const std::string& method, const std::string& path, const HTTPRequest&) -> std::optional<HTTPResponse> {
    // Unlike altered bytes, a refused status is thrown as a SyncError and stops the run.
    if (method == "GET" && path == remote) return HTTPResponse(404, {}, "");
    if (method == "PUT") return HTTPResponse(201, {}, "");
    return std::nullopt;
  });
  try {
    exchange();
    FAIL();
  } catch (const SyncError& error) {
    EXPECT_EQ(error, SyncError::unexpectedStatus(404, "vérification du journal"));
  }
}

TEST_F(JournalExchange, ServerCopiesOutsideOneTo48MiBAreNeverFetched) {
  // Sparse files: the listing reports their sizes, nothing is allocated.
  const std::string folder = "entries/journal/" + kID.lowerString();
  fs::create_directories(shared / folder);
  std::map<int64_t, std::string> names;
  char digit = 'a';
  // One size below the range, its upper limit, and one byte beyond it. Only the middle one may
  // cause a GET.
  for (const int64_t size : {int64_t{0}, int64_t{50'331'648}, int64_t{50'331'649}}) {
    // The digit moves on with each size, giving digests of all a, all b and all c, so the three
    // files have distinct names.
    const std::string name = JournalEntryFile::filename(kID, std::string(64, digit++));
    const int fd = ::open((shared / folder / name).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    // Stores the log line a fetch of this file would leave, so the checks below can look it up by
    // size.
    names[size] = "GET /Shared/" + folder + "/" + name;
  }
  client().script([&](const std::string& method, const std::string&, const HTTPRequest&) -> std::optional<HTTPResponse> {
    if (method == "GET") return HTTPResponse(404, {}, "");  // never read 48 MiB
    return std::nullopt;
  });
  exchange();
  EXPECT_EQ(countOf(client().log, names[0]), 0u);
  EXPECT_EQ(countOf(client().log, names[50'331'648]), 1u);
  EXPECT_EQ(countOf(client().log, names[50'331'649]), 0u);
  EXPECT_EQ(countOf(client().log, "PUT"), 0u);
  const auto missing = SyncAnomaly::actionFailed("entrée de journal absente ou altérée", std::nullopt);
  // The two files skipped for their size and the one answered with 404 are reported in the same
  // way, one anomaly each.
  EXPECT_EQ(outcome.anomalies, std::vector(3, missing));
}

TEST_F(JournalExchange, APurgedNameIsDeletedRemotelyAndA404CountsAsDone) {
  const JournalEntryFile file = store().create(kID, "éphémère", std::nullopt, kAt);
  store().create(kOther, "reste", std::nullopt, kAt);
  exchange();
  ASSERT_EQ(outcome.uploadedJournalEntries, 2);
  // Trashing writes another revision of the entry, dated a minute later. It is purged before any
  // exchange has sent it.
  store().moveToTrash(file, kAt.adding(60));
  // The result counts entries and not files: one entry goes, although two of its revisions are
  // purged.
  ASSERT_EQ(store().purgeTrash({}), 1);
  const std::string remote = "/Shared/entries/" + file.relativePath();
  client().script([&](const std::string& method, const std::string& path, const HTTPRequest&) -> std::optional<HTTPResponse> {
    // The server says the file is already gone, which is the state the deletion was meant to
    // reach.
    if (method == "DELETE" && path == remote) return HTTPResponse(404, {}, "");
    return std::nullopt;
  });
  exchange();
  EXPECT_TRUE(outcome.isClean()) << describe(outcome);
  const HTTPRequest& deletion = request("DELETE " + remote);
  // The deletion is unconditional: it does not depend on the ETag seen earlier.
  EXPECT_FALSE(deletion.headers.contains("If-Match"));
  // Listed as removed although the server answered 404, and forgotten by the state as well.
  EXPECT_EQ(outcome.removedRemoteFiles, std::vector{remote});
  EXPECT_FALSE(state.journalEntries.contains(file.relativePath()));
  // The trashing revision is purged too: it was never sent, so it costs no request.
  EXPECT_EQ(countOf(client().log, "DELETE"), 1u);
  EXPECT_EQ(countOf(client().log, "PUT"), 0u);

  client().script([&](const std::string& method, const std::string&, const HTTPRequest&) -> std::optional<HTTPResponse> {
    if (method == "DELETE") return HTTPResponse(500, {}, "");
    return std::nullopt;
  });
  fs::create_directories(shared / "entries" / file.directory());
  // The purged name is on the server again, so another DELETE is due. This time the answer is 500,
  // which ends the exchange instead of counting as done.
  writeFile(shared / "entries" / file.relativePath(), "again");
  EXPECT_THROW(exchange(), SyncError);
}

TEST_F(JournalExchange, ASharedPayloadIsExchangedOnceAndAFailedOneIsTriedForEachRevision) {
  // Both entries hold the same photo bytes, so their payloads have the same digest and share one
  // file.
  const std::string photo = jpeg(3000);
  store().create(kID, "une", photo, kAt);
  store().create(kOther, "deux", photo, kAt);
  exchange();
  EXPECT_TRUE(outcome.isClean()) << describe(outcome);
  EXPECT_EQ(countOf(client().log, "PUT /Shared/entries/.media/"), 1u);
  EXPECT_EQ(countOf(client().log, "GET /Shared/entries/.media/"), 1u);
  EXPECT_EQ(outcome.uploadedJournalEntries, 2);
  // The payload's digest is not computed here, so its request is found by the start of the line.
  // The count above showed there is just one. The pointer leads into the client's list and is used
  // before the next exchange clears it.
  const HTTPRequest* mediaPut = nullptr;
  for (size_t i = 0; i < client().log.size(); ++i)
    if (client().log[i].starts_with("PUT /Shared/entries/.media/")) mediaPut = &client().requests[i];
  ASSERT_NE(mediaPut, nullptr);
  EXPECT_EQ(mediaPut->headers.at("If-None-Match"), "*");

  // A payload the server spoils on every read-back: each revision asks again and reports it.
  VaultSyncState fresh = VaultSyncState::fresh("/Shared");
  // An empty state and an emptied server folder, while the local store still holds both revisions:
  // everything has to be sent again.
  std::swap(state, fresh);
  fs::remove_all(shared / "entries");
  client().script([&](const std::string& method, const std::string& path, const HTTPRequest&) -> std::optional<HTTPResponse> {
    // The bytes begin with the right signature but do not match the digest, so the read-back check
    // fails although the status is 200.
    if (method == "GET" && path.starts_with("/Shared/entries/.media/")) return HTTPResponse(200, {}, "bplist00 spoilt");
    return std::nullopt;
  });
  exchange();
  // Success is remembered for the other revisions, failure is not: each of the two revisions
  // uploads the payload again.
  EXPECT_EQ(countOf(client().log, "PUT /Shared/entries/.media/"), 2u);
  // A revision is not sent while its payload is unconfirmed, so the server does not receive one
  // that names a missing payload.
  EXPECT_EQ(countOf(client().log, "PUT /Shared/entries/journal/"), 0u);
  const auto unavailable = SyncAnomaly::actionFailed("média du journal indisponible", std::nullopt);
  EXPECT_EQ(outcome.anomalies, std::vector(2, unavailable));
  // Payloads are kept in the same map as revisions, under a ".media/" key. None may remain after a
  // failed check, or the payload would look verified.
  EXPECT_TRUE(std::none_of(state.journalEntries.begin(), state.journalEntries.end(),
                           [](const auto& item) { return item.first.starts_with(".media/"); }));
}

TEST_F(JournalExchange, ARevisionOnlyOnTheServerIsFetchedWithItsPayloadFirst) {
  // Another device's revision, its payload and its copy in the shared folder.
  TempDir other;
  // A second store in a vault of its own writes the files, so they have real digests and this
  // device has never seen them.
  JournalEntryStore peer(VaultLayout(other.path()), checksum);
  const JournalEntryFile file = peer.create(kID, "ailleurs", jpeg(2000), kAt);
  fs::create_directories(shared / "entries");
  // Copies the revision and its payload together, hidden .media folder included, because the
  // revision cannot be installed without it.
  fs::copy(other / "entries", shared / "entries", fs::copy_options::recursive);
  exchange();
  EXPECT_TRUE(outcome.isClean()) << describe(outcome);
  EXPECT_EQ(outcome.downloadedJournalEntries, 1);
  // The payload is fetched and installed before the revision that names it is.
  EXPECT_EQ(countOf(client().log, "GET /Shared/entries/.media/"), 1u);
  EXPECT_EQ(countOf(client().log, "GET /Shared/entries/" + file.relativePath()), 1u);
  EXPECT_EQ(countOf(client().log, "PUT"), 0u);
  // Reading a revision with a photo also loads its payload, so this passes only if both files were
  // installed.
  EXPECT_EQ(store().read(file).text, "ailleurs");
}

class OpenAssets : public JournalExchange {
 protected:
  // An entry with a photo, published with its asset under "Médias".
  std::pair<std::string, std::string> publishedAsset() {
    store().create(kID, "Avec photo", jpeg(4000), kAt);
    // Publishing returns a state that maps the path of each asset to its digest. One photo gives
    // one asset, whose pair is handed back.
    const OpenJournalState published = OpenJournal(store()).refreshOpenJournal().state;
    EXPECT_EQ(published.assets.size(), 1u);
    return *published.assets.begin();
  }
};

TEST_F(OpenAssets, ADamagedServerCopyIsReplacedUnderIfMatchByTheGoodLocalOne) {
  const auto [path, digest] = publishedAsset();
  const std::map<std::string, std::string> assets{{path, digest}};
  // The result is true when the assets are confirmed on the server. The last part of this test
  // shows the false case.
  EXPECT_TRUE(device.phase().synchronizeOpenAssets(assets, store(), state, outcome));
  EXPECT_EQ(countOf(client().log, "PUT /Shared/" + path), 1u);
  const HTTPRequest& put = request("PUT /Shared/" + path);
  // The first upload may only create the file. The replacement further down carries If-Match
  // instead.
  EXPECT_EQ(put.headers.at("If-None-Match"), "*");
  // The digest travels with the upload, so the receiving side has the expected value at hand.
  EXPECT_EQ(put.headers.at("OC-Checksum"), "SHA256:" + digest);
  // As the run's next state save would: the stored files take their names before the test
  // touches the folder behind the gateway's back.
  gateway.makeChangesDurable();

  // Spoilt on the server: found by its digest, replaced under the listed ETag, read back.
  writeFile(shared / path, "spoilt");
  // With the remembered ETags gone, the run has to judge the server copy by its content, and so
  // discovers the spoilt bytes.
  state.openJournalAssets.clear();
  client().log.clear();
  client().requests.clear();
  EXPECT_TRUE(device.phase().synchronizeOpenAssets(assets, store(), state, outcome));
  EXPECT_TRUE(outcome.isClean()) << describe(outcome);
  // The file gets its final name at this point, so the digest of the shared copy is taken
  // afterwards.
  gateway.makeChangesDurable();
  EXPECT_EQ(checksum.sha256(shared / path), digest);
  const HTTPRequest& replace = request("PUT /Shared/" + path);
  // If-Match carries the ETag that was listed, so the server refuses the replacement if the copy
  // has changed since. The two conditions exclude each other: one demands an existing file, the
  // other none.
  EXPECT_TRUE(replace.headers.contains("If-Match"));
  EXPECT_FALSE(replace.headers.contains("If-None-Match"));
  EXPECT_TRUE(state.openJournalAssets.contains(path));

  // Known ETag: no request at all but the listing.
  client().log.clear();
  EXPECT_TRUE(device.phase().synchronizeOpenAssets(assets, store(), state, outcome));
  EXPECT_EQ(countOf(client().log, "PROPFIND"), client().log.size());

  // A spoilt copy with no good local one to replace it: reported, not confirmed.
  writeFile(shared / path, "spoilt again");
  state.openJournalAssets.clear();
  // Without the local file there is nothing good to send, and the forgotten ETag forces the spoilt
  // copy to be looked at again.
  fs::remove(device.root() / path);
  outcome = {};
  EXPECT_FALSE(device.phase().synchronizeOpenAssets(assets, store(), state, outcome));
  EXPECT_EQ(outcome.anomalies,
            std::vector{SyncAnomaly::actionFailed("pièce jointe ouverte indisponible ou modifiée", std::nullopt)});
}

TEST_F(OpenAssets, TheListingKeepsOnlyNamesThatCanBeLocalFileNames) {
  // With ".md" this name has 244 bytes and is refused, while the one of 237 letters has 240 and is
  // kept.
  const std::string longName(241, 'n');
  client().script([&](const std::string& method, const std::string& path, const HTTPRequest&) -> std::optional<HTTPResponse> {
    if (method != "PROPFIND") return std::nullopt;
    // Names are judged after percent-decoding: %2e%2e is "..", %2f a slash, %5c a backslash, %01 a
    // control character and %e2%80%8f the invisible right-to-left mark U+200F. Hidden names are
    // dropped too. That leaves two files and one subfolder to enter.
    if (path == "/Shared/Notes")
      return multistatus({{"/Shared/Notes/", true, "n", {}},
                          {"/Shared/Notes/ok.md", false, "1", 10},
                          {"/Shared/Notes/..", true, "2", {}},
                          {"/Shared/Notes/%2e%2e", true, "3", {}},
                          {"/Shared/Notes/%2e%2e%2fescape.md", false, "3", 5},
                          {"/Shared/Notes/a%5cb.md", false, "4", 5},
                          {"/Shared/Notes/ctl%01.md", false, "5", 5},
                          {"/Shared/Notes/bidi%e2%80%8f.md", false, "5", 5},
                          {"/Shared/Notes/.hidden.md", false, "6", 5},
                          {"/Shared/Notes/" + longName + ".md", false, "7", 5},
                          {"/Shared/Notes/" + std::string(237, 'n') + ".md", false, "8", 5},
                          {"/Shared/Notes/Sub", true, "9", {}}});
    // Here the folder names itself without a trailing slash, and with one in the listing above.
    // Neither form may be taken for a child, or the walk would list the folder again.
    if (path == "/Shared/Notes/Sub") return multistatus({{"/Shared/Notes/Sub", true, "9", {}}, {"/Shared/Notes/Sub/x.md", false, "a", 3}});
    return HTTPResponse(404, {}, "");
  });
  const JournalSync::OpenListing listing = device.phase().openJournalListing({"Notes", "Journal"}, outcome);
  std::vector<std::string> paths;
  for (const auto& [path, entry] : listing.files) paths.push_back(path);
  // The files come in byte order of their paths, where upper-case "S" sorts before lower-case "n"
  // and "o". The paths are relative to the shared folder.
  EXPECT_EQ(paths, (std::vector<std::string>{"Notes/Sub/x.md", "Notes/" + std::string(237, 'n') + ".md", "Notes/ok.md"}));
  // "Journal" was answered with 404, so it is noted as a missing root instead of failing the
  // listing.
  EXPECT_EQ(listing.missingRoots, std::set<std::string>{"Journal"});
  // One listing each for Notes, Notes/Sub and Journal. A fourth would mean that a refused folder
  // had been entered.
  EXPECT_EQ(countOf(client().log, "PROPFIND"), 3u);
}

}  // namespace
}  // namespace quorvane
