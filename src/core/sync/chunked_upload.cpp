// Audio larger than the chunking threshold goes to the server in chunks through an upload
// session, assembled at its destination at the end. The session is remembered in the memo's
// sync record, so a run that was interrupted resumes it instead of sending everything again.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/http/sync_error.h"
#include "core/remote/webdav_multistatus.h"
#include "core/sync/sync_engine.h"

namespace quorvane {
namespace {

// Statuses after which the session is worth keeping: the same chunks may go through later.
bool keepsSession(int status) {
  return status == 401 || status == 403 || status == 408 || status == 423 || status == 425 || status == 429 ||
         (status >= 500 && status <= 599 && status != 507);
}

void extract(const std::filesystem::path& source, int64_t offset, int64_t length, const std::filesystem::path& chunk) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw FileSystemError("open", source, errno);
  const int out = ::open(chunk.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    throw SyncError::malformedResponse("création du morceau impossible");
  }
  std::string buffer(1 << 20, '\0');
  int64_t position = offset;
  int code = 0;
  while (length > 0) {
    const ssize_t n = ::pread(in, buffer.data(), static_cast<size_t>(std::min<int64_t>(length, 1 << 20)), position);
    if (n < 0) {
      if (errno == EINTR) continue;
      code = errno;
      break;
    }
    if (n == 0) break;  // a shorter source gives a shorter chunk
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        code = errno;
        break;
      }
      done += w;
    }
    if (code) break;
    position += n;
    length -= n;
  }
  ::close(out);
  ::close(in);
  if (code) throw FileSystemError("copy", chunk, code);
}

}  // namespace

std::optional<std::map<std::string, int64_t>> SyncEngine::receivedChunks(const std::string& transferID, Outcome& outcome) {
  const HTTPResponse response = send(requests_.listUploadSession(transferID), outcome);
  if (!response.isSuccess()) return std::nullopt;
  const WebDAVMultistatus listing =
      WebDAVMultistatusParser::parse(response.body, "/remote.php/dav/uploads/" + credentials_.endpoints.loginName());
  std::map<std::string, int64_t> out;
  for (const WebDAVEntry& entry : listing.files())
    if (entry.contentLength) out[entry.filename()] = *entry.contentLength;
  return out;
}

void SyncEngine::abandonUploadSession(const std::string& transferID, Outcome& outcome) {
  try {
    client_.send(requests_.abandonUploadSession(transferID));
  } catch (...) {
    // Left on the server, the session expires there by itself.
  }
  ++outcome.requestCount;
}

bool SyncEngine::uploadChunked(const MemoID& id, const std::filesystem::path& source, const std::string& remotePath,
                               int64_t byteCount, const std::string& digest, VaultSyncState& state, Outcome& outcome,
                               const Checkpoint& checkpoint) {
  const int64_t chunkSize = configuration_.chunkingThreshold;
  const std::optional<PendingChunkedUpload> pending = state.state(id).pendingUpload;
  std::optional<std::map<std::string, int64_t>> received;
  std::string transferID;
  if (pending && pending->continues(remotePath, byteCount, chunkSize, digest)) {
    received = receivedChunks(pending->transferID, outcome);
    if (received) transferID = pending->transferID;
  } else if (pending) {
    abandonUploadSession(pending->transferID, outcome);
  }
  if (!received) {
    transferID = MemoID(clock_.now()).rawValue();
    const HTTPResponse opened = send(requests_.createUploadSession(transferID), outcome);
    if (!opened.isSuccess() && opened.status != 405) throw SyncError::from(opened.status, "ouverture de session d'envoi");
    MemoSyncState record = state.state(id);
    record.pendingUpload = PendingChunkedUpload{transferID, remotePath, byteCount, chunkSize, clock_.now(), digest};
    state.set(record, id);
    checkpoint(state);
    received.emplace();
  }

  const auto settle = [&](const HTTPResponse& response, const std::string& phrase) {
    if (response.isSuccess()) return;
    if (keepsSession(response.status)) throw SyncError::from(response.status, phrase);
    abandonUploadSession(transferID, outcome);
    MemoSyncState record = state.state(id);
    record.pendingUpload.reset();
    state.set(record, id);
    try {
      checkpoint(state);
    } catch (...) {
    }
    throw SyncError::from(response.status, phrase);
  };

  for (const WebDAVRequests::ChunkPlan& piece : WebDAVRequests::chunks(byteCount, chunkSize)) {
    if (const auto it = received->find(piece.name()); it != received->end() && it->second == piece.length) continue;
    const std::filesystem::path chunk = makeScratchFile(transferID + "-" + piece.name());
    const auto discard = [&] {
      try {
        localFileSystem().removeAll(chunk);
      } catch (const FileSystemError&) {
      }
    };
    HTTPResponse response(0, {}, "");
    try {
      extract(source, piece.offset, piece.length, chunk);
      response = send(requests_.putChunk(transferID, piece, chunk), outcome);
    } catch (...) {
      discard();
      throw;
    }
    discard();
    settle(response, "morceau " + piece.name());
  }
  settle(send(requests_.assembleUpload(transferID, remotePath, byteCount, WebDAVRequests::Checksum{"sha256", digest}), outcome),
         "assemblage de " + remotePath);
  MemoSyncState record = state.state(id);
  record.pendingUpload.reset();
  state.set(record, id);
  return true;
}

}  // namespace quorvane
