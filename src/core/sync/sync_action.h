// SyncAction: one step of a memo synchronisation plan, as the planner decides it and the
// executor carries it out; and WritePrecondition, the condition a metadata upload is sent under.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/vault/memo_id.h"

namespace quorvane {

// The factories below fill etag for matches alone. Equality compares both members, so a stray etag
// beside another kind would make two otherwise equal preconditions differ.
struct WritePrecondition {
  enum class Kind { matches, mustNotExist, none };

  Kind kind = Kind::none;
  std::string etag;  // with `matches` only: the ETag the remote file must still carry

  static WritePrecondition matches(std::string etag) { return {Kind::matches, std::move(etag)}; }
  // The engine also reads an upload under this condition as a sign that the memo's metadata file
  // is not in the remote memo folders, and then looks for it in the remote trash.
  static WritePrecondition mustNotExist() { return {Kind::mustNotExist, {}}; }
  static WritePrecondition none() { return {Kind::none, {}}; }

  friend bool operator==(const WritePrecondition&, const WritePrecondition&) = default;
};

// A new case needs its struct, a place in Value and a Describe overload in sync_action.cpp. If
// carrying it out needs the memo itself, SyncEngine::memosActedOn must name it too.
struct SyncAction {
  struct CreateCollection {
    std::string path;
    // Each payload needs its own equality: the variant compares through it, and without it two
    // SyncActions could not be compared.
    friend bool operator==(const CreateCollection&, const CreateCollection&) = default;
  };
  struct UploadAudio {
    MemoID memoID;
    std::string localPath;  // vault-relative
    std::string remotePath;
    int64_t byteCount = 0;
    bool chunked = false;
    friend bool operator==(const UploadAudio&, const UploadAudio&) = default;
  };
  struct UploadMetadata {
    MemoID memoID;
    std::string remotePath;
    WritePrecondition precondition;
    friend bool operator==(const UploadMetadata&, const UploadMetadata&) = default;
  };
  // Carries no memo identifier: when the engine gathers the memos of a plan, it takes one from the
  // file name in remotePath, and a name without one adds no memo.
  struct DownloadMetadata {
    std::string remotePath;
    friend bool operator==(const DownloadMetadata&, const DownloadMetadata&) = default;
  };
  struct DownloadAudio {
    MemoID memoID;
    std::string remotePath;
    // Empty when no size is known to expect, which is not the same as expecting 0 bytes.
    std::optional<int64_t> expectedByteCount;
    friend bool operator==(const DownloadAudio&, const DownloadAudio&) = default;
  };
  // With the ETag in the payload, the same file seen at another ETag gives a different action.
  struct MergeMetadata {
    MemoID memoID;
    std::string remotePath;
    std::string remoteETag;
    friend bool operator==(const MergeMetadata&, const MergeMetadata&) = default;
  };
  // The engine treats this and the next two cases as settling: a plan holding only these, or
  // actions that already failed in the run, ends the passes. This one also makes it search the
  // remote trash for the memo.
  struct ReportRemoteLoss {
    MemoID memoID;
    std::string remotePath;
    friend bool operator==(const ReportRemoteLoss&, const ReportRemoteLoss&) = default;
  };
  struct ReportAudioUnavailable {
    MemoID memoID;
    friend bool operator==(const ReportAudioUnavailable&, const ReportAudioUnavailable&) = default;
  };
  // memosActedOn gathers no memo for this case, so both sizes travel in the action.
  struct ReportAudioMismatch {
    MemoID memoID;
    std::string remotePath;
    int64_t localByteCount = 0;
    std::optional<int64_t> remoteByteCount;
    friend bool operator==(const ReportAudioMismatch&, const ReportAudioMismatch&) = default;
  };
  // As for the two cases after it, memosActedOn gathers no memo here; the payload names its target
  // by itself.
  struct MoveToRemoteTrash {
    MemoID memoID;
    std::string from;
    std::string to;
    friend bool operator==(const MoveToRemoteTrash&, const MoveToRemoteTrash&) = default;
  };
  struct DeleteRemote {
    MemoID memoID;
    std::string path;
    friend bool operator==(const DeleteRemote&, const DeleteRemote&) = default;
  };
  struct ForgetMemo {
    MemoID memoID;
    friend bool operator==(const ForgetMemo&, const ForgetMemo&) = default;
  };

  using Value = std::variant<CreateCollection, UploadAudio, UploadMetadata, DownloadMetadata, DownloadAudio,
                             MergeMetadata, ReportRemoteLoss, ReportAudioUnavailable, ReportAudioMismatch,
                             MoveToRemoteTrash, DeleteRemote, ForgetMemo>;

  // A default-built SyncAction holds the first alternative, a CreateCollection with an empty path,
  // so the factories are the way to get a meaningful one.
  Value value;

  static SyncAction createCollection(std::string path) { return {CreateCollection{std::move(path)}}; }
  // The braces fill the payload in member order. Both paths are plain strings, so swapping them,
  // here or in a call, still compiles.
  static SyncAction uploadAudio(MemoID id, std::string localPath, std::string remotePath, int64_t byteCount,
                                bool chunked) {
    return {UploadAudio{std::move(id), std::move(localPath), std::move(remotePath), byteCount, chunked}};
  }
  static SyncAction uploadMetadata(MemoID id, std::string remotePath, WritePrecondition precondition) {
    return {UploadMetadata{std::move(id), std::move(remotePath), std::move(precondition)}};
  }
  static SyncAction downloadMetadata(std::string remotePath) { return {DownloadMetadata{std::move(remotePath)}}; }
  static SyncAction downloadAudio(MemoID id, std::string remotePath, std::optional<int64_t> expectedByteCount) {
    return {DownloadAudio{std::move(id), std::move(remotePath), expectedByteCount}};
  }
  static SyncAction mergeMetadata(MemoID id, std::string remotePath, std::string remoteETag) {
    return {MergeMetadata{std::move(id), std::move(remotePath), std::move(remoteETag)}};
  }
  static SyncAction reportRemoteLoss(MemoID id, std::string remotePath) {
    return {ReportRemoteLoss{std::move(id), std::move(remotePath)}};
  }
  static SyncAction reportAudioUnavailable(MemoID id) { return {ReportAudioUnavailable{std::move(id)}}; }
  static SyncAction reportAudioMismatch(MemoID id, std::string remotePath, int64_t localByteCount,
                                        std::optional<int64_t> remoteByteCount) {
    return {ReportAudioMismatch{std::move(id), std::move(remotePath), localByteCount, remoteByteCount}};
  }
  // The source comes first, then the destination; the types do not catch a reversed pair.
  static SyncAction moveToRemoteTrash(MemoID id, std::string from, std::string to) {
    return {MoveToRemoteTrash{std::move(id), std::move(from), std::move(to)}};
  }
  static SyncAction deleteRemote(MemoID id, std::string path) { return {DeleteRemote{std::move(id), std::move(path)}}; }
  static SyncAction forgetMemo(MemoID id) { return {ForgetMemo{std::move(id)}}; }

  // Gives nullptr when another case is held, so callers can test and read in one step. The pointer
  // leads into this action and must not outlive it or a change of its case.
  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(&value);
  }

  // The case and its payload on one line, for logs and test failures.
  std::string description() const;

  // The held case counts before the payload: deleteRemote and reportRemoteLoss with the same memo
  // and path are unequal.
  friend bool operator==(const SyncAction&, const SyncAction&) = default;
};

}  // namespace quorvane
