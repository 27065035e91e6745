// The agenda's rules that a real server will not show on demand, with a scripted transport: a
// refresh with anomalies, a repeated creation whose answer was lost, a resource holding several
// objects, and the state folder's name.
#include "bridge/agenda.h"

#include <gtest/gtest.h>

#include <functional>

#include "bridge/linux_checksum.h"
#include "bridge/network_bridge.h"
#include "core/calendar/icalendar.h"
#include "core/common/error.h"
#include "core/http/sync_error.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Stands in for the network: a request is recorded before it is answered, so a test can count and
// read requests even when respond throws. respond must be set before the first send, because
// calling an empty std::function throws std::bad_function_call.
class ScriptedClient : public HTTPClient {
 public:
  std::function<HTTPResponse(const HTTPRequest&)> respond;
  std::vector<HTTPRequest> sent;
  HTTPResponse send(const HTTPRequest& request) override {
    sent.push_back(request);
    return respond(request);
  }
  // The destination path is ignored and no file is written; a download is recorded and answered
  // like any other request.
  HTTPResponse download(const HTTPRequest& request, const std::filesystem::path&) override { return send(request); }
};

// The parameters put the body before the headers, since few answers need headers, while
// HTTPResponse itself is filled in the order status, headers, body.
HTTPResponse answer(int status, std::string body = "", HTTPHeaders headers = {}) {
  return {status, std::move(headers), std::move(body)};
}

// objects must hold whole components, each ending in CRLF, because END:VCALENDAR is appended with
// no separator.
std::string document(const std::string& objects) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//FR\r\n" + objects + "END:VCALENDAR\r\n";
}
// Each entry of lines must end with CRLF as well, or END:VEVENT would run into the last property.
// DTSTAMP is fixed so that the same arguments give the same bytes.
std::string vevent(const std::string& uid, const std::string& lines) {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20250101T000000Z\r\n" + lines + "END:VEVENT\r\n";
}

// Only "&" and "<" need escaping in element text, so the result must not be used inside an
// attribute, where a quote would end the value.
std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : std::string(1, c);
  return out;
}

// The discovery of one collection /cal/w/ holding events, then the listing of its events.
HTTPResponse server(const HTTPRequest& request, const std::function<HTTPResponse()>& listing) {
  const std::string& body = request.body.bytes();
  if (request.method == HTTPRequest::Method::propfind && body.find("current-user-principal") != std::string::npos) {
    return answer(207, "<multistatus><response><propstat><prop><current-user-principal><href>/p/anne/</href>"
                       "</current-user-principal></prop></propstat></response></multistatus>");
  }
  if (request.method == HTTPRequest::Method::propfind && body.find("calendar-home-set") != std::string::npos) {
    return answer(207, "<multistatus><response><propstat><prop><calendar-home-set><href>/cal/</href>"
                       "</calendar-home-set></prop></propstat></response></multistatus>");
  }
  // This branch takes whatever PROPFIND is left, so it has to stay below the two narrower ones.
  // Requests with another method fall through to listing, which lets a test script the reports
  // while discovery keeps working.
  if (request.method == HTTPRequest::Method::propfind) {
    return answer(207, "<multistatus><response><href>/cal/w/</href><propstat><prop><displayname>Travail</displayname>"
                       "<resourcetype><calendar/></resourcetype><supported-calendar-component-set>"
                       "<comp name=\"VEVENT\"/></supported-calendar-component-set></prop>"
                       "<status>HTTP/1.1 200 OK</status></propstat></response></multistatus>");
  }
  return listing();
}

// Builds one response per pair of href and calendar text. The ETag is derived from the href:
// /cal/w/a.ics gets "e-/cal/w/a.ics", quotes included. The href is inserted as it stands, so it
// must already be valid XML text.
std::string objectsBody(const std::vector<std::pair<std::string, std::string>>& objects) {
  std::string body = "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">";
  for (const auto& [href, data] : objects) {
    body += "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getetag>\"e-" + href +
            "\"</d:getetag><c:calendar-data>" + xmlEscaped(data) +
            "</c:calendar-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
  }
  return body + "</d:multistatus>";
}

class AgendaRules : public ::testing::Test {
 protected:
  // Makes a new LinuxAgenda for each call, so what one refresh leaves to the next goes through
  // bridge_ and the storage folder under dir_, not through the agenda object. The request differs
  // between calls only in its action.
  json::Object refreshReply(const std::string& action = "calendar-refresh") {
    NetworkRequest request;
    request.action = action;
    request.server = "https://dav.example.org/dav/";
    request.login = "anne";
    request.password = "pw";
    request.storage = (dir_ / "storage").string();
    request.account = *Uuid::parse("6F1C2A9E-4B3D-4E8F-9A7B-0C1D2E3F4A5B");
    request.month = "2025-01";
    request.paths = std::vector<std::string>{"/cal/w/"};
    return LinuxAgenda(bridge_, "-//Test//FR", &client_).handle(request).encode();
  }

  ScopedEnv tz_{"TZ", "Europe/Paris"};
  // dir_ must stay above bridge_: members are built in declaration order, and the vault path of
  // the bridge is taken from dir_.
  TempDir dir_;
  NetworkBridge bridge_{dir_ / "vault", "device"};
  ScriptedClient client_;
};

TEST_F(AgendaRules, ARefreshWithAnomaliesKeepsThePreviousTimeAndReportsItsFindings) {
  const std::string good = document(vevent("a", "SUMMARY:Bon\r\nDTSTART:20250110T090000Z\r\n"));
  // Nowhere/City is no known time zone and the document brings no VTIMEZONE for it, so this start
  // time cannot be placed. The object must be reported rather than read in some other zone.
  const std::string zoneless = document(vevent("z", "SUMMARY:Sans zone\r\nDTSTART;TZID=Nowhere/City:20250111T090000\r\n"));
  // An iCalendar date is written 20250112, without hyphens, so this start is unreadable for
  // another reason than the one above.
  const std::string date = document(vevent("d", "SUMMARY:Date\r\nDTSTART:2025-01-12\r\n"));
  client_.respond = [&](const HTTPRequest& request) {
    return server(request, [&] {
      return answer(207, objectsBody({{"/cal/w/a.ics", good}, {"/cal/w/z.ics", zoneless}, {"/cal/w/d.ics", date}}));
    });
  };
  const auto first = refreshReply();
  ASSERT_TRUE(first.contains("refreshedAt"));
  ASSERT_EQ(first["occurrences"].size(), 1u);
  EXPECT_EQ(first["warning"], true);  // unreadable objects are findings, but the refresh is clean
  const std::string reasons = first["message"].get<std::string>();
  // One line break means two lines: one reason for z.ics and one for d.ics. The readable a.ics
  // adds none.
  EXPECT_EQ(std::count(reasons.begin(), reasons.end(), '\n'), 1) << reasons;

  sleep(1);  // a later clean refresh would show a later time
  // Discovery still succeeds and only the listing answers 500, so the failure belongs to the one
  // collection, not to the refresh as a whole.
  client_.respond = [&](const HTTPRequest& request) { return server(request, [] { return answer(500); }); };
  // "calendar-write" without a write refreshes.
  const auto second = refreshReply("calendar-write");
  EXPECT_EQ(second["refreshedAt"], first["refreshedAt"]);
  EXPECT_EQ(second["warning"], true);
  EXPECT_EQ(second["occurrences"], first["occurrences"]);  // the collection keeps its cached copy
  const std::string message = second["message"].get<std::string>();
  // rfind with position 0 can match only at the start of the text, so this checks a prefix.
  EXPECT_EQ(message.rfind("Travail : ", 0), 0u) << message;
  EXPECT_NE(message.find("500"), std::string::npos) << message;
  // What follows the first line break must equal the two reasons of the first refresh. They are
  // given again although the server sent no objects this time, because they belong to the cached
  // copy that is still shown.
  EXPECT_EQ(message.substr(message.find('\n') + 1), reasons);  // anomalies first, then the reasons

  // The saved cache kept the previous time as well.
  client_.respond = [](const HTTPRequest&) -> HTTPResponse { throw BridgeError("no request expected"); };
  const auto cached = refreshReply("calendar-cache");
  EXPECT_EQ(cached["refreshedAt"], first["refreshedAt"]);
  // The refresh time and one other member fill the reply, so the warning and the message of a
  // refresh cannot both be in it.
  EXPECT_EQ(cached.size(), 2u);
}

TEST_F(AgendaRules, StateFolderName) {
  NetworkRequest request;
  request.storage = "/srv/state";
  std::filesystem::create_directories(dir_ / "real");
  // The bridge is opened through a link, while the expected key below uses the canonical path: one
  // vault reached by two paths must share one state folder.
  std::filesystem::create_directory_symlink(dir_ / "real", dir_ / "link");
  const NetworkBridge linked(dir_ / "link", "device");
  // The space in " anne" is deliberate: the parts enter the key untrimmed, so a changed login text
  // gives another folder.
  const auto folder = linked.stateDirectory(request, "caldav", {"https://h/dav/", " anne", "ID", "2025-01"});
  // The JSON text of the array as the writer's default style writes it: every "/" escaped.
  const std::string key =
      "[\"" + std::filesystem::canonical(dir_ / "real").string() + "\",\"https://h/dav/\",\" anne\",\"ID\",\"2025-01\"]";
  std::string escapedKey;
  for (char c : key) escapedKey += c == '/' ? std::string("\\/") : std::string(1, c);
  EXPECT_EQ(folder.parent_path(), std::filesystem::path("/srv/state/caldav"));
  EXPECT_EQ(folder.filename().string(), LinuxChecksum().sha256(std::string_view(escapedKey)));
  // Absent, empty and relative storage paths are all refused with the same message.
  for (const std::optional<std::string>& storage : {std::optional<std::string>(), std::optional<std::string>(""),
                                                    std::optional<std::string>("srv/state")}) {
    request.storage = storage;
    try {
      linked.stateDirectory(request, "caldav", {});
      ADD_FAILURE();
    } catch (const BridgeError& error) {
      EXPECT_EQ(error.reason(), "Dossier de données utilisateur invalide.");
    }
  }
}

// A fresh set of everything a write needs, with no cached objects and no recorded requests. The
// order of members matters: bridge is built from dir, and feed is given client, so both must come
// after what they use.
struct WriteFixture {
  ScopedEnv tz{"TZ", "Europe/Paris"};
  TempDir dir;
  NetworkBridge bridge{dir / "vault", "device"};
  ScriptedClient client;
  CalendarFeed feed{client, CalDAVCredentials{CalDAVEndpoints("https://dav.example.org", "anne"), "pw"}, "test"};
  CalendarFeed::Outcome outcome;
  CalDAVCollection collection{"/cal/w/", "Travail", std::nullopt, {}, true, std::nullopt, std::nullopt};
  CalendarCache cache;

  // Folds both results into one string, the message of a successful write or the reason of a
  // BridgeError, so tests can compare them alike. Other exceptions pass through; the test of
  // malformed ETags relies on a SyncError doing so.
  std::string write(const CalendarWrite& write) {
    try {
      return *LinuxAgenda(bridge, "-//Quorvane//Linux Calendar//FR").write(write, feed, {collection}, cache, outcome).message;
    } catch (const BridgeError& error) {
      return error.reason();
    }
  }
};

// The times are wall-clock times in the fixture's zone: 09:00 in Paris in January is 08:00 UTC.
// The fixed creationID gives each attempt the same resource name, and that is how a repeated
// creation meets the object of the earlier one.
CalendarWrite creation(const std::string& title) {
  CalendarWrite write;
  write.operation = "create";
  write.collection = "/cal/w/";
  write.kind = "VEVENT";
  write.title = title;
  write.start = "2025-01-10 09:00";
  write.end = "2025-01-10 10:00";
  write.creationID = *Uuid::parse("A1B2C3D4-0000-4000-8000-000000000001");
  return write;
}

// What a server keeps of a document: its own order of properties and stamps of another attempt.
std::string asStoredElsewhere(const std::string& sent, const std::string& summary = "") {
  // The result means the same as what was sent but differs in bytes: property order, the three
  // stamps and PRODID all change. A comparison must look past these. A non-empty summary adds a
  // difference that does count.
  ICalendarComponent root = ICalendar::parse(sent);
  for (auto& child : root.children) {
    std::reverse(child.properties.begin(), child.properties.end());
    for (const char* stamp : {"DTSTAMP", "CREATED", "LAST-MODIFIED"}) {
      child.set(stamp, ICalendarProperty{stamp, {}, "20200101T000000Z"});
    }
    if (!summary.empty()) child.setText("SUMMARY", summary);
  }
  root.set("PRODID", ICalendarProperty{"PRODID", {}, "-//Server//EN"});
  return ICalendar::render(root);
}

TEST(AgendaWrite, ARepeatedCreationMeetingItsOwnObjectIsSaved) {
  const std::string conflict =
      "Le serveur a une autre version. Copiez votre brouillon si nécessaire, puis actualisez l’agenda.";
  struct Case {
    const char* name;
    std::function<HTTPResponse(const std::string& sent)> copy;
    std::string expected;
  };
  const Case cases[] = {
      {"the same object", [](const std::string& sent) { return answer(200, asStoredElsewhere(sent)); },
       "Enregistré sur le serveur."},
      {"another title", [](const std::string& sent) { return answer(200, asStoredElsewhere(sent, "Autre")); }, conflict},
      {"another UID",
       [](const std::string& sent) {
         std::string copy = asStoredElsewhere(sent);
         // The count 9 is the length of "@quorvane". Only the first occurrence is replaced, and if
         // there were none, replace would throw std::out_of_range instead of testing an unchanged
         // copy.
         copy.replace(copy.find("@quorvane"), 9, "@elsewhere");
         return answer(200, copy);
       },
       conflict},
      {"gone by the time of the copy", [](const std::string&) { return answer(404); }, conflict},
      {"no copy", [](const std::string&) { return answer(500); }, conflict},
  };
  for (const auto& c : cases) {
    WriteFixture f;
    std::string sent;
    // The PUT is refused with 412, as when an earlier attempt did reach the server. The request
    // that follows asks for the stored copy, which decides between saved and conflict.
    f.client.respond = [&](const HTTPRequest& request) {
      if (request.method == HTTPRequest::Method::put) {
        sent = request.body.bytes();
        // The identifier was given in capitals and appears here in small letters, so the resource
        // name does not depend on how it was typed.
        EXPECT_EQ(request.url.string(), "https://dav.example.org/cal/w/a1b2c3d4-0000-4000-8000-000000000001-quorvane.ics");
        return answer(412);
      }
      return c.copy(sent);
    };
    EXPECT_EQ(f.write(creation("Dentiste")), c.expected) << c.name;
    // One PUT and one fetch of the copy. Neither a missing copy nor a server error leads to
    // another attempt.
    EXPECT_EQ(f.client.sent.size(), 2u) << c.name;
  }
}

TEST(AgendaWrite, TargetsAsTheUserSawThem) {
  WriteFixture f;
  f.client.respond = [](const HTTPRequest&) { return answer(204); };
  // Three resources for the refusals below: two.ics has a version and two events, a.ics has no
  // version, and t.ics names its component in small letters.
  f.cache.collections.push_back(CalendarCollectionCache{
      f.collection,
      {CalendarCachedObject{"/cal/w/two.ics", "e2",
                            document(vevent("one", "SUMMARY:Un\r\nDTSTART:20250110T090000Z\r\n") +
                                     vevent("other", "SUMMARY:Autre\r\nDTSTART:20250111T090000Z\r\n"))},
       CalendarCachedObject{"/cal/w/a.ics", std::nullopt, document(vevent("a", "SUMMARY:A\r\nDTSTART:20250110T090000Z\r\n"))},
       CalendarCachedObject{"/cal/w/t.ics", "et",
                            document("BEGIN:vtodo\r\nUID:t\r\nSUMMARY:Tâche\r\nDUE;VALUE=DATE:20250110\r\nEND:vtodo\r\n")}},
      {}});
  const std::string stale =
      "Actualisez cet objet. La modification requiert une version connue, sans récurrence ni participant.";
  const auto target = [](std::string operation, std::string path, std::string uid, std::optional<std::string> etag,
                         std::string kind = "VEVENT") {
    CalendarWrite write;
    write.operation = std::move(operation);
    write.collection = "/cal/w/";
    write.kind = std::move(kind);
    write.title = "Nouveau";
    write.start = "2025-01-10 09:00";
    write.path = std::move(path);
    write.uid = std::move(uid);
    write.etag = std::move(etag);
    return write;
  };
  // Removal deletes the whole resource, which would take the event "other" with it. Editing the
  // same target is allowed further down, since it can leave the other event in place.
  EXPECT_EQ(f.write(target("remove", "/cal/w/two.ics", "one", "e2")),
            "Le fichier contient plusieurs objets. Supprimez l’élément depuis le serveur.");
  // An empty ETag counts as no known version, just like an absent one.
  EXPECT_EQ(f.write(target("edit", "/cal/w/two.ics", "one", "")), stale);
  EXPECT_EQ(f.write(target("edit", "/cal/w/two.ics", "one", std::nullopt)), stale);
  EXPECT_EQ(f.write(target("edit", "/cal/w/a.ics", "a", "x")), stale);  // cached without an ETag
  // The version matches here, but no object in the resource has this UID. In the next check the
  // UID exists, but as an event and not as a to-do.
  EXPECT_EQ(f.write(target("edit", "/cal/w/two.ics", "missing", "e2")), stale);
  EXPECT_EQ(f.write(target("edit", "/cal/w/two.ics", "one", "e2", "VTODO")), stale);
  EXPECT_EQ(f.write(target("archive", "/cal/w/two.ics", "one", "e2")), "Opération calendaire inconnue.");
  CalendarWrite unnamed = creation("Sans identifiant");
  unnamed.creationID.reset();
  // Without its identifier a creation has no stable name and a repeat could not be recognized, so
  // it is refused too.
  EXPECT_EQ(f.write(unnamed), stale);
  // The refusals above are decided from the cache and the fields alone, before anything is sent.
  EXPECT_TRUE(f.client.sent.empty());

  // Editing one object of a shared resource rewrites that object only.
  EXPECT_EQ(f.write(target("edit", "/cal/w/two.ics", "one", "e2")), "Enregistré sur le serveur.");
  ASSERT_EQ(f.client.sent.size(), 1u);
  const std::string body = f.client.sent[0].body.bytes();
  EXPECT_NE(body.find("SUMMARY:Nouveau"), std::string::npos);
  EXPECT_NE(body.find("SUMMARY:Autre"), std::string::npos);
  // The cache holds the ETag without quotes, e2, and the header adds them. With If-Match the
  // server rejects the edit if its version has changed since.
  EXPECT_EQ(f.client.sent[0].headers.at("If-Match"), "\"e2\"");
  // A to-do written in small letters is still a to-do; its due date and status change.
  CalendarWrite task = target("edit", "/cal/w/t.ics", "t", "et", "VTODO");
  task.due = "2025-01-11";
  task.status = "done";
  EXPECT_EQ(f.write(task), "Enregistré sur le serveur.");
  const std::string taskBody = f.client.sent.back().body.bytes();
  EXPECT_NE(taskBody.find("DUE;VALUE=DATE:20250111"), std::string::npos) << taskBody;
  EXPECT_NE(taskBody.find("STATUS:COMPLETED"), std::string::npos) << taskBody;
}

TEST(AgendaWrite, DateFields) {
  const ScopedEnv tz("TZ", "Europe/Paris");
  const auto zoned = ICalendarDate::zoned(Date{1736501415}, "America/New_York");  // 2025-01-10 10:30:15 in Paris
  // The field shows whole minutes in local time, so unchanged text must give back the original
  // value, or merely saving would drop the 15 seconds and the New York zone. Surrounding spaces do
  // not count as a change.
  EXPECT_EQ(LinuxAgenda::date(" 2025-01-10 10:30 ", zoned), zoned);
  // Changed text is read as Paris time and stored in UTC: 10:31 becomes 09:31:00Z, which is
  // 1736501460. The original zone and seconds are not carried over.
  EXPECT_EQ(LinuxAgenda::date("2025-01-10 10:31", zoned), ICalendarDate::utc(Date{1736501460}));
  EXPECT_EQ(LinuxAgenda::date("", zoned), std::nullopt);
  EXPECT_EQ(LinuxAgenda::date(std::nullopt, std::nullopt), std::nullopt);
  // A text without a time turns a timed value into a whole day.
  EXPECT_EQ(LinuxAgenda::date("2025-01-10", zoned), ICalendarDate::day(2025, 1, 10));
  EXPECT_EQ(LinuxAgenda::date("2025-01-10", ICalendarDate::day(2025, 1, 10)), ICalendarDate::day(2025, 1, 10));
  for (const char* bad : {"2025-1-10", "2025-01-10T10:00", "10/01/2025", "2025-01-32", "2025-01-10 25:00"}) {
    try {
      LinuxAgenda::date(bad, std::nullopt);
      ADD_FAILURE() << bad;
    } catch (const BridgeError& error) {
      EXPECT_EQ(error.reason(), "Utilisez AAAA-MM-JJ ou AAAA-MM-JJ HH:MM.") << bad;
    }
  }
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// The smaller faults of writes and refreshes, each a request against the scripted server and
// what must come of it.
TEST_F(AgendaRules, SmallerFaultsOfWritesAndRefreshes) {
  const std::string good = document(vevent("a", "SUMMARY:Bon\r\nDTSTART:20250110T090000Z\r\n"));
  struct Case {
    const char* name;
    std::function<void()> check;
  };
  // The cases share client_ and the storage folder of the fixture, so what one refresh saves is
  // still there for the next case. Those that write use a WriteFixture of their own.
  const Case cases[] = {
      {"controls are left out of written texts",
       [&] {
         WriteFixture f;
         f.client.respond = [](const HTTPRequest&) { return answer(201); };
         // The length 6 is needed because a string built from the bare literal would stop at the
         // NUL. The other characters are U+0085, escape and delete; with all four gone the title
         // reads "Nulleligne".
         CalendarWrite write = creation(std::string("Nul\0le", 6) + "\xC2\x85" + "\x1B" + "\x7F" + "ligne");
         // The literals are split because "b" and "c" are hexadecimal digits and would be read as
         // part of the escape before them. U+2028, U+2029 and U+009F are dropped, the tab stays,
         // and the line break is written as a backslash and "n".
         write.details = "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\td\ne\xC2\x9F";
         EXPECT_EQ(f.write(write), "Enregistré sur le serveur.");
         ASSERT_EQ(f.client.sent.size(), 1u);
         const std::string body = f.client.sent[0].body.bytes();
         EXPECT_NE(body.find("SUMMARY:Nulleligne\r\n"), std::string::npos) << body;
         EXPECT_NE(body.find("DESCRIPTION:abc\td\\ne\r\n"), std::string::npos) << body;
       }},
      {"an ETag holding a line break is refused as an invalid version",
       [&] {
         WriteFixture f;
         f.client.respond = [](const HTTPRequest&) { return answer(204); };
         // The cached ETag equals the one in the write, so the version check passes and the
         // refusal can only come from the form of the ETag. Sent in If-Match, its line break would
         // end the header early.
         f.cache.collections.push_back(
             CalendarCollectionCache{f.collection, {CalendarCachedObject{"/cal/w/a.ics", "e\r\nX: y", good}}, {}});
         for (const char* operation : {"edit", "remove"}) {
           CalendarWrite write = creation("Nouveau");
           write.operation = operation;
           write.path = "/cal/w/a.ics";
           write.uid = "a";
           write.etag = "e\r\nX: y";
           try {
             f.write(write);
             ADD_FAILURE() << operation;
           } catch (const SyncError& error) {
             EXPECT_EQ(error.errorCase(), SyncError::Case::malformedResponse);
             EXPECT_EQ(error.text(), "étiquette de version invalide : /cal/w/a.ics") << operation;
           }
         }
         EXPECT_TRUE(f.client.sent.empty());
       }},
      {"an href with an encoded slash is reported",
       [&] {
         client_.respond = [&](const HTTPRequest& request) {
           // Decoded, x%2Fy.ics would contain a slash and point one folder deeper than the name in
           // the listing. Only that object is refused; a.ics still gives its occurrence.
           return server(request, [&] { return answer(207, objectsBody({{"/cal/w/a.ics", good}, {"/cal/w/x%2Fy.ics", good}})); });
         };
         const auto reply = refreshReply();
         EXPECT_EQ(reply["occurrences"].size(), 1u);
         EXPECT_EQ(reply["message"], "Travail : malformedResponse(\"chemin d’objet refusé : /cal/w/x%2Fy.ics\")");
       }},
      {"a refresh under another zone lists the month again in full",
       [&] {
         // The collection has a token: under the same zone a refresh asks for the changes only.
         const std::string collections =
             "<multistatus><response><href>/cal/w/</href><propstat><prop><displayname>Travail</displayname>"
             "<resourcetype><calendar/></resourcetype><sync-token>t1</sync-token></prop>"
             "<status>HTTP/1.1 200 OK</status></propstat></response></multistatus>";
         int queries = 0, deltas = 0;
         client_.respond = [&](const HTTPRequest& request) {
           const std::string& body = request.body.bytes();
           // Must come before the call to server, which answers this PROPFIND with a collection
           // that has no sync token, so no refresh could ask for changes. The two discovery
           // requests still go through.
           if (request.method == HTTPRequest::Method::propfind && body.find("current-user-principal") == std::string::npos &&
               body.find("calendar-home-set") == std::string::npos) {
             return answer(207, collections);
           }
           return server(request, [&] {
             if (body.find("sync-collection") != std::string::npos) {
               ++deltas;
               // The same token and no responses: nothing has changed since the last refresh.
               return answer(207, "<multistatus><sync-token>t1</sync-token></multistatus>");
             }
             ++queries;
             return answer(207, objectsBody({{"/cal/w/a.ics", good}}));
           });
         };
         refreshReply();
         refreshReply();
         EXPECT_EQ(deltas, 1);
         {
           // The bounds of a month depend on the zone: January 2025 starts at 23:00 UTC on 31
           // December in Paris but at 05:00 UTC on 1 January in New York. Changes alone would not
           // bring in objects that only the new range covers.
           const ScopedEnv zone("TZ", "America/New_York");
           refreshReply();
         }
         EXPECT_EQ(deltas, 1);
         EXPECT_EQ(queries, 4);  // events and to-dos, twice
         refreshReply();  // back in Paris: listed again, then deltas
         refreshReply();
         // Of the last two refreshes the first adds two queries and the second one delta: a copy
         // listed under New York time does not serve Paris either.
         EXPECT_EQ(deltas, 2);
         EXPECT_EQ(queries, 6);
       }},
  };
  for (const auto& c : cases) {
    // The checks run inside lambdas, so the trace is what names the failing case. A failed ASSERT
    // leaves only its lambda, and the remaining cases still run.
    SCOPED_TRACE(c.name);
    client_.sent.clear();
    c.check();
  }
}

}  // namespace
}  // namespace quorvane
