#include "core/sync/vault_sync_state.h"

#include <algorithm>
#include <bit>

#include "core/common/json.h"
#include "core/common/json_events.h"
#include "core/common/utf8.h"

namespace quorvane {
namespace {

template <class Decode>
auto decodeMap(const json::Reader& object, Decode decode) {
  object.requireObject();
  std::map<std::string, decltype(decode(object))> out;
  for (auto item = object.value().begin(); item != object.value().end(); ++item) {
    const json::Reader member(item.value(), object.codingPath() + "." + item.key());
    out.emplace_hint(out.end(), item.key(), decode(member));
  }
  return out;
}

template <class Decode>
auto optionalMap(const json::Reader& reader, std::string_view key, Decode decode) {
  if (auto member = reader.optionalMember(key)) return decodeMap(*member, decode);
  return std::map<std::string, decltype(decode(reader))>();
}

json::Object encodeUpload(const PendingChunkedUpload& upload) {
  json::Object out = json::Object::object();
  out["transferID"] = upload.transferID;
  out["remotePath"] = upload.remotePath;
  out["byteCount"] = upload.byteCount;
  out["chunkSize"] = upload.chunkSize;
  out["startedAt"] = json::dateValue(upload.startedAt);
  if (upload.digest) out["digest"] = *upload.digest;
  return out;
}

PendingChunkedUpload decodeUpload(const json::Reader& r) {
  return {r.member("transferID").string(), r.member("remotePath").string(), r.member("byteCount").int64(),
          r.member("chunkSize").int64(), r.member("startedAt").date(), r.optional("digest", json::asString)};
}

json::Object encodeMemo(const MemoSyncState& memo) {
  json::Object out = json::Object::object();
  out["audioVerified"] = memo.audioVerified;
  if (memo.metadataETag) out["metadataETag"] = *memo.metadataETag;
  out["metadataDirty"] = memo.metadataDirty;
  if (memo.verifiedAudioFile) out["verifiedAudioFile"] = *memo.verifiedAudioFile;
  if (memo.metadataFingerprint) out["metadataFingerprint"] = *memo.metadataFingerprint;
  out["obsoleteAudioFiles"] = json::Object::array();
  for (const std::string& name : memo.obsoleteAudioFiles) out["obsoleteAudioFiles"].push_back(name);
  if (memo.pendingUpload) out["pendingUpload"] = encodeUpload(*memo.pendingUpload);
  return out;
}

MemoSyncState decodeMemo(const json::Reader& r) {
  MemoSyncState memo;
  memo.audioVerified = r.member("audioVerified").boolean();
  memo.metadataETag = r.optional("metadataETag", json::asString);
  memo.metadataDirty = r.member("metadataDirty").boolean();
  memo.verifiedAudioFile = r.optional("verifiedAudioFile", json::asString);
  memo.metadataFingerprint = r.optional("metadataFingerprint", json::asString);
  if (auto names = r.optionalMember("obsoleteAudioFiles")) memo.obsoleteAudioFiles = names->array(json::asString);
  memo.pendingUpload = r.optional("pendingUpload", decodeUpload);
  return memo;
}

json::Object encodeVaultFile(const SyncedVaultFile& file) {
  json::Object out = json::Object::object();
  if (file.etag) out["etag"] = *file.etag;
  out["contents"] = json::dataValue(file.contents);
  return out;
}

SyncedVaultFile decodeVaultFile(const json::Reader& r) {
  return {r.optional("etag", json::asString), r.member("contents").data()};
}

OpenJournalRemoteNote decodeNote(const json::Reader& r) {
  const json::Reader publication = r.member("publication");
  return {r.optional("etag", json::asString),
          OpenJournalPublication{publication.member("revision").string(), publication.member("digest").string()}};
}


}  // namespace

bool PendingChunkedUpload::continues(std::string_view path, int64_t bytes, int64_t chunk, std::string_view sha256) const {
  return remotePath == path && byteCount == bytes && chunkSize == chunk && digest && *digest == sha256;
}

VaultSyncState VaultSyncState::fresh(std::string remoteRoot) {
  VaultSyncState state;
  state.remoteRoot = std::move(remoteRoot);
  return state;
}

MemoSyncState VaultSyncState::state(const MemoID& id) const {
  const auto it = memos.find(id.rawValue());
  return it == memos.end() ? MemoSyncState::fresh() : it->second;
}

void VaultSyncState::set(const MemoSyncState& record, const MemoID& id) { memos[id.rawValue()] = record; }

void VaultSyncState::recordVerifiedAudio(const std::string& file, const MemoID& id) {
  MemoSyncState record = state(id);
  record.audioVerified = true;
  record.verifiedAudioFile = file;
  std::erase(record.obsoleteAudioFiles, file);
  set(record, id);
}

void VaultSyncState::markMetadataDirty(const MemoID& id) {
  MemoSyncState record = state(id);
  record.metadataDirty = true;
  set(record, id);
}

int64_t VaultSyncState::pendingCount() const {
  return std::count_if(memos.begin(), memos.end(),
                       [](const auto& item) { return !item.second.audioVerified || item.second.metadataDirty; });
}

namespace {

// The members laid end to end for digestWithoutSweep: each text after its length, each optional
// after a presence byte, each collection after its size, so that no two states give one stream.
// The stream is hashed a slice at a time, and the slices' digests once more at the end.
class DigestStream {
 public:
  explicit DigestStream(const ChecksumProvider& checksum) : checksum_(checksum) { slice_.reserve(kSlice + 4096); }

  void number(uint64_t value) {
    char bytes[sizeof value];
    for (size_t i = 0; i < sizeof value; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    slice_.append(bytes, sizeof value);
    flushIfFull();
  }
  void flag(bool value) { number(value ? 1 : 0); }
  void date(const Date& value) { number(std::bit_cast<uint64_t>(value.secondsSince1970)); }
  void text(std::string_view value) {
    number(value.size());
    slice_.append(value);
    flushIfFull();
  }
  template <class Value, class Write>
  void optional(const std::optional<Value>& value, Write write) {
    flag(value.has_value());
    if (value) write(*value);
  }
  void optionalText(const std::optional<std::string>& value) {
    optional(value, [this](const std::string& item) { text(item); });
  }

  std::string finish() {
    if (!slice_.empty() || sliceDigests_.empty()) sliceDigests_ += checksum_.sha256(std::string_view(slice_));
    return checksum_.sha256(std::string_view(sliceDigests_));
  }

 private:
  static constexpr size_t kSlice = 1 << 20;

  void flushIfFull() {
    if (slice_.size() < kSlice) return;
    sliceDigests_ += checksum_.sha256(std::string_view(slice_));
    slice_.clear();
  }

  const ChecksumProvider& checksum_;
  std::string slice_;
  std::string sliceDigests_;
};

}  // namespace

std::string VaultSyncState::digestWithoutSweep(const ChecksumProvider& checksum) const {
  DigestStream out(checksum);
  out.number(static_cast<uint64_t>(schemaVersion));
  out.text(remoteRoot);
  out.optionalText(syncToken);
  out.flag(differentialUnsupported);
  out.optional(lastRemoteTrashPurge, [&](const Date& date) { out.date(date); });
  out.number(memos.size());
  for (const auto& [id, memo] : memos) {
    out.text(id);
    out.flag(memo.audioVerified);
    out.optionalText(memo.metadataETag);
    out.flag(memo.metadataDirty);
    out.optionalText(memo.verifiedAudioFile);
    out.optionalText(memo.metadataFingerprint);
    out.number(memo.obsoleteAudioFiles.size());
    for (const std::string& name : memo.obsoleteAudioFiles) out.text(name);
    out.optional(memo.pendingUpload, [&](const PendingChunkedUpload& upload) {
      out.text(upload.transferID);
      out.text(upload.remotePath);
      out.number(static_cast<uint64_t>(upload.byteCount));
      out.number(static_cast<uint64_t>(upload.chunkSize));
      out.date(upload.startedAt);
      out.optionalText(upload.digest);
    });
  }
  out.number(vaultFiles.size());
  for (const auto& [name, file] : vaultFiles) {
    out.text(name);
    out.optionalText(file.etag);
    out.text(file.contents);
  }
  out.number(journalEntries.size());
  for (const auto& [path, etag] : journalEntries) {
    out.text(path);
    out.text(etag);
  }
  out.number(openJournalNotes.size());
  for (const auto& [path, note] : openJournalNotes) {
    out.text(path);
    out.optionalText(note.etag);
    out.text(note.publication.revision);
    out.text(note.publication.digest);
  }
  out.number(openJournalAssets.size());
  for (const auto& [path, etag] : openJournalAssets) {
    out.text(path);
    out.text(etag);
  }
  out.number(trashedMemos.size());
  for (const std::string& id : trashedMemos) out.text(id);
  return out.finish();
}

namespace {

// `sync.json` written member by member, as the tree writer would write the whole document:
// a state of tens of thousands of records as one tree was several times the state's own
// memory at every save. Only each record goes through the tree writer, and its lines are
// indented to the depth it sits at (a string never holds a raw line break: it is escaped).
class StateWriter {
 public:
  explicit StateWriter(std::string& out) : out_(out) {}

  // The small value at `depth`.
  void value(const json::Object& value, int depth) {
    const std::string text = json::write(value, json::Style::prettySorted);
    const std::string indent = "\n" + std::string(static_cast<size_t>(depth) * 2, ' ');
    size_t start = 0;
    for (size_t newline = text.find('\n'); newline != std::string::npos; newline = text.find('\n', start)) {
      out_.append(text, start, newline - start);
      // The blank line inside an empty container stays blank.
      if (newline + 1 < text.size() && text[newline + 1] == '\n') out_.push_back('\n');
      else out_ += indent;
      start = newline + 1;
    }
    out_.append(text, start);
  }

  // `"key" : ` on its own line at `depth`, after the comma that ends the previous member.
  void key(std::string_view key, int depth, bool& first) {
    if (!first) out_.push_back(',');
    first = false;
    newline(depth);
    string(key);
    out_ += " : ";
  }

  void string(std::string_view text) { json::appendString(out_, text, json::Style::prettySorted); }

  // A note's record at `depth`, laid out as the tree writer lays it out: the notes of a large
  // journal are most of the state, and a tree for each was most of the time its encoding took.
  void note(const OpenJournalRemoteNote& note, int depth) {
    bool first = true;
    out_.push_back('{');
    if (note.etag) {
      key("etag", depth + 1, first);
      string(*note.etag);
    }
    key("publication", depth + 1, first);
    out_.push_back('{');
    bool inner = true;
    key("digest", depth + 2, inner);
    string(note.publication.digest);
    key("revision", depth + 2, inner);
    string(note.publication.revision);
    newline(depth + 1);
    out_.push_back('}');
    newline(depth);
    out_.push_back('}');
  }

  // A map as one object at depth 1, its members at depth 2, keys in the map's (byte) order.
  // `write` is called with each value, to write it at depth 2.
  template <class Value, class Write>
  void map(const std::map<std::string, Value>& map, Write write) {
    if (map.empty()) {
      out_ += "{\n";
      newline(1);
      out_.push_back('}');
      return;
    }
    out_.push_back('{');
    bool first = true;
    for (const auto& [name, item] : map) {
      key(name, 2, first);
      write(item);
    }
    newline(1);
    out_.push_back('}');
  }

  void newline(int depth) {
    out_.push_back('\n');
    out_.append(static_cast<size_t>(depth) * 2, ' ');
  }

 private:
  std::string& out_;
};

}  // namespace

// A little more than the encoding's length, so that the text of a large state is made without
// growing (each growth held the old and the new buffer at once).
size_t encodedLengthBound(const VaultSyncState& state) {
  size_t length = 4096 + state.remoteRoot.size() + (state.syncToken ? state.syncToken->size() : 0);
  const auto text = [](const std::string& value) { return value.size() + value.size() / 8 + 8; };
  for (const auto& [path, etag] : state.journalEntries) length += text(path) + text(etag) + 8;
  for (const auto& [path, etag] : state.openJournalAssets) length += text(path) + text(etag) + 8;
  for (const auto& [path, note] : state.openJournalNotes)
    length += text(path) + (note.etag ? text(*note.etag) : 0) + text(note.publication.revision) +
              text(note.publication.digest) + 160;
  for (const auto& [id, memo] : state.memos) {
    length += text(id) + 320;
    for (const auto* value : {&memo.metadataETag, &memo.verifiedAudioFile, &memo.metadataFingerprint})
      if (*value) length += text(**value);
    for (const std::string& name : memo.obsoleteAudioFiles) length += text(name) + 16;
    if (memo.pendingUpload)
      length += text(memo.pendingUpload->transferID) + text(memo.pendingUpload->remotePath) + 400 +
                (memo.pendingUpload->digest ? text(*memo.pendingUpload->digest) : 0);
  }
  for (const auto& [name, file] : state.vaultFiles)
    length += text(name) + (file.etag ? text(*file.etag) : 0) + file.contents.size() / 3 * 4 + 100;
  length += state.trashedMemos.size() * 40;
  return length;
}

std::string VaultSyncState::encode() const {
  std::string out;
  out.reserve(encodedLengthBound(*this));
  StateWriter writer(out);
  bool first = true;
  const auto plain = [&](std::string_view name, const json::Object& value) {
    writer.key(name, 1, first);
    writer.value(value, 1);
  };
  const auto etag = [&](const std::string& text) { writer.string(text); };
  const auto tree = [&](auto encode) { return [&writer, encode](const auto& item) { writer.value(encode(item), 2); }; };
  out.push_back('{');
  // Members in byte order of their names, as the sorted style writes them.
  plain("differentialUnsupported", differentialUnsupported);
  writer.key("journalEntries", 1, first);
  writer.map(journalEntries, etag);
  if (lastFullSweep) plain("lastFullSweep", json::dateValue(*lastFullSweep));
  if (lastRemoteTrashPurge) plain("lastRemoteTrashPurge", json::dateValue(*lastRemoteTrashPurge));
  writer.key("memos", 1, first);
  writer.map(memos, tree(encodeMemo));
  writer.key("openJournalAssets", 1, first);
  writer.map(openJournalAssets, etag);
  writer.key("openJournalNotes", 1, first);
  writer.map(openJournalNotes, [&](const OpenJournalRemoteNote& note) { writer.note(note, 2); });
  plain("remoteRoot", remoteRoot);
  plain("schemaVersion", schemaVersion);
  if (syncToken) plain("syncToken", *syncToken);
  if (!trashedMemos.empty()) {
    json::Object ids = json::Object::array();
    for (const std::string& id : trashedMemos) ids.push_back(id);
    plain("trashedMemos", ids);
  }
  writer.key("vaultFiles", 1, first);
  writer.map(vaultFiles, tree(encodeVaultFile));
  writer.newline(0);
  out.push_back('}');
  return out;
}

namespace {

const std::vector<std::string_view> kNoteKeys = {"etag", "publication", "publication.digest", "publication.revision"};

// Where decode wants each member of the state: the maps that grow with the journal are read member
// by member, the others kept as small trees and read as the tree decoder reads them.
class StateSlots final : public json::SlotTable {
 public:
  json::Scalar schemaVersion, remoteRoot, syncToken, differentialUnsupported, lastFullSweep, lastRemoteTrashPurge;
  json::Scalar memos, vaultFiles, journalEntries, openJournalNotes, openJournalAssets, trashedMemos;
  json::Value memosTree, vaultFilesTree, trashedMemosTree;
  std::vector<std::pair<std::string, json::Scalar>> entries, assets;
  std::vector<std::pair<std::string, json::Fields>> notes;

  json::Slot slotFor(std::string_view key) override {
    if (key == "schemaVersion") return json::Slot{.scalar = &schemaVersion};
    if (key == "remoteRoot") return json::Slot{.scalar = &remoteRoot};
    if (key == "syncToken") return json::Slot{.scalar = &syncToken};
    if (key == "differentialUnsupported") return json::Slot{.scalar = &differentialUnsupported};
    if (key == "lastFullSweep") return json::Slot{.scalar = &lastFullSweep};
    if (key == "lastRemoteTrashPurge") return json::Slot{.scalar = &lastRemoteTrashPurge};
    if (key == "memos") return json::Slot{.scalar = &memos, .tree = &memosTree};
    if (key == "vaultFiles") return json::Slot{.scalar = &vaultFiles, .tree = &vaultFilesTree};
    if (key == "trashedMemos") return json::Slot{.scalar = &trashedMemos, .tree = &trashedMemosTree};
    if (key == "journalEntries") return json::Slot{.scalar = &journalEntries, .keyedScalars = &entries};
    if (key == "openJournalAssets") return json::Slot{.scalar = &openJournalAssets, .keyedScalars = &assets};
    if (key == "openJournalNotes")
      return json::Slot{.scalar = &openJournalNotes, .keyedObjects = &notes, .elementKeys = &kNoteKeys};
    return {};
  }
};

// Reader::optional on a captured member.
template <class Decode>
auto optionalField(json::Scalar& value, std::string_view key, Decode decode) -> std::optional<decltype(decode(
    std::declval<json::Field>()))> {
  if (!value.isPresent()) return std::nullopt;
  return decode(json::Field(value, json::memberPath("", key)));
}

// A map read member by member, as decodeMap reads its tree: members in key order, the last of
// equal keys kept, each decoded at its coding path.
template <class Member, class Value, class Decode>
std::map<std::string, Value> keyedMap(json::Scalar& type, const std::string& path,
                                      std::vector<std::pair<std::string, Member>>& members, Decode decode) {
  std::map<std::string, Value> out;
  if (!type.isPresent()) return out;
  json::requireObject(type, path);
  // Stable, so that equal keys keep their document order and the last one wins below.
  const auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(members.begin(), members.end(), byKey)) std::stable_sort(members.begin(), members.end(), byKey);
  for (size_t index = 0; index < members.size(); ++index) {
    if (index + 1 < members.size() && members[index + 1].first == members[index].first) continue;
    const std::string memberPath = json::memberPath(path, members[index].first);
    Value value = decode(members[index].second, memberPath);
    out.emplace_hint(out.end(), std::move(members[index].first), std::move(value));
  }
  return out;
}

}  // namespace

namespace {

// The state as encode writes it, read straight from its text: the journal's three maps, most of
// the file, without going through the parser's events, and every other member handed to the
// general decoder as a small document of their own texts. Anything it does not expect (an
// escape other than the short ones, text that is not UTF-8, keys out of order or repeated, a
// member of a note it does not know, a value of another type) answers nothing, and the general
// decoder reads the whole file instead: this reader only ever answers what that one would.
class WrittenStateReader {
 public:
  explicit WrittenStateReader(std::string_view text) : text_(text) {}

  std::optional<VaultSyncState> read() {
    std::string others = "{";
    std::map<std::string, std::string> entries, assets;
    std::map<std::string, OpenJournalRemoteNote> notes;
    std::map<std::string, MemoSyncState> memos;
    bool seenEntries = false, seenAssets = false, seenNotes = false, seenMemos = false;
    if (!skipSpace() || !take('{')) return std::nullopt;
    bool first = true;
    std::string key;
    while (true) {
      if (!skipSpace()) return std::nullopt;
      if (first && peek('}')) {
        ++at_;
        break;
      }
      if (!first && !take(',')) {
        if (!take('}')) return std::nullopt;
        break;
      }
      if (!first && !skipSpace()) return std::nullopt;
      first = false;
      if (!string(key) || !skipSpace() || !take(':') || !skipSpace()) return std::nullopt;
      if (key == "journalEntries" || key == "openJournalAssets") {
        bool& seen = key == "journalEntries" ? seenEntries : seenAssets;
        if (seen || !textMap(key == "journalEntries" ? entries : assets)) return std::nullopt;
        seen = true;
      } else if (key == "openJournalNotes") {
        if (seenNotes || !noteMap(notes)) return std::nullopt;
        seenNotes = true;
      } else if (key == "memos") {
        if (seenMemos || !object(memos, [this](MemoSyncState& value) { return memo(value); })) return std::nullopt;
        seenMemos = true;
      } else {
        const size_t start = at_;
        if (!skipValue()) return std::nullopt;
        if (others.size() > 1) others += ',';
        json::appendString(others, key, json::Style::compactSorted);
        others += ':';
        others.append(text_, start, at_ - start);
      }
    }
    if (!skipSpace() || at_ != text_.size()) return std::nullopt;
    others += '}';
    VaultSyncState state;
    try {
      state = VaultSyncState::decodeEvents(others);
    } catch (const Error&) {
      return std::nullopt;
    }
    state.journalEntries = std::move(entries);
    state.openJournalAssets = std::move(assets);
    state.openJournalNotes = std::move(notes);
    if (seenMemos) state.memos = std::move(memos);
    return state;
  }

 private:
  // JSON's four white-space characters.
  bool skipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\t' || text_[at_] == '\r'))
      ++at_;
    return true;
  }
  bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++at_;
    return true;
  }

  // A string with no escape but \" \\ \/ \b \f \n \r \t, no raw control character, valid UTF-8.
  bool string(std::string& out) {
    out.clear();
    if (!take('"')) return false;
    unsigned char high = 0;  // any byte past ASCII, which then needs the UTF-8 check
    while (at_ < text_.size()) {
      size_t run = at_;
      while (run < text_.size() && text_[run] != '"' && text_[run] != '\\') {
        const auto c = static_cast<unsigned char>(text_[run]);
        if (c < 0x20) return false;
        high |= c;
        ++run;
      }
      if (run == text_.size()) return false;
      out.append(text_, at_, run - at_);
      at_ = run + 1;
      if (text_[run] == '"') return (high & 0x80) == 0 || isValidUTF8(out);
      if (at_ >= text_.size()) return false;
      switch (text_[at_++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: return false;
      }
    }
    return false;
  }

  // `{ "key" : value, ... }` with keys in strictly rising byte order (encode's order; equal keys
  // would need the general decoder's rule), each value read by `value`.
  template <class Value, class ReadValue>
  bool object(std::map<std::string, Value>& out, ReadValue readValue) {
    if (!take('{') || !skipSpace()) return false;
    if (take('}')) return true;
    std::string key;
    while (true) {
      if (!skipSpace() || !string(key) || !skipSpace() || !take(':') || !skipSpace()) return false;
      if (!out.empty() && !(out.rbegin()->first < key)) return false;
      Value value;
      if (!readValue(value)) return false;
      out.emplace_hint(out.end(), std::move(key), std::move(value));
      skipSpace();
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  bool textMap(std::map<std::string, std::string>& out) {
    return object(out, [this](std::string& value) { return string(value); });
  }

  // `"key" :` for exactly this key.
  bool member(std::string_view name) {
    return skipSpace() && string(key_) && key_ == name && skipSpace() && take(':') && skipSpace();
  }

  // A note as encode writes it: an optional text etag, then the publication's digest and
  // revision, nothing else.
  bool note(OpenJournalRemoteNote& note) {
    if (!take('{') || !skipSpace() || !string(key_)) return false;
    if (key_ == "etag") {
      std::string etag;
      if (!skipSpace() || !take(':') || !skipSpace() || !string(etag) || !skipSpace() || !take(',')) return false;
      note.etag = std::move(etag);
      if (!skipSpace() || !string(key_)) return false;
    }
    return key_ == "publication" && skipSpace() && take(':') && skipSpace() && take('{') &&
           member("digest") && string(note.publication.digest) && skipSpace() && take(',') && member("revision") &&
           string(note.publication.revision) && skipSpace() && take('}') && skipSpace() && take('}');
  }

  bool boolean(bool& out) {
    for (const bool value : {true, false}) {
      const std::string_view word = value ? "true" : "false";
      if (text_.substr(at_, word.size()) == word) {
        at_ += word.size();
        out = value;
        return true;
      }
    }
    return false;
  }

  // An array of texts.
  bool texts(std::vector<std::string>& out) {
    if (!take('[') || !skipSpace()) return false;
    if (take(']')) return true;
    while (true) {
      if (!string(out.emplace_back()) || !skipSpace()) return false;
      if (take(']')) return true;
      if (!take(',') || !skipSpace()) return false;
    }
  }

  // A memo's record as encode writes it: its members in that order, each of its type; one with
  // a pending upload (a date to read) goes to the general decoder with the rest.
  bool memo(MemoSyncState& memo) {
    static constexpr std::string_view kKeys[] = {"audioVerified",       "metadataDirty",      "metadataETag",
                                                 "metadataFingerprint", "obsoleteAudioFiles", "verifiedAudioFile"};
    if (!take('{') || !skipSpace()) return false;
    size_t next = 0;  // the first key still allowed: each comes once, in this order
    bool verified = false, dirty = false;
    while (true) {
      if (!string(key_) || !skipSpace() || !take(':') || !skipSpace()) return false;
      const auto key = std::find(std::begin(kKeys) + next, std::end(kKeys), key_);
      if (key == std::end(kKeys)) return false;
      next = static_cast<size_t>(key - std::begin(kKeys)) + 1;
      std::optional<std::string>* text = nullptr;
      switch (next - 1) {
        case 0:
          if (!(verified = boolean(memo.audioVerified))) return false;
          break;
        case 1:
          if (!(dirty = boolean(memo.metadataDirty))) return false;
          break;
        case 2: text = &memo.metadataETag; break;
        case 3: text = &memo.metadataFingerprint; break;
        case 4:
          if (!texts(memo.obsoleteAudioFiles)) return false;
          break;
        default: text = &memo.verifiedAudioFile; break;
      }
      if (text && !string(text->emplace())) return false;
      if (!skipSpace()) return false;
      if (take('}')) return verified && dirty;
      if (!take(',') || !skipSpace()) return false;
    }
  }

  bool noteMap(std::map<std::string, OpenJournalRemoteNote>& out) {
    return object(out, [this](OpenJournalRemoteNote& value) { return note(value); });
  }

  // Any value, passed over: strings whole, brackets matched; the general decoder reads it later.
  bool skipValue() {
    std::string closers;
    do {
      if (at_ >= text_.size()) return false;
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        while (true) {
          size_t stop = at_;
          while (stop < text_.size() && text_[stop] != '"' && text_[stop] != '\\') ++stop;
          // Past the end too: a backslash as the last byte steps over it.
          if (stop >= text_.size()) return false;
          at_ = stop + 1;
          if (text_[stop] == '"') break;
          ++at_;  // the escaped character
        }
      } else if (c == '{' || c == '[') {
        closers.push_back(c == '{' ? '}' : ']');
        ++at_;
      } else if (c == '}' || c == ']') {
        if (closers.empty() || closers.back() != c) return false;
        closers.pop_back();
        ++at_;
      } else if (closers.empty()) {
        // A number or a literal: up to what ends a member.
        const size_t stop = text_.find_first_of(",}] \n\t\r", at_);
        if (stop == at_) return false;
        at_ = stop == std::string_view::npos ? text_.size() : stop;
      } else {
        ++at_;
      }
    } while (!closers.empty());
    return true;
  }

  std::string_view text_;
  size_t at_ = 0;
  std::string key_;
};

}  // namespace

VaultSyncState VaultSyncState::decode(std::string_view bytes) {
  if (std::optional<VaultSyncState> written = WrittenStateReader(bytes).read()) return std::move(*written);
  return decodeEvents(bytes);
}

VaultSyncState VaultSyncState::decodeEvents(std::string_view bytes) {
  // Read from the parser's events: the journal's maps hold a record per entry and per note, and
  // a value tree of them cost several times the parse itself.
  StateSlots slots;
  json::Scalar root;
  root.type = json::parseInto(bytes, slots);
  json::requireObject(root, "");
  VaultSyncState state;
  state.schemaVersion = json::member(slots.schemaVersion, "", "schemaVersion").int64();
  state.remoteRoot = json::member(slots.remoteRoot, "", "remoteRoot").string();
  state.syncToken = optionalField(slots.syncToken, "syncToken", [](const json::Field& f) { return f.string(); });
  if (slots.differentialUnsupported.isPresent())
    state.differentialUnsupported = json::Field(slots.differentialUnsupported, "differentialUnsupported").boolean();
  state.lastFullSweep = optionalField(slots.lastFullSweep, "lastFullSweep", [](const json::Field& f) { return f.date(); });
  state.lastRemoteTrashPurge =
      optionalField(slots.lastRemoteTrashPurge, "lastRemoteTrashPurge", [](const json::Field& f) { return f.date(); });
  if (slots.memos.isPresent()) state.memos = decodeMap(json::Reader(slots.memosTree, "memos"), decodeMemo);
  if (slots.vaultFiles.isPresent())
    state.vaultFiles = decodeMap(json::Reader(slots.vaultFilesTree, "vaultFiles"), decodeVaultFile);
  const auto text = [](json::Scalar& value, const std::string& path) { return json::Field(value, path).string(); };
  state.journalEntries = keyedMap<json::Scalar, std::string>(slots.journalEntries, "journalEntries", slots.entries, text);
  state.openJournalNotes = keyedMap<json::Fields, OpenJournalRemoteNote>(
      slots.openJournalNotes, "openJournalNotes", slots.notes, [](json::Fields& note, const std::string& path) {
        json::requireObject(note.self, path);
        json::Scalar& publication = note["publication"];
        const json::Field publicationField = json::member(publication, path, "publication");
        OpenJournalRemoteNote out;
        if (json::Scalar& etag = note["etag"]; etag.isPresent())
          out.etag = json::Field(etag, json::memberPath(path, "etag")).string();
        json::requireObject(publication, publicationField.codingPath());
        out.publication.revision =
            json::member(note["publication.revision"], publicationField.codingPath(), "revision").string();
        out.publication.digest = json::member(note["publication.digest"], publicationField.codingPath(), "digest").string();
        return out;
      });
  state.openJournalAssets =
      keyedMap<json::Scalar, std::string>(slots.openJournalAssets, "openJournalAssets", slots.assets, text);
  if (slots.trashedMemos.isPresent())
    for (std::string& id : json::Reader(slots.trashedMemosTree, "trashedMemos").array(json::asString))
      state.trashedMemos.insert(std::move(id));
  return state;
}

VaultSyncState VaultSyncState::decodeTree(std::string_view bytes) {
  const json::Value tree = json::parse(bytes);
  const json::Reader r(tree);
  VaultSyncState state;
  state.schemaVersion = r.member("schemaVersion").int64();
  state.remoteRoot = r.member("remoteRoot").string();
  state.syncToken = r.optional("syncToken", json::asString);
  if (auto flag = r.optionalMember("differentialUnsupported")) state.differentialUnsupported = flag->boolean();
  state.lastFullSweep = r.optional("lastFullSweep", [](const json::Reader& d) { return d.date(); });
  state.lastRemoteTrashPurge = r.optional("lastRemoteTrashPurge", [](const json::Reader& d) { return d.date(); });
  state.memos = optionalMap(r, "memos", decodeMemo);
  state.vaultFiles = optionalMap(r, "vaultFiles", decodeVaultFile);
  state.journalEntries = optionalMap(r, "journalEntries", json::asString);
  state.openJournalNotes = optionalMap(r, "openJournalNotes", decodeNote);
  state.openJournalAssets = optionalMap(r, "openJournalAssets", json::asString);
  if (auto ids = r.optionalMember("trashedMemos"))
    for (std::string& id : ids->array(json::asString)) state.trashedMemos.insert(std::move(id));
  return state;
}

}  // namespace quorvane
