// The JSON form of the open-journal state.
#include "core/openjournal/open_journal_state.h"

#include "core/common/json.h"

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

std::optional<OpenJournalState> OpenJournalState::decode(std::string_view bytes) {
  // Read straight from the value tree: the state lists every note of the vault, and a coding
  // path per member would cost more than the parse itself.
  try {
    const json::Value value = json::parse(bytes);
    if (!value.is_object()) return std::nullopt;
    const auto notes = value.find("notes");
    const auto assets = value.find("assets");
    if (notes == value.end() || assets == value.end() || !notes->is_object() || !assets->is_object()) {
      return std::nullopt;
    }
    OpenJournalState state;
    if (const auto fingerprint = value.find("inputFingerprint"); fingerprint != value.end() && !fingerprint->is_null()) {
      if (!fingerprint->is_string()) return std::nullopt;
      state.inputFingerprint = fingerprint->get<std::string>();
    }
    for (auto item = notes->begin(); item != notes->end(); ++item) {
      if (!item->is_object()) return std::nullopt;
      const auto revision = item->find("revision");
      const auto digest = item->find("digest");
      if (revision == item->end() || digest == item->end() || !revision->is_string() || !digest->is_string()) {
        return std::nullopt;
      }
      state.notes.emplace_hint(state.notes.end(), item.key(),
                               OpenJournalPublication{revision->get<std::string>(), digest->get<std::string>()});
    }
    for (auto item = assets->begin(); item != assets->end(); ++item) {
      if (!item->is_string()) return std::nullopt;
      state.assets.emplace_hint(state.assets.end(), item.key(), item->get<std::string>());
    }
    return state;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace quorvane
