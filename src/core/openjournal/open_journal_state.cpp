// The JSON form of the open-journal state.
#include "core/openjournal/open_journal_state.h"

#include <utility>
#include <vector>

#include "core/common/json.h"
#include "core/common/json_events.h"

namespace quorvane {

namespace {

// Appends a string as the state's style writes it. Revision names, digests and most paths need
// no escape but for "/": those are copied in runs, without going through the general writer.
void appendText(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
      json::appendString(out, text, json::Style::compactSortedEscaped);
      return;
    }
  }
  out.push_back('"');
  size_t run = 0;
  for (size_t at = text.find('/'); at != std::string_view::npos; at = text.find('/', run)) {
    out.append(text.data() + run, at - run).append("\\/");
    run = at + 1;
  }
  out.append(text.data() + run, text.size() - run).push_back('"');
}

}  // namespace

std::string OpenJournalState::encode() const {
  // Laid out member by member from the sorted maps, which give the keys in the order the style
  // wants: the state lists every note of the vault, and a tree built member by member would cost
  // time quadratic in their number. The bytes are those the general writer gives (its tests hold
  // them to a tree's).
  size_t size = 64 + (inputFingerprint ? inputFingerprint->size() : 0);
  for (const auto& [path, digest] : assets) size += path.size() + digest.size() + 8;
  for (const auto& [path, publication] : notes) {
    size += path.size() + publication.digest.size() + publication.revision.size() + 32;
  }
  std::string out;
  out.reserve(size + size / 8);
  out.append("{\"assets\":{");
  bool first = true;
  for (const auto& [path, digest] : assets) {
    if (!first) out.push_back(',');
    first = false;
    appendText(out, path);
    out.push_back(':');
    appendText(out, digest);
  }
  out.push_back('}');
  if (inputFingerprint) {
    out.append(",\"inputFingerprint\":");
    appendText(out, *inputFingerprint);
  }
  out.append(",\"notes\":{");
  first = true;
  for (const auto& [path, publication] : notes) {
    if (!first) out.push_back(',');
    first = false;
    appendText(out, path);
    out.append(":{\"digest\":");
    appendText(out, publication.digest);
    out.append(",\"revision\":");
    appendText(out, publication.revision);
    out.push_back('}');
  }
  out.append("}}");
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
