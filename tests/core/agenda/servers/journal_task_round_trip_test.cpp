// Journal tasks against a real Radicale on 127.0.0.1 over HTTPS, through the curl client: notes
// projected into a to-do collection, a to-do completed by another client (plain curl), and the
// next reconciliation bringing the change back as a revision of the note.
#include <gtest/gtest.h>

#include "bridge/curl_http_client.h"
#include "bridge/linux_checksum.h"
#include "core/agenda/journal_task_caldav_server.h"
#include "core/agenda/journal_task_projection.h"
#include "core/calendar/icalendar.h"
#include "support/caldav_servers.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using namespace testing;
using Status = JournalKnowledge::Status;

TEST(JournalTaskRoundTrip, RadicaleToDoCompletedElsewhereComesBack) {
  if (!caldavServersAvailable()) GTEST_SKIP() << "radicale is not installed";
  TempDir folder;
  const TestCertificates certificates = TestCertificates::make(folder.path());
  RadicaleServer radicale(folder.path() / "radicale", certificates);
  ASSERT_TRUE(radicale.ready());
  const ScopedEnv caBundle("CURL_CA_BUNDLE", certificates.authority.c_str());

  const VaultLayout vault(folder.path() / "vault");
  std::filesystem::create_directories(vault.root());
  const LinuxChecksum checksum;
  const JournalEntryStore store(vault, checksum);
  const JournalTaskLinkStore links(vault);
  const Uuid account = Uuid::random();

  CurlHTTPClient client;
  const CalendarFeed feed(client, CalDAVCredentials{CalDAVEndpoints(radicale.base(), radicale.login()), radicale.password()},
                          "Quorvane Linux/test");
  CalendarFeed::Outcome discovery;
  std::optional<CalDAVCollection> collection;
  for (const CalDAVCollection& found : feed.discover(discovery)) {
    if (found.path == radicale.calendarPath() || found.path + "/" == radicale.calendarPath()) collection = found;
  }
  ASSERT_TRUE(collection);
  ASSERT_TRUE(collection->holdsTasks());

  const Uuid noteID = Uuid::random();
  const std::string text = "## **Rapport** trimestriel\n\n- chiffres *à jour*\n";
  JournalKnowledge k;
  k.status = Status::active;
  k.dueAt = Date{1'800'000'000};
  k.reviewAt = Date{1'810'000'000};
  const JournalEntryFile original = store.create(noteID, text, std::nullopt, Date{1'700'000'000}, std::nullopt,
                                                 std::nullopt, std::nullopt, std::nullopt,
                                                 JournalOrganization({"travail", "projet"}, {}), std::nullopt,
                                                 std::nullopt, k);

  auto run = [&](Date now) {
    CalDAVJournalTaskServer server(feed, *collection, account);
    return JournalTaskSync(store, links, server,
                           {account, collection->path, "-//Quorvane//Linux Test//FR", TimeZone::utc()})
        .run(now);
  };

  const auto published = run(Date{1'750'000'000});
  EXPECT_EQ(published.written, 2);
  const auto link = links.load().link(noteID);
  ASSERT_TRUE(link);
  ASSERT_TRUE(link->reviewPath);
  EXPECT_EQ(run(Date{1'750'000'100}).plan, JournalTaskReconciliation::Plan());

  // Another client completes the to-do.
  std::string body;
  ASSERT_EQ(curlAsSecondClient(radicale, certificates, "GET", link->objectPath, "", &body), 200);
  ICalendarComponent document = ICalendar::parse(body);
  ASSERT_EQ(CalendarObject::objects(document).size(), 1u);
  CalendarObject todo = CalendarObject::objects(document).front();
  EXPECT_EQ(todo.summary(), "Rapport trimestriel");
  todo.setTaskStatus(Status::done, Date{1'750'000'200});
  for (auto& child : document.children) {
    if (CalendarObject{child}.uid() == todo.uid()) child = todo.component;
  }
  const int status = curlAsSecondClient(radicale, certificates, "PUT", link->objectPath, ICalendar::render(document),
                                        nullptr, {"Content-Type: text/calendar; charset=utf-8"});
  ASSERT_GE(status, 200);
  ASSERT_LT(status, 300);

  const auto pulled = run(Date{1'750'000'300});
  ASSERT_EQ(pulled.pulled.size(), 1u);
  const JournalEntry revision = store.read(pulled.pulled[0]);
  EXPECT_EQ(revision.text, text);
  EXPECT_EQ(revision.knowledge->status, Status::done);
  EXPECT_EQ(revision.knowledge->dueAt, k.dueAt);
  EXPECT_EQ(revision.knowledge->reviewAt, k.reviewAt);
  EXPECT_EQ(revision.organization, JournalOrganization({"travail", "projet"}, {}));
  EXPECT_EQ(revision.supersedes, std::vector<std::string>{original.filename()});
  EXPECT_EQ(links.load().link(noteID)->revision, pulled.pulled[0].filename());

  // Both sides agree again.
  EXPECT_EQ(run(Date{1'750'000'400}).plan, JournalTaskReconciliation::Plan());
}

}  // namespace
}  // namespace quorvane
