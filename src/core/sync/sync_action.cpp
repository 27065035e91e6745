/*
 * Turns a SyncAction into one line of text: the name of the case it holds, then its payload in
 * parentheses. The sync engine also looks this text up among its failed actions when it decides
 * whether a plan can still make progress, so it serves as an identity and not just as a log line.
 * A payload field left out here would make two different actions look the same to that check.
 */
#include "core/sync/sync_action.h"

namespace quorvane {
namespace {

// An absent number prints as "nil", so an unknown size never reads like a size of 0.
std::string text(const std::optional<int64_t>& n) { return n ? std::to_string(*n) : "nil"; }

// The ETag is part of the text, so the same upload planned against a newer remote ETag does not
// match an earlier failure.
std::string text(const WritePrecondition& p) {
  switch (p.kind) {
    case WritePrecondition::Kind::matches: return "matches(" + p.etag + ")";
    case WritePrecondition::Kind::mustNotExist: return "mustNotExist";
    case WritePrecondition::Kind::none: return "none";
  }
  // Reached only when kind holds none of the enumerators; with no default above, compilers can
  // warn about a kind without a case.
  return "none";
}

// std::visit must be able to call this with each alternative of SyncAction::Value, so a case added
// there without an overload here does not compile.
struct Describe {
  std::string operator()(const SyncAction::CreateCollection& a) const { return "createCollection(" + a.path + ")"; }
  std::string operator()(const SyncAction::UploadAudio& a) const {
    return "uploadAudio(" + a.memoID.rawValue() + ", " + a.localPath + ", " + a.remotePath + ", " +
           std::to_string(a.byteCount) + (a.chunked ? ", chunked)" : ")");
  }
  std::string operator()(const SyncAction::UploadMetadata& a) const {
    return "uploadMetadata(" + a.memoID.rawValue() + ", " + a.remotePath + ", " + text(a.precondition) + ")";
  }
  std::string operator()(const SyncAction::DownloadMetadata& a) const { return "downloadMetadata(" + a.remotePath + ")"; }
  std::string operator()(const SyncAction::DownloadAudio& a) const {
    return "downloadAudio(" + a.memoID.rawValue() + ", " + a.remotePath + ", " + text(a.expectedByteCount) + ")";
  }
  std::string operator()(const SyncAction::MergeMetadata& a) const {
    return "mergeMetadata(" + a.memoID.rawValue() + ", " + a.remotePath + ", " + a.remoteETag + ")";
  }
  std::string operator()(const SyncAction::ReportRemoteLoss& a) const {
    return "reportRemoteLoss(" + a.memoID.rawValue() + ", " + a.remotePath + ")";
  }
  std::string operator()(const SyncAction::ReportAudioUnavailable& a) const {
    return "reportAudioUnavailable(" + a.memoID.rawValue() + ")";
  }
  std::string operator()(const SyncAction::ReportAudioMismatch& a) const {
    // The local size comes first, then the remote one: 100 bytes here and an unknown size there
    // end in "100, nil)".
    return "reportAudioMismatch(" + a.memoID.rawValue() + ", " + a.remotePath + ", " + std::to_string(a.localByteCount) +
           ", " + text(a.remoteByteCount) + ")";
  }
  std::string operator()(const SyncAction::MoveToRemoteTrash& a) const {
    return "moveToRemoteTrash(" + a.memoID.rawValue() + ", " + a.from + ", " + a.to + ")";
  }
  std::string operator()(const SyncAction::DeleteRemote& a) const {
    return "deleteRemote(" + a.memoID.rawValue() + ", " + a.path + ")";
  }
  std::string operator()(const SyncAction::ForgetMemo& a) const { return "forgetMemo(" + a.memoID.rawValue() + ")"; }
};

}  // namespace

std::string SyncAction::description() const { return std::visit(Describe{}, value); }

}  // namespace quorvane
