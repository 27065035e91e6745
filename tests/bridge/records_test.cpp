/*
 * Decodes JSON text into Request values and encodes Reply values back to JSON, comparing both with
 * literal texts. The Request tests separate a member that is absent or null from one holding an
 * empty or false value, and expect one malformed member to make the whole decode throw. The Reply
 * tests fix the order of members, the escaping of slashes and the dropping of unset members. They
 * also compare encode(), which returns one string, with write(), which passes the same bytes to a
 * callback in pieces, whether the rows come from held Items or from a function.
 */
#include "bridge/records.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(Request, OnlyActionIsRequiredAndNullMeansAbsent) {
  const Request bare = Request::decode(R"({"action":"list"})");
  EXPECT_EQ(bare.action, "list");
  // These operands are tested for presence, not value, so a trashed member decoded as false would
  // fail here just as true would.
  EXPECT_FALSE(bare.id || bare.text || bare.tags || bare.durationMs || bare.trashed || bare.segments || bare.network);

  const Request nulls = Request::decode(R"({"action":"list","id":null,"text":null,"title":null,"tags":null,
      "collections":null,"path":null,"photo":null,"attachmentID":null,"durationMs":null,"kind":null,"trashed":null,
      "parents":null,"segments":null,"audioHash":null,"network":null,"unknown":{"x":[1]}})");
  // The text also carries a member the request does not know, holding a nested object and array;
  // it has to be skipped whole without disturbing the others.
  EXPECT_FALSE(nulls.id || nulls.text || nulls.title || nulls.tags || nulls.collections || nulls.path || nulls.photo ||
               nulls.attachmentID || nulls.durationMs || nulls.kind || nulls.trashed || nulls.parents ||
               nulls.segments || nulls.audioHash || nulls.network);
}

TEST(Request, ReadsEveryMember) {
  const Request r = Request::decode(R"({"action":"transcript","id":"a/b.json","text":"t","title":"T","tags":["x","y"],
      "collections":[],"path":"/tmp/p","photo":"/tmp/i.jpg","attachmentID":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "durationMs":9007199254740993,"kind":"memo","trashed":true,"parents":["p"],
      "segments":[{"start":1.5,"text":"bonjour"}],"audioHash":"ab"})");
  EXPECT_EQ(r.id, "a/b.json");
  EXPECT_EQ(r.tags, (std::vector<std::string>{"x", "y"}));
  // An empty array must decode to a present, empty list. An absent optional never equals a vector,
  // so this fails if the two are confused.
  EXPECT_EQ(r.collections, std::vector<std::string>{});
  EXPECT_EQ(r.attachmentID->upperString(), "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
  // This number is 2^53 + 1, which a double cannot hold: reading it through floating point would
  // give 9007199254740992.
  EXPECT_EQ(r.durationMs, 9007199254740993LL);
  EXPECT_EQ(r.trashed, true);
  EXPECT_EQ(r.segments, (std::vector<JournalTranscriptSegment>{{1.5, "bonjour"}}));
}

TEST(Request, WrongShapesFailTheWholeRequest) {
  // Apart from the opening texts, which lack a usable object or action, a valid action stands
  // beside one bad member, so a decoder that quietly dropped bad optional members would be caught.
  // Names are case-sensitive ("Action" does not count), 1.5 is not rounded, and
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds.
  const char* bad[] = {
      "",
      "[]",
      R"("list")",
      R"({})",
      R"({"action":null})",
      R"({"action":1})",
      R"({"Action":"list"})",
      R"({"action":"list","durationMs":"3"})",
      R"({"action":"list","durationMs":1.5})",
      R"({"action":"list","durationMs":9223372036854775808})",
      R"({"action":"list","attachmentID":"not-a-uuid"})",
      R"({"action":"list","tags":"x"})",
      R"({"action":"list","tags":["x",null]})",
      R"({"action":"list","trashed":"true"})",
      R"({"action":"list","segments":[{"start":1}]})",
      R"({"action":"list","segments":[{"text":"x"}]})",
      R"({"action":"list","network":"sync"})",
      R"({"action":"list","network":{}})",
      R"({"action":"list","network":{"action":"calendar-refresh","paths":"a"}})",
      R"({"action":"list","network":{"action":"x","account":"nope"}})",
      R"({"action":"list","network":{"action":"x","calendar":{"operation":"create","kind":"event"}}})",
      R"({"action":"list","network":{"action":"x","calendar":{"operation":"create","collection":"c","kind":"e","creationID":"x"}}})",
  };
  for (const char* text : bad) EXPECT_THROW(Request::decode(text), json::DecodingError) << text;
}

TEST(Request, NetworkMemberKeepsValuesAsSent) {
  // The top-level action comes after the network member and differs from the one inside it, so
  // neither the order of members nor the shared name may mix them up.
  const Request r = Request::decode(R"({"network":{"action":"calendar-write","server":" https://x/ ","remoteID":null,
      "account":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","paths":["/a/"],"extra":3,
      "calendar":{"operation":"create","collection":"/c/","kind":"event","title":"Réunion","uid":null,
                  "creationID":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"}},"action":"ignored"})");
  ASSERT_TRUE(r.network);
  EXPECT_EQ(r.network->action, "calendar-write");
  // The surrounding spaces stay: decoding does not trim, so code that uses the address must expect
  // them.
  EXPECT_EQ(r.network->server, " https://x/ ");
  EXPECT_FALSE(r.network->remoteID);
  EXPECT_EQ(r.network->paths, std::vector<std::string>{"/a/"});
  ASSERT_TRUE(r.network->calendar);
  EXPECT_EQ(r.network->calendar->title, "Réunion");
  EXPECT_FALSE(r.network->calendar->uid);
  EXPECT_TRUE(r.network->calendar->creationID);
}

TEST(Reply, EmptyReplyIsTheEmptyObject) { EXPECT_EQ(Reply().encode(), "{}"); }

TEST(Reply, ItemWritesItsAlwaysPresentMembersAndEscapesSlashes) {
  Item memo;
  memo.id = "01JP9E0Y3W0123456789ABCDEF";
  memo.group = "memo";
  // The fraction is cut, not rounded: 1741944413.9 is written as 09:26:53Z, where rounding would
  // give 09:26:54Z.
  memo.date = Date{1741944413.9};
  Reply reply;
  reply.item = memo;
  EXPECT_EQ(reply.encode(),
            R"({"item":{"id":"01JP9E0Y3W0123456789ABCDEF","group":"memo","title":"","tags":[],"collections":[],)"
            R"("date":"2025-03-14T09:26:53Z","deleted":false,"conflict":false,"search":"","photo":false,"preview":""}})");

  Item entry = memo;
  entry.id = "2025/03/x.json";
  entry.entryID = Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  entry.audio = "/v/memos/a.m4a";
  Reply full;
  full.items = std::vector<Item>{entry};
  // Photos are raw bytes, here not valid UTF-8, and are written as base64. The bytes FF FE become
  // "//4=", whose slashes are then escaped like those of other strings.
  full.photos = std::vector<std::string>{std::string("\xff\xfe", 2)};
  full.media = std::vector<Attachment>{{*Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), "a/b.pdf"}};
  full.transcript = std::vector<JournalTranscriptSegment>{{0.5, "x"}};
  // A false audio flag still has to be written, since its presence and not its value decides
  // whether the member appears.
  full.audio = false;
  const std::string text = full.encode();
  EXPECT_NE(text.find(R"("id":"2025\/03\/x.json","entryID":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8")"), std::string::npos);
  EXPECT_NE(text.find(R"("audio":"\/v\/memos\/a.m4a")"), std::string::npos);
  EXPECT_NE(text.find(R"("photos":["\/\/4="])"), std::string::npos);
  EXPECT_NE(text.find(R"("media":[{"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","filename":"a\/b.pdf"}])"), std::string::npos);
  EXPECT_NE(text.find(R"("transcript":[{"start":0.5,"text":"x"}])"), std::string::npos);
  EXPECT_NE(text.find(R"("audio":false)"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
}

TEST(Reply, ListedItemsAreWrittenAsTheTreeWouldBe) {
  // Items with and without their optional members, text to escape, members after the items.
  Item first;
  first.id = "2025/03/x.json";
  first.entryID = Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  first.group = "journal";
  first.title = "Titre \"cit\u00e9\"\n";
  first.tags = {"a/b", "c"};
  first.date = Date{1741944413.9};
  first.audio = "/v/memos/a.m4a";
  first.conflict = true;
  first.photo = true;
  // A control character and a backslash, which JSON does not allow unescaped inside a string.
  first.search = "\x01\\";
  first.preview = "é";
  Item second;
  second.id = "01JP9E0Y3W0123456789ABCDEF";
  second.group = "memo";
  second.collections = {"x"};
  second.deleted = true;
  // Runs without and with a message, so the end of the items array is checked both as the last
  // member and with another member following it.
  for (const std::optional<std::string>& message : {std::optional<std::string>(), std::optional<std::string>("1 élément(s) illisible(s).")}) {
    Reply reply;
    reply.items = std::vector<Item>{first, second};
    reply.message = message;
    json::Object tree = json::Object::object();
    // The expected text comes from a tree built in memory and written in one go, which holds the
    // row-by-row writing of items to the same escaping, order and omissions.
    tree["items"] = json::Object::array({first.encode(), second.encode()});
    if (message) tree["message"] = *message;
    EXPECT_EQ(reply.encode(), json::write(tree, json::Style::compactEscaped));
  }
  Reply empty;
  // An empty list is not an unset one: it is written as an empty array, while a reply with no
  // items set has no such member.
  empty.items = std::vector<Item>{};
  EXPECT_EQ(empty.encode(), R"({"items":[]})");
}

TEST(Reply, AListingIsHandedOnInBoundedPiecesThatMakeUpItsEncoding) {
  // The search texts grow from 0 to 199 characters, 19900 in all, so rows differ in size and the
  // listing is much larger than one 1024-byte piece.
  std::vector<Item> items(200);
  for (size_t index = 0; index < items.size(); ++index) {
    items[index].id = "id" + std::to_string(index);
    items[index].search = std::string(index, 'x');
  }
  // Rows handed over as a listing does, and the same rows held as Items.
  Reply streamed;
  // The function runs once for write() and again for encode(), so it has to start from the first
  // row on each call. It captures items by reference, so the vector must outlive the reply.
  streamed.rows = [&](json::StreamWriter& writer, const std::function<void()>& afterEach) {
    for (const Item& item : items) {
      item.write(writer);
      // Called once a row is complete, so that a piece can be handed on between rows and not in
      // the middle of one.
      afterEach();
    }
  };
  streamed.message = "1 élément(s) illisible(s).";
  Reply held;
  held.items = items;
  held.message = streamed.message;
  const std::string whole = held.encode();
  for (const Reply* reply : {&streamed, &held}) {
    std::vector<std::string> pieces;
    // The views are copied into strings, so the checks below do not depend on the viewed memory
    // lasting beyond the callback.
    reply->write([&](std::string_view piece) { pieces.emplace_back(piece); }, 1024);
    // Follows from the sizes: 19900 characters of search text in pieces of fewer than 1536 bytes
    // need at least 13 pieces.
    ASSERT_GT(pieces.size(), 10u);
    std::string joined;
    for (size_t index = 0; index < pieces.size(); ++index) {
      // Each piece ends after the row that filled it.
      if (index + 1 < pieces.size()) {
        EXPECT_GE(pieces[index].size(), 1024u);
      }
      // A piece may pass the limit by the row that filled it. The longest row, with 199 characters
      // of search text, stays below 512 bytes, which gives the upper bound.
      EXPECT_LT(pieces[index].size(), 1024u + 512u);
      joined += pieces[index];
    }
    EXPECT_EQ(joined, whole);
    EXPECT_EQ(reply->encode(), whole);
  }
}

TEST(Reply, AMemberBesideTheItemsThatCannotBeWrittenFailsBeforeTheFirstPiece) {
  Reply reply;
  reply.items = std::vector<Item>(100);
  // The byte FF is not valid UTF-8. The message is written after the items, so the failure comes
  // before the first piece only if the message is checked ahead of the rows; a receiver is then
  // not left with half a reply.
  reply.message = "\xff";
  size_t pieces = 0;
  // With a limit of 16 bytes a single row fills a piece, so one would already have been counted
  // had the rows been started first.
  EXPECT_THROW(reply.write([&](std::string_view) { ++pieces; }, 16), json::EncodingError);
  EXPECT_EQ(pieces, 0u);
}

TEST(Reply, NetworkReplyIsTheOnlyMember) {
  Reply reply;
  reply.network = NetworkReply{};
  reply.network->pending = true;
  EXPECT_EQ(reply.encode(), R"({"network":{"pending":true}})");
  reply.network->loginURL = "https://cloud.example/login/v2/flow";
  // Zero seconds is a real date and is written as the start of 1970, not taken for an unset one.
  // loginURL comes first in the text although it was set after pending.
  reply.network->refreshedAt = Date{0};
  EXPECT_EQ(reply.encode(),
            R"({"network":{"loginURL":"https:\/\/cloud.example\/login\/v2\/flow","pending":true,"refreshedAt":"1970-01-01T00:00:00Z"}})");
}

TEST(Reply, UnwritableValuesFailTheEncoding) {
  Reply reply;
  // JSON has no form for NaN, so encoding throws instead of writing null or text that cannot be
  // parsed.
  reply.transcript = std::vector<JournalTranscriptSegment>{{std::nan(""), "x"}};
  EXPECT_THROW(reply.encode(), json::EncodingError);
}

}  // namespace
}  // namespace quorvane
