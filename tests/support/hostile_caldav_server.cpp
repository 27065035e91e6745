/*
 * Starts a Python script as the server and talks to it through files in its folder. The first mode
 * and count go on the command line and later ones through the file "mode", while requests.log and
 * errors.log are read back afresh on each call.
 */
#include "support/hostile_caldav_server.h"

#include <fstream>
#include <sstream>

namespace quorvane::testing {
namespace fs = std::filesystem;

namespace {

const char* const kPython = "/usr/bin/python3";

fs::path script() { return fs::path(QV_SOURCE_DIR) / "tests/support/hostile_caldav_server.py"; }

// A file that cannot be opened gives an empty string, so the logs read as empty until they exist.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// These words are passed to the script, both as an argument and in the mode file, so a new mode
// needs a case here.
const char* modeName(HostileCalDAVServer::Mode mode) {
  switch (mode) {
    case HostileCalDAVServer::Mode::large: return "large";
    case HostileCalDAVServer::Mode::silent: return "silent";
    case HostileCalDAVServer::Mode::stalled: return "stalled";
  }
  return "";
}

}  // namespace

// The script takes its arguments by position, so their order must not change.
HostileCalDAVServer::HostileCalDAVServer(const fs::path& folder, const TestCertificates& certificates, Mode mode,
                                         int count)
    : folder_(folder), port_(ephemeralPort()) {
  server_ = std::make_unique<LoopbackServer>(
      std::vector<std::string>{kPython, script().string(), std::to_string(port_), folder_.string(),
                               certificates.certificate.string(), certificates.key.string(), modeName(mode),
                               std::to_string(count)},
      port_);
}

void HostileCalDAVServer::become(Mode mode, int count) {
  // Renamed into place, so the server never reads half a file.
  std::ofstream(folder_ / "mode.new") << modeName(mode) << ' ' << count << '\n';
  fs::rename(folder_ / "mode.new", folder_ / "mode");
}

bool HostileCalDAVServer::available() { return fs::exists(kPython) && fs::exists(script()); }

std::vector<std::string> HostileCalDAVServer::requestLog() const {
  std::vector<std::string> lines;
  std::istringstream text(contents(folder_ / "requests.log"));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

std::string HostileCalDAVServer::errors() const { return contents(folder_ / "errors.log"); }

}  // namespace quorvane::testing
