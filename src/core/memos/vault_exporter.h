// The plain export of a vault's voice memos: a new folder in a destination that the user chose,
// one sub-folder per recording month, per memo a copy of its audio and its metadata as JSON, an
// index for spreadsheets and a bilingual notice that warns that nothing in it is encrypted.
// Nothing that already exists is ever overwritten; a memo that cannot be exported is reported
// and skipped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <unicode/timezone.h>

#include "core/common/cancellation_token.h"
#include "core/common/checksum.h"
#include "core/common/date.h"
#include "core/common/error.h"
#include "core/common/file_system.h"
#include "core/memos/memo_metadata.h"
#include "core/vault/memo_id.h"

namespace quorvane {

class VaultExporter {
 public:
  struct ProgressUpdate {
    int64_t completed = 0;  // memos processed so far
    int64_t total = 0;      // memos to process
    friend bool operator==(const ProgressUpdate&, const ProgressUpdate&) = default;
  };

  // Why one memo was not exported. Thrown inside a memo's steps, then kept in the report.
  class FailureReason : public Error {
   public:
    enum class Case { unreadable, audioMissing };

    // Any failure other than a missing audio file, with the plain description of its error.
    static FailureReason unreadable(std::string description);
    // The memo's audio file does not exist.
    static FailureReason audioMissing();

    Case reasonCase() const { return case_; }
    // The failed step's description for `unreadable`; empty for `audioMissing`.
    const std::string& text() const { return text_; }

    friend bool operator==(const FailureReason& a, const FailureReason& b) {
      return a.case_ == b.case_ && a.text_ == b.text_;
    }

   private:
    FailureReason(Case value, std::string text);
    Case case_;
    std::string text_;
  };

  struct Failure {
    MemoID id;
    FailureReason reason;
    friend bool operator==(const Failure&, const Failure&) = default;
  };

  struct Report {
    int64_t journalExported = 0;  // left for the caller, who exports the journal afterwards
    std::filesystem::path folder;  // the export folder that was created
    int64_t exported = 0;          // memos whose audio copy and JSON were written
    std::vector<Failure> failures;  // in processing order
    int64_t audioBytes = 0;        // sum of `audio.bytes` over the exported memos
    // For each exported memo, its audio copy relative to `folder` ("YYYY/MM/name.ext"); the first
    // memo in processing order wins for a repeated identifier.
    std::map<MemoID, std::string> memoPaths;
    friend bool operator==(const Report&, const Report&) = default;
  };

  // Thrown when the cancellation token was raised before a memo was started. The export folder
  // keeps what was written, without index or notice.
  class Cancelled : public Error {
   public:
    Cancelled() : Error("cancelled") {}
  };

  using Progress = std::function<void(const ProgressUpdate&)>;

  // `timeZone` is copied: every calendar date and time of day in names, the index and the notice
  // is computed in it (callers pass the local zone). `fileSystem` must outlive the exporter.
  VaultExporter(const ChecksumProvider& checksum, const icu::TimeZone& timeZone,
                FileSystem& fileSystem = localFileSystem());

  // Exports `memos` into a new folder inside `destination` (which must exist), named after
  // `exportedAt`, with " (2)", " (3)"… when the name is taken. `progress` is called on this thread
  // with 0 before the first memo and after each memo; `cancellation`, when given, is checked
  // before each memo. A memo's own failure never throws: it becomes a `Failure`.
  // Throws FileSystemError when the export folder cannot be created or when `index.csv` or
  // `LISEZMOI.txt` cannot be written (also when one exists), and Cancelled on cancellation.
  // (`export` itself is a reserved word.)
  Report exportMemos(const std::vector<Memo>& memos, const std::filesystem::path& destination, Date exportedAt,
                     const Progress& progress = {}, const CancellationToken* cancellation = nullptr) const;

  const ChecksumProvider& checksum() const { return *checksum_; }
  const icu::TimeZone& timeZone() const { return *timeZone_; }

 private:
  struct Row {
    std::string path;       // as in `memoPaths`
    MemoMetadata metadata;  // as written into the exported JSON
  };

  std::filesystem::path makeFolder(const std::filesystem::path& destination, Date exportedAt) const;
  Row exportOne(const Memo& memo, const std::filesystem::path& folder,
                std::map<std::string, std::set<std::string>>& taken) const;
  std::string index(const std::vector<Row>& rows) const;
  std::string readme(Date exportedAt, int64_t exported, int64_t failed) const;
  static std::string clearExtension(const AudioDescriptor& audio);

  const ChecksumProvider* checksum_;
  std::shared_ptr<const icu::TimeZone> timeZone_;
  FileSystem* fileSystem_;
};

}  // namespace quorvane
