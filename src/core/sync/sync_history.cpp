/*
 * Condenses a finished run into a small record, turns records into JSON and back, and keeps them
 * in one file with the newest first. A record is built by make(), which draws on the run's outcome
 * and on an integrity report when either is given. The file side reads the whole list, puts the
 * new record in front, cuts the list to capacity and writes it all again. Encoding and decoding
 * must agree on member names and on the two word tables below, since each record written now is
 * read back by the next append.
 */
#include "core/sync/sync_history.h"

#include <algorithm>
#include <array>

namespace quorvane {
namespace {

// Indexed by the numeric value of Trigger, so the order must match the enum: localChange is 2 and
// gives the third word. A new trigger needs its word at the same position, and changing an
// existing word makes records already on disk undecodable.
constexpr std::array<std::string_view, 7> kTriggers = {"manual",         "appActive",  "localChange",   "pairing",
                                                        "settingsChange", "background", "integrityCheck"};
// Same rule for Failure::Case: encode() indexes this table by the enum value and decode() casts
// the position back to the enum, so both lists must keep one order.
constexpr std::array<std::string_view, 10> kFailures = {
    "credentialsRevoked",   "quotaExceeded", "offline",           "waitingForWiFi", "cellularCapReached",
    "untrustedCertificate", "serverStatus",  "unsupportedServer", "interrupted",    "other"};

// Starts from an explicit array so that an empty list is written as [], which decode() reads back
// as an array.
json::Object strings(const std::vector<std::string>& texts) {
  json::Object out = json::Object::array();
  for (const std::string& text : texts) out.push_back(text);
  return out;
}

}  // namespace

SyncJournalEntry::Anomaly SyncJournalEntry::Anomaly::from(const SyncAnomaly& anomaly) {
  using Case = SyncAnomaly::Case;
  Anomaly out;
  // These words are stored in the file and are independent of the enumerator names; differentVault
  // is written as vaultKeyMismatch. There is no default branch, so a kind without a case here
  // would leave the word empty.
  switch (anomaly.kind) {
    case Case::remoteLoss: out.kind = "remoteLoss"; break;
    case Case::audioMismatch: out.kind = "audioMismatch"; break;
    case Case::audioUnavailable: out.kind = "audioUnavailable"; break;
    case Case::audioUnreadable: out.kind = "audioUnreadable"; break;
    case Case::conflictPreserved: out.kind = "conflictPreserved"; break;
    case Case::checksumMismatch: out.kind = "checksumMismatch"; break;
    case Case::actionFailed: out.kind = "actionFailed"; break;
    case Case::passLimitReached: out.kind = "passLimitReached"; break;
    case Case::differentVault: out.kind = "vaultKeyMismatch"; break;
  }
  if (anomaly.memoID) out.memoID = anomaly.memoID->rawValue();
  // The anomaly's count is carried over as a status for failed actions only; for other kinds the
  // status stays unset and is left out of the JSON.
  if (anomaly.kind == Case::actionFailed) out.status = anomaly.count;
  return out;
}

SyncJournalEntry::Integrity SyncJournalEntry::Integrity::from(const SyncIntegrityReport& report) {
  Integrity out;
  // Memos and journal entries are added into one number: 12 intact memos and 3 intact journal
  // entries give 15. Damaged and missing items keep their identifiers instead, because those need
  // to be found again.
  out.intact = static_cast<int64_t>(report.intact.size()) + report.journalIntact;
  out.unverifiable = static_cast<int64_t>(report.unverifiable.size()) + report.journalUnverifiable;
  for (const MemoID& id : report.damaged) out.damaged.push_back(id.rawValue());
  for (const Uuid& id : report.journalDamaged) out.damaged.push_back(id.lowerString());
  for (const MemoID& id : report.missing) out.missing.push_back(id.rawValue());
  for (const Uuid& id : report.journalMissing) out.missing.push_back(id.lowerString());
  return out;
}

SyncJournalEntry SyncJournalEntry::make(Uuid id, Date startedAt, Date finishedAt, Trigger trigger,
                                        const std::optional<SyncOutcome>& outcome, std::optional<Failure> failure,
                                        int64_t pending, const std::optional<SyncIntegrityReport>& integrity) {
  SyncJournalEntry entry;
  entry.id = id;
  entry.startedAt = startedAt;
  entry.finishedAt = finishedAt;
  entry.trigger = trigger;
  entry.failure = failure;
  entry.pending = pending;
  // A run that ended without an outcome keeps every count at zero and has no anomalies; the
  // failure and the pending count are recorded either way.
  if (outcome) {
    entry.uploaded = outcome->uploadedJournalEntries + static_cast<int64_t>(outcome->uploadedAudio.size());
    entry.downloaded = outcome->downloadedJournalEntries + static_cast<int64_t>(outcome->downloaded.size());
    entry.merged = static_cast<int64_t>(outcome->merged.size());
    entry.movedToTrash = static_cast<int64_t>(outcome->movedToTrash.size());
    entry.removedFromServer = static_cast<int64_t>(outcome->removedRemoteFiles.size());
    entry.requests = outcome->requestCount;
    for (const SyncAnomaly& anomaly : outcome->anomalies) entry.anomalies.push_back(Anomaly::from(anomaly));
  }
  if (integrity) {
    // Added to the outcome's requests rather than replacing them: a run of 40 requests with a
    // check of 12 records 52, and a check alone records 12.
    entry.requests += integrity->requestCount;
    entry.integrity = Integrity::from(*integrity);
  }
  return entry;
}

json::Object SyncJournalEntry::encode() const {
  json::Object out = json::Object::object();
  out["id"] = json::uuidValue(id);
  out["startedAt"] = json::dateValue(startedAt);
  out["finishedAt"] = json::dateValue(finishedAt);
  out["trigger"] = std::string(kTriggers[static_cast<size_t>(trigger)]);
  // A failure is an object with its word as the single key. Status 503 becomes
  // {"serverStatus":{"_0":503}}, while a case that carries no value holds an empty object, as in
  // {"offline":{}}.
  if (failure) {
    json::Object inner = json::Object::object();
    if (failure->kind == Failure::Case::serverStatus) inner["_0"] = failure->status;
    json::Object wrapper = json::Object::object();
    wrapper[std::string(kFailures[static_cast<size_t>(failure->kind)])] = std::move(inner);
    out["failure"] = std::move(wrapper);
  }
  out["uploaded"] = uploaded;
  out["downloaded"] = downloaded;
  out["merged"] = merged;
  out["movedToTrash"] = movedToTrash;
  out["removedFromServer"] = removedFromServer;
  out["requests"] = requests;
  out["anomalies"] = json::Object::array();
  for (const Anomaly& anomaly : anomalies) {
    json::Object item = json::Object::object();
    item["kind"] = anomaly.kind;
    // Absent optionals are omitted rather than written as null, and decode() reads both members as
    // optional.
    if (anomaly.memoID) item["memoID"] = *anomaly.memoID;
    if (anomaly.status) item["status"] = *anomaly.status;
    out["anomalies"].push_back(std::move(item));
  }
  out["pending"] = pending;
  if (integrity) {
    json::Object item = json::Object::object();
    item["intact"] = integrity->intact;
    item["damaged"] = strings(integrity->damaged);
    item["missing"] = strings(integrity->missing);
    item["unverifiable"] = integrity->unverifiable;
    out["integrity"] = std::move(item);
  }
  return out;
}

SyncJournalEntry SyncJournalEntry::decode(const json::Reader& r) {
  SyncJournalEntry entry;
  entry.id = r.member("id").uuid();
  entry.startedAt = r.member("startedAt").date();
  entry.finishedAt = r.member("finishedAt").date();
  const json::Reader trigger = r.member("trigger");
  const auto t = std::find(kTriggers.begin(), kTriggers.end(), trigger.string());
  // An unknown word has to stop here: the position one past the table would otherwise be cast to a
  // Trigger that does not exist.
  if (t == kTriggers.end()) trigger.corrupted("Cannot initialize Trigger from invalid String value " + trigger.string());
  entry.trigger = static_cast<Trigger>(t - kTriggers.begin());
  if (auto failure = r.optionalMember("failure")) {
    failure->requireObject();
    std::optional<Failure> found;
    size_t known = 0;
    // Goes through the whole table instead of stopping at the first hit, so that an object with
    // two known words is noticed.
    for (size_t i = 0; i < kFailures.size(); ++i) {
      if (auto member = failure->optionalMember(kFailures[i])) {
        ++known;
        found = Failure{static_cast<Failure::Case>(i), 0};
        if (found->kind == Failure::Case::serverStatus) found->status = member->member("_0").int64();
      }
    }
    // Both tests are needed. The first refuses an object with no known word or with several; the
    // second refuses one known word beside an unknown one, such as offline plus another key, where
    // known is 1 but the size is 2.
    if (known != 1 || failure->value().size() != 1)
      failure->fail(json::DecodingError::Kind::typeMismatch, "Invalid number of keys found, expected one.");
    entry.failure = found;
  }
  entry.uploaded = r.member("uploaded").int64();
  entry.downloaded = r.member("downloaded").int64();
  entry.merged = r.member("merged").int64();
  entry.movedToTrash = r.member("movedToTrash").int64();
  entry.removedFromServer = r.member("removedFromServer").int64();
  entry.requests = r.member("requests").int64();
  // The kind is taken as any string and not checked against the words Anomaly::from writes, so an
  // unfamiliar kind does not cost the record.
  entry.anomalies = r.member("anomalies").array([](const json::Reader& a) {
    return Anomaly{a.member("kind").string(), a.optional("memoID", json::asString),
                   a.optional("status", [](const json::Reader& s) { return s.int64(); })};
  });
  entry.pending = r.member("pending").int64();
  if (auto integrity = r.optionalMember("integrity")) {
    // Filled by position, so the order must follow the fields of Integrity: intact, damaged,
    // missing, unverifiable.
    entry.integrity = Integrity{integrity->member("intact").int64(), integrity->member("damaged").array(json::asString),
                                integrity->member("missing").array(json::asString),
                                integrity->member("unverifiable").int64()};
  }
  return entry;
}

// Two levels of failure are kept apart: a decoding error inside the loop drops one record, while
// an Error reaching the outer handler empties the whole result, so no half-read list is returned.
std::vector<SyncJournalEntry> FileSyncJournal::entries() const {
  std::vector<SyncJournalEntry> out;
  try {
    const json::Value tree = json::parse(fileSystem_.readRegularFile(url_, maximumFileBytes));
    if (!tree.is_array()) return out;
    for (const json::Reader& element : json::Reader(tree).elements()) {
      // One record another version wrote differently must not cost the user the others.
      try {
        out.push_back(SyncJournalEntry::decode(element));
      } catch (const json::DecodingError&) {
      }
    }
  } catch (const Error&) {
    out.clear();
  }
  return out;
}

void FileSyncJournal::append(const SyncJournalEntry& entry) {
  // The file is rebuilt from what entries() could decode, so a record left out there is not
  // carried into the new file, and an unreadable file is replaced by one holding just this record.
  std::vector<SyncJournalEntry> list = entries();
  list.insert(list.begin(), entry);
  // With 500 records stored, the insertion makes 501 and the cut drops the last, which is the
  // oldest. Age here means order of appending; the dates in the records are not compared.
  if (list.size() > capacity) list.resize(capacity);
  json::Object array = json::Object::array();
  for (const SyncJournalEntry& item : list) array.push_back(item.encode());
  // The text is complete before the disk is touched, so an encoding error leaves the old file in
  // place.
  const std::string bytes = json::write(array, json::Style::compactSorted);
  // The folder may not exist before the first record is written.
  fileSystem_.createDirectories(url_.parent_path());
  fileSystem_.writeAtomically(url_, bytes);
}

void FileSyncJournal::clear() {
  if (fileSystem_.exists(url_)) fileSystem_.remove(url_);
}

}  // namespace quorvane
