#include "bridge/listing_cache.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

std::string written(const Item& item) {
  std::string out;
  json::StreamWriter writer(json::Style::compactEscaped, out);
  item.write(writer);
  return out;
}

std::string written(const ListedRow& row) {
  std::string out;
  json::StreamWriter writer(json::Style::compactEscaped, out);
  row.write(writer);
  return out;
}

// What the listing sets beside the cached fields, taken from the item; the audio's folder is
// kept in `folder`, its name stays in the item.
ListedRow listed(std::string_view fields, bool memo, const Item& item, std::string& folder) {
  ListedRow row = memo ? ListedRow::ofMemo(fields) : ListedRow::ofRevision(fields, item.id);
  row.entryID = item.entryID;
  row.deleted = item.deleted;
  row.conflict = item.conflict;
  row.photo = item.photo;
  if (item.audio) {
    const std::string_view audio = *item.audio;
    const size_t slash = audio.rfind('/');
    folder = slash == std::string_view::npos ? "" : audio.substr(0, slash);
    row.audioFolder = &folder;
    row.audioFile = slash == std::string_view::npos ? audio : audio.substr(slash + 1);
  }
  return row;
}

std::vector<Item> sampleItems() {
  Item memo;
  memo.id = "01JP9E0Y3W0123456789ABCDEF";
  memo.group = "memo";
  memo.title = "Titre \"cit\u00e9\"\n";
  memo.tags = {"a/b", "c"};
  memo.date = Date{1741944413.9};
  memo.deleted = true;
  memo.audio = "/v/memos/2025/03/a.m4a";
  memo.search = "\x01\\\t";
  Item entry;
  entry.id = "journal/6ba7b810/6ba7b810.ab.entry";
  entry.entryID = Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  entry.group = "journal";
  entry.collections = {"x", "", "é/è"};
  entry.date = Date{-62135596800.0};  // the first moment a reply can carry
  entry.conflict = true;
  entry.photo = true;
  entry.search = "# Titre\n\n[lien](https://example.org) \u00a0\U0001F600";
  entry.preview = "lien";
  Item bare;
  bare.date = Date{253402300799.0};  // and the last
  return {memo, entry, bare};
}

TEST(ListedRow, WritesWhatItemWriteGivesFromEitherPayload) {
  for (const Item& item : sampleItems()) {
    SCOPED_TRACE(item.id);
    CachedRevision revision;
    revision.supersedes = {"older.entry"};
    revision.mediaDigest = "abc";
    revision.photoCount = 2;
    revision.item = item;
    const std::string revisionPayload = revision.encode();
    const std::optional<std::string_view> revisionFields = CachedRevision::itemFields(revisionPayload);
    ASSERT_TRUE(revisionFields);
    std::string folder;
    const ListedRow fromRevision = listed(*revisionFields, false, item, folder);
    EXPECT_NO_THROW(fromRevision.check());
    EXPECT_EQ(fromRevision.id, item.id);
    EXPECT_EQ(fromRevision.date, item.date);
    EXPECT_EQ(written(fromRevision), written(item));

    CachedMemoRow memo;
    memo.item = item;
    memo.audioFile = "a.m4a";
    const std::string memoPayload = memo.encode();
    std::string_view audioFile;
    const std::optional<std::string_view> memoFields = memoItemFields(memoPayload, audioFile);
    ASSERT_TRUE(memoFields);
    EXPECT_EQ(audioFile, "a.m4a");
    EXPECT_EQ(written(listed(*memoFields, true, item, folder)), written(item));
  }
}

TEST(ListedRow, PayloadsThatAreNotRowsAreRefused) {
  CachedRevision headless;
  headless.supersedes = {"x"};
  EXPECT_FALSE(CachedRevision::itemFields(headless.encode()));
  CachedMemoRow memo;
  memo.item = sampleItems()[0];
  const std::string payload = memo.encode();
  std::string_view audioFile;
  for (const std::string& bad : {payload.substr(0, payload.size() - 1), payload + "x", std::string()}) {
    EXPECT_FALSE(memoItemFields(bad, audioFile));
  }
  bool hasItem = true;
  EXPECT_FALSE(CachedRevision::decode(payload, hasItem));
}

TEST(ListedRow, ARowThatCannotBeWrittenFailsItsCheckAsItemWriteWould) {
  const std::string notUTF8 = "\xff";
  const std::vector<std::function<void(Item&)>> spoilers = {
      [&](Item& item) { item.title = notUTF8; },
      [&](Item& item) { item.tags = {"ok", notUTF8}; },
      [&](Item& item) { item.collections = {notUTF8}; },
      [&](Item& item) { item.search = "a" + notUTF8; },
      [&](Item& item) { item.preview = notUTF8; },
      [&](Item& item) { item.audio = notUTF8; },
      [](Item& item) { item.date = Date{253402300800.0}; },
      [](Item& item) { item.date = Date{-62135596801.0}; },
  };
  for (size_t index = 0; index < spoilers.size(); ++index) {
    SCOPED_TRACE(index);
    Item item = sampleItems()[1];
    spoilers[index](item);
    CachedRevision revision;
    revision.item = item;
    const std::string payload = revision.encode();
    std::string folder;
    const ListedRow row = listed(*CachedRevision::itemFields(payload), false, item, folder);
    std::string expected;
    try {
      written(item);
    } catch (const json::EncodingError& error) {
      expected = error.what();
    }
    ASSERT_FALSE(expected.empty());
    try {
      row.check();
      ADD_FAILURE() << "checked";
    } catch (const json::EncodingError& error) {
      EXPECT_EQ(std::string(error.what()), expected);
    }
  }
}

}  // namespace
}  // namespace quorvane
