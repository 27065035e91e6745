// The calendar network actions through the real executable, against Radicale on 127.0.0.1 over
// HTTPS, with the process's time zone fixed by TZ.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <memory>

#include "core/common/json.h"
#include "support/caldav_servers.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using namespace testing;

const char* const account = "6F1C2A9E-4B3D-4E8F-9A7B-0C1D2E3F4A5B";

std::string event(const std::string& uid, const std::string& lines, const std::string& kind = "VEVENT") {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//FR\r\nBEGIN:" + kind + "\r\nUID:" + uid +
         "\r\nDTSTAMP:20240101T000000Z\r\n" + lines + "END:" + kind + "\r\nEND:VCALENDAR\r\n";
}

// One vault, one storage folder and the environment of the bridge runs.
class Agenda {
 public:
  // The server's address and password are copied: a test may stop the server and go on.
  explicit Agenda(const CalDAVServer* server, std::filesystem::path ca)
      : base_(server ? server->base() : "https://127.0.0.1:9"),
        password_(server ? server->password() : "s3cret pass"),
        ca_(std::move(ca)) {}

  json::Object request(const std::string& action, const std::string& month = "2024-03",
                       std::vector<std::string> paths = {"/anne/work/"}) const {
    json::Object network = json::Object::object();
    network["action"] = action;
    network["server"] = base_;
    network["login"] = "anne";
    network["password"] = password_;
    network["storage"] = storage().string();
    network["account"] = account;
    network["month"] = month;
    network["paths"] = paths;
    return network;
  }

  ProcessResult run(const json::Object& network, const std::string& zone = "Europe/Paris") const {
    json::Object request = json::Object::object();
    request["action"] = "network";
    request["network"] = network;
    const ScopedEnv tz("TZ", zone.c_str());
    const ScopedEnv bundle("CURL_CA_BUNDLE", ca_.c_str());
    return runBridge((folder_ / "vault").string(), json::write(request, json::Style::compactEscaped));
  }

  json::Value ok(const json::Object& network, const std::string& zone = "Europe/Paris") const {
    const auto result = run(network, zone);
    EXPECT_EQ(result.status, 0) << result.err;
    if (result.status != 0) return json::Value::object();
    return json::parse(result.out)["network"];
  }

  std::string fails(const json::Object& network, const std::string& zone = "Europe/Paris") const {
    const auto result = run(network, zone);
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_EQ(result.out, "");
    return result.err;
  }

  std::filesystem::path storage() const { return folder_ / "storage"; }

 private:
  TempDir folder_;
  std::string base_;
  std::string password_;
  std::filesystem::path ca_;
};

TEST(AgendaChecks, RefusalsInOrderWithTheirTexts) {
  const Agenda agenda(nullptr, "/nonexistent");
  const auto with = [&](const std::string& action, const std::map<std::string, json::Object>& changes) {
    json::Object network = agenda.request(action);
    for (const auto& [key, value] : changes) {
      if (value.is_null()) {
        network.erase(key);
      } else {
        network[key] = value;
      }
    }
    return network;
  };
  const json::Object absent;
  const std::string address = "Adresse CalDAV invalide. Saisissez une URL HTTPS sans identifiants.\n";
  const std::string login = "Saisissez l’identifiant CalDAV.\n";
  const std::string missing = "Compte ou mois CalDAV manquant.\n";
  const std::string month = "Mois invalide.\n";
  const std::string storage = "Dossier de données utilisateur invalide.\n";
  const std::string password = "Saisissez un mot de passe d’application.\n";
  struct Case {
    json::Object network;
    std::string error;
  };
  const Case cases[] = {
      {with("calendar-discover", {{"server", "https://anne:hunter2@dav.example.org/"}}), address},
      {with("calendar-discover", {{"server", "anne@dav.example.org"}}), address},
      {with("calendar-refresh", {{"server", "dav.example.org/#top"}}), address},
      {with("calendar-discover", {{"server", "https://a b@dav.example.org"}, {"login", "  "}}), address},
      {with("calendar-discover", {{"login", " \n "}}), login},
      {with("calendar-cache", {{"login", absent}, {"server", "http://dav.example.org"}}), login},
      {with("calendar-discover", {{"server", "http://dav.example.org"}}), "Une adresse HTTPS est requise.\n"},
      {with("calendar-cache", {{"server", "HTTP://dav.example.org"}, {"account", absent}}),
       "Une adresse HTTPS est requise.\n"},
      {with("calendar-cache", {{"account", absent}}), missing},
      {with("calendar-refresh", {{"month", absent}, {"storage", absent}, {"password", absent}}), missing},
      {with("calendar-cache", {{"month", "2024-13"}}), month},
      {with("calendar-cache", {{"month", "2024-2"}}), month},
      {with("calendar-cache", {{"month", "24-02"}}), month},
      {with("calendar-write", {{"month", "2024-02 "}, {"storage", absent}}), month},
      {with("calendar-cache", {{"storage", absent}}), storage},
      {with("calendar-refresh", {{"storage", "relative/folder"}, {"password", " "}}), storage},
      {with("calendar-refresh", {{"password", " \t"}}), password},
      {with("calendar-write", {{"password", absent}}), password},
      {with("calendar-discover", {{"password", ""}, {"account", absent}, {"month", absent}, {"storage", absent}}),
       password},
  };
  for (const auto& c : cases) {
    const std::string error = agenda.fails(c.network);
    EXPECT_EQ(error, c.error) << json::write(c.network, json::Style::compactSorted);
    EXPECT_EQ(error.find("hunter2"), std::string::npos);
  }
  // Neither the cache action nor the month range needs the server or a password; the leading
  // space of a login is kept, and 2024-02 is a month.
  const auto reply = agenda.ok(with("calendar-cache", {{"password", absent}, {"month", "2024-02"}, {"login", " anne "}}));
  EXPECT_EQ(json::write(reply, json::Style::compactEscaped), R"({"occurrences":[]})");
}

// One Radicale for the whole suite; the tests that stop a server start their own.
struct Servers {
  TempDir folder;
  TestCertificates certificates = TestCertificates::make(folder.path());
  RadicaleServer radicale{folder.path() / "radicale", certificates};
};
Servers* servers = nullptr;

class AgendaActions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (caldavServersAvailable()) servers = new Servers();
  }
  static void TearDownTestSuite() {
    delete servers;
    servers = nullptr;
  }
  void SetUp() override {
    if (!servers) GTEST_SKIP() << "radicale is not installed";
    ASSERT_TRUE(servers->radicale.ready());
  }

  // A collection of its own for each test, so that one test's objects never show in another's.
  void makeCalendar(const std::string& path, const std::string& name) {
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<c:mkcalendar xmlns:d=\"DAV:\" "
        "xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:set><d:prop><d:displayname>" +
        name + "</d:displayname></d:prop></d:set></c:mkcalendar>";
    ASSERT_EQ(curlAsSecondClient(servers->radicale, servers->certificates, "MKCALENDAR", path, body), 201);
  }
  void put(const std::string& path, const std::string& body) {
    ASSERT_EQ(curlAsSecondClient(servers->radicale, servers->certificates, "PUT", path, body, nullptr,
                                 {"Content-Type: text/calendar"}),
              201)
        << path;
  }
  std::string get(const std::string& path, int expected = 200) {
    std::string body;
    EXPECT_EQ(curlAsSecondClient(servers->radicale, servers->certificates, "GET", path, "", &body), expected) << path;
    return body;
  }
  Agenda agenda() const { return Agenda(&servers->radicale, servers->certificates.authority); }
};

TEST_F(AgendaActions, DiscoverListsTheCollectionsOnly) {
  const Agenda a = agenda();
  json::Object network = a.request("calendar-discover");
  for (const char* key : {"account", "month", "storage", "paths"}) network.erase(key);
  const auto reply = a.ok(network);
  ASSERT_EQ(reply.size(), 1u) << reply.dump();
  bool found = false;
  for (const auto& collection : reply["collections"]) {
    if (collection["path"] == "/anne/work/") {
      found = true;
      EXPECT_EQ(collection["displayName"], "Travail");
      EXPECT_EQ(collection["isWritable"], true);
    }
  }
  EXPECT_TRUE(found) << reply.dump();

  // A wrong password is worded, and no error ever carries the password.
  network["password"] = "hunter2 wrong";
  const std::string error = a.fails(network);
  EXPECT_EQ(error, "Accès refusé. Vérifiez le compte et son mot de passe d’application.\n");
  network["server"] = "https://127.0.0.1:" + std::to_string(ephemeralPort());
  EXPECT_EQ(a.fails(network).find("hunter2"), std::string::npos);
}

std::vector<std::string> titles(const json::Value& reply) {
  std::vector<std::string> out;
  for (const auto& row : reply["occurrences"]) out.push_back(row["title"].get<std::string>());
  return out;
}

const json::Value* rowTitled(const json::Value& reply, const std::string& title) {
  for (const auto& row : reply["occurrences"]) {
    if (row["title"] == title) return &row;
  }
  return nullptr;
}

TEST(AgendaRefresh, RowsStateFoldersAndTheCacheWithTheServerStopped) {
  if (!caldavServersAvailable()) GTEST_SKIP() << "radicale is not installed";
  TempDir folder;
  const auto certificates = TestCertificates::make(folder.path());
  auto radicale = std::make_unique<RadicaleServer>(folder / "radicale", certificates);
  ASSERT_TRUE(radicale->ready());
  const auto put = [&](const std::string& name, const std::string& body) {
    ASSERT_EQ(curlAsSecondClient(*radicale, certificates, "PUT", "/anne/work/" + name, body, nullptr,
                                 {"Content-Type: text/calendar"}),
              201)
        << name;
  };
  put("timed.ics", event("timed@x", "SUMMARY:Réunion\r\nDTSTART;TZID=America/New_York:20240305T090000\r\n"
                                    "DTEND;TZID=America/New_York:20240305T100000\r\nLOCATION:Salle 2\r\n"
                                    "DESCRIPTION:Ordre du jour\\, budget\r\n"));
  put("allday.ics", event("allday@x", "SUMMARY:Anniversaire\r\nDTSTART;VALUE=DATE:20240305\r\n"
                                      "DTEND;VALUE=DATE:20240306\r\nSTATUS:CANCELLED\r\n"));
  // Weekly at 09:00 in Paris, on both sides of the change to summer time on 31 March.
  put("weekly.ics", event("weekly@x", "SUMMARY:Marché\r\nDTSTART;TZID=Europe/Paris:20240317T090000\r\n"
                                      "DTEND;TZID=Europe/Paris:20240317T100000\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n"));
  put("b.ics", event("b@x", "SUMMARY:Café\r\nDTSTART:20240320T080000Z\r\nDTEND:20240320T083000Z\r\n"));
  put("a.ics", event("a@x", "SUMMARY:Café\r\nDTSTART:20240320T080000Z\r\nDTEND:20240320T083000Z\r\n"));
  put("untitled.ics", event("untitled@x", "DTSTART:20240321T080000Z\r\nDTEND:20240321T083000Z\r\n"));
  put("todo.ics", event("todo@x", "SUMMARY:Sans date\r\nSTATUS:IN-PROCESS\r\n", "VTODO"));
  put("invited.ics", event("invited@x", "SUMMARY:Invitation\r\nDTSTART:20240322T080000Z\r\nDTEND:20240322T090000Z\r\n"
                                        "ORGANIZER:mailto:b@example.org\r\nATTENDEE:mailto:anne@example.org\r\n"));
  put("april.ics", event("april@x", "SUMMARY:Avril\r\nDTSTART:20240410T080000Z\r\nDTEND:20240410T090000Z\r\n"));
  put("zone.ics", event("zone@x", "SUMMARY:Nulle part\r\nDTSTART;TZID=Nowhere/City:20240312T090000\r\n"));

  const Agenda agenda(radicale.get(), certificates.authority);
  const auto result = agenda.run(agenda.request("calendar-refresh"));
  ASSERT_EQ(result.status, 0) << result.err;
  const auto refreshed = json::parse(result.out)["network"];
  EXPECT_EQ(titles(refreshed), (std::vector<std::string>{"Anniversaire", "Réunion", "Marché", "Café", "Café",
                                                          "Sans titre", "Invitation", "Marché", "Marché", "Sans date"}));
  ASSERT_TRUE(refreshed.contains("refreshedAt"));
  EXPECT_TRUE(refreshed.contains("collections"));
  // The unreadable object is reported, and the refresh still counts as clean.
  EXPECT_EQ(refreshed["warning"], true);
  EXPECT_NE(refreshed["message"].get<std::string>().find("Nowhere/City"), std::string::npos) << refreshed["message"];

  const auto& rows = refreshed["occurrences"];
  ASSERT_EQ(rows.size(), 10u) << result.out;
  // The reply as written: keys in the row's order, "/" escaped.
  EXPECT_NE(result.out.find(
                R"({"title":"Réunion","kind":"VEVENT","collection":"\/anne\/work\/","calendarName":"Travail",)"
            R"("path":"\/anne\/work\/timed.ics","uid":"timed@x","etag":)" +
                json::Object(rows[1]["etag"]).dump() +
                R"(,"start":"2024-03-05T14:00:00Z","end":"2024-03-05T15:00:00Z","allDay":false,)"
                R"("details":"Ordre du jour, budget","location":"Salle 2","startInput":"2024-03-05 15:00",)"
                R"("endInput":"2024-03-05 16:00","dueInput":"","editable":true,"recurring":false})"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(rows[0]["allDay"], true);
  EXPECT_EQ(rows[0]["status"], "archived");
  EXPECT_EQ(rows[0]["startInput"], "2024-03-05");
  EXPECT_EQ(rows[0]["endInput"], "2024-03-06");
  // Same start and title: the resource path decides.
  EXPECT_EQ(rows[3]["path"], "/anne/work/a.ics");
  EXPECT_EQ(rows[4]["path"], "/anne/work/b.ics");
  EXPECT_EQ(rows[6]["editable"], false);  // an attendee
  EXPECT_EQ(rows[9]["status"], "active");
  EXPECT_FALSE(rows[9].contains("start"));
  EXPECT_EQ(rows[9]["dueInput"], "");
  // The series keeps 09:00 in Paris across the change: 08:00Z, then 07:00Z.
  std::vector<std::string> starts;
  for (const auto& row : rows) {
    if (row["title"] != "Marché") continue;
    starts.push_back(row["start"].get<std::string>());
    EXPECT_EQ(row["recurring"], true);
    EXPECT_EQ(row["editable"], false);
    EXPECT_EQ(row["startInput"], "2024-03-17 09:00");
  }
  EXPECT_EQ(starts, (std::vector<std::string>{"2024-03-17T08:00:00Z", "2024-03-24T08:00:00Z", "2024-03-31T07:00:00Z"}));

  // One state folder per account and month, the cache file named after the account.
  agenda.ok(agenda.request("calendar-refresh", "2024-04"));
  std::vector<std::filesystem::path> states;
  for (const auto& entry : std::filesystem::directory_iterator(agenda.storage() / "caldav")) states.push_back(entry.path());
  ASSERT_EQ(states.size(), 2u);
  for (const auto& state : states) {
    EXPECT_EQ(state.filename().string().size(), 64u);
    EXPECT_TRUE(std::filesystem::exists(state / ".quorvane/calendar-cache/6f1c2a9e-4b3d-4e8f-9a7b-0c1d2e3f4a5b.json"));
  }

  // The state files hold no password.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(agenda.storage())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(readFile(entry.path()).find("s3cret"), std::string::npos) << entry.path();
  }

  // With the server gone, the cache answers alone, without a password.
  radicale.reset();
  json::Object cached = agenda.request("calendar-cache");
  cached.erase("password");
  const auto fromCache = agenda.ok(cached);
  EXPECT_EQ(fromCache["occurrences"], refreshed["occurrences"]);
  EXPECT_EQ(fromCache["refreshedAt"], refreshed["refreshedAt"]);
  EXPECT_EQ(fromCache.size(), 2u);
  cached.erase("paths");
  EXPECT_EQ(agenda.ok(cached)["occurrences"], json::Value::array());
  // A refresh needs the server, and leaves the cache as it was when it fails.
  EXPECT_FALSE(agenda.fails(agenda.request("calendar-refresh")).empty());
  EXPECT_EQ(agenda.ok(agenda.request("calendar-cache"))["occurrences"], refreshed["occurrences"]);
}

json::Object writeRequest(const Agenda& agenda, const std::string& collection, json::Object calendar) {
  json::Object network = agenda.request("calendar-write", "2025-06", {collection});
  network["calendar"] = std::move(calendar);
  return network;
}

json::Object fromRow(const json::Value& row, const std::string& operation) {
  json::Object calendar = json::Object::object();
  calendar["operation"] = operation;
  calendar["collection"] = row["collection"];
  calendar["kind"] = row["kind"];
  calendar["title"] = row["title"];
  calendar["start"] = row["startInput"];
  calendar["end"] = row["endInput"];
  calendar["path"] = row["path"];
  calendar["uid"] = row["uid"];
  calendar["etag"] = row["etag"];
  return calendar;
}

TEST_F(AgendaActions, WritesCreateEditRemoveAndTheirRefusals) {
  makeCalendar("/anne/writes/", "Écritures");
  const Agenda a = agenda();
  const std::string collection = "/anne/writes/";
  const auto refresh = [&] { return a.ok(a.request("calendar-refresh", "2025-06", {collection})); };
  const auto message = [&](const json::Object& calendar) {
    const auto reply = a.ok(writeRequest(a, collection, calendar));
    EXPECT_EQ(reply.size(), 1u) << reply.dump();
    return reply.value("message", std::string());
  };
  const auto refusal = [&](const json::Object& calendar) { return a.fails(writeRequest(a, collection, calendar)); };

  // Creation: the UID comes from the creation identifier, the path from the UID.
  json::Object create = json::Object::object();
  create["operation"] = "create";
  create["collection"] = collection;
  create["kind"] = "VEVENT";
  create["title"] = "  Dentiste ";
  create["start"] = "2025-06-10 09:00";
  create["end"] = "2025-06-10 10:00";
  create["location"] = "Cabinet";
  create["creationID"] = "A1B2C3D4-0000-4000-8000-000000000001";
  EXPECT_EQ(message(create), "Enregistré sur le serveur.");
  const std::string created = get("/anne/writes/a1b2c3d4-0000-4000-8000-000000000001-quorvane.ics");
  EXPECT_NE(created.find("UID:a1b2c3d4-0000-4000-8000-000000000001@quorvane"), std::string::npos) << created;
  EXPECT_NE(created.find("DTSTART:20250610T070000Z"), std::string::npos) << created;
  EXPECT_NE(created.find("SUMMARY:Dentiste\r\n"), std::string::npos) << created;
  EXPECT_NE(created.find("PRODID:-//Quorvane//Linux Calendar//FR"), std::string::npos) << created;
  // The same creation sent again (its answer lost) is saved, not a conflict, though the stamps
  // differ; a different object at that path is a conflict.
  sleep(1);
  EXPECT_EQ(message(create), "Enregistré sur le serveur.");
  json::Object changed = create;
  changed["title"] = "Dentiste (reporté)";
  EXPECT_EQ(refusal(changed),
            "Le serveur a une autre version. Copiez votre brouillon si nécessaire, puis actualisez l’agenda.\n");

  // An event written by another client, with a TZID and seconds.
  put("/anne/writes/yoga.ics", event("yoga@x", "SUMMARY:Yoga\r\nDTSTART;TZID=Europe/Paris:20250612T093015\r\n"
                                             "DTEND;TZID=Europe/Paris:20250612T103015\r\nLOCATION:Salle\r\n"));
  auto rows = refresh();
  ASSERT_EQ(titles(rows), (std::vector<std::string>{"Dentiste", "Yoga"}));
  const json::Value yoga = *rowTitled(rows, "Yoga");
  EXPECT_EQ(yoga["startInput"], "2025-06-12 09:30");
  EXPECT_EQ(yoga["editable"], true);

  // Nothing changed (the location is still sent): nothing is sent.
  json::Object same = fromRow(yoga, "edit");
  same["location"] = "Salle";
  EXPECT_EQ(message(same), "Aucune modification.");
  // A new title with the dates as shown keeps their zone and seconds; no location removes it.
  json::Object edit = fromRow(yoga, "edit");
  edit["title"] = "Yoga doux";
  EXPECT_EQ(message(edit), "Enregistré sur le serveur.");
  const std::string edited = get("/anne/writes/yoga.ics");
  EXPECT_NE(edited.find("DTSTART;TZID=Europe/Paris:20250612T093015"), std::string::npos) << edited;
  EXPECT_NE(edited.find("DTEND;TZID=Europe/Paris:20250612T103015"), std::string::npos) << edited;
  EXPECT_NE(edited.find("SUMMARY:Yoga doux"), std::string::npos) << edited;
  EXPECT_EQ(edited.find("LOCATION"), std::string::npos) << edited;
  // The cache still holds the old version: the server refuses its ETag.
  EXPECT_EQ(refusal(edit),
            "Le serveur a une autre version. Copiez votre brouillon si nécessaire, puis actualisez l’agenda.\n");
  // An ETag the cache does not hold is refused before anything is sent.
  const std::string stale =
      "Actualisez cet objet. La modification requiert une version connue, sans récurrence ni participant.\n";
  json::Object unknown = edit;
  unknown["etag"] = "not-the-cached-one";
  EXPECT_EQ(refusal(unknown), stale);
  // A new start time is written in UTC.
  rows = refresh();
  json::Object moved = fromRow(*rowTitled(rows, "Yoga doux"), "edit");
  moved["start"] = "2025-06-12 11:00";
  moved["end"] = "2025-06-12 12:00";
  EXPECT_EQ(message(moved), "Enregistré sur le serveur.");
  EXPECT_NE(get("/anne/writes/yoga.ics").find("DTSTART:20250612T090000Z"), std::string::npos);

  // The object deleted on the server meanwhile.
  rows = refresh();
  const json::Value yogaNow = *rowTitled(rows, "Yoga doux");
  ASSERT_EQ(curlAsSecondClient(servers->radicale, servers->certificates, "DELETE", "/anne/writes/yoga.ics"), 200);
  json::Object gone = fromRow(yogaNow, "edit");
  gone["title"] = "Yoga du soir";
  EXPECT_EQ(refusal(gone), "Cet objet a été supprimé sur le serveur. Actualisez l’agenda.\n");

  // Removal of the created event.
  json::Object remove = fromRow(*rowTitled(rows, "Dentiste"), "remove");
  EXPECT_EQ(message(remove), "Supprimé du calendrier.");
  get("/anne/writes/a1b2c3d4-0000-4000-8000-000000000001-quorvane.ics", 404);

  // Series and invitations are not edited here.
  put("/anne/writes/series.ics", event("series@x", "SUMMARY:Série\r\nDTSTART:20250602T080000Z\r\n"
                                                 "DTEND:20250602T090000Z\r\nRRULE:FREQ=WEEKLY;COUNT=2\r\n"));
  put("/anne/writes/invited.ics", event("invited@x", "SUMMARY:Invité\r\nDTSTART:20250603T080000Z\r\n"
                                                   "DTEND:20250603T090000Z\r\nATTENDEE:mailto:b@example.org\r\n"));
  rows = refresh();
  for (const char* title : {"Série", "Invité"}) {
    const json::Value row = *rowTitled(rows, title);
    EXPECT_EQ(row["editable"], false) << title;
    json::Object attempt = fromRow(row, "edit");
    attempt["title"] = "Autre";
    EXPECT_EQ(refusal(attempt), stale) << title;
    EXPECT_EQ(refusal(fromRow(row, "remove")), stale) << title;
  }
  json::Object unknownOperation = fromRow(*rowTitled(rows, "Série"), "archive");
  EXPECT_EQ(refusal(unknownOperation), stale);

  // Refusals of the fields, each with its text.
  const auto creating = [&](std::map<std::string, std::string> fields) {
    json::Object calendar = create;
    calendar["creationID"] = "A1B2C3D4-0000-4000-8000-000000000009";
    for (const auto& [key, value] : fields) calendar[key] = value;
    return calendar;
  };
  const std::string format = "Utilisez AAAA-MM-JJ ou AAAA-MM-JJ HH:MM.\n";
  const std::string order = "La fin doit suivre le début et utiliser le même format.\n";
  const std::pair<json::Object, std::string> refusals[] = {
      {creating({{"kind", "vevent"}}), "Cette collection ne permet pas cette écriture.\n"},
      {creating({{"collection", "/anne/elsewhere/"}}), "Cette collection ne permet pas cette écriture.\n"},
      {creating({{"title", " \n"}}), "Saisissez un titre.\n"},
      {creating({{"start", "2025-6-10"}}), format},
      {creating({{"start", "2025-06-10T10:00"}}), format},
      {creating({{"start", ""}, {"end", ""}}), "Saisissez la date de début.\n"},
      {creating({{"start", "2025-06-10"}, {"end", "2025-06-10 14:00"}}), order},
      {creating({{"start", "2025-06-10 10:00"}, {"end", "2025-06-10 10:00"}}), order},
      {creating({{"operation", "edit"}}), stale},
  };
  for (const auto& [calendar, text] : refusals) EXPECT_EQ(refusal(calendar), text) << calendar.dump();
  // A to-do needs no date; an all-day event ends on a later day.
  EXPECT_EQ(message(creating({{"kind", "VTODO"}, {"start", ""}, {"end", ""}, {"status", "done"}})),
            "Enregistré sur le serveur.");
  json::Object allDay = creating({{"start", "2025-06-20"}, {"end", "2025-06-21"}});
  allDay["creationID"] = "A1B2C3D4-0000-4000-8000-00000000000A";
  EXPECT_EQ(message(allDay), "Enregistré sur le serveur.");
  int tasks = 0, allDays = 0;
  const auto last = refresh();
  for (const auto& row : last["occurrences"]) {
    if (row["kind"] == "VTODO") {
      ++tasks;
      EXPECT_EQ(row["status"], "done");
      EXPECT_FALSE(row.contains("start"));
    }
    if (row["allDay"] == true) {
      ++allDays;
      EXPECT_EQ(row["startInput"], "2025-06-20");
      EXPECT_EQ(row["endInput"], "2025-06-21");
    }
  }
  EXPECT_EQ(tasks, 1);
  EXPECT_EQ(allDays, 1) << last.dump();
}

TEST_F(AgendaActions, TheMonthFollowsTheProcessTimeZone) {
  makeCalendar("/anne/zones/", "Fuseaux");
  put("/anne/zones/late.ics", event("late@x", "SUMMARY:Tard\r\nDTSTART:20240229T233000Z\r\nDTEND:20240301T003000Z\r\n"));
  put("/anne/zones/day.ics", event("day@x", "SUMMARY:Jour\r\nDTSTART;VALUE=DATE:20240301\r\nDTEND;VALUE=DATE:20240302\r\n"));
  put("/anne/zones/end.ics", event("end@x", "SUMMARY:Fin\r\nDTSTART:20240331T230000Z\r\nDTEND:20240331T233000Z\r\n"));
  struct Row {
    std::string title, start, startInput;
  };
  const std::pair<const char*, std::vector<Row>> cases[] = {
      {"Europe/Paris", {{"Tard", "2024-02-29T23:30:00Z", "2024-03-01 00:30"}, {"Jour", "2024-03-01T11:00:00Z", "2024-03-01"}}},
      {"America/New_York",
       {{"Jour", "2024-03-01T17:00:00Z", "2024-03-01"}, {"Fin", "2024-03-31T23:00:00Z", "2024-03-31 19:00"}}},
      {"Pacific/Kiritimati",
       {{"Jour", "2024-02-29T22:00:00Z", "2024-03-01"}, {"Tard", "2024-02-29T23:30:00Z", "2024-03-01 13:30"}}},
  };
  for (const auto& [zone, expected] : cases) {
    // A state folder of its own: the folder of a month does not depend on the zone, and its
    // cache, once filled, is brought up to date by changes only.
    const Agenda a = agenda();
    const auto reply = a.ok(a.request("calendar-refresh", "2024-03", {"/anne/zones/"}), zone);
    std::vector<std::string> got, want;
    for (const auto& row : reply["occurrences"]) {
      got.push_back(row["title"].get<std::string>() + " " + row["start"].get<std::string>() + " " +
                    row["startInput"].get<std::string>());
    }
    for (const auto& row : expected) want.push_back(row.title + " " + row.start + " " + row.startInput);
    EXPECT_EQ(got, want) << zone;
  }
}

}  // namespace
}  // namespace quorvane
