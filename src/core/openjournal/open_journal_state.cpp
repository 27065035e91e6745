// The JSON form of the open-journal state.
#include "core/openjournal/open_journal_state.h"

#include <utility>
#include <vector>

#include "core/common/json.h"
#include "core/common/json_events.h"

namespace quorvane {

std::string OpenJournalState::encode() const {
  // Streamed from the sorted maps: the state lists every note of the vault, and a tree built
  // member by member would cost time quadratic in their number.
  std::string out;
  json::StreamWriter writer(json::Style::compactSortedEscaped, out);
  writer.beginObject();
  writer.key("assets");
  writer.beginObject();
  for (const auto& [path, digest] : assets) {
    writer.key(path);
    writer.string(digest);
  }
  writer.endObject();
  if (inputFingerprint) {
    writer.key("inputFingerprint");
    writer.string(*inputFingerprint);
  }
  writer.key("notes");
  writer.beginObject();
  for (const auto& [path, publication] : notes) {
    writer.key(path);
    writer.beginObject();
    writer.key("digest");
    writer.string(publication.digest);
    writer.key("revision");
    writer.string(publication.revision);
    writer.endObject();
  }
  writer.endObject();
  writer.endObject();
  return out;
}

namespace {

// Field order of a publication in the decoder below.
const std::vector<std::string_view> publicationKeys = {"digest", "revision"};

// Where decode wants each member of the state: the two maps are read member by member, without
// a value tree in between.
class StateSlots final : public json::SlotTable {
 public:
  json::Scalar notesType;
  json::Scalar assetsType;
  json::Scalar fingerprint;
  std::vector<std::pair<std::string, json::Fields>> notes;
  std::vector<std::pair<std::string, json::Scalar>> assets;

  json::Slot slotFor(std::string_view key) override {
    if (key == "notes") return json::Slot{.scalar = &notesType, .keyedObjects = &notes, .elementKeys = &publicationKeys};
    if (key == "assets") return json::Slot{.scalar = &assetsType, .keyedScalars = &assets};
    if (key == "inputFingerprint") return json::Slot{.scalar = &fingerprint};
    return {};
  }
};

// Adds the last value of every key of `members` to `out` (a key met twice keeps its last value,
// as in the tree); false as soon as one of those values is not what `take` accepts.
template <class Member, class Value, class Take>
bool addLastOfEach(std::vector<std::pair<std::string, Member>>& members, std::map<std::string, Value>& out,
                   Take&& take) {
  // From the end, so that the first value met of a key is its last; a state written in key
  // order then goes in front of the map each time, at no search.
  for (auto member = members.rbegin(); member != members.rend(); ++member) {
    const size_t before = out.size();
    const auto at = out.emplace_hint(out.begin(), std::move(member->first), Value{});
    if (out.size() == before) continue;
    if (!take(member->second, at->second)) return false;
  }
  return true;
}

}  // namespace

std::optional<OpenJournalState> OpenJournalState::decode(std::string_view bytes) {
  // Read from the parser's events: the state lists every note of the vault, and a value tree of
  // it costs several times the parse itself.
  try {
    StateSlots slots;
    if (json::parseInto(bytes, slots) != json::Scalar::Type::object) return std::nullopt;
    using Type = json::Scalar::Type;
    if (slots.notesType.type != Type::object || slots.assetsType.type != Type::object) return std::nullopt;
    OpenJournalState state;
    if (slots.fingerprint.isPresent()) {
      if (slots.fingerprint.type != Type::string) return std::nullopt;
      state.inputFingerprint = std::move(slots.fingerprint.text);
    }
    const bool notesRead =
        addLastOfEach(slots.notes, state.notes, [](json::Fields& fields, OpenJournalPublication& publication) {
          if (fields.self.type != Type::object) return false;
          json::Scalar& digest = fields.members[0];
          json::Scalar& revision = fields.members[1];
          if (digest.type != Type::string || revision.type != Type::string) return false;
          publication = OpenJournalPublication{std::move(revision.text), std::move(digest.text)};
          return true;
        });
    if (!notesRead) return std::nullopt;
    const bool assetsRead = addLastOfEach(slots.assets, state.assets, [](json::Scalar& value, std::string& digest) {
      if (value.type != Type::string) return false;
      digest = std::move(value.text);
      return true;
    });
    if (!assetsRead) return std::nullopt;
    return state;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace quorvane
