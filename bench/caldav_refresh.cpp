// Refreshing a collection of 2,000 events from Radicale over HTTPS through the curl client: a
// full refresh, then a delta after 10 events were changed behind the client's back. Measured
// beside the floor of the same two calendar-query REPORTs (events of the month, to-dos) sent with
// plain curl, with the requests each refresh made. Goal: the full refresh within 1.5× of the
// floor; the delta fetches only the changed objects.
//
// Usage: bench_caldav_refresh [events=2000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bridge/curl_http_client.h"
#include "core/calendar/calendar_feed.h"
#include "support/caldav_servers.h"
#include "support/process.h"
#include "support/temp_dir.h"

using namespace quorvane;
using namespace quorvane::testing;

namespace {

std::string event(int i, const std::string& summary) {
  char start[32];
  std::snprintf(start, sizeof start, "202501%02dT%02d0000Z", 1 + i % 28, 8 + i % 10);
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\nBEGIN:VEVENT\r\nUID:bench-" + std::to_string(i) +
         "\r\nDTSTAMP:20250101T000000Z\r\nDTSTART:" + start + "\r\nDURATION:PT1H\r\nSUMMARY:" + summary +
         "\r\nDESCRIPTION:Un événement parmi d’autres\\, pour mesurer.\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (!caldavServersAvailable()) {
    std::printf("radicale is not installed\n");
    return 0;
  }
  TempDir folder;
  const TestCertificates certificates = TestCertificates::make(folder.path());
  RadicaleServer radicale(folder.path() / "radicale", certificates);
  if (!radicale.ready()) {
    std::printf("radicale did not start\n");
    return 1;
  }
  ScopedEnv caBundle("CURL_CA_BUNDLE", certificates.authority.c_str());
  // Radicale reads its collections from disk: the events are written straight into the store.
  const auto store = folder.path() / "radicale/collections/collection-root/anne/work";
  for (int i = 0; i < count; ++i) writeFile(store / ("bench-" + std::to_string(i) + ".ics"), event(i, "Événement"));

  CurlHTTPClient client;
  const CalendarFeed feed(client, CalDAVCredentials{CalDAVEndpoints(radicale.base(), radicale.login()), radicale.password()},
                          "Quorvane bench");
  CalendarFeed::Outcome discovery;
  std::vector<CalDAVCollection> collections;
  for (const auto& collection : feed.discover(discovery)) {
    if (collection.path == radicale.calendarPath()) collections.push_back(collection);
  }
  const Date start = *TimeZone::utc().instant({2025, 1, 1, 0, 0, 0}), end = *TimeZone::utc().instant({2025, 2, 1, 0, 0, 0});

  // Warm Radicale's own item cache with one listing, so that neither side pays for it.
  CalendarFeed::Outcome warm;
  feed.refresh(collections, CalendarCache{}, start, end, true, warm);

  // The floor: the two calendar-query REPORTs of a full listing, sent by plain curl.
  CalDAVRequests requests(feed.credentials(), "Quorvane bench");
  double floor = 1e9;
  for (int round = 0; round < 3; ++round) {
    const auto begin = std::chrono::steady_clock::now();
    for (const char* component : {"VEVENT", "VTODO"}) {
      const auto report = requests.objects(radicale.calendarPath(), component, start, end, true);
      const ProcessResult result = runProcess(
          "/usr/bin/curl", {"-s", "-o", "/dev/null", "--cacert", certificates.authority.string(), "-u",
                            radicale.login() + ":" + radicale.password(), "-X", "REPORT", "-H", "Depth: 1", "-H",
                            "Content-Type: application/xml; charset=utf-8", "--data-binary", "@-", report->url.string()},
          report->body.bytes());
      if (result.status != 0) return 1;
    }
    floor = std::min(floor, seconds(begin));
  }

  double full = 1e9;
  CalendarCache cache;
  cache.accountID = Uuid::random();
  CalendarFeed::Outcome fullOutcome;
  for (int round = 0; round < 3; ++round) {
    CalendarFeed::Outcome outcome;
    const auto begin = std::chrono::steady_clock::now();
    cache.collections = feed.refresh(collections, CalendarCache{}, start, end, false, outcome);
    const double took = seconds(begin);
    if (took < full) {
      full = took;
      fullOutcome = outcome;
    }
  }
  const size_t objects = cache.collections.empty() ? 0 : cache.collections[0].objects.size();

  for (int i = 0; i < 10; ++i) {
    std::string path = radicale.calendarPath() + "bench-" + std::to_string(i * 97) + ".ics";
    curlAsSecondClient(radicale, certificates, "PUT", path, event(i * 97, "Changé"), nullptr, {"Content-Type: text/calendar"});
  }
  CalendarFeed::Outcome deltaOutcome;
  const auto begin = std::chrono::steady_clock::now();
  const auto delta = feed.refresh(collections, cache, start, end, false, deltaOutcome);
  const double deltaTime = seconds(begin);
  size_t changed = 0;
  for (const auto& object : delta[0].objects) changed += object.icalendar.find("SUMMARY:Changé") != std::string::npos;

  std::printf("events                          %d, %zu cached after the full refresh\n", count, objects);
  std::printf("floor: 2 REPORTs with curl      %.1f ms\n", floor * 1e3);
  std::printf("full refresh                    %.1f ms, %lld requests, %zu anomalies\n", full * 1e3,
              static_cast<long long>(fullOutcome.requestCount), fullOutcome.anomalies.size());
  std::printf("full / floor                    %.2f (goal at most 1.50)\n", full / floor);
  std::printf("delta after 10 changes          %.1f ms, %lld requests (sync report + multiget), %zu changed objects seen\n",
              deltaTime * 1e3, static_cast<long long>(deltaOutcome.requestCount), changed);
  return 0;
}
