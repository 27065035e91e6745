// The remote integrity check: one checksum request per object the saved state counts as stored,
// a download where the server gives no checksum and the caller allows it. Objects are examined
// one after another; the state is saved once at the end, and only when something was lost.
#include <algorithm>
#include <cctype>
#include <map>

#include "core/common/cancellation.h"
#include "core/http/sync_error.h"
#include "core/journal/store/journal_entry_store.h"
#include "core/remote/webdav_multistatus.h"
#include "core/sync/sync_engine.h"

namespace quorvane {
namespace {

// The finding for one object. Damaged and missing withdraw it from the saved state; unverifiable
// means neither a checksum nor a download settled the matter, and changes nothing.
enum class Verdict { intact, damaged, missing, unverifiable };

// Hexadecimal digests may differ in letter case alone, so they are folded before comparison.
// Taking unsigned char matters: std::tolower is undefined for negative values other than EOF.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The server's SHA-256 of the object, when its answer carries one.
std::optional<std::string> answeredDigest(const HTTPResponse& response) {
  // A failed answer, an absent header and a header without SHA-256 all give nullopt, so callers
  // must test statuses such as 404 before asking for the digest.
  if (!response.isSuccess()) return std::nullopt;
  const std::optional<std::string> header = response.header("OC-Checksum");
  if (!header) return std::nullopt;
  const auto sums = WebDAVMultistatusParser::parseChecksums(*header);
  const auto sha = sums.find("sha256");
  if (sha == sums.end()) return std::nullopt;
  return lowered(sha->second);
}

// File system errors are swallowed so that clean-up neither replaces a verdict already reached nor
// displaces the exception a caller is about to rethrow.
void discard(const std::filesystem::path& file) {
  try {
    localFileSystem().removeAll(file);
  } catch (const FileSystemError&) {
    // A scratch file left behind is replaced by the next one of its name.
  }
}

}  // namespace

class RemoteIntegrityCheck {
 public:
  RemoteIntegrityCheck(SyncEngine& engine, bool readsBack) : engine_(engine), readsBack_(readsBack) {}

  IntegrityReport run() {
    IntegrityReport report;
    std::optional<VaultSyncState> loaded = engine_.stateStore_.load();
    // A state recorded for another remote root says nothing about this one: the report comes back
    // empty and no request is sent.
    if (!loaded || loaded->remoteRoot != engine_.configuration_.remoteRoot) return report;
    VaultSyncState& state = *loaded;

    for (const Memo& memo : engine_.store_.loadAll().memos) {
      const MemoMetadata& metadata = memo.metadata;
      // Only audio verified under the file name the memo has now is examined. A memo whose audio
      // name has changed since then is skipped and appears in no list.
      const auto record = state.memos.find(memo.id().rawValue());
      if (record == state.memos.end() || !record->second.audioVerified ||
          record->second.verifiedAudioFile != metadata.audio.file)
        continue;
      const Verdict verdict = examineMemo(memo, report);
      listOf(report, verdict).push_back(memo.id());
      // With the flag cleared, the state no longer counts this audio as stored, and later checks
      // pass the memo over until it is set again.
      if (verdict == Verdict::damaged || verdict == Verdict::missing) record->second.audioVerified = false;
    }
    verifyJournalIntegrity(state, report);
    // Every change made to the state comes with an entry in a damaged or missing list, so a clean
    // report means there is nothing to save. An exception skips the save, leaving the stored state
    // as it was.
    if (!report.isClean()) engine_.stateStore_.save(state);
    return report;
  }

 private:
  static std::vector<MemoID>& listOf(IntegrityReport& report, Verdict verdict) {
    switch (verdict) {
      case Verdict::intact: return report.intact;
      case Verdict::damaged: return report.damaged;
      case Verdict::missing: return report.missing;
      case Verdict::unverifiable: break;
    }
    return report.unverifiable;
  }

  HTTPResponse send(const HTTPRequest& request, IntegrityReport& report) {
    HTTPResponse response = engine_.client_.send(request);
    ++report.requestCount;
    return response;
  }

  Verdict examineMemo(const Memo& memo, IntegrityReport& report) {
    const std::string remotePath = engine_.planner_.remoteRoot() + engine_.vaultRelative(memo.audioURL);
    const HTTPResponse answer = send(engine_.requests_.recalculateChecksum(remotePath, "sha256"), report);
    if (answer.status == 404) return Verdict::missing;
    if (const auto digest = answeredDigest(answer))
      return *digest == lowered(memo.metadata.audio.sha256) ? Verdict::intact : Verdict::damaged;
    // Credentials refused here leave the memo unverifiable: the memo's own server may let a
    // download through, and the journal objects that follow end the check if not.
    return readsBack_ ? readBack(memo, remotePath, report) : Verdict::unverifiable;
  }

  Verdict readBack(const Memo& memo, const std::string& remotePath, IntegrityReport& report) {
    const std::filesystem::path file = engine_.makeScratchFile("controle-" + memo.metadata.audio.file);
    try {
      const HTTPResponse response = engine_.client_.download(engine_.requests_.get(remotePath), file);
      ++report.requestCount;
      // Any other failing status, such as 403 or 503, keeps this value: a download that was
      // refused proves nothing about the stored copy.
      Verdict verdict = Verdict::unverifiable;
      if (response.status == 404) {
        verdict = Verdict::missing;
      } else if (response.isSuccess()) {
        // Size is compared first, so a copy of 900 bytes where the metadata says 1000 is damaged
        // without being hashed.
        verdict = localFileSystem().attributes(file).size == memo.metadata.audio.bytes &&
                          engine_.checksum_.sha256(file) == memo.metadata.audio.sha256
                      ? Verdict::intact
                      : Verdict::damaged;
      }
      discard(file);
      return verdict;
    } catch (...) {
      discard(file);
      throw;
    }
  }

  void verifyJournalIntegrity(VaultSyncState& state, IntegrityReport& report) {
    const JournalEntryStore journal(engine_.layout_, engine_.checksum_);
    const JournalEntryStore::Contents contents = journal.loadArchive();
    // Verdicts by payload digest, for this run only. If two revisions name the same missing
    // payload, the server is asked about it once and both revisions are listed as missing.
    std::map<std::string, Verdict> mediaVerdicts;
    for (const JournalEntryFile& file : contents.files) {
      const std::string path = file.relativePath();
      if (!state.journalEntries.contains(path)) continue;
      checkCancellation();
      // The callback runs only on a downloaded copy, when the server gave no digest, and rejects
      // it by throwing.
      Verdict verdict = verifyJournalObject(path, file.digest(), report, [&](const std::filesystem::path& copy) {
        journal.validateStoredFile(file, copy);
        journal.decodeRecord(localFileSystem().readRegularFile(copy, JournalEntryStore::maximumFileBytes), file);
      });
      // The payload is looked at only once the revision itself matches. The revision then takes
      // the payload's verdict, so an intact revision with a missing payload is reported missing
      // and its own path is erased too.
      if (verdict == Verdict::intact) {
        if (const std::optional<std::string> media = mediaDigest(journal, file)) {
          const auto known = mediaVerdicts.find(*media);
          if (known != mediaVerdicts.end()) {
            verdict = known->second;
          } else {
            const std::string mediaPath = std::string(JournalStoreLayout::mediaFolderName) + "/" + *media +
                                          std::string(JournalStoreLayout::mediaExtension);
            verdict = verifyJournalObject(mediaPath, *media, report, [&](const std::filesystem::path& copy) {
              journal.verifyMedia(*media, copy);
            });
            mediaVerdicts.emplace(*media, verdict);
            // Done only when the payload is first judged; later revisions reuse the verdict and
            // find the entry already gone.
            if (verdict == Verdict::damaged || verdict == Verdict::missing) state.journalEntries.erase(mediaPath);
          }
        }
      }
      switch (verdict) {
        case Verdict::intact: ++report.journalIntact; break;
        case Verdict::damaged:
          report.journalDamaged.push_back(file.id());
          state.journalEntries.erase(path);
          break;
        case Verdict::missing:
          report.journalMissing.push_back(file.id());
          state.journalEntries.erase(path);
          break;
        case Verdict::unverifiable: ++report.journalUnverifiable; break;
      }
    }
  }

  // The payload digest of the local revision; none when it names no payload or no longer
  // decodes (its remote copy matched, which is all the check can say of it).
  static std::optional<std::string> mediaDigest(const JournalEntryStore& journal, const JournalEntryFile& file) {
    try {
      const JournalEntryStore::Record record = journal.decodeRecord(
          localFileSystem().readRegularFile(journal.url(file), JournalEntryStore::maximumFileBytes), file);
      if (record.media) return record.media->digest;
    } catch (const std::exception&) {
    }
    return std::nullopt;
  }

  // Serves revisions and payloads alike: the server's digest decides when there is one, otherwise
  // verify judges a downloaded copy if reading back is allowed.
  template <typename Verify>
  Verdict verifyJournalObject(const std::string& relativePath, const std::string& digest, IntegrityReport& report,
                              const Verify& verify) {
    const std::string remotePath = engine_.planner_.remoteRoot() + "/entries/" + relativePath;
    const HTTPResponse answer = send(engine_.requests_.recalculateChecksum(remotePath, "sha256"), report);
    // Unlike for a memo, refused credentials end the whole check here, before any verdict is
    // recorded for the object.
    if (answer.status == 401 || answer.status == 403) throw SyncError::credentialsRevoked();
    if (answer.status == 404) return Verdict::missing;
    if (const auto remote = answeredDigest(answer)) return *remote == digest ? Verdict::intact : Verdict::damaged;
    if (!readsBack_) return Verdict::unverifiable;

    const std::filesystem::path file = engine_.makeScratchFile("journal-integrity-" + Uuid::random().upperString());
    try {
      const HTTPResponse response = engine_.client_.download(engine_.requests_.get(remotePath), file);
      ++report.requestCount;
      Verdict verdict = Verdict::unverifiable;
      // Thrown inside the try so that the outer handler removes the scratch file before the error
      // leaves.
      if (response.status == 401 || response.status == 403) throw SyncError::credentialsRevoked();
      if (response.status == 404) {
        verdict = Verdict::missing;
      } else if (response.isSuccess()) {
        // This inner handler turns a rejection by verify into a verdict. Without it the exception
        // would reach the outer one and end the check at the first bad copy.
        try {
          verify(file);
          verdict = Verdict::intact;
        } catch (const std::exception&) {
          verdict = Verdict::damaged;
        }
      }
      discard(file);
      return verdict;
    } catch (...) {
      discard(file);
      throw;
    }
  }

  // Held by reference, so the engine must outlive the check; its client, stores and planner are
  // used directly.
  SyncEngine& engine_;
  bool readsBack_;
};

IntegrityReport SyncEngine::verifyRemoteIntegrity(bool readsBackWhenUnsupported) {
  return RemoteIntegrityCheck(*this, readsBackWhenUnsupported).run();
}

}  // namespace quorvane
