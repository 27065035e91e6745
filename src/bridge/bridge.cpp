#include "bridge/bridge.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "bridge/error_line.h"
#include "bridge/network_bridge.h"
#include "bridge/records.h"
#include "bridge/vault.h"
#include "bridge/vault_path.h"
#include "core/common/error.h"
#include "core/common/file_system.h"
#include "core/openjournal/open_journal.h"
#include "core/vault/memo_id.h"
#include "core/vault/vault_layout.h"
#include "core/vault/vault_lock.h"
#include "core/vault/vault_settings.h"

namespace quorvane {
namespace {

// The request holds it until it ends; whatever the system said, the user reads one message.
VaultLock lockVault(const std::filesystem::path& vault) {
  try {
    return VaultLock(vault);
  } catch (const FileSystemError&) {
    throw BridgeError("Impossible de verrouiller le coffre.");
  }
}

std::string readStandardInput() {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError("read", "entrée standard", errno);
    }
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

void writeAll(int fd, std::string_view bytes, const char* name) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError("write", name, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Only here is a decoding error known to be the request's rather than a file's.
Request decodeRequest(const std::string& bytes) {
  try {
    return Request::decode(bytes);
  } catch (const json::DecodingError& error) {
    throw BridgeError(unreadableRequestLine(error));
  }
}

// A fresh vault gets its identity before any action runs, network requests included.
void ensureVaultSettings(const std::filesystem::path& vault) {
  VaultSettingsStore store{VaultLayout(vault)};
  try {
    if (store.loadSettings()) return;
  } catch (const json::DecodingError& error) {
    throw BridgeError(unreadableFileLine(store.settingsURL(), error));
  }
  const Date now = Date::now();
  store.save(VaultSettings{VaultSettings::currentSchemaVersion, MemoID(now).rawValue(), now});
}

int serve(int argc, const char* const* argv) {
  if (argc != 3) throw BridgeError("Coffre ou identifiant d’appareil manquant.");
  const std::filesystem::path vault = normalizedVaultPath(argv[1]);
  localFileSystem().createDirectories(vault);
  const VaultLock lock = lockVault(vault);

  const VaultLayout layout(vault);
  // The settings folder is written on every new vault: through a link it would land anywhere.
  if (localFileSystem().kind(layout.settingsDirectory()) == FileKind::symlink) {
    throw BridgeError("Le dossier « .quorvane » du coffre est un lien symbolique. Ce coffre ne peut pas être ouvert.");
  }
  if (localFileSystem().exists(layout.settingsDirectory() / "keys" / "vault.keys.json")) {
    throw BridgeError("Ce coffre utilise l’ancien format chiffré. Ouvrez une copie au format actuel.");
  }
  // Temporaries that killed requests left in the folders only this system writes to; the memo,
  // entry and note folders are cleared by the walks that read them.
  removeStaleTemporaries(localFileSystem(), layout.settingsDirectory(), 1);
  for (std::string_view folder : {OpenJournal::mediaFolder, OpenJournal::canvasFolder}) {
    removeStaleTemporaries(localFileSystem(), vault / folder, 0);
  }
  const Request request = decodeRequest(readStandardInput());
  ensureVaultSettings(vault);
  const std::string deviceID = argv[2];

  Reply reply;
  if (request.network) {
    reply.network = NetworkBridge(vault, deviceID).handle(*request.network);
  } else {
    reply = Vault(vault, deviceID).handle(request);
  }
  reply.write([](std::string_view piece) { writeAll(STDOUT_FILENO, piece, "sortie standard"); });
  return 0;
}

// One line on standard error; a failure of that write has nowhere left to go. Wording the error
// can itself run out of memory: the line then says so without allocating.
template <typename Words>
int fail(Words words) noexcept {
  std::string line;
  try {
    line = words() + "\n";
  } catch (...) {
    (void)!::write(STDERR_FILENO, outOfMemoryLine.data(), outOfMemoryLine.size());
    (void)!::write(STDERR_FILENO, "\n", 1);
    return 1;
  }
  try {
    writeAll(STDERR_FILENO, line, "sortie d’erreur");
  } catch (...) {
  }
  return 1;
}

}  // namespace

int Bridge::main(int argc, const char* const* argv) {
  ::umask(077);
  ::signal(SIGPIPE, SIG_IGN);
  try {
    return serve(argc, argv);
  } catch (const std::exception& error) {
    return fail([&] { return errorLine(error); });
  } catch (...) {
    return fail([] { return unknownErrorLine(); });
  }
}

}  // namespace quorvane
