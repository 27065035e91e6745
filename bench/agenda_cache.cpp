// "calendar-cache" for one month from the cache of an account holding 5,000 events, 500 of them
// weekly series, beside the floor of reading and decoding the cache file alone (JSON and Base64)
// in the same run: parsing the objects, expanding the month and writing the rows should cost
// little more than reading them. Goal: within 3x of the floor.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bridge/agenda.h"
#include "bridge/network_bridge.h"
#include "core/common/file_system.h"
#include "core/common/json.h"

namespace fs = std::filesystem;
using namespace quorvane;

namespace {

// Returns the shortest of the rounds in seconds, because other work on the machine can only
// lengthen a run. The starting 1e9 is larger than any real time, and comes back unchanged if
// rounds is zero.
template <class F>
double best(F f, int rounds = 5) {
  double out = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    out = std::min(out, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return out;
}

// Builds one 45-minute event whose date follows from its index alone, so each run generates the
// same calendar. Index 400 gives dayOfYear 35, hence month 2, day 8 and hour 8. Days stop at 28,
// so the date exists in every month, and hours stay between 8 and 17. The text must fit in 511
// characters, since snprintf cuts off the rest.
std::string event(int index, bool weekly) {
  char lines[512];
  const int dayOfYear = index % 365;
  const int month = 1 + dayOfYear / 31 % 12, day = 1 + dayOfYear % 28, hour = 8 + index % 10;
  std::snprintf(lines, sizeof lines,
                "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//FR\r\nBEGIN:VEVENT\r\nUID:event-%d@bench\r\n"
                "DTSTAMP:20250101T000000Z\r\nSUMMARY:Rendez-vous numéro %d\r\nLOCATION:Salle %d\r\n"
                "DESCRIPTION:Ordre du jour\\, points divers\r\nDTSTART;TZID=Europe/Paris:2025%02d%02dT%02d0000\r\n"
                "DTEND;TZID=Europe/Paris:2025%02d%02dT%02d4500\r\n%sEND:VEVENT\r\nEND:VCALENDAR\r\n",
                index, index, index % 40, month, day, hour, month, day, hour, weekly ? "RRULE:FREQ=WEEKLY\r\n" : "");
  return lines;
}

}  // namespace

int main() {
  // Fixes the process's local zone to that of the events, so that results don't depend on the
  // machine's own setting.
  setenv("TZ", "Europe/Paris", 1);
  const fs::path folder = fs::temp_directory_path() / ("bench-agenda-" + std::to_string(getpid()));
  fs::create_directories(folder / "vault");

  NetworkRequest request;
  request.action = "calendar-cache";
  request.server = "https://dav.example.org/dav/";
  request.login = "anne";
  request.storage = (folder / "storage").string();
  request.account = *Uuid::parse("6F1C2A9E-4B3D-4E8F-9A7B-0C1D2E3F4A5B");
  request.month = "2025-06";
  request.paths = std::vector<std::string>{"/cal/work/"};
  const NetworkBridge bridge(folder / "vault", "bench");
  const LinuxAgenda agenda(bridge, std::string(NetworkBridge::calendarProductIdentifier));

  // These parts repeat the request's server, login, account and month. They have to stay in step
  // with it, or the cache saved below lands in a directory other than the one meant for this
  // request.
  const auto state = bridge.stateDirectory(
      request, LinuxAgenda::stateKind,
      {CalDAVEndpoints(*request.server, *request.login).discoveryURL().string(), *request.login,
       request.account->upperString(), *request.month});
  CalendarCacheStore store(VaultLayout(state), localFileSystem());
  CalendarCache cache;
  cache.accountID = *request.account;
  CalendarCollectionCache collection;
  collection.collection.path = "/cal/work/";
  collection.collection.isWritable = true;
  // Indices 0, 10, 20 and so on become weekly, which makes 500 of 5,000. Their rule has no end, so
  // a series begun in January still adds rows to June.
  for (int i = 0; i < 5000; ++i) {
    collection.objects.push_back(
        CalendarCachedObject{"/cal/work/event-" + std::to_string(i) + ".ics", "etag-" + std::to_string(i), event(i, i % 10 == 0)});
  }
  cache.collections.push_back(std::move(collection));
  cache.refreshedAt = Date::now();
  store.save(cache);
  const fs::path file = store.url(*request.account);

  size_t rows = 0;
  // Encoding and writing the JSON reply are timed too, although the text is thrown away.
  const double serve = best([&] {
    const NetworkReply reply = agenda.handle(request);
    rows = reply.occurrences->size();
    json::write(reply.encode(), json::Style::compactEscaped);
  });
  size_t collections = 0;
  const double floor = best([&] {
    const json::Value value = json::parse(localFileSystem().readFile(file));
    collections = CalendarCache::decode(json::Reader(value)).collections.size();
  });

  std::printf("cache file: %.1f MiB, 5,000 events (500 weekly), %zu rows in June\n",
              static_cast<double>(fs::file_size(file)) / (1 << 20), rows);
  std::printf("read and decode the cache file (floor): %8.2f ms\n", floor * 1e3);
  std::printf("calendar-cache for the month:          %8.2f ms  ratio %.2fx (goal 3x)\n", serve * 1e3, serve / floor);
  fs::remove_all(folder);
  // The exit status checks only that the file decoded to the single collection saved above; a
  // missed goal doesn't fail the run.
  return collections == 1 ? 0 : 1;
}
