// The JSON form of the open-journal state.
#include "core/openjournal/open_journal_state.h"

#include "core/common/json.h"

namespace quorvane {

std::string OpenJournalState::encode() const {
  json::Object root = json::Object::object();
  json::Object assetObject = json::Object::object();
  for (const auto& [path, digest] : assets) assetObject[path] = digest;
  json::Object noteObject = json::Object::object();
  for (const auto& [path, publication] : notes) {
    json::Object item = json::Object::object();
    item["digest"] = publication.digest;
    item["revision"] = publication.revision;
    noteObject[path] = std::move(item);
  }
  root["assets"] = std::move(assetObject);
  if (inputFingerprint) root["inputFingerprint"] = *inputFingerprint;
  root["notes"] = std::move(noteObject);
  return json::write(root, json::Style::compactSortedEscaped);
}

std::optional<OpenJournalState> OpenJournalState::decode(std::string_view bytes) {
  try {
    const json::Value value = json::parse(bytes);
    const json::Reader reader(value);
    reader.requireObject();
    OpenJournalState state;
    state.inputFingerprint = reader.optional("inputFingerprint", json::asString);
    const json::Reader notes = reader.member("notes");
    notes.requireObject();
    for (const auto& [path, item] : notes.value().items()) {
      const json::Reader publication(item, "notes." + path);
      publication.requireObject();
      state.notes[path] = OpenJournalPublication{publication.member("revision").string(),
                                                 publication.member("digest").string()};
    }
    const json::Reader assets = reader.member("assets");
    assets.requireObject();
    for (const auto& [path, item] : assets.value().items()) {
      state.assets[path] = json::Reader(item, "assets." + path).string();
    }
    return state;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace quorvane
