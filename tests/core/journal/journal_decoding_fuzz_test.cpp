// A bounded randomized run over the two readers that take bytes from other devices: revision
// JSON (plain and snapshot) and media payloads. Mutated inputs must decode or fail with a
// journal or JSON error; anything else (a crash, a sanitizer report, another exception) is a
// fault. The seed is fixed so a failure reproduces.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "core/journal/journal_media.h"
#include "core/journal/journal_media_payload.h"
#include "journal_fixtures.h"

namespace quorvane {
namespace {

using namespace testing_journal;

constexpr int kIterations = 30000;
constexpr auto kTimeBudget = std::chrono::seconds(3);

std::string mutate(std::string bytes, std::mt19937_64& random) {
  const int edits = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < edits; ++i) {
    const size_t size = bytes.size();
    const size_t at = size == 0 ? 0 : random() % size;
    switch (random() % 6) {
      case 0:
        if (size) bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
        break;
      case 1:
        if (size) bytes[at] = static_cast<char>(random());
        break;
      case 2:
        bytes.insert(at, 1, static_cast<char>(random()));
        break;
      case 3:
        if (size) bytes.erase(at, 1 + random() % 8);
        break;
      case 4:
        bytes.resize(at);
        break;
      case 5:
        // Interesting values where a property-list trailer or a length would be.
        if (size >= 8) {
          const uint64_t values[] = {0, 1, 0xFF, 0x7FFFFFFF, 0xFFFFFFFF, UINT64_MAX, size, size - 32};
          uint64_t v = values[random() % 8];
          const size_t width = 1 + random() % 8;
          const size_t start = random() % 2 ? at % (size - 7) : size - 8 * (1 + random() % 3) % size;
          for (size_t k = 0; k < width && start + k < size; ++k) bytes[start + width - 1 - k] = static_cast<char>(v >> (8 * k));
        }
        break;
    }
  }
  return bytes;
}

template <class Decode>
void fuzz(const std::vector<std::string>& seeds, Decode decode) {
  std::mt19937_64 random(20240501);
  const auto deadline = std::chrono::steady_clock::now() + kTimeBudget;
  int decoded = 0;
  for (int i = 0; i < kIterations && std::chrono::steady_clock::now() < deadline; ++i) {
    const std::string input = mutate(seeds[static_cast<size_t>(i) % seeds.size()], random);
    try {
      decode(input);
      ++decoded;
    } catch (const JournalEntryError&) {
    } catch (const json::DecodingError&) {
    } catch (const std::exception& e) {
      ADD_FAILURE() << "unexpected error " << e.what() << " for input of " << input.size() << " bytes";
    }
  }
  ::testing::Test::RecordProperty("decoded", decoded);
  // Some mutations (inside data, text or padding) must still read: the run reached past the
  // first checks rather than only hitting the signature.
  EXPECT_GT(decoded, 0);
}

JournalEntry richEntry() {
  JournalKnowledge k;
  k.board = JournalBoard({JournalBoard::Card(kOtherID, "c", 1, 2, JournalBoard::Color::green)}, {});
  k.transcript = std::vector<JournalTranscriptSegment>{{0, "a"}};
  k.source = "https://exemple.fr";
  return laterEntry("texte", {.photo = jpeg(16),
                              .attachments = std::vector<JournalAttachment>{{kFolderA, "é.pdf", "pdf"}},
                              .knowledge = k,
                              .place = JournalPlace{"Lyon", 1, 2},
                              .handwriting = "h",
                              .audio = JournalAudio{m4a(16), 3},
                              .document = JournalDocument{JournalDocument::Kind::journal, {}, 1},
                              .organization = JournalOrganization({"a"}, {"b"})});
}

TEST(JournalDecodingFuzz, RevisionJson) {
  const JournalEntry entry = richEntry();
  const std::vector<std::string> seeds{JournalEntry::encode(entry),
                                       JournalMediaSnapshot::splitting(entry, std::string(64, 'a')).encode()};
  fuzz(seeds, [](const std::string& bytes) {
    try {
      const JournalMediaSnapshot snapshot = JournalMediaSnapshot::decode(bytes);
      snapshot.validate();
      (void)snapshot.encode();
    } catch (const json::DecodingError&) {
      const JournalEntry e = JournalEntry::decode(bytes);
      (void)JournalEntry::encode(e);
    }
  });
}

TEST(JournalDecodingFuzz, MediaPayload) {
  JournalMediaPayload small;
  small.photo = jpeg(8);
  small.extraPhotos = std::vector{jpeg(5), jpeg(6)};
  small.attachments = std::vector<JournalAttachment>{{kOtherID, "plan 🗺.pdf", "x"}, {kFolderA, "b", ""}};
  small.handwriting = "h";
  small.audio = JournalAudio{m4a(12), 1.25};
  const std::vector<std::string> seeds{small.encode(), JournalMediaPayload::of(richEntry()).encode()};
  fuzz(seeds, [](const std::string& bytes) {
    const JournalMediaPayload payload = JournalMediaPayload::decode(bytes);
    (void)payload.approximateBase64Bytes();
    (void)payload.encode();
  });
}

}  // namespace
}  // namespace quorvane
