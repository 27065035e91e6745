/*
 * Runs a child program with its three standard streams on pipes. runProcess builds the argument
 * and environment arrays, spawns the child, then serves the pipes from one poll loop until all are
 * closed, and only then reaps it. runBridge is a thin call on top for the bridge executable.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace quorvane::testing {

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input, const std::vector<std::string>& extraEnvironment) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies dup2 makes as 0, 1 and
  // 2 survive. If the child inherited the write end of its own input, it would never see end of
  // file.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  // The strings must outlive the spawn call, because argv holds only pointers into them. The same
  // goes for env_storage below.
  std::vector<std::string> argv_storage{program};
  argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_storage;
  for (char** e = environ; *e; ++e) env_storage.emplace_back(*e);
  env_storage.insert(env_storage.end(), extraEnvironment.begin(), extraEnvironment.end());
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent gives up the child's ends of the pipes. While it held a write end itself, reading
  // the outputs would never reach end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("posix_spawn failed");
  }

  // Feed standard input and drain both outputs together, so a large output never blocks the
  // child while it waits for us.
  signal(SIGPIPE, SIG_IGN);
  ProcessResult result;
  size_t written = 0;
  int inFd = in[1];
  if (input.empty()) {
    ::close(inFd);
    // -1 marks the input as closed and takes it out of the poll set. For empty input this happens
    // at once, so the child reads end of file straight away.
    inFd = -1;
  }
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen || inFd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outOpen) fds[n++] = {out[0], POLLIN, 0};
    if (errOpen) fds[n++] = {err[0], POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // Any event counts, including a hang-up without data: the read below then returns 0 and
      // closes that stream.
      if (!fds[i].revents) continue;
      if (fds[i].fd == inFd) {
        const ssize_t w = ::write(inFd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // An error ends the feeding, for example when the child closed its input early; with
        // SIGPIPE ignored it arrives as a failed write. The outputs are still collected.
        if (w < 0 || written == input.size()) {
          ::close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buffer[65536];
      const ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
      std::string& target = fds[i].fd == out[0] ? result.out : result.err;
      if (r > 0) {
        target.append(buffer, static_cast<size_t>(r));
      } else {
        if (fds[i].fd == out[0]) outOpen = false; else errOpen = false;
      }
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit with code 3 gives 3; a child killed by a signal gives -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

ProcessResult runBridge(const std::string& vault, const std::string& request, const std::string& device) {
  return runProcess(QV_BRIDGE_EXECUTABLE, {vault, device}, request);
}

}  // namespace quorvane::testing
