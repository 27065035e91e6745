#include "core/journal/binary_property_list.h"

#include <gtest/gtest.h>

#include "core/journal/journal_media_payload.h"
#include "journal_fixtures.h"
#include "plist_builder.h"

namespace quorvane {
namespace {

using namespace testing_journal;

// A payload as another writer may lay it out: 4-byte offsets, 2-byte references, keys and the
// file name in UTF-16, a duration written as an integer, and a key the system does not know.
TEST(BinaryPropertyList, ReadsOtherLayoutsAndUTF16Strings) {
  for (const auto& [offsetSize, refSize] : std::vector<std::pair<unsigned, unsigned>>{{4, 2}, {8, 8}, {2, 1}, {3, 3}}) {
    SCOPED_TRACE(std::to_string(offsetSize) + "/" + std::to_string(refSize));
    PlistBuilder b(offsetSize, refSize);
    const int photoKey = b.utf16(u"photo");
    const int photo = b.data(jpeg(20));
    const int attachmentsKey = b.ascii("attachments");
    const int id = b.ascii("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    const int name = b.utf16(u"r\u00E9sum\u00E9 \U0001F600.pdf");
    const int dataKey = b.ascii("data");
    const int bytes = b.data(std::string(20, 'z'));
    const int attachment = b.dict({{b.ascii("id"), id}, {b.utf16(u"filename"), name}, {dataKey, bytes}});
    const int list = b.array({attachment});
    const int audioKey = b.ascii("audio");
    const int audio = b.dict({{dataKey, b.data(m4a(16))}, {b.ascii("duration"), b.integer(42)}});
    const int unknown = b.ascii("future");
    b.dict({{photoKey, photo}, {attachmentsKey, list}, {audioKey, audio}, {unknown, b.real(1.5)}});

    const JournalMediaPayload payload = JournalMediaPayload::decode(b.build());
    EXPECT_EQ(payload.photo, jpeg(20));
    ASSERT_TRUE(payload.attachments);
    ASSERT_EQ(payload.attachments->size(), 1u);
    EXPECT_EQ((*payload.attachments)[0].id, kOtherID);
    EXPECT_EQ((*payload.attachments)[0].filename, "r\u00E9sum\u00E9 \U0001F600.pdf");
    EXPECT_EQ((*payload.attachments)[0].data, std::string(20, 'z'));
    ASSERT_TRUE(payload.audio);
    EXPECT_EQ(payload.audio->duration, 42.0);
    EXPECT_FALSE(payload.extraPhotos);
    EXPECT_FALSE(payload.handwriting);
  }
}

// A small valid list: {"photo": <data>}, for the broken variants below.
std::string smallList(PlistBuilder::Trailer trailer = {}) {
  PlistBuilder b(1, 1);
  const int key = b.ascii("photo");
  const int photo = b.data(jpeg(8));
  b.dict({{key, photo}});
  return b.build(trailer);
}

TEST(BinaryPropertyList, RefusesMalformedTablesWithAJournalError) {
  ASSERT_EQ(JournalMediaPayload::decode(smallList()).photo, jpeg(8));
  std::vector<std::pair<std::string, std::string>> cases;
  cases.push_back({"top object past the count", smallList({.top = 3})});
  cases.push_back({"count larger than the table", smallList({.objectCount = 4})});
  cases.push_back({"count of 2^64 - 1", smallList({.objectCount = -2})});
  cases.push_back({"no object", smallList({.objectCount = 0})});
  cases.push_back({"table inside the signature", smallList({.tableOffset = 3})});
  cases.push_back({"table past the end", smallList({.tableOffset = 1 << 20})});
  cases.push_back({"table in the trailer", smallList({.tableOffset = static_cast<int64_t>(smallList().size() - 10)})});
  {
    std::string bytes = smallList();
    const size_t table = bytes.size() - 32 - 3;
    bytes[table + 1] = '\x7F';  // the photo's offset points past the objects
    cases.push_back({"offset past the objects", bytes});
    bytes[table + 1] = '\x02';  // and into the signature
    cases.push_back({"offset inside the signature", bytes});
  }
  {
    std::string bytes = smallList();
    bytes[bytes.size() - 32 + 6] = '\x09';
    cases.push_back({"offset size 9", bytes});
    bytes[bytes.size() - 32 + 6] = '\x01';
    bytes[bytes.size() - 32 + 7] = '\x00';
    cases.push_back({"reference size 0", bytes});
  }
  {
    PlistBuilder b(1, 1);
    const int key = b.ascii("photo");
    b.add("\x4F\x13" + PlistBuilder::bigEndian(UINT64_MAX, 8));  // data longer than everything
    b.dict({{key, 1}});
    cases.push_back({"data length of 2^64 - 1", b.build()});
  }
  {
    PlistBuilder b(1, 1);
    const int key = b.ascii("photo");
    b.add(PlistBuilder::marker(0x4, 1000) + "short");
    b.dict({{key, 1}});
    cases.push_back({"data running into the table", b.build()});
  }
  {
    PlistBuilder b(1, 1);
    b.add(PlistBuilder::marker(0xA, 1) + b.ref(7));
    cases.push_back({"reference past the count", b.build()});
  }
  {
    PlistBuilder b(1, 1);
    b.add(PlistBuilder::marker(0xA, 1) + b.ref(0));
    cases.push_back({"array holding itself", b.build()});
  }
  {
    PlistBuilder b(1, 1);
    const int key = b.ascii("extraPhotos");
    const int outer = b.array({});
    const int inner = b.array({outer});
    b.set(outer, PlistBuilder::marker(0xA, 1) + b.ref(static_cast<uint64_t>(inner)));
    b.dict({{key, outer}});
    cases.push_back({"cycle through two arrays", b.build()});
  }
  {
    PlistBuilder b(1, 1);
    const int dict = b.dict({});
    b.set(dict, PlistBuilder::marker(0xD, 1) + b.ref(1) + b.ref(0));
    b.ascii("k");
    cases.push_back({"dictionary holding itself", b.build({.top = 0})});
  }
  {
    PlistBuilder b(1, 2);
    int item = b.data("x");
    for (int i = 0; i < 60; ++i) item = b.array({item});
    cases.push_back({"nesting deeper than the limit", b.build()});
  }
  {
    // Each level holds the one below twice: 2^40 copies once expanded, in a few hundred bytes.
    PlistBuilder b(2, 2);
    int item = b.data(std::string(64, 'x'));
    for (int i = 0; i < 25; ++i) item = b.array({item, item});
    cases.push_back({"exponential sharing", b.build()});
  }
  {
    PlistBuilder b(1, 1);
    b.dict({{b.integer(1), b.data("x")}});
    cases.push_back({"key that is not a string", b.build()});
  }
  {
    PlistBuilder b(1, 1);
    const int photo = b.data(jpeg(8));
    b.dict({{b.ascii("photo"), photo}, {b.utf16(u"photo"), b.data("x")}});
    cases.push_back({"repeated key", b.build()});
  }
  {
    PlistBuilder b(1, 1);
    b.dict({{b.ascii("photo"), b.utf16(std::u16string(1, char16_t(0xD800)))}});
    cases.push_back({"lone surrogate", b.build()});
  }
  {
    PlistBuilder b(1, 1);
    b.dict({{b.ascii("ph\xC3\xB6to"), b.data("x")}});
    cases.push_back({"non-ASCII byte in an ASCII string", b.build()});
  }
  {
    PlistBuilder b(1, 1);
    b.dict({{b.ascii("photo"), b.add(std::string("\xC1", 1) + b.ref(0))}});
    cases.push_back({"set", b.build()});
  }
  {
    std::string bytes = smallList();
    bytes.replace(0, 8, "bplist01");
    cases.push_back({"other signature", bytes});
  }
  cases.push_back({"empty", ""});
  cases.push_back({"signature only", "bplist00"});

  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(errorOf([&] { JournalMediaPayload::decode(bytes); }), "invalidEntry");
  }
}

TEST(BinaryPropertyList, EveryTruncationOfARealPayloadIsRefused) {
  JournalMediaPayload payload;
  payload.photo = jpeg(40);
  payload.attachments = std::vector<JournalAttachment>{{kOtherID, "ré.txt", "abc"}};
  payload.audio = JournalAudio{m4a(20), 3.5};
  const std::string bytes = payload.encode();
  for (size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    const std::string cut = bytes.substr(0, length);
    EXPECT_EQ(errorOf([&] { JournalMediaPayload::decode(cut); }), "invalidEntry");
  }
}

TEST(BinaryPropertyList, WrongShapesAreRefused) {
  const auto listWith = [](const std::string& key, auto makeValue) {
    PlistBuilder b(1, 1);
    const int k = b.ascii(key);
    const int v = makeValue(b);
    b.dict({{k, v}});
    return b.build();
  };
  const std::pair<const char*, std::string> cases[] = {
      {"photo as text", listWith("photo", [](PlistBuilder& b) { return b.ascii("x"); })},
      {"extra photos as data", listWith("extraPhotos", [](PlistBuilder& b) { return b.data("x"); })},
      {"extra photo as a number", listWith("extraPhotos", [](PlistBuilder& b) { return b.array({b.real(1)}); })},
      {"attachment without an id",
       listWith("attachments", [](PlistBuilder& b) { return b.array({b.dict({{b.ascii("filename"), b.ascii("a")}, {b.ascii("data"), b.data("")}})}); })},
      {"attachment id that is no UUID",
       listWith("attachments", [](PlistBuilder& b) {
         return b.array({b.dict({{b.ascii("id"), b.ascii("nope")}, {b.ascii("filename"), b.ascii("a")}, {b.ascii("data"), b.data("")}})});
       })},
      {"audio without a duration", listWith("audio", [](PlistBuilder& b) { return b.dict({{b.ascii("data"), b.data("x")}}); })},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(errorOf([&] { JournalMediaPayload::decode(bytes); }), "invalidEntry");
  }
  PlistBuilder b(1, 1);
  b.array({});
  EXPECT_EQ(errorOf([&] { JournalMediaPayload::decode(b.build()); }), "invalidEntry");  // not a dictionary
  EXPECT_EQ(errorOf([&] { JournalMediaPayload::decode(std::string(50'331'649, 'b')); }), "tooLarge");
}

}  // namespace
}  // namespace quorvane
