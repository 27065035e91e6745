#include "bridge/curl_http_client.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "core/common/descriptor.h"
#include "core/common/error.h"
#include "core/common/file_system.h"
#include "core/common/uuid.h"
#include "core/http/sync_error.h"

extern char** environ;

namespace quorvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInvalidHeader = "En-tête HTTP invalide.";
constexpr const char* kUnreadableResponse = "Le serveur a renvoyé une réponse HTTP illisible.";

// ---- Request headers -------------------------------------------------------------------------

// True when the UTF-8 text holds a line break (U+000A to U+000D, U+0085, U+2028, U+2029): the
// tool reads one header per line, so such a character would let a value start another header.
bool containsLineBreak(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x0A && c <= 0x0D) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return true;
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      return true;
    }
  }
  return false;
}

std::string headerLines(const HTTPHeaders& headers) {
  std::string text;
  for (const auto& [name, value] : headers) {
    if (containsLineBreak(name) || containsLineBreak(value)) throw BridgeError(kInvalidHeader);
    text += name;
    text += ": ";
    text += value;
    text += '\n';
  }
  return text;
}

// ---- Header dump -----------------------------------------------------------------------------

bool isLatin1LineBreak(unsigned char c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85; }
bool isLatin1Blank(unsigned char c) { return c == ' ' || c == '\t' || c == 0xA0; }

unsigned char latin1Lowercased(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<unsigned char>(c + 0x20);
  return c;
}

std::string latin1ToUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::optional<int> statusOfLine(std::string_view line) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= line.size()) {
    const size_t end = std::min(line.find(' ', start), line.size());
    if (end > start) pieces.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  if (pieces.size() < 2) return std::nullopt;
  int status = 0;
  const std::string_view piece = pieces[1];
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), status);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return status;
}

// ---- Files and the child process ------------------------------------------------------------

constexpr std::string_view kWorkPrefix = "quorvane-http-";

// When a process started, in clock ticks since boot (field 22 of /proc/<pid>/stat), or nothing
// when there is no such process. With the identifier, it names one process for good: a
// number reused by a later process comes with another start.
std::optional<std::string> processStart(const std::string& pid) {
  Descriptor fd(::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  char buffer[1024];
  ssize_t count;
  do count = ::read(fd.get(), buffer, sizeof buffer - 1);
  while (count < 0 && errno == EINTR);
  if (count <= 0) return std::nullopt;
  const std::string_view line(buffer, static_cast<size_t>(count));
  // The command name (field 2) may hold spaces and parentheses: fields are counted after its end.
  size_t at = line.rfind(')');
  if (at == std::string_view::npos) return std::nullopt;
  at += 1;
  for (int field = 3; field <= 22; ++field) {
    const size_t start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) return std::nullopt;
    at = std::min(line.find(' ', start), line.size());
    if (field == 22) return std::string(line.substr(start, at - start));
  }
  return std::nullopt;
}

// "<pid>-<start>": which process owns a work folder, written into the folder's name.
const std::string& ownerTag() {
  static const std::string tag = [] {
    const std::string pid = std::to_string(::getpid());
    return pid + "-" + processStart(pid).value_or("0");
  }();
  return tag;
}

// Work folders of exchanges whose process was killed before it could remove them, in the
// system temporary folder: a folder of this user named "quorvane-http-<pid>-<start>-<UUID>"
// whose owner is gone, or "quorvane-http-<UUID>" (the naming of earlier versions, which does
// not name its owner) untouched for an hour, far longer than any exchange lasts. A link is
// never followed.
void removeAbandonedWorkFolders(const fs::path& base) {
  std::error_code error;
  const time_t hourAgo = ::time(nullptr) - 3600;
  for (fs::directory_iterator folder(base, error), end; !error && folder != end; folder.increment(error)) {
    const fs::directory_entry& entry = *folder;
    const std::string name = entry.path().filename().string();
    if (name.compare(0, kWorkPrefix.size(), kWorkPrefix) != 0) continue;
    struct stat status;
    if (::lstat(entry.path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
      continue;
    }
    const std::string_view rest = std::string_view(name).substr(kWorkPrefix.size());
    bool abandoned = false;
    if (rest.size() == 36) {
      abandoned = status.st_mtim.tv_sec < hourAgo;
    } else {
      // "<pid>-<start>-<UUID>"
      const size_t first = rest.find('-');
      const size_t second = first == std::string_view::npos ? first : rest.find('-', first + 1);
      if (second == std::string_view::npos || rest.size() != second + 1 + 36) continue;
      const std::string pid(rest.substr(0, first));
      const std::string start(rest.substr(first + 1, second - first - 1));
      if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos) continue;
      // Only a known start that differs, or a process that is not there at all, says the owner
      // is gone; where the start cannot be read (at creation or now) the hour's rule decides.
      const std::optional<std::string> ownerStart = processStart(pid);
      if (ownerStart && start != "0") abandoned = *ownerStart != start;
      else if (!ownerStart && ::kill(static_cast<pid_t>(std::stol(pid)), 0) != 0 && errno == ESRCH) abandoned = true;
      else abandoned = status.st_mtim.tv_sec < hourAgo;
    }
    std::error_code ignored;
    if (abandoned) fs::remove_all(entry.path(), ignored);  // links inside are removed, not followed
  }
}

// The work folder of one exchange: created owner-only without missing parents, removed with
// everything in it on every way out. Its name says which process made it, so that the next
// process can remove it if this one is killed.
class WorkFolder {
 public:
  explicit WorkFolder(const fs::path& base)
      : path_(base / (std::string(kWorkPrefix) + ownerTag() + "-" + Uuid::random().upperString())) {
    if (::mkdir(path_.c_str(), 0700) != 0) throw FileSystemError("create folder", path_, errno);
  }
  ~WorkFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  fs::path operator/(const char* name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A plain, owner-only write of a new file: it lives only as long as the exchange.
void writeNewFile(const fs::path& path, std::string_view bytes) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) throw FileSystemError("create", path, errno);
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError("write", path, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

// The whole file, or nothing when it holds more than `limit` bytes; its size is checked before
// anything is read, so an oversized body never reaches memory. A missing file is empty.
std::optional<std::string> readFileUpTo(const fs::path& path, std::uint64_t limit) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::string();
    throw FileSystemError("open", path, errno);
  }
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) throw FileSystemError("stat", path, errno);
  if (static_cast<std::uint64_t>(status.st_size) > limit) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError("read", path, errno);
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<size_t>(count));
    if (bytes.size() > limit) return std::nullopt;
  }
  return bytes;
}

// Writes everything to the pipe, without letting a reader that went away raise SIGPIPE in this
// process: the signal is blocked for this thread and a pending one caused here is consumed.
// Returns 0 or the errno of the failed write.
int writeToPipe(int fd, std::string_view bytes) {
  sigset_t pipeSignal, previousMask;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previousMask);
  int failure = 0;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  if (failure == EPIPE && !alreadyPending) {
    const timespec noWait{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  return failure;
}

struct SpawnSettings {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
};

// Starts the tool with `input` (a pipe's read end) as its standard input, its standard output on
// the null device and its standard error on `errors`, or the null device when it is -1.
pid_t startTool(const fs::path& tool, const std::vector<std::string>& arguments, int input, int errors) {
  SpawnSettings settings;
  posix_spawn_file_actions_adddup2(&settings.actions, input, STDIN_FILENO);
  posix_spawn_file_actions_addopen(&settings.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (errors >= 0) {
    posix_spawn_file_actions_adddup2(&settings.actions, errors, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&settings.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // The process may ignore or block SIGPIPE for itself; the tool starts with the defaults.
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&settings.attributes, &signals);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&settings.attributes, &signals);
  posix_spawnattr_setflags(&settings.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string program = tool.string();
  std::vector<char*> argv{program.data()};
  std::vector<std::string> storage = arguments;
  for (auto& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t child = 0;
  const int spawnError = posix_spawn(&child, program.c_str(), &settings.actions, &settings.attributes, argv.data(), environ);
  if (spawnError != 0) throw FileSystemError("start", tool, spawnError);
  return child;
}

// Waits for the child; its exit status, or the signal number for a child killed by a signal.
int waitForTool(const fs::path& tool, pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw FileSystemError("wait for", tool, errno);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : status;
}

// Runs the tool with `input` on its standard input and its other streams on the null device,
// and waits for it. Returns the exit status (the signal number for a tool killed by a signal)
// and the errno of a failed write of the input, if any.
std::pair<int, int> runTool(const fs::path& tool, const std::vector<std::string>& arguments, std::string_view input) {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw FileSystemError("pipe", tool, errno);
  Descriptor readEnd(pipeEnds[0]);
  Descriptor writeEnd(pipeEnds[1]);
  const pid_t child = startTool(tool, arguments, readEnd.get(), -1);
  readEnd.reset();
  const int writeError = writeToPipe(writeEnd.get(), input);
  writeEnd.reset();
  return {waitForTool(tool, child), writeError};
}

std::string failureText(int exitStatus) {
  switch (exitStatus) {
    case 6: return "Serveur introuvable. Vérifiez son adresse et votre connexion.";
    case 28: return "Le serveur n’a pas répondu dans le délai prévu.";
    case 35:
    case 51:
    case 60: return "Impossible de vérifier la connexion TLS avec ce serveur.";
    default: return "Échec du transfert réseau (curl " + std::to_string(exitStatus) + ").";
  }
}

// ---- Series ----------------------------------------------------------------------------------

// A value of the tool's configuration syntax: double-quoted, with '\\', '"' and the control
// characters the syntax knows escaped, so that no value can end its line and start an option.
// Headers holding a line break are refused before this; a folder name may still hold one.
std::string configValue(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default: out += c;
    }
  }
  return out + '"';
}

// A run of the tool over several transfers: its configuration went in on standard input, and
// its standard error carries one line per finished transfer (the transfer's exit code). The
// tool is killed and reaped when the value ends before it did.
class ToolRun {
 public:
  ToolRun(const fs::path& tool, std::string_view configuration) : tool_(tool) {
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) throw FileSystemError("pipe", tool, errno);
    Descriptor inputRead(input[0]), inputWrite(input[1]);
    int errors[2];
    if (::pipe2(errors, O_CLOEXEC) != 0) throw FileSystemError("pipe", tool, errno);
    Descriptor errorsWrite(errors[1]);
    errors_.reset(errors[0]);
    child_ = startTool(tool, {"--disable", "--silent", "--fail-early", "--config", "-"}, inputRead.get(),
                       errorsWrite.get());
    inputRead.reset();
    errorsWrite.reset();
    // A tool that stops reading fails its first transfer, which is reported then.
    writeToPipe(inputWrite.get(), configuration);
  }
  ~ToolRun() {
    if (child_ <= 0) return;
    ::kill(child_, SIGKILL);
    try {
      waitForTool(tool_, child_);
    } catch (const FileSystemError&) {
    }
  }
  ToolRun(const ToolRun&) = delete;
  ToolRun& operator=(const ToolRun&) = delete;

  // The next finished transfer's line, or none once the tool closed its standard error.
  // Meanwhile whatever the tool writes into `drained` (a pipe's read end, or -1) is read and
  // dropped, so that the tool never waits on it.
  std::optional<std::string> nextLine(int drained) {
    for (;;) {
      if (const size_t end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      pollfd watched[2] = {{errors_.get(), POLLIN, 0}, {drained, POLLIN, 0}};
      if (::poll(watched, drained >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        throw FileSystemError("poll", tool_, errno);
      }
      char buffer[4096];
      if (drained >= 0 && watched[1].revents != 0 && ::read(drained, buffer, sizeof buffer) == 0) drained = -1;
      if (watched[0].revents == 0) continue;
      const ssize_t count = ::read(errors_.get(), buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) throw FileSystemError("read from", tool_, errno);
      if (count == 0) return std::nullopt;
      pending_.append(buffer, static_cast<size_t>(count));
    }
  }

  // Waits for the tool to end by itself; its exit status.
  int finish() {
    const int status = waitForTool(tool_, child_);
    child_ = -1;
    return status;
  }

 private:
  fs::path tool_;
  pid_t child_ = -1;
  Descriptor errors_;
  std::string pending_;
};

}  // namespace

std::optional<CurlHeaderDump> parseCurlHeaderDump(std::string_view dump) {
  std::optional<int> status;
  HTTPHeaders headers;
  size_t start = 0;
  while (start < dump.size()) {
    size_t end = start;
    while (end < dump.size() && !isLatin1LineBreak(static_cast<unsigned char>(dump[end]))) ++end;
    const std::string_view line = dump.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    if (line.substr(0, 5) == "HTTP/") {
      headers.clear();
      status = statusOfLine(line);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // folded continuations are not joined
    std::string name(line.substr(0, colon));
    for (char& c : name) c = static_cast<char>(latin1Lowercased(static_cast<unsigned char>(c)));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && isLatin1Blank(static_cast<unsigned char>(value.front()))) value.remove_prefix(1);
    while (!value.empty() && isLatin1Blank(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
    headers[latin1ToUTF8(name)] = latin1ToUTF8(value);
  }
  if (!status) return std::nullopt;
  return CurlHeaderDump{*status, std::move(headers)};
}

CurlHTTPClient::CurlHTTPClient(std::filesystem::path tool) : tool_(std::move(tool)) {
  // Once per process, before its own exchanges add folders there.
  static const bool cleared = [] {
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (!error) removeAbandonedWorkFolders(base);
    return true;
  }();
  (void)cleared;
}

HTTPResponse CurlHTTPClient::send(const HTTPRequest& request) { return transfer(request, std::nullopt); }

HTTPResponse CurlHTTPClient::download(const HTTPRequest& request, const std::filesystem::path& destination) {
  return transfer(request, destination);
}

HTTPClient::Fetched CurlHTTPClient::fetch(const HTTPRequest& request, const std::filesystem::path& scratch, int64_t limit) {
  const struct Discard {
    const fs::path& file;
    ~Discard() { ::unlink(file.c_str()); }
  } discard{scratch};
  bool overLimit = false;
  Fetched fetched{transfer(request, scratch, limit, &overLimit), std::nullopt, false};
  if (overLimit) {
    fetched.tooLarge = fetched.response.isSuccess();
    return fetched;
  }
  if (!fetched.response.isSuccess()) return fetched;
  // The tool cannot stop a body whose length was not announced: the read bounds it.
  try {
    fetched.body = localFileSystem().readRegularFile(scratch, limit);
  } catch (const FileSystemError& error) {
    if (error.code() == ENOENT) return fetched;
    if (error.code() != EFBIG) throw;
    fetched.tooLarge = true;
  }
  return fetched;
}

HTTPResponse CurlHTTPClient::transfer(const HTTPRequest& request, const std::optional<fs::path>& destination,
                                      std::optional<int64_t> fileLimit, bool* overLimit) {
  // User information in the URL would reach the tool's command line, where every local user
  // can read it; credentials travel in headers only.
  if (request.url.userInfo()) throw SyncError::invalidServerURL("adresse contenant des identifiants");
  // Checked before anything exists, so a refused header leaves nothing behind.
  headerLines(request.headers);
  // The address and the headers reach the tool on its standard input, never on its command line,
  // which every local user can read: an address may be a capability (an upload session's), a
  // header a credential.
  std::string input = "url = " + configValue(request.url.string()) + "\n";
  for (const auto& [name, value] : request.headers) input += "header = " + configValue(name + ": " + value) + "\n";

  std::string maximumTime = "300";
  if (deadline_) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(*deadline_ - std::chrono::steady_clock::now()).count();
    if (left <= 0) throw BridgeError(failureText(28));
    maximumTime = std::to_string(std::min<long long>(left, 300));
  }

  const fs::path base = destination ? fs::absolute(*destination).parent_path() : fs::absolute(fs::temp_directory_path());
  const WorkFolder work(base);
  const fs::path responsePath = work / "response";
  const fs::path headersPath = work / "headers";

  std::vector<std::string> arguments{
      "--disable",        "--silent",          "--globoff",
      "--proto",          "=https",            "--connect-timeout",
      "12",               "--max-time",        maximumTime,
      "--request",        std::string(rawValue(request.method)),
      "--config",         "-",
      "--output",         responsePath.string(),
      "--dump-header",    headersPath.string(),
  };
  if (!destination || fileLimit) {
    arguments.push_back("--max-filesize");
    arguments.push_back(std::to_string(destination ? static_cast<std::uint64_t>(*fileLimit) : kSendBodyLimit));
  }
  switch (request.body.kind()) {
    case HTTPRequest::Body::Kind::file:
      // Absolute, so that a relative name such as "-" or "." can never mean standard input.
      arguments.push_back("--upload-file");
      arguments.push_back(fs::absolute(request.body.filePath()).string());
      break;
    case HTTPRequest::Body::Kind::data: {
      const fs::path uploadPath = work / "upload";
      writeNewFile(uploadPath, request.body.bytes());
      arguments.push_back("--data-binary");
      arguments.push_back("@" + uploadPath.string());
      break;
    }
    case HTTPRequest::Body::Kind::none:
      break;
  }

  const auto [exitStatus, writeError] = runTool(tool_, arguments, input);
  // 63: the announced body is over --max-filesize; the headers came in before it stopped.
  const bool stoppedAtLimit = exitStatus == 63 && overLimit && destination;
  if (exitStatus != 0 && !stoppedAtLimit) throw BridgeError(failureText(exitStatus));
  if (writeError != 0) throw FileSystemError("write headers to", tool_, writeError);

  const std::string dump = localFileSystem().readFile(headersPath);
  std::optional<CurlHeaderDump> parsed = parseCurlHeaderDump(dump);
  if (!parsed) throw BridgeError(stoppedAtLimit ? failureText(63) : kUnreadableResponse);
  HTTPResponse response(parsed->status, std::move(parsed->headers), "");
  if (stoppedAtLimit) {
    *overLimit = true;
    return response;
  }

  if (destination) {
    if (response.isSuccess() && ::rename(responsePath.c_str(), destination->c_str()) != 0) {
      throw FileSystemError("rename", *destination, errno != 0 ? errno : EIO);
    }
    return response;
  }
  // The tool's own limit is not enough: it cannot stop a body whose length was not announced.
  std::optional<std::string> body = readFileUpTo(responsePath, kSendBodyLimit);
  if (!body) throw BridgeError(failureText(63));
  response.body = std::move(*body);
  return response;
}

void CurlHTTPClient::sendSeries(const std::vector<HTTPRequest>& requests, const Prepare& prepare, const Settle& settle) {
  // Checked before anything exists, so a refused request leaves nothing behind.
  for (const HTTPRequest& request : requests) {
    if (request.url.userInfo()) throw SyncError::invalidServerURL("adresse contenant des identifiants");
    headerLines(request.headers);
  }
  if (requests.empty()) return;

  const WorkFolder work(fs::absolute(fs::temp_directory_path()));
  const auto file = [&](const char* kind, size_t index) { return work / (kind + std::to_string(index)).c_str(); };
  std::string configuration;
  for (size_t index = 0; index < requests.size(); ++index) {
    const HTTPRequest& request = requests[index];
    if (index > 0) {
      // The tool opens this file for writing before it starts the transfer, and a named pipe
      // keeps it there until this process opens the other end. It would hold the answer's
      // entity tag, which is read and dropped: the option changes nothing that is sent.
      if (::mkfifo(file("gate-", index).c_str(), 0600) != 0) throw FileSystemError("mkfifo", file("gate-", index), errno);
      configuration += "next\netag-save = " + configValue(file("gate-", index).string()) + "\n";
    }
    configuration += "globoff\nproto = \"=https\"\nconnect-timeout = 12\nmax-time = 300\n";
    configuration += "max-filesize = " + std::to_string(kSendBodyLimit) + "\n";
    configuration += "request = " + configValue(rawValue(request.method)) + "\n";
    configuration += "url = " + configValue(request.url.string()) + "\n";
    for (const auto& [name, value] : request.headers) configuration += "header = " + configValue(name + ": " + value) + "\n";
    configuration += "output = " + configValue(file("response-", index).string()) + "\n";
    configuration += "dump-header = " + configValue(file("headers-", index).string()) + "\n";
    configuration += "write-out = \"%{stderr}%{exitcode}\\n\"\n";
    switch (request.body.kind()) {
      case HTTPRequest::Body::Kind::file:
        configuration += "upload-file = " + configValue(fs::absolute(request.body.filePath()).string()) + "\n";
        break;
      case HTTPRequest::Body::Kind::data:
        writeNewFile(file("upload-", index), request.body.bytes());
        configuration += "data-binary = " + configValue("@" + file("upload-", index).string()) + "\n";
        break;
      case HTTPRequest::Body::Kind::none:
        break;
    }
  }

  prepare(0);
  ToolRun run(tool_, configuration);
  for (size_t index = 0; index < requests.size(); ++index) {
    Descriptor gate;
    if (index > 0) {
      prepare(index);
      gate.reset(::open(file("gate-", index).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      if (gate.get() < 0) throw FileSystemError("open", file("gate-", index), errno);
    }
    const std::optional<std::string> line = run.nextLine(gate.get());
    if (!line) {
      const int status = run.finish();
      throw BridgeError(status != 0 ? failureText(status) : kUnreadableResponse);
    }
    int exitCode = -1;
    std::from_chars(line->data(), line->data() + line->size(), exitCode);
    if (exitCode != 0) throw BridgeError(failureText(exitCode));

    std::optional<CurlHeaderDump> parsed = parseCurlHeaderDump(localFileSystem().readFile(file("headers-", index)));
    if (!parsed) throw BridgeError(kUnreadableResponse);
    HTTPResponse response(parsed->status, std::move(parsed->headers), "");
    std::optional<std::string> body = readFileUpTo(file("response-", index), kSendBodyLimit);
    if (!body) throw BridgeError(failureText(63));
    response.body = std::move(*body);
    for (const char* kind : {"headers-", "response-", "upload-", "gate-"}) ::unlink(file(kind, index).c_str());
    // Stopping here kills the tool where it waits for the next gate, before that request.
    if (!settle(index, response)) return;
  }
  run.finish();
}

}  // namespace quorvane
