// Audio larger than the chunking threshold goes to the server in chunks through an upload
// session, assembled at its destination at the end. The session is remembered in the memo's
// sync record, so a run that was interrupted resumes it instead of sending everything again.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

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

// The piece is copied by the kernel, at most 1 MiB per call, so no more than that is in flight
// at once and none of it passes through this process's memory.
void extract(const std::filesystem::path& source, int64_t offset, int64_t length, const std::filesystem::path& chunk) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw FileSystemError("open", source, errno);
  const int out = ::open(chunk.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    throw SyncError::malformedResponse("création du morceau impossible");
  }
  loff_t position = offset;
  int code = 0;
  while (length > 0) {
    const ssize_t n =
        ::copy_file_range(in, &position, out, nullptr, static_cast<size_t>(std::min<int64_t>(length, 1 << 20)), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      code = errno;
      break;
    }
    if (n == 0) break;  // a shorter source gives a shorter chunk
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
  const bool opensSession = !received;
  if (opensSession) {
    transferID = MemoID(clock_.now()).rawValue();
    received.emplace();
  }

  // The session's requests go out in series, which a transport may carry over one connection
  // each; every request still waits for the answer to the one before, and each chunk file is cut
  // only just before its PUT. A series holds a bounded number of chunks, so that what it keeps
  // in memory does not grow with the file.
  constexpr size_t kChunksPerSeries = 64;
  const std::vector<WebDAVRequests::ChunkPlan> plan = WebDAVRequests::chunks(byteCount, chunkSize);
  size_t planned = 0;  // pieces of the plan already given to a series
  bool sessionToOpen = opensSession;
  std::optional<std::pair<HTTPResponse, std::string>> refused;  // the answer that stopped a series, with its phrase
  std::optional<std::filesystem::path> chunk;                   // the one chunk file that exists, if any
  const auto discard = [&] {
    if (!chunk) return;
    try {
      localFileSystem().removeAll(*chunk);
    } catch (const FileSystemError&) {
    }
    chunk.reset();
  };
  while (!refused) {
    std::vector<HTTPRequest> series;
    // Beside `series`: the chunk each PUT sends; none for the session and the assembly.
    std::vector<std::optional<WebDAVRequests::ChunkPlan>> pieces;
    const bool opening = sessionToOpen;
    if (opening) {
      series.push_back(requests_.createUploadSession(transferID));
      pieces.emplace_back();
      sessionToOpen = false;
    }
    for (size_t taken = 0; planned < plan.size() && taken < kChunksPerSeries; ++planned) {
      const WebDAVRequests::ChunkPlan& piece = plan[planned];
      if (const auto it = received->find(piece.name()); it != received->end() && it->second == piece.length) continue;
      series.push_back(requests_.putChunk(transferID, piece, makeScratchFile(transferID + "-" + piece.name())));
      pieces.push_back(piece);
      ++taken;
    }
    const bool assembling = planned == plan.size();
    if (assembling) {
      series.push_back(
          requests_.assembleUpload(transferID, remotePath, byteCount, WebDAVRequests::Checksum{"sha256", digest}));
      pieces.emplace_back();
    }

    const auto prepare = [&](size_t index) {
      if (!pieces[index]) return;
      const WebDAVRequests::ChunkPlan& piece = *pieces[index];
      chunk = makeScratchFile(transferID + "-" + piece.name());
      extract(source, piece.offset, piece.length, *chunk);
    };
    const auto settle = [&](size_t index, const HTTPResponse& response) {
      ++outcome.requestCount;
      if (opening && index == 0) {
        if (!response.isSuccess() && response.status != 405)
          throw SyncError::from(response.status, "ouverture de session d'envoi");
        MemoSyncState record = state.state(id);
        record.pendingUpload = PendingChunkedUpload{transferID, remotePath, byteCount, chunkSize, clock_.now(), digest};
        state.set(record, id);
        checkpoint(state);
        return true;
      }
      discard();
      if (response.isSuccess()) return true;
      refused.emplace(response, pieces[index] ? "morceau " + pieces[index]->name() : "assemblage de " + remotePath);
      return false;
    };
    try {
      client_.sendSeries(series, prepare, settle);
    } catch (...) {
      discard();
      throw;
    }
    if (assembling) break;
  }

  if (refused) {
    const auto& [response, phrase] = *refused;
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
  }
  MemoSyncState record = state.state(id);
  record.pendingUpload.reset();
  state.set(record, id);
  return true;
}

}  // namespace quorvane
